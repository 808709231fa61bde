// Undo of a filing into several folders whose later step could not be
// finished: what the operation did is reversed through its own proofs,
// what it left unpublished is removed once proven its own, and anything
// unproven stops the undo, named and untouched. Also the order in which a
// failed copy's staged file and its record go.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "document_filing/document_hash.hpp"
#include "document_filing/filing_file_system.hpp"
#include "filing_fixture.hpp"
#include "leftover_staging.hpp"
#include "several_folders.hpp"

using namespace document_filing;
using namespace filing_test;
using Call = InMemoryFilingJournal::Call;
using Kind = FilingCrashPoint::Kind;
using support::UUID;

namespace {


// The layouts a filing into two and three folders can take.
struct Layout {
    const char* name;
    int folders;
    bool move;
};
constexpr Layout kLayouts[] = {{"two copies, document kept", 2, false},
                               {"three copies, document kept", 3, false},
                               {"two copies and the move", 3, true}};

// The last step is stopped in an ordinary way; undo, with the cause still
// there and after it is gone, reverses the rest and leaves a foreign file
// alone. The failed step keeps its failure.
TEST(UnfinishedUndo, ReversesWhatTheOperationDidWhetherTheCauseIsGoneOrNot) {
    enum class Cause { nameTakenBeforePublication, journalFailsTheFailureRecord };
    for (const Layout& layout : kLayouts)
        for (const Cause cause : {Cause::nameTakenBeforePublication, Cause::journalFailsTheFailureRecord})
            for (const bool causeRemoved : {false, true}) {
                SCOPED_TRACE(std::string(layout.name) +
                             (cause == Cause::nameTakenBeforePublication ? ", name taken" : ", journal fails") +
                             (causeRemoved ? ", cause removed" : ", cause still there"));
                SeveralFolders s(layout.folders, layout.move);
                const int last = layout.folders - 1;
                const std::string taken = s.destinations.back();
                int prepared = 0;
                s.f.filer.crashInjector = [&](const FilingCrashPoint& point) {
                    if (point.kind == Kind::afterPrepared && ++prepared == layout.folders)
                        support::testing::writeFile(taken, "jemand anderes");
                };
                if (cause == Cause::journalFailsTheFailureRecord) {
                    // The record of the failed step is refused once.
                    s.f.journal->setFaultInjector([](const InMemoryFilingJournal::CallRecord& record) {
                        if (record.call == Call::updateStep && record.step &&
                            record.step->state == FilingStepState::failed)
                            throw support::posixError(EIO);
                    });
                }
                const FilingResult filed = s.f.filer.execute(*s.plan);
                s.f.filer.crashInjector = nullptr;
                s.f.journal->setFaultInjector(nullptr);
                ASSERT_NE(filed.state, FilingOperationState::completed);

                std::map<std::string, std::string> foreign{{taken, "jemand anderes"}};
                if (causeRemoved) {
                    std::filesystem::remove(taken);
                    foreign.clear();
                }
                EXPECT_EQ(s.f.filer.undo(s.id()), (FilingResult{s.id(), FilingOperationState::undone, std::nullopt}));
                s.expectReversed(foreign);
                for (int ordinal = 0; ordinal < last; ++ordinal)
                    EXPECT_EQ(s.step(ordinal).state, FilingStepState::undone) << ordinal;
                const bool resumable = cause == Cause::journalFailsTheFailureRecord || layout.move;
                if (!resumable || !causeRemoved) {
                    // A copy's staged file removed when it failed cannot be
                    // resumed, nor can any step while the foreign file holds
                    // its name: it keeps what stopped the filing.
                    EXPECT_EQ(s.step(last).state, FilingStepState::failed);
                    EXPECT_EQ(s.step(last).failure, FilingError::outputNotOwned(url(taken)).description());
                } else {
                    // A prepared move, or a copy whose staged file the journal
                    // still names, is resumed and finished before the whole
                    // filing is undone.
                    EXPECT_EQ(s.step(last).state, FilingStepState::undone);
                }
            }
}

// A failed copy's staged file goes only after its record forgot it: when
// the journal refuses that record, the file stays as the evidence the
// record still names, and the result says the journal failed.
TEST(UnfinishedUndo, AFailedCopyKeepsItsStagedFileWhileTheJournalStillNamesIt) {
    SeveralFolders s(2, false);
    int prepared = 0;
    s.f.filer.crashInjector = [&](const FilingCrashPoint& point) {
        if (point.kind == Kind::afterPrepared && ++prepared == 2) support::testing::writeFile(s.destinations[1], "x");
    };
    s.f.journal->setFaultInjector([](const InMemoryFilingJournal::CallRecord& record) {
        if (record.call == Call::updateStep && record.step && record.step->state == FilingStepState::failed)
            throw support::posixError(ENOSPC);
    });
    const FilingResult filed = s.f.filer.execute(*s.plan);
    s.f.filer.crashInjector = nullptr;
    s.f.journal->setFaultInjector(nullptr);

    EXPECT_EQ(filed.failure, support::posixError(ENOSPC).description());
    EXPECT_EQ(filed.state, FilingOperationState::partial);  // what the journal holds
    const FilingStep second = s.step(1);
    ASSERT_TRUE(second.preparedURL);
    EXPECT_EQ(second.state, FilingStepState::prepared);
    EXPECT_TRUE(exists(second.preparedURL->path()));
    EXPECT_EQ(DocumentHash::hash(*second.preparedURL), *second.preparedFingerprint);

    // The journal working again, the failure is recorded with the file
    // gone, and the filing's staged file is proven and removed by undo.
    std::filesystem::remove(s.destinations[1]);
    EXPECT_EQ(s.f.filer.undo(s.id()).state, FilingOperationState::undone);
    s.expectReversed();
}

// A copy the user removed counts as reversed while the folder it was
// filed into is still on its volume; with that folder gone, its absence
// proves nothing and the undo names the folder before it touches anything.
// Where the user's own version stands in the document's place, the filed
// copy is the last file holding the filed bytes: it stays, and the undo
// names that version.
TEST(UnfinishedUndo, ACopyTheUserRemovedCountsAsReversedOnlyInItsFolder) {
    enum class After { documentInPlace, documentChanged, folderRemoved };
    for (const After after : {After::documentInPlace, After::documentChanged, After::folderRemoved}) {
        SCOPED_TRACE(static_cast<int>(after));
        SeveralFolders s(3, false);
        int prepared = 0;
        s.f.filer.crashInjector = [&](const FilingCrashPoint& point) {
            if (point.kind == Kind::afterPrepared && ++prepared == 3) support::testing::writeFile(s.destinations[2], "x");
        };
        ASSERT_EQ(s.f.filer.execute(*s.plan).state, FilingOperationState::partial);
        s.f.filer.crashInjector = nullptr;
        std::filesystem::remove(s.destinations[0]);
        if (after == After::documentChanged) support::testing::writeFile(s.source, "ein anderes Dokument");
        if (after == After::folderRemoved) std::filesystem::remove(s.folders[0]);

        const FilingResult undone = s.f.filer.undo(s.id());
        EXPECT_EQ(support::testing::readFile(s.destinations[2]), "x");
        if (after == After::documentInPlace) {
            EXPECT_FALSE(exists(s.destinations[1]));
            EXPECT_EQ(undone.state, FilingOperationState::undone);
            EXPECT_EQ(undone.outputsNotFound, std::vector<support::FileURL>{url(s.destinations[0])});
            EXPECT_TRUE(undone.documentInPlace);
            s.expectReversed({{s.destinations[2], "x"}});
        } else if (after == After::documentChanged) {
            EXPECT_EQ(undone, (FilingResult{s.id(), FilingOperationState::blocked,
                                            FilingError::documentPlaceTaken(url(s.source)).description()}));
            EXPECT_EQ(support::testing::sha256sumOf(s.destinations[1]), s.plan->sourceFingerprint());
            EXPECT_EQ(support::testing::readFile(s.source), "ein anderes Dokument");
        } else {
            // Refused before anything was touched.
            EXPECT_EQ(support::testing::sha256sumOf(s.destinations[1]), s.plan->sourceFingerprint());
            EXPECT_EQ(undone, (FilingResult{s.id(), FilingOperationState::blocked,
                                            FilingError::destinationFolderUnavailable(url(s.folders[0])).description()}));
            EXPECT_EQ(s.step(0).state, FilingStepState::blocked);
        }
    }
}

// What cannot be proven to be the operation's own stops the undo, named,
// and stays as it is; once the user removed it, the same undo ends.
TEST(UnfinishedUndo, AnUnprovenFileUnderOneOfTheStepsNamesStopsItUntouched) {
    struct Case {
        const char* name;
        // The path of the sibling of the failed (last) step.
        std::function<support::FileURL(const FilingStep&)> sibling;
        // The message of the refusal for that path.
        std::function<FilingError(const support::FileURL&)> refusal;
    };
    const Case cases[] = {
        {"under the staged name", [](const FilingStep& step) { return stagedCopyURL(step); },
         [](const support::FileURL& path) { return FilingError::discardPreparedEvidence(path); }},
        {"under the cleanup name", [](const FilingStep& step) { return cleanupQuarantineURL(step); },
         [](const support::FileURL& path) { return FilingError::discardPreparedEvidence(path); }},
        {"under the undo quarantine name", [](const FilingStep& step) { return undoQuarantineURL(step); },
         [](const support::FileURL& path) { return FilingError::discardPreparedEvidence(path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeveralFolders s(2, false);
        int prepared = 0;
        s.f.filer.crashInjector = [&](const FilingCrashPoint& point) {
            if (point.kind == Kind::afterPrepared && ++prepared == 2) support::testing::writeFile(s.destinations[1], "x");
        };
        ASSERT_EQ(s.f.filer.execute(*s.plan).state, FilingOperationState::partial);
        s.f.filer.crashInjector = nullptr;
        const support::FileURL sibling = c.sibling(s.step(1));
        // Not a leading part of the document: someone else's bytes.
        support::testing::writeFile(sibling.path(), "nicht von uns");

        const auto before = snapshot(s.f.folder.path());
        EXPECT_EQ(s.f.filer.undo(s.id()), (FilingResult{s.id(), FilingOperationState::blocked,
                                                         c.refusal(sibling).description()}));
        EXPECT_EQ(support::testing::readFile(sibling.path()), "nicht von uns");
        // Stopped before anything moved: the later step is looked at first.
        EXPECT_EQ(snapshot(s.f.folder.path()), before);
        EXPECT_EQ(s.step(0).state, FilingStepState::completed);

        std::filesystem::remove(sibling.path());
        EXPECT_EQ(s.f.filer.undo(s.id()).state, FilingOperationState::undone);
        s.expectReversed({{s.destinations[1], "x"}});
        // The failed step keeps what stopped the filing.
        EXPECT_EQ(s.step(1).state, FilingStepState::failed);
        EXPECT_EQ(s.step(1).failure, FilingError::outputNotOwned(url(s.destinations[1])).description());
    }
}

// A copy whose publication was never recorded and which the user changed
// since: it is proven to be the step's own by its identity, but not
// unchanged, so undo stops, naming it.
TEST(UnfinishedUndo, AnUnrecordedPublicationThatChangedStopsTheUndo) {
    SeveralFolders s(2, false);
    int published = 0;
    s.f.filer.crashInjector = [&](const FilingCrashPoint& point) {
        if (point.kind == Kind::afterPublished && ++published == 2) throw std::runtime_error("killed");
    };
    ASSERT_EQ(s.f.filer.execute(*s.plan).failure, "Injected filing crash");
    s.f.filer.crashInjector = nullptr;
    {
        std::ofstream append(s.destinations[1], std::ios::app);
        append << "geändert";
    }
    const std::string changed = support::testing::readFile(s.destinations[1]);
    EXPECT_EQ(s.f.filer.undo(s.id()).failure, FilingError::outputChanged(url(s.destinations[1])).description());
    EXPECT_EQ(support::testing::readFile(s.destinations[1]), changed);
    EXPECT_EQ(support::testing::sha256sumOf(s.destinations[0]), s.plan->sourceFingerprint());
}

// Discard makes the journal forget a leftover before removing it: when that
// record is refused, the file stays beside the evidence that names it.
TEST(UnfinishedUndo, DiscardKeepsALeftoverWhoseRecordCouldNotForgetIt) {
    // The first copy stopped; later steps, where there are any, never ran.
    for (const int folders : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(folders) + " folders");
        SeveralFolders s(folders, false);
        ASSERT_EQ(s.executeStoppedOncePrepared().failure, "Injected filing crash");
        // Recovery blocks it while its destination is taken.
        support::testing::writeFile(s.destinations[0], "x");
        ASSERT_EQ(s.f.filer.reconcile(s.id()).state, FilingOperationState::blocked);
        std::filesystem::remove(s.destinations[0]);
        const FilingStep prepared = s.step(0);
        ASSERT_TRUE(prepared.preparedURL);

        bool refused = false;
        s.f.journal->setFaultInjector([&](const InMemoryFilingJournal::CallRecord& record) {
            if (record.call == Call::updateStep && !refused) {
                refused = true;
                throw support::posixError(EIO);
            }
        });
        EXPECT_EQ(s.f.filer.discard(s.id()).state, FilingOperationState::blocked);
        s.f.journal->setFaultInjector(nullptr);
        EXPECT_EQ(s.step(0).preparedURL, prepared.preparedURL);
        EXPECT_EQ(DocumentHash::hash(*prepared.preparedURL), *prepared.preparedFingerprint);

        EXPECT_EQ(s.f.filer.discard(s.id()).state, FilingOperationState::undone);
        s.expectReversed();
    }
}

// A prepared step with neither recorded evidence nor a file of its own
// left cannot be shown to have done nothing: discard refuses it, and undo,
// which finds nothing of it on disk to reverse, ends it.
TEST(UnfinishedUndo, APreparedStepWithoutEvidenceOrLeftoverIsNotDiscardedButUndone) {
    for (const int folders : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(folders) + " folders");
        SeveralFolders s(folders, false);
        ASSERT_EQ(s.executeStoppedOncePrepared().failure, "Injected filing crash");
        FilingStep step = s.step(0);
        std::filesystem::remove(step.preparedURL->path());
        forgetPreparedEvidence(step);
        s.f.journal->store(step);
        FilingOperation operation = *s.f.journal->storedOperation(s.id());
        operation.state = FilingOperationState::blocked;
        s.f.journal->store(operation);

        EXPECT_EQ(s.f.filer.discard(s.id()).failure, FilingError::discardAmbiguousEvidence(step.id).description());
        EXPECT_EQ(s.f.filer.undo(s.id()).state, FilingOperationState::undone);
        s.expectReversed();
    }
}

// A filing into A and B whose move was stopped once it was prepared is
// partial, its copy in A: B was gone and is there again, and undo first
// finishes the filing (the document moves into B), then reverses it; or
// another file took the move's name, which stays, and the document never
// leaves its place. Each write of the journal during that undo fails in
// turn, once or from there on: wherever the document has left its place
// when the undo ends, the result says where it lies, and it lies there
// whole; where it has not, the result names no such place, whatever file
// stands at the move's name. With the journal whole, the next undo ends
// with the document back in its place.
TEST(UnfinishedUndo, AnUndoStoppedByTheJournalSaysWhereTheMovedDocumentLies) {
    const auto isWrite = [](Call call) {
        return call == Call::appendOperation || call == Call::updateOperation || call == Call::appendStep ||
               call == Call::updateStep;
    };
    const std::string other = "eine andere Rechnung";
    for (const bool nameTaken : {false, true}) {
        // The partial filing, with B back or its name taken.
        const auto partlyFiled = [&](SeveralFolders& s) {
            int prepared = 0;
            s.f.filer.crashInjector = [&](const FilingCrashPoint& point) {
                if (point.kind != Kind::afterPrepared || ++prepared != 2) return;
                if (nameTaken)
                    support::testing::writeFile(s.destinations[1], other);
                else
                    std::filesystem::remove(s.folders[1]);
            };
            ASSERT_EQ(s.f.filer.execute(*s.plan).state, FilingOperationState::partial);
            s.f.filer.crashInjector = nullptr;
            ASSERT_TRUE(s.step(1).preparedFileIdentity);
            std::filesystem::create_directories(s.folders[1]);
        };
        int writes = 0;
        {
            SeveralFolders probe(2, true);
            partlyFiled(probe);
            const int before = probe.f.journal->writeCount();
            ASSERT_EQ(probe.f.filer.undo(probe.id()).state, FilingOperationState::undone);
            writes = probe.f.journal->writeCount() - before;
        }
        ASSERT_GT(writes, 3);
        int movedAway = 0;
        for (const bool lasting : {false, true})
            for (int failing = 1; failing <= writes; ++failing) {
                SCOPED_TRACE(std::string(nameTaken ? "the move's name taken" : "the move's folder back") +
                             ", write " + std::to_string(failing) + " of " + std::to_string(writes) +
                             (lasting ? " and every one after it" : "") + " failing");
                SeveralFolders s(2, true);
                partlyFiled(s);
                if (HasFatalFailure()) return;
                int counted = 0;
                s.f.journal->setFaultInjector([&](const InMemoryFilingJournal::CallRecord& record) {
                    if (!isWrite(record.call)) return;
                    ++counted;
                    if (counted == failing || (lasting && counted > failing)) throw support::posixError(ENOSPC);
                });
                const FilingResult stopped = s.f.filer.undo(s.id());
                s.f.journal->setFaultInjector(nullptr);
                if (exists(s.source)) {
                    EXPECT_FALSE(stopped.movedDocumentAt) << stopped.movedDocumentAt->path();
                } else {
                    ++movedAway;
                    EXPECT_EQ(stopped.movedDocumentAt, url(s.destinations[1]));
                    EXPECT_EQ(support::testing::sha256sumOf(s.destinations[1]), s.plan->sourceFingerprint());
                }

                const FilingResult undone = s.f.filer.undo(s.id());
                EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
                EXPECT_TRUE(undone.documentInPlace);
                if (nameTaken)
                    s.expectReversed({{s.destinations[1], other}});
                else
                    s.expectReversed();
            }
        if (nameTaken) {
            EXPECT_EQ(movedAway, 0);
        } else {
            EXPECT_GT(movedAway, 2);
        }
    }
}

// The proof of an unrecorded leftover compares the bytes of the very file
// whose identity and digest it answers: a file swapped in while the
// document is read is refused, even when its bytes would pass.
TEST(UnfinishedUndo, ALeftoverSwappedWhileItIsProvenIsNotTakenForOurs) {
    FilingFixture f;
    const std::string big = support::testing::randomBytes(48 << 20, 5);
    const std::string source = f.write("quelle.pdf", big);
    const std::string folder = f.makeFolder("A");
    FilingStep step;
    step.id = UUID::random();
    step.kind = FilingStepKind::copy;
    step.sourceURL = url(source);
    step.destinationURL = url(folder + "/x.pdf");
    step.expectedFingerprint = support::testing::sha256sumOf(source);
    const support::FileURL staged = stagedCopyURL(step);
    // Someone else's file first; a leading part of the document swapped in
    // once the proof has read the first and opened the document.
    support::testing::writeFile(staged.path(), "nicht von uns");
    const std::string prefix = f.write("teil", big.substr(0, 1000));

    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, source.c_str(), IN_OPEN), 0);
    std::thread swapper([&] {
        char buffer[4096];
        if (::read(watch, buffer, sizeof buffer) > 0) std::filesystem::rename(prefix, staged.path());
    });
    const std::optional<OwnedLeftover> owned = proveOwnLeftover(step, staged);
    swapper.join();
    ::close(watch);
    EXPECT_FALSE(owned.has_value());
    EXPECT_EQ(support::testing::readFile(staged.path()), big.substr(0, 1000));
}

}  // namespace
