// The tests write to child processes that may have gone: as in the
// application, a broken pipe must come back as an error from write, not end
// the process.
#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
