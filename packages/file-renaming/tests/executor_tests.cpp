// Carrying out renames on real files, with a fake journal where a journal
// fault must be placed exactly and with the JSON journal elsewhere.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "file_renaming/rename_executor.hpp"
#include "file_renaming/rename_journal.hpp"
#include "file_renaming_testing/fake_rename_journal.hpp"
#include "journal_fixtures.hpp"
#include "support/error.hpp"
#include "support/file_identity.hpp"
#include "support/file_manager.hpp"
#include "support/system_calls.hpp"
#include "support_testing/files.hpp"
#include "support_testing/system_calls.hpp"
#include "support_testing/temporary_folder.hpp"

using namespace file_renaming;
using file_renaming::test::fingerprintOf;
using file_renaming::test::journalEntry;
using file_renaming::test::jsonJournalAt;
using file_renaming::testing::FakeRenameJournal;
using file_renaming::testing::JournalCall;
using support::FileURL;
using support::testing::TemporaryFolder;
using support::testing::readFile;
using support::testing::writeFile;
using State = RenameJournalState;

namespace {

// The answer for proposals that follow a journal fault in the same batch: they are not tried,
// because the journal must be settled first.
constexpr const char* kMustBeSettledFirst = "Nicht ausgeführt: Änderungsprotokoll muss zuerst geklärt werden";

// Proposals carry no expected fingerprint and no destination directory unless a test sets them
// afterwards.
RenameProposal rename(const TemporaryFolder& folder, const std::string& from, const std::string& to,
                      bool selected = true) {
    return RenameProposal(FileURL::fromPath(folder / from), to, selected, "test");
}

// Files with contents that name them, so a swap would show.
void makeFiles(const TemporaryFolder& folder, std::initializer_list<const char*> names) {
    for (const char* name : names) writeFile(folder / name, std::string("Inhalt von ") + name);
}

// Checks the place and the identity of a file: the content written by makeFiles still tells the
// name it started with, so holds(folder, "A.pdf", "1.pdf") means that 1.pdf now stands at A.pdf.
// The existence check comes first so that a missing file gives false without being read.
bool holds(const TemporaryFolder& folder, const std::string& name, const std::string& originalName) {
    return support::entryExists(folder / name) && readFile(folder / name) == "Inhalt von " + originalName;
}

// The placeholder lets a missing message fail a comparison with readable text instead of throwing.
std::string message(const RenameResult& result) { return result.errorMessage.value_or("<none>"); }

}  // namespace

// The first rename goes through, the second is refused because its entry cannot be written, and
// the third is not tried at all.
TEST(RenameExecutor, JournalThatCannotBeWrittenStopsTheRestOfTheBatch) {
    TemporaryFolder folder;
    makeFiles(folder, {"1.pdf", "2.pdf", "3.pdf"});
    // Taken before the rename, because the journal entry has to describe the file as it was when
    // the entry was written.
    const auto before = fingerprintOf(folder / "1.pdf");
    FakeRenameJournal journal;
    // A rename appends its entry before it moves the file, so the second append belongs to 2.pdf.
    journal.failCall(JournalCall::append, 2, support::posixError(ENOSPC));
    const auto operation = support::UUID::random();

    const auto results = RenameExecutor::apply(
        {rename(folder, "1.pdf", "A.pdf"), rename(folder, "2.pdf", "B.pdf"), rename(folder, "3.pdf", "C.pdf")},
        &journal, operation);

    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].didSucceed()) << message(results[0]);
    EXPECT_EQ(results[0].destinationURL, FileURL::fromPath(folder / "A.pdf"));
    EXPECT_TRUE(holds(folder, "A.pdf", "1.pdf"));
    EXPECT_FALSE(support::entryExists(folder / "1.pdf"));

    // No destination means the file was not moved.
    EXPECT_FALSE(results[1].destinationURL);
    EXPECT_EQ(message(results[1]),
              "Nicht ausgeführt: Änderungsprotokoll nicht beschreibbar (Auf dem Gerät ist kein Speicherplatz mehr verfügbar)");
    // failure describes a refused file operation; here the journal stopped the rename, so there is
    // just the message.
    EXPECT_FALSE(results[1].failure);
    EXPECT_TRUE(holds(folder, "2.pdf", "2.pdf"));

    EXPECT_FALSE(results[2].destinationURL);
    EXPECT_EQ(message(results[2]), kMustBeSettledFirst);
    EXPECT_TRUE(holds(folder, "3.pdf", "3.pdf"));
    EXPECT_FALSE(support::entryExists(folder / "C.pdf"));

    // The fake throws before it stores, so the failed append leaves no entry behind and only the
    // first rename is on record.
    ASSERT_EQ(journal.stored.size(), 1u);
    const auto& entry = journal.stored[0];
    EXPECT_EQ(entry.state, State::completed);
    EXPECT_EQ(entry.sourceURL, FileURL::fromPath(folder / "1.pdf"));
    EXPECT_EQ(entry.destinationURL, FileURL::fromPath(folder / "A.pdf"));
    EXPECT_EQ(entry.fingerprint, before);
    EXPECT_EQ(entry.operationID, operation);
    // Two and not three: the batch stopped before the third proposal reached the journal.
    EXPECT_EQ(journal.callCount(JournalCall::append), 2);
    EXPECT_EQ(journal.callsOutsideExclusiveAccess(), 0) << "all journal work runs under the lock";
}

// The JSON journal's atomic write ends with the sync of its folder. When
// that sync fails, the entry is not known to be on disk: the rename it was
// to cover does not happen, and neither does the rest of the batch.
TEST(RenameExecutor, AJournalWriteWhoseFolderSyncFailsMovesNothing) {
    TemporaryFolder folder;
    makeFiles(folder, {"1.pdf", "2.pdf"});
    // The journal gets a folder of its own, so that the failing sync hits the journal's write and
    // not the folder whose files are renamed.
    support::createDirectories(folder / "Protokoll");
    RenameJournal journal = jsonJournalAt(folder / "Protokoll/renames.json");
    const std::vector<RenameProposal> proposals = {rename(folder, "1.pdf", "A.pdf"),
                                                   rename(folder, "2.pdf", "B.pdf")};
    // Declared outside the block so that the results outlive the fault, which ends with the block.
    std::vector<RenameResult> results;
    {
        support::testing::FailingSync failing(folder / "Protokoll");
        // Declared after failing and so destroyed before it: the replaced system calls are back in
        // place before the object they used is gone.
        support::ScopedSystemCalls scope(failing);
        results = RenameExecutor::apply(proposals, &journal, support::UUID::random());
    }
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(message(results[0]),
              "Nicht ausgeführt: Änderungsprotokoll nicht beschreibbar (Die Datei konnte nicht gespeichert werden.)");
    // One failed write is enough to stop the batch; the second proposal gets the general answer
    // and not a write error of its own.
    EXPECT_EQ(message(results[1]), kMustBeSettledFirst);
    for (const auto& result : results) EXPECT_FALSE(result.destinationURL);
    EXPECT_TRUE(holds(folder, "1.pdf", "1.pdf") && holds(folder, "2.pdf", "2.pdf"));
    EXPECT_FALSE(support::entryExists(folder / "A.pdf") || support::entryExists(folder / "B.pdf"));

    // With the folder syncing again, the entry the failed write left is
    // settled from the disk and the batch goes through.
    results = RenameExecutor::apply(proposals, &journal, support::UUID::random());
    for (const auto& result : results) EXPECT_TRUE(result.didSucceed()) << message(result);
    EXPECT_TRUE(holds(folder, "A.pdf", "1.pdf") && holds(folder, "B.pdf", "2.pdf"));
}

// Places a foreign file at the target in the gap between validation and move, once with the
// clean-up of the journal working and once with it failing.
TEST(RenameExecutor, TargetCreatedAfterValidationIsNeverReplaced) {
    for (bool removalFails : {false, true}) {
        TemporaryFolder folder;
        makeFiles(folder, {"a.pdf", "c.pdf"});
        FakeRenameJournal journal;
        journal.beforeCall = [&](JournalCall call, int number) {
            // The append of the first rename comes after validation has found b.pdf free and
            // before the move. Without the check on number, the append for c.pdf would write the
            // file a second time.
            if (call == JournalCall::append && number == 1) writeFile(folder / "b.pdf", "fremd");
        };
        // Withdrawing the entry of a rename that did not happen is the first removal; when it
        // fails, the entry stays pending.
        if (removalFails) journal.failCall(JournalCall::remove, 1);

        const auto results = RenameExecutor::apply(
            {rename(folder, "a.pdf", "b.pdf"), rename(folder, "c.pdf", "d.pdf")}, &journal, support::UUID::random());

        EXPECT_EQ(readFile(folder / "b.pdf"), "fremd");
        EXPECT_TRUE(holds(folder, "a.pdf", "a.pdf"));
        EXPECT_FALSE(results[0].destinationURL);
        // Unlike a journal fault, a refused move sets failure, so a caller can tell the case
        // without reading the message.
        ASSERT_TRUE(results[0].failure);
        EXPECT_EQ(results[0].failure->kind(), RenameFailure::Kind::destinationExists);
        // With the entry withdrawn the journal is settled again, so the batch goes on and c.pdf is
        // renamed.
        if (!removalFails) {
            EXPECT_EQ(message(results[0]), "Name already exists");
            ASSERT_EQ(journal.stored.size(), 1u) << "the pending entry is removed";
            EXPECT_EQ(journal.stored[0].sourceURL, FileURL::fromPath(folder / "c.pdf"));
            EXPECT_TRUE(results[1].didSucceed());
        } else {
            // The reason for the failed rename comes first, then the note that an open entry
            // remains to be cleaned up at the next operation.
            EXPECT_EQ(message(results[0]),
                      "Name already exists · Offener Protokolleintrag wird beim nächsten Vorgang bereinigt");
            ASSERT_EQ(journal.stored.size(), 1u);
            EXPECT_EQ(journal.stored[0].state, State::pending);
            // An entry left pending blocks the rest of the batch, even though c.pdf has nothing to
            // do with the conflict.
            EXPECT_EQ(message(results[1]), kMustBeSettledFirst);
            EXPECT_TRUE(holds(folder, "c.pdf", "c.pdf"));
            // The fault covered just the first removal, so reconcile can now drop the entry: a.pdf
            // still stands at its source.
            journal.reconcile();
            EXPECT_TRUE(journal.stored.empty()) << "reconcile drops the rename that never happened";
        }
    }
}

// Needs a folder on a volume that tells upper and lower case apart, since a.pdf and A.pdf must
// exist side by side. The validator lets this target pass as a mere change of case, so the refusal
// has to come from the execution.
TEST(RenameExecutor, CaseOnlyRenameNeverReplacesADistinctFile) {
    // The protection must not depend on the journal, so the rename is also tried without one.
    for (bool withJournal : {false, true}) {
        TemporaryFolder folder;
        makeFiles(folder, {"a.pdf", "A.pdf"});
        FakeRenameJournal journal;
        const auto results = RenameExecutor::apply({rename(folder, "a.pdf", "A.pdf")},
                                                   withJournal ? &journal : nullptr, support::UUID::random());
        EXPECT_FALSE(results[0].destinationURL) << message(results[0]);
        EXPECT_TRUE(results[0].errorMessage);
        EXPECT_TRUE(holds(folder, "a.pdf", "a.pdf"));
        EXPECT_TRUE(holds(folder, "A.pdf", "A.pdf"));
        // Whether or not a journal was in use, the refused rename leaves no entry behind.
        EXPECT_TRUE(journal.stored.empty());
    }
    // The counterpart: with no second file in the way the same rename succeeds, which shows that
    // the refusal above is due to the distinct file and not to the change of case.
    TemporaryFolder folder;
    makeFiles(folder, {"a.pdf"});
    FakeRenameJournal journal;
    const auto results = RenameExecutor::apply({rename(folder, "a.pdf", "A.pdf")}, &journal, support::UUID::random());
    EXPECT_TRUE(results[0].didSucceed()) << message(results[0]);
    EXPECT_TRUE(holds(folder, "A.pdf", "a.pdf"));
    // On a volume that tells case apart, the old spelling must be gone after the rename.
    EXPECT_FALSE(support::entryExists(folder / "a.pdf"));
    ASSERT_EQ(journal.stored.size(), 1u);
    EXPECT_EQ(journal.stored[0].state, State::completed);
}

// The gap after the move: the file already has its new name, but the journal does not know it yet.
TEST(RenameExecutor, MovedButNotMarkedCompletedStopsTheBatchUntilReconciled) {
    TemporaryFolder folder;
    makeFiles(folder, {"1.pdf", "2.pdf"});
    FakeRenameJournal journal;
    // The first update is the one that marks the entry completed, and it comes after the move.
    journal.failCall(JournalCall::update, 1);
    const auto results = RenameExecutor::apply(
        {rename(folder, "1.pdf", "A.pdf"), rename(folder, "2.pdf", "B.pdf")}, &journal, support::UUID::random());

    // The destination is reported although the result counts as failed, because the file does
    // stand there now.
    EXPECT_EQ(results[0].destinationURL, FileURL::fromPath(folder / "A.pdf"));
    EXPECT_EQ(message(results[0]), "Ausgeführt, aber Protokollabschluss fehlgeschlagen: Eingabe-/Ausgabefehler");
    // The move itself worked, so there is no file failure to name.
    EXPECT_FALSE(results[0].failure);
    EXPECT_FALSE(results[0].didSucceed());
    EXPECT_TRUE(holds(folder, "A.pdf", "1.pdf"));
    EXPECT_EQ(message(results[1]), kMustBeSettledFirst);
    EXPECT_TRUE(holds(folder, "2.pdf", "2.pdf"));

    ASSERT_EQ(journal.stored.size(), 1u);
    EXPECT_EQ(journal.stored[0].state, State::pending);
    // reconcile finds the file at its target and completes the entry. The fault was for the first
    // update alone, so this one goes through.
    journal.reconcile();
    EXPECT_EQ(journal.stored[0].state, State::completed);
}

// One batch with a proposal for each reason not to run; each gets its own answer, and none of them
// stops the others as a journal fault would.
TEST(RenameExecutor, ProposalsThatMayNotRunAreAnsweredWithoutTouchingAnything) {
    TemporaryFolder folder;
    makeFiles(folder, {"changed.pdf", "off.pdf", "empty.pdf", "same.pdf"});
    ASSERT_EQ(::mkdir((folder / "folder").c_str(), 0700), 0);
    // Not const, because the expected fingerprint is set on it below.
    auto stale = rename(folder, "changed.pdf", "x.pdf");
    stale.expectedFingerprint = fingerprintOf(folder / "changed.pdf");
    // Rewritten after its fingerprint was taken, so the proposal expects a file that no longer
    // exists in that form.
    writeFile(folder / "changed.pdf", "bearbeitet");

    FakeRenameJournal journal;
    const auto results = RenameExecutor::apply(
        {stale, rename(folder, "missing.pdf", "y.pdf"), rename(folder, "off.pdf", "z.pdf", false),
         rename(folder, "empty.pdf", " "), rename(folder, "same.pdf", "same.pdf"), rename(folder, "folder", "Ordner")},
        &journal, support::UUID::random());

    struct Expected {
        const char* message;
        std::optional<RenameFailure::Kind> failure;
    };
    // In the order of the proposals above. The unselected one is answered with "Ready", the
    // verdict on its name, although it did not run. The three refused for their name or selection
    // carry no failure; the three refused for the state of the source do.
    const Expected expected[] = {
        {"Source changed since preview", RenameFailure::Kind::sourceChanged},
        {"Source no longer exists", RenameFailure::Kind::sourceMissing},
        {"Ready", std::nullopt},
        {"Name is empty", std::nullopt},
        {"Unchanged", std::nullopt},
        {"Only regular files can be renamed", RenameFailure::Kind::notARegularFile},
    };
    ASSERT_EQ(results.size(), std::size(expected));
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_FALSE(results[i].destinationURL) << i;
        EXPECT_FALSE(results[i].didSucceed()) << i;
        EXPECT_EQ(message(results[i]), expected[i].message) << i;
        // The failure is reduced to its kind, so that a missing failure and an expected nullopt
        // compare equal.
        EXPECT_EQ(results[i].failure ? std::optional(results[i].failure->kind()) : std::nullopt, expected[i].failure) << i;
    }
    EXPECT_EQ(journal.callCount(JournalCall::append), 0) << "nothing was journalled";
    // "bearbeitet" is what the test itself wrote last, so the changed file was left alone.
    EXPECT_EQ(readFile(folder / "changed.pdf"), "bearbeitet");
    EXPECT_TRUE(holds(folder, "off.pdf", "off.pdf"));
}

// Without a journal, the outcome rests on validation and on the move alone. A case takes one of
// three paths below: refused by validation, moved, or failed in the move with a kind.
TEST(RenameExecutor, WithoutJournalMovesAndNamesEachFailure) {
    struct Case {
        const char* what;
        std::string name;
        std::string folder;  // destination folder below the test folder, or an absolute one
        bool removeSource;
        // Left empty in two situations: the rename succeeds, or verdict is set because validation
        // refuses before a move is tried.
        std::optional<RenameFailure::Kind> failure;
        const char* verdict;  // when the batch's validation already refuses it
    };
    const Case cases[] = {
        {"a plain rename", "b.pdf", "", false, std::nullopt, nullptr},
        {"into another folder", "b.pdf", "sub", false, std::nullopt, nullptr},
        {"an existing name", "taken.pdf", "", false, std::nullopt, "Name already exists"},
        {"a vanished source", "b.pdf", "", true, RenameFailure::Kind::sourceMissing, nullptr},
        {"a missing folder", "b.pdf", "nowhere", false, RenameFailure::Kind::destinationFolderMissing, nullptr},
        {"another volume", "b.pdf", "/dev/shm", false, RenameFailure::Kind::crossVolume, nullptr},
    };
    for (const auto& c : cases) {
        TemporaryFolder folder;
        makeFiles(folder, {"a.pdf", "taken.pdf"});
        ::mkdir((folder / "sub").c_str(), 0700);
        // /dev/shm serves as the other volume. Where it has the same device number as the test
        // folder, the rename would simply work, so the case is left out.
        if (c.folder == "/dev/shm" &&
            support::statPath("/dev/shm")->st_dev == support::statPath(folder.path())->st_dev)
            continue;
        auto proposal = rename(folder, "a.pdf", c.name);
        // An absolute folder is taken as it is, another one is placed below the test folder.
        // "nowhere" is not created, which is the point of its case.
        if (!c.folder.empty())
            proposal.destinationDirectory = FileURL::fromPath(c.folder[0] == '/' ? c.folder : folder / c.folder, true);
        // Removed once the proposal exists, as if the file had vanished between preview and
        // execution.
        if (c.removeSource) ::unlink((folder / "a.pdf").c_str());
        const auto target = proposal.destinationURL();

        const auto results = RenameExecutor::apply({proposal}, nullptr, support::UUID::random());
        // A refusal by validation shows its own text and leaves both files as they were.
        if (c.verdict) {
            EXPECT_EQ(message(results[0]), c.verdict);
            EXPECT_FALSE(results[0].destinationURL);
            EXPECT_TRUE(holds(folder, "a.pdf", "a.pdf") && holds(folder, "taken.pdf", "taken.pdf"));
        } else if (!c.failure) {
            EXPECT_TRUE(results[0].didSucceed()) << c.what << ": " << message(results[0]);
            EXPECT_EQ(readFile(target.path()), "Inhalt von a.pdf") << c.what;
        } else {
            ASSERT_TRUE(results[0].failure) << c.what << ": " << message(results[0]);
            EXPECT_EQ(results[0].failure->kind(), *c.failure) << c.what;
            EXPECT_EQ(message(results[0]), results[0].failure->description());
            // When the case removed the source there is no file to check, so the condition passes
            // on removeSource.
            EXPECT_TRUE(c.removeSource || holds(folder, "a.pdf", "a.pdf")) << c.what;
            EXPECT_TRUE(holds(folder, "taken.pdf", "taken.pdf"));
        }
        // This folder lies outside the temporary one and is not cleared with it, so a file that
        // got there after all is removed here.
        if (c.folder == "/dev/shm") ::unlink(target.path().c_str());
    }
}

// An entry that was open before the batch and cannot be settled refuses the whole batch, the first
// proposal included.
TEST(RenameExecutor, RefusesWhileTheJournalHoldsAnUnsettledEntry) {
    struct Case {
        const char* what;
        State state;
        // False leaves the entry without an operation id, which is what keeps a pending entry from
        // being settled.
        bool withOperation;
    };
    // Neither entry can be settled by reconcile: the first has no operation,
    // the second's file is nowhere.
    const Case cases[] = {
        {"a pending entry without operation", State::pending, false},
        {"an undoPending entry whose file is gone", State::undoPending, true},
    };
    for (const auto& c : cases) {
        TemporaryFolder folder;
        makeFiles(folder, {"old.pdf", "1.pdf", "2.pdf"});
        // Taken while old.pdf still exists, since the next step moves it or deletes it.
        const auto fingerprint = fingerprintOf(folder / "old.pdf");
        // For the pending case the rename really happens on disk, so the file's place alone would
        // suggest a completed rename. For the other case the file is deleted and stands at neither
        // name.
        if (c.state == State::pending)
            ASSERT_EQ(::rename((folder / "old.pdf").c_str(), (folder / "new.pdf").c_str()), 0);
        else
            ::unlink((folder / "old.pdf").c_str());
        RenameJournal journal = jsonJournalAt(folder / "journal.json");
        const auto unsettled = journalEntry(folder / "old.pdf", folder / "new.pdf", fingerprint, c.state,
                                            c.withOperation ? std::optional(support::UUID::random()) : std::nullopt);
        // Appended directly, as if an earlier process had left the entry behind.
        journal.append(unsettled);

        const auto results = RenameExecutor::apply(
            {rename(folder, "1.pdf", "A.pdf"), rename(folder, "2.pdf", "B.pdf")}, &journal, support::UUID::random());
        for (const auto& result : results) {
            // A different text from kMustBeSettledFirst: here the journal was unsettled before the
            // batch began, not through a fault within it.
            EXPECT_EQ(message(result), "Änderungsprotokoll enthält einen ungeklärten Vorgang") << c.what;
            EXPECT_FALSE(result.destinationURL);
        }
        EXPECT_TRUE(holds(folder, "1.pdf", "1.pdf") && holds(folder, "2.pdf", "2.pdf")) << c.what;
        // The entry is neither dropped nor altered, and the refused renames added none of their
        // own.
        EXPECT_EQ(journal.load(), std::vector{unsettled}) << c.what;
    }
}

// If the journal cannot be locked, reconciled or loaded at the start, all proposals get the same
// answer and no file moves.
TEST(RenameExecutor, JournalThatCannotBeLockedOrReadFailsEveryProposal) {
    struct Case {
        // Not just a label: the text "load" selects below which load call fails, so changing it
        // changes the test.
        const char* what;
        JournalCall call;
        // The German text of this error follows the colon in the expected message.
        support::Error error;
        const char* message;
    };
    const Case cases[] = {
        {"lock", JournalCall::exclusiveAccess, support::posixError(ENOLCK),
         "Änderungsprotokoll nicht verfügbar: Keine Sperren verfügbar"},
        {"reconcile", JournalCall::load, support::posixError(EIO),
         "Änderungsprotokoll nicht lesbar: Eingabe-/Ausgabefehler"},
        {"load", JournalCall::load, support::cocoaError(support::CocoaCode::fileReadCorruptFile),
         "Änderungsprotokoll nicht lesbar: Die Datei konnte nicht geöffnet werden, da sie nicht im richtigen Format ist."},
    };
    for (const auto& c : cases) {
        TemporaryFolder folder;
        makeFiles(folder, {"1.pdf", "2.pdf"});
        FakeRenameJournal journal;
        // The first load is reconcile's, the second apply's own.
        journal.failCall(c.call, std::string_view(c.what) == "load" ? 2 : 1, c.error);
        const auto results = RenameExecutor::apply(
            {rename(folder, "1.pdf", "A.pdf"), rename(folder, "2.pdf", "B.pdf")}, &journal, support::UUID::random());
        ASSERT_EQ(results.size(), 2u);
        for (const auto& result : results) {
            EXPECT_EQ(message(result), c.message) << c.what;
            EXPECT_FALSE(result.destinationURL);
            // The journal is at fault and not a file, so no failure kind is given.
            EXPECT_FALSE(result.failure);
        }
        EXPECT_TRUE(holds(folder, "1.pdf", "1.pdf") && holds(folder, "2.pdf", "2.pdf")) << c.what;
    }
}

// Checks how an error number and the state of the source together become a failure.
TEST(RenameExecutor, FailureForErrnoNamesTheCase) {
    TemporaryFolder folder;
    makeFiles(folder, {"here.pdf"});
    // The source has to exist on disk, because ENOENT is told apart by looking at it.
    const auto present = FileURL::fromPath(folder / "here.pdf");
    const auto absent = FileURL::fromPath(folder / "gone.pdf");
    using Kind = RenameFailure::Kind;
    struct Case {
        int errnoValue;
        FileURL source;
        RenameFailure expected;
    };
    // The case with 66 below relies on ENOTEMPTY having another number here; on a platform where
    // it is 66 the two cases would contradict each other, so the build stops.
    static_assert(ENOTEMPTY == 39, "Linux numbers");
    // ENOENT appears twice: with the source present the destination's folder must be missing, with
    // the source absent the source itself is. Numbers without a kind of their own, such as EIO,
    // are kept as system failures.
    const Case cases[] = {
        {EPERM, present, RenameFailure(Kind::permissionDenied)},
        {EACCES, present, RenameFailure(Kind::permissionDenied)},
        {EROFS, present, RenameFailure(Kind::permissionDenied)},
        {ENOENT, present, RenameFailure(Kind::destinationFolderMissing)},
        {ENOENT, absent, RenameFailure(Kind::sourceMissing)},
        {EEXIST, present, RenameFailure(Kind::destinationExists)},
        {ENOTEMPTY, present, RenameFailure(Kind::destinationExists)},
        {66, present, RenameFailure::system(66)},  // ENOTEMPTY elsewhere, EREMOTE here
        {EXDEV, present, RenameFailure(Kind::crossVolume)},
        {EIO, present, RenameFailure::system(EIO)},
        {ENOTSUP, present, RenameFailure::system(ENOTSUP)},
    };
    for (const auto& c : cases) {
        const auto failure = RenameExecutor::failure(c.errnoValue, c.source);
        EXPECT_EQ(failure, c.expected) << c.errnoValue;
    }
    EXPECT_EQ(RenameExecutor::failure(EIO, present).description(), "Eingabe-/Ausgabefehler");
    // A system failure keeps its number beside the text, so a caller need not parse the
    // description.
    EXPECT_EQ(RenameExecutor::failure(EIO, present).systemErrno(), EIO);
}

// Undo ---------------------------------------------------------------------

namespace {

// Renames through the JSON journal and returns the operation.
support::UUID renamedThroughJournal(const TemporaryFolder& folder, RenameJournalStorage& journal,
                                    const std::vector<std::pair<const char*, const char*>>& renames) {
    std::vector<RenameProposal> proposals;
    // The order of the pairs becomes the order of the journal entries, on which the undo tests
    // rely.
    for (const auto& [from, to] : renames) proposals.push_back(rename(folder, from, to));
    const auto operation = support::UUID::random();
    // A failed rename is reported but does not stop the helper, so the operation is returned in
    // any case.
    for (const auto& result : RenameExecutor::apply(proposals, &journal, operation))
        EXPECT_TRUE(result.didSucceed()) << message(result);
    return operation;
}

}  // namespace

// Undo runs over one operation in reverse order and leaves other operations in the same journal
// alone.
TEST(RenameUndo, OperationIsUndoneNewestFirst) {
    TemporaryFolder folder;
    makeFiles(folder, {"1.pdf", "2.pdf", "3.pdf", "other.pdf"});
    RenameJournal journal = jsonJournalAt(folder / "state/rename-journal.json");
    const auto operation = renamedThroughJournal(folder, journal, {{"1.pdf", "A.pdf"}, {"2.pdf", "B.pdf"}, {"3.pdf", "C.pdf"}});
    // A second operation in the same journal, whose id is dropped: undoing the first must not
    // touch it.
    renamedThroughJournal(folder, journal, {{"other.pdf", "X.pdf"}});

    const auto results = RenameExecutor::undo(operation, journal);
    ASSERT_EQ(results.size(), 3u);
    // Pairs of current and earlier name, in the order expected from undo. The renames ran 1, 2, 3,
    // so 3.pdf comes back first.
    const char* order[][2] = {{"C.pdf", "3.pdf"}, {"B.pdf", "2.pdf"}, {"A.pdf", "1.pdf"}};
    for (std::size_t i = 0; i < 3; ++i) {
        // The proposal in an undo result describes the way back: its source is the name the rename
        // had given, its proposed name the earlier one.
        EXPECT_EQ(results[i].proposal.sourceURL(), FileURL::fromPath(folder / order[i][0]));
        EXPECT_EQ(results[i].proposal.proposedName, order[i][1]);
        EXPECT_EQ(results[i].proposal.reason, "Undo");
        EXPECT_EQ(results[i].destinationURL, FileURL::fromPath(folder / order[i][1]));
        EXPECT_TRUE(results[i].didSucceed()) << message(results[i]);
        EXPECT_TRUE(holds(folder, order[i][1], order[i][1]));
        EXPECT_FALSE(support::entryExists(folder / order[i][0]));
    }
    std::vector<State> states;
    for (const auto& entry : journal.load()) states.push_back(entry.state);
    // Undone entries stay in the journal, in their old order, with a new state. The last one
    // belongs to the other operation and remains completed.
    EXPECT_EQ(states, (std::vector{State::undone, State::undone, State::undone, State::completed}));
    EXPECT_TRUE(holds(folder, "X.pdf", "other.pdf"));
    // Entries already undone are passed over, so a second undo of the same operation does nothing
    // and returns no results.
    EXPECT_TRUE(RenameExecutor::undo(operation, journal).empty()) << "nothing left to undo";
}

// Undo moves a file back only if it is the one that was renamed and its earlier name is free.
TEST(RenameUndo, RefusesWhenTheFileOrItsEarlierNameChanged) {
    struct Case {
        const char* what;
        // Runs between the rename and its undo and changes the folder as another program might.
        std::function<void(const TemporaryFolder&)> change;
        RenameFailure::Kind failure;
    };
    const Case cases[] = {
        {"edited at its new place", [](const auto& f) { writeFile(f / "B.pdf", "bearbeitet"); },
         RenameFailure::Kind::sourceChanged},
        {"a new file at the earlier name", [](const auto& f) { writeFile(f / "a.pdf", "neu"); },
         RenameFailure::Kind::destinationExists},
        {"a new file at the earlier name in other case",
         [](const auto& f) { writeFile(f / "b.pdf", "neu"); }, RenameFailure::Kind::destinationExists},
        {"gone", [](const auto& f) { ::unlink((f / "B.pdf").c_str()); }, RenameFailure::Kind::sourceMissing},
    };
    for (const auto& c : cases) {
        TemporaryFolder folder;
        // The third case renames b.pdf to B.pdf, a case-only rename.
        const bool caseOnly = std::string_view(c.what).ends_with("other case");
        makeFiles(folder, {caseOnly ? "b.pdf" : "a.pdf"});
        RenameJournal journal = jsonJournalAt(folder / "rename-journal.json");
        const auto operation = renamedThroughJournal(folder, journal, {{caseOnly ? "b.pdf" : "a.pdf", "B.pdf"}});
        c.change(folder);
        // Read after the change, so it holds what undo found. It is empty when B.pdf is gone, and
        // the comparison at the end is then skipped.
        const std::string before = support::entryExists(folder / "B.pdf") ? readFile(folder / "B.pdf") : "";

        const auto results = RenameExecutor::undo(operation, journal);
        ASSERT_EQ(results.size(), 1u) << c.what;
        EXPECT_FALSE(results[0].destinationURL) << c.what;
        ASSERT_TRUE(results[0].failure) << c.what << ": " << message(results[0]);
        EXPECT_EQ(results[0].failure->kind(), c.failure) << c.what;
        EXPECT_EQ(message(results[0]), results[0].failure->description());
        // A refused undo leaves the entry completed and not half undone, so it does not block
        // later renames.
        EXPECT_EQ(journal.load()[0].state, State::completed) << c.what;
        if (!before.empty()) {
            EXPECT_EQ(readFile(folder / "B.pdf"), before) << c.what;
        }
    }
}

// Breaks an undo at each of its steps in turn and checks where the file stands, what the entry
// says and whether the two can be brought together again.
TEST(RenameUndo, JournalFaultsLeaveTheEntryWhereReconcileCanFindIt) {
    struct Case {
        const char* what;
        // Updates are counted over the journal's whole life: 1 marks the rename completed, 2 marks
        // the entry undoPending before the move back, 3 marks it undone after that.
        int failingUpdate;       // 0: none; apply's update is number 1
        bool blockTheMoveBack;   // a file appears at the earlier name just before the move
        // Whether the file stands at its earlier name again when undo returns.
        bool fileBack;
        State state;
    };
    // With update 2 failing, nothing has moved and the entry stays completed. With the move
    // blocked, the entry was already undoPending and is set back to completed. With update 3
    // failing, the file is back but the entry still says undoPending.
    const Case cases[] = {
        {"marking undoPending fails", 2, false, false, State::completed},
        {"the move back fails", 0, true, false, State::completed},
        {"marking undone fails", 3, false, true, State::undoPending},
    };
    for (const auto& c : cases) {
        TemporaryFolder folder;
        makeFiles(folder, {"a.pdf"});
        FakeRenameJournal journal;
        const auto operation = renamedThroughJournal(folder, journal, {{"a.pdf", "b.pdf"}});
        // Set after the rename, whose single update has already been counted, so the numbers 2 and
        // 3 both lie ahead.
        if (c.failingUpdate != 0) journal.failCall(JournalCall::update, c.failingUpdate);
        if (c.blockTheMoveBack)
            journal.beforeCall = [&](JournalCall call, int number) {
                // The fake calls this before it stores the undoPending mark, and the move back
                // follows that mark, so the foreign file is in place when the move is tried.
                if (call == JournalCall::update && number == 2) writeFile(folder / "a.pdf", "fremd");
            };

        const auto results = RenameExecutor::undo(operation, journal);
        ASSERT_EQ(results.size(), 1u);
        const auto& result = results[0];
        EXPECT_FALSE(result.didSucceed()) << c.what;
        EXPECT_TRUE(result.errorMessage) << c.what;
        EXPECT_EQ(journal.stored[0].state, c.state) << c.what;
        if (c.fileBack) {
            // As after a rename whose last update fails, the destination tells where the file is
            // although the undo did not succeed.
            EXPECT_EQ(result.destinationURL, FileURL::fromPath(folder / "a.pdf")) << c.what;
            EXPECT_EQ(message(result), "Eingabe-/Ausgabefehler");
            EXPECT_TRUE(holds(folder, "a.pdf", "a.pdf"));
            // Only update 3 was set to fail, so reconcile can write the state that was missing.
            journal.reconcile();
            EXPECT_EQ(journal.stored[0].state, State::undone) << "reconcile finishes the undo";
        } else {
            EXPECT_FALSE(result.destinationURL) << c.what;
            // The file still stands at its new name, with the content it had before the rename.
            EXPECT_TRUE(holds(folder, "b.pdf", "a.pdf")) << c.what;
        }
        if (c.blockTheMoveBack) {
            // The file that got in the way keeps its content: the move back replaces nothing.
            EXPECT_EQ(readFile(folder / "a.pdf"), "fremd");
            ASSERT_TRUE(result.failure);
            EXPECT_EQ(result.failure->kind(), RenameFailure::Kind::destinationExists);
        }
    }
}

// Undo exists for a single entry and for a whole operation, and the two report a journal fault
// differently.
TEST(RenameUndo, JournalThatCannotBeLockedOrReadIsReported) {
    TemporaryFolder folder;
    makeFiles(folder, {"a.pdf"});
    FakeRenameJournal journal;
    const auto operation = renamedThroughJournal(folder, journal, {{"a.pdf", "b.pdf"}});
    // A copy, so it keeps the completed state whatever happens to the stored entry; the last undo
    // below uses it again.
    const auto entry = journal.stored[0];

    // The current count plus one hits the next locking, however many the rename above needed.
    journal.failCall(JournalCall::exclusiveAccess, journal.callCount(JournalCall::exclusiveAccess) + 1,
                     support::posixError(ENOLCK));
    const auto result = RenameExecutor::undo(entry, &journal);
    EXPECT_EQ(message(result), "Änderungsprotokoll nicht verfügbar: Keine Sperren verfügbar");
    EXPECT_FALSE(result.destinationURL);

    journal.failCall(JournalCall::load, journal.callCount(JournalCall::load) + 1);
    // Undoing an operation has to load its entries first; when that fails there is no result to
    // put a message in, so the error is thrown.
    EXPECT_THROW(RenameExecutor::undo(operation, journal), support::Error);
    EXPECT_TRUE(holds(folder, "b.pdf", "a.pdf"));
    EXPECT_EQ(journal.stored[0].state, State::completed);

    // Without a journal the file is still moved back, from the entry alone. The journal object is
    // not told, so its entry keeps the completed state.
    const auto withoutJournal = RenameExecutor::undo(entry, nullptr);
    EXPECT_TRUE(withoutJournal.didSucceed()) << message(withoutJournal);
    EXPECT_TRUE(holds(folder, "a.pdf", "a.pdf"));
    EXPECT_EQ(journal.stored[0].state, State::completed) << "no journal was given";
}
