// The crash-safe write of one attachment into a real folder: what it
// refuses, what it accepts at its target name, what it leaves on every way
// out, and that it never touches an entry that is not its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "import_store_fixture.hpp"
#include "mail_intake/message_refusal.hpp"
#include "support/sha256.hpp"
#include "support/system_calls.hpp"
#include "support/uuid.hpp"
#include "support_testing/system_calls.hpp"

namespace mail_intake {
namespace {

using support::testing::readFile;
using support::testing::writeFile;
using testing::endOfCall;
using testing::entryNames;
using testing::pdfOfSize;

// Counts the opens of the attachment's files, under any name.
class CountingOpens : public support::SystemCalls {
public:
    int openAt(int folder, const char* path, int flags, unsigned mode) const override {
        // The pattern matches both the final name "gmail-….pdf" and the hidden ".gmail-….part", so
        // a read of the target and the start of a new write both count. The real open still takes
        // place.
        if (std::strstr(path, "gmail-") != nullptr) ++opens;
        return support::SystemCalls::openAt(folder, path, flags, mode);
    }
    // Mutable because openAt is const in the interface.
    mutable std::atomic<int> opens{0};
};

class ImportPDFTest : public testing::ImportStoreTest {
protected:
    // The row as sqlite3 prints it, columns joined by "|" and a line feed at the end, or ""
    // without a row. The helpers below build the same text, so one comparison covers path, digest,
    // size and state.
    std::string row() const {
        return sql("SELECT path, digest, size, completed FROM attachments WHERE identity = '" + identity.key() + "'");
    }
    std::string completedRow(const std::string& data) const {
        return targetPath(identity) + "|" + support::sha256Hex(data) + "|" + std::to_string(data.size()) + "|1\n";
    }
    std::string incompleteRow(const std::string& data) const {
        std::string text = completedRow(data);
        // The text ends in "1" and a line feed, so the second character from the end is the
        // completed flag.
        text[text.size() - 2] = '0';
        return text;
    }
    // An incomplete row: the call fails right after its ledger step.
    void leaveIncompleteRow(const std::string& data, const support::FileURL& into) {
        // The exception is a plain runtime_error, which endOfCall doesn't catch, so a simulated
        // crash can't be mistaken for an ordinary end of the call.
        store.setCrashSeam([](ImportCrashPoint point) {
            if (point == ImportCrashPoint::ledgerInserted) throw std::runtime_error("Absturz");
        });
        EXPECT_THROW(store.importPDF(data, identity, into), std::runtime_error);
        // The seam stays set on the store until replaced; left in place, it would break the import
        // that the test makes next.
        store.setCrashSeam({});
    }
    // A hidden name of the kind the store uses for this identity. Each call draws a new UUID, so
    // one test can plant several side by side.
    std::string partFileName() const {
        return ".gmail-" + identity.key() + "." + support::UUID::random().text() + ".part";
    }
};

TEST_F(ImportPDFTest, WritesUpToTenMebibytesOfPDFAndRefusesAnythingElseUnwritten) {
    struct Case {
        const char* name;
        std::string data;
        const char* end;
    };
    // The limit is inclusive: 10 × 1,048,576 = 10,485,760 bytes pass and one more is refused. The
    // last case is short enough but lacks the hyphen that belongs to the signature.
    const Case cases[] = {
        {"largest", pdfOfSize(10'485'760), "ok"},
        {"one byte more", pdfOfSize(10'485'761), "invalidResponse"},
        {"no hyphen", "%PDF1.7\nabc", "invalidResponse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without folder and row, so finding neither after a refusal shows that
        // the data was checked before anything was created.
        std::filesystem::remove_all(inbox);
        sql("DELETE FROM attachments");
        support::FileURL saved;
        ASSERT_EQ(endOfCall([&] { saved = store.importPDF(c.data, identity, inboxURL()); }), c.end);
        if (std::string(c.end) == "ok") {
            EXPECT_EQ(saved.path(), targetPath(identity));
            EXPECT_EQ(readFile(saved.path()), c.data);
            EXPECT_EQ(row(), completedRow(c.data));
            EXPECT_EQ(store.existing(identity), saved);
        } else {
            EXPECT_FALSE(std::filesystem::exists(inbox));
            EXPECT_EQ(row(), "");
        }
    }
}

TEST_F(ImportPDFTest, AFolderReachedThroughAnyLinkIsRefusedAndAMissingOneIsMade) {
    std::filesystem::create_directories(folder / "echt");
    std::filesystem::create_directory_symlink(folder / "echt", folder / "verweis");
    // "nirgends" is never created, so this link dangles. An import that made missing folders
    // through it would bring its target into being.
    std::filesystem::create_directory_symlink(folder / "nirgends", folder / "haengend");
    const std::string data = pdfOfSize(2'000);
    struct Case {
        std::string folder;
        const char* end;
    };
    // The link is tried as a parent, as the Gmail folder itself and dangling. The last path has no
    // link; its "b/../b" comes down to echt/a/b/Gmail, of which only echt exists beforehand.
    const Case cases[] = {
        {folder / "verweis/Gmail", "invalidResponse"},
        {folder / "verweis", "invalidResponse"},
        {folder / "haengend/Gmail", "invalidResponse"},
        {folder / "echt/a/b/../b/Gmail", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // All four calls use the same identity and data, so the three refusals must leave nothing
        // behind that stops the last import.
        ASSERT_EQ(endOfCall([&] { store.importPDF(data, identity, support::FileURL::fromPath(c.folder, true)); }),
                  c.end);
    }
    // The first two cases lead into this folder. A "Gmail" entry or a PDF beside "a" would mean
    // that one of them had written through the link.
    EXPECT_EQ(entryNames(folder / "echt"), std::vector<std::string>{"a"});
    EXPECT_FALSE(std::filesystem::exists(folder / "nirgends"));
    EXPECT_EQ(readFile(folder / "echt/a/b/Gmail/" + fileName(identity)), data);
}

TEST_F(ImportPDFTest, ACompletedImportIsAnsweredFromTheLedgerWithoutOpeningTheFile) {
    const std::string data = pdfOfSize(5'000);
    const support::FileURL first = store.importPDF(data, identity, inboxURL());
    CountingOpens counting;
    {
        // Installed only after the first import, whose own opens must not be counted.
        support::ScopedSystemCalls scope(counting);
        EXPECT_EQ(store.importPDF(data, identity, inboxURL()), first);
        // With the file gone the answer stays the same: a completed row is enough, and the call
        // neither looks for the file nor writes it again. A user who deletes a saved PDF therefore
        // doesn't get it back.
        std::filesystem::remove(first.path());
        EXPECT_EQ(store.importPDF(data, identity, inboxURL()), first);
    }
    EXPECT_EQ(counting.opens, 0);
    EXPECT_FALSE(std::filesystem::exists(first.path()));
    EXPECT_EQ(store.existing(identity), first);
}

// A completed import binds its identity to its bytes and its folder for
// good: other bytes, or another folder, write nothing and leave the row.
TEST_F(ImportPDFTest, TheLedgerBindsACompletedImportToItsBytesAndFolder) {
    const std::string data = pdfOfSize(3'000);
    const support::FileURL saved = store.importPDF(data, identity, inboxURL());
    const support::FileURL elsewhere = support::FileURL::fromPath(folder / "Anders", true);
    // Same size but another seed, so only the digest tells these bytes from the saved ones.
    EXPECT_EQ(endOfCall([&] { store.importPDF(pdfOfSize(3'000, 2), identity, inboxURL()); }), "importConflict");
    EXPECT_EQ(endOfCall([&] { store.importPDF(data, identity, elsewhere); }), "importConflict");
    EXPECT_EQ(entryNames(inbox), std::vector<std::string>{fileName(identity)});
    EXPECT_EQ(readFile(saved.path()), data);
    // Only the file is checked, not the folder: the test doesn't settle whether a refused call may
    // create the folder.
    EXPECT_FALSE(std::filesystem::exists(folder / "Anders/" + fileName(identity)));
    EXPECT_EQ(row(), completedRow(data));
    EXPECT_EQ(store.existing(identity), saved);
}

// An incomplete row proves no file. Left for a folder the user has since
// given up (the file of a killed import complete there, a hidden leftover
// beside it), it gives way to the import into the new folder, and the old
// folder keeps all it holds. Left for other bytes, it gives way where
// nothing stands at its name; where something stands there, the attachment
// is refused for someone else's file, nothing is touched, and once the
// entry is gone the import goes through.
TEST_F(ImportPDFTest, AnIncompleteRowGivesWayToAnotherFolderAndWhereNothingStandsToOtherBytes) {
    const std::string data = pdfOfSize(3'000);
    const std::string other = pdfOfSize(3'000, 2);
    const std::string newFolder = folder / "Neu";
    const support::FileURL newFolderURL = support::FileURL::fromPath(newFolder, true);
    // Like completedRow, but for a folder and a state of the caller's choice, since targetPath
    // knows only the fixture's inbox.
    const auto rowIn = [&](const std::string& gmailFolder, const std::string& bytes, int completed) {
        return gmailFolder + "/" + fileName(identity) + "|" + support::sha256Hex(bytes) + "|" +
               std::to_string(bytes.size()) + "|" + std::to_string(completed) + "\n";
    };
    // What a folder holds: each name with the digest of its bytes.
    const auto contents = [](const std::string& gmailFolder) {
        std::string text;
        for (const auto& name : entryNames(gmailFolder))
            text += name + " " + support::testing::sha256sumOf(gmailFolder + "/" + name) + "\n";
        return text;
    };

    // A killed import left the complete file in the old folder, and a
    // hidden leftover.
    store.setCrashSeam([](ImportCrashPoint point) {
        // At this point the PDF already has its final name while its row is still incomplete, the
        // state a process killed between the two steps leaves.
        if (point == ImportCrashPoint::renamed) throw std::runtime_error("Absturz");
    });
    EXPECT_THROW(store.importPDF(data, identity, inboxURL()), std::runtime_error);
    store.setCrashSeam({});
    // Carries this identity's key, so an import into the old folder could clear it away. The
    // import into the new folder must not reach back for it.
    writeFile(inbox + "/" + partFileName(), data.substr(0, 100));
    const std::string oldFolder = contents(inbox);
    ASSERT_EQ(row(), incompleteRow(data));
    EXPECT_EQ(endOfCall([&] { store.importPDF(data, identity, newFolderURL); }), "ok");
    EXPECT_EQ(row(), rowIn(newFolder, data, 1));
    EXPECT_EQ(readFile(newFolder + "/" + fileName(identity)), data);
    EXPECT_EQ(contents(inbox), oldFolder);

    // Other bytes where nothing stands at the row's name.
    sql("DELETE FROM attachments");
    std::filesystem::remove_all(inbox);
    // This helper stops right after the ledger step, before a file exists, so the row names a
    // target at which nothing stands.
    leaveIncompleteRow(data, inboxURL());
    EXPECT_EQ(endOfCall([&] { store.importPDF(other, identity, inboxURL()); }), "ok");
    EXPECT_EQ(row(), completedRow(other));
    EXPECT_EQ(readFile(targetPath(identity)), other);

    // Other bytes where an entry stands at the row's name.
    sql("DELETE FROM attachments");
    std::filesystem::remove_all(inbox);
    leaveIncompleteRow(data, inboxURL());
    // The file holds just the bytes the incomplete row describes, yet the call brings others. It
    // counts as someone else's file all the same and is neither replaced nor adopted.
    writeFile(targetPath(identity), data);
    std::optional<MessageRefusal> reason;
    std::string refusedTarget;
    // Caught here rather than by endOfCall, which would reduce the exception to its error case and
    // lose the reason and the target.
    try {
        store.importPDF(other, identity, inboxURL());
    } catch (const RefusedAttachment& refused) {
        reason = refused.reason();
        refusedTarget = refused.target();
        EXPECT_EQ(refused.errorCase(), MailIntakeError::Case::importConflict);
    }
    // If the call threw nothing, the optional would still be empty and this comparison would fail.
    EXPECT_EQ(reason, MessageRefusal::foreignFile);
    // The refusal names the bare file name, without the folder.
    EXPECT_EQ(refusedTarget, fileName(identity));
    EXPECT_EQ(readFile(targetPath(identity)), data);
    // The refused call must not put its own digest into the row, which still describes the earlier
    // bytes.
    EXPECT_EQ(row(), incompleteRow(data));
    std::filesystem::remove(targetPath(identity));
    EXPECT_EQ(endOfCall([&] { store.importPDF(other, identity, inboxURL()); }), "ok");
    EXPECT_EQ(row(), completedRow(other));
}

TEST_F(ImportPDFTest, AnEntryAtTheTargetNameIsTakenOnlyWhenItIsTheSameRegularFile) {
    const std::string data = pdfOfSize(4'096);
    struct Case {
        const char* name;
        std::function<void(const std::string& target)> plant;
        const char* end;
    };
    const std::string twin = folder / "zwilling.pdf";
    // Lies outside the Gmail folder, so that a link can offer the right bytes without being the
    // file itself.
    writeFile(twin, data);
    // Just one entry is accepted: a regular file with the same bytes. A link is refused even when
    // what it leads to is identical, and the case of equal size shows that comparing lengths is
    // not enough.
    const Case cases[] = {
        {"link to an identical file", [&](const std::string& t) { std::filesystem::create_symlink(twin, t); },
         "importConflict"},
        {"dangling link", [&](const std::string& t) { std::filesystem::create_symlink(folder / "nichts", t); },
         "importConflict"},
        {"fifo", [](const std::string& t) { ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0); }, "importConflict"},
        {"directory", [](const std::string& t) { std::filesystem::create_directory(t); }, "importConflict"},
        {"same size, other digest", [&](const std::string& t) { writeFile(t, pdfOfSize(4'096, 7)); },
         "importConflict"},
        {"shorter", [&](const std::string& t) { writeFile(t, data.substr(0, 100)); }, "importConflict"},
        {"identical", [&](const std::string& t) { writeFile(t, data); }, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all deletes a link itself and doesn't follow it, so the twin survives from case
        // to case.
        std::filesystem::remove_all(inbox);
        std::filesystem::create_directories(inbox);
        sql("DELETE FROM attachments");
        const std::string target = targetPath(identity);
        c.plant(target);
        struct stat before {};
        // lstat describes the entry itself; stat would follow the links and fail on the dangling
        // one.
        ASSERT_EQ(::lstat(target.c_str(), &before), 0);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(endOfCall([&] { store.importPDF(data, identity, inboxURL()); }), c.end);
        // Opening a FIFO for reading normally blocks until a writer appears, and none ever does
        // here. The bound catches an import that waits on one.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        struct stat after {};
        ASSERT_EQ(::lstat(target.c_str(), &after), 0);
        // The same inode means the entry wasn't replaced, and the unchanged modification time that
        // it wasn't written to, not even where the import succeeds.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(entryNames(inbox), std::vector<std::string>{fileName(identity)});
        // A refusal comes after the ledger step, so it leaves an incomplete row for the bytes of
        // this call.
        EXPECT_EQ(row(), std::string(c.end) == "ok" ? completedRow(data) : incompleteRow(data));
    }
    EXPECT_EQ(readFile(twin), data);
}

TEST_F(ImportPDFTest, AnEntryThatTakesTheNameBeforeTheRenameIsExaminedAndNeverReplaced) {
    const std::string data = pdfOfSize(50'000);
    struct Case {
        const char* name;
        std::string planted;
        const char* end;
    };
    const Case cases[] = {
        {"identical", data, "ok"},
        {"partial", data.substr(0, 20'000), "importConflict"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(inbox);
        sql("DELETE FROM attachments");
        ino_t plantedInode = 0;
        store.setCrashSeam([&](ImportCrashPoint point) {
            // By now the hidden file is written and synced, and the rename to the final name comes
            // next. An entry planted here slips in after an earlier look at the target would have
            // found it free.
            if (point != ImportCrashPoint::fileSynced) return;
            writeFile(targetPath(identity), c.planted);
            struct stat status {};
            ::lstat(targetPath(identity).c_str(), &status);
            plantedInode = status.st_ino;
        });
        EXPECT_EQ(endOfCall([&] { store.importPDF(data, identity, inboxURL()); }), c.end);
        store.setCrashSeam({});
        struct stat status {};
        ASSERT_EQ(::lstat(targetPath(identity).c_str(), &status), 0);
        // A plain rename would silently replace the planted file. With identical bytes the content
        // couldn't show that, so the inode has to.
        EXPECT_EQ(status.st_ino, plantedInode);
        EXPECT_EQ(readFile(targetPath(identity)), c.planted);
        // The call's own hidden file is gone either way.
        EXPECT_EQ(entryNames(inbox), std::vector<std::string>{fileName(identity)});
        EXPECT_EQ(row(), std::string(c.end) == "ok" ? completedRow(data) : incompleteRow(data));
    }
}

TEST_F(ImportPDFTest, ASavedFileIsTheOwnersAloneWhateverTheUmask) {
    // Made before the mask changes, so that the mask affects the file alone and not the
    // permissions of its folder.
    std::filesystem::create_directories(inbox);
    // 0277 is the telling one: a file created with mode 0600 under it would come out as 0400. The
    // import has to reach 600 regardless of what the mask takes away.
    for (const mode_t mask : {mode_t{022}, mode_t{0277}, mode_t{0}}) {
        sql("DELETE FROM attachments");
        std::filesystem::remove(targetPath(identity));
        // The umask belongs to the whole process. It is put back before the ASSERT, which could
        // leave the test early, and before stat is started.
        const mode_t previous = ::umask(mask);
        const std::string end = endOfCall([&] { store.importPDF(pdfOfSize(100), identity, inboxURL()); });
        ::umask(previous);
        ASSERT_EQ(end, "ok");
        EXPECT_EQ(support::testing::commandOutput("stat -c %a " + support::testing::shellQuoted(targetPath(identity))),
                  "600\n");
    }
}

TEST_F(ImportPDFTest, CancellationAndFailuresLeaveNoFileAndAnIncompleteRowThatALaterCallCompletes) {
    const std::string data = pdfOfSize(200'000);
    struct Case {
        const char* name;
        // Where the stop is requested or the step fails.
        std::optional<ImportCrashPoint> at;
        // False requests a stop at that point, which the call must notice by itself; true throws
        // from the step, as a failing write or sync would.
        bool failInstead;
        const char* end;
        // False only for the stop on entry, which must come before the ledger step; from that step
        // on the row stays.
        bool rowLeft;
    };
    const Case cases[] = {
        {"stop on entry", std::nullopt, false, "CancellationError", false},
        {"stop after the ledger step", ImportCrashPoint::ledgerInserted, false, "CancellationError", true},
        {"stop between writes", ImportCrashPoint::halfWritten, false, "CancellationError", true},
        {"failing write", ImportCrashPoint::halfWritten, true, "importConflict", true},
        {"failing sync", ImportCrashPoint::fileSynced, true, "importConflict", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(inbox);
        sql("DELETE FROM attachments");
        std::stop_source stop;
        if (!c.at) stop.request_stop();
        store.setCrashSeam([&](ImportCrashPoint point) {
            // An empty `at` equals no point, so in the first case the seam does nothing and the
            // stop requested before the call acts alone.
            if (point != c.at) return;
            if (c.failInstead) throw MailIntakeError(MailIntakeError::Case::importConflict);
            stop.request_stop();
        });
        EXPECT_EQ(endOfCall([&] { store.importPDF(data, identity, inboxURL(), stop.get_token()); }), c.end);
        store.setCrashSeam({});
        // entryNames also returns an empty list for a missing folder, so this holds whether or not
        // the call got as far as making it.
        EXPECT_EQ(entryNames(inbox), std::vector<std::string>{});
        EXPECT_EQ(row(), c.rowLeft ? incompleteRow(data) : "");
        // Called without a stop token, so the stop requested above has no effect and the
        // incomplete row can be completed.
        EXPECT_EQ(endOfCall([&] { store.importPDF(data, identity, inboxURL()); }), "ok");
        EXPECT_EQ(row(), completedRow(data));
        EXPECT_EQ(entryNames(inbox), std::vector<std::string>{fileName(identity)});
    }
}

TEST_F(ImportPDFTest, OnlyTheCallsOwnHiddenFileIsRemovedAfterAFailure) {
    const std::string data = pdfOfSize(100'000);
    std::string hidden;
    store.setCrashSeam([&](ImportCrashPoint point) {
        if (point != ImportCrashPoint::halfWritten) return;
        for (const auto& name : entryNames(inbox))
            if (name.starts_with(".gmail-")) hidden = inbox + "/" + name;
        // Another file takes the hidden name before the write fails.
        std::filesystem::remove(hidden);
        writeFile(hidden, "fremd");
        throw MailIntakeError(MailIntakeError::Case::importConflict);
    });
    EXPECT_EQ(endOfCall([&] { store.importPDF(data, identity, inboxURL()); }), "importConflict");
    // Shows that the seam ran and found the hidden file; otherwise the check below would have
    // nothing to read.
    ASSERT_FALSE(hidden.empty());
    EXPECT_EQ(readFile(hidden), "fremd");
    EXPECT_FALSE(std::filesystem::exists(targetPath(identity)));
}

TEST_F(ImportPDFTest, TheNextImportRemovesOnlyItsOwnRegularLeftovers) {
    const std::string data = pdfOfSize(10'000);
    // Begins as after a crash: the ledger knows the attachment, but it isn't completed, so the
    // next call does the import instead of answering from the row.
    leaveIncompleteRow(data, inboxURL());
    std::filesystem::create_directories(inbox);
    const std::string leftover = partFileName();
    writeFile(inbox + "/" + leftover, data.substr(0, 10));
    const std::string secondLeftover = partFileName();
    // An empty leftover, as from a crash before the first write, must go just like the partly
    // written one.
    writeFile(inbox + "/" + secondLeftover, "");
    const std::string linked = partFileName();
    // The name fits, but the entry is a link and not a regular file, so it stays.
    std::filesystem::create_symlink(folder / "ziel", inbox + "/" + linked);
    std::string lowercase = partFileName();
    // The key has no capitals, so this changes only the UUID's letters. The name then no longer
    // has the exact form the store writes, and the file is left alone.
    for (auto& c : lowercase) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    writeFile(inbox + "/" + lowercase, "x");
    // A well-formed name with another attachment's key, which may belong to an import still to be
    // finished.
    const std::string otherKey = ".gmail-" + std::string(64, 'b') + "." + support::UUID::random().text() + ".part";
    writeFile(inbox + "/" + otherKey, "x");

    EXPECT_EQ(endOfCall([&] { store.importPDF(data, identity, inboxURL()); }), "ok");
    std::vector<std::string> expected{fileName(identity), linked, lowercase, otherKey};
    // entryNames sorts its result, and the random UUIDs make the order of these names
    // unpredictable.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entryNames(inbox), expected);
}

TEST_F(ImportPDFTest, AFolderSyncThatFailsIsAConflictAndTheNextCallFinishesTheRow) {
    const std::string data = pdfOfSize(10'000);
    std::filesystem::create_directories(inbox);
    {
        // The failure is confined to this block, so the retry below runs with the real system
        // calls.
        support::testing::FailingSync failing(inbox);
        support::ScopedSystemCalls scope(failing);
        EXPECT_EQ(endOfCall([&] { store.importPDF(data, identity, inboxURL()); }), "importConflict");
    }
    // The sync fails after the rename, so the complete PDF already stands at its final name. It is
    // kept, but the row may not be marked completed until the folder has been synced.
    EXPECT_EQ(readFile(targetPath(identity)), data);
    EXPECT_EQ(row(), incompleteRow(data));
    // The second call meets its own file from the first, accepts it as the same regular file and
    // only has to finish the row.
    EXPECT_EQ(endOfCall([&] { store.importPDF(data, identity, inboxURL()); }), "ok");
    EXPECT_EQ(row(), completedRow(data));
}

}  // namespace
}  // namespace mail_intake
