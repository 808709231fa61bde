// Undo on real files: the order of reversal, the quarantine evidence, what
// blocks an undo, and how an interrupted undo is finished.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "document_filing/filing_file_system.hpp"
#include "filing_fixture.hpp"

using namespace document_filing;
using namespace filing_test;
using Call = InMemoryFilingJournal::Call;
using Kind = FilingCrashPoint::Kind;
using support::UUID;

namespace {

const support::testing::RandomDocument kDocument(200000, 7);

bool isWrite(Call call) {
    return call == Call::appendOperation || call == Call::updateOperation || call == Call::appendStep ||
           call == Call::updateStep;
}

// Two copies and a move, filed.
struct FiledDocument {
    FilingFixture f;
    std::string source, copy0, copy1, moved;
    std::string sourceIdentity, sourceDigest;
    std::optional<FilingPlan> plan;

    FiledDocument() {
        f.makeFolder("inbox");
        source = f.write("inbox/doc.pdf", kDocument());
        copy0 = f.makeFolder("A") + "/x.pdf";
        copy1 = f.makeFolder("B") + "/y.pdf";
        moved = f.makeFolder("C") + "/z.pdf";
        sourceIdentity = statIdentity(source);
        sourceDigest = support::testing::sha256sumOf(source);
        plan.emplace(UUID::random(), url(source), std::vector{url(copy0), url(copy1)}, url(moved));
        EXPECT_EQ(f.filer.execute(*plan).state, FilingOperationState::completed);
    }

    const UUID& id() const { return plan->id(); }
    std::vector<FilingStep> steps() const { return f.journal->storedSteps(id()); }
    FilingOperation operation() const { return *f.journal->storedOperation(id()); }
    std::vector<std::string> siblings() const {
        std::vector<std::string> all;
        for (const char* folder : {"inbox", "A", "B", "C"})
            for (auto& name : filingSiblings(f.path(folder))) all.push_back(name);
        return all;
    }
    // Makes the journal refuse every write after the first `writes` more, as
    // a process that dies there would leave it.
    void freezeJournalAfter(int writes) {
        const int limit = f.journal->writeCount() + writes;
        f.journal->setFaultInjector([this, limit](const InMemoryFilingJournal::CallRecord& record) {
            if (isWrite(record.call) && f.journal->writeCount() >= limit) throw support::posixError(EIO);
        });
    }
};

void expectFullyUndone(const FiledDocument& d) {
    EXPECT_EQ(d.operation().state, FilingOperationState::undone);
    EXPECT_FALSE(d.operation().failure);
    for (const FilingStep& step : d.steps()) {
        EXPECT_EQ(step.state, FilingStepState::undone) << step.ordinal;
        EXPECT_FALSE(step.failure) << step.ordinal;
    }
    EXPECT_EQ(statIdentity(d.source), d.sourceIdentity);
    EXPECT_EQ(support::testing::sha256sumOf(d.source), d.sourceDigest);
    for (const auto& output : {d.copy0, d.copy1, d.moved}) EXPECT_FALSE(exists(output)) << output;
    EXPECT_TRUE(d.siblings().empty());
}

}  // namespace

TEST(Undo, MovesTheDocumentBackFirstThenRemovesTheCopiesFromTheLast) {
    FiledDocument d;
    const auto published = d.steps();

    // What the disk shows at every step write of the undo.
    struct Seen {
        std::int64_t ordinal;
        std::string state;
        bool quarantineRecorded, atSource, atCopy0, atCopy1, inQuarantine;
    };
    std::vector<Seen> seen;
    d.f.journal->setFaultInjector([&](const InMemoryFilingJournal::CallRecord& record) {
        if (record.call != Call::updateStep) return;
        const FilingStep& step = *record.step;
        seen.push_back({step.ordinal, std::string(rawValue(step.state)), step.undoQuarantineURL.has_value(),
                        exists(d.source), exists(d.copy0), exists(d.copy1),
                        exists(undoQuarantineURL(step).path())});
    });

    EXPECT_EQ(d.f.filer.undo(d.id()), (FilingResult{d.id(), FilingOperationState::undone, std::nullopt}));

    const std::vector<std::tuple<std::int64_t, std::string, bool, bool, bool, bool, bool>> expected = {
        {2, "undoPending", false, false, true, true, false},
        {2, "undone", false, true, true, true, false},
        {1, "undoPending", false, true, true, true, false},
        {1, "undoPending", true, true, true, false, true},  // recorded before removal
        {1, "undone", true, true, true, false, false},
        {0, "undoPending", false, true, true, false, false},
        {0, "undoPending", true, true, false, false, true},
        {0, "undone", true, true, false, false, false},
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Seen& s = seen[i];
        EXPECT_EQ(std::make_tuple(s.ordinal, s.state, s.quarantineRecorded, s.atSource, s.atCopy0, s.atCopy1,
                                  s.inQuarantine),
                  expected[i])
            << "write " << i;
    }

    expectFullyUndone(d);
    const auto steps = d.steps();
    for (const std::size_t ordinal : {std::size_t{0}, std::size_t{1}}) {
        const FilingStep& step = steps[ordinal];
        EXPECT_EQ(step.undoQuarantineURL, undoQuarantineURL(step));
        EXPECT_EQ(step.undoQuarantineFileIdentity, published[ordinal].publishedFileIdentity);
        EXPECT_EQ(step.undoQuarantineFingerprint, d.sourceDigest);
    }
    EXPECT_FALSE(steps[2].undoQuarantineURL || steps[2].undoQuarantineFingerprint ||
                 steps[2].undoQuarantineFileIdentity);
}

TEST(Undo, BlocksWhereItCannotProveWhatItWouldTouch) {
    struct Case {
        std::string name;
        // Changes the filed state; answers the expected message.
        std::function<std::string(FiledDocument&)> disturb;
        // What the disk must show afterwards.
        std::function<void(FiledDocument&)> check;
    };
    const std::vector<Case> cases = {
        {"copy modified in place",
         [](FiledDocument& d) {
             int fd = ::open(d.copy0.c_str(), O_WRONLY | O_CLOEXEC);
             EXPECT_EQ(::pwrite(fd, "edited", 6, 0), 6);
             ::close(fd);
             return "Published output changed after filing: " + d.copy0;
         },
         [](FiledDocument& d) {
             EXPECT_EQ(support::testing::readFile(d.copy0).substr(0, 6), "edited");
             EXPECT_EQ(d.steps()[0].state, FilingStepState::blocked);
         }},
        {"document's place taken",
         [](FiledDocument& d) {
             support::testing::writeFile(d.source, "a new document");
             return "Another file stands in the document's place: " + d.source;
         },
         [](FiledDocument& d) {
             EXPECT_EQ(support::testing::readFile(d.source), "a new document");
             EXPECT_EQ(statIdentity(d.moved), d.sourceIdentity);
             EXPECT_TRUE(exists(d.copy0) && exists(d.copy1));
             // The move step had been marked before its place was checked.
             EXPECT_EQ(d.steps()[2].state, FilingStepState::blocked);
             EXPECT_EQ(d.steps()[1].state, FilingStepState::completed);
         }},
        // A file under the hidden name that no undo of ours put there is
        // named by that name, never by the filed copy's, and stays.
        {"foreign file under the quarantine name, destination free",
         [](FiledDocument& d) {
             std::filesystem::remove(d.copy1);
             const std::string quarantine = undoQuarantineURL(d.steps()[1]).path();
             support::testing::writeFile(quarantine, "foreign");
             return "Published output could not be proven to belong to this operation: " + quarantine;
         },
         [](FiledDocument& d) {
             EXPECT_EQ(support::testing::readFile(undoQuarantineURL(d.steps()[1]).path()), "foreign");
             EXPECT_FALSE(exists(d.copy1));
             EXPECT_FALSE(d.steps()[1].undoQuarantineURL);
         }},
        {"foreign file under the quarantine name, destination taken",
         [](FiledDocument& d) {
             const std::string quarantine = undoQuarantineURL(d.steps()[1]).path();
             support::testing::writeFile(quarantine, "foreign");
             return "Published output could not be proven to belong to this operation: " + quarantine;
         },
         [](FiledDocument& d) {
             EXPECT_EQ(support::testing::readFile(undoQuarantineURL(d.steps()[1]).path()), "foreign");
             EXPECT_EQ(support::testing::sha256sumOf(d.copy1), d.sourceDigest);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FiledDocument d;
        const std::string message = c.disturb(d);
        FilingResult result = d.f.filer.undo(d.id());
        EXPECT_EQ(result, (FilingResult{d.id(), FilingOperationState::blocked, message}));
        EXPECT_EQ(d.operation().state, FilingOperationState::blocked);
        EXPECT_EQ(d.operation().failure, message);
        int blocked = 0;
        for (const FilingStep& step : d.steps()) {
            if (step.state != FilingStepState::blocked) continue;
            ++blocked;
            EXPECT_EQ(step.failure, message);
        }
        EXPECT_EQ(blocked, 1);
        c.check(d);
    }
}

TEST(Undo, OfAnUnsettledOperationFinishesItFirstOrReversesWhatItDid) {
    FilingFixture f;
    const std::string source = f.write("doc.pdf", kDocument());
    const std::string out = f.makeFolder("out");
    const std::string taken = f.write("out/taken.pdf", "taken");
    FilingPlan plan(UUID::random(), url(source), {url(out + "/first.pdf"), url(taken)}, std::nullopt);
    ASSERT_EQ(f.filer.execute(plan).state, FilingOperationState::partial);
    const std::string failure = FilingError::destinationAlreadyExists(url(taken)).description();

    // The second copy cannot be finished while its name is taken: the first
    // is reversed, the foreign file stays, and the failed step keeps its
    // failure for the history.
    EXPECT_EQ(f.filer.undo(plan), (FilingResult{plan.id(), FilingOperationState::undone, std::nullopt}));
    EXPECT_FALSE(exists(out + "/first.pdf"));
    EXPECT_EQ(support::testing::readFile(taken), "taken");
    EXPECT_EQ(support::testing::sha256sumOf(source), plan.sourceFingerprint());
    EXPECT_TRUE(filingSiblings(out).empty());
    auto steps = f.journal->storedSteps(plan.id());
    EXPECT_EQ(steps[0].state, FilingStepState::undone);
    EXPECT_EQ(steps[1].state, FilingStepState::failed);
    EXPECT_EQ(steps[1].failure, failure);
    EXPECT_EQ(f.journal->storedOperation(plan.id())->state, FilingOperationState::undone);
    // Settled: neither a second undo nor reconcile touches anything.
    const auto before = snapshot(f.folder.path());
    EXPECT_EQ(f.filer.undo(plan).state, FilingOperationState::undone);
    EXPECT_EQ(f.filer.reconcile(plan.id()).state, FilingOperationState::undone);
    EXPECT_EQ(snapshot(f.folder.path()), before);

    // An operation whose crash left its last rename unrecorded is finished,
    // then undone.
    FilingFixture g;
    const std::string doc = g.write("doc.pdf", kDocument());
    const std::string destination = g.makeFolder("out") + "/m.pdf";
    FilingPlan move(UUID::random(), url(doc), {}, url(destination));
    g.filer.crashInjector = [](const FilingCrashPoint& point) {
        if (point.kind == Kind::afterPublished) throw std::runtime_error("killed");
    };
    ASSERT_EQ(g.filer.execute(move).failure, "Injected filing crash");
    g.filer.crashInjector = nullptr;
    const std::string identity = statIdentity(destination);
    EXPECT_EQ(g.filer.undo(move.id()).state, FilingOperationState::undone);
    EXPECT_EQ(statIdentity(doc), identity);
    EXPECT_FALSE(exists(destination));
}

// An operation that reconcile blocked stays blocked for reconcile; undo
// ends it either way. With the foreign file still in the destination, what
// the step prepared is settled and the foreign file stays; once it is gone,
// a prepared move is finished and reversed, and a copy whose failure removed
// its staged file, which cannot be resumed, is settled. The document ends
// where it started and no copy or sibling of ours is left.
TEST(Undo, OfABlockedOperationEndsItWhetherWhatHeldItIsGoneOrNot) {
    struct Case {
        const char* name;
        bool move;
        bool foreignRemoved;
    };
    for (const Case c : {Case{"prepared move, foreign file there", true, false},
                         Case{"prepared move, foreign file removed", true, true},
                         Case{"prepared copy, foreign file there", false, false},
                         Case{"prepared copy, foreign file removed", false, true}}) {
        SCOPED_TRACE(c.name);
        FilingFixture f;
        const std::string source = f.write("doc.pdf", kDocument());
        const std::string identity = statIdentity(source);
        const std::string destination = f.makeFolder("out") + "/m.pdf";
        FilingPlan plan = c.move ? FilingPlan(UUID::random(), url(source), {}, url(destination))
                                 : FilingPlan(UUID::random(), url(source), {url(destination)}, std::nullopt);
        // Someone takes the destination while the step is prepared.
        f.filer.crashInjector = [&](const FilingCrashPoint& point) {
            if (point.kind == Kind::afterPrepared) support::testing::writeFile(destination, "foreign");
        };
        ASSERT_EQ(f.filer.execute(plan).state, FilingOperationState::failed);
        f.filer.crashInjector = nullptr;
        ASSERT_EQ(f.filer.reconcile(plan.id()).state, FilingOperationState::blocked);
        ASSERT_EQ(f.filer.reconcile(plan.id()).state, FilingOperationState::blocked);

        if (c.foreignRemoved) std::filesystem::remove(destination);
        EXPECT_EQ(f.filer.undo(plan.id()), (FilingResult{plan.id(), FilingOperationState::undone, std::nullopt}));
        EXPECT_EQ(statIdentity(source), identity);
        EXPECT_EQ(support::testing::sha256sumOf(source), plan.sourceFingerprint());
        if (c.foreignRemoved)
            EXPECT_FALSE(exists(destination));
        else
            EXPECT_EQ(support::testing::readFile(destination), "foreign");
        EXPECT_TRUE(filingSiblings(f.path("out")).empty());
        EXPECT_EQ(f.journal->storedOperation(plan.id())->state, FilingOperationState::undone);
    }
}

// A move out of a folder the user cannot write fails without touching the
// disk; once the folder is writable again, undo finishes and reverses it,
// and discard of the same situation settles it without a file operation.
TEST(Undo, AMoveOutOfAReadOnlyFolderCanBeEndedAsOrdinaryUser) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder modes";
    for (const bool byUndo : {true, false}) {
        SCOPED_TRACE(byUndo ? "undo" : "discard");
        FilingFixture f;
        const std::string inbox = f.makeFolder("inbox");
        const std::string source = f.write("inbox/doc.pdf", kDocument());
        const std::string destination = f.makeFolder("out") + "/m.pdf";
        FilingPlan plan(UUID::random(), url(source), {}, url(destination));
        std::filesystem::permissions(inbox, std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
        ASSERT_EQ(f.filer.execute(plan).state, FilingOperationState::failed);
        ASSERT_EQ(f.filer.reconcile(plan.id()).state, FilingOperationState::blocked);
        std::filesystem::permissions(inbox, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
        ASSERT_EQ(f.filer.reconcile(plan.id()).state, FilingOperationState::blocked);

        const FilingResult result = byUndo ? f.filer.undo(plan.id()) : f.filer.discard(plan.id());
        EXPECT_EQ(result, (FilingResult{plan.id(), FilingOperationState::undone, std::nullopt}));
        EXPECT_EQ(support::testing::sha256sumOf(source), plan.sourceFingerprint());
        EXPECT_FALSE(exists(destination));
        EXPECT_TRUE(filingSiblings(f.path("out")).empty());
    }
}

TEST(Undo, FailuresBeforeTheUndoIsMarkedLeaveEverythingAsItWas) {
    {
        FilingFixture f;
        const UUID unknown = UUID::random();
        EXPECT_EQ(f.filer.undo(unknown),
                  (FilingResult{unknown, FilingOperationState::failed,
                                "Filing operation " + unknown.text() + " was not found"}));
        EXPECT_EQ(f.journal->writeCount(), 0);
    }
    {
        FiledDocument d;
        d.f.journal->setFaultInjector([](const InMemoryFilingJournal::CallRecord& record) {
            if (record.call == Call::updateOperation && record.operation->state == FilingOperationState::undoPending)
                throw support::posixError(EROFS);
        });
        const int writes = d.f.journal->writeCount();
        EXPECT_EQ(d.f.filer.undo(d.id()),
                  (FilingResult{d.id(), FilingOperationState::failed, support::errnoDescription(EROFS)}));
        EXPECT_EQ(d.f.journal->writeCount(), writes);
        EXPECT_EQ(d.operation().state, FilingOperationState::completed);
        EXPECT_TRUE(exists(d.copy0) && exists(d.copy1) && exists(d.moved));
    }
}

// In the forward pass an injected crash writes nothing; in undo it is
// recorded like any failure, and a later undo finishes from the evidence.
TEST(Undo, AnInjectedCrashBlocksTheStepAndALaterUndoFinishes) {
    for (Kind kind : {Kind::beforeUndoQuarantine, Kind::afterUndoQuarantine}) {
        SCOPED_TRACE(std::string(name(kind)));
        FiledDocument d;
        std::vector<FilingCrashPoint> reached;
        d.f.filer.crashInjector = [&](const FilingCrashPoint& point) {
            reached.push_back(point);
            if (point.kind == kind) throw std::runtime_error("killed");
        };
        EXPECT_EQ(d.f.filer.undo(d.id()),
                  (FilingResult{d.id(), FilingOperationState::blocked, "Injected filing crash"}));
        const auto steps = d.steps();
        EXPECT_EQ(reached.back(), (FilingCrashPoint{kind, steps[1].id}));
        EXPECT_EQ(steps[2].state, FilingStepState::undone);
        EXPECT_EQ(steps[1].state, FilingStepState::blocked);
        EXPECT_EQ(steps[1].failure, "Injected filing crash");
        EXPECT_EQ(steps[0].state, FilingStepState::completed);
        EXPECT_EQ(d.operation().failure, "Injected filing crash");

        const std::string quarantine = undoQuarantineURL(steps[1]).path();
        if (kind == Kind::beforeUndoQuarantine) {
            EXPECT_TRUE(exists(d.copy1));
            EXPECT_FALSE(exists(quarantine));
            continue;
        }
        EXPECT_FALSE(exists(d.copy1));
        EXPECT_EQ(steps[1].undoQuarantineURL, undoQuarantineURL(steps[1]));
        EXPECT_EQ(statIdentity(quarantine), steps[1].undoQuarantineFileIdentity);

        d.f.filer.crashInjector = nullptr;
        EXPECT_EQ(d.f.filer.undo(d.id()).state, FilingOperationState::undone);
        EXPECT_EQ(d.steps()[1].state, FilingStepState::undone);
        EXPECT_FALSE(exists(quarantine));
        EXPECT_FALSE(exists(d.copy0));
    }
}

// A process that dies after the journal took its n-th write of the undo
// leaves the operation undoPending; reconcile hands it back to undo, which
// finishes it from the journal and the disk, whatever n was.
TEST(Undo, AnInterruptedUndoIsFinishedByReconcile) {
    FiledDocument probe;
    const int before = probe.f.journal->writeCount();
    ASSERT_EQ(probe.f.filer.undo(probe.id()).state, FilingOperationState::undone);
    const int undoWrites = probe.f.journal->writeCount() - before;
    ASSERT_EQ(undoWrites, 10);

    for (int n = 1; n < undoWrites; ++n) {
        SCOPED_TRACE(::testing::Message() << "frozen after write " << n);
        FiledDocument d;
        d.freezeJournalAfter(n);
        d.f.filer.undo(d.id());
        d.f.journal->setFaultInjector(nullptr);
        ASSERT_EQ(d.operation().state, FilingOperationState::undoPending);

        EXPECT_EQ(d.f.filer.reconcile(d.id()), (FilingResult{d.id(), FilingOperationState::undone, std::nullopt}));
        expectFullyUndone(d);
    }
}

TEST(Undo, AStepUndoneBeforeTheInterruptionIsNotTouchedAgain) {
    FiledDocument d;
    // Stop right after copy 1 was recorded undone, before copy 0 begins.
    d.freezeJournalAfter(6);
    d.f.filer.undo(d.id());
    d.f.journal->setFaultInjector(nullptr);
    auto steps = d.steps();
    ASSERT_EQ(steps[1].state, FilingStepState::undone);
    ASSERT_TRUE(steps[1].undoQuarantineURL);
    ASSERT_EQ(steps[0].state, FilingStepState::completed);
    ASSERT_EQ(d.operation().state, FilingOperationState::undoPending);
    const FilingStep undoneCopy = steps[1];

    EXPECT_EQ(d.f.filer.reconcile(d.id()).state, FilingOperationState::undone);
    expectFullyUndone(d);
    EXPECT_EQ(d.steps()[1], undoneCopy);
}

// Every file is back or gone, but the journal refuses the record of the
// last step: the undo is blocked and done on disk, and says whether the
// document stands in its place: where the user removed the moved PDF and
// nothing else held it, it does not. The next undo records the end.
TEST(Undo, AnUndoDoneOnDiskWhoseLastRecordFailsSaysWhetherTheDocumentIsInItsPlace) {
    for (const bool movedPdfRemoved : {false, true}) {
        SCOPED_TRACE(movedPdfRemoved ? "the user removed the moved PDF" : "the moved PDF goes back");
        FilingFixture f;
        f.makeFolder("inbox");
        const std::string source = f.write("inbox/doc.pdf", kDocument());
        const std::string destination = f.makeFolder("out") + "/m.pdf";
        const FilingPlan plan(UUID::random(), url(source), {}, url(destination));
        ASSERT_EQ(f.filer.execute(plan).state, FilingOperationState::completed);
        if (movedPdfRemoved) {
            ASSERT_TRUE(std::filesystem::remove(destination));
        }

        f.journal->setFaultInjector([](const InMemoryFilingJournal::CallRecord& record) {
            if (record.call == Call::updateStep && record.step->state == FilingStepState::undone)
                throw support::posixError(EIO);
        });
        const FilingResult onDisk = f.filer.undo(plan.id());
        f.journal->setFaultInjector(nullptr);
        EXPECT_EQ(onDisk.state, FilingOperationState::blocked);
        EXPECT_TRUE(onDisk.undoneOnDisk);
        EXPECT_EQ(onDisk.documentInPlace, !movedPdfRemoved);
        EXPECT_EQ(exists(source), !movedPdfRemoved);
        EXPECT_FALSE(exists(destination));

        const FilingResult undone = f.filer.undo(plan.id());
        EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
        EXPECT_EQ(undone.documentInPlace, !movedPdfRemoved);
    }
}

TEST(Undo, OfAnUndoneOperationAnswersWithoutWriting) {
    FiledDocument d;
    ASSERT_EQ(d.f.filer.undo(d.id()).state, FilingOperationState::undone);
    const int writes = d.f.journal->writeCount();
    const auto before = snapshot(d.f.folder.path());
    EXPECT_EQ(d.f.filer.undo(d.id()), (FilingResult{d.id(), FilingOperationState::undone, std::nullopt}));
    EXPECT_EQ(d.f.journal->writeCount(), writes);
    EXPECT_EQ(snapshot(d.f.folder.path()), before);

    // A move-only operation, whose forward pass would otherwise file the
    // document a second time.
    FilingFixture f;
    const std::string source = f.write("doc.pdf", kDocument());
    const std::string destination = f.makeFolder("out") + "/m.pdf";
    FilingPlan plan(UUID::random(), url(source), {}, url(destination));
    ASSERT_EQ(f.filer.execute(plan).state, FilingOperationState::completed);
    ASSERT_EQ(f.filer.undo(plan.id()).state, FilingOperationState::undone);
    const int moveWrites = f.journal->writeCount();
    EXPECT_EQ(f.filer.undo(plan.id()).state, FilingOperationState::undone);
    EXPECT_EQ(f.journal->writeCount(), moveWrites);
    EXPECT_TRUE(exists(source));
    EXPECT_FALSE(exists(destination));
}
