#include "watched_journal.hpp"

#include <utility>

namespace document_filing {

WatchedJournal::WatchedJournal(std::shared_ptr<FilingJournal> journal) : journal_(std::move(journal)) {}

template <typename Call>
auto WatchedJournal::counted(Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (...) {
        ++failures_;
        throw;
    }
}

void WatchedJournal::withExclusiveAccess(const std::function<void()>& body) {
    bool bodyFailed = false;
    try {
        journal_->withExclusiveAccess([&] {
            try {
                body();
            } catch (...) {
                bodyFailed = true;
                throw;
            }
        });
    } catch (...) {
        if (!bodyFailed) ++failures_;
        throw;
    }
}

void WatchedJournal::append(const FilingOperation& operation) {
    counted([&] { journal_->append(operation); });
}

void WatchedJournal::update(const FilingOperation& operation) {
    counted([&] { journal_->update(operation); });
}

std::optional<FilingOperation> WatchedJournal::operation(const support::UUID& id) {
    return counted([&] { return journal_->operation(id); });
}

void WatchedJournal::append(const FilingStep& step) {
    counted([&] { journal_->append(step); });
}

void WatchedJournal::update(const FilingStep& step) {
    counted([&] { journal_->update(step); });
}

std::vector<FilingStep> WatchedJournal::steps(const support::UUID& operationID) {
    return counted([&] { return journal_->steps(operationID); });
}

}  // namespace document_filing
