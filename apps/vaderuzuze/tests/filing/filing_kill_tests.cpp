// Every way a manual filing can stop, as a user meets it through the
// application's own coordinator (vzdev runs it in child processes on a
// real library and real files): killed by SIGKILL at each of its crash
// points or in the middle of copying a large document, held by an inbox
// folder the user cannot write, or ended after its intent was saved but
// before the engine journalled anything, its document then deleted or
// changed. The next start settles the item after what the journal and the
// disk prove, and at most one action of the history then ends the
// operation: completed, undone or discarded. Afterwards no document is lost
// or doubled, its bytes are where that state says, and no hidden file of
// the engine is left in any folder.
//
// Run as an ordinary user: root ignores folder modes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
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

using document_library::FilingOperationState;
using support::testing::ChildOutcome;
namespace fs = std::filesystem;

const std::string kName = "2024-03-05 - Hetzner.pdf";
// The reason of the filing into A and B; the folders are the test's own.
const std::string kFiledIntoAAndB = "Abgelegt: A/" + kName + " \u00B7 B/" + kName;
const std::string kInterrupted = "Unterbrochener Vorgang beendet \u00B7 erneut pr\u00FCfen";
const std::string kUndoneReview = "Ablage r\u00FCckg\u00E4ngig gemacht \u00B7 erneut pr\u00FCfen";
const std::string kSourceGone = "Vorgang verworfen \u00B7 Quelle nicht mehr vorhanden";
const std::string kDiscarded = "Vorgang verworfen. Die PDF kann erneut gepr\u00FCft werden; Dateien unver\u00E4ndert.";
const std::string kUndone = "Ablage r\u00FCckg\u00E4ngig gemacht.";

// How the document is filed: a copy into A and the document moved into B;
// copies into both and the document kept; a compressed copy into A and the
// document moved into B; the document moved into B alone.
enum class Mode { copyAndMove, keep, compress, move };

// How the filing stops.
enum class Stop {
    killAt,          // SIGKILL at a named crash point
    killWhileCopying,  // SIGKILL while the large document's copy is written
    killWhileCopyingIntoB,  // the same, while its second copy, into B, is written
    readOnlyInbox,   // the move out of the inbox is refused, and reconciled while still refused
    sourceDeleted,   // killed after the intent was saved, then the document deleted
    sourceChanged,   // the same, the document changed instead
};

// What the history action does to the operation, and where the document's
// bytes are afterwards.
enum class End {
    completed,  // filed: every target holds the document, a moved one left the inbox
    undone,     // nothing filed: the document alone, in the inbox
    gone,       // the user deleted the document: nothing anywhere
    refiled,    // no operation; the item, back in review, is filed anew
};

enum class Action { none, undo, discard };

struct Scenario {
    std::string name;
    Mode mode;
    Stop stop;
    const char* killAt;  // for Stop::killAt
    // After the restart, before any action.
    std::optional<FilingOperationState> operationAfterRestart;
    const char* itemStateAfterRestart;
    std::optional<std::string> itemReasonAfterRestart;  // none: the reading's own
    Action action;
    std::string actionStatus;  // the action's status line
    End end;
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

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

// The invoice followed by an incremental update that adds one unreferenced
// stream of 200 MiB of pseudo-random bytes: a valid PDF whose text is read
// as fast as the small one's, but whose copy takes long enough to be
// killed halfway. Written once per test program.
const std::string& largeInvoicePath() {
    static const std::string path = [] {
        static support::testing::TemporaryFolder folder;
        const std::string file = folder / "large.pdf";
        const std::string base = testing::invoicePDF("R0099999");
        const auto numberAfter = [&base](const std::string& key) {
            const auto at = base.rfind(key);
            return std::stol(base.substr(at + key.size()));
        };
        const long size = numberAfter("/Size ");
        const long root = numberAfter("/Root ");
        const long previous = numberAfter("startxref\n");
        constexpr std::size_t kStreamBytes = 200u << 20;

        std::ofstream out(file, std::ios::binary);
        out << base;
        const std::size_t objectOffset = base.size();
        const std::string head = std::to_string(size) + " 0 obj\n<< /Length " + std::to_string(kStreamBytes) +
                                 " >>\nstream\n";
        out << head;
        std::mt19937_64 random(83);
        std::vector<std::uint64_t> chunk((1u << 20) / sizeof(std::uint64_t));
        for (std::size_t written = 0; written < kStreamBytes; written += chunk.size() * sizeof(std::uint64_t)) {
            for (auto& word : chunk) word = random();
            out.write(reinterpret_cast<const char*>(chunk.data()),
                      static_cast<std::streamsize>(chunk.size() * sizeof(std::uint64_t)));
        }
        const std::string tail = "\nendstream\nendobj\n";
        out << tail;
        const std::size_t xref = objectOffset + head.size() + kStreamBytes + tail.size();
        std::string offset = std::to_string(objectOffset);
        offset.insert(0, 10 - offset.size(), '0');
        out << "xref\n" << size << " 1\n" << offset << " 00000 n \ntrailer\n<< /Size " << size + 1 << " /Root " << root
            << " 0 R /Prev " << previous << " >>\nstartxref\n" << xref << "\n%%EOF\n";
        out.close();
        if (!out) throw std::runtime_error("cannot write " + file);
        return file;
    }();
    return path;
}

bool isEngineSibling(const std::string& name) { return name.find(".filing-") != std::string::npos; }

class FilingStopTest : public ::testing::TestWithParam<Scenario> {
protected:
    FilingStopTest()
        : data(folder / "Daten"), inbox(folder / "Eingang"), folderA(folder / "A"), folderB(folder / "B"),
          workingFolders(folder / "tmp") {
        for (const auto& made : {inbox, folderA, folderB, workingFolders}) fs::create_directories(made);
        // Made outside any one test's folders, to outlive them.
        if (large()) largeInvoicePath();
        // The compressed working copies go here, so that the test sees
        // what a kill leaves of them.
        ::setenv("TMPDIR", workingFolders.c_str(), 1);
    }
    ~FilingStopTest() override {
        ::unsetenv("TMPDIR");
        fs::permissions(inbox, fs::perms::owner_all, fs::perm_options::add);
    }

    std::string source() const { return inbox + "/scan 0042.pdf"; }
    bool large() const {
        return GetParam().stop == Stop::killWhileCopying || GetParam().stop == Stop::killWhileCopyingIntoB;
    }

    // Every file below the inbox and the targets, hidden ones too.
    std::map<std::string, std::string> manifest() const {
        std::map<std::string, std::string> files;
        for (const auto& top : {inbox, folderA, folderB})
            for (const auto& entry : fs::recursive_directory_iterator(top))
                if (!entry.is_directory()) files[entry.path().string()] = support::testing::sha256sumOf(entry.path());
        return files;
    }

    support::Json onlyItem(const ChildOutcome& run) const {
        const auto json = support::decodeJson(run.output);
        EXPECT_EQ(json.at("items").size(), 1u) << run.output;
        return json.at("items").at(0);
    }

    std::vector<std::string> fileArguments() const {
        std::vector<std::string> arguments = {"file", "--data", data, "--source", source(), "--name", kName};
        if (GetParam().mode != Mode::move) arguments.insert(arguments.end(), {"--to", folderA});
        arguments.insert(arguments.end(), {"--to", folderB});
        if (GetParam().mode == Mode::keep) arguments.push_back("--keep");
        if (GetParam().mode == Mode::compress) arguments.push_back("--compress");
        return arguments;
    }

    // The filing as the scenario stops it; answers the outcome of the run.
    ChildOutcome fileAndStop() {
        const Scenario& scenario = GetParam();
        switch (scenario.stop) {
        case Stop::killAt:
            return vzdev(fileArguments(), scenario.killAt);
        case Stop::sourceDeleted:
        case Stop::sourceChanged: {
            ChildOutcome killed = vzdev(fileArguments(), "intentSaved:1");
            if (scenario.stop == Stop::sourceDeleted)
                fs::remove(source());
            else {
                support::testing::writeFile(source(), testing::invoicePDF("R0077777"));
                testing::setModificationTime(source(), support::Date::now().addingSeconds(-30));
            }
            return killed;
        }
        case Stop::readOnlyInbox: {
            fs::permissions(inbox, fs::perms::owner_write, fs::perm_options::remove);
            ChildOutcome refused = vzdev(fileArguments());
            const auto operation = onlyOperation();
            EXPECT_TRUE(operation.has_value()) << refused.output;
            if (operation) {
                // Failed at the move; a copy before it stays published.
                EXPECT_EQ(operation->state, GetParam().mode == Mode::move ? FilingOperationState::failed
                                                                          : FilingOperationState::partial);
                const ChildOutcome reconciled = vzdev({"history", "--data", data, "--reconcile", operation->id.text()});
                EXPECT_TRUE(reconciled.exitedCleanly()) << reconciled.output;
            }
            fs::permissions(inbox, fs::perms::owner_write, fs::perm_options::add);
            // The refused move left the document as it was.
            EXPECT_EQ(manifest().count(source()), 1u);
            EXPECT_EQ(manifest().count(folderB + "/" + kName), 0u);
            return refused;
        }
        case Stop::killWhileCopying:
            break;
        case Stop::killWhileCopyingIntoB:
            return killWhileCopying(folderB);
        }
        return killWhileCopying(folderA);
    }

    // Starts the filing and kills it while the hidden staged copy in the
    // folder has some but not all of the document's bytes.
    ChildOutcome killWhileCopying(const std::string& target) {
        const auto total = static_cast<std::uintmax_t>(fs::file_size(source()));
        std::vector<std::string> arguments = fileArguments();
        arguments.insert(arguments.begin(), VZDEV_PATH);
        ::unsetenv("VZDEV_SCAN_KILL_AT");
        support::testing::ChildProcess child(arguments);
        child.closeInput();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::optional<std::uintmax_t> killedAt;
        while (!killedAt && std::chrono::steady_clock::now() < deadline) {
            for (const auto& entry : fs::directory_iterator(target)) {
                if (entry.path().filename().string().find(".filing-staged") == std::string::npos) continue;
                struct stat status {};
                if (::lstat(entry.path().c_str(), &status) != 0) continue;
                const auto size = static_cast<std::uintmax_t>(status.st_size);
                if (size > 0 && size < total) {
                    child.signal(SIGKILL);
                    killedAt = size;
                }
            }
        }
        ChildOutcome outcome;
        if (!killedAt) child.signal(SIGKILL);
        outcome.output = child.readAll();
        outcome.status = child.wait();
        EXPECT_TRUE(killedAt.has_value()) << "the copy was never seen half written";
        return outcome;
    }

    std::optional<document_library::FilingOperation> onlyOperation() {
        document_library::DocumentLibraryStore store(support::FileURL::fromPath(data + "/library.sqlite"));
        const auto operations = store.filingOperations();
        EXPECT_LE(operations.size(), 1u);
        if (operations.empty()) return std::nullopt;
        return operations.front();
    }

    int itemsNamingNoStoredOperation() {
        document_library::DocumentLibraryStore store(support::FileURL::fromPath(data + "/library.sqlite"));
        int count = 0;
        for (const auto& stored : store.items())
            if (stored.operationID && !store.filingOperation(*stored.operationID)) ++count;
        return count;
    }

    // Where the document's bytes must be once the operation ended so.
    std::map<std::string, std::string> expectedFiles(End end, const std::string& digest,
                                                     const std::map<std::string, std::string>& actual) const {
        std::map<std::string, std::string> files;
        switch (end) {
        case End::completed:
        case End::refiled:
            files[folderB + "/" + kName] = digest;
            if (GetParam().mode == Mode::keep) files[source()] = digest;
            // A compressed copy holds other bytes, checked to be there.
            if (GetParam().mode != Mode::move)
                files[folderA + "/" + kName] = GetParam().mode == Mode::compress && actual.count(folderA + "/" + kName)
                                                   ? actual.at(folderA + "/" + kName)
                                                   : digest;
            break;
        case End::undone:
            files[source()] = digest;
            break;
        case End::gone:
            break;
        }
        return files;
    }

    support::testing::TemporaryFolder folder;
    std::string data, inbox, folderA, folderB, workingFolders;
};

TEST_P(FilingStopTest, EndsByOneHistoryActionWithTheDocumentWhereItsStateSaysAsOrdinaryUser) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder modes";
    const Scenario& scenario = GetParam();

    // The folder is watched first (empty), so the invoice counts as arrived.
    ASSERT_TRUE(vzdev({"scan", "--data", data, "--inbox", inbox, "--allow-mutations"}).exitedCleanly());
    if (large())
        fs::copy_file(largeInvoicePath(), source());
    else
        support::testing::writeFile(source(), testing::invoicePDF());
    testing::setModificationTime(source(), support::Date::now().addingSeconds(-60));
    const std::string digest = support::testing::sha256sumOf(source());
    const ChildOutcome scanned = vzdev({"scan", "--data", data, "--inbox", inbox, "--until-settled"});
    ASSERT_TRUE(scanned.exitedCleanly()) << scanned.output;
    ASSERT_EQ(onlyItem(scanned).at("state"), "ready") << scanned.output;

    const ChildOutcome stopped = fileAndStop();
    if (scenario.stop == Stop::readOnlyInbox)
        ASSERT_TRUE(stopped.exitedCleanly()) << stopped.output;
    else
        ASSERT_TRUE(stopped.killedBySIGKILL()) << stopped.output;

    // The next start; a changed document settles and is read in it.
    const ChildOutcome restarted = vzdev({"scan", "--data", data, "--inbox", inbox, "--until-settled"});
    ASSERT_TRUE(restarted.exitedCleanly()) << restarted.output;
    const support::Json item = onlyItem(restarted);
    auto operation = onlyOperation();
    ASSERT_EQ(operation.has_value(), scenario.operationAfterRestart.has_value());
    if (operation) {
        EXPECT_EQ(operation->state, *scenario.operationAfterRestart);
    }
    EXPECT_EQ(item.at("state"), scenario.itemStateAfterRestart) << restarted.output;
    if (scenario.itemReasonAfterRestart) {
        const std::string expected = *scenario.itemReasonAfterRestart == kFiledIntoAAndB
                                         ? "Abgelegt: " + folderA + "/" + kName + " \u00B7 " + folderB + "/" + kName
                                         : *scenario.itemReasonAfterRestart;
        EXPECT_EQ(item.at("reason"), expected) << restarted.output;
    }
    EXPECT_EQ(itemsNamingNoStoredOperation(), 0) << "an item names an operation no history shows";

    // At most one action of the history ends it.
    if (scenario.action != Action::none) {
        ASSERT_TRUE(operation);
        const ChildOutcome acted = vzdev({"history", "--data", data,
                                          scenario.action == Action::undo ? "--undo" : "--discard",
                                          operation->id.text()});
        ASSERT_TRUE(acted.exitedCleanly()) << acted.output;
        EXPECT_EQ(support::decodeJson(acted.output).at("status"), scenario.actionStatus) << acted.output;
        operation = onlyOperation();
    }
    if (operation) {
        EXPECT_EQ(operation->state, scenario.end == End::completed ? FilingOperationState::completed
                                                                   : FilingOperationState::undone);
    }
    const ChildOutcome after = vzdev({"scan", "--data", data, "--inbox", inbox});
    ASSERT_TRUE(after.exitedCleanly()) << after.output;
    const auto items = support::decodeJson(after.output).at("items");
    EXPECT_EQ(itemsNamingNoStoredOperation(), 0);
    if (scenario.end == End::gone) {
        // Nothing of the document is left to show, and nothing names an
        // operation.
        for (const auto& listed : items) EXPECT_EQ(listed.at("state"), "ignored") << after.output;
    }
    if (scenario.end == End::undone) {
        ASSERT_EQ(items.size(), 1u) << after.output;
        EXPECT_EQ(items.at(0).at("state"), "review");
        EXPECT_EQ(items.at(0).at("reason"), kUndoneReview);
    }
    if (scenario.end == End::refiled) {
        // Back in review, without an operation: it is filed once, anew.
        const ChildOutcome again = vzdev(fileArguments());
        ASSERT_TRUE(again.exitedCleanly()) << again.output;
        EXPECT_EQ(support::decodeJson(again.output).at("completed"), true) << again.output;
        document_library::DocumentLibraryStore store(support::FileURL::fromPath(data + "/library.sqlite"));
        EXPECT_EQ(store.filingOperations().size(), 1u);
    }

    std::string finalDigest = digest;
    if (scenario.stop == Stop::sourceChanged) finalDigest = support::testing::sha256sumOf(folderB + "/" + kName);
    const auto files = manifest();
    EXPECT_EQ(files, expectedFiles(scenario.end, finalDigest, files));
    if (scenario.mode == Mode::compress && scenario.end == End::completed) {
        EXPECT_EQ(files.count(folderA + "/" + kName), 1u);
    }
    for (const auto& top : {inbox, folderA, folderB})
        for (const auto& entry : fs::recursive_directory_iterator(top))
            EXPECT_FALSE(isEngineSibling(entry.path().filename().string())) << entry.path();
}

// Each kill point of the engine, for each way of filing. The next start's
// reconcile finishes every operation the engine journalled, whatever step
// it had reached.
std::vector<Scenario> killPoints() {
    std::vector<Scenario> all;
    const std::vector<std::pair<Mode, std::string>> modes = {
        {Mode::copyAndMove, "copy and move"}, {Mode::keep, "keep"}, {Mode::compress, "compress"}};
    for (const auto& [mode, label] : modes) {
        all.push_back({label + ", killed at intentSaved:1", mode, Stop::killAt, "intentSaved:1", std::nullopt, "review",
                       kInterrupted, Action::none, "", End::refiled});
        for (const char* point : {"afterPrepared:1", "afterPublished:1", "afterPrepared:2", "afterPublished:2",
                                  "engineReturned:1"})
            all.push_back({label + ", killed at " + point, mode, Stop::killAt, point, FilingOperationState::completed,
                           "completed", kFiledIntoAAndB, Action::none, "", End::completed});
    }
    return all;
}

// The scenario's name in the letters a test name may hold.
std::string caseName(const ::testing::TestParamInfo<Scenario>& param) {
    std::string name;
    bool gap = false;
    for (const char c : param.param.name) {
        const bool letter = std::isalnum(static_cast<unsigned char>(c)) != 0;
        if (letter && gap && !name.empty()) name += '_';
        if (letter) name += c;
        gap = !letter;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryKillPoint, FilingStopTest, ::testing::ValuesIn(killPoints()), caseName);

const std::string kBlocked = filingStateSentence(FilingOperationState::blocked);

INSTANTIATE_TEST_SUITE_P(
    EveryOtherStop, FilingStopTest,
    ::testing::Values(
        // The staged copy of the large document stays behind the block;
        // discard proves it the operation's own and removes it.
        Scenario{"copy and move, killed while copying", Mode::copyAndMove, Stop::killWhileCopying, nullptr,
                 FilingOperationState::blocked, "waiting", kBlocked, Action::discard, kDiscarded, End::undone},
        Scenario{"keep, killed while copying", Mode::keep, Stop::killWhileCopying, nullptr,
                 FilingOperationState::blocked, "waiting", kBlocked, Action::discard, kDiscarded, End::undone},
        // The first copy is filed, the second's staged copy stays behind
        // the block: undo, which the history offers first, removes the
        // first copy and proves and removes the staged one.
        Scenario{"keep, killed while copying into the second folder", Mode::keep, Stop::killWhileCopyingIntoB, nullptr,
                 FilingOperationState::blocked, "waiting", kBlocked, Action::undo, kUndone, End::undone},
        // The move out of a read-only inbox changed nothing, and the
        // reconcile made while it was still read-only blocked it; the
        // folder is writable again by the next start. Discard settles it
        // without a file operation; undo finishes the filing and reverses it.
        Scenario{"move out of a read-only inbox, discarded", Mode::move, Stop::readOnlyInbox, nullptr,
                 FilingOperationState::blocked, "waiting", kBlocked, Action::discard, kDiscarded, End::undone},
        Scenario{"move out of a read-only inbox, undone", Mode::move, Stop::readOnlyInbox, nullptr,
                 FilingOperationState::blocked, "waiting", kBlocked, Action::undo, kUndone, End::undone},
        Scenario{"copy and move out of a read-only inbox, undone", Mode::copyAndMove, Stop::readOnlyInbox, nullptr,
                 FilingOperationState::blocked, "waiting", kBlocked, Action::undo, kUndone, End::undone},
        Scenario{"intent saved, then the document deleted", Mode::copyAndMove, Stop::sourceDeleted, nullptr,
                 std::nullopt, "ignored", kSourceGone, Action::none, "", End::gone},
        // Read again by the scan of the same start, as the new document.
        Scenario{"intent saved, then the document changed", Mode::copyAndMove, Stop::sourceChanged, nullptr,
                 std::nullopt, "ready", std::nullopt, Action::none, "", End::refiled}),
    caseName);

}  // namespace
}  // namespace vaderuzuze
