// The volumes the root-only tests mount: seen by the test, its threads and
// its children, never by a process outside it. A process another test
// starts in a namespace of its own would otherwise copy a mounted stick
// and keep it alive, unsynced, after the test unmounted it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"
#include "support_testing/volumes.hpp"

namespace {

bool listsMountAt(const std::string& mountInfo, const std::string& point) {
    std::ifstream file(mountInfo);
    std::stringstream text;
    text << file.rdbuf();
    return text.str().find(" " + point + " ") != std::string::npos;
}

TEST(TestVolumes, AMountIsSeenInsideTheTestProcessAndNowhereElse) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root mounts";
    ASSERT_TRUE(support::testing::kMountsOfTheTestsOwn);
    support::testing::TemporaryFolder run;
    const std::string point = run / "Stick";
    std::filesystem::create_directories(point);
    const support::testing::Mounted stick("tmpfs", point, "tmpfs", 0, "size=1m");
    ASSERT_TRUE(stick.mounted()) << stick.failure();
    support::testing::writeFile(point + "/Rechnung.pdf", "%PDF-1.4");

    EXPECT_TRUE(listsMountAt("/proc/self/mountinfo", point));
    bool seenByAThread = false;
    std::thread([&] { seenByAThread = std::filesystem::exists(point + "/Rechnung.pdf"); }).join();
    EXPECT_TRUE(seenByAThread);
    const std::string child = "test -f " + support::testing::shellQuoted(point + "/Rechnung.pdf");
    EXPECT_EQ(std::system(child.c_str()), 0);
    // The namespace the test process came from: what a process another
    // test starts copies.
    EXPECT_FALSE(listsMountAt("/proc/" + std::to_string(::getppid()) + "/mountinfo", point));
}

}  // namespace
