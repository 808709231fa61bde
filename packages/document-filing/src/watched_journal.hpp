#pragma once
// The journal as the engine sees it: every call passed on, and every call
// that failed counted. A failure of the journal is the library's, not the
// filing's: where a pass that settles an operation meets one, the
// operation keeps the state the journal held, and a later pass goes on
// from there once the journal takes writes again. Only a count tells it:
// a step may meet the journal's failure and answer with another error.
#include <cstdint>
#include <memory>

#include "document_filing/filing_journal.hpp"

namespace document_filing {

class WatchedJournal final : public FilingJournal {
public:
    explicit WatchedJournal(std::shared_ptr<FilingJournal> journal);

    // How many calls of the journal failed so far (taking its exclusive
    // access included; a failure of the body run inside it is not the
    // journal's).
    std::uint64_t failures() const noexcept { return failures_; }

    void withExclusiveAccess(const std::function<void()>& body) override;
    void append(const FilingOperation& operation) override;
    void update(const FilingOperation& operation) override;
    std::optional<FilingOperation> operation(const support::UUID& id) override;
    void append(const FilingStep& step) override;
    void update(const FilingStep& step) override;
    std::vector<FilingStep> steps(const support::UUID& operationID) override;

private:
    template <typename Call>
    auto counted(Call&& call) -> decltype(call());

    std::shared_ptr<FilingJournal> journal_;
    std::uint64_t failures_ = 0;
};

}  // namespace document_filing
