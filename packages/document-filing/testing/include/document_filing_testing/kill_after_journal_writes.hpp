#pragma once
// Wraps a filing journal and kills the process with SIGKILL at a chosen
// journal write, for crash tests that run the engine in a child process and
// recover in the parent.
#include <csignal>
#include <functional>
#include <memory>
#include <utility>

#include "document_filing/filing_journal.hpp"

namespace document_filing::testing {

class KillAfterJournalWrites : public FilingJournal {
public:
    // Before: the n-th write (an append or update of an operation or a
    // step) never happens. After: it happens, and nothing after it.
    enum class Moment { beforeWrite, afterWrite };

    // An n of 0 never kills; writes() then counts what a run writes.
    KillAfterJournalWrites(std::shared_ptr<FilingJournal> inner, int nthWrite, Moment moment)
        : inner_(std::move(inner)), nthWrite_(nthWrite), moment_(moment) {}

    int writes() const { return writes_; }

    void withExclusiveAccess(const std::function<void()>& body) override { inner_->withExclusiveAccess(body); }
    void append(const FilingOperation& operation) override {
        write([&] { inner_->append(operation); });
    }
    void update(const FilingOperation& operation) override {
        write([&] { inner_->update(operation); });
    }
    std::optional<FilingOperation> operation(const support::UUID& id) override { return inner_->operation(id); }
    void append(const FilingStep& step) override {
        write([&] { inner_->append(step); });
    }
    void update(const FilingStep& step) override {
        write([&] { inner_->update(step); });
    }
    std::vector<FilingStep> steps(const support::UUID& operationID) override { return inner_->steps(operationID); }

private:
    void write(const std::function<void()>& operation) {
        const bool last = ++writes_ == nthWrite_;
        if (last && moment_ == Moment::beforeWrite) std::raise(SIGKILL);
        operation();
        if (last && moment_ == Moment::afterWrite) std::raise(SIGKILL);
    }

    std::shared_ptr<FilingJournal> inner_;
    int nthWrite_;
    Moment moment_;
    int writes_ = 0;
};

}  // namespace document_filing::testing
