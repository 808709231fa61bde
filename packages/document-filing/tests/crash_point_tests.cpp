// The crash hook stops the engine where it stands; what it leaves is what a
// real crash leaves, and the next forward pass (a second execute of the same
// plan) finishes it.
#include <gtest/gtest.h>

#include <filesystem>

#include "document_filing/filing_file_system.hpp"
#include "filing_fixture.hpp"

using namespace document_filing;
using namespace filing_test;
using Kind = FilingCrashPoint::Kind;
using support::UUID;

namespace {

const support::testing::RandomDocument kDocument(300000, 9);

// One document, a plan with a single copy or move step, and a filer that throws at the chosen
// crash point. The plan is kept, so a second execute carries the same operation id and picks up
// the operation the first one left in the journal.
struct CrashScenario {
    FilingFixture f;
    std::string source, out, destination;
    std::optional<FilingPlan> plan;
    std::vector<FilingCrashPoint> reached;
    // Stays -1 until the crash point is reached. The journal's count starts at 0 and only grows,
    // so a test comparing the two fails if the crash never came.
    int writesAtCrash = -1;

    CrashScenario(FilingStepKind kind, Kind crashAt) {
        source = f.write("doc.pdf", kDocument());
        out = f.makeFolder("out");
        destination = out + "/filed.pdf";
        // A copy goes into the plan's list of destinations, with no move; a move leaves that list
        // empty and is given as the last argument.
        if (kind == FilingStepKind::copy)
            plan.emplace(UUID::random(), url(source), std::vector{url(destination)}, std::nullopt);
        else
            plan.emplace(UUID::random(), url(source), std::vector<FileURL>{}, url(destination));
        // The injector holds this, so a scenario must stay where it was built: a copied or moved
        // one would still record into the old object. Each point is recorded before the throw,
        // which makes the crash point the last entry in reached.
        f.filer.crashInjector = [this, crashAt](const FilingCrashPoint& point) {
            reached.push_back(point);
            if (point.kind == crashAt) {
                // Taken before the throw, so that comparing it with the count after execute
                // returns shows whether anything was journalled while the error travelled up.
                writesAtCrash = f.journal->writeCount();
                throw std::runtime_error("killed");
            }
        };
    }

    // Returns a fresh copy from the journal on each call. A step kept in a local variable
    // therefore holds the earlier state, to be compared with a later call. It throws if no step
    // was journalled.
    FilingStep step() const { return f.journal->storedSteps(plan->id()).at(0); }
    FilingOperationState operationState() const { return f.journal->storedOperation(plan->id())->state; }
};

}  // namespace

TEST(CrashPoints, AfterPreparedLeavesThePreparedStepForTheNextPass) {
    for (FilingStepKind kind : {FilingStepKind::copy, FilingStepKind::move}) {
        CrashScenario s(kind, Kind::afterPrepared);
        FilingResult result = s.f.filer.execute(*s.plan);
        // The caller is told failed, while the journal is checked below to still say running, as
        // it would after a real kill. The text is the engine's own, not the "killed" that was
        // thrown.
        EXPECT_EQ(result, (FilingResult{s.plan->id(), FilingOperationState::failed, "Injected filing crash"}));
        EXPECT_EQ(s.f.journal->writeCount(), s.writesAtCrash);
        ASSERT_EQ(s.reached.size(), 1u);
        EXPECT_EQ(s.reached[0], (FilingCrashPoint{Kind::afterPrepared, s.step().id}));

        FilingStep step = s.step();
        EXPECT_EQ(step.state, FilingStepState::prepared);
        EXPECT_EQ(s.operationState(), FilingOperationState::running);
        EXPECT_FALSE(exists(s.destination));
        if (kind == FilingStepKind::copy) {
            // A copy is prepared as a separate staged file, so the identity recorded is that
            // file's and the source is untouched.
            EXPECT_EQ(step.preparedFileIdentity, statIdentity(step.preparedURL->path()));
            EXPECT_TRUE(exists(s.source));
        } else {
            // A move stages nothing: what will be renamed is the document itself, so its own
            // identity is the one recorded.
            EXPECT_EQ(step.preparedFileIdentity, statIdentity(s.source));
        }

        s.f.filer.crashInjector = nullptr;
        EXPECT_EQ(s.f.filer.execute(*s.plan).state, FilingOperationState::completed);
        // step was read before the second pass. The same identity after it means that the very
        // file prepared before the crash was published, not a new copy of the same bytes.
        EXPECT_EQ(s.step().publishedFileIdentity, step.preparedFileIdentity);
        EXPECT_EQ(support::testing::readFile(s.destination), kDocument());
        EXPECT_TRUE(filingSiblings(s.out).empty());
    }
}

TEST(CrashPoints, AfterPublishedIsCompletedWithoutASecondRename) {
    for (FilingStepKind kind : {FilingStepKind::copy, FilingStepKind::move}) {
        CrashScenario s(kind, Kind::afterPublished);
        FilingResult result = s.f.filer.execute(*s.plan);
        EXPECT_EQ(result.failure, "Injected filing crash");
        EXPECT_EQ(s.f.journal->writeCount(), s.writesAtCrash);

        FilingStep step = s.step();
        // The crash falls between the rename and the write that records it. The journal is one
        // step behind the disk, and the matching identity at the destination is what lets the next
        // pass tell that the rename took place.
        EXPECT_EQ(step.state, FilingStepState::prepared);
        EXPECT_FALSE(step.publishedFileIdentity);
        EXPECT_EQ(s.operationState(), FilingOperationState::running);
        const std::string published = statIdentity(s.destination);
        EXPECT_EQ(published, step.preparedFileIdentity);
        EXPECT_TRUE(filingSiblings(s.out).empty());
        EXPECT_EQ(exists(s.source), kind == FilingStepKind::copy);

        s.f.filer.crashInjector = nullptr;
        EXPECT_EQ(s.f.filer.execute(*s.plan).state, FilingOperationState::completed);
        // Copying again would have put another file, with another identity, at the destination.
        EXPECT_EQ(statIdentity(s.destination), published);
        EXPECT_EQ(s.step().state, FilingStepState::completed);
        EXPECT_EQ(s.step().publishedFileIdentity, published);
    }
}

TEST(CrashPoints, ResumingAPreparedStepRefusesAForeignDestination) {
    CrashScenario s(FilingStepKind::copy, Kind::afterPrepared);
    s.f.filer.execute(*s.plan);
    // Written after the crash, so the destination was still free when the copy was prepared and
    // the conflict is first met on resuming.
    support::testing::writeFile(s.destination, "foreign");
    const std::string staged = s.step().preparedURL->path();

    s.f.filer.crashInjector = nullptr;
    FilingResult result = s.f.filer.execute(*s.plan);
    // Blocked, not failed: the same conflict met within a single pass ends as failed, with the
    // staged copy cleaned up.
    EXPECT_EQ(result.state, FilingOperationState::blocked);
    EXPECT_EQ(result.failure, "Published output could not be proven to belong to this operation: " + s.destination);
    EXPECT_EQ(support::testing::readFile(s.destination), "foreign");
    // Recovery cleans nothing up: the staged file stays as evidence.
    EXPECT_TRUE(exists(staged));
    EXPECT_EQ(s.step().state, FilingStepState::blocked);
    EXPECT_EQ(s.operationState(), FilingOperationState::blocked);
}

// A prepared copy that fails at publication (a foreign file took its
// destination) reaches the clean-up and its two crash points.
TEST(CrashPoints, StagingCleanupPointsLeaveTheFileUnderARecognisableName) {
    struct Case {
        Kind crashAt;
        const char* suffix;
    } cases[] = {{Kind::beforeStagingCleanup, ".filing-staged"},
                 {Kind::afterStagingCleanupQuarantine, ".filing-cleanup"}};
    for (const auto& c : cases) {
        CrashScenario s(FilingStepKind::copy, c.crashAt);
        // Copied out first, because the next assignment replaces the injector. The wrapper calls
        // this copy to keep the recording and the throw at the case's crash point.
        auto crash = s.f.filer.crashInjector;
        s.f.filer.crashInjector = [&](const FilingCrashPoint& point) {
            // Taking the destination between preparation and publication makes the publication
            // fail, which is the way into the clean-up.
            if (point.kind == Kind::afterPrepared) support::testing::writeFile(s.destination, "foreign");
            crash(point);
        };

        FilingResult result = s.f.filer.execute(*s.plan);
        EXPECT_EQ(result.failure, "Injected filing crash");
        EXPECT_EQ(s.f.journal->writeCount(), s.writesAtCrash);
        FilingStep step = s.step();
        // The clean-up has not yet reached the journal at either point, so the step still carries
        // the evidence by which the file can be recognised.
        EXPECT_EQ(step.state, FilingStepState::prepared);
        EXPECT_TRUE(step.preparedURL && step.preparedFingerprint && step.preparedFileIdentity);
        EXPECT_EQ(s.operationState(), FilingOperationState::running);

        auto siblings = filingSiblings(s.out);
        ASSERT_EQ(siblings.size(), 1u);
        EXPECT_EQ(siblings[0], ".filed.pdf." + step.id.text() + c.suffix);
        // The identity is the same under both suffixes: the quarantine renames the staged file and
        // makes no second one.
        EXPECT_EQ(statIdentity(s.out + "/" + siblings[0]), step.preparedFileIdentity);
        EXPECT_EQ(support::testing::readFile(s.destination), "foreign");
    }
}

TEST(CrashPoints, WithoutACrashTheFailedCopyIsCleanedUp) {
    // The crash point given here has no effect, since the injector is replaced on the next line by
    // one that records and does not throw.
    CrashScenario s(FilingStepKind::copy, Kind::afterUndoQuarantine);  // never reached
    s.f.filer.crashInjector = [&](const FilingCrashPoint& point) {
        s.reached.push_back(point);
        if (point.kind == Kind::afterPrepared) support::testing::writeFile(s.destination, "foreign");
    };

    FilingResult result = s.f.filer.execute(*s.plan);
    EXPECT_EQ(result.state, FilingOperationState::failed);
    EXPECT_EQ(result.failure, "Published output could not be proven to belong to this operation: " + s.destination);
    const UUID stepID = s.step().id;
    EXPECT_EQ(s.reached, (std::vector<FilingCrashPoint>{{Kind::afterPrepared, stepID},
                                                         {Kind::beforeStagingCleanup, stepID},
                                                         {Kind::afterStagingCleanupQuarantine, stepID}}));
    EXPECT_TRUE(filingSiblings(s.out).empty());
    EXPECT_EQ(support::testing::readFile(s.destination), "foreign");
    FilingStep step = s.step();
    EXPECT_EQ(step.state, FilingStepState::failed);
    EXPECT_EQ(step.failure, result.failure);
    // Joined with ||, so one remaining field is enough to fail this: all four must be gone along
    // with the staged file.
    EXPECT_FALSE(step.preparedURL || step.preparedFingerprint || step.preparedFileIdentity || step.observedFingerprint);

    // Nothing is left to resume: the next pass blocks on the step, which
    // keeps the reason it failed for; the pass's own is the result's cause.
    FilingResult again = s.f.filer.execute(*s.plan);
    EXPECT_EQ(again.state, FilingOperationState::blocked);
    EXPECT_EQ(again.failure, result.failure);
    EXPECT_EQ(s.step().failure, result.failure);
    // An assertion that stops the test, because rethrowing a null exception_ptr is undefined
    // behaviour.
    ASSERT_TRUE(again.cause);
    EXPECT_EQ(thrownMessage([&] { std::rethrow_exception(again.cause); }),
              "Filing step " + stepID.text() + " could not be reconciled automatically");
}

TEST(CrashPoints, ASettledOperationIsAnsweredWithoutTouchingAFile) {
    CrashScenario s(FilingStepKind::copy, Kind::afterUndoQuarantine);
    ASSERT_EQ(s.f.filer.execute(*s.plan).state, FilingOperationState::completed);
    // With the output gone, a pass that looked at the disk would have something to object to. The
    // unchanged answer and write count show that it comes from the journal's settled state.
    std::filesystem::remove(s.destination);
    const int writes = s.f.journal->writeCount();
    EXPECT_EQ(s.f.filer.execute(*s.plan), (FilingResult{s.plan->id(), FilingOperationState::completed, std::nullopt}));
    EXPECT_EQ(s.f.journal->writeCount(), writes);
}
