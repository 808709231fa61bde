#pragma once
// The journal as the engine sees it: every call passed on, and every error
// a call failed with kept. A failure of the journal is the library's, not
// the filing's: where a pass meets one, the operation keeps the state the
// journal held, and a later pass goes on from there once the journal takes
// writes again. The error itself tells it, not when it happened: a write
// that failed once and took on its retry leaves a later failure of a step
// the step's own.
#include <exception>
#include <memory>
#include <vector>

#include "document_filing/filing_journal.hpp"

namespace document_filing {

class WatchedJournal final : public FilingJournal {
public:
    explicit WatchedJournal(std::shared_ptr<FilingJournal> journal);

    // Whether `error` is one a call of the journal failed with (taking its
    // exclusive access included; a failure of the body run inside it is
    // not the journal's), passed on as it was thrown.
    bool raised(const std::exception_ptr& error) const;

    void withExclusiveAccess(const std::function<void()>& body) override;
    void append(const FilingOperation& operation) override;
    void update(const FilingOperation& operation) override;
    std::optional<FilingOperation> operation(const support::UUID& id) override;
    void append(const FilingStep& step) override;
    void update(const FilingStep& step) override;
    std::vector<FilingStep> steps(const support::UUID& operationID) override;

private:
    template <typename Call>
    auto kept(Call&& call) -> decltype(call());

    std::shared_ptr<FilingJournal> journal_;
    // The errors of the calls since the outermost exclusive access began:
    // an entry point asks only about its own.
    std::vector<std::exception_ptr> failures_;
    int accessDepth_ = 0;
};

}  // namespace document_filing
