// The scan pass in its smallest form: the guard, the reloads that open and
// close a pass, the status line and the closing step. The folder
// inventories and the per-file phase come with the full pass, which
// replaces this file.
#include <charconv>
#include <exception>
#include <string>

#include "coordinator/inbox_coordinator.hpp"
#include "support/error.hpp"

namespace vaderuzuze {
namespace {

std::string descriptionOf(const std::exception& error) {
    if (const auto* own = dynamic_cast<const support::Error*>(&error)) return own->description();
    return error.what();
}

std::string decimal(int value) {
    char buffer[16];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

}  // namespace

QCoro::Task<> InboxCoordinator::refresh(support::Date, bool) {
    if (!store_) co_return;
    const std::int64_t generation = scanGeneration_;
    if (busy_) {
        pendingRefresh_ = true;
        co_return;
    }
    setBusy(true);
    setIsScanning(true);

    std::string failure;
    try {
        co_await reload(generation);
    } catch (const std::exception& error) {
        failure = descriptionOf(error);
    }
    if (scanGeneration_ == generation) {
        if (!failure.empty())
            setStatus("Pr\u00FCfung angehalten: " + failure);
        else
            setStatus(decimal(actionableCount()) + " zu pr\u00FCfen \u00B7 " + decimal(waitingCount()) +
                      " warten \u00B7 \u00C4nderungen nur nach Freigabe oder aktivem Profil");
    }
    setIsScanning(false);
    finishWork();
}

}  // namespace vaderuzuze
