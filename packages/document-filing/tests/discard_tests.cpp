// Discard settles only an operation that provably changed nothing; every
// refusal names its reason and writes nothing. The only files it removes
// are copies of the operation's own that were never published.
#include <gtest/gtest.h>

#include <filesystem>

#include "document_filing/filing_file_system.hpp"
#include "filing_fixture.hpp"

using namespace document_filing;
using namespace filing_test;
using Kind = FilingCrashPoint::Kind;
using support::UUID;

namespace {

// Must stay longer than 70000 bytes: cases below cut it there for an incomplete copy and change
// the byte at index 69999.
const support::testing::RandomDocument kDocument(120000, 5);

// A document and an empty output folder, with helpers that run the real engine into a failed
// state. The discards are thus tried on journal records that execute wrote, not on records built
// by hand.
struct Discardable {
    FilingFixture f;
    std::string source, out;

    Discardable() {
        source = f.write("doc.pdf", kDocument());
        out = f.makeFolder("out");
    }

    // A copy into a folder that does not exist fails before anything is
    // staged.
    UUID failedBeforeStaging() {
        FilingPlan plan(UUID::random(), url(source), {url(out + "/missing/x.pdf")}, std::nullopt);
        EXPECT_EQ(f.filer.execute(plan).state, FilingOperationState::failed);
        return plan.id();
    }
    // A move whose destination a foreign file took once it was prepared:
    // failed, with the document still in its place.
    UUID failedMove() {
        // The injector set here stays in place after the helper returns and holds this, so the
        // caller clears it before going on and must not move the object.
        FilingPlan plan(UUID::random(), url(source), {}, url(out + "/m.pdf"));
        f.filer.crashInjector = [this](const FilingCrashPoint& point) {
            if (point.kind == Kind::afterPrepared) support::testing::writeFile(out + "/m.pdf", "foreign");
        };
        EXPECT_EQ(f.filer.execute(plan).state, FilingOperationState::failed);
        return plan.id();
    }
    FilingStep step(const UUID& id, std::size_t index = 0) const { return f.journal->storedSteps(id).at(index); }
};

}  // namespace

// What a case expects of the discard: its refusal (none for success) and
// the files it removes on the way.
struct Expected {
    UUID id;
    std::optional<std::string> refusal;
    std::vector<std::string> removed{};
};

// Each case prepares its own operation and says what discard should answer. The loop at the end
// then compares the files, the steps, the operation and the write count before and after, so a new
// case needs no checks of its own beyond its set-up.
TEST(Discard, SettlesOnlyWhatProvablyChangedNothing) {
    struct Case {
        std::string name;
        std::function<Expected(Discardable&)> setUp;
    };
    const auto planned = [](Discardable& d) {
        // A failed copy whose folder is there again: the state a kill while
        // copying leaves once reconcile blocked it, as far as discard cares
        // (nothing recorded, perhaps a sibling of the step's own name).
        UUID id = d.failedBeforeStaging();
        // The sibling names lie in the destination's folder, so without it the cases could not put
        // a file there.
        std::filesystem::create_directories(d.out + "/missing");
        return id;
    };
    // A planned copy with a sibling of the step's own name holding these
    // bytes of the document: proven its own and removed on the way.
    const auto leftOver = [&](support::FileURL (*sibling)(const FilingStep&), std::string bytes) {
        // sibling and bytes are captured by value because leftOver has returned by the time the
        // case runs. planned can be held by reference, as it lives until the end of the test.
        return [&planned, sibling, bytes](Discardable& d) {
            UUID id = planned(d);
            const std::string path = sibling(d.step(id)).path();
            support::testing::writeFile(path, bytes);
            return Expected{id, std::nullopt, {path}};
        };
    };
    const std::vector<Case> cases = {
        {"failed before staging", [](Discardable& d) { return Expected{d.failedBeforeStaging(), std::nullopt}; }},
        {"failed copy cleaned up",
         [](Discardable& d) {
             // The foreign file makes the publication fail and execute cleans up its staged copy
             // itself, so nothing is left for discard to remove and the case names no removed
             // file.
             FilingPlan plan(UUID::random(), url(d.source), {url(d.out + "/x.pdf")}, std::nullopt);
             d.f.filer.crashInjector = [&d](const FilingCrashPoint& point) {
                 if (point.kind == Kind::afterPrepared) support::testing::writeFile(d.out + "/x.pdf", "foreign");
             };
             EXPECT_EQ(d.f.filer.execute(plan).state, FilingOperationState::failed);
             return Expected{plan.id(), std::nullopt};
         }},
        {"foreign file under the staged name",
         [&](Discardable& d) {
             UUID id = planned(d);
             const std::string sibling = stagedCopyURL(d.step(id)).path();
             // Text that does not begin the document: a file bearing the step's own staged name is
             // not taken for its copy on the name alone.
             support::testing::writeFile(sibling, "left over");
             return Expected{id, "Filing operation still has prepared evidence: " + sibling};
         }},
        {"foreign file under the cleanup quarantine name",
         [&](Discardable& d) {
             UUID id = planned(d);
             const std::string sibling = cleanupQuarantineURL(d.step(id)).path();
             support::testing::writeFile(sibling, "left over");
             return Expected{id, "Filing operation still has prepared evidence: " + sibling};
         }},
        {"leftover undo quarantine",
         [&](Discardable& d) {
             UUID id = planned(d);
             const std::string sibling = undoQuarantineURL(d.step(id)).path();
             // These are the document's complete bytes, which would prove a staged copy. Under the
             // undo quarantine name they do not help, and the file is kept and reported.
             support::testing::writeFile(sibling, kDocument());
             return Expected{id, "Filing operation still has prepared evidence: " + sibling};
         }},
        {"unrecorded staged copy cut short", leftOver(stagedCopyURL, kDocument().substr(0, 70000))},
        {"unrecorded staged copy complete", leftOver(stagedCopyURL, kDocument())},
        {"unrecorded cleanup quarantine cut short", leftOver(cleanupQuarantineURL, kDocument().substr(0, 1))},
        {"staged copy one byte off",
         [&](Discardable& d) {
             UUID id = planned(d);
             const std::string sibling = stagedCopyURL(d.step(id)).path();
             std::string off = kDocument().substr(0, 70000);
             // Changes just the last of the 70000 bytes, so a comparison that stopped short of the
             // end would wrongly take the file for a cut-off copy.
             off[69999] = static_cast<char>(off[69999] ^ 1);
             support::testing::writeFile(sibling, off);
             return Expected{id, "Filing operation still has prepared evidence: " + sibling};
         }},
        {"staged copy of a document changed since",
         [&](Discardable& d) {
             UUID id = planned(d);
             const std::string sibling = stagedCopyURL(d.step(id)).path();
             support::testing::writeFile(sibling, kDocument().substr(0, 70000));
             // The sibling is a beginning of the new content too, since the text is added at the
             // end. The refusal therefore has to come from the source no longer being the document
             // that was filed, not from a difference in the bytes.
             support::testing::writeFile(d.source, kDocument() + "more");
             return Expected{id, "Filing operation still has prepared evidence: " + sibling};
         }},
        {"recorded staged copy the destination's owner kept out",
         [](Discardable& d) {
             // Killed after the copy was recorded; a foreign file took the
             // destination, so reconcile blocks with the staged copy kept.
             FilingPlan plan(UUID::random(), url(d.source), {url(d.out + "/x.pdf")}, std::nullopt);
             // Throwing right after preparation leaves the step prepared and the operation running
             // in the journal, which is the state reconcile then works from.
             d.f.filer.crashInjector = [](const FilingCrashPoint& point) {
                 if (point.kind == Kind::afterPrepared) throw FilingInjectedCrash();
             };
             EXPECT_EQ(d.f.filer.execute(plan).state, FilingOperationState::failed);
             d.f.filer.crashInjector = nullptr;
             support::testing::writeFile(d.out + "/x.pdf", "foreign");
             EXPECT_EQ(d.f.filer.reconcile(plan.id()).state, FilingOperationState::blocked);
             const FilingStep step = d.step(plan.id());
             EXPECT_TRUE(step.preparedFileIdentity.has_value());
             // The path is read before the discard, because the step is expected to have lost its
             // preparedURL afterwards.
             return Expected{plan.id(), std::nullopt, {step.preparedURL->path()}};
         }},
        {"prepared move whose document stayed in place",
         [](Discardable& d) { return Expected{d.failedMove(), std::nullopt}; }},
        {"copy of the document under a prepared move's staged name",
         [](Discardable& d) {
             // A move stages nothing, so even the document's own bytes
             // there belong to someone else and stay.
             const UUID id = d.failedMove();
             // The name is worked out from the step, so it exists for a move as well, although no
             // move writes to it.
             const std::string sibling = stagedCopyURL(d.step(id)).path();
             support::testing::writeFile(sibling, kDocument());
             return Expected{id, "Filing operation still has prepared evidence: " + sibling};
         }},
        {"prepared move whose document was replaced by a copy of itself",
         [](Discardable& d) {
             // Same path and same bytes, but another file. For a prepared move the recorded
             // identity has to match, and equal content is not enough to show that the document
             // stayed in place.
             const UUID id = d.failedMove();
             // Written beside it first, so that it cannot get the same inode.
             support::testing::writeFile(d.source + ".copy", kDocument());
             std::filesystem::rename(d.source + ".copy", d.source);
             return Expected{id, "Filing step " + d.step(id).id.text() + " has ambiguous recovery evidence"};
         }},
        {"published copy in a blocked operation",
         [](Discardable& d) {
             // The first copy succeeds and the second finds its name taken, which gives partial.
             // Reconciling turns that into blocked, a state discard does look into, so the refusal
             // has to come from the published copy itself.
             d.f.write("out/taken.pdf", "taken");
             FilingPlan plan(UUID::random(), url(d.source), {url(d.out + "/x.pdf"), url(d.out + "/taken.pdf")},
                             std::nullopt);
             EXPECT_EQ(d.f.filer.execute(plan).state, FilingOperationState::partial);
             EXPECT_EQ(d.f.filer.reconcile(plan.id()).state, FilingOperationState::blocked);
             return Expected{plan.id(), "Filing operation may already have published output: " + d.out + "/x.pdf"};
         }},
        {"partial",
         [](Discardable& d) {
             // The same mixture without the reconcile: here the state alone is refused, before any
             // output is named in the message.
             d.f.write("out/taken.pdf", "taken");
             FilingPlan plan(UUID::random(), url(d.source), {url(d.out + "/x.pdf"), url(d.out + "/taken.pdf")},
                             std::nullopt);
             EXPECT_EQ(d.f.filer.execute(plan).state, FilingOperationState::partial);
             return Expected{plan.id(),
                             "Filing operation " + plan.id().text() + " cannot be discarded from state partial"};
         }},
        {"document removed by the user",
         [](Discardable& d) {
             UUID id = d.failedBeforeStaging();
             // A missing document does not stand in the way, since nothing was staged or
             // published; the next case shows that a different document at the same path does.
             std::filesystem::remove(d.source);
             return Expected{id, std::nullopt};
         }},
        {"document replaced",
         [](Discardable& d) {
             UUID id = d.failedBeforeStaging();
             support::testing::writeFile(d.source, "another document");
             return Expected{id, "Source changed before filing: " + d.source};
         }},
        {"document's folder replaced by a file",
         [](Discardable& d) {
             // The document gets a folder of its own, so that the folder can be replaced without
             // disturbing the output folder or the rest of the fixture.
             d.f.makeFolder("inbox");
             const std::string source = d.f.write("inbox/doc.pdf", kDocument());
             FilingPlan plan(UUID::random(), url(source), {url(d.out + "/missing/x.pdf")}, std::nullopt);
             EXPECT_EQ(d.f.filer.execute(plan).state, FilingOperationState::failed);
             std::filesystem::remove_all(d.f.path("inbox"));
             // Looking up a path below a regular file fails with ENOTDIR, not ENOENT. That does
             // not count as the document having been removed, so the error is passed on as the
             // refusal.
             d.f.write("inbox", "a file");
             return Expected{plan.id(), support::errnoDescription(ENOTDIR)};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so that files and journal records of one cannot affect the
        // next.
        Discardable d;
        const Expected expected = c.setUp(d);
        const UUID id = expected.id;
        // Some set-ups leave an injector behind that writes a foreign file or throws; cleared, it
        // cannot act during the discard.
        d.f.filer.crashInjector = nullptr;
        const FilingOperation operation = *d.f.journal->storedOperation(id);
        const auto steps = d.f.journal->storedSteps(id);
        const int writes = d.f.journal->writeCount();
        auto after = snapshot(d.f.folder.path());
        // erase must find the path: a case naming a file that was not there before the discard
        // fails here instead of passing unnoticed. What remains is the exact content expected
        // afterwards.
        for (const auto& removed : expected.removed) EXPECT_EQ(after.erase(removed), 1u) << removed;

        FilingResult result = d.f.filer.discard(id);
        EXPECT_EQ(snapshot(d.f.folder.path()), after);
        EXPECT_TRUE(filingSiblings(d.out).empty() || expected.refusal) << ::testing::PrintToString(filingSiblings(d.out));
        if (expected.refusal) {
            EXPECT_EQ(result, (FilingResult{id, FilingOperationState::blocked, expected.refusal}));
            // The comparison above holds although the expected result has no cause, so equality
            // does not cover it and it needs a check of its own.
            EXPECT_TRUE(result.cause) << "a refusal carries its error";
            // Together with the snapshot, these show that a refusal leaves files, steps, operation
            // and write count as they were, so discard can be tried again.
            EXPECT_EQ(d.f.journal->storedSteps(id), steps);
            EXPECT_EQ(d.f.journal->writeCount(), writes);
            EXPECT_EQ(*d.f.journal->storedOperation(id), operation);
            continue;
        }
        EXPECT_EQ(result, (FilingResult{id, FilingOperationState::undone, std::nullopt}));
        // Steps keep their states; a step whose recorded staged copy went
        // no longer records it.
        const auto stepsAfter = d.f.journal->storedSteps(id);
        // Stops the test on a difference in size, since the loop indexes both lists by the same
        // position.
        ASSERT_EQ(stepsAfter.size(), steps.size());
        for (std::size_t index = 0; index < steps.size(); ++index) {
            EXPECT_EQ(stepsAfter[index].state, steps[index].state);
            // The cases that remove a file have a single step each, so every step looked at here
            // is the one that owned the file.
            if (!expected.removed.empty()) {
                EXPECT_FALSE(stepsAfter[index].preparedURL.has_value());
            }
        }
        // Built from the operation as it was, so the comparison also fails if discard changes a
        // field other than the state and the failure.
        FilingOperation settled = operation;
        settled.state = FilingOperationState::undone;
        settled.failure.reset();
        EXPECT_EQ(*d.f.journal->storedOperation(id), settled);

        // Settled: a second discard answers without writing.
        const int writesSettled = d.f.journal->writeCount();
        EXPECT_EQ(d.f.filer.discard(id), (FilingResult{id, FilingOperationState::undone, std::nullopt}));
        EXPECT_EQ(d.f.journal->writeCount(), writesSettled);
    }
}

TEST(Discard, RefusesStatesThatMayHaveDoneSomething) {
    for (FilingOperationState state : {FilingOperationState::pending, FilingOperationState::running,
                                       FilingOperationState::completed, FilingOperationState::undoPending}) {
        FilingFixture f;
        UUID id = UUID::random();
        // store bypasses the write count, so the 0 expected below means that discard itself wrote
        // nothing. The document is not created either: these states are refused whatever the disk
        // holds.
        f.journal->store(FilingOperation(id, url(f.path("doc.pdf")), "digest", 0, state, std::nullopt));
        const std::string message = "Filing operation " + id.text() + " cannot be discarded from state " +
                                    std::string(rawValue(state));
        EXPECT_EQ(f.filer.discard(id), (FilingResult{id, FilingOperationState::blocked, message}));
        EXPECT_EQ(f.journal->writeCount(), 0);
    }

    FilingFixture f;
    UUID unknown = UUID::random();
    // An id the journal does not know gives failed, not blocked, as there is no operation that
    // could be blocked.
    EXPECT_EQ(f.filer.discard(unknown), (FilingResult{unknown, FilingOperationState::failed,
                                                      "Filing operation " + unknown.text() + " was not found"}));

    // A failed operation whose step count is not what was journalled.
    UUID id = UUID::random();
    // The operation claims one step and none is stored. Though failed is otherwise a state that
    // can be discarded, missing steps mean that it cannot be proven that nothing was done.
    f.journal->store(FilingOperation(id, url(f.path("doc.pdf")), "digest", 1, FilingOperationState::failed, "x"));
    // With no step to name, the message carries the operation's id in the place of a step's.
    EXPECT_EQ(f.filer.discard(id),
              (FilingResult{id, FilingOperationState::blocked,
                            "Filing step " + id.text() + " could not be reconciled automatically"}));
    EXPECT_EQ(f.journal->writeCount(), 0);
}
