// Filing plans on real files: what reaches the disk and the journal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <utility>

#include "document_filing/document_hash.hpp"
#include "document_filing/filing_file_system.hpp"
#include "filing_fixture.hpp"
#include "support/unicode.hpp"

using namespace document_filing;
using namespace filing_test;
using Call = InMemoryFilingJournal::Call;
using support::UUID;

namespace {

// Holds 1,052,672 random bytes, one mebibyte plus 4096, shared by the tests below. It is const, so
// a test that needs other content builds a new string from kDocument() instead of changing it for
// the rest.
const support::testing::RandomDocument kDocument((1 << 20) + 4096, 42);

// Compares the device numbers stat reports, following links. A failed stat counts as a different
// device, so a path that cannot be read is not taken for one on the same volume.
bool sameDevice(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev;
}

}  // namespace

// The plain success case: one plan with two copies and a move. It checks the result, the files and
// the journal in turn, because an agreeing result alone would not show that the other two were
// written correctly.
TEST(Execute, FilesTwoCopiesAndAMove) {
    FilingFixture f;
    const std::string source = f.write("inbox.pdf", kDocument());
    // Taken before execute, since the move takes the source away and nothing is left at that path
    // to hash afterwards.
    const std::string digest = support::testing::sha256sumOf(source);
    const std::string a = f.makeFolder("A"), b = f.makeFolder("B"), c = f.makeFolder("C");
    FilingPlan plan(UUID::random(), url(source), {url(a + "/x.pdf"), url(b + "/y.pdf")}, url(c + "/z.pdf"));

    FilingResult result = f.filer.execute(plan);
    EXPECT_EQ(result, (FilingResult{plan.id(), FilingOperationState::completed, std::nullopt}));

    // Listed in step order, copies first and the move last, so that index i below is also the
    // ordinal of the step that made the output.
    const std::string outputs[] = {a + "/x.pdf", b + "/y.pdf", c + "/z.pdf"};
    for (const auto& output : outputs) EXPECT_EQ(support::testing::sha256sumOf(output), digest) << output;
    EXPECT_FALSE(exists(source));
    // The fixture's own folder is checked too, because the source lay there and a hidden sibling
    // could be left beside it as well as beside an output.
    for (const auto& folder : {a, b, c, f.folder.path()}) EXPECT_TRUE(filingSiblings(folder).empty()) << folder;

    auto operation = f.journal->storedOperation(plan.id());
    // An assertion that stops the test, because the lines below dereference the optional.
    ASSERT_TRUE(operation);
    EXPECT_EQ(operation->state, FilingOperationState::completed);
    // One step for each output: two copies plus one move make 3.
    EXPECT_EQ(operation->expectedStepCount, 3);
    EXPECT_EQ(operation->sourceFingerprint, digest);
    EXPECT_FALSE(operation->failure);

    auto steps = f.journal->storedSteps(plan.id());
    // Stops the test on a wrong count, since the loop and the checks after it index steps 0 to 2
    // directly.
    ASSERT_EQ(steps.size(), 3u);
    // The move has to come last: both copies read the same source, which is gone once it has been
    // renamed.
    const FilingStepKind kinds[] = {FilingStepKind::copy, FilingStepKind::copy, FilingStepKind::move};
    for (std::size_t i = 0; i < 3; ++i) {
        const FilingStep& step = steps[i];
        EXPECT_EQ(step.ordinal, static_cast<std::int64_t>(i));
        EXPECT_EQ(step.kind, kinds[i]);
        EXPECT_EQ(step.state, FilingStepState::completed);
        EXPECT_EQ(step.destinationURL.path(), outputs[i]);
        // Compared with the identity read from the disk now, so the journal must describe the file
        // that really sits at the destination.
        EXPECT_EQ(step.publishedFileIdentity, statIdentity(outputs[i]));
        // The rename kept the identity the prepared file had.
        EXPECT_EQ(step.preparedFileIdentity, step.publishedFileIdentity);
        // Without a compressed copy in the plan, copies and move share one expected content, so
        // the same digest fits all three steps.
        EXPECT_EQ(step.expectedFingerprint, digest);
        EXPECT_EQ(step.observedFingerprint, digest);
        EXPECT_EQ(step.preparedFingerprint, digest);
        EXPECT_TRUE(step.ownershipToken);
        EXPECT_FALSE(step.failure);
        // A quarantine address belongs to undo, which has not run for this plan.
        EXPECT_FALSE(step.undoQuarantineURL);
    }
    // A copy is staged under a hidden name beside its destination and the journal keeps that
    // address. The move, checked next, has no staged file, so its prepared address stays empty
    // although its prepared identity is set.
    EXPECT_EQ(steps[0].preparedURL, stagedCopyURL(steps[0]));
    EXPECT_FALSE(steps[2].preparedURL);
    EXPECT_EQ(steps[2].sourceURL.path(), source);
}

// Every file operation comes after a journal write of its phase and before
// one of its evidence; the forward pass reads the steps back from the
// journal before it touches a file.
TEST(Execute, JournalsEachPhaseAroundItsFileOperation) {
    FilingFixture f;
    const std::string source = f.write("doc.pdf", kDocument());
    const std::string out = f.makeFolder("out");
    FilingPlan plan(UUID::random(), url(source), {url(out + "/copy.pdf")}, std::nullopt);

    // One journal call together with what was on disk when it was made. Pairing the two is what
    // lets the test prove the order of journal writes and file operations.
    struct Seen {
        Call call;
        std::string state;
        bool staged, published;
    };
    std::vector<Seen> seen;
    // The fault injector serves as an observer here: it throws nothing, so each call goes through,
    // and it looks at the disk in the middle of execute.
    f.journal->setFaultInjector([&](const InMemoryFilingJournal::CallRecord& record) {
        // A step's state wins over the operation's when a record carries a step. Calls that carry
        // neither, such as the reads, give an empty string.
        std::string state = record.step ? std::string(rawValue(record.step->state))
                            : record.operation ? std::string(rawValue(record.operation->state))
                                               : "";
        // The staged name contains the step id, so it can be worked out only from a record with a
        // step. For other calls this is false whatever the disk holds.
        bool staged = record.step && exists(stagedCopyURL(*record.step).path());
        seen.push_back({record.call, state, staged, exists(out + "/copy.pdf")});
    });

    ASSERT_EQ(f.filer.execute(plan).state, FilingOperationState::completed);
    // The rows show where the file work falls. The staged copy appears between the steps read and
    // the "prepared" write, and the rename falls between "prepared" and "completed", where staged
    // turns false and published turns true. A crash at either point therefore finds a journal
    // entry that tells recovery what to look for.
    const std::vector<std::tuple<Call, std::string, bool, bool>> expected = {
        {Call::withExclusiveAccess, "", false, false},
        {Call::operation, "", false, false},
        {Call::appendOperation, "pending", false, false},
        {Call::appendStep, "intentRecorded", false, false},
        {Call::updateOperation, "running", false, false},
        {Call::steps, "", false, false},
        {Call::updateStep, "prepared", true, false},
        {Call::updateStep, "completed", false, true},
        {Call::updateOperation, "completed", false, true},
    };
    // The loop indexes expected by the position in seen, so an extra call must stop the test here
    // before it reads past the end.
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(std::make_tuple(seen[i].call, seen[i].state, seen[i].staged, seen[i].published), expected[i])
            << "call " << i;
    }
}

// Each case occupies or redirects the destination in a different way and expects the same outcome:
// a failed operation, an untouched folder and one message that names the path at fault.
TEST(Execute, NeverOverwritesAnything) {
    struct Case {
        std::string name;
        // Prepares the folder; answers the destinations and the message.
        std::function<std::pair<FilingPlan, std::string>(FilingFixture&, const std::string& source)> setUp;
    };
    std::vector<Case> cases = {
        {"existing file", [](FilingFixture& f, const std::string& source) {
             // The content differs from the document's, so an overwrite would show up in the
             // snapshot.
             const std::string taken = f.write("out/taken.pdf", "someone else's");
             return std::make_pair(FilingPlan(UUID::random(), url(source), {url(taken)}, std::nullopt),
                                   "Destination already exists: " + taken);
         }},
        {"dangling link", [](FilingFixture& f, const std::string& source) {
             // The link's target does not exist, so a check that follows links would report the
             // name as free. The entry itself has to count as occupying it.
             const std::string link = f.path("out/link.pdf");
             ::symlink(f.path("nowhere").c_str(), link.c_str());
             // Filed as a move with no copies, so the link check is exercised on the move's path
             // and not only on a copy's.
             return std::make_pair(FilingPlan(UUID::random(), url(source), {}, url(link)),
                                   "Destination already exists: " + link);
         }},
        {"linked ancestor", [](FilingFixture& f, const std::string& source) {
             ::symlink(f.path("out").c_str(), f.path("linked").c_str());
             // Nothing exists at linked/x.pdf and the folder behind the link is writable, so only
             // the check of the ancestors can refuse it. The message names the link, not the
             // destination.
             return std::make_pair(
                 FilingPlan(UUID::random(), url(source), {url(f.path("linked/x.pdf"))}, std::nullopt),
                 "Path contains a symbolic link: " + f.path("linked"));
         }},
        {"move onto existing file", [](FilingFixture& f, const std::string& source) {
             // An ordinary POSIX rename replaces an existing file without an error, so a move
             // needs this case separately from the copy.
             const std::string taken = f.write("out/m.pdf", "someone else's");
             return std::make_pair(FilingPlan(UUID::random(), url(source), {}, url(taken)),
                                   "Destination already exists: " + taken);
         }},
    };
    for (auto& c : cases) {
        FilingFixture f;
        const std::string source = f.write("doc.pdf", kDocument());
        f.makeFolder("out");
        // The setup runs first and returns the plan, because the paths it refers to exist only in
        // this case's own fixture.
        auto [plan, message] = c.setUp(f, source);
        // Taken after the setup, so the planted files and links belong to the expected state and
        // any staged leftover would show as a difference.
        const auto before = snapshot(f.folder.path());

        FilingResult result = f.filer.execute(plan);
        EXPECT_EQ(result.state, FilingOperationState::failed) << c.name;
        EXPECT_EQ(result.failure, message) << c.name;
        EXPECT_EQ(snapshot(f.folder.path()), before) << c.name;
        auto steps = f.journal->storedSteps(plan.id());
        // Every plan in the table has a single output, a copy or a move, hence one step. The
        // assertion also guards the index below.
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(steps[0].state, FilingStepState::failed);
        EXPECT_EQ(steps[0].failure, message);
        // The same text must reach the result, the step and the operation, so that a later reader
        // of the journal learns what the caller was told.
        EXPECT_EQ(f.journal->storedOperation(plan.id())->failure, message);
    }
}

// The staged name being taken by a foreign file must fail the step, and the cleanup after that
// failure must not remove a file the step did not create.
TEST(Execute, LeavesAStagedSiblingThatWasAlreadyThere) {
    FilingFixture f;
    const std::string source = f.write("doc.pdf", kDocument());
    const std::string out = f.makeFolder("out");
    FilingPlan plan(UUID::random(), url(source), {url(out + "/x.pdf")}, std::nullopt);
    // The step id is made inside execute: plant the sibling once the step
    // is journalled, before any file work.
    std::string planted;
    // The staged name depends on the step id, which first becomes visible to the test in the
    // appendStep record. No file work has begun by then, so the planted file is in place before
    // the copy is staged.
    f.journal->setFaultInjector([&](const InMemoryFilingJournal::CallRecord& record) {
        if (record.call == Call::appendStep) {
            planted = stagedCopyURL(*record.step).path();
            support::testing::writeFile(planted, "not this step's");
        }
    });

    FilingResult result = f.filer.execute(plan);
    EXPECT_EQ(result.state, FilingOperationState::failed);
    EXPECT_EQ(result.failure, "Destination already exists: " + planted);
    // Unchanged bytes show both that staging did not open the existing file for writing and that
    // the failure path did not clean it up.
    EXPECT_EQ(support::testing::readFile(planted), "not this step's");
    EXPECT_FALSE(exists(out + "/x.pdf"));
    // The one sibling left is the planted file; the step added none of its own.
    EXPECT_EQ(filingSiblings(out).size(), 1u);
}

// A move is a rename, which cannot cross volumes. The plan must fail with nothing changed on
// either side, not fall back to copying and deleting.
TEST(Execute, RefusesAMoveToAnotherVolume) {
    FilingFixture f;
    // The test needs two devices. Where the temporary folder and /dev/shm share one, the move
    // would be legal and there is nothing to refuse.
    if (sameDevice(f.folder.path(), "/dev/shm")) GTEST_SKIP() << "/dev/shm is on the same volume";
    char pattern[] = "/dev/shm/vz-filing.XXXXXX";
    // mkdtemp writes the final name into the array it is given, which is why the pattern is a
    // writable char array and why the path is read from it only after the call.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string other = pattern;
    const std::string source = f.write("doc.pdf", kDocument());
    FilingPlan plan(UUID::random(), url(source), {}, url(other + "/doc.pdf"));
    const auto before = snapshot(f.folder.path());

    FilingResult result = f.filer.execute(plan);
    EXPECT_EQ(result.state, FilingOperationState::failed);
    EXPECT_EQ(result.failure, "Move is not on the same volume: " + source + " -> " + other + "/doc.pdf");
    EXPECT_EQ(snapshot(f.folder.path()), before);
    EXPECT_TRUE(std::filesystem::is_empty(other));
    // This folder lies outside the fixture's, so the test removes it itself.
    std::filesystem::remove_all(other);
}

// The plan holds the fingerprint of the source as it was when the plan was built, and filing
// compares the file with it before anything is published.
TEST(Execute, ASourceChangedAfterPlanningPublishesNothing) {
    FilingFixture f;
    const std::string source = f.write("doc.pdf", kDocument());
    const std::string out = f.makeFolder("out");
    FilingPlan plan(UUID::random(), url(source), {url(out + "/x.pdf")}, url(out + "/m.pdf"));
    // Written after the plan was built. The order matters: before it, the plan would take up the
    // new content and the filing would succeed.
    f.write("doc.pdf", kDocument() + "appended");

    FilingResult result = f.filer.execute(plan);
    EXPECT_EQ(result.state, FilingOperationState::failed);
    EXPECT_EQ(result.failure, "Source changed before filing: " + source);
    EXPECT_TRUE(std::filesystem::is_empty(out));
    auto steps = f.journal->storedSteps(plan.id());
    EXPECT_EQ(steps[0].state, FilingStepState::failed);
    // The pass stops at the first failed step, so the move keeps the state it was appended with
    // and records no failure of its own.
    EXPECT_EQ(steps[1].state, FilingStepState::intentRecorded);
    EXPECT_EQ(f.journal->storedOperation(plan.id())->state, FilingOperationState::failed);
}

// Separates partial from failed: here one step has completed before another fails, while in the
// tests above no step got that far.
TEST(Execute, AFailureAfterACompletedCopyIsPartial) {
    FilingFixture f;
    const std::string source = f.write("doc.pdf", kDocument());
    const std::string out = f.makeFolder("out");
    const std::string taken = f.write("out/second.pdf", "taken");
    // The occupied path is the second copy, so there is one step before the failure that succeeds
    // and one after it that must not start.
    FilingPlan plan(UUID::random(), url(source), {url(out + "/first.pdf"), url(taken)}, url(out + "/m.pdf"));

    FilingResult result = f.filer.execute(plan);
    EXPECT_EQ(result.state, FilingOperationState::partial);
    EXPECT_EQ(result.failure, "Destination already exists: " + taken);
    // The first copy stays published; a later failure does not roll it back. Its journalled step
    // is what undo or a later pass would work from.
    EXPECT_EQ(support::testing::sha256sumOf(out + "/first.pdf"), support::testing::sha256sumOf(source));
    EXPECT_EQ(support::testing::readFile(taken), "taken");
    // The move is the last step and was not reached, so the document is still in its place.
    EXPECT_TRUE(exists(source));

    auto steps = f.journal->storedSteps(plan.id());
    EXPECT_EQ(steps[0].state, FilingStepState::completed);
    EXPECT_FALSE(steps[0].failure);
    EXPECT_EQ(steps[1].state, FilingStepState::failed);
    EXPECT_EQ(steps[2].state, FilingStepState::intentRecorded);
    auto operation = f.journal->storedOperation(plan.id());
    EXPECT_EQ(operation->state, FilingOperationState::partial);
    EXPECT_EQ(operation->failure, result.failure);
}

// Covers a journal that refuses the write between staging and publishing. The staged file must go,
// because the journal holds no evidence by which a later pass could claim it.
TEST(Execute, AJournalFailureWhileRecordingPreparedRemovesTheStagedCopy) {
    FilingFixture f;
    const std::string source = f.write("doc.pdf", kDocument());
    const std::string out = f.makeFolder("out");
    FilingPlan plan(UUID::random(), url(source), {url(out + "/x.pdf")}, std::nullopt);
    bool stagedWhenRefused = false;
    f.journal->setFaultInjector([&](const InMemoryFilingJournal::CallRecord& record) {
        // Picks out the one write that records the prepared state. The call is tested first, so
        // the step is dereferenced only for a record that carries one.
        if (record.call == Call::updateStep && record.step->state == FilingStepState::prepared) {
            // Noted before the throw, to prove that the copy was really on disk. Without it, the
            // empty folder checked below could also mean that nothing had been staged yet.
            stagedWhenRefused = exists(record.step->preparedURL->path());
            throw support::posixError(ENOSPC);
        }
    });

    FilingResult result = f.filer.execute(plan);
    EXPECT_TRUE(stagedWhenRefused);
    EXPECT_EQ(result.state, FilingOperationState::failed);
    EXPECT_EQ(result.failure, support::errnoDescription(ENOSPC));
    EXPECT_TRUE(std::filesystem::is_empty(out));
    // The journal's failure is not the step's: the step records neither a
    // failure nor evidence of a file that is gone, and the operation stays
    // under way for the next pass, which files it.
    auto steps = f.journal->storedSteps(plan.id());
    EXPECT_EQ(steps[0].state, FilingStepState::intentRecorded);
    EXPECT_FALSE(steps[0].failure);
    EXPECT_FALSE(steps[0].preparedURL);
    EXPECT_FALSE(steps[0].preparedFileIdentity);
    // The caller is told the filing failed while the stored operation is still running. That
    // difference is intended: reconcile can take up an operation that is under way.
    EXPECT_EQ(f.journal->storedOperation(plan.id())->state, FilingOperationState::running);
    // The injector refuses each prepared write, so it has to be removed before reconcile makes
    // that write again.
    f.journal->setFaultInjector(nullptr);
    EXPECT_EQ(f.filer.reconcile(plan.id()).state, FilingOperationState::completed);
    EXPECT_EQ(support::testing::readFile(out + "/x.pdf"), kDocument());
}

// Breaks the journal at three points before any file is touched. The caller gets the same failed
// result each time, but what remains stored depends on how far the journalling got.
TEST(Execute, JournalFailuresBeforeTheForwardPass) {
    // nth counts the calls of that kind, starting at 1. stored is the operation's state left in
    // the journal, or nullopt when no operation was stored at all. For example, refusing the first
    // updateOperation blocks the change to running, so the operation stays pending.
    struct Case {
        Call call;
        int nth;
        std::optional<FilingOperationState> stored;
    } cases[] = {
        {Call::appendOperation, 1, std::nullopt},
        {Call::appendStep, 2, FilingOperationState::failed},
        {Call::updateOperation, 1, FilingOperationState::pending},
    };
    for (const auto& c : cases) {
        FilingFixture f;
        const std::string source = f.write("doc.pdf", kDocument());
        const std::string out = f.makeFolder("out");
        // Two copies are planned so that there is a second appendStep to refuse: one step is
        // already stored when the failure comes.
        FilingPlan plan(UUID::random(), url(source), {url(out + "/x.pdf"), url(out + "/y.pdf")}, std::nullopt);
        f.journal->failCall(c.call, c.nth, support::posixError(EROFS));

        FilingResult result = f.filer.execute(plan);
        EXPECT_EQ(result, (FilingResult{plan.id(), FilingOperationState::failed, support::errnoDescription(EROFS)}));
        EXPECT_TRUE(std::filesystem::is_empty(out));
        auto stored = f.journal->storedOperation(plan.id());
        // Wraps the state in an optional, so that a missing operation compares equal to the
        // nullopt in the table and is not dereferenced.
        EXPECT_EQ(stored ? std::optional(stored->state) : std::nullopt, c.stored);
        // Only a failed operation carries the error. In the other two cases the record is missing
        // or still says pending.
        if (c.stored == FilingOperationState::failed) {
            EXPECT_EQ(stored->failure, result.failure);
        }
    }
}

// With a prepared compression the plan has two sources: the copies read the compressed file, the
// move takes the original document. Each step carries the path and fingerprint of its own source.
TEST(Execute, FilesTheCompressedCopyAndMovesTheDocumentThenDeletesTheArtifact) {
    FilingFixture f;
    const std::string source = f.write("doc.pdf", kDocument());
    const std::string work = f.makeFolder("work");
    const std::string artifact = f.write("work/c.pdf", std::string(2000, 'c'));
    const std::string out = f.makeFolder("out");
    // The fingerprint and the byte count describe the artifact as it is now; 2000 matches the
    // string written above.
    FilingPreparedCompression compression(url(artifact), support::testing::sha256sumOf(artifact), 2000);
    FilingPlan plan(UUID::random(), url(source), {url(out + "/a.pdf"), url(out + "/b.pdf")}, url(out + "/m.pdf"),
                    compression);
    // Fingerprint and identity of the document are read before execute, because the move empties
    // the source path.
    const std::string sourceDigest = plan.sourceFingerprint();
    const std::string sourceIdentity = statIdentity(source);

    FilingResult result = f.filer.execute(plan);
    EXPECT_EQ(result.state, FilingOperationState::completed);
    EXPECT_EQ(support::testing::sha256sumOf(out + "/a.pdf"), compression.fingerprint());
    EXPECT_EQ(support::testing::sha256sumOf(out + "/b.pdf"), compression.fingerprint());
    EXPECT_EQ(support::testing::sha256sumOf(out + "/m.pdf"), sourceDigest);
    // The same device and inode at the new path prove a rename. A copy with equal bytes would pass
    // the digest check above but fail here.
    EXPECT_EQ(statIdentity(out + "/m.pdf"), sourceIdentity);
    EXPECT_FALSE(exists(artifact));

    auto steps = f.journal->storedSteps(plan.id());
    // Step 0 is a copy and reads the artifact; step 2 is the move and reads the document. A mix-up
    // would file compressed bytes as the original.
    EXPECT_EQ(steps[0].sourceURL.path(), artifact);
    EXPECT_EQ(steps[0].expectedFingerprint, compression.fingerprint());
    EXPECT_EQ(steps[2].sourceURL.path(), source);
    EXPECT_EQ(steps[2].expectedFingerprint, sourceDigest);
}

// The document and the compressed copy are proven each on its own: a copy
// whose artifact changed after planning is refused though the document is
// unchanged.
TEST(Execute, AnArtifactChangedAfterPlanningPublishesNothing) {
    FilingFixture f;
    const std::string source = f.write("doc.pdf", kDocument());
    f.makeFolder("work");
    const std::string artifact = f.write("work/c.pdf", std::string(2000, 'c'));
    const std::string out = f.makeFolder("out");
    FilingPreparedCompression compression(url(artifact), support::testing::sha256sumOf(artifact), 2000);
    FilingPlan plan(UUID::random(), url(source), {url(out + "/a.pdf")}, std::nullopt, compression);
    // The same length as before, 2000 bytes, so the size gives nothing away and only the digest
    // can reveal the change.
    f.write("work/c.pdf", std::string(2000, 'd'));

    FilingResult result = f.filer.execute(plan);
    EXPECT_EQ(result.state, FilingOperationState::failed);
    // The message names the artifact and not the document, since the artifact is the source of the
    // step that failed.
    EXPECT_EQ(result.failure, "Source changed before filing: " + artifact);
    EXPECT_TRUE(std::filesystem::is_empty(out));
}

// The working copy is of no use once the filing has ended, so a failed outcome removes it just as
// a completed one does, while the document and the occupied destination stay.
TEST(Execute, DeletesTheArtifactWhenFilingFails) {
    FilingFixture f;
    const std::string source = f.write("doc.pdf", kDocument());
    f.makeFolder("work");
    const std::string artifact = f.write("work/c.pdf", std::string(2000, 'c'));
    // Lies outside the work folder and is a separate file from the artifact, so deleting the
    // artifact cannot touch it.
    const std::string taken = f.write("taken.pdf", "taken");
    FilingPreparedCompression compression(url(artifact), support::testing::sha256sumOf(artifact), 2000);
    FilingPlan plan(UUID::random(), url(source), {url(taken)}, std::nullopt, compression);

    EXPECT_EQ(f.filer.execute(plan).state, FilingOperationState::failed);
    EXPECT_FALSE(exists(artifact));
    EXPECT_EQ(support::testing::readFile(taken), "taken");
    EXPECT_TRUE(exists(source));
}

// Exclusive access is the first journal call of execute. When it is refused there is no record to
// update, so the result is the only place the error appears, and it still carries the plan's id.
TEST(Execute, AJournalThatCannotBeEnteredFailsWithItsError) {
    FilingFixture f;
    const std::string source = f.write("doc.pdf", kDocument());
    FilingPlan plan(UUID::random(), url(source), {url(f.path("x.pdf"))}, std::nullopt);
    f.journal->failCall(Call::withExclusiveAccess, 1, support::posixError(EAGAIN));
    EXPECT_EQ(f.filer.execute(plan),
              (FilingResult{plan.id(), FilingOperationState::failed, support::errnoDescription(EAGAIN)}));
    EXPECT_FALSE(exists(f.path("x.pdf")));
    // Not even a failed operation may be written, because without exclusive access another holder
    // could be using the journal.
    EXPECT_EQ(f.journal->writeCount(), 0);
}

// A record that fails after the copy is published and proven is written
// again: a passing journal error leaves the filing completed. Only a record
// that keeps failing stops it, as the library's failure: the output stays
// published, its step as the journal holds it, and the next pass
// recognises the output by its identity and completes the filing.
TEST(Execute, APublishedCopyIsRecordedCompletedWhenItsRecordFails) {
    // One refusal is overcome by the second attempt. Two refusals use up both attempts, and
    // execute gives up with the journal's error.
    for (const int refusals : {1, 2}) {
        SCOPED_TRACE(std::to_string(refusals) + " refusals");
        FilingFixture f;
        const std::string source = f.write("doc.pdf", kDocument());
        const std::string out = f.makeFolder("out");
        FilingPlan plan(UUID::random(), url(source), {url(out + "/x.pdf")}, std::nullopt);
        int refused = 0;
        f.journal->setFaultInjector([&](const InMemoryFilingJournal::CallRecord& record) {
            // The counter limits the refusals, so the injector can stay installed: once two have
            // been refused, the completed write made by reconcile goes through.
            if (record.call == Call::updateStep && record.step->state == FilingStepState::completed &&
                refused < refusals) {
                ++refused;
                throw support::posixError(EIO);
            }
        });

        FilingResult result = f.filer.execute(plan);
        if (refusals == 1) {
            EXPECT_EQ(result, (FilingResult{plan.id(), FilingOperationState::completed, std::nullopt}));
            EXPECT_EQ(f.journal->storedOperation(plan.id())->state, FilingOperationState::completed);
        } else {
            EXPECT_EQ(result.state, FilingOperationState::failed);
            EXPECT_EQ(result.failure, support::errnoDescription(EIO));
            // The last write that succeeded was "prepared", so that is what the journal holds
            // although the file is already under its final name.
            EXPECT_EQ(f.journal->storedSteps(plan.id())[0].state, FilingStepState::prepared);
            EXPECT_EQ(f.journal->storedOperation(plan.id())->state, FilingOperationState::running);
            EXPECT_EQ(f.filer.reconcile(plan.id()).state, FilingOperationState::completed);
        }
        EXPECT_EQ(support::testing::readFile(out + "/x.pdf"), kDocument());
        auto steps = f.journal->storedSteps(plan.id());
        EXPECT_EQ(steps[0].state, FilingStepState::completed);
        // Checked after both paths, so a step completed by reconcile must name the same published
        // file as one completed by execute.
        EXPECT_EQ(steps[0].publishedFileIdentity, statIdentity(out + "/x.pdf"));
        EXPECT_FALSE(steps[0].failure);
        EXPECT_TRUE(filingSiblings(out).empty());
    }
}

// Any name the file system takes is filed, undone and recovered: the hidden
// siblings shorten their name part to stay within 255 bytes. A name the
// file system refuses fails as it always did, and leaves nothing behind.
TEST(Execute, LegalLongNamesAreFiledUndoneAndRecovered) {
    // Builds a name of exactly the given number of bytes: ".pdf" takes 4 and the rest is filled
    // with n, so ascii(203) has 199 of them. The argument must be at least 4.
    auto ascii = [](std::size_t bytes) { return std::string(bytes - 4, 'n') + ".pdf"; };
    std::string umlauts;
    // Each letter takes two bytes in UTF-8, so 125 of them make 250 bytes, and the 5 bytes of
    // "n.pdf" bring the name to 255.
    for (int i = 0; i < 125; ++i) umlauts += "\u00E4";
    // A staged sibling adds 52 bytes to a name: a leading dot, a dot before the id, the 36
    // characters of the id and the 14 of ".filing-staged". So 203 + 52 = 255 just fits, and 204 is
    // the first length that has to be shortened.
    struct Case {
        const char* label;
        std::string name;
    } cases[] = {
        {"203 bytes, the longest whose staged sibling fits whole", ascii(203)},
        {"204 bytes", ascii(204)},
        {"255 bytes", ascii(255)},
        {"255 bytes of two-byte letters, cut between letters", umlauts + "n.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_LE(c.name.size(), 255u);
        FilingFixture f;
        const std::string source = f.write("doc.pdf", kDocument());
        const std::string out = f.makeFolder("out");
        const std::string destination = out + "/" + c.name;
        FilingPlan plan(UUID::random(), url(source), {url(destination)}, std::nullopt);

        // Stopped with the staged sibling on disk, then recovered.
        f.filer.crashInjector = [](const FilingCrashPoint& point) {
            // Stops execute once the copy is staged and journalled but not yet published, which
            // leaves the hidden sibling on disk as a killed process would.
            if (point.kind == FilingCrashPoint::Kind::afterPrepared) throw std::runtime_error("killed");
        };
        // The result reports a fixed text for an injected crash, not the text of the exception
        // thrown above.
        EXPECT_EQ(f.filer.execute(plan).failure, "Injected filing crash");
        const FilingStep step = f.journal->storedSteps(plan.id()).at(0);
        const std::pair<FileURL, const char*> siblings[] = {{stagedCopyURL(step), ".filing-staged"},
                                                            {undoQuarantineURL(step), ".filing-undo"},
                                                            {cleanupQuarantineURL(step), ".filing-cleanup"}};
        // The suffixes differ in length, so one name can fit for one sibling and not for another.
        // With 203 bytes the staged name is 255 and whole, the undo name 253 and whole, but the
        // cleanup name would be 256 and loses a byte.
        for (const auto& [sibling, suffix] : siblings) {
            const std::string name = sibling.lastPathComponent();
            EXPECT_LE(name.size(), 255u) << name;
            EXPECT_TRUE(support::isValidUTF8(name)) << name;
            // rfind with position 0 tests whether the name begins with this text. The longest
            // suffix still leaves 202 bytes for the name part, so the first 200 must survive in
            // every row.
            EXPECT_EQ(name.rfind("." + c.name.substr(0, 200), 0), 0u) << name;
            // The id is kept whole however long the destination is. It is what keeps apart the
            // siblings of two steps whose shortened names are the same.
            EXPECT_NE(name.find("." + step.id.text() + ".filing-"), std::string::npos) << name;
            // A sibling that fits keeps the whole name; one that does not
            // gives up only the bytes it must (at most three more, so as
            // not to end inside a letter).
            const std::string tail = "." + step.id.text() + suffix;
            const std::string whole = "." + c.name + tail;
            if (whole.size() <= 255) {
                EXPECT_EQ(name, whole);
            } else {
                // Three bytes below the limit of 255 is the most that may be given up. For the
                // umlaut name the staged sibling has room for 203 bytes, which would end inside a
                // two-byte letter, so an even count such as 202 is kept.
                EXPECT_GE(name.size(), 252u) << name;
                // Rebuilds the expected name from its own length: what remains after the leading
                // dot and the tail must be an unbroken beginning of the destination's name.
                EXPECT_EQ(name, "." + c.name.substr(0, name.size() - 1 - tail.size()) + tail);
            }
        }
        EXPECT_EQ(step.preparedURL, stagedCopyURL(step));
        EXPECT_EQ(filingSiblings(out), std::vector{stagedCopyURL(step).lastPathComponent()});
        // Removed so that the recovery cannot be stopped at the same point again.
        f.filer.crashInjector = nullptr;
        EXPECT_EQ(f.filer.reconcile(plan.id()).state, FilingOperationState::completed);
        EXPECT_EQ(support::testing::readFile(destination), kDocument());
        EXPECT_TRUE(filingSiblings(out).empty());

        // Undo works with the sibling name for its quarantine, so this also shows that the
        // shortened name is one the file system accepts.
        EXPECT_EQ(f.filer.undo(plan.id()).state, FilingOperationState::undone);
        EXPECT_TRUE(std::filesystem::is_empty(out));
        EXPECT_EQ(support::testing::readFile(source), kDocument());
    }

    FilingFixture f;
    const std::string source = f.write("doc.pdf", kDocument());
    const std::string out = f.makeFolder("out");
    // One byte above the limit of 255. The system's own error must reach the result, and no staged
    // sibling may remain even though its name could be shortened to fit.
    FilingPlan plan(UUID::random(), url(source), {url(out + "/" + ascii(256))}, std::nullopt);
    EXPECT_EQ(f.filer.execute(plan),
              (FilingResult{plan.id(), FilingOperationState::failed, support::errnoDescription(ENAMETOOLONG)}));
    EXPECT_TRUE(std::filesystem::is_empty(out));
    EXPECT_TRUE(exists(source));
}

// The working copy is deleted after filing only when it is a file of its
// own. The document or a destination under any spelling (the same path, a
// hard link, a linked folder) stays, whatever the outcome, and the result
// names the working copy that was left in place.
TEST(Execute, DeletesAWorkingCopyOnlyWhenItIsProvablyAFileOfItsOwn) {
    // withMove adds a move of the document to out/m.pdf. deleted says whether the working copy
    // must be gone afterwards; the single true row is the control that shows deletion does happen.
    struct Case {
        const char* label;
        // Makes the working copy in the fixture and answers its path; the
        // document is doc.pdf, the destinations out/x.pdf and out/m.pdf.
        std::function<std::string(FilingFixture&)> workingCopy;
        bool withMove;
        bool deleted;
    } cases[] = {
        {"a file of its own",
         [](FilingFixture& f) {
             f.makeFolder("work");
             return f.write("work/c.pdf", "compressed");
         },
         true, true},
        {"the document itself", [](FilingFixture& f) { return f.path("doc.pdf"); }, false, false},
        {"a hard link of the document, moved meanwhile",
         [](FilingFixture& f) {
             f.makeFolder("work");
             // The move renames the document, so its old path is gone when the working copy is
             // judged. The link still has the inode that now lies at out/m.pdf, so comparing
             // paths, or looking only at the old path, would miss it.
             std::filesystem::create_hard_link(f.path("doc.pdf"), f.path("work/c.pdf"));
             return f.path("work/c.pdf");
         },
         true, false},
        {"the document through a linked folder",
         [](FilingFixture& f) {
             // The link leads back to the fixture's own folder, so linked/doc.pdf is doc.pdf under
             // another path. Deleting it would delete the document.
             std::filesystem::create_directory_symlink(f.folder.path(), f.path("linked"));
             return f.path("linked/doc.pdf");
         },
         false, false},
        {"the occupied destination", [](FilingFixture& f) { return f.write("out/x.pdf", "someone else's"); }, false,
         false},
        {"a hard link of the occupied destination",
         [](FilingFixture& f) {
             f.write("out/x.pdf", "someone else's");
             f.makeFolder("work");
             // The destination was occupied before the filing, which therefore fails. The working
             // copy shares the inode of that occupied file and counts as the destination itself.
             std::filesystem::create_hard_link(f.path("out/x.pdf"), f.path("work/c.pdf"));
             return f.path("work/c.pdf");
         },
         false, false},
        {"the target of a link that occupies the destination",
         [](FilingFixture& f) {
             f.makeFolder("work");
             const std::string workingCopy = f.write("work/c.pdf", "compressed");
             // The destination entry is a link and the working copy is the file behind it.
             // Deleting the working copy would leave that link pointing nowhere.
             std::filesystem::create_symlink(workingCopy, f.path("out/x.pdf"));
             return workingCopy;
         },
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FilingFixture f;
        const std::string source = f.write("doc.pdf", kDocument());
        f.makeFolder("out");
        const std::string artifact = c.workingCopy(f);
        // The bytes are read before filing, through the same spelling that is used afterwards, so
        // the comparison holds for links as well.
        const std::string artifactBytes = support::testing::readFile(artifact);
        const auto before = snapshot(f.folder.path());
        FilingPreparedCompression compression(url(artifact), support::testing::sha256sumOf(artifact),
                                              static_cast<std::int64_t>(artifactBytes.size()));
        FilingPlan plan(UUID::random(), url(source), {url(f.path("out/x.pdf"))},
                        c.withMove ? std::optional(url(f.path("out/m.pdf"))) : std::nullopt, compression);

        const FilingResult result = f.filer.execute(plan);
        // For the control row the checks end here; what follows describes a working copy that was
        // kept.
        if (c.deleted) {
            EXPECT_EQ(result.state, FilingOperationState::completed);
            EXPECT_FALSE(exists(artifact));
            EXPECT_EQ(result.keptWorkingCopy, std::nullopt);
            continue;
        }
        // The result gives the address in standardized form, so the expected one is standardized
        // too before they are compared.
        EXPECT_EQ(result.keptWorkingCopy, url(artifact).standardized());
        EXPECT_EQ(support::testing::readFile(artifact), artifactBytes);
        // Whatever else happened, no file that was there before lost a byte.
        const auto now = snapshot(f.folder.path());
        // Walks the earlier files only, so outputs that the filing added do not count as
        // differences.
        for (const auto& [path, contents] : before) {
            // The moved document is the one path that may disappear; its content is checked at the
            // new place below.
            const bool moved = c.withMove && path == source;
            if (!moved) {
                // A missing path is compared as "(gone)", so it is reported as a plain mismatch
                // and at() is not called for a key that is absent.
                EXPECT_EQ(now.count(path) ? now.at(path) : "(gone)", contents) << path;
            }
        }
        if (c.withMove) {
            EXPECT_EQ(support::testing::readFile(f.path("out/m.pdf")), kDocument());
        }
    }
}
