/*
 * Carries out a wish for the login item through the service and reports the state the service
 * gives afterwards. An update reads the status, asks for at most one change and reads the status
 * again; a service error is rethrown with the kind of change that failed and the original kept
 * inside.
 */
#include "launch_at_login/launch_at_login_manager.hpp"

#include <utility>

namespace vaderuzuze {
namespace {

std::string describe(LaunchAtLoginManagerError::Case failure, const support::Error& systemError) {
    const char* prefix = failure == LaunchAtLoginManagerError::Case::registerFailed
                             ? "Could not register run-at-login: "
                             : "Could not unregister run-at-login: ";
    return prefix + systemError.description();
}

}  // namespace

// The base is built before failure_, so it has to use the parameter; the system's error is copied
// so that it outlives the handler that caught it.
LaunchAtLoginManagerError::LaunchAtLoginManagerError(Case failure, const support::Error& systemError)
    : support::Error(kDomain, static_cast<int>(failure), describe(failure, systemError),
                     std::make_shared<const support::Error>(systemError)),
      failure_(failure) {}

LaunchAtLoginManager::LaunchAtLoginManager(std::shared_ptr<LoginItemService> service)
    : service_(std::move(service)) {}

LaunchAtLoginState LaunchAtLoginManager::currentState() const { return launchAtLoginState(service_->status()); }

LaunchAtLoginState LaunchAtLoginManager::update(bool enabled) {
    const int status = service_->status();
    // Registering again while approval is pending asks the system once
    // more; an item it cannot find counts as not registered.
    const bool registered = status == kLoginItemEnabled || status == kLoginItemRequiresApproval;
    const bool registerAgain = status == kLoginItemRequiresApproval;
    try {
        // With status 1 nothing is called; status 2 gets through by registerAgain although it
        // counts as registered.
        if (enabled && (!registered || registerAgain)) service_->registerItem();
    } catch (const support::Error& error) {
        throw LaunchAtLoginManagerError(LaunchAtLoginManagerError::Case::registerFailed, error);
    }
    try {
        if (!enabled && registered) service_->unregisterItem();
    } catch (const support::Error& error) {
        throw LaunchAtLoginManagerError(LaunchAtLoginManagerError::Case::unregisterFailed, error);
    }
    return launchAtLoginState(service_->status());
}

}  // namespace vaderuzuze
