// The parts under the transport: the boot clock with its pauses that a stop
// request cuts short, and the splitting of what was read into lines.
#include <time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "codex_inference/boot_clock.hpp"
#include "codex_inference/line_buffer.hpp"

using namespace codex_inference;
using namespace std::chrono_literals;

namespace {

// Asks the system directly, as a reference that does not depend on the clock under test.
BootClock::time_point bootTime() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return BootClock::time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace

TEST(TransportBootClock, ReadsTheClockThatKeepsCountingDuringSuspend) {
    // The reading is enclosed by two direct ones, so a clock with another starting point would
    // fall outside them.
    const auto before = bootTime();
    const auto now = BootClock::now();
    const auto after = bootTime();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

TEST(TransportBootClock, APauseLastsItsDurationUnlessStopped) {
    auto before = BootClock::now();
    // True means the full pause has passed, false that a stop cut it short. An empty token can
    // never be stopped.
    EXPECT_TRUE(sleepOnBootClock(20ms, {}));
    EXPECT_GE(BootClock::now() - before, 20ms);

    std::stop_source stopped;
    stopped.request_stop();
    before = BootClock::now();
    // A stop requested beforehand must end the pause at once.
    EXPECT_FALSE(sleepOnBootClock(10s, stopped.get_token()));
    EXPECT_LT(BootClock::now() - before, 5s);

    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    before = BootClock::now();
    // Here the stop arrives about 20 ms into the pause, so a sleeping call has to notice it.
    EXPECT_FALSE(sleepOnBootClock(30s, stop.get_token()));
    stopper.join();
    EXPECT_LT(BootClock::now() - before, 10s);
}

TEST(TransportLineBuffer, LinesEndAtLineFeedsAndTheRestWaits) {
    struct Case {
        std::vector<std::string> reads;
        std::vector<std::string> lines;
        std::size_t left;
    };
    // A carriage return stays part of its line. The line of 300,000 characters is longer than the
    // transport allows, which shows that the buffer sets no such limit itself.
    const Case cases[] = {
        {{"{\"a\":1}\n{\"b\":2}\n"}, {"{\"a\":1}", "{\"b\":2}"}, 0},
        {{"{\"te", "xt\":", "1}\n"}, {"{\"text\":1}"}, 0},
        {{"\n\nx\n"}, {"", "", "x"}, 0},
        {{"one\r\ntwo"}, {"one\r"}, 3},
        {{std::string(300'000, 'x') + "\nab\ncd\nef"}, {std::string(300'000, 'x'), "ab", "cd"}, 2},
        {{"partial"}, {}, 7},
    };
    for (const auto& c : cases) {
        LineBuffer buffer;
        std::vector<std::string> lines;
        // Lines are drained after each piece, so a line can be spread over several appends, as in
        // the second case.
        for (const auto& read : c.reads) {
            buffer.append(read);
            while (auto line = buffer.takeLine()) lines.push_back(*line);
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(buffer.size(), c.left);
    }
    // What stays is the start of the next line.
    LineBuffer buffer;
    buffer.append("a\nb");
    EXPECT_EQ(buffer.takeLine(), "a");
    // No line feed has followed "b" yet, and asking for a line must not lose it.
    EXPECT_EQ(buffer.takeLine(), std::nullopt);
    buffer.append("c\n");
    EXPECT_EQ(buffer.takeLine(), "bc");
    EXPECT_EQ(buffer.size(), 0u);
}
