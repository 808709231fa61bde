/*
 * Maps the service's numbers to the three states, and a state to the switch's position.
 */
#include "launch_at_login/launch_at_login_state.hpp"

namespace vaderuzuze {

LaunchAtLoginState launchAtLoginState(int status) noexcept {
    switch (status) {
        case kLoginItemEnabled: return LaunchAtLoginState::enabled;
        case kLoginItemRequiresApproval: return LaunchAtLoginState::requiresApproval;
        // Not found (3) lands here together with not registered (0).
        default: return LaunchAtLoginState::disabled;
    }
}

bool shouldEnableToggle(LaunchAtLoginState state) noexcept { return state != LaunchAtLoginState::disabled; }

}  // namespace vaderuzuze
