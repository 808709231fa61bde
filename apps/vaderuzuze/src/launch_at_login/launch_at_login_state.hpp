#pragma once
// What a start-at-login switch can show: the login item registered and
// allowed, not registered, or registered but still waiting for the user to
// allow it. The login-item service speaks in numbered statuses; every
// reading maps them the same way.
namespace vaderuzuze {

enum class LaunchAtLoginState { enabled, disabled, requiresApproval };

// The service's statuses. Any number beyond these reads as disabled.
inline constexpr int kLoginItemNotRegistered = 0;
inline constexpr int kLoginItemEnabled = 1;
inline constexpr int kLoginItemRequiresApproval = 2;
inline constexpr int kLoginItemNotFound = 3;

LaunchAtLoginState launchAtLoginState(int status) noexcept;

// Whether a switch showing the login item stands on: also while approval is
// pending, so that the user sees the registration they asked for.
bool shouldEnableToggle(LaunchAtLoginState state) noexcept;

}  // namespace vaderuzuze
