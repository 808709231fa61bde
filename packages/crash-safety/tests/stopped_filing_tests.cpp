// Filings into two and three folders whose later step is stopped for real:
// the folder is full or refuses writes, a foreign file takes the name
// between the check and the rename, the process is killed by SIGKILL while
// that step's copy is written, or the journal refuses the record of the
// failure. A child process files on the real library; the parent removes
// the cause or leaves it, recovers as the next start does or not, and then
// takes the action the history offers first for an unfinished filing:
// undo. It must end the operation, with the document where it was, no file
// of the operation left in any folder, hidden or not, and a foreign file
// untouched.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "document_filing/document_filer.hpp"
#include "document_filing/document_hash.hpp"
#include "document_filing/filing_file_system.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "document_library/document_library_store.hpp"
#include "library_recovery.hpp"
#include "stopped_filing_layout.hpp"
#include "support_testing/child_process.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace crash_safety {
namespace {

using document_filing::DocumentFiler;
using document_filing::FilingError;
using document_filing::FilingOperationState;
using document_library::DocumentLibraryFilingJournal;
using document_library::DocumentLibraryStore;
using support::testing::ChildOutcome;
namespace fs = std::filesystem;

enum class Cause {
    fullFolder,         // the stopped step's folder is a small volume, nearly full
    readOnlyFolder,     // its folder's mode refuses writes
    immutableFolder,    // its folder is immutable, which refuses root too
    foreignName,        // a foreign file takes the name between check and rename
    killWhileCopying,   // SIGKILL while the step's staged copy is written
    journalRefusesFailure,  // the foreign name, and the journal refuses the failure's record
    killAfterPrepared,  // SIGKILL once the step is prepared
    none,               // nothing stops the filing
};

const char* causeName(Cause cause) {
    switch (cause) {
    case Cause::fullFolder:
        return "full folder";
    case Cause::readOnlyFolder:
        return "read-only folder";
    case Cause::immutableFolder:
        return "immutable folder";
    case Cause::foreignName:
        return "foreign name";
    case Cause::killWhileCopying:
        return "killed while copying";
    case Cause::journalRefusesFailure:
        return "journal refuses the failure";
    case Cause::killAfterPrepared:
        return "killed once prepared";
    case Cause::none:
        return "completed";
    }
    return "";
}

constexpr std::size_t kSmallDocument = 300 * 1024;
// Many times the part a held write lets through.
constexpr std::size_t kLargeDocument = 4u << 20;

bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

std::string identityOf(const std::string& path) {
    return document_filing::fileIdentity(support::FileURL::fromPath(path));
}

// LD_PRELOAD for the write hold, after a sanitizer's runtime where this
// build has one: that must come first.
std::string writeHoldPreload() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        const std::string name = fs::path(path).filename().string();
        if (name.starts_with("libasan.") || name.starts_with("libtsan."))
            return path + " " + WRITE_HOLD_LIBRARY;
    }
    return WRITE_HOLD_LIBRARY;
}

// Runs the child with the first write into a hidden file in `folder` whose
// name holds `suffix` held after its first part (write_hold/), and kills it
// by SIGKILL there; answers whether the file then held some but not all of
// `total` bytes.
bool killedHalfWay(const std::vector<std::string>& arguments, const fs::path& folder, std::string_view suffix,
                   std::uintmax_t total, ChildOutcome& outcome) {
    std::vector<std::string> held = {"/usr/bin/env", "LD_PRELOAD=" + writeHoldPreload(),
                                     "VZ_WRITE_HOLD_FOLDER=" + fs::canonical(folder).string(),
                                     "VZ_WRITE_HOLD_NAME=" + std::string(suffix)};
    held.insert(held.end(), arguments.begin(), arguments.end());
    support::testing::ChildProcess child(held);
    // Returns once the write is held, or with the child's own output if it
    // ended without that write.
    const std::string report = child.readLine();
    bool seen = false;
    if (report.starts_with("write held: ")) {
        struct stat status {};
        const std::string path = report.substr(std::string_view("write held: ").size());
        if (::lstat(path.c_str(), &status) == 0)
            seen = status.st_size > 0 && static_cast<std::uintmax_t>(status.st_size) < total;
    }
    child.signal(SIGKILL);
    outcome.output = report + "\n" + child.readAll();
    outcome.status = child.wait();
    return seen;
}

// Runs the child with the first rename of a file whose name holds `suffix`
// held, and kills it by SIGKILL there; answers whether the file then held
// all of `total` bytes.
bool killedBeforeRename(const std::vector<std::string>& arguments, std::string_view suffix, std::uintmax_t total,
                        ChildOutcome& outcome) {
    std::vector<std::string> held = {"/usr/bin/env", "LD_PRELOAD=" + writeHoldPreload(),
                                     "VZ_RENAME_HOLD_NAME=" + std::string(suffix)};
    held.insert(held.end(), arguments.begin(), arguments.end());
    support::testing::ChildProcess child(held);
    const std::string report = child.readLine();
    bool whole = false;
    if (report.starts_with("rename held: ")) {
        struct stat status {};
        const std::string path = report.substr(std::string_view("rename held: ").size());
        whole = ::lstat(path.c_str(), &status) == 0 && static_cast<std::uintmax_t>(status.st_size) == total;
    }
    child.signal(SIGKILL);
    outcome.output = report + "\n" + child.readAll();
    outcome.status = child.wait();
    return whole;
}

// One run: the files laid out, the cause set up and, where the run says so,
// taken away again.
class Run {
public:
    Run(const StoppedLayout& layout, Cause cause) : layout_(layout), cause_(cause) {
        fs::create_directories(folder / "inbox");
        fs::create_directories(folder / "work");
        for (const auto& made : paths.folders(layout)) fs::create_directories(made);
        const std::size_t size = cause == Cause::killWhileCopying ? kLargeDocument : kSmallDocument;
        support::testing::writeFile(paths.document(), support::testing::randomBytes(size, 3));
        if (layout.compress)
            support::testing::writeFile(paths.compressed(), support::testing::randomBytes(size * 2 / 3, 4));
        documentDigest = support::testing::sha256sumOf(paths.document());
        documentIdentity = identityOf(paths.document());
        // A bystander in the first folder and one in the inbox.
        support::testing::writeFile(paths.folder(0) + "/2023-11-02 Rechnung.pdf", "letztes Jahr abgelegt");
        support::testing::writeFile(folder / "inbox/andere.pdf", "ein anderes Dokument");
        bystanders = {{paths.folder(0) + "/2023-11-02 Rechnung.pdf", "letztes Jahr abgelegt"},
                      {folder / "inbox/andere.pdf", "ein anderes Dokument"}};
        setUpCause();
    }

    ~Run() {
        removeCause();
        if (mounted_) ::umount2(stoppedFolder().c_str(), MNT_DETACH);
    }

    std::string stoppedFolder() const { return paths.folder(layout_.stoppedStep); }
    std::string stoppedDestination() const { return paths.destination(layout_.stoppedStep); }

    // Files the document in the child, or starts it and kills it while the
    // stopped step's copy is half written.
    ChildOutcome file() {
        const char* interference = cause_ == Cause::foreignName             ? kForeignName.data()
                                   : cause_ == Cause::journalRefusesFailure ? kForeignNameAndJournalFailure.data()
                                   : cause_ == Cause::killAfterPrepared     ? kKillAfterPrepared.data()
                                                                             : kNoInterference.data();
        std::vector<std::string> arguments = {STOPPED_FILING_CHILD, folder.path(), std::string(layout_.name),
                                              interference};
        if (cause_ != Cause::killWhileCopying) return support::testing::runChild(arguments);

        // Killed once the stopped step's hidden copy holds some but not all
        // of the bytes.
        const auto total = fs::file_size(layout_.compress ? paths.compressed() : paths.document());
        ChildOutcome outcome;
        EXPECT_TRUE(killedHalfWay(arguments, stoppedFolder(), ".filing-staged", total, outcome))
            << "the copy was never seen half written";
        return outcome;
    }

    // The foreign file, where the cause left one.
    std::map<std::string, std::string> foreignFiles() const {
        if ((cause_ == Cause::foreignName || cause_ == Cause::journalRefusesFailure) && exists(stoppedDestination()))
            return {{stoppedDestination(), std::string(kForeignFileContents)}};
        return {};
    }

    bool causeSetUp() const { return causeSetUp_; }

    void removeCause() {
        switch (cause_) {
        case Cause::fullFolder:
            fs::remove(stoppedFolder() + "/platzhalter");
            break;
        case Cause::readOnlyFolder:
            fs::permissions(stoppedFolder(), fs::perms::owner_all, fs::perm_options::add);
            break;
        case Cause::immutableFolder:
            if (causeSetUp_ && std::system(("chattr -i '" + stoppedFolder() + "' 2>/dev/null").c_str()) != 0)
                ADD_FAILURE() << "the folder stayed immutable: " << stoppedFolder();
            break;
        case Cause::foreignName:
        case Cause::journalRefusesFailure:
            fs::remove(stoppedDestination());
            break;
        case Cause::killWhileCopying:
        case Cause::killAfterPrepared:
        case Cause::none:
            break;
        }
    }

    support::testing::TemporaryFolder folder;
    StoppedPaths paths{folder.path()};
    std::string documentDigest, documentIdentity;
    std::map<std::string, std::string> bystanders;

private:
    void setUpCause() {
        switch (cause_) {
        case Cause::fullFolder:
            // A small volume of its own, filled but for less than the copy.
            if (::mount("tmpfs", stoppedFolder().c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) return;
            mounted_ = true;
            support::testing::writeFile(stoppedFolder() + "/platzhalter", std::string((1 << 20) - (64 << 10), 'x'));
            break;
        case Cause::readOnlyFolder:
            fs::permissions(stoppedFolder(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
            break;
        case Cause::immutableFolder:
            if (std::system(("chattr +i '" + stoppedFolder() + "' 2>/dev/null").c_str()) != 0) return;
            break;
        default:
            break;
        }
        causeSetUp_ = true;
    }

    const StoppedLayout& layout_;
    Cause cause_;
    bool mounted_ = false;
    bool causeSetUp_ = false;
};

// Nothing but the expected files (with their contents, where one is given)
// in the destination folders and the inbox: no file of the operation's,
// hidden or not.
void expectOnly(const Run& run, const StoppedLayout& layout, const std::map<std::string, std::string>& expected) {
    for (const auto& top : run.paths.folders(layout))
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            const std::string path = entry.path().string();
            const auto found = expected.find(path);
            if (found == expected.end()) {
                ADD_FAILURE() << "left behind: " << path;
                continue;
            }
            if (!found->second.empty()) {
                EXPECT_EQ(support::testing::readFile(path), found->second) << path;
            }
        }
    for (const auto& entry : fs::directory_iterator(run.folder / "inbox")) {
        const std::string path = entry.path().string();
        EXPECT_TRUE(expected.count(path)) << "left behind: " << path;
    }
}

// Runs every layout with the cause, left in place or removed, undone
// directly or after a restart's recovery.
void endsByUndo(Cause cause) {
    for (const StoppedLayout& layout : kStoppedLayouts)
        for (const bool causeRemoved : {false, true})
            for (const bool restarted : {false, true}) {
                // A kill leaves nothing to take away.
                if (cause == Cause::killWhileCopying && causeRemoved) continue;
                SCOPED_TRACE(std::string(layout.name) + ", " + causeName(cause) +
                             (causeRemoved ? ", cause removed" : ", cause still there") +
                             (restarted ? ", after a restart" : ""));
                Run run(layout, cause);
                // A volume or file system that cannot be mounted or flagged
                // here: the cause is not what fails.
                if (!run.causeSetUp()) GTEST_SKIP() << causeName(cause) << " cannot be set up here";
                const ChildOutcome filed = run.file();
                if (cause == Cause::killWhileCopying) {
                    ASSERT_TRUE(filed.killedBySIGKILL()) << filed.output;
                } else {
                    ASSERT_TRUE(filed.exitedCleanly()) << filed.output;
                    EXPECT_NE(filed.output, "state completed\n");
                }
                if (causeRemoved) run.removeCause();
                const std::map<std::string, std::string> foreign = run.foreignFiles();

                DocumentLibraryStore store(support::FileURL::fromPath(run.paths.library()));
                if (restarted) recover(store);
                const std::vector<Journalled> left = journalled(store);
                ASSERT_EQ(left.size(), 1u);
                const support::UUID id = left.front().operation.id;
                DocumentFiler filer(std::make_shared<DocumentLibraryFilingJournal>(store));
                const auto undone = filer.undo(id);
                EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
                EXPECT_EQ(DocumentLibraryFilingJournal(store).operation(id)->state,
                          FilingOperationState::undone);

                // The document where it was, the same file; bystanders and a
                // foreign file as they were; nothing else in any folder.
                EXPECT_EQ(support::testing::sha256sumOf(run.paths.document()), run.documentDigest);
                EXPECT_EQ(identityOf(run.paths.document()), run.documentIdentity);
                std::map<std::string, std::string> expected = run.bystanders;
                expected.insert(foreign.begin(), foreign.end());
                expected[run.paths.document()] = std::string();
                if (cause == Cause::fullFolder && !causeRemoved)
                    expected[run.stoppedFolder() + "/platzhalter"] = std::string();
                expectOnly(run, layout, expected);

                // Settled: a further recovery and undo change nothing.
                const auto settled = filer.undo(id);
                EXPECT_EQ(settled.state, FilingOperationState::undone);
                recover(store);
                EXPECT_EQ(DocumentLibraryFilingJournal(store).operation(id)->state,
                          FilingOperationState::undone);
            }
}

enum class UserChange { documentRemoved, documentEdited, firstCopyRemoved, documentAndFirstCopyRemoved };

const char* changeName(UserChange change) {
    switch (change) {
    case UserChange::documentRemoved:
        return "document removed";
    case UserChange::documentEdited:
        return "document edited";
    case UserChange::firstCopyRemoved:
        return "first copy removed";
    case UserChange::documentAndFirstCopyRemoved:
        return "document and first copy removed";
    }
    return "";
}

// The filing completes or is stopped; then the user changes things by hand
// (the document removed where it is now, in the inbox or where it was
// moved, or saved anew by an editor; the first filed copy removed; or both)
// and takes one undo. It ends the operation, with the document's bytes in
// the document's place wherever the user could still find them before, and
// no file of ours in any folder; a newer version in the document's place
// holds the undo, named, until the user moves it away, where a filed copy
// still holds the filed bytes.
void undoAfterTheUserChangedThings(Cause cause) {
    constexpr UserChange kChanges[] = {UserChange::documentRemoved, UserChange::documentEdited,
                                       UserChange::firstCopyRemoved, UserChange::documentAndFirstCopyRemoved};
    const std::string edited = "eine neue Fassung, vom Editor gespeichert";
    for (const StoppedLayout& layout : kStoppedLayouts)
        for (const UserChange change : kChanges) {
            SCOPED_TRACE(std::string(layout.name) + ", " + causeName(cause) + ", " + changeName(change));
            Run run(layout, cause);
            if (!run.causeSetUp()) GTEST_SKIP() << causeName(cause) << " cannot be set up here";
            const ChildOutcome filed = run.file();
            if (cause == Cause::killAfterPrepared) {
                ASSERT_TRUE(filed.killedBySIGKILL()) << filed.output;
            } else {
                ASSERT_TRUE(filed.exitedCleanly()) << filed.output;
                EXPECT_EQ(filed.output == "state completed\n", cause == Cause::none) << filed.output;
            }
            // The user lets the folder take files again, as before an undo.
            run.removeCause();
            const std::map<std::string, std::string> foreign = run.foreignFiles();

            const std::string place = run.paths.document();
            const std::string document = exists(place) ? place : run.paths.destination(layout.folders - 1);
            if (change == UserChange::documentEdited && document != place) continue;
            if (change != UserChange::firstCopyRemoved) fs::remove(document);
            if (change == UserChange::documentEdited) {
                support::testing::writeFile(place + ".neu", edited);
                fs::rename(place + ".neu", place);
            }
            if (change == UserChange::firstCopyRemoved || change == UserChange::documentAndFirstCopyRemoved)
                fs::remove(run.paths.destination(0));

            // The document's bytes where the user can find them now.
            std::set<std::string> findable;
            std::vector<std::string> places{place};
            for (int index = 0; index < layout.folders; ++index) places.push_back(run.paths.destination(index));
            for (const auto& path : places)
                if (exists(path) && !foreign.count(path)) findable.insert(support::testing::sha256sumOf(path));

            DocumentLibraryStore store(support::FileURL::fromPath(run.paths.library()));
            const std::vector<Journalled> left = journalled(store);
            ASSERT_EQ(left.size(), 1u);
            const support::UUID id = left.front().operation.id;
            DocumentFiler filer(std::make_shared<DocumentLibraryFilingJournal>(store));
            auto undone = filer.undo(id);
            // The edited version is not the document: while it stands in
            // its place, the filed copies hold the filed bytes and stay,
            // until the user moves that version away.
            const fs::path keptEdit = run.folder / "neue Fassung.pdf";
            if (change == UserChange::documentEdited && undone.state == FilingOperationState::blocked) {
                EXPECT_EQ(undone.failure,
                          FilingError::documentPlaceTaken(support::FileURL::fromPath(place)).description());
                EXPECT_EQ(support::testing::readFile(place), edited);
                // Every filed file stays as it was.
                for (int index = 0; index < layout.folders; ++index) {
                    const std::string path = run.paths.destination(index);
                    if (foreign.count(path) || !exists(path)) continue;
                    EXPECT_TRUE(findable.count(support::testing::sha256sumOf(path))) << path;
                }
                fs::rename(place, keptEdit);
                undone = filer.undo(id);
            }
            ASSERT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");

            if (change == UserChange::documentEdited && exists(keptEdit)) {
                // The filed bytes back in the document's place: the
                // document's own, or a compressed copy's where only those
                // were filed.
                EXPECT_EQ(support::testing::readFile(keptEdit), edited);
                EXPECT_NE(support::testing::readFile(place), edited);
                EXPECT_TRUE(findable.count(support::testing::sha256sumOf(place)));
            } else if (change == UserChange::documentEdited) {
                EXPECT_EQ(support::testing::readFile(place), edited);
            } else if (findable.count(run.documentDigest)) {
                EXPECT_EQ(support::testing::sha256sumOf(place), run.documentDigest);
            } else if (!findable.empty()) {
                ASSERT_TRUE(exists(place));
                EXPECT_TRUE(findable.count(support::testing::sha256sumOf(place)));
            }
            std::map<std::string, std::string> expected = run.bystanders;
            expected.insert(foreign.begin(), foreign.end());
            expected[place] = std::string();
            expectOnly(run, layout, expected);
            EXPECT_EQ(filer.undo(id).state, FilingOperationState::undone);
        }
}

TEST(StoppedFilings, UndoAfterTheUserChangedThingsKeepsTheDocumentAsOrdinaryUser) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder modes";
    for (const Cause cause : {Cause::none, Cause::readOnlyFolder, Cause::foreignName, Cause::killAfterPrepared})
        undoAfterTheUserChangedThings(cause);
}

// Killed while a first undo writes the removed document back from a copy
// (a large one, seen half written in its hidden file): the next undo
// removes that part, brings the document back whole and ends.
// Where the undo that writes the document back is killed, and what the
// user does before the next undo.
enum class RestoreKill { whileCopying, beforeRename };
enum class AfterRestoreKill { nothing, documentPutBack, everyCopyRemoved };

// The user removed the document, an undo writing it back from a copy is
// killed, the user changes things or not, and the next undo ends with the
// document's bytes in a visible file and no hidden file of ours in the
// inbox; where a restore cut short is the last trace of the document (every
// copy removed by hand), it is kept and named, never removed.
void killWhileTheDocumentIsBroughtBackThenUndo() {
    for (const StoppedLayout& layout : kStoppedLayouts)
        for (const RestoreKill kill : {RestoreKill::whileCopying, RestoreKill::beforeRename})
            for (const AfterRestoreKill after :
                 {AfterRestoreKill::nothing, AfterRestoreKill::documentPutBack, AfterRestoreKill::everyCopyRemoved}) {
                if (layout.compress) continue;
                SCOPED_TRACE(std::string(layout.name) +
                             (kill == RestoreKill::whileCopying ? ", killed while copying" : ", killed before its rename") +
                             (after == AfterRestoreKill::nothing           ? ""
                              : after == AfterRestoreKill::documentPutBack ? ", document put back"
                                                                           : ", every copy removed"));
                // The large document of a killed copy, filed without a stop.
                Run run(layout, Cause::killWhileCopying);
                const std::string document = support::testing::readFile(run.paths.document());
                const ChildOutcome filed = support::testing::runChild(
                    {STOPPED_FILING_CHILD, run.folder.path(), std::string(layout.name), std::string(kNoInterference)});
                ASSERT_EQ(filed.output, "state completed\n");
                const std::string place = run.paths.document();
                fs::remove(exists(place) ? place : run.paths.destination(layout.folders - 1));

                const std::vector<std::string> undo = {STOPPED_FILING_CHILD, run.folder.path(),
                                                       std::string(layout.name), std::string(kUndoOnly)};
                ChildOutcome undoing;
                if (kill == RestoreKill::whileCopying)
                    ASSERT_TRUE(killedHalfWay(undo, run.folder / "inbox", ".filing-restore", kLargeDocument, undoing))
                        << "the document was never seen half written back";
                else
                    ASSERT_TRUE(killedBeforeRename(undo, ".filing-restore", kLargeDocument, undoing))
                        << "the document was never seen written back whole before its rename";
                EXPECT_FALSE(exists(place));

                const int copies = layout.move ? layout.folders - 1 : layout.folders;
                if (after == AfterRestoreKill::documentPutBack) support::testing::writeFile(place, document);
                if (after == AfterRestoreKill::everyCopyRemoved)
                    for (int index = 0; index < copies; ++index) fs::remove(run.paths.destination(index));

                DocumentLibraryStore store(support::FileURL::fromPath(run.paths.library()));
                recover(store);
                DocumentFiler filer(std::make_shared<DocumentLibraryFilingJournal>(store));
                const auto undone = filer.undo(journalled(store).at(0).operation.id);
                if (kill == RestoreKill::whileCopying && after == AfterRestoreKill::everyCopyRemoved) {
                    // Only the part written back is left of the document.
                    EXPECT_EQ(undone.state, FilingOperationState::blocked);
                    std::vector<fs::path> hidden;
                    for (const auto& entry : fs::directory_iterator(run.folder / "inbox"))
                        if (entry.path().filename().string().ends_with(".filing-restore")) hidden.push_back(entry.path());
                    ASSERT_EQ(hidden.size(), 1u);
                    EXPECT_EQ(undone.failure, FilingError::discardPreparedEvidence(
                                                  support::FileURL::fromPath(hidden.front().string()))
                                                  .description());
                    continue;
                }
                EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
                EXPECT_TRUE(undone.documentInPlace);
                EXPECT_EQ(support::testing::sha256sumOf(place), run.documentDigest);
                std::map<std::string, std::string> expected = run.bystanders;
                expected[place] = std::string();
                expectOnly(run, layout, expected);
            }
}

TEST(StoppedFilings, AnUndoKilledWhileItBringsTheDocumentBackIsEndedByTheNextUndo) {
    killWhileTheDocumentIsBroughtBackThenUndo();
}

TEST(StoppedFilings, EveryLaterStepStoppedEndsByUndoAsOrdinaryUser) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder modes";
    for (const Cause cause : {Cause::readOnlyFolder, Cause::foreignName, Cause::journalRefusesFailure,
                              Cause::killWhileCopying})
        endsByUndo(cause);
}

// A small volume of its own needs a mount, an immutable folder the right to
// set the flag: both need root, which neither stops.
TEST(StoppedFilings, AFullOrImmutableFolderEndsByUndo) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small volume and making a folder immutable need root";
    for (const Cause cause : {Cause::fullFolder, Cause::immutableFolder}) endsByUndo(cause);
}

}  // namespace
}  // namespace crash_safety
