/*
 * Checks that a scope sets the current thread's stop token, hides an enclosing scope's token while
 * it lives and brings it back when it ends.
 */
#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include "support/cancellation.hpp"
#include "support/error.hpp"

namespace {

TEST(CancellationScope, NestsRestoresAndStaysOnItsThread) {
    EXPECT_FALSE(support::currentStopToken().stop_possible());
    std::stop_source outer, inner;
    {
        support::CancellationScope outerScope(outer.get_token());
        {
            support::CancellationScope innerScope(inner.get_token());
            inner.request_stop();
            EXPECT_TRUE(support::currentStopToken().stop_requested());
            // Starts as true, so the check below passes only if the thread really ran and saw no
            // token.
            bool otherThreadSawStop = true;
            std::thread([&] { otherThreadSawStop = support::currentStopToken().stop_possible(); }).join();
            EXPECT_FALSE(otherThreadSawStop);
        }
        // The inner stop must not leak into the outer token, which has not been stopped yet.
        EXPECT_FALSE(support::currentStopToken().stop_requested());
        outer.request_stop();
        EXPECT_TRUE(support::currentStopToken().stop_requested());
    }
    EXPECT_FALSE(support::currentStopToken().stop_possible());
}

TEST(CancellationScope, TheStepCheckRaisesOnlyForTheCurrentTasksStop) {
    EXPECT_NO_THROW(support::throwIfCancelled());
    std::stop_source stopped, running;
    stopped.request_stop();
    {
        support::CancellationScope scope(stopped.get_token());
        EXPECT_THROW(support::throwIfCancelled(), support::CancellationError);
        // Hides the stopped token with one that is still running, so the check must look at the
        // innermost scope alone.
        support::CancellationScope inner(running.get_token());
        EXPECT_NO_THROW(support::throwIfCancelled());
    }
    EXPECT_NO_THROW(support::throwIfCancelled());
}

}  // namespace
