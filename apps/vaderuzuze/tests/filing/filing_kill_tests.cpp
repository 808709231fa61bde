// A manual filing killed by SIGKILL at each of its crash points: after the
// intent is saved, at the filing engine's points of the copy and of the
// move, and after the engine returned but before the outcome is saved. The
// next start (a scan's reload with recovery) settles the item after what
// the journal and the disk prove, no document is lost or doubled, and an
// item back in review files exactly once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "coordinator/filing/filing_state_sentence.hpp"
#include "document_library/document_library_store.hpp"
#include "scan_pass_fixture.hpp"
#include "support/json.hpp"
#include "support_testing/child_process.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace vaderuzuze {
namespace {

using support::testing::ChildOutcome;
namespace fs = std::filesystem;

const std::string kName = "2024-03-05 - Hetzner.pdf";

struct KillPoint {
    const char* point;
    int occurrence;
};

void PrintTo(const KillPoint& point, std::ostream* out) { *out << point.point << ':' << point.occurrence; }

ChildOutcome vzdev(std::vector<std::string> arguments, const char* killAt = nullptr) {
    if (killAt)
        ::setenv("VZDEV_SCAN_KILL_AT", killAt, 1);
    else
        ::unsetenv("VZDEV_SCAN_KILL_AT");
    arguments.insert(arguments.begin(), VZDEV_PATH);
    ChildOutcome outcome = support::testing::runChild(arguments);
    ::unsetenv("VZDEV_SCAN_KILL_AT");
    return outcome;
}

class FilingKillTest : public ::testing::TestWithParam<KillPoint> {
protected:
    FilingKillTest()
        : data(folder / "Daten"), inbox(folder / "Eingang"), folderA(folder / "A"), folderB(folder / "B") {
        for (const auto& made : {inbox, folderA, folderB}) fs::create_directories(made);
    }

    // Every file below the three folders, hidden ones too, by path.
    std::map<std::string, std::string> manifest() const {
        std::map<std::string, std::string> files;
        for (const auto& top : {inbox, folderA, folderB})
            for (const auto& entry : fs::recursive_directory_iterator(top))
                if (!entry.is_directory()) files[entry.path().string()] = support::testing::sha256sumOf(entry.path());
        return files;
    }

    support::Json itemAfter(const ChildOutcome& scan) const {
        const auto json = support::decodeJson(scan.output);
        EXPECT_EQ(json.at("items").size(), 1u) << scan.output;
        return json.at("items").at(0);
    }

    ChildOutcome fileIt(const char* killAt = nullptr) {
        return vzdev({"file", "--data", data, "--source", inbox + "/scan 0042.pdf", "--name", kName, "--to", folderA,
                      "--to", folderB},
                     killAt);
    }

    support::testing::TemporaryFolder folder;
    std::string data, inbox, folderA, folderB;
};

TEST_P(FilingKillTest, AFilingKilledAtAnyPointIsSettledOnTheNextStartWithoutLosingOrDoublingTheDocument) {
    // The folder is watched first (empty), so the invoice counts as arrived.
    ASSERT_TRUE(vzdev({"scan", "--data", data, "--inbox", inbox, "--allow-mutations"}).exitedCleanly());
    const std::string source = inbox + "/scan 0042.pdf";
    support::testing::writeFile(source, testing::invoicePDF());
    testing::setModificationTime(source, support::Date::now().addingSeconds(-60));
    const std::string digest = support::testing::sha256sumOf(source);
    const ChildOutcome scanned = vzdev({"scan", "--data", data, "--inbox", inbox, "--until-settled"});
    ASSERT_TRUE(scanned.exitedCleanly()) << scanned.output;
    ASSERT_EQ(itemAfter(scanned).at("state"), "ready") << scanned.output;

    const std::string killAt = std::string(GetParam().point) + ":" + std::to_string(GetParam().occurrence);
    const ChildOutcome killed = fileIt(killAt.c_str());
    ASSERT_TRUE(killed.killedBySIGKILL()) << killed.output;

    const ChildOutcome restarted = vzdev({"scan", "--data", data, "--inbox", inbox});
    ASSERT_TRUE(restarted.exitedCleanly()) << restarted.output;
    const support::Json item = itemAfter(restarted);
    document_library::DocumentLibraryStore store(support::FileURL::fromPath(data + "/library.sqlite"));
    const auto operations = store.filingOperations();

    if (std::string(GetParam().point) == "intentSaved") {
        EXPECT_TRUE(operations.empty());
        EXPECT_EQ(item.at("state"), "review");
        EXPECT_EQ(item.at("reason"), "Unterbrochener Vorgang beendet \u00B7 erneut pr\u00FCfen");
    } else {
        ASSERT_EQ(operations.size(), 1u);
        const auto state = operations.front().state;
        if (state == document_library::FilingOperationState::completed) {
            EXPECT_EQ(item.at("state"), "completed");
            if (std::string(GetParam().point) == "engineReturned") {
                EXPECT_EQ(item.at("reason"), "Die Ablage ist abgeschlossen.");
            }
        } else {
            EXPECT_EQ(item.at("state"), "waiting");
            EXPECT_EQ(item.at("reason"), filingStateSentence(state));
        }
    }

    // The document's bytes are at the source or at the move's target, never
    // both; nothing but the plan's targets exists, and each holds them.
    const auto files = manifest();
    EXPECT_NE(files.count(source), files.count(folderB + "/" + kName)) << ::testing::PrintToString(files);
    for (const auto& [path, content] : files) {
        EXPECT_TRUE(path == source || path == folderA + "/" + kName || path == folderB + "/" + kName) << path;
        EXPECT_EQ(content, digest) << path;
    }

    // An item back in review is filed, once.
    if (item.at("state") == "review") {
        const ChildOutcome again = fileIt();
        ASSERT_TRUE(again.exitedCleanly()) << again.output;
        const auto result = support::decodeJson(again.output);
        EXPECT_EQ(result.at("completed"), true) << again.output;
        EXPECT_EQ(result.at("item").at("state"), "completed");
        const auto after = manifest();
        EXPECT_EQ(after.size(), 2u) << ::testing::PrintToString(after);
        EXPECT_EQ(after.count(folderA + "/" + kName), 1u);
        EXPECT_EQ(after.count(folderB + "/" + kName), 1u);
        EXPECT_EQ(store.filingOperations().size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCrashPoint, FilingKillTest,
                         ::testing::Values(KillPoint{"intentSaved", 1}, KillPoint{"afterPrepared", 1},
                                           KillPoint{"afterPublished", 1}, KillPoint{"afterPrepared", 2},
                                           KillPoint{"afterPublished", 2}, KillPoint{"engineReturned", 1}));

}  // namespace
}  // namespace vaderuzuze
