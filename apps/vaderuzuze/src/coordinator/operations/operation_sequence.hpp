#pragma once
// The one sequence every operation of the coordinator runs: claim the guard
// (set `busy`) in the same main-thread step as the check, do the work, and on
// every way out (a return, an exception, the frame destroyed while
// suspended) write the closing status line and run the finish step.
//
// Declare it before the operation's first suspension and test it at once:
//
//     OperationSequence operation(*this);
//     if (!operation) co_return;
//     ...
//     operation.closeWith("Nicht gespeichert: " + ...);
//
// The destructor does not suspend (a coroutine's local may not co_await on
// its way out) and never throws.
#include <optional>
#include <string>
#include <vector>

#include "coordinator/state/status_line_kind.hpp"
#include "support/uuid.hpp"

namespace vaderuzuze {

class InboxCoordinator;
class OperationHost;

class OperationSequence final {
public:
    // Claims the guard unless another operation holds it.
    explicit OperationSequence(OperationHost& host);
    explicit OperationSequence(InboxCoordinator& coordinator);
    // When claimed and not handed over: the closing status line, then the
    // finish step.
    ~OperationSequence();
    OperationSequence(const OperationSequence&) = delete;
    OperationSequence& operator=(const OperationSequence&) = delete;

    // True when this operation holds the guard.
    explicit operator bool() const noexcept { return host_ != nullptr; }

    // The status line the operation ends with; the last one given wins.
    void closeWith(std::string status, StatusLineKind kind = StatusLineKind::answer);
    // An answer whose paths are told apart from `kindredPaths` (the other
    // targets of the operation it speaks of); about `operation`, the
    // filing operation whose ways out it names, where it names one.
    void closeWith(std::string status, std::vector<std::string> kindredPaths,
                   std::optional<support::UUID> operation = std::nullopt);

    // For operations whose end is a scan pass that runs its own finish
    // step: writes the closing status line, clears `busy` without a finish
    // step and lets go of the guard.
    void handOverToScan();

    // A decision released while no operation holds the guard ends like an
    // operation: the finish step runs (without a claim, so `busy` does not
    // change).
    static void finishReleasedDecision(InboxCoordinator& coordinator);

private:
    void publishClosingStatus();

    OperationHost* host_ = nullptr;
    std::optional<std::string> closingStatus_;
    StatusLineKind closingKind_ = StatusLineKind::answer;
    std::vector<std::string> closingKindred_;
    std::optional<support::UUID> closingOperation_;
};

}  // namespace vaderuzuze
