// An update killed for real: updater-child runs the framework against an
// install in a temporary home and dies by SIGKILL at each step. The install
// is then exactly the old or exactly the new release and runs; the next
// start removes what was left; a later update succeeds and relaunches.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support_testing/child_process.hpp"
#include "update_scenario.hpp"

namespace app_updater {
namespace {

using namespace std::chrono_literals;
using testing::UpdateScenario;

// Unpacks a package with the tar tool, apart from the updater's own unpacking, and lists the
// result. Comparing an install with this list shows that the updater wrote the complete release.
// When tar fails the list is empty.
std::map<std::string, std::string> releaseManifest(const std::string& package) {
    const support::testing::TemporaryFolder folder;
    testing::writeFile(folder / "release.tar.gz", package);
    if (std::system(("tar xzf " + folder / "release.tar.gz" + " -C " + folder.path()).c_str()) != 0) return {};
    return testing::manifest(folder / "Vaderuzuze");
}

std::vector<std::string> childArguments(UpdateScenario& scenario, const std::string& build,
                                        const std::string& action, const std::string& kill = "",
                                        int killAfter = 1) {
    // The child gets its whole setup as name=value arguments. The server stays in the test's
    // process, so it outlives the killed child and serves the later runs as well. An empty "kill"
    // is for the runs that must end by themselves.
    return {UPDATER_CHILD,
            "executable=" + scenario.root + "/bin/vaderuzuze",
            "feed=" + testing::kFeedURL,
            "key=" + scenario.key.publicKeyBase64(),
            "build=" + build,
            "authority=" + scenario.server().authorityFile(),
            "connect=" + scenario.server().connectTo({testing::kHost}).front(),
            "resolve=" + scenario.server().resolve({testing::kHost}).front(),
            "settings=" + scenario.home / "settings.ini",
            "action=" + action,
            "kill=" + kill,
            "killAfter=" + std::to_string(killAfter)};
}

// Runs the installed program and gives what it recorded.
std::string runInstalled(const std::string& root, const std::string& log) {
    // An earlier run may have left a log, so it goes first and the text read below can only come
    // from this run.
    std::filesystem::remove(log);
    const auto outcome = support::testing::runChild({root + "/bin/vaderuzuze"});
    // An expectation, because gtest's fatal assertions cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(outcome.exitedCleanly());
    return testing::readFile(log);
}

// The relaunched program is not a child this test waits for, so its log is polled. A line feed at
// the end marks a completely written line; without that check half a line could be returned.
std::string waitForLog(const std::string& log) {
    for (auto waited = 0ms; waited < 10s; waited += 20ms) {
        const std::string text = testing::readFile(log);
        if (!text.empty() && text.back() == '\n') return text;
        std::this_thread::sleep_for(20ms);
    }
    // After about 10 s the text is returned as it stands, so that the failing check can print it.
    return testing::readFile(log);
}

TEST(UpdateKillMatrix, AKilledUpdateLeavesTheOldOrTheNewInstallAndALaterOneSucceeds) {
    struct Point {
        const char* step;
        int after;
    };
    // In the order an update passes through them. A kill at one of the first four must leave the
    // old release, and at "exchanged" or "relaunching" the new one.
    const std::vector<Point> points = {{"downloaded", 1}, {"verified", 1},  {"unpackingEntry", 4},
                                       {"unpacked", 1},   {"exchanged", 1}, {"relaunching", 1}};
    for (const Point& point : points) {
        SCOPED_TRACE(point.step);
        // Each point gets its own home, server and key, so nothing left by one kill can affect the
        // next.
        UpdateScenario scenario;
        // The log lies in the home but outside the install's folder, so writing it does not change
        // the manifests.
        const std::string log = scenario.home / "stub.log";
        ::setenv("VZ_UPDATE_STUB_LOG", log.c_str(), 1);
        const auto oldManifest = testing::manifest(scenario.root);
        const std::string package = scenario.release("2.0", 20);
        const auto newManifest = releaseManifest(package);
        // If both releases had the same manifest, the checks below could not tell which one is
        // installed.
        ASSERT_NE(oldManifest, newManifest);
        scenario.publish(package, "2.0", 20);

        const auto killed = support::testing::runChild(childArguments(scenario, "10", "update", point.step, point.after));
        // A child that finishes without reaching the step fails here, so a step that is never
        // reported cannot pass unnoticed.
        ASSERT_TRUE(killed.killedBySIGKILL()) << killed.output;
        const auto now = testing::manifest(scenario.root);
        EXPECT_TRUE(now == oldManifest || now == newManifest);
        const bool exchanged = now == newManifest;
        // Pins the exact moment of the change, which the check above leaves open: old before the
        // exchange, new from then on.
        EXPECT_EQ(exchanged, std::string(point.step) == "exchanged" || std::string(point.step) == "relaunching");
        EXPECT_NE(runInstalled(scenario.root, log).find("ran " + scenario.root + "/bin/vaderuzuze"),
                  std::string::npos);

        // The next start removes every leftover.
        const std::string running = exchanged ? "20" : "10";
        // The child is told the build that is really installed, 20 after the exchange and 10
        // before it, as a restarted program would be.
        const auto started = support::testing::runChild(childArguments(scenario, running, "start"));
        ASSERT_TRUE(started.exitedCleanly()) << started.output;
        EXPECT_TRUE(scenario.stagingFolders().empty());
        // The cleaning must take away the staging folders only and leave the install as the kill
        // left it.
        EXPECT_EQ(testing::manifest(scenario.root), now);

        // A later update succeeds and relaunches the install once the old
        // process has gone.
        const std::string later = scenario.release("3.0", 30);
        // Replaces the feed and the package of the killed update at the same paths. Build 30 is
        // newer than both 10 and 20, so it is offered whichever release survived.
        scenario.publish(later, "3.0", 30);
        // The log still holds the line from runInstalled, which waitForLog would otherwise take
        // for the relaunch.
        std::filesystem::remove(log);
        const auto updated = support::testing::runChild(childArguments(scenario, running, "update"));
        ASSERT_TRUE(updated.exitedCleanly()) << updated.output;
        EXPECT_EQ(testing::manifest(scenario.root), releaseManifest(later));
        const std::string relaunched = waitForLog(log);
        EXPECT_NE(relaunched.find("ran " + scenario.root + "/bin/vaderuzuze after="), std::string::npos)
            << relaunched;
        // The stub reports whether the process it was started after had ended, which shows that
        // the relaunch waited for the updater to exit.
        EXPECT_NE(relaunched.find("gone=yes"), std::string::npos) << relaunched;
        ::unsetenv("VZ_UPDATE_STUB_LOG");
    }
}

}  // namespace
}  // namespace app_updater
