/*
 * Forwards each call to the wrapped journal and remembers the exceptions that come out of it, so
 * that a caller holding an error can ask whether the journal raised it. Errors pass on unchanged.
 */
#include "watched_journal.hpp"

#include <algorithm>
#include <utility>

namespace document_filing {

WatchedJournal::WatchedJournal(std::shared_ptr<FilingJournal> journal) : journal_(std::move(journal)) {}

template <typename Call>
auto WatchedJournal::kept(Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (...) {
        failures_.push_back(std::current_exception());
        throw;
    }
}

bool WatchedJournal::raised(const std::exception_ptr& error) const {
    // Equality means the same exception object, so an error rethrown with a bare throw matches,
    // while a new one built from it does not.
    return error && std::find(failures_.begin(), failures_.end(), error) != failures_.end();
}

void WatchedJournal::withExclusiveAccess(const std::function<void()>& body) {
    // Only the outermost access starts a fresh list; a nested one, at depth 1 or more, keeps what
    // was noted so far.
    if (accessDepth_ == 0) failures_.clear();
    ++accessDepth_;
    struct Leave {
        int& depth;
        // Runs on a throw too, so the depth returns to 0 either way.
        ~Leave() { --depth; }
    } leave{accessDepth_};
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
        // An error out of the body is not the journal's own, and one from a journal call inside it
        // was noted by kept already; what remains came from the access itself.
        if (!bodyFailed) failures_.push_back(std::current_exception());
        throw;
    }
}

void WatchedJournal::append(const FilingOperation& operation) {
    kept([&] { journal_->append(operation); });
}

void WatchedJournal::update(const FilingOperation& operation) {
    kept([&] { journal_->update(operation); });
}

std::optional<FilingOperation> WatchedJournal::operation(const support::UUID& id) {
    return kept([&] { return journal_->operation(id); });
}

void WatchedJournal::append(const FilingStep& step) {
    kept([&] { journal_->append(step); });
}

void WatchedJournal::update(const FilingStep& step) {
    kept([&] { journal_->update(step); });
}

std::vector<FilingStep> WatchedJournal::steps(const support::UUID& operationID) {
    return kept([&] { return journal_->steps(operationID); });
}

}  // namespace document_filing
