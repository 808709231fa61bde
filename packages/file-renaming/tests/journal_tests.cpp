// The JSON rename journal on disk, the resolution of interrupted renames
// over real disk states, and reconcile.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "file_renaming/coding.hpp"
#include "file_renaming/journal_resolution.hpp"
#include "file_renaming/rename_journal.hpp"
#include "file_renaming_testing/fake_rename_journal.hpp"
#include "journal_fixtures.hpp"
#include "support/error.hpp"
#include "support/file_manager.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

using namespace file_renaming;
using file_renaming::test::fingerprintOf;
using file_renaming::test::journalEntry;
using file_renaming::test::jsonJournalAt;
using support::FileURL;
using support::testing::TemporaryFolder;
using support::testing::readFile;
using support::testing::writeFile;
using State = RenameJournalState;

namespace {

// Reduces entries to their states so that a whole journal can be compared in one expectation.
std::vector<State> statesOf(const std::vector<RenameJournalEntry>& entries) {
    std::vector<State> states;
    for (const auto& entry : entries) states.push_back(entry.state);
    return states;
}

// Invented rather than captured, for entries whose files play no part in the test or are meant to
// be absent.
const RenameFingerprint someFingerprint{3, std::string(64, 'c'), "1:1"};

}  // namespace

TEST(RenameJournal, MissingFileIsAnEmptyJournal) {
    TemporaryFolder folder;
    const auto path = folder / "state/rename-journal.json";
    RenameJournal journal = jsonJournalAt(path);
    // Reading must not create the file; the next line checks that.
    EXPECT_TRUE(journal.load().empty());
    EXPECT_FALSE(support::entryExists(path));

    try {
        // An update needs an entry with the same id. In an empty journal it throws instead of
        // adding the entry.
        journal.update(journalEntry("/a", "/b", someFingerprint, State::completed, std::nullopt));
        FAIL();
    } catch (const support::Error& error) {
        EXPECT_TRUE(error.is(support::kCocoaErrorDomain, 4)) << error.description();
    }
    EXPECT_FALSE(support::entryExists(path)) << "a failed update writes nothing";

    // Unlike update, removing an unknown id is no error. It still writes the journal, which
    // creates the missing state folder and a file holding an empty array.
    journal.remove(support::UUID::random());
    EXPECT_EQ(readFile(path), "[]");
}

TEST(RenameJournal, KeepsJournalOrderThroughUpdatesAndRemovals) {
    TemporaryFolder folder;
    const auto path = folder / "rename-journal.json";
    RenameJournal journal = jsonJournalAt(path);
    const auto operation = support::UUID::random();
    auto first = journalEntry("/in/1.pdf", "/in/a.pdf", someFingerprint, State::pending, operation);
    auto second = journalEntry("/in/2.pdf", "/in/b.pdf", someFingerprint, State::pending, std::nullopt);
    auto third = journalEntry("/in/3.pdf", "/in/c.pdf", someFingerprint, State::completed, operation);
    journal.append(first);
    journal.append(second);
    journal.append(third);

    first.state = State::completed;
    // Matched by id and replaced in place: first stays ahead of third instead of moving to the
    // end.
    journal.update(first);
    journal.remove(second.id);
    journal.remove(support::UUID::random());
    EXPECT_EQ(journal.load(), (std::vector{first, third}));
    // Compares the bytes too, so the order on disk is held to the order that load() returns.
    EXPECT_EQ(readFile(path), encodeRenameJournal({first, third}));
    // Both remaining entries carry this operation's id, and they come back in journal order. An id
    // that no entry carries gives an empty list, not an error.
    EXPECT_EQ(journal.entries(operation), (std::vector{first, third}));
    EXPECT_TRUE(journal.entries(support::UUID::random()).empty());

    journal.append(third);  // an id already present is added all the same
    EXPECT_EQ(journal.load().size(), 3u);
}

TEST(RenameJournal, UnreadableJournalFailsEveryOperationAndWritesNothing) {
    // Three ways to be undecodable: broken JSON, valid JSON with an object where the array
    // belongs, and an entry that has nothing but an id.
    const char* contents[] = {
        "{not json",
        "{}",
        R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"}])",
    };
    for (const char* text : contents) {
        TemporaryFolder folder;
        const auto path = folder / "rename-journal.json";
        writeFile(path, text);
        RenameJournal journal = jsonJournalAt(path);
        const auto entry = journalEntry("/a", "/b", someFingerprint, State::pending, std::nullopt);
        EXPECT_THROW(journal.load(), support::DecodingError) << text;
        // append, update and remove decode the stored journal before they write. That is what
        // keeps an unreadable file intact: starting from an empty list instead would overwrite the
        // user's entries.
        EXPECT_THROW(journal.append(entry), support::DecodingError) << text;
        EXPECT_THROW(journal.update(entry), support::DecodingError) << text;
        EXPECT_THROW(journal.remove(entry.id), support::DecodingError) << text;
        EXPECT_EQ(readFile(path), text);
    }
    TemporaryFolder folder;
    // A folder at the journal's path is neither a missing file nor bad JSON. The read error must
    // surface and not be taken for an empty journal.
    ASSERT_EQ(::mkdir((folder / "rename-journal.json").c_str(), 0700), 0);
    EXPECT_THROW(jsonJournalAt(folder / "rename-journal.json").load(), support::Error);
}

TEST(RenameJournal, WriterGetsTheCompactArrayAndItsErrorIsPassedOn) {
    TemporaryFolder folder;
    const auto url = FileURL::fromPath(folder / "rename-journal.json");
    std::vector<std::string> written;
    bool failWrites = false;
    // Captures by reference, so the test can switch failWrites on later for the same journal.
    RenameJournal journal(url, [&](std::string_view bytes, const FileURL& target) {
        EXPECT_EQ(target, url);
        if (failWrites) throw support::posixError(ENOSPC);
        // Recorded only after the failure check, so the list holds just the writes that were let
        // through.
        written.emplace_back(bytes);
        support::writeFileAtomically(target.path(), bytes);
    });
    const auto entry = journalEntry("/a", "/b", someFingerprint, State::pending, std::nullopt);
    journal.append(entry);
    ASSERT_EQ(written.size(), 1u);
    // The array is the entry's own encoding between brackets, with no whitespace or trailing
    // newline.
    EXPECT_EQ(written[0], "[" + support::encodeJson(jsonValue(entry)) + "]");

    failWrites = true;
    try {
        journal.append(entry);
        FAIL();
    } catch (const support::Error& error) {
        EXPECT_TRUE(error.is(support::kPOSIXErrorDomain, ENOSPC));
    }
    // The second append threw before anything reached the disk, so the journal still holds one
    // entry and not two.
    EXPECT_EQ(journal.load(), std::vector{entry});
}

namespace {

// What stands at a path of the entry.
enum class At {
    // The resolver has to tell these apart by more than content: sameFile and copy both have the
    // original's bytes, but only sameFile is the same file on disk.
    nothing,
    original,  // the fingerprinted file itself
    sameFile,  // a second name (hard link) of the fingerprinted file
    copy,      // the same bytes in another file
    other,     // different bytes
};

struct ResolutionCase {
    const char* what;
    State state;
    // Chooses names that differ only in the case of the first letter. The resolver treats such a
    // pair differently when another file stands at the old name.
    bool caseOnly;
    At source;
    At destination;
    std::optional<State> expected;  // nullopt: the entry is dropped
};

// Builds the disk state in a fresh folder and returns the entry.
RenameJournalEntry arrange(const TemporaryFolder& folder, const ResolutionCase& c) {
    const std::string source = folder / (c.caseOnly ? "invoice.pdf" : "vorher.pdf");
    const std::string destination = folder / (c.caseOnly ? "Invoice.pdf" : "nachher.pdf");
    const std::string bytes = "%PDF-1.7 Rechnung 4711";
    ::mkdir((folder / "elsewhere").c_str(), 0700);
    const std::string home = folder / "elsewhere/original.pdf";
    writeFile(home, bytes);
    // Captured before the file is moved into place. A rename or a hard link keeps both bytes and
    // inode, so the fingerprint still fits there, while a copy has an inode of its own.
    const auto fingerprint = fingerprintOf(home);

    // Tracks where the original is now. For "one file under both names" it moves from elsewhere to
    // the source, and the destination is then linked from there. If neither place wants the
    // original it stays in elsewhere; while it exists, no copy can be given its inode number.
    std::string originalAt = home;
    for (const auto& [path, what] : {std::pair{source, c.source}, std::pair{destination, c.destination}}) {
        switch (what) {
        case At::nothing: break;
        case At::original:
            // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot
            // be used in a function that returns an entry.
            EXPECT_EQ(::rename(originalAt.c_str(), path.c_str()), 0);
            originalAt = path;
            break;
        case At::sameFile: EXPECT_EQ(::link(originalAt.c_str(), path.c_str()), 0); break;
        case At::copy: writeFile(path, bytes); break;
        // The added text changes the length as well as the content.
        case At::other: writeFile(path, bytes + " geändert"); break;
        }
    }
    return journalEntry(source, destination, fingerprint, c.state, support::UUID::random());
}

}  // namespace

TEST(JournalResolution, DecidesInterruptedRenamesFromTheDisk) {
    // A pending entry is dropped whenever the original is still at the source, whatever stands at
    // the destination. It becomes completed when the original is at the destination and the source
    // is free. An undoPending entry becomes undone with the original at the source and the
    // destination free, and completed when the original is still at the destination, even if the
    // source names it too. Otherwise the state stays as it was. A foreign file at the old name
    // keeps a pending entry undecided, except in a case-only rename, which counts as completed.
    const ResolutionCase cases[] = {
        // pending, names that differ beyond case
        {"not yet renamed", State::pending, false, At::original, At::nothing, std::nullopt},
        {"renamed", State::pending, false, At::nothing, At::original, State::completed},
        {"renamed, but another file took the old name", State::pending, false, At::other, At::original, State::pending},
        {"the file is gone", State::pending, false, At::nothing, At::nothing, State::pending},
        {"changed at both places", State::pending, false, At::other, At::other, State::pending},
        {"not renamed, target taken by another file", State::pending, false, At::original, At::other, std::nullopt},
        {"only a copy at the target", State::pending, false, At::nothing, At::copy, State::pending},
        {"one file under both names", State::pending, false, At::original, At::sameFile, std::nullopt},
        // undoPending, names that differ beyond case
        {"moved back", State::undoPending, false, At::original, At::nothing, State::undone},
        {"back, but the later name still taken", State::undoPending, false, At::original, At::other, State::undoPending},
        {"not moved back", State::undoPending, false, At::nothing, At::original, State::completed},
        {"one file under both names, undo", State::undoPending, false, At::original, At::sameFile, State::completed},
        {"gone during undo", State::undoPending, false, At::nothing, At::nothing, State::undoPending},
        {"a copy back at the old name", State::undoPending, false, At::copy, At::nothing, State::undoPending},
        // case-only renames (ext4 keeps both spellings apart)
        {"case-only, not yet renamed", State::pending, true, At::original, At::nothing, std::nullopt},
        {"case-only, renamed", State::pending, true, At::nothing, At::original, State::completed},
        {"case-only, renamed, old spelling reused", State::pending, true, At::other, At::original, State::completed},
        {"case-only, gone", State::pending, true, At::nothing, At::nothing, State::pending},
        {"case-only, moved back", State::undoPending, true, At::original, At::nothing, State::undone},
        {"case-only, not moved back", State::undoPending, true, At::nothing, At::original, State::completed},
        {"case-only, changed at both", State::undoPending, true, At::other, At::other, State::undoPending},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case, as the names repeat and leftovers would change the disk
        // state.
        TemporaryFolder folder;
        const auto entry = arrange(folder, c);
        const auto resolved = resolvedJournalEntry(entry);
        // Here "no entry" is the expected answer; the checks below would dereference an empty
        // optional.
        if (!c.expected) {
            EXPECT_FALSE(resolved) << c.what;
            continue;
        }
        ASSERT_TRUE(resolved) << c.what;
        EXPECT_EQ(resolved->state, *c.expected) << c.what;
        // Putting the old state back and comparing whole entries covers the id, paths,
        // fingerprint, date and operation without naming them.
        auto sameOtherwise = *resolved;
        sameOtherwise.state = entry.state;
        EXPECT_EQ(sameOtherwise, entry) << c.what << ": only the state may change";
    }
}

TEST(JournalResolution, ListedNamesMatchExactlyUpToCanonicalEquivalence) {
    TemporaryFolder folder;
    writeFile(folder / "M\u00fcller.pdf", "x");  // composed on disk
    writeFile(folder / "e\u0301.pdf", "y");      // decomposed on disk
    struct Case {
        std::string asked;
        bool expected;
    };
    // Composed and decomposed spellings match in both directions, while a different case or a
    // missing extension does not. A folder that does not exist gives false instead of an error.
    const Case cases[] = {
        {folder / "M\u00fcller.pdf", true},
        {folder / "Mu\u0308ller.pdf", true},
        {folder / "m\u00fcller.pdf", false},
        {folder / "\u00e9.pdf", true},
        {folder / "E\u0301.pdf", false},
        {folder / "M\u00fcller", false},
        {folder / "missing/M\u00fcller.pdf", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(actualJournalNameMatches(FileURL::fromPath(c.asked)), c.expected) << c.asked;
}

TEST(RenameJournalReconcile, SettlesOnlyUnfinishedEntriesOfOperations) {
    TemporaryFolder folder;
    // Writes the file and returns its fingerprint. Passing the old or the new name of an entry
    // decides whether its rename looks undone or done on disk.
    auto made = [&](const std::string& name) {
        writeFile(folder / name, "Inhalt von " + name);
        return fingerprintOf(folder / name);
    };
    const auto operation = support::UUID::random();
    RenameJournal journal = jsonJournalAt(folder / "journal/rename-journal.json");

    const auto renamed = journalEntry(folder / "a0.pdf", folder / "a1.pdf", made("a1.pdf"), State::pending, operation);
    // Its file already has the new name, so with an operation id it would be settled as completed.
    // Only the missing id keeps it pending.
    const auto unowned = journalEntry(folder / "b0.pdf", folder / "b1.pdf", made("b1.pdf"), State::pending, std::nullopt);
    // The file still has its old name, so this entry is removed. That is why six entries go in,
    // five come out, and the indexes below shift by one from here on.
    const auto notRenamed = journalEntry(folder / "c0.pdf", folder / "c1.pdf", made("c0.pdf"), State::pending, operation);
    // Neither of its files exists, yet it stays as it is because a completed entry is not examined
    // again.
    const auto finished = journalEntry(folder / "d0.pdf", folder / "d1.pdf", someFingerprint, State::completed, operation);
    const auto movedBack = journalEntry(folder / "e0.pdf", folder / "e1.pdf", made("e0.pdf"), State::undoPending, operation);
    // No file at either name: nothing can be decided, so the entry stays pending for a later pass.
    const auto lost = journalEntry(folder / "f0.pdf", folder / "f1.pdf", someFingerprint, State::pending, operation);
    for (const auto& entry : {renamed, unowned, notRenamed, finished, movedBack, lost}) journal.append(entry);

    journal.reconcile();
    const auto entries = journal.load();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].id, renamed.id);
    EXPECT_EQ(entries[1], unowned) << "an entry without operation is never settled";
    EXPECT_EQ(entries[2], finished);
    EXPECT_EQ(entries[3].id, movedBack.id);
    EXPECT_EQ(entries[4], lost);
    EXPECT_EQ(statesOf(entries),
              (std::vector{State::completed, State::pending, State::completed, State::undone, State::pending}));
    // Settling changes the state but keeps the recorded time.
    EXPECT_EQ(entries[0].completedAt, renamed.completedAt);

    const std::string settled = readFile(folder / "journal/rename-journal.json");
    // Compares raw bytes, so even a rewrite with a different layout would be noticed.
    journal.reconcile();
    EXPECT_EQ(readFile(folder / "journal/rename-journal.json"), settled) << "a second pass changes nothing";
}

TEST(RenameJournalReconcile, StopsAtTheFirstJournalErrorKeepingEarlierWork) {
    TemporaryFolder folder;
    auto made = [&](const std::string& name) {
        writeFile(folder / name, "Inhalt von " + name);
        return fingerprintOf(folder / name);
    };
    const auto operation = support::UUID::random();
    file_renaming::testing::FakeRenameJournal journal;
    // Still at its old name, so reconcile settles it by a removal and makes no update call.
    const auto first = journalEntry(folder / "a0.pdf", folder / "a1.pdf", made("a0.pdf"), State::pending, operation);
    // Already renamed, so settling it needs an update, the one call set up to fail.
    const auto second = journalEntry(folder / "b0.pdf", folder / "b1.pdf", made("b1.pdf"), State::pending, operation);
    const auto third = journalEntry(folder / "c0.pdf", folder / "c1.pdf", made("c0.pdf"), State::pending, operation);
    journal.stored = {first, second, third};
    journal.failCall(file_renaming::testing::JournalCall::update, 1, support::posixError(EROFS));

    try {
        journal.reconcile();
        FAIL();
    } catch (const support::Error& error) {
        EXPECT_TRUE(error.is(support::kPOSIXErrorDomain, EROFS));
    }
    // first is gone for good, second is unchanged, and third was not reached although it could
    // have been removed.
    EXPECT_EQ(journal.stored, (std::vector{second, third}));
    // The whole pass must run inside one exclusive hold, or another process could change the
    // journal between the read and the writes.
    EXPECT_EQ(journal.callsOutsideExclusiveAccess(), 0);
}
