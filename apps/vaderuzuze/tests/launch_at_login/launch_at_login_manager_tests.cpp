// Switching the login item: which change the manager asks of the system
// for each status and wish, what it reports back, and how a failed change
// reads.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "launch_at_login/launch_at_login_manager.hpp"
#include "login_item_fakes.hpp"

namespace vaderuzuze {
namespace {

using testing::FakeLoginItemService;
using Changes = std::vector<std::string>;

// Only 1 and 2 leave the switch on. Numbers the mapping has no state for, such as 7 or -1, must
// read as disabled rather than fail.
TEST(LaunchAtLoginState, StatusesMapToThreeStatesAndTheSwitchStandsOnUnlessDisabled) {
    struct Case {
        int status;
        LaunchAtLoginState state;
        bool switchOn;
    };
    const Case cases[] = {
        {0, LaunchAtLoginState::disabled, false},         {1, LaunchAtLoginState::enabled, true},
        {2, LaunchAtLoginState::requiresApproval, true},  {3, LaunchAtLoginState::disabled, false},
        {7, LaunchAtLoginState::disabled, false},         {-1, LaunchAtLoginState::disabled, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(launchAtLoginState(c.status), c.state) << c.status;
        // The switch is derived from the state, not from the raw number: 2 becomes
        // requiresApproval and still shows as on, while 3 becomes disabled and shows as off.
        EXPECT_EQ(shouldEnableToggle(launchAtLoginState(c.status)), c.switchOn) << c.status;
    }
}

// Each row starts a fresh fake at one status, sends one wish through update and compares both the
// returned state and the recorded calls.
TEST(LaunchAtLoginManager, EachStatusAndWishMakesTheChangeOfTheTableAndReportsTheStatusReadBack) {
    struct Case {
        int status;
        bool enabled;
        // Holds just the calls that alter the login item. Status reads are logged in calls but not
        // here, so an empty list means nothing was changed.
        Changes changes;
        // What the system reports after a registration.
        int afterRegister;
        LaunchAtLoginState result;
    };
    // Traced for status 0, wish on, 2 after registering: the manager registers, reads 2 back and
    // returns requiresApproval, although the wish was a plain "on". In rows without "register" the
    // fourth value plays no part in the result.
    const Case cases[] = {
        {0, true, {"register"}, 1, LaunchAtLoginState::enabled},
        {0, true, {"register"}, 2, LaunchAtLoginState::requiresApproval},
        {0, false, {}, 1, LaunchAtLoginState::disabled},
        {1, true, {}, 1, LaunchAtLoginState::enabled},
        {1, false, {"unregister"}, 1, LaunchAtLoginState::disabled},
        // Approval pending: asked again, and the answer may still be "wait".
        {2, true, {"register"}, 2, LaunchAtLoginState::requiresApproval},
        {2, true, {"register"}, 1, LaunchAtLoginState::enabled},
        {2, false, {"unregister"}, 1, LaunchAtLoginState::disabled},
        {3, true, {"register"}, 1, LaunchAtLoginState::enabled},
        {3, false, {}, 1, LaunchAtLoginState::disabled},
        {7, true, {"register"}, 1, LaunchAtLoginState::enabled},
        {7, false, {}, 1, LaunchAtLoginState::disabled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("status " + std::to_string(c.status) + (c.enabled ? " on" : " off"));
        // The test keeps its own share of the fake so that it can read the call log after the
        // manager has used it.
        auto service = std::make_shared<FakeLoginItemService>(c.status);
        service->statusAfterRegister = c.afterRegister;
        LaunchAtLoginManager manager(service);
        EXPECT_EQ(manager.update(c.enabled), c.result);
        EXPECT_EQ(service->changes(), c.changes);
        // The result is the system's answer after the change, not the wish.
        ASSERT_FALSE(service->calls.empty());
        // This holds even for rows without a change, such as status 1 with the wish on. The
        // assertion before it stops the test on an empty log, where back() would be undefined.
        EXPECT_EQ(service->calls.back(), "status");
        // Asked after the log was checked, so a status read made here cannot stand in for the one
        // update owes.
        EXPECT_EQ(manager.currentState(), c.result);
    }
}

TEST(LaunchAtLoginManager, AFailedChangeNamesItsDirectionBeforeTheSystemsReasonAndReportsNoState) {
    struct Case {
        int status;
        bool enabled;
        LaunchAtLoginManagerError::Case failure;
        const char* description;
    };
    // Status 2 appears with both wishes, which shows that the wish, not the status, decides the
    // direction named in the error.
    const Case cases[] = {
        {0, true, LaunchAtLoginManagerError::Case::registerFailed,
         "Could not register run-at-login: Permission denied"},
        {2, true, LaunchAtLoginManagerError::Case::registerFailed,
         "Could not register run-at-login: Permission denied"},
        {1, false, LaunchAtLoginManagerError::Case::unregisterFailed,
         "Could not unregister run-at-login: Permission denied"},
        {2, false, LaunchAtLoginManagerError::Case::unregisterFailed,
         "Could not unregister run-at-login: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        auto service = std::make_shared<FakeLoginItemService>(c.status);
        service->registerFailure = testing::loginItemSystemError(EACCES, "Permission denied");
        // Both directions fail with the same reason, so just the failure case and the prefix of
        // the text can tell them apart.
        service->unregisterFailure = service->registerFailure;
        LaunchAtLoginManager manager(service);
        try {
            manager.update(c.enabled);
            // Reached when update returns without throwing. It records a failure and lets the
            // remaining rows run.
            ADD_FAILURE() << "no error";
        } catch (const LaunchAtLoginManagerError& error) {
            EXPECT_EQ(error.failure(), c.failure);
            EXPECT_EQ(error.description(), c.description);
            EXPECT_EQ(error.domain(), LaunchAtLoginManagerError::kDomain);
            // Leaves the test on a null pointer, before the next line dereferences it.
            ASSERT_NE(error.underlying(), nullptr);
            EXPECT_EQ(error.underlying()->code(), EACCES);
        }
        // Nothing read back after the failure; the system's status stands.
        EXPECT_EQ(service->calls.back(), c.enabled ? "register" : "unregister");
        // The fake must still hold the status it started with: a refused change may not move it.
        EXPECT_EQ(service->current, c.status);
    }
}

}  // namespace
}  // namespace vaderuzuze
