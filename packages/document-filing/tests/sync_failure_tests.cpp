// A folder that cannot be synced, on real files: the step whose rename
// needed the sync is not done, and nothing records it as done.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "document_filing/filing_file_system.hpp"
#include "filing_fixture.hpp"
#include "several_folders.hpp"
#include "support/file_identity.hpp"
#include "support/sha256.hpp"
#include "support/system_calls.hpp"
#include "support_testing/system_calls.hpp"

using namespace document_filing;
using namespace filing_test;
using support::UUID;
using support::testing::FailingSync;

namespace {

const support::testing::RandomDocument kDocument(300000, 7);
const std::string kIOError = "Eingabe-/Ausgabefehler";

struct Filing {
    FilingFixture f;
    std::string source = f.write("inbox.pdf", kDocument());
    std::string out = f.makeFolder("out");
    std::string output = out + "/filed.pdf";
    FilingPlan plan;

    explicit Filing(FilingStepKind kind)
        : plan(UUID::random(), url(source),
               kind == FilingStepKind::copy ? std::vector<support::FileURL>{url(output)}
                                            : std::vector<support::FileURL>{},
               kind == FilingStepKind::move ? std::optional(url(output)) : std::nullopt) {}

    FilingStep onlyStep() const {
        auto steps = f.journal->storedSteps(plan.id());
        EXPECT_EQ(steps.size(), 1u);
        return steps.empty() ? FilingStep{} : steps.front();
    }
    FilingOperationState storedState() const { return f.journal->storedOperation(plan.id())->state; }
};

template <typename Body>
FilingResult withFailingSyncOf(const std::string& folder, Body body) {
    FailingSync failing(folder);
    support::ScopedSystemCalls scope(failing);
    return body();
}

}  // namespace

// EIO from the sync of the destination's folder, after the exclusive rename
// put the output under its name: the step fails with that error, and a
// later pass finishes it only once the folder syncs.
TEST(SyncFailure, TheDestinationFolderSyncFailsTheStepUntilItSucceeds) {
    for (FilingStepKind kind : {FilingStepKind::copy, FilingStepKind::move}) {
        SCOPED_TRACE(std::string(rawValue(kind)));
        Filing filing(kind);
        const FilingResult result =
            withFailingSyncOf(filing.out, [&] { return filing.f.filer.execute(filing.plan); });

        EXPECT_EQ(result, (FilingResult{filing.plan.id(), FilingOperationState::failed, kIOError}));
        EXPECT_EQ(filing.storedState(), FilingOperationState::failed);
        FilingStep step = filing.onlyStep();
        EXPECT_EQ(step.state, FilingStepState::failed);
        EXPECT_EQ(step.failure, kIOError);
        EXPECT_FALSE(step.publishedFileIdentity);
        // The rename itself happened; the output is the step's own file.
        EXPECT_EQ(step.preparedFileIdentity, statIdentity(filing.output));
        EXPECT_EQ(exists(filing.source), kind == FilingStepKind::copy);

        // Found again by recovery while the folder still fails its sync:
        // the step is blocked, never completed.
        Filing blocked(kind);
        withFailingSyncOf(blocked.out, [&] { return blocked.f.filer.execute(blocked.plan); });
        EXPECT_EQ(withFailingSyncOf(blocked.out, [&] { return blocked.f.filer.reconcile(blocked.plan.id()); }),
                  (FilingResult{blocked.plan.id(), FilingOperationState::blocked, kIOError}));
        EXPECT_EQ(blocked.onlyStep().state, FilingStepState::blocked);
        EXPECT_FALSE(blocked.onlyStep().publishedFileIdentity);

        // Once the folder syncs, recovery proves the output and completes.
        EXPECT_EQ(filing.f.filer.reconcile(filing.plan.id()),
                  (FilingResult{filing.plan.id(), FilingOperationState::completed, std::nullopt}));
        step = filing.onlyStep();
        EXPECT_EQ(step.state, FilingStepState::completed);
        EXPECT_EQ(step.publishedFileIdentity, statIdentity(filing.output));
        EXPECT_EQ(support::testing::sha256sumOf(filing.output), support::sha256Hex(kDocument()));
    }
}

// Undo renames too: a copy into its quarantine beside the output, the moved
// document back into its own folder. A failing sync there blocks the step.
TEST(SyncFailure, AFolderSyncThatFailsDuringUndoLeavesTheStepNotUndone) {
    for (FilingStepKind kind : {FilingStepKind::copy, FilingStepKind::move}) {
        SCOPED_TRACE(std::string(rawValue(kind)));
        Filing filing(kind);
        ASSERT_EQ(filing.f.filer.execute(filing.plan).state, FilingOperationState::completed);
        const std::string renamedInto = kind == FilingStepKind::copy ? filing.out : filing.f.folder.path();

        const FilingResult result =
            withFailingSyncOf(renamedInto, [&] { return filing.f.filer.undo(filing.plan.id()); });
        // The moved document is back in its place, and only the sync of its
        // folder failed: the refusal says that, not that it could not be
        // put back.
        const std::string failure =
            kind == FilingStepKind::copy
                ? kIOError
                : FilingError::documentNotSynced(url(renamedInto), support::posixError(EIO)).description();
        EXPECT_EQ(result, (FilingResult{filing.plan.id(), FilingOperationState::blocked, failure}));
        EXPECT_EQ(filing.storedState(), FilingOperationState::blocked);
        EXPECT_EQ(filing.onlyStep().state, FilingStepState::blocked);
        EXPECT_EQ(filing.onlyStep().failure, failure);
        EXPECT_EQ(result.documentBackAt, kind == FilingStepKind::move ? std::optional(url(filing.source))
                                                                     : std::optional<support::FileURL>());
        // The copy lies under its hidden name, and the refusal says so; no
        // other filed file is left to call untouched.
        const std::vector<support::FileURL> hidden =
            kind == FilingStepKind::copy ? std::vector{undoQuarantineURL(filing.onlyStep())} : std::vector<support::FileURL>{};
        EXPECT_EQ(result.outputsHiddenAt, hidden);
        EXPECT_FALSE(result.outputsLeftUntouched);
    }
}

// An undo stopped after the moved document's rename back, before the sync
// of its folder (the journal still says undo pending): recovery finds the
// document in its place, but records the step undone only when that folder
// syncs, since until then the rename may not survive a crash.
TEST(SyncFailure, AMoveFoundBackInPlaceIsUndoneOnlyWhenItsFolderSyncs) {
    for (const bool folderSyncs : {false, true}) {
        SCOPED_TRACE(folderSyncs ? "the folder syncs" : "the folder's sync fails");
        Filing filing(FilingStepKind::move);
        ASSERT_EQ(filing.f.filer.execute(filing.plan).state, FilingOperationState::completed);
        FilingOperation operation = *filing.f.journal->storedOperation(filing.plan.id());
        operation.state = FilingOperationState::undoPending;
        filing.f.journal->update(operation);
        FilingStep step = filing.onlyStep();
        step.state = FilingStepState::undoPending;
        filing.f.journal->update(step);
        std::filesystem::rename(filing.output, filing.source);

        const auto recover = [&] { return filing.f.filer.reconcile(filing.plan.id()); };
        if (folderSyncs) {
            EXPECT_EQ(recover(), (FilingResult{filing.plan.id(), FilingOperationState::undone, std::nullopt}));
            EXPECT_EQ(filing.onlyStep().state, FilingStepState::undone);
        } else {
            // Named as the sync of the document in its place.
            const std::string inbox = filing.f.folder.path();
            EXPECT_EQ(withFailingSyncOf(inbox, recover),
                      (FilingResult{filing.plan.id(), FilingOperationState::blocked,
                                    FilingError::documentNotSynced(url(inbox), support::posixError(EIO))
                                        .description()}));
            EXPECT_NE(filing.onlyStep().state, FilingStepState::undone);
        }
        EXPECT_EQ(support::testing::sha256sumOf(filing.source), support::sha256Hex(kDocument()));
        EXPECT_FALSE(exists(filing.output));
    }
}

namespace {

// With the disk syncing again, one undo ends the operation: the document's
// bytes in its place, every folder filed into empty.
void expectOneUndoEnds(SeveralFolders& d) {
    const FilingResult undone = d.f.filer.undo(d.id());
    EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
    EXPECT_TRUE(undone.documentInPlace);
    EXPECT_EQ(support::testing::sha256sumOf(d.source), d.plan->sourceFingerprint());
    for (const std::string& folder : d.folders) EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
}

}  // namespace

namespace {

// The rename of an entry into `place` fails with `error`; every other call
// passes.
class RefusedRenameInto : public support::SystemCalls {
public:
    RefusedRenameInto(std::string place, int error) : place_(std::move(place)), error_(error) {}
    int renameNoReplaceAt(int fromFolder, const char* from, int toFolder, const char* to) const override {
        if (support::testing::pathAt(toFolder, to) == place_) {
            ++refused_;
            errno = error_;
            return -1;
        }
        return SystemCalls::renameNoReplaceAt(fromFolder, from, toFolder, to);
    }
    int refused() const { return refused_; }

private:
    std::string place_;
    int error_;
    mutable int refused_ = 0;
};

}  // namespace

// The inbox folder refuses the moved PDF's way back (a full disk, a failing
// one, a folder the user may no longer write to): the PDF is not back, and
// the refusal says that it could not be put back into the inbox, never that
// only its sync failed there; the moved PDF and every copy stay. Once the
// inbox takes it, one undo ends.
TEST(SyncFailure, AMoveBackTheInboxRefusesIsToldAsNotPutBack) {
    for (const int folders : {2, 3})
    for (const int error : {ENOSPC, EIO, EACCES}) {
        SCOPED_TRACE(std::to_string(folders) + " folders, " + std::strerror(error));
        SeveralFolders d(folders, true, kDocument());
        ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
        const RefusedRenameInto calls(d.source, error);
        FilingResult refused;
        {
            const support::ScopedSystemCalls scope(calls);
            refused = d.f.filer.undo(d.id());
        }
        EXPECT_GT(calls.refused(), 0);
        EXPECT_EQ(refused, (FilingResult{d.id(), FilingOperationState::blocked,
                                         FilingError::documentNotWrittenBack(url(d.f.path("inbox")),
                                                                             support::posixError(error))
                                             .description()}));
        EXPECT_FALSE(refused.documentBackAt);
        EXPECT_FALSE(exists(d.source));
        for (const std::string& destination : d.destinations)
            EXPECT_EQ(support::testing::sha256sumOf(destination), d.plan->sourceFingerprint()) << destination;
        expectOneUndoEnds(d);
    }
}


// The user removed the document (from the inbox, or from where the move put
// it); undo writes it back from a filed copy, and every sync of the inbox
// folder fails. The document's name there is not known to be on disk, so
// no copy goes: undo refuses, naming the inbox, also when it finds the
// written-back file in its place the next time while the folder still
// fails. Once the folder syncs, one undo ends.
TEST(SyncFailure, AWriteBackWhoseInboxFolderDoesNotSyncKeepsEveryCopy) {
    for (const int folders : {2, 3})
        for (const bool move : {false, true}) {
            SCOPED_TRACE(std::to_string(folders) + " folders" + (move ? ", the last by the move" : ""));
            SeveralFolders d(folders, move, kDocument());
            ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
            std::filesystem::remove(move ? d.destinations.back() : d.source);
            const std::string inbox = d.f.path("inbox");
            const std::vector<std::string> copies(d.destinations.begin(), d.destinations.end() - (move ? 1 : 0));

            for (int attempt = 0; attempt < 2; ++attempt) {
                const FilingResult refused = withFailingSyncOf(inbox, [&] { return d.f.filer.undo(d.id()); });
                EXPECT_EQ(refused.state, FilingOperationState::blocked) << "attempt " << attempt;
                // Written back the first time; found in its place the next.
                EXPECT_EQ(refused.failure,
                          (attempt == 0 ? FilingError::documentNotWrittenBack(url(inbox), support::posixError(EIO))
                                        : FilingError::documentNotSynced(url(inbox), support::posixError(EIO)))
                              .description());
                EXPECT_TRUE(refused.outputsRemoved.empty());
                for (const std::string& copy : copies)
                    EXPECT_EQ(support::testing::sha256sumOf(copy), d.plan->sourceFingerprint()) << copy;
            }

            expectOneUndoEnds(d);
        }
}

namespace {

// The user removes the document right as undo unlinks the last filed
// copy, and from then on every sync of the inbox folder fails.
class RemovedAtTheLastUnlinkThenNoInboxSync : public support::testing::ActionAtCall {
public:
    RemovedAtTheLastUnlinkThenNoInboxSync(std::size_t at, const std::string& document, const std::string& inbox)
        : ActionAtCall(at, [this, document] {
              std::filesystem::remove(document);
              failing_ = true;
          }),
          inbox_(statIdentity(inbox)) {}

    int fsync(int fd) const override {
        const int result = ActionAtCall::fsync(fd);
        struct stat status {};
        if (failing_ && ::fstat(fd, &status) == 0 && support::fileIdentityText(status) == inbox_) {
            errno = EIO;
            return -1;
        }
        return result;
    }

private:
    std::string inbox_;
    mutable bool failing_ = false;
};

}  // namespace

// The document removed in the very moment the last filed copy goes: undo
// writes it back from the bytes still in hand, and the inbox folder does
// not sync. That write-back is not done: the bytes go back under the
// copy's name, the refusal names the inbox and says where they are, and
// once the folder syncs one undo ends.
TEST(SyncFailure, AWriteBackFromTheLastCopyInHandCountsOnlyOnceSynced) {
    for (const int folders : {2, 3}) {
        SCOPED_TRACE(std::to_string(folders) + " folders");
        std::size_t lastUnlink = 0;
        {
            SeveralFolders clean(folders, false, kDocument());
            ASSERT_EQ(clean.f.filer.execute(*clean.plan).state, FilingOperationState::completed);
            lastUnlink = clean.undoCallUnlinkingTheLastFiledFile();
            ASSERT_GT(lastUnlink, 0u);
        }
        SeveralFolders d(folders, false, kDocument());
        ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
        const std::string inbox = d.f.path("inbox");
        const RemovedAtTheLastUnlinkThenNoInboxSync calls(lastUnlink, d.source, inbox);
        FilingResult refused;
        {
            const support::ScopedSystemCalls scope(calls);
            refused = d.f.filer.undo(d.id());
        }
        EXPECT_EQ(refused.state, FilingOperationState::blocked);
        EXPECT_EQ(refused.failure,
                  FilingError::documentNotWrittenBack(url(inbox), support::posixError(EIO)).description());
        ASSERT_TRUE(refused.filedBytesKeptAt);
        EXPECT_EQ(support::testing::sha256sumOf(refused.filedBytesKeptAt->path()), d.plan->sourceFingerprint());
        // The file whose bytes it kept is named by them, and no other filed
        // file is left: none is called untouched.
        EXPECT_FALSE(refused.outputsLeftUntouched);

        expectOneUndoEnds(d);
    }
}

namespace {

// The first sync after the unlink of a filed file's undo quarantine fails:
// the name is gone, but its folder does not sync.
class NoSyncAfterTheFirstUnlink : public support::SystemCalls {
public:
    int unlinkAt(int folder, const char* path, int flags) const override {
        const int result = SystemCalls::unlinkAt(folder, path, flags);
        if (result == 0 && !failed_ && std::string(path).ends_with(".filing-undo")) failing_ = true;
        return result;
    }
    int fsync(int fd) const override {
        if (!failing_) return SystemCalls::fsync(fd);
        failing_ = false;
        failed_ = true;
        errno = EIO;
        return -1;
    }

private:
    mutable bool failing_ = false;
    mutable bool failed_ = false;
};

}  // namespace

// Undo removes the first filed file it comes to, and the sync of its
// folder fails right after the unlink: that file is gone all the same, so
// the refusal counts it among those this undo removed. Once the folder
// syncs, one undo ends.
TEST(SyncFailure, AFiledFileWhoseFolderSyncFailsAfterItsUnlinkIsNamedAsRemoved) {
    struct Layout {
        int folders;
        bool move;
    };
    for (const Layout layout : {Layout{1, false}, Layout{2, false}, Layout{3, false}, Layout{2, true}, Layout{3, true}}) {
        SCOPED_TRACE(std::to_string(layout.folders) + " folders" + (layout.move ? ", the last by the move" : ""));
        SeveralFolders d(layout.folders, layout.move, kDocument());
        ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::completed);
        // A moved PDF goes as a filed copy does once the user copied it back.
        if (layout.move) std::filesystem::copy_file(d.destinations.back(), d.source);
        const NoSyncAfterTheFirstUnlink calls;
        FilingResult refused;
        {
            const support::ScopedSystemCalls scope(calls);
            refused = d.f.filer.undo(d.id());
        }
        EXPECT_EQ(refused.state, FilingOperationState::blocked);
        // The last step is undone first.
        ASSERT_FALSE(exists(d.destinations.back()));
        std::vector<std::string> removed;
        for (const support::FileURL& each : refused.outputsRemoved) removed.push_back(each.path());
        EXPECT_EQ(removed, std::vector<std::string>{d.destinations.back()});
        EXPECT_FALSE(refused.filedBytesKeptAt);

        expectOneUndoEnds(d);
    }
}

namespace {

// Every fsync, by the entry it reached, in the order asked for; a sync of
// the entry `failing` names fails with EIO (and runs `onFailure` first).
class FileSyncs : public support::SystemCalls {
public:
    int fsync(int fd) const override {
        struct stat status {};
        ::fstat(fd, &status);
        synced_.push_back(support::fileIdentityText(status));
        if (!failing.empty() && synced_.back() == failing) {
            if (onFailure) onFailure();
            errno = EIO;
            return -1;
        }
        return SystemCalls::fsync(fd);
    }
    bool synced(const std::string& identity) const {
        return std::find(synced_.begin(), synced_.end(), identity) != synced_.end();
    }

    std::string failing;
    std::function<void()> onFailure;

private:
    mutable std::vector<std::string> synced_;
};

}  // namespace

// A PDF its writer never synced (a scanner's, a download) is filed by a
// move only once its bytes are on disk: the move syncs the document's data
// before the step is recorded as published, on the first pass and on the
// pass that finds the rename of a run that stopped right after it.
TEST(SyncFailure, AMoveIsRecordedOnlyOnceTheDocumentsBytesAreSynced) {
    for (const bool resumed : {false, true}) {
        SCOPED_TRACE(resumed ? "the rename found by the next pass" : "the first pass");
        SeveralFolders d(2, true, kDocument());
        const std::string document = statIdentity(d.source);
        if (resumed) {
            // Stopped once the move was prepared; the rename happened, and
            // nothing after it.
            d.f.filer.crashInjector = [&](const FilingCrashPoint& point) {
                if (point.kind == FilingCrashPoint::Kind::afterPrepared && point.stepID == d.steps().back().id)
                    throw std::runtime_error("killed");
            };
            ASSERT_EQ(d.f.filer.execute(*d.plan).state, FilingOperationState::failed);
            d.f.filer.crashInjector = nullptr;
            std::filesystem::rename(d.source, d.destinations.back());
        }
        const FileSyncs syncs;
        std::optional<bool> syncedWhenRecorded;
        d.f.journal->setFaultInjector([&](const InMemoryFilingJournal::CallRecord& record) {
            if (record.call == InMemoryFilingJournal::Call::updateStep && record.step &&
                record.step->kind == FilingStepKind::move && record.step->state == FilingStepState::completed)
                syncedWhenRecorded = syncs.synced(document);
        });
        FilingResult result;
        {
            const support::ScopedSystemCalls scope(syncs);
            result = resumed ? d.f.filer.reconcile(d.id()) : d.f.filer.execute(*d.plan);
        }
        EXPECT_EQ(result.state, FilingOperationState::completed) << result.failure.value_or("");
        EXPECT_EQ(syncedWhenRecorded, std::optional<bool>(true));
        EXPECT_EQ(d.steps().back().publishedFileIdentity, document);
    }
}

// The moved document's data does not sync (a failing disk): the move fails,
// the document goes back to its place, unmoved, and the step keeps what
// it prepared; once the disk syncs, recovery files it, or discard settles
// it. Where the user took the place meanwhile, nothing is moved over the
// user's file: the document stays where the move put it, and recovery
// finds it there by its prepared identity.
TEST(SyncFailure, AMoveWhoseBytesDoNotSyncLeavesTheDocumentUnmoved) {
    enum class Then { reconcile, discard, placeTaken };
    for (const bool copyFirst : {false, true})
        for (const Then then : {Then::reconcile, Then::discard, Then::placeTaken}) {
            if (copyFirst && then == Then::discard) continue;  // a published copy is not discarded
            SCOPED_TRACE(std::string(copyFirst ? "a copy and the move" : "the move alone") + ", then " +
                         (then == Then::reconcile ? "recovery" : then == Then::discard ? "discard" : "the place taken"));
            SeveralFolders d(copyFirst ? 2 : 1, true, kDocument());
            const std::string document = statIdentity(d.source);
            FileSyncs syncs;
            syncs.failing = document;
            const std::string foreign = "eine andere Datei";
            if (then == Then::placeTaken) syncs.onFailure = [&] { support::testing::writeFile(d.source, foreign); };
            FilingResult failed;
            {
                const support::ScopedSystemCalls scope(syncs);
                failed = d.f.filer.execute(*d.plan);
            }
            EXPECT_EQ(failed, (FilingResult{d.id(), copyFirst ? FilingOperationState::partial : FilingOperationState::failed,
                                            kIOError}));
            const FilingStep move = d.steps().back();
            EXPECT_EQ(move.state, FilingStepState::failed);
            EXPECT_EQ(move.preparedFileIdentity, document);
            EXPECT_FALSE(move.publishedFileIdentity);
            const std::string& lies = then == Then::placeTaken ? d.destinations.back() : d.source;
            EXPECT_EQ(statIdentity(lies), document);
            EXPECT_EQ(support::testing::sha256sumOf(lies), d.plan->sourceFingerprint());
            if (then == Then::placeTaken)
                EXPECT_EQ(support::testing::readFile(d.source), foreign);
            else
                EXPECT_FALSE(exists(d.destinations.back()));

            if (then == Then::discard) {
                EXPECT_EQ(d.f.filer.discard(d.id()), (FilingResult{d.id(), FilingOperationState::undone, std::nullopt}));
                EXPECT_EQ(statIdentity(d.source), document);
                continue;
            }
            EXPECT_EQ(d.f.filer.reconcile(d.id()), (FilingResult{d.id(), FilingOperationState::completed, std::nullopt}));
            EXPECT_EQ(statIdentity(d.destinations.back()), document);
            EXPECT_EQ(d.steps().back().publishedFileIdentity, document);
        }
}
