#pragma once
// Switches the application's login item on or off and reads its state back
// from the system, which decides what the change came to.
#include <memory>
#include <string>

#include "launch_at_login/launch_at_login_state.hpp"
#include "launch_at_login/login_item_service.hpp"
#include "support/error.hpp"

namespace vaderuzuze {

// A failed change, its text the system's reason after an English prefix.
class LaunchAtLoginManagerError : public support::Error {
public:
    enum class Case { registerFailed, unregisterFailed };

    static constexpr const char* kDomain = "LaunchAtLogin.LaunchAtLoginManagerError";

    LaunchAtLoginManagerError(Case failure, const support::Error& systemError);

    Case failure() const noexcept { return failure_; }

private:
    Case failure_;
};

class LaunchAtLoginManaging {
public:
    virtual ~LaunchAtLoginManaging() = default;
    virtual LaunchAtLoginState currentState() const = 0;
    // The state read back after the change, which need not be the one asked
    // for; throws LaunchAtLoginManagerError.
    virtual LaunchAtLoginState update(bool enabled) = 0;
};

class LaunchAtLoginManager final : public LaunchAtLoginManaging {
public:
    explicit LaunchAtLoginManager(std::shared_ptr<LoginItemService> service);

    LaunchAtLoginState currentState() const override;
    LaunchAtLoginState update(bool enabled) override;

private:
    std::shared_ptr<LoginItemService> service_;
};

}  // namespace vaderuzuze
