// The kill matrix. A filing, an undo and a rename batch each run in a real
// child process on the real library database and die by SIGKILL at every
// crash point and just before and just after every journal write. The
// parent then reopens the library, recovers as the application does when it
// reloads (rename-journal reconcile, and reconcile of every filing operation
// that is not settled), and checks that no byte was lost or overwritten,
// that every file left over is accounted for, and that a second recovery
// touches nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <charconv>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <tuple>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support_testing/child_process.hpp"
#include "document_filing/document_filer.hpp"
#include "document_filing/document_hash.hpp"
#include "document_filing/filing_file_system.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "document_library/document_library_store.hpp"
#include "file_renaming/rename_executor.hpp"
#include "library_recovery.hpp"
#include "scenario_layout.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

using namespace crash_safety;
using support::testing::ChildOutcome;
using support::testing::runChild;
using document_filing::DocumentFiler;
using document_filing::FilingOperation;
using document_filing::FilingOperationState;
using document_filing::FilingStep;
using document_filing::FilingStepState;
using document_library::DocumentLibraryFilingJournal;
using document_library::DocumentLibraryStore;
using support::FileURL;

namespace {

const support::testing::RandomDocument kDocument(96 * 1024 + 7, 11);

FileURL url(const std::string& path) { return FileURL::fromPath(path); }
bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}
std::string digestOf(const std::string& path) { return document_filing::DocumentHash::hash(url(path)); }
std::string identityOf(const std::string& path) { return document_filing::fileIdentity(url(path)); }

// The entries below the root except the library's own files (the database,
// its rollback journal and its lock file).
std::vector<std::filesystem::directory_entry> documentEntries(const std::string& root) {
    std::vector<std::filesystem::directory_entry> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.path().parent_path() == root &&
            entry.path().filename().string().rfind("library.sqlite", 0) == 0)
            continue;
        entries.push_back(entry);
    }
    return entries;
}

std::map<std::string, std::string> regularFileDigests(const std::string& root) {
    std::map<std::string, std::string> digests;
    for (const auto& entry : documentEntries(root))
        if (entry.symlink_status().type() == std::filesystem::file_type::regular)
            digests[entry.path().string()] = digestOf(entry.path().string());
    return digests;
}

// Identity, size and modification time of every entry, folders included: a
// rename, a new or removed file, or a write anywhere changes it.
using Stamp = std::tuple<dev_t, ino_t, off_t, time_t, long>;
std::map<std::string, Stamp> stamps(const std::string& root) {
    std::map<std::string, Stamp> result;
    for (const auto& entry : documentEntries(root)) {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        result[entry.path().string()] =
            Stamp{status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
    }
    return result;
}

std::string text(int number) {
    char buffer[16];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, number).ptr);
}

// A fresh folder laid out for one run of a scenario.
struct Bed {
    support::testing::TemporaryFolder folder;
    Layout layout{folder.path()};
    std::string documentIdentity;
    std::map<std::string, std::string> before;  // digests before the child ran

    explicit Bed(std::string_view scenario) {
        if (scenario == kRenameBatch || scenario == kRenameUndo) {
            std::filesystem::create_directories(layout.renames());
            for (const auto& rename : kRenames)
                support::testing::writeFile(layout.renames() + "/" + rename.from, contentsOf(rename));
            // A bystander whose name differs from a target only in case.
            support::testing::writeFile(layout.renames() + "/drei.pdf", "bystander");
        } else {
            for (const char* name : {"inbox", "A", "B", "C"}) std::filesystem::create_directories(folder / name);
            support::testing::writeFile(layout.document(), kDocument());
            documentIdentity = identityOf(layout.document());
            // Bystanders beside the document and the destinations.
            support::testing::writeFile(folder / "inbox/other.pdf", "another inbox document");
            support::testing::writeFile(folder / "A/existing.pdf", "filed last year");
            support::testing::writeFile(folder / "C/neighbour.pdf", kDocument());
        }
        before = regularFileDigests(folder.path());
    }

    static std::string contentsOf(const Rename& rename) { return std::string("Inhalt ") + rename.from; }

    ChildOutcome run(std::string_view scenario, const std::string& kill) const {
        return runChild({FILING_CRASH_CHILD, folder.path(), std::string(scenario), kill});
    }
};

struct Size {
    int writes = 0;
    int points = 0;
};

// Runs the scenario once to its end, to learn where it can be killed.
Size probe(std::string_view scenario) {
    Bed bed(scenario);
    const ChildOutcome outcome = bed.run(scenario, "count");
    EXPECT_TRUE(outcome.exitedCleanly()) << "status " << outcome.status;
    // "writes N points K"
    Size size;
    std::istringstream words(outcome.output);
    std::string writesWord, writes, pointsWord, points;
    words >> writesWord >> writes >> pointsWord >> points;
    const auto parse = [](const std::string& digits, int& value) {
        return std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc();
    };
    if (writesWord != "writes" || pointsWord != "points" || !parse(writes, size.writes) || !parse(points, size.points))
        ADD_FAILURE() << "unexpected output: " << outcome.output;
    return size;
}

std::vector<std::string> killsFor(const Size& size) {
    std::vector<std::string> kills;
    for (int n = 1; n <= size.writes; ++n) {
        kills.push_back("before:" + text(n));
        kills.push_back("after:" + text(n));
    }
    for (int k = 1; k <= size.points; ++k) kills.push_back("point:" + text(k));
    return kills;
}

// ---- Filing --------------------------------------------------------------

// The outcome the state tables of filing and undo promise for what the kill
// left: an operation is finished when its evidence allows, and blocked when
// a step never recorded what it left on disk, or a foreign file stands in
// its way.
std::optional<FilingOperationState> expectedOutcome(std::string_view scenario, const Bed& bed,
                                                    const std::vector<Journalled>& left) {
    if (left.empty()) return std::nullopt;
    const Journalled& entry = left.front();
    if (scenario == kUndo)
        return entry.operation.state == FilingOperationState::completed ? FilingOperationState::completed
                                                                        : FilingOperationState::undone;
    if (entry.operation.state == FilingOperationState::pending) return FilingOperationState::blocked;
    for (const FilingStep& step : entry.steps)
        if (step.state == FilingStepState::intentRecorded && exists(document_filing::stagedCopyURL(step).path()))
            return FilingOperationState::blocked;
    if (scenario == kExecuteWithConflict && exists(bed.layout.copy1()) &&
        support::testing::readFile(bed.layout.copy1()) == kForeignContents)
        return FilingOperationState::blocked;
    return FilingOperationState::completed;
}

// A hidden sibling left beside a destination must name a journalled step,
// and be recorded by it, be provably its file, or be named by the block.
void checkSibling(const std::string& path, const Journalled& entry, int& provableOnly) {
    static const std::regex sibling(
        R"(^\.(.+)\.([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})\.filing-(staged|undo|cleanup)$)");
    const std::filesystem::path entryPath(path);
    std::smatch match;
    const std::string name = entryPath.filename().string();
    ASSERT_TRUE(std::regex_match(name, match, sibling)) << path;
    const auto stepID = support::UUID::parse(match[2].str());
    auto step = std::find_if(entry.steps.begin(), entry.steps.end(),
                             [&](const FilingStep& s) { return stepID && s.id == *stepID; });
    ASSERT_NE(step, entry.steps.end()) << "no journalled step for " << path;
    EXPECT_EQ(entryPath.parent_path().string(), step->destinationURL.deletingLastPathComponent().path());
    EXPECT_EQ(match[1].str(), step->destinationURL.lastPathComponent());

    const bool recorded = (step->preparedURL && step->preparedURL->path() == path) ||
                          (step->undoQuarantineURL && step->undoQuarantineURL->path() == path);
    const bool named = entry.operation.state == FilingOperationState::blocked && entry.operation.failure &&
                       entry.operation.failure->find(path) != std::string::npos;
    if (recorded || named) return;
    // A copy the failure clean-up had moved to its clean-up name when the
    // process died: the block names the step's destination, but the journal
    // still holds this file as the step's prepared file, by identity and
    // digest; or the journal had already forgotten it, and its bytes are
    // the step's whole source.
    const std::string identity = identityOf(path);
    const std::string digest = digestOf(path);
    const bool provable = match[3].str() == "cleanup" &&
                          ((step->preparedFileIdentity == identity && step->preparedFingerprint == digest) ||
                           (!step->preparedFileIdentity && digest == step->expectedFingerprint));
    EXPECT_TRUE(provable) << "unaccounted sibling " << path;
    ++provableOnly;
}

struct Tally {
    std::map<std::string, int> outcomes;
    int provableOnlySiblings = 0;
};

void checkFilingRun(std::string_view scenario, const std::string& kill, Tally& tally) {
    SCOPED_TRACE(std::string(scenario) + " killed " + kill);
    Bed bed(scenario);
    const ChildOutcome outcome = bed.run(scenario, kill);
    ASSERT_TRUE(outcome.killedBySIGKILL()) << "status " << outcome.status << ", output " << outcome.output;

    DocumentLibraryStore store(url(bed.layout.library()));
    const std::vector<Journalled> left = journalled(store);
    ASSERT_LE(left.size(), 1u);
    const std::optional<FilingOperationState> expected = expectedOutcome(scenario, bed, left);
    recover(store);
    const std::vector<Journalled> recovered = journalled(store);
    const Layout& layout = bed.layout;

    if (!expected) {
        // Killed before the operation was journalled: nothing happened.
        EXPECT_TRUE(recovered.empty());
        EXPECT_EQ(regularFileDigests(bed.folder.path()), bed.before);
        ++tally.outcomes["nothing journalled"];
        return;
    }
    ASSERT_EQ(recovered.size(), 1u);
    const Journalled& entry = recovered.front();
    EXPECT_EQ(entry.operation.state, *expected) << entry.operation.failure.value_or("");
    EXPECT_TRUE(isSettled(entry.operation.state));
    if (entry.operation.state == FilingOperationState::blocked) {
        EXPECT_FALSE(entry.operation.failure.value_or("").empty());
    }
    ++tally.outcomes[std::string(document_filing::rawValue(entry.operation.state))];

    // The document itself: at one of its two places, whole, the same file.
    const bool atSource = exists(layout.document()), atDestination = exists(layout.moved());
    EXPECT_NE(atSource, atDestination);
    const std::string& document = atSource ? layout.document() : layout.moved();
    const std::string documentDigest = bed.before.at(layout.document());
    EXPECT_EQ(digestOf(document), documentDigest);
    EXPECT_EQ(identityOf(document), bed.documentIdentity);

    switch (entry.operation.state) {
    case FilingOperationState::completed:
        EXPECT_TRUE(atDestination);
        EXPECT_EQ(digestOf(layout.copy0()), documentDigest);
        EXPECT_EQ(digestOf(layout.copy1()), documentDigest);
        break;
    case FilingOperationState::undone:
        EXPECT_TRUE(atSource);
        EXPECT_FALSE(exists(layout.copy0()));
        EXPECT_FALSE(exists(layout.copy1()));
        break;
    default:
        break;
    }

    // Every file is a bystander unchanged, the document, a copy of it, the
    // foreign file, or an accounted-for sibling; no bystander is missing.
    const auto now = regularFileDigests(bed.folder.path());
    for (const auto& [path, digest] : bed.before) {
        if (path == layout.document()) continue;
        auto found = now.find(path);
        ASSERT_NE(found, now.end()) << "lost " << path;
        EXPECT_EQ(found->second, digest) << "changed " << path;
    }
    int siblings = 0;
    for (const auto& [path, digest] : now) {
        if (bed.before.count(path) || path == layout.document() || path == layout.moved()) continue;
        if (path == layout.copy0() || path == layout.copy1()) {
            const bool foreign = scenario == kExecuteWithConflict && path == layout.copy1() &&
                                 support::testing::readFile(path) == kForeignContents;
            EXPECT_TRUE(digest == documentDigest || foreign) << "changed output " << path;
            continue;
        }
        ++siblings;
        checkSibling(path, entry, tally.provableOnlySiblings);
    }
    if (entry.operation.state != FilingOperationState::blocked) {
        EXPECT_EQ(siblings, 0);
    }

    // A second recovery, and reconcile of every operation, settled or not,
    // touch no file and change no record.
    const auto settledStamps = stamps(bed.folder.path());
    recover(store);
    DocumentFiler filer(std::make_shared<DocumentLibraryFilingJournal>(store));
    EXPECT_EQ(filer.reconcile(entry.operation.id).state, entry.operation.state);
    EXPECT_EQ(stamps(bed.folder.path()), settledStamps);
    EXPECT_EQ(journalled(store), recovered);

    // What recovery left blocked, the history's undo ends: the document in
    // its place, no copy and no hidden file of the operation left.
    if (entry.operation.state != FilingOperationState::blocked) return;
    const auto undone = filer.undo(entry.operation.id);
    EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
    EXPECT_EQ(digestOf(layout.document()), documentDigest);
    EXPECT_EQ(identityOf(layout.document()), bed.documentIdentity);
    for (const auto& [path, digest] : regularFileDigests(bed.folder.path())) {
        if (path == layout.document()) continue;
        const bool foreign = scenario == kExecuteWithConflict && path == layout.copy1() &&
                             support::testing::readFile(path) == kForeignContents;
        EXPECT_TRUE(bed.before.count(path) || foreign) << "left behind " << path;
    }
}

// ---- Renaming ------------------------------------------------------------

void checkRenameRun(std::string_view scenario, const std::string& kill, Tally& tally) {
    SCOPED_TRACE(std::string(scenario) + " killed " + kill);
    Bed bed(scenario);
    const ChildOutcome outcome = bed.run(scenario, kill);
    ASSERT_TRUE(outcome.killedBySIGKILL()) << "status " << outcome.status << ", output " << outcome.output;

    DocumentLibraryStore store(url(bed.layout.library()));
    recover(store);
    const auto entries = store.journal().load();
    for (const auto& entry : entries) {
        EXPECT_TRUE(entry.state == file_renaming::RenameJournalState::completed ||
                    entry.state == file_renaming::RenameJournalState::undone)
            << entry.destinationURL.path();
    }

    // Each file stands whole at exactly one of its names, and the journal
    // says which.
    int moved = 0;
    for (const auto& rename : kRenames) {
        const std::string from = bed.layout.renames() + "/" + rename.from;
        const std::string to = bed.layout.renames() + "/" + rename.to;
        const bool atSource = exists(from), atTarget = exists(to);
        ASSERT_NE(atSource, atTarget) << rename.from;
        EXPECT_EQ(support::testing::readFile(atSource ? from : to), Bed::contentsOf(rename));
        const auto journalledAt = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
            return entry.destinationURL.path() == to && entry.sourceURL.path() == from;
        });
        if (atTarget) {
            ++moved;
            ASSERT_NE(journalledAt, entries.end()) << rename.to;
            EXPECT_EQ(journalledAt->state, file_renaming::RenameJournalState::completed);
        } else if (journalledAt != entries.end()) {
            // Undone, or never carried out and settled by reconcile.
            EXPECT_NE(journalledAt->state, file_renaming::RenameJournalState::completed) << rename.from;
        }
    }
    ++tally.outcomes[text(moved) + " of 3 renamed"];
    EXPECT_EQ(regularFileDigests(bed.folder.path()).size(), bed.before.size());
    EXPECT_EQ(support::testing::readFile(bed.layout.renames() + "/drei.pdf"), "bystander");

    const auto settledStamps = stamps(bed.folder.path());
    recover(store);
    EXPECT_EQ(stamps(bed.folder.path()), settledStamps);
    EXPECT_EQ(store.journal().load(), entries);

    // The journal holds nothing open: what is left can be renamed again.
    std::vector<file_renaming::RenameProposal> rest;
    for (const auto& rename : kRenames)
        if (exists(bed.layout.renames() + "/" + rename.from))
            rest.emplace_back(url(bed.layout.renames() + "/" + rename.from), rename.to, true, "retry");
    for (const auto& result : file_renaming::RenameExecutor::apply(rest, &store.journal(), support::UUID::random()))
        EXPECT_TRUE(result.didSucceed()) << result.errorMessage.value_or("");
}

void runMatrix(std::string_view scenario, const Size& expectedSize) {
    const Size size = probe(scenario);
    // The matrix's reach: a change in how many writes or crash points the
    // scenario makes must be a deliberate one.
    EXPECT_EQ(size.writes, expectedSize.writes);
    EXPECT_EQ(size.points, expectedSize.points);
    const bool filing = scenario != kRenameBatch && scenario != kRenameUndo;
    Tally tally;
    const auto kills = killsFor(size);
    for (const std::string& kill : kills) {
        if (filing)
            checkFilingRun(scenario, kill, tally);
        else
            checkRenameRun(scenario, kill, tally);
    }
    std::string summary;
    for (const auto& [outcome, count] : tally.outcomes) summary += " " + outcome + ": " + text(count) + ";";
    std::cout << scenario << ": " << text(static_cast<int>(kills.size())) << " kills;" << summary;
    if (filing) std::cout << " clean-up siblings proven: " << text(tally.provableOnlySiblings);
    std::cout << "\n";
}

}  // namespace

// Two copies and a move: 5 writes to journal the operation, 2 per step,
// 1 to complete it; each step passes afterPrepared and afterPublished.
TEST(KillMatrix, Execute) { runMatrix(kExecute, {12, 6}); }

// The second copy's publication fails: the first copy completes, the second
// is prepared, cleaned up and failed, the operation ends partial.
TEST(KillMatrix, ExecuteWithAFailedCopyAndItsCleanUp) { runMatrix(kExecuteWithConflict, {10, 5}); }

// Undo of the filed document: the operation marked, 2 writes for the move,
// 3 per copy, 1 to finish; each copy passes both quarantine points.
TEST(KillMatrix, Undo) { runMatrix(kUndo, {10, 4}); }

TEST(KillMatrix, RenameBatch) { runMatrix(kRenameBatch, {6, 0}); }

TEST(KillMatrix, RenameUndo) { runMatrix(kRenameUndo, {6, 0}); }
