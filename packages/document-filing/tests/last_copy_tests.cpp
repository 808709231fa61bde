// Undo after the user changed things by hand: no filed copy goes while it
// holds the document's last bytes, a missing copy counts as removed only in
// the folder and on the volume it was filed to, and a move carries back
// whatever it moved, also a version an editor saved during the filing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document_filing/document_hash.hpp"
#include "document_filing/filing_file_system.hpp"
#include "filing_fixture.hpp"
#include "several_folders.hpp"
#include "support/file_identity.hpp"
#include "support/system_calls.hpp"
#include "support/unique_fd.hpp"
#include "support_testing/system_calls.hpp"
#include "support_testing/temporary_folder.hpp"

using namespace document_filing;
using namespace filing_test;
using support::UUID;
using Kind = document_filing::FilingCrashPoint::Kind;

namespace {

const support::testing::RandomDocument kDocument(200000, 21);
const std::string kNewVersion = "die neue Fassung, vom Editor gespeichert";

std::string restoreName(const SeveralFolders& d) {
    return documentRestoreURL(*d.f.journal->storedOperation(d.id())).path();
}

// No file of the operation's is left in any destination folder, and
// nothing hidden in the inbox.
void expectNothingOfOursLeft(const SeveralFolders& d) {
    for (const auto& folder : d.folders) EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
    for (const auto& entry : std::filesystem::directory_iterator(d.f.path("inbox")))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

// Every name made in a folder, or moved into or out of it, while it is
// watched.
class EntriesMadeOrMovedIn {
public:
    explicit EntriesMadeOrMovedIn(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_) ::inotify_add_watch(fd_.get(), folder.c_str(), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> moved;
        alignas(inotify_event) char buffer[8192];
        for (ssize_t got; (got = ::read(fd_.get(), buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0) moved.emplace_back(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        return moved;
    }

private:
    support::UniqueFd fd_;
};

// The editor's save: a new file renamed over the document, right before the
// engine's own rename of the document, once.
class SaveOverBeforeMove : public support::SystemCalls {
public:
    SaveOverBeforeMove(std::string document, std::string saved) : document_(std::move(document)), saved_(std::move(saved)) {}
    int renameNoReplace(const char* from, const char* to) const override {
        if (!saved_.empty() && document_ == from) {
            std::rename(saved_.c_str(), document_.c_str());
            saved_.clear();
        }
        return SystemCalls::renameNoReplace(from, to);
    }

private:
    std::string document_;
    mutable std::string saved_;
};

// Makes the records look as those written before folder identities were
// kept, which keep the older rules.
void forgetFolderIdentities(FilingFixture& f, const UUID& id) {
    FilingOperation operation = *f.journal->storedOperation(id);
    operation.sourceFolderIdentity.reset();
    f.journal->update(operation);
    for (FilingStep step : f.journal->storedSteps(id)) {
        step.destinationFolderIdentity.reset();
        f.journal->update(step);
    }
}

}  // namespace

// The document saved over between its check and its move: the move is
// recorded with the file it carried, the filing is not reported completed,
// and undo brings the new version back to the inbox. That version is the
// user's, not the document: the copies of the approved bytes stay, named by
// the refusal, until the user moves it away; then the same undo ends with
// the approved bytes back in the inbox.
TEST(LastCopy, AVersionSavedOverTheDocumentDuringItsMoveGoesBackByUndo) {
    for (const int folders : {2, 3}) {
        SCOPED_TRACE(std::to_string(folders) + " folders");
        SeveralFolders d(folders, true, kDocument());
        const std::string saved = d.f.write("inbox/.doc.pdf.tmp", kNewVersion);
        const std::string savedIdentity = statIdentity(saved);
        SaveOverBeforeMove calls(d.source, saved);
        FilingResult filed;
        {
            const support::ScopedSystemCalls scope(calls);
            filed = d.f.filer.execute(*d.plan);
        }
        const std::string& moved = d.destinations.back();
        EXPECT_EQ(filed, (FilingResult{d.id(), FilingOperationState::partial,
                                       FilingError::outputChanged(url(moved)).description()}));
        EXPECT_EQ(support::testing::readFile(moved), kNewVersion);
        const FilingStep move = d.steps().back();
        EXPECT_EQ(move.state, FilingStepState::completed);
        EXPECT_EQ(move.publishedFileIdentity, savedIdentity);
        EXPECT_EQ(move.observedFingerprint, DocumentHash::hash(url(moved)));

        EXPECT_EQ(d.f.filer.undo(d.id()), (FilingResult{d.id(), FilingOperationState::blocked,
                                                        FilingError::documentPlaceTaken(url(d.source)).description()}));
        EXPECT_EQ(support::testing::readFile(d.source), kNewVersion);
        EXPECT_EQ(statIdentity(d.source), savedIdentity);
        for (std::size_t copy = 0; copy + 1 < d.destinations.size(); ++copy)
            EXPECT_EQ(support::testing::readFile(d.destinations[copy]), kDocument());

        const std::string keptByTheUser = d.f.path("Neue Fassung.pdf");
        std::filesystem::rename(d.source, keptByTheUser);
        const FilingResult undone = d.f.filer.undo(d.id());
        EXPECT_EQ(undone, (FilingResult{d.id(), FilingOperationState::undone, std::nullopt}));
        EXPECT_TRUE(undone.documentInPlace);
        EXPECT_EQ(support::testing::readFile(d.source), kDocument());
        EXPECT_EQ(support::testing::readFile(keptByTheUser), kNewVersion);
        expectNothingOfOursLeft(d);
    }
}

// What the user removed or put in the way before an undo of a completed
// filing into two folders, the document kept, and what the one undo does.
TEST(LastCopy, UndoKeepsTheDocumentsBytesWhereTheUserFindsThem) {
    enum class Outcome { restored, restoredNothingLeftToRestore, refusedUntouched };
    struct Row {
        const char* name;
        std::function<void(SeveralFolders&)> change;
        Outcome outcome;
        // The refusal, for a refused row.
        std::function<FilingError(SeveralFolders&)> refusal;
    };
    const auto removeDocument = [](SeveralFolders& d) { std::filesystem::remove(d.source); };
    const std::vector<Row> rows = {
        {"document removed", removeDocument, Outcome::restored, nullptr},
        {"document and the first copy removed",
         [&](SeveralFolders& d) {
             removeDocument(d);
             std::filesystem::remove(d.destinations[0]);
         },
         Outcome::restored, nullptr},
        {"document and the last copy removed",
         [&](SeveralFolders& d) {
             removeDocument(d);
             std::filesystem::remove(d.destinations[1]);
         },
         Outcome::restored, nullptr},
        {"document removed, a restore stopped half way",
         [&](SeveralFolders& d) {
             removeDocument(d);
             support::testing::writeFile(restoreName(d), kDocument().substr(0, 70000));
         },
         Outcome::restored, nullptr},
        {"everything removed",
         [&](SeveralFolders& d) {
             removeDocument(d);
             for (const auto& destination : d.destinations) std::filesystem::remove(destination);
         },
         Outcome::restoredNothingLeftToRestore, nullptr},
        {"document removed, a foreign file under the restore name",
         [&](SeveralFolders& d) {
             removeDocument(d);
             support::testing::writeFile(restoreName(d), "nicht von uns");
         },
         Outcome::refusedUntouched,
         [](SeveralFolders& d) { return FilingError::discardPreparedEvidence(url(restoreName(d))); }},
        {"document removed, a restore written whole but not yet renamed",
         [&](SeveralFolders& d) {
             removeDocument(d);
             support::testing::writeFile(restoreName(d), kDocument());
         },
         Outcome::restored, nullptr},
        {"document put back by the user, a restore stopped half way",
         [&](SeveralFolders& d) { support::testing::writeFile(restoreName(d), kDocument().substr(0, 70000)); },
         Outcome::restored, nullptr},
        {"every copy removed, a restore written whole but not yet renamed",
         [&](SeveralFolders& d) {
             removeDocument(d);
             for (const auto& destination : d.destinations) std::filesystem::remove(destination);
             support::testing::writeFile(restoreName(d), kDocument());
         },
         Outcome::restored, nullptr},
        // Only the hidden file holds any of the document: it stays, named.
        {"every copy removed, a restore stopped half way",
         [&](SeveralFolders& d) {
             removeDocument(d);
             for (const auto& destination : d.destinations) std::filesystem::remove(destination);
             support::testing::writeFile(restoreName(d), kDocument().substr(0, 70000));
         },
         Outcome::refusedUntouched,
         [](SeveralFolders& d) { return FilingError::discardPreparedEvidence(url(restoreName(d))); }},
        // Another file under the document's name is never taken for it:
        // while it stands there, the filed copies hold the filed bytes.
        {"next month's scan under the document's name",
         [&](SeveralFolders& d) {
             removeDocument(d);
             support::testing::writeFile(d.source, support::testing::randomBytes(150000, 99));
         },
         Outcome::refusedUntouched, [](SeveralFolders& d) { return FilingError::documentPlaceTaken(url(d.source)); }},
        // The document cut short where it stands by a program that set its
        // time back (truncate, then touch -d; an archiver, a sync tool):
        // written to all the same, as its change time tells, and the
        // user's. Only a power cut leaves the document cut short untouched.
        {"the document emptied, its time set back",
         [&](SeveralFolders& d) { ASSERT_TRUE(support::testing::cutShortWithItsTimeSetBack(d.source, 0)); },
         Outcome::refusedUntouched, [](SeveralFolders& d) { return FilingError::documentPlaceTaken(url(d.source)); }},
        {"the document cut short to its first bytes, its time set back",
         [&](SeveralFolders& d) { ASSERT_TRUE(support::testing::cutShortWithItsTimeSetBack(d.source, 70000)); },
         Outcome::refusedUntouched, [](SeveralFolders& d) { return FilingError::documentPlaceTaken(url(d.source)); }},
        {"the document cut short, its time set back, a restore written whole but not yet renamed",
         [&](SeveralFolders& d) {
             ASSERT_TRUE(support::testing::cutShortWithItsTimeSetBack(d.source, 70000));
             support::testing::writeFile(restoreName(d), kDocument());
         },
         Outcome::refusedUntouched, [](SeveralFolders& d) { return FilingError::documentPlaceTaken(url(d.source)); }},
        // A record from before the document's stamp was kept proves no
        // file: whatever stands there is the user's.
        {"the document cut short, its time set back, a record without its stamp",
         [&](SeveralFolders& d) {
             ASSERT_TRUE(support::testing::cutShortWithItsTimeSetBack(d.source, 70000));
             FilingOperation operation = *d.f.journal->storedOperation(d.id());
             operation.sourceFileStamp.reset();
             operation.sourceFileGeneration.reset();
             d.f.journal->update(operation);
         },
         Outcome::refusedUntouched, [](SeveralFolders& d) { return FilingError::documentPlaceTaken(url(d.source)); }},
        // The same bytes written by the user since, into the document or
        // into a file made anew at its name, are the user's: its writer may
        // not be done.
        {"the document emptied by the user",
         [&](SeveralFolders& d) { support::testing::writeFile(d.source, ""); }, Outcome::refusedUntouched,
         [](SeveralFolders& d) { return FilingError::documentPlaceTaken(url(d.source)); }},
        {"the document's first bytes written over it by the user",
         [&](SeveralFolders& d) { support::testing::writeFile(d.source, kDocument().substr(0, 70000)); },
         Outcome::refusedUntouched, [](SeveralFolders& d) { return FilingError::documentPlaceTaken(url(d.source)); }},
        {"a new file with the document's first bytes under its name",
         [&](SeveralFolders& d) {
             removeDocument(d);
             support::testing::writeFile(d.source, kDocument().substr(0, 9));
         },
         Outcome::refusedUntouched, [](SeveralFolders& d) { return FilingError::documentPlaceTaken(url(d.source)); }},
        // Copied back with its times kept (cp -p) from a part the user had
        // made before: older than the filing, and still another file.
        {"a new file with the document's first bytes and older times under its name",
         [&](SeveralFolders& d) {
             removeDocument(d);
             support::testing::writeFile(d.source, kDocument().substr(0, 70000));
             const struct timespec older[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 7200, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, d.source.c_str(), older, 0), 0);
         },
         Outcome::refusedUntouched, [](SeveralFolders& d) { return FilingError::documentPlaceTaken(url(d.source)); }},
        {"a file with the document's first bytes and more of its own",
         [&](SeveralFolders& d) { support::testing::writeFile(d.source, kDocument().substr(0, 70000) + "fremd"); },
         Outcome::refusedUntouched, [](SeveralFolders& d) { return FilingError::documentPlaceTaken(url(d.source)); }},
        {"the user's edited version in the document's place",
         [&](SeveralFolders& d) { support::testing::writeFile(d.source, kDocument() + "%% bearbeitet"); },
         Outcome::refusedUntouched, [](SeveralFolders& d) { return FilingError::documentPlaceTaken(url(d.source)); }},
        {"inbox folder removed",
         [](SeveralFolders& d) { std::filesystem::remove_all(d.f.path("inbox")); },
         Outcome::refusedUntouched,
         [](SeveralFolders& d) { return FilingError::documentFolderUnavailable(url(d.f.path("inbox"))); }},
        {"a folder in the document's place",
         [&](SeveralFolders& d) {
             removeDocument(d);
             std::filesystem::create_directory(d.source);
         },
         Outcome::refusedUntouched,
         [](SeveralFolders& d) { return FilingError::documentPlaceTaken(url(d.source)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SeveralFolders d(2, false, kDocument());
        ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
        row.change(d);
        const auto before = snapshot(d.f.folder.path());

        const FilingResult undone = d.f.filer.undo(d.id());
        if (row.outcome == Outcome::refusedUntouched) {
            EXPECT_EQ(undone, (FilingResult{d.id(), FilingOperationState::blocked, row.refusal(d).description()}));
            EXPECT_EQ(snapshot(d.f.folder.path()), before);
            continue;
        }
        EXPECT_EQ(undone, (FilingResult{d.id(), FilingOperationState::undone, std::nullopt}));
        EXPECT_EQ(undone.documentInPlace, row.outcome == Outcome::restored);
        if (row.outcome == Outcome::restored) EXPECT_EQ(support::testing::readFile(d.source), kDocument());
        else EXPECT_FALSE(exists(d.source));
        expectNothingOfOursLeft(d);
        // Ended: a second undo has nothing more to do.
        EXPECT_EQ(d.f.filer.undo(d.id()).state, FilingOperationState::undone);
    }
}

// The inbox refuses the document's return: every copy stays, and once the
// inbox takes files again the same undo ends.
TEST(LastCopy, AnInboxThatRefusesTheDocumentKeepsEveryCopyAsOrdinaryUser) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder modes";
    SeveralFolders d(3, false, kDocument());
    ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
    std::filesystem::remove(d.source);
    std::filesystem::permissions(d.f.path("inbox"), std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
    const auto before = snapshot(d.f.folder.path());
    EXPECT_EQ(d.f.filer.undo(d.id()).state, FilingOperationState::blocked);
    EXPECT_EQ(snapshot(d.f.folder.path()), before);

    std::filesystem::permissions(d.f.path("inbox"), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    EXPECT_EQ(d.f.filer.undo(d.id()).state, FilingOperationState::undone);
    EXPECT_EQ(support::testing::readFile(d.source), kDocument());
    expectNothingOfOursLeft(d);
}

// A copy on a volume that is no longer mounted is not taken as removed by
// the user: undo stops and names the folder, and ends once the volume is
// back. The volume stays alive, reachable elsewhere, while it is unmounted
// from the folder the filing used.
TEST(LastCopy, ACopyOnAnUnmountedVolumeIsNeverTakenAsRemoved) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a volume needs root";
    for (const bool recordedBefore : {false, true})
    for (const bool intoASubfolder : {false, true})
        for (const bool documentRemoved : {false, true}) {
            SCOPED_TRACE(std::string(intoASubfolder ? "into a folder on the volume" : "into the volume's root") +
                         (documentRemoved ? ", document removed" : "") +
                         (recordedBefore ? ", recorded without folder identities" : ""));
            FilingFixture f;
            f.makeFolder("inbox");
            const std::string source = f.write("inbox/Rechnung.pdf", kDocument());
            const std::string share = f.makeFolder("archiv");
            const std::string kept = f.makeFolder("kept");
            if (::mount("tmpfs", share.c_str(), "tmpfs", 0, "size=4m,mode=0755") != 0)
                GTEST_SKIP() << "tmpfs cannot be mounted here";
            struct Unmount {
                std::string share, kept;
                ~Unmount() {
                    ::umount2(share.c_str(), MNT_DETACH);
                    ::umount2(kept.c_str(), MNT_DETACH);
                }
            } unmount{share, kept};
            ASSERT_EQ(::mount(share.c_str(), kept.c_str(), nullptr, MS_BIND, nullptr), 0);
            const std::string folder = intoASubfolder ? share + "/A" : share;
            std::filesystem::create_directories(folder);
            const std::string other = f.makeFolder("B");
            FilingPlan plan(UUID::random(), url(source), {url(folder + "/x.pdf"), url(other + "/x.pdf")}, std::nullopt);
            ASSERT_EQ(f.filer.execute(plan).state, FilingOperationState::completed);
            if (recordedBefore) forgetFolderIdentities(f, plan.id());
            if (documentRemoved) std::filesystem::remove(source);

            ASSERT_EQ(::umount2(share.c_str(), 0), 0);
            const FilingResult stopped = f.filer.undo(plan.id());
            EXPECT_EQ(stopped, (FilingResult{plan.id(), FilingOperationState::blocked,
                                             FilingError::destinationFolderUnavailable(url(folder)).description()}));
            // Refused before anything was touched: the other copy is there,
            // and a removed document is not written back yet.
            const std::string onTheVolume = kept + (intoASubfolder ? "/A" : "") + "/x.pdf";
            EXPECT_TRUE(support::testing::readFile(onTheVolume) == kDocument());
            EXPECT_TRUE(support::testing::readFile(other + "/x.pdf") == kDocument());
            EXPECT_EQ(exists(source), !documentRemoved);

            ASSERT_EQ(::mount(kept.c_str(), share.c_str(), nullptr, MS_BIND, nullptr), 0);
            if (recordedBefore && documentRemoved) {
                // A filing that only copied recorded nothing that proves the
                // inbox to be the folder filed from: the document is not
                // written back there, and once the user put it back the same
                // undo ends.
                EXPECT_EQ(f.filer.undo(plan.id()),
                          (FilingResult{plan.id(), FilingOperationState::blocked,
                                        FilingError::documentFolderUnavailable(url(f.path("inbox"))).description()}));
                EXPECT_TRUE(support::testing::readFile(onTheVolume) == kDocument());
                EXPECT_TRUE(support::testing::readFile(other + "/x.pdf") == kDocument());
                EXPECT_FALSE(exists(source));
                std::filesystem::copy_file(other + "/x.pdf", source);
            }
            EXPECT_EQ(f.filer.undo(plan.id()).state, FilingOperationState::undone);
            EXPECT_FALSE(exists(onTheVolume));
            EXPECT_FALSE(exists(other + "/x.pdf"));
            EXPECT_TRUE(support::testing::readFile(source) == kDocument());
        }
}

// The user removes the document while undo runs, at either side of a
// copy's move into its undo quarantine, for each copy in turn: the
// document's place is looked at again right before a copy goes, and the
// document is written back from a copy still in hand. Where the user put
// another document under its name instead, that copy goes back to its
// name, visible, and the undo stops naming the other document.
TEST(LastCopy, TheDocumentRemovedWhileUndoRunsIsWrittenBackBeforeTheCopyGoes) {
    const std::string nextScan = support::testing::randomBytes(120000, 77);
    for (const bool replaced : {false, true})
        for (const int folders : {2, 3})
            for (const Kind point : {Kind::beforeUndoQuarantine, Kind::afterUndoQuarantine})
                for (int copy = 0; copy < folders; ++copy) {
                    SCOPED_TRACE(std::string(replaced ? "replaced" : "removed") + ", " + std::to_string(folders) +
                                 " folders, " + std::string(name(point)) + " of copy " + std::to_string(copy));
                    SeveralFolders d(folders, false, kDocument());
                    ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
                    const UUID stepID = d.step(copy).id;
                    d.f.filer.crashInjector = [&](const FilingCrashPoint& at) {
                        if (at.kind != point || at.stepID != stepID) return;
                        std::filesystem::remove(d.source);
                        if (replaced) support::testing::writeFile(d.source, nextScan);
                    };
                    const FilingResult undone = d.f.filer.undo(d.id());
                    if (replaced) {
                        EXPECT_EQ(undone, (FilingResult{d.id(), FilingOperationState::blocked,
                                                        FilingError::documentPlaceTaken(url(d.source)).description()}));
                        EXPECT_EQ(support::testing::readFile(d.source), nextScan);
                        // The copy being removed is back under its name.
                        EXPECT_EQ(support::testing::readFile(d.destinations[static_cast<std::size_t>(copy)]),
                                  kDocument());
                        EXPECT_TRUE(filingSiblings(d.folders[static_cast<std::size_t>(copy)]).empty());
                        continue;
                    }
                    EXPECT_EQ(undone, (FilingResult{d.id(), FilingOperationState::undone, std::nullopt}));
                    EXPECT_TRUE(undone.documentInPlace);
                    EXPECT_EQ(support::testing::readFile(d.source), kDocument());
                    expectNothingOfOursLeft(d);
                }
}

// An editor saved over the document right before the move's rename, and
// the program died before the move was recorded: the version the rename
// carried is named and stays, and so does the copy of the original, until
// the user moves that version away; then the same undo ends with the
// original back in the inbox.
TEST(LastCopy, AVersionAMoveCarriedBeforeAKillStaysUntilTheUserMovesIt) {
    SeveralFolders d(2, true, kDocument());
    const std::string saved = d.f.write("inbox/.doc.pdf.tmp", kNewVersion);
    SaveOverBeforeMove calls(d.source, saved);
    d.f.filer.crashInjector = [&](const FilingCrashPoint& point) {
        if (point.kind == Kind::afterPublished && d.steps().back().id == point.stepID) throw std::runtime_error("killed");
    };
    {
        const support::ScopedSystemCalls scope(calls);
        d.f.filer.execute(*d.plan);
    }
    d.f.filer.crashInjector = nullptr;
    const std::string& moved = d.destinations.back();
    ASSERT_EQ(support::testing::readFile(moved), kNewVersion);
    ASSERT_EQ(d.steps().back().state, FilingStepState::prepared);

    const auto before = snapshot(d.f.folder.path());
    EXPECT_EQ(d.f.filer.undo(d.id()),
              (FilingResult{d.id(), FilingOperationState::blocked, FilingError::outputNotOwned(url(moved)).description()}));
    EXPECT_EQ(snapshot(d.f.folder.path()), before);

    const std::string keptByTheUser = d.f.path("Neue Fassung.pdf");
    std::filesystem::rename(moved, keptByTheUser);
    const FilingResult undone = d.f.filer.undo(d.id());
    EXPECT_EQ(undone, (FilingResult{d.id(), FilingOperationState::undone, std::nullopt}));
    EXPECT_TRUE(undone.documentInPlace);
    EXPECT_EQ(support::testing::readFile(d.source), kDocument());
    EXPECT_EQ(support::testing::readFile(keptByTheUser), kNewVersion);
    expectNothingOfOursLeft(d);
}

// The user removed the moved document and put another one under its name
// in the inbox: undo refuses before it records anything, and once that
// other document is moved away, the undo that ends names the moved
// document it did not find.
TEST(LastCopy, AMovedDocumentTheUserRemovedIsNamedByTheUndoThatEnds) {
    SeveralFolders d(3, true, kDocument());
    ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
    const std::string& moved = d.destinations.back();
    std::filesystem::remove(moved);
    support::testing::writeFile(d.source, "der n\u00E4chste Scan");
    const std::vector<FilingStep> before = d.steps();

    EXPECT_EQ(d.f.filer.undo(d.id()),
              (FilingResult{d.id(), FilingOperationState::blocked, FilingError::documentPlaceTaken(url(d.source)).description()}));
    EXPECT_EQ(d.steps().back().state, before.back().state);

    std::filesystem::rename(d.source, d.f.path("n\u00E4chster Scan.pdf"));
    const FilingResult undone = d.f.filer.undo(d.id());
    EXPECT_EQ(undone.state, FilingOperationState::undone);
    EXPECT_EQ(undone.outputsNotFound, std::vector<support::FileURL>{url(moved)});
    EXPECT_TRUE(undone.documentInPlace);
    EXPECT_TRUE(support::testing::readFile(d.source) == kDocument());
    expectNothingOfOursLeft(d);
}

// The inbox folder made anew at its path after a filing with a copy and the
// move: undo never moves the document out of that folder. Where the move
// already happened, undo refuses and names the inbox, and once the user put
// the PDF back there as the refusal asks, one undo ends; where it never
// happened and the user carried the document into the new folder, undo
// reverses the copy and leaves the document where it is.
TEST(LastCopy, UndoNeverMovesTheDocumentOutOfAnInboxMadeAnew) {
    enum class Filed { completed, stoppedAfterTheMove, stoppedBeforeTheMove };
    for (const int folders : {2, 3})
    for (const Filed filed : {Filed::completed, Filed::stoppedAfterTheMove, Filed::stoppedBeforeTheMove}) {
        SCOPED_TRACE(std::to_string(folders) + " folders, " +
                     (filed == Filed::completed             ? "completed"
                      : filed == Filed::stoppedAfterTheMove ? "stopped once the move was done"
                                                            : "stopped once the move was prepared"));
        SeveralFolders d(folders, true, kDocument());
        const std::string& moved = d.destinations.back();
        if (filed != Filed::completed) {
            const Kind at = filed == Filed::stoppedAfterTheMove ? Kind::afterPublished : Kind::afterPrepared;
            d.f.filer.crashInjector = [&](const FilingCrashPoint& point) {
                if (point.kind == at && point.stepID == d.steps().back().id) throw std::runtime_error("killed");
            };
        }
        d.f.filer.execute(*d.plan);
        d.f.filer.crashInjector = nullptr;
        ASSERT_EQ(exists(moved), filed != Filed::stoppedBeforeTheMove);

        // The old folder stays aside, so the new one cannot get its inode.
        const std::string inbox = d.f.path("inbox");
        std::filesystem::rename(inbox, inbox + " alt");
        std::filesystem::create_directory(inbox);
        if (filed == Filed::stoppedBeforeTheMove) {
            std::filesystem::rename(inbox + " alt/doc.pdf", d.source);
            EXPECT_EQ(d.f.filer.undo(d.id()).state, FilingOperationState::undone);
            EXPECT_EQ(statIdentity(d.source), d.sourceIdentity);
            EXPECT_TRUE(support::testing::readFile(d.source) == kDocument());
            expectNothingOfOursLeft(d);
            continue;
        }

        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(d.f.filer.undo(d.id()),
                      (FilingResult{d.id(), FilingOperationState::blocked,
                                    FilingError::documentFolderUnavailable(url(inbox)).description()}));
            EXPECT_TRUE(std::filesystem::is_empty(inbox));
            for (const std::string& destination : d.destinations)
                EXPECT_TRUE(support::testing::readFile(destination) == kDocument()) << destination;
        }

        std::filesystem::rename(moved, d.source);
        const FilingResult undone = d.f.filer.undo(d.id());
        EXPECT_EQ(undone, (FilingResult{d.id(), FilingOperationState::undone, std::nullopt}));
        EXPECT_TRUE(undone.documentInPlace);
        EXPECT_TRUE(undone.outputsNotFound.empty());
        EXPECT_EQ(statIdentity(d.source), d.sourceIdentity);
        expectNothingOfOursLeft(d);
        const auto before = snapshot(d.f.folder.path());
        EXPECT_EQ(d.f.filer.undo(d.id()).state, FilingOperationState::undone);
        EXPECT_EQ(snapshot(d.f.folder.path()), before);
    }
}

namespace {

// The file a refusal for the inbox folder names for the user to put back,
// and whether it is the moved document; none where it names none.
std::optional<std::pair<std::string, FilingError::NamedFile>> fileToPutBack(const FilingResult& refused) {
    if (!refused.cause) return std::nullopt;
    try {
        std::rethrow_exception(refused.cause);
    } catch (const FilingError& error) {
        if (error.errorCase() == FilingError::Case::documentFolderUnavailable && error.destinationURL())
            return std::make_pair(error.destinationURL()->path(), error.namedFile());
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace

// The user puts the PDF back by copying it, from where the move put it or
// from a filed copy, into the inbox as it was or into one made anew since:
// its approved bytes stand in its place, so nothing needs to go into the
// inbox folder and one undo ends, every filed file gone. Made anew, the
// refusal before names the moved PDF as the file to put back.
TEST(LastCopy, ThePDFCopiedBackEndsUndoWhateverItsFolder) {
    enum class From { movedDocument, filedCopy };
    for (const int folders : {1, 2, 3})
    for (const bool madeAnew : {true, false})
    for (const From from : {From::movedDocument, From::filedCopy}) {
        if (folders == 1 && from == From::filedCopy) continue;
        SCOPED_TRACE(std::to_string(folders) + " folders, copied back from " +
                     (from == From::movedDocument ? "the moved PDF" : "a filed copy") +
                     (madeAnew ? " into an inbox made anew" : " into the inbox as it was"));
        SeveralFolders d(folders, true, kDocument());
        ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
        const std::string inbox = d.f.path("inbox");
        const std::string& moved = d.destinations.back();
        if (madeAnew) {
            std::filesystem::rename(inbox, inbox + " alt");
            std::filesystem::create_directory(inbox);
            const FilingResult refused = d.f.filer.undo(d.id());
            ASSERT_EQ(refused.state, FilingOperationState::blocked);
            EXPECT_EQ(fileToPutBack(refused), std::make_pair(moved, FilingError::NamedFile::movedDocument));
            EXPECT_TRUE(support::testing::readFile(moved) == kDocument());
            EXPECT_TRUE(std::filesystem::is_empty(inbox));
        }

        std::filesystem::copy_file(from == From::movedDocument ? moved : d.destinations.front(), d.source);
        const FilingResult undone = d.f.filer.undo(d.id());
        EXPECT_EQ(undone, (FilingResult{d.id(), FilingOperationState::undone, std::nullopt}));
        EXPECT_TRUE(undone.documentInPlace);
        EXPECT_TRUE(undone.outputsNotFound.empty());
        EXPECT_TRUE(support::testing::readFile(d.source) == kDocument());
        expectNothingOfOursLeft(d);
        const auto before = snapshot(d.f.folder.path());
        EXPECT_EQ(d.f.filer.undo(d.id()).state, FilingOperationState::undone);
        EXPECT_EQ(snapshot(d.f.folder.path()), before);
    }
}

// The inbox made anew holds a hidden file under the name undo writes the
// document back through, copied along with the old folder's files: undo
// proves nothing of a folder made anew and removes nothing from it, also
// the undo that ends through the PDF copied back.
TEST(LastCopy, AnInboxMadeAnewKeepsAFileUnderTheWriteBacksName) {
    for (const int folders : {2, 3}) {
        SCOPED_TRACE(std::to_string(folders) + " folders");
        SeveralFolders d(folders, true, kDocument());
        ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
        const std::string inbox = d.f.path("inbox");
        std::filesystem::rename(inbox, inbox + " alt");
        std::filesystem::create_directory(inbox);
        const std::string hidden = restoreName(d);
        support::testing::writeFile(hidden, kDocument());
        std::filesystem::copy_file(d.destinations.back(), d.source);

        const FilingResult undone = d.f.filer.undo(d.id());
        EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
        EXPECT_TRUE(support::testing::readFile(d.source) == kDocument());
        ASSERT_TRUE(exists(hidden));
        EXPECT_TRUE(support::testing::readFile(hidden) == kDocument());
        for (const std::string& folder : d.folders) EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
    }
}

// In an inbox made anew, a file in the PDF's place that is not the PDF (a
// copy cut short, another document) is named as such before the folder is
// judged: no PDF put back by hand could take a place that is taken.
TEST(LastCopy, AFileThatIsNotThePDFInAnInboxMadeAnewIsNamedAsSuch) {
    for (const int folders : {1, 2, 3})
    for (const bool truncated : {true, false}) {
        SCOPED_TRACE(std::to_string(folders) + " folders, " + (truncated ? "a copy cut short" : "another document"));
        SeveralFolders d(folders, true, kDocument());
        ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
        const std::string inbox = d.f.path("inbox");
        std::filesystem::rename(inbox, inbox + " alt");
        std::filesystem::create_directory(inbox);
        support::testing::writeFile(d.source, truncated ? kDocument().substr(0, kDocument().size() / 2) : kNewVersion);
        const auto before = snapshot(d.f.folder.path());
        EXPECT_EQ(d.f.filer.undo(d.id()), (FilingResult{d.id(), FilingOperationState::blocked,
                                                        FilingError::documentPlaceTaken(url(d.source)).description()}));
        EXPECT_EQ(snapshot(d.f.folder.path()), before);
    }
}

// A copy the user made of the moved PDF that holds other bytes than the
// approved ones (the moved PDF was edited, then copied back) is not the
// document: the moved PDF stays, and so does every copy.
TEST(LastCopy, AnEditedPDFCopiedBackIsNotTheDocument) {
    for (const int folders : {2, 3}) {
        SCOPED_TRACE(std::to_string(folders) + " folders");
        SeveralFolders d(folders, true, kDocument());
        ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
        support::testing::writeFile(d.source, kNewVersion);
        const auto before = snapshot(d.f.folder.path());
        const FilingResult refused = d.f.filer.undo(d.id());
        EXPECT_EQ(refused, (FilingResult{d.id(), FilingOperationState::blocked,
                                         FilingError::documentPlaceTaken(url(d.source)).description()}));
        EXPECT_EQ(snapshot(d.f.folder.path()), before);
    }
}

// A filed copy edited since holds the undo once the copies after it are
// gone (the last first): the refusal says which this undo removed, and
// nothing it kept.
TEST(LastCopy, ARefusalNamesTheCopiesThisUndoRemoved) {
    for (const int folders : {2, 3}) {
        SCOPED_TRACE(std::to_string(folders) + " folders");
        SeveralFolders d(folders, false, kDocument());
        ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
        support::testing::writeFile(d.destinations.front(), kNewVersion);
        const FilingResult refused = d.f.filer.undo(d.id());
        EXPECT_EQ(refused, (FilingResult{d.id(), FilingOperationState::blocked,
                                         FilingError::outputChanged(url(d.destinations.front())).description()}));
        std::vector<support::FileURL> removed;
        for (auto destination = d.destinations.rbegin(); destination + 1 != d.destinations.rend(); ++destination)
            removed.push_back(url(*destination));
        EXPECT_EQ(refused.outputsRemoved, removed);
        EXPECT_FALSE(refused.filedBytesKeptAt);
        for (const support::FileURL& each : removed) EXPECT_FALSE(exists(each.path()));

        // The next refusal removed nothing more.
        EXPECT_TRUE(d.f.filer.undo(d.id()).outputsRemoved.empty());
    }
}

namespace {

// A filing completed with its last folder by the move, the inbox then
// made anew (or kept) and the moved PDF copied back into it by the user.
struct CopiedBack {
    SeveralFolders d;
    CopiedBack(int folders, bool madeAnew) : d(folders, true, kDocument()) {
        EXPECT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
        const std::string inbox = d.f.path("inbox");
        if (madeAnew) {
            std::filesystem::rename(inbox, inbox + " alt");
            std::filesystem::create_directory(inbox);
        }
        std::filesystem::copy_file(d.destinations.back(), d.source);
    }
};

}  // namespace

// The user copied the moved PDF back into an inbox made anew, and removes
// it again at one call of the undo, up to the unlink of the last filed
// file: a refusal for the inbox always names a visible file that holds the
// approved bytes, also where the file undo was about to remove lay in its
// hidden quarantine at that moment (or says where it wrote the bytes in
// hand back); copied back from there, one undo ends.
TEST(LastCopy, ARefusalForAnInboxMadeAnewNamesAVisibleFileAtEveryCallOfUndo) {
    for (const int folders : {1, 2, 3}) {
        std::size_t moments = 0;
        {
            CopiedBack clean(folders, true);
            moments = clean.d.undoCallUnlinkingTheLastFiledFile();
            ASSERT_EQ(clean.d.f.journal->storedOperation(clean.d.id())->state, FilingOperationState::undone);
            ASSERT_GT(moments, 0u);
        }
        // Removed before undo looked at the inbox, the PDF leaves it
        // nothing but the refusal for the folder: some moments must try it.
        std::size_t refusedForTheInbox = 0;
        for (std::size_t at = 1; at <= moments; ++at) {
            SCOPED_TRACE(std::to_string(folders) + " folders, the PDF removed again at call " + std::to_string(at) +
                         " of " + std::to_string(moments));
            CopiedBack run(folders, true);
            SeveralFolders& d = run.d;
            const support::testing::ActionAtCall calls(at, [&] { std::filesystem::remove(d.source); });
            FilingResult refused;
            {
                const support::ScopedSystemCalls scope(calls);
                refused = d.f.filer.undo(d.id());
            }
            if (refused.failure != FilingError::documentFolderUnavailable(url(d.f.path("inbox"))).description())
                continue;
            ++refusedForTheInbox;
            // Named by the refusal, or, where the bytes in hand were written
            // back after the unlink, by where they were kept.
            const auto named = fileToPutBack(refused);
            if (!named && !refused.filedBytesKeptAt) {
                ADD_FAILURE() << "no file named to put back";
                continue;
            }
            const std::string file = named ? named->first : refused.filedBytesKeptAt->path();
            EXPECT_NE(std::filesystem::path(file).filename().string().front(), '.') << file;
            ASSERT_TRUE(exists(file)) << refused.failure.value_or("");
            EXPECT_TRUE(support::testing::readFile(file) == kDocument()) << file;

            std::filesystem::copy_file(file, d.source);
            const FilingResult undone = d.f.filer.undo(d.id());
            EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
            EXPECT_TRUE(support::testing::readFile(d.source) == kDocument());
            expectNothingOfOursLeft(d);
        }
        EXPECT_GT(refusedForTheInbox, 0u) << folders << " folders";
    }
}

// The user linked the moved PDF back into the inbox (a hard link: the very
// file the move put there), and the undo was killed right after it renamed
// the moved PDF into its quarantine, before the journal knew. The next
// undo ends without leaving the quarantine behind, and the document stays.
TEST(LastCopy, APDFLinkedBackEndsUndoAfterAKillAtTheMovedPDFsQuarantine) {
    for (const int folders : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(folders) + " folders");
        const auto linkedBack = [folders] {
            auto d = std::make_unique<SeveralFolders>(folders, true, kDocument());
            EXPECT_EQ(d->f.filer.execute(*d->plan).state, FilingOperationState::completed);
            std::filesystem::create_hard_link(d->destinations.back(), d->source);
            return d;
        };
        // The call right after the moved PDF's rename into its quarantine.
        std::size_t afterRename = 0;
        {
            const auto clean = linkedBack();
            const support::testing::ActionAtCall counting;
            {
                const support::ScopedSystemCalls scope(counting);
                ASSERT_EQ(clean->f.filer.undo(clean->id()).state, FilingOperationState::undone);
            }
            const std::string movedQuarantine = undoQuarantineURL(clean->step(folders - 1)).path();
            for (std::size_t index = 0; index < counting.calls().size() && !afterRename; ++index)
                if (counting.calls()[index].name == "rename" && counting.calls()[index].path.ends_with(movedQuarantine))
                    afterRename = index + 2;
            ASSERT_GT(afterRename, 0u);
        }

        const auto d = linkedBack();
        // A kill: the journal takes nothing from then on.
        const support::testing::ActionAtCall kill(afterRename, [&] {
            d->f.journal->setFaultInjector([](const InMemoryFilingJournal::CallRecord&) {
                throw std::runtime_error("killed");
            });
            throw std::runtime_error("killed");
        });
        {
            const support::ScopedSystemCalls scope(kill);
            d->f.filer.undo(d->id());
        }
        d->f.journal->setFaultInjector(nullptr);
        ASSERT_TRUE(exists(undoQuarantineURL(d->step(folders - 1)).path()));

        const FilingResult undone = d->f.filer.undo(d->id());
        EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
        EXPECT_TRUE(support::testing::readFile(d->source) == kDocument());
        expectNothingOfOursLeft(*d);
    }
}

// The folder of a copy is away (renamed, as a stick unplugged would be):
// undo refuses and names the folder, and discard, asked next, names it as
// well instead of sending the user back to undo.
TEST(LastCopy, DiscardWaitsForAFolderThatIsAwayAsUndoDoes) {
    for (const int folders : {2, 3}) {
        SCOPED_TRACE(std::to_string(folders) + " folders");
        SeveralFolders d(folders, false, kDocument());
        ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
        // The last folder, so that discard meets copies it could name first.
        const std::string& folder = d.folders.back();
        std::filesystem::rename(folder, folder + " alt");
        const std::string away = FilingError::destinationFolderUnavailable(url(folder)).description();
        const auto before = snapshot(d.f.folder.path());
        EXPECT_EQ(d.f.filer.undo(d.id()), (FilingResult{d.id(), FilingOperationState::blocked, away}));
        EXPECT_EQ(d.f.filer.discard(d.id()), (FilingResult{d.id(), FilingOperationState::blocked, away}));
        EXPECT_EQ(snapshot(d.f.folder.path()), before);

        std::filesystem::rename(folder + " alt", folder);
        EXPECT_EQ(d.f.filer.undo(d.id()).state, FilingOperationState::undone);
        expectNothingOfOursLeft(d);
    }
}

namespace {

// What the user does, told by a refusal: the thing in the document's place
// moved away, a filed copy the refusal names put back into the inbox.
// Answers false where the refusal names no way out the user could take.
bool followTheWayOut(const FilingResult& refused, const std::string& movedAwayTo) {
    if (!refused.cause) return false;
    try {
        std::rethrow_exception(refused.cause);
    } catch (const FilingError& error) {
        if (!error.url()) return false;
        // The thing in the place, or the version of the user's that the move
        // carried, which the refusal asks to move elsewhere.
        if (error.errorCase() == FilingError::Case::documentPlaceTaken ||
            error.errorCase() == FilingError::Case::outputChanged) {
            std::filesystem::rename(error.url()->path(), movedAwayTo);
            return true;
        }
        if (error.errorCase() == FilingError::Case::documentFolderUnavailable && error.destinationURL()) {
            std::filesystem::copy_file(error.destinationURL()->path(), error.url()->path() + "/doc.pdf");
            return true;
        }
    } catch (...) {
    }
    return false;
}

}  // namespace

// The move carried the version an editor saved at its rename, and the inbox
// folder was made anew since: each refusal names a way out, and doing what
// each says ends the operation in a few steps with the approved bytes in
// the inbox and the user's version kept; no refusal comes back for good.
TEST(LastCopy, EveryRefusalsWayOutLeadsToTheEnd) {
    for (const int folders : {2, 3})
    for (const bool bringsBackTheMovedPDF : {true, false}) {
        SCOPED_TRACE(std::to_string(folders) + " folders" +
                     (bringsBackTheMovedPDF ? ", the moved PDF brought back first" : ", only what each refusal says"));
        SeveralFolders d(folders, true, kDocument());
        const std::string saved = d.f.write("inbox/.doc.pdf.tmp", kNewVersion);
        SaveOverBeforeMove calls(d.source, saved);
        {
            const support::ScopedSystemCalls scope(calls);
            ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::partial);
        }
        const std::string inbox = d.f.path("inbox");
        std::filesystem::rename(inbox, inbox + " alt");
        std::filesystem::create_directory(inbox);
        // The user brings back the PDF the filing moved, as anyone would, or
        // copies back the file the first refusal names.
        if (bringsBackTheMovedPDF) std::filesystem::rename(d.destinations.back(), d.source);

        std::vector<std::string> keptByTheUser;
        FilingResult result = d.f.filer.undo(d.id());
        std::vector<std::string> refusals;
        for (int round = 0; round < 4 && result.state == FilingOperationState::blocked; ++round) {
            // No refusal comes back once its way out was taken.
            EXPECT_EQ(std::count(refusals.begin(), refusals.end(), result.failure.value_or("")), 0);
            refusals.push_back(result.failure.value_or(""));
            SCOPED_TRACE(*result.failure);
            keptByTheUser.push_back(d.f.path("beiseite " + std::to_string(round) + ".pdf"));
            ASSERT_TRUE(followTheWayOut(result, keptByTheUser.back()));
            result = d.f.filer.undo(d.id());
        }
        ASSERT_EQ(result.state, FilingOperationState::undone) << result.failure.value_or("");
        EXPECT_TRUE(result.documentInPlace);
        EXPECT_TRUE(support::testing::readFile(d.source) == kDocument());
        EXPECT_TRUE(std::any_of(keptByTheUser.begin(), keptByTheUser.end(), [](const std::string& path) {
            return exists(path) && support::testing::readFile(path) == kNewVersion;
        }));
        expectNothingOfOursLeft(d);
    }
}

// A filing stopped once its first copy was staged, whose copy cannot be
// published since another file took its name. The user removed the
// document; the staged copy is the last file holding its bytes.
struct StagedLastCopy {
    SeveralFolders d;
    std::string foreign;

    explicit StagedLastCopy(int folders) : d(folders, false, kDocument()) {
        d.executeStoppedOncePrepared();
        foreign = d.destinations[0];
        support::testing::writeFile(foreign, "schon vorher da");
        EXPECT_EQ(d.f.filer.reconcile(d.id()).state, FilingOperationState::blocked);
        std::filesystem::remove(d.source);
    }
};

// The power failed right after the first copy was staged: the PDF its
// writer never synced is gone from its place, and the journal lost its
// record of the staged copy with it, which alone holds the document whole.
// That copy is never named for the user to remove: undo, and discard after
// the reconcile that blocks the filing, put the document back from it, and
// it goes then as a copy of the document's bytes. Where another file took
// the place (another document, a new one still being written, or the
// document cut short by a program that set its time back), that is named,
// and the copy stays. The document a power cut left cut short in its place
// is put back over it on a real image (media_undo_tests).
TEST(LastCopy, AStagedCopyWhoseRecordWasLostPutsTheDocumentBack) {
    struct Place {
        const char* name;
        std::function<void(const std::string&)> leave;
        bool restored;
    };
    const Place places[] = {
        {"emptied, its time set back",
         [](const std::string& source) { ASSERT_TRUE(support::testing::cutShortWithItsTimeSetBack(source, 0)); }, false},
        {"cut short, its time set back",
         [](const std::string& source) { ASSERT_TRUE(support::testing::cutShortWithItsTimeSetBack(source, 70000)); },
         false},
        {"gone", [](const std::string& source) { std::filesystem::remove(source); }, true},
        {"a new file with its first bytes",
         [](const std::string& source) {
             std::filesystem::remove(source);
             support::testing::writeFile(source, kDocument().substr(0, 70000));
         },
         false},
        {"another document",
         [](const std::string& source) { support::testing::writeFile(source, support::testing::randomBytes(150000, 99)); },
         false},
    };
    for (const Place& place : places)
        for (const bool discard : {false, true}) {
            SCOPED_TRACE(std::string(place.name) + (discard ? ", discarded" : ", undone"));
            SeveralFolders d(3, true, kDocument());
            d.executeStoppedOncePrepared();
            FilingStep lost = d.step(0);
            const std::string staged = stagedCopyURL(lost).path();
            ASSERT_TRUE(support::testing::readFile(staged) == kDocument());
            lost.state = FilingStepState::intentRecorded;
            lost.preparedURL.reset();
            lost.preparedFingerprint.reset();
            lost.preparedFileIdentity.reset();
            lost.observedFingerprint.reset();
            lost.destinationFolderIdentity.reset();
            d.f.journal->update(lost);
            place.leave(d.source);
            if (discard) {
                ASSERT_EQ(d.f.filer.reconcile(d.id()).state, FilingOperationState::blocked);
            }

            const EntriesMadeOrMovedIn inbox(d.f.path("inbox"));
            const FilingResult result = discard ? d.f.filer.discard(d.id()) : d.f.filer.undo(d.id());
            if (!place.restored) {
                EXPECT_EQ(result, (FilingResult{d.id(), FilingOperationState::blocked,
                                                FilingError::documentPlaceTaken(url(d.source)).description()}));
                EXPECT_TRUE(support::testing::readFile(staged) == kDocument());
                // The other document was never moved, not even for a moment,
                // and nothing was written beside it.
                EXPECT_TRUE(inbox.names().empty());
                continue;
            }
            EXPECT_EQ(result, (FilingResult{d.id(), FilingOperationState::undone, std::nullopt}));
            EXPECT_TRUE(support::testing::readFile(d.source) == kDocument());
            expectNothingOfOursLeft(d);
        }
}

// A new invoice arrives under the name of the document the user deleted
// after a filing that only copied it: its writer (a scanner, a download, a
// copy into the inbox) has written none, 9 or 1,000 bytes, the filed PDF's
// first ones, when undo looks, and writes on after undo answered, or it
// has finished with just those bytes. However short, the file is the
// user's: undo refuses with the place taken, the file ends at its name as
// its writer wrote it, and the filed PDF stays whole in every folder.
TEST(LastCopy, ANewFileAtTheDocumentsNameIsTheUsersWhileItIsWrittenAndOnceItIsDone) {
    for (const int folders : {2, 3})
    for (const std::size_t first : {std::size_t{0}, std::size_t{9}, std::size_t{1000}})
        for (const bool finished : {false, true}) {
            SCOPED_TRACE(std::to_string(folders) + " folders, " + std::to_string(first) + " of the PDF's bytes, " +
                         (finished ? "finished" : "still being written"));
            SeveralFolders d(folders, false, kDocument());
            ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
            std::filesystem::remove(d.source);
            const std::string invoice =
                kDocument().substr(0, first) + (finished ? "" : support::testing::randomBytes(90000, 17));
            support::UniqueFd writer(::open(d.source.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            ASSERT_TRUE(writer);
            const auto writeOut = [&writer](std::string_view bytes) {
                while (!bytes.empty()) {
                    const ssize_t n = ::write(writer.get(), bytes.data(), bytes.size());
                    ASSERT_GT(n, 0) << std::strerror(errno);
                    bytes.remove_prefix(static_cast<std::size_t>(n));
                }
            };
            writeOut(std::string_view(invoice).substr(0, first));
            if (finished) writer.reset();
            const auto before = snapshot(d.f.folder.path());

            EXPECT_EQ(d.f.filer.undo(d.id()), (FilingResult{d.id(), FilingOperationState::blocked,
                                                            FilingError::documentPlaceTaken(url(d.source)).description()}));
            if (finished) {
                EXPECT_EQ(snapshot(d.f.folder.path()), before);
            }
            writeOut(std::string_view(invoice).substr(first));
            writer.reset();
            EXPECT_TRUE(support::testing::readFile(d.source) == invoice) << "the user's file is not whole at its name";
            for (const std::string& destination : d.destinations)
                EXPECT_TRUE(support::testing::readFile(destination) == kDocument()) << destination;
            EXPECT_TRUE(filingSiblings(d.f.path("inbox")).empty());
        }
}

// The user rewrites the document in place with another invoice (a scanner
// saving over it, an editor without a safe save), and its writer sets its
// time back to the old one first, as some do: when undo looks, the file
// holds nothing yet, or the 9 bytes of the header all PDFs share, or a
// little more of the original's first bytes, the very file the filing
// recorded, its modification time as recorded. Its change time tells that
// it was written since: undo refuses with the place taken, nothing goes,
// and the writer finishes into the file at its name.
TEST(LastCopy, TheDocumentRewrittenInPlaceWithItsTimeSetBackIsTheUsers) {
    for (const std::size_t first : {std::size_t{0}, std::size_t{9}, std::size_t{1000}}) {
        SCOPED_TRACE(std::to_string(first) + " of the PDF's first bytes written");
        SeveralFolders d(2, false, kDocument());
        ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
        const std::optional<support::FileStampTimes> recorded =
            support::fileStampTimes(d.f.journal->storedOperation(d.id())->sourceFileStamp.value_or(""));
        ASSERT_TRUE(recorded);
        const std::string invoice = kDocument().substr(0, first) + support::testing::randomBytes(90000, 17);
        support::UniqueFd writer(::open(d.source.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        ASSERT_TRUE(writer);
        ASSERT_EQ(::write(writer.get(), invoice.data(), first), static_cast<ssize_t>(first));
        const struct timespec setBack[2] = {{0, UTIME_OMIT}, recorded->modified};
        ASSERT_EQ(::futimens(writer.get(), setBack), 0);
        const auto before = snapshot(d.f.folder.path());

        EXPECT_EQ(d.f.filer.undo(d.id()), (FilingResult{d.id(), FilingOperationState::blocked,
                                                        FilingError::documentPlaceTaken(url(d.source)).description()}));
        EXPECT_EQ(snapshot(d.f.folder.path()), before);
        const std::string_view rest = std::string_view(invoice).substr(first);
        ASSERT_EQ(::write(writer.get(), rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
        writer.reset();
        EXPECT_TRUE(support::testing::readFile(d.source) == invoice) << "the user's file is not whole at its name";
        for (const std::string& destination : d.destinations)
            EXPECT_TRUE(support::testing::readFile(destination) == kDocument()) << destination;
        EXPECT_TRUE(filingSiblings(d.f.path("inbox")).empty());
    }
}

namespace {

// The operation's stamp as a record made while the clock ran `seconds`
// ahead: both its times later by that much, of the file `identity` names.
std::string stampAhead(const std::string& stamp, long seconds, const std::string& identity) {
    const support::FileStampParts parts = support::fileStampParts(stamp);
    const std::optional<support::FileStampTimes> times = support::fileStampTimes(stamp);
    if (!times) return stamp;
    const std::string size(parts.sizeAndTimes.substr(0, parts.sizeAndTimes.find(':')));
    const auto time = [seconds](const struct timespec& at) {
        return std::to_string(at.tv_sec + seconds) + ":" + std::to_string(at.tv_nsec);
    };
    return identity + ":" + size + ":" + time(times->modified) + ":" + time(times->changed);
}

}  // namespace

// The clock ran a day ahead when the filing recorded the document, and was
// set right since (or a record came from such a machine): every later
// write is dated before the record, so the times prove nothing here. The
// document cut short is still only the very file recorded (its inode and
// the inode's generation), modified no later than recorded, holding
// nothing but the original's first bytes; anything else in its place is
// the user's and stays, and so does every copy.
TEST(LastCopy, ARecordMadeWhileTheClockRanAheadTellsTheDocumentByItsFileAndBytes) {
    support::testing::TemporaryFolder elsewhere;
    const support::testing::KeepsNoGeneration noGeneration;
    struct Row {
        const char* name;
        std::function<void(SeveralFolders&)> change;
        // Its file system must keep inode generations.
        bool needsGeneration = false;
        // The undo runs where no generation is answered any more.
        bool generationGone = false;
        // Filed and undone where no generation is kept at all: the inode
        // and the birth time are all there is.
        bool noGenerations = false;
    };
    const Row rows[] = {
        {"another, shorter invoice written over the document",
         [](SeveralFolders& d) { support::testing::writeFile(d.source, support::testing::randomBytes(70000, 5)); }},
        {"the document cut short, its time set two days ahead (a server's clock)",
         [](SeveralFolders& d) {
             ASSERT_EQ(::truncate(d.source.c_str(), 70000), 0);
             const struct timespec ahead[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 2 * 86400, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, d.source.c_str(), ahead, 0), 0);
         }},
        {"a new file with the document's first bytes that got its inode number",
         [](SeveralFolders& d) {
             std::filesystem::remove(d.source);
             support::testing::writeFile(d.source, kDocument().substr(0, 9));
             // ext4 hands the freed number to the next new file; the record
             // names the new file's, as it then would.
             FilingOperation operation = *d.f.journal->storedOperation(d.id());
             operation.sourceFileStamp =
                 statIdentity(d.source) + ":" +
                 std::string(support::fileStampParts(*operation.sourceFileStamp).sizeAndTimes);
             d.f.journal->update(operation);
         },
         true},
        {"an older part of the document moved into its place, on a file system without generations",
         [&elsewhere](SeveralFolders& d) {
             const std::string part = elsewhere / "Rechnung (unvollst\u00E4ndig).pdf";
             support::testing::writeFile(part, kDocument().substr(0, 70000));
             std::filesystem::remove(d.source);
             std::filesystem::rename(part, d.source);
         },
         false, false, true},
        {"the document cut short where its file system answers no generation any more",
         [](SeveralFolders& d) { ASSERT_EQ(::truncate(d.source.c_str(), 70000), 0); }, true, true},
    };
    bool generationMissed = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SeveralFolders d(2, false, kDocument());
        if (row.needsGeneration) {
            const support::UniqueFd probe(::open(d.source.c_str(), O_RDONLY | O_CLOEXEC));
            if (!support::inodeGeneration(probe.get())) {
                generationMissed = true;
                continue;
            }
        }
        std::optional<support::ScopedSystemCalls> withoutGenerations;
        if (row.noGenerations) withoutGenerations.emplace(noGeneration);
        ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
        row.change(d);
        FilingOperation operation = *d.f.journal->storedOperation(d.id());
        const std::string identity(support::fileStampParts(*operation.sourceFileStamp).identity);
        operation.sourceFileStamp = stampAhead(*operation.sourceFileStamp, 86400, identity);
        d.f.journal->update(operation);
        const auto before = snapshot(d.f.folder.path());

        FilingResult result;
        {
            std::optional<support::ScopedSystemCalls> scope;
            if (row.generationGone) scope.emplace(noGeneration);
            result = d.f.filer.undo(d.id());
        }
        EXPECT_EQ(result, (FilingResult{d.id(), FilingOperationState::blocked,
                                        FilingError::documentPlaceTaken(url(d.source)).description()}));
        EXPECT_EQ(snapshot(d.f.folder.path()), before);
    }
    if (generationMissed) GTEST_SKIP() << "this file system keeps no inode generation: rows left out";
}

// A part of the document the user kept elsewhere since before the filing,
// moved into the document's place once the document is deleted: its
// modification time is older than the record, like the document's own;
// its inode, its generation and the change time the move set tell it
// apart, and it stays. (Where only the inode can tell, the record made
// while the clock ran ahead, above.)
TEST(LastCopy, AnOlderPartMovedIntoTheDocumentsPlaceIsNotTheDocument) {
    support::testing::TemporaryFolder elsewhere;
    const std::string part = elsewhere / "Rechnung (unvollst\u00E4ndig).pdf";
    support::testing::writeFile(part, kDocument().substr(0, 70000));
    const struct timespec older[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 7200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, part.c_str(), older, 0), 0);
    SeveralFolders d(2, false, kDocument());
    ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
    std::filesystem::remove(d.source);
    std::filesystem::rename(part, d.source);
    const auto before = snapshot(d.f.folder.path());

    EXPECT_EQ(d.f.filer.undo(d.id()), (FilingResult{d.id(), FilingOperationState::blocked,
                                                    FilingError::documentPlaceTaken(url(d.source)).description()}));
    EXPECT_EQ(snapshot(d.f.folder.path()), before);
}

// Discard never removes that copy behind the user's back: the document is
// written back from it first, as undo would.
TEST(LastCopy, DiscardWritesTheDocumentBackBeforeItsLastStagedCopyGoes) {
    for (const int folders : {2, 3}) {
        SCOPED_TRACE(std::to_string(folders) + " folders");
        StagedLastCopy s(folders);
        EXPECT_EQ(s.d.f.filer.discard(s.d.id()).state, FilingOperationState::undone);
        EXPECT_TRUE(support::testing::readFile(s.d.source) == kDocument());
        EXPECT_EQ(support::testing::readFile(s.foreign), "schon vorher da");
        EXPECT_TRUE(filingSiblings(s.d.folders[0]).empty());
    }
}

// Its folder away (a stick unplugged), the staged copy is not found, which
// proves nothing: undo and discard name the folder and forget nothing, and
// once the folder is back one undo brings the document back from it.
TEST(LastCopy, AStagedCopyInAFolderThatIsAwayIsNeverForgotten) {
    for (const int folders : {2, 3}) {
        SCOPED_TRACE(std::to_string(folders) + " folders");
        StagedLastCopy s(folders);
        const std::string& folder = s.d.folders[0];
        std::filesystem::rename(folder, folder + " alt");
        const std::string away = FilingError::destinationFolderUnavailable(url(folder)).description();
        const std::vector<FilingStep> before = s.d.steps();
        EXPECT_EQ(s.d.f.filer.undo(s.d.id()), (FilingResult{s.d.id(), FilingOperationState::blocked, away}));
        EXPECT_EQ(s.d.f.filer.discard(s.d.id()), (FilingResult{s.d.id(), FilingOperationState::blocked, away}));
        EXPECT_EQ(s.d.steps().front().preparedFileIdentity, before.front().preparedFileIdentity);

        std::filesystem::rename(folder + " alt", folder);
        const FilingResult undone = s.d.f.filer.undo(s.d.id());
        EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
        EXPECT_TRUE(undone.documentInPlace);
        EXPECT_TRUE(support::testing::readFile(s.d.source) == kDocument());
        EXPECT_TRUE(filingSiblings(folder).empty());
    }
}

// In the very moment the last copy goes, the user saves another version
// over the document and someone puts a file under the copy's name: the
// copy's bytes stay under its hidden name, recorded, and once both files
// are moved away one undo brings the document back from them.
TEST(LastCopy, TheLastCopysBytesStayRecordedWhereverTheyCanBeKept) {
    for (const int folders : {2, 3}) {
        SCOPED_TRACE(std::to_string(folders) + " folders");
        SeveralFolders clean(folders, false, kDocument());
        ASSERT_EQ(clean.f.filer.execute(*clean.plan).state, FilingOperationState::completed);
        const std::size_t at = clean.undoCallUnlinkingTheLastFiledFile();
        ASSERT_GT(at, 0u);

        SeveralFolders d(folders, false, kDocument());
        ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
        const support::testing::ActionAtCall calls(at, [&] {
            support::testing::writeFile(d.source, kNewVersion);
            support::testing::writeFile(d.destinations[0], "fremd");
        });
        FilingResult refused;
        {
            const support::ScopedSystemCalls scope(calls);
            refused = d.f.filer.undo(d.id());
        }
        EXPECT_EQ(refused, (FilingResult{d.id(), FilingOperationState::blocked,
                                         FilingError::documentPlaceTaken(url(d.source)).description()}));
        const FilingStep first = d.step(0);
        ASSERT_TRUE(first.undoQuarantineURL);
        EXPECT_TRUE(support::testing::readFile(first.undoQuarantineURL->path()) == kDocument());

        std::filesystem::rename(d.source, d.f.path("Neue Fassung.pdf"));
        std::filesystem::rename(d.destinations[0], d.f.path("fremd.pdf"));
        const FilingResult undone = d.f.filer.undo(d.id());
        EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
        EXPECT_TRUE(support::testing::readFile(d.source) == kDocument());
        expectNothingOfOursLeft(d);
    }
}
