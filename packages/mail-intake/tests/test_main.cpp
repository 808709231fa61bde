// The package's tests share one process-wide setting: a peer that goes away
// mid-write must give an error, not end the test run.
#include <gmock/gmock.h>

#include <csignal>

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
