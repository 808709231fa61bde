// A scan run killed by SIGKILL at each worker step of a pass, then run
// again: the library holds at most one item per file, every file ends with
// an item in a state the inbox can show, and the end state is that of a run
// nobody interrupted (compared without identifiers and times).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "document_library/document_library_store.hpp"
#include "scan_pass_fixture.hpp"
#include "support/json.hpp"
#include "support_testing/child_process.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItemState;
using support::testing::ChildOutcome;

struct KillPoint {
    const char* step;
    int occurrence;
};

void PrintTo(const KillPoint& point, std::ostream* out) { *out << point.step << ':' << point.occurrence; }

// What a finished item shows, without identifiers and times.
using EndState = std::map<std::string, std::string>;  // file name -> state, reason, name, digest

class ScanKillTest : public ::testing::TestWithParam<KillPoint> {
protected:
    // Three PDFs already in the folder when it is first watched: two
    // invoices and one that cannot be read.
    static void fillInbox(const std::string& folder) {
        std::filesystem::create_directories(folder);
        const support::Date old = support::Date::now().addingSeconds(-60);
        const std::vector<std::pair<std::string, std::string>> files = {
            {"a.pdf", testing::invoicePDF("A-1")},
            {"b.pdf", testing::invoicePDF("B-2")},
            {"c-kaputt.pdf", "%PDF-1.4\nabgeschnitten"},
        };
        for (const auto& [name, bytes] : files) {
            support::testing::writeFile(folder + "/" + name, bytes);
            testing::setModificationTime(folder + "/" + name, old);
        }
    }

    static ChildOutcome scan(const std::string& data, const std::string& inbox, const char* killAt = nullptr) {
        if (killAt)
            ::setenv("VZDEV_SCAN_KILL_AT", killAt, 1);
        else
            ::unsetenv("VZDEV_SCAN_KILL_AT");
        ChildOutcome outcome =
            support::testing::runChild({VZDEV_PATH, "scan", "--data", data, "--inbox", inbox, "--until-settled"});
        ::unsetenv("VZDEV_SCAN_KILL_AT");
        return outcome;
    }

    static EndState endStateOf(const std::string& output) {
        EndState state;
        const auto json = support::decodeJson(output);
        for (const auto& item : json.at("items")) {
            const std::string path = item.at("sourcePath").get<std::string>();
            const std::string name = path.substr(path.rfind('/') + 1);
            EXPECT_EQ(state.count(name), 0u) << "two items for " << name;
            state[name] = item.at("state").get<std::string>() + " | " + item.at("reason").get<std::string>() +
                          " | " + item.at("proposedName").get<std::string>() + " | " +
                          (item.at("fingerprint").is_null() ? "-" : item.at("fingerprint").get<std::string>());
        }
        return state;
    }

    // Whatever the kill left, the library opens, and no path has two items.
    static void expectConsistentLibrary(const std::string& data) {
        document_library::DocumentLibraryStore store(support::FileURL::fromPath(data + "/library.sqlite"));
        std::set<std::string> paths;
        for (const auto& item : store.items()) {
            EXPECT_TRUE(paths.insert(item.sourceURL.path()).second) << item.sourceURL.path();
            EXPECT_TRUE(item.state == LibraryItemState::waiting || item.state == LibraryItemState::ready ||
                        item.state == LibraryItemState::review)
                << item.sourceURL.path();
        }
    }

    support::testing::TemporaryFolder folder;
};

TEST_P(ScanKillTest, ARunKilledAtAnyStepEndsLikeAnUninterruptedOneWhenRunAgain) {
    fillInbox(folder / "ungestoert/Eingang");
    const ChildOutcome reference = scan(folder / "ungestoert/Daten", folder / "ungestoert/Eingang");
    ASSERT_TRUE(reference.exitedCleanly()) << reference.output;
    const EndState expected = endStateOf(reference.output);
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(expected.at("a.pdf").substr(0, 5), "ready");
    EXPECT_EQ(expected.at("c-kaputt.pdf").rfind("waiting | Nicht gelesen: ", 0), 0u);

    fillInbox(folder / "Eingang");
    const std::string killAt = std::string(GetParam().step) + ":" + std::to_string(GetParam().occurrence);
    const ChildOutcome killed = scan(folder / "Daten", folder / "Eingang", killAt.c_str());
    ASSERT_TRUE(killed.killedBySIGKILL()) << killed.output;
    expectConsistentLibrary(folder / "Daten");

    const ChildOutcome again = scan(folder / "Daten", folder / "Eingang");
    ASSERT_TRUE(again.exitedCleanly()) << again.output;
    expectConsistentLibrary(folder / "Daten");
    EXPECT_EQ(endStateOf(again.output), expected);
}

INSTANTIATE_TEST_SUITE_P(EveryWorkerStep, ScanKillTest,
                         ::testing::Values(KillPoint{"baselineItemWritten", 1}, KillPoint{"baselineItemWritten", 2},
                                           KillPoint{"baselineItemWritten", 3}, KillPoint{"waitingItemWritten", 1},
                                           KillPoint{"waitingItemWritten", 3}, KillPoint{"intakeRead", 1},
                                           KillPoint{"intakeRead", 3}, KillPoint{"intakeItemWritten", 1},
                                           KillPoint{"intakeItemWritten", 3}));

}  // namespace
}  // namespace vaderuzuze
