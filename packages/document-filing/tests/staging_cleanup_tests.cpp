// Removing a failed copy's staged file only when it is provably the step's
// own and unpublished.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "document_filing/document_hash.hpp"
#include "document_filing/filing_file_system.hpp"
#include "filing_fixture.hpp"
#include "staged_copy.hpp"
#include "support/system_calls.hpp"

using namespace document_filing;
using namespace filing_test;
using support::UUID;

namespace {

// A copy step whose staged file exists and is recorded as prepared.
struct PreparedCopy {
    FilingFixture f;
    FilingStep step;
    std::string staged;

    // The order matters: the staged path is derived from the step, so the step is built first with
    // an empty fingerprint, and the digest and identity can only be read once the file has been
    // written.
    PreparedCopy() {
        f.makeFolder("out");
        step = FilingStep(UUID::random(), UUID::random(), 0, FilingStepKind::copy, url(f.path("doc.pdf")),
                          url(f.path("out/filed.pdf")), "", FilingStepState::prepared);
        staged = stagedCopyURL(step).path();
        support::testing::writeFile(staged, "staged bytes");
        // Expected, prepared and observed fingerprints all come from the bytes on disk, so a new
        // PreparedCopy passes every ownership check and a test has to break one on purpose.
        step.expectedFingerprint = DocumentHash::hash(url(staged));
        step.preparedURL = url(staged);
        step.preparedFingerprint = step.observedFingerprint = step.expectedFingerprint;
        step.preparedFileIdentity = fileIdentity(url(staged));
    }

    // Compares only the three fields that tie the step to its staged file; state and failure may
    // differ.
    bool evidenceKept(const FilingStep& before) const {
        return step.preparedURL == before.preparedURL && step.preparedFingerprint == before.preparedFingerprint &&
               step.preparedFileIdentity == before.preparedFileIdentity;
    }
};

// Only the unlink fails. Renames still reach the real file system, so the file can go into
// quarantine and come back out.
struct BusyUnlink : support::SystemCalls {
    int unlinkAt(int, const char*, int) const override {
        errno = EBUSY;
        return -1;
    }
};

}  // namespace

TEST(StagingCleanup, RemovesTheOwnStagedFileAndItsEvidence) {
    PreparedCopy p;
    p.f.filer.cleanupOwnedUnpublishedStaging(p.step);
    EXPECT_TRUE(filingSiblings(p.f.path("out")).empty());
    // All four must be empty: a step still carrying any of them would describe a file that is
    // gone.
    EXPECT_FALSE(p.step.preparedURL || p.step.preparedFingerprint || p.step.preparedFileIdentity ||
                 p.step.observedFingerprint);
    EXPECT_EQ(p.step.state, FilingStepState::prepared);
    // Cleanup changes the step object it is given and makes no journal call, so storing the
    // cleared evidence is left to the caller.
    EXPECT_EQ(p.f.journal->calls().size(), 0u);
}

TEST(StagingCleanup, LeavesWhatItCannotProve) {
    struct Case {
        std::string name;
        std::function<void(PreparedCopy&)> change;
    };
    // Each entry breaks one condition of an otherwise removable copy. The first one's replacement
    // text has the same 12 bytes in length as "staged bytes", so a size comparison would not
    // notice it; the digest does.
    std::vector<Case> cases = {
        {"digest changed", [](PreparedCopy& p) { support::testing::writeFile(p.staged, "other bytes!"); }},
        {"replaced by a copy", [](PreparedCopy& p) {
             // The copy is made while the original still exists, so the two cannot share an inode
             // number. After the rename the bytes match and only the identity differs.
             std::filesystem::copy_file(p.staged, p.staged + ".tmp");
             std::filesystem::rename(p.staged + ".tmp", p.staged);
         }},
        {"not its own sibling", [](PreparedCopy& p) {
             // Points at a file elsewhere whose digest and identity match.
             std::filesystem::rename(p.staged, p.f.path("elsewhere"));
             p.step.preparedURL = url(p.f.path("elsewhere"));
             // Follows the file to its new place, so that the checks below read the moved file.
             p.staged = p.f.path("elsewhere");
         }},
        {"a move", [](PreparedCopy& p) { p.step.kind = FilingStepKind::move; }},
        {"not prepared", [](PreparedCopy& p) { p.step.state = FilingStepState::intentRecorded; }},
        {"published", [](PreparedCopy& p) { p.step.publishedFileIdentity = p.step.preparedFileIdentity; }},
        {"undo evidence", [](PreparedCopy& p) { p.step.undoQuarantineFingerprint = "x"; }},
        {"no prepared identity", [](PreparedCopy& p) { p.step.preparedFileIdentity.reset(); }},
    };
    for (auto& c : cases) {
        PreparedCopy p;
        c.change(p);
        // Taken after the change, so the comparison is with the altered step and shows that
        // cleanup itself touched nothing.
        const FilingStep before = p.step;
        const std::string bytes = support::testing::readFile(p.staged);
        const std::string identity = statIdentity(p.staged);
        // Missing proof is no error: cleanup returns quietly and leaves the file and the step as
        // they are.
        EXPECT_NO_THROW(p.f.filer.cleanupOwnedUnpublishedStaging(p.step)) << c.name;
        EXPECT_EQ(p.step, before) << c.name;
        EXPECT_EQ(support::testing::readFile(p.staged), bytes) << c.name;
        EXPECT_EQ(statIdentity(p.staged), identity) << c.name;
        EXPECT_FALSE(exists(DocumentFiler::stagingCleanupQuarantineURL(p.step).path())) << c.name;
    }
}

TEST(StagingCleanup, AFailingUnlinkPutsTheFileBack) {
    PreparedCopy p;
    const std::string identity = statIdentity(p.staged);
    const FilingStep before = p.step;
    std::string message;
    {
        // Declared before the scope so that it outlives it; the checks after the block run with
        // the real calls again.
        BusyUnlink busy;
        support::ScopedSystemCalls scope(busy);
        message = thrownMessage([&] { p.f.filer.cleanupOwnedUnpublishedStaging(p.step); });
    }

    EXPECT_EQ(message, support::errnoDescription(EBUSY));
    // The same identity means the file was renamed back, not written anew from its bytes.
    EXPECT_EQ(statIdentity(p.staged), identity);
    EXPECT_EQ(support::testing::readFile(p.staged), "staged bytes");
    EXPECT_EQ(filingSiblings(p.f.path("out")).size(), 1u);
    EXPECT_TRUE(p.evidenceKept(before));
}

TEST(StagingCleanup, AQuarantineThatChangedGoesBackUnderTheStagedName) {
    PreparedCopy p;
    const FilingStep before = p.step;
    const std::string quarantine = DocumentFiler::stagingCleanupQuarantineURL(p.step).path();
    // Runs once the file lies under its quarantine name and before it is unlinked, so the change
    // can only be caught by a check made after the rename.
    p.f.filer.crashInjector = [&](const FilingCrashPoint& point) {
        if (point.kind == FilingCrashPoint::Kind::afterStagingCleanupQuarantine)
            support::testing::writeFile(quarantine, "changed in quarantine");
    };
    EXPECT_EQ(thrownMessage([&] { p.f.filer.cleanupOwnedUnpublishedStaging(p.step); }),
              "Prepared output changed before publication: " + p.staged);
    EXPECT_EQ(support::testing::readFile(p.staged), "changed in quarantine");
    EXPECT_FALSE(exists(quarantine));
    EXPECT_TRUE(p.evidenceKept(before));

    // When the staged name is taken meanwhile, the file stays in quarantine.
    PreparedCopy q;
    const std::string quarantine2 = DocumentFiler::stagingCleanupQuarantineURL(q.step).path();
    // The changed bytes force a put-back and the new arrival blocks it, so the error reported is
    // the taken name, not the changed output.
    q.f.filer.crashInjector = [&](const FilingCrashPoint& point) {
        if (point.kind == FilingCrashPoint::Kind::afterStagingCleanupQuarantine) {
            support::testing::writeFile(quarantine2, "changed in quarantine");
            support::testing::writeFile(q.staged, "new arrival");
        }
    };
    EXPECT_EQ(thrownMessage([&] { q.f.filer.cleanupOwnedUnpublishedStaging(q.step); }),
              "Destination already exists: " + q.staged);
    EXPECT_EQ(support::testing::readFile(q.staged), "new arrival");
    EXPECT_EQ(support::testing::readFile(quarantine2), "changed in quarantine");
}

TEST(StagingCleanup, AQuarantineNameInUseStopsBeforeAnyMove) {
    PreparedCopy p;
    const std::string quarantine = DocumentFiler::stagingCleanupQuarantineURL(p.step).path();
    support::testing::writeFile(quarantine, "someone's");
    // Unlike the unproven cases above, a taken quarantine name throws, and the message gives the
    // quarantine path, not the staged one.
    EXPECT_EQ(thrownMessage([&] { p.f.filer.cleanupOwnedUnpublishedStaging(p.step); }),
              "Destination already exists: " + quarantine);
    EXPECT_EQ(support::testing::readFile(quarantine), "someone's");
    EXPECT_EQ(support::testing::readFile(p.staged), "staged bytes");
}

// The staged file is created exclusively: one that appears after the
// existence check is neither written to nor removed.
TEST(StagedCopy, NeverTakesOverAnEntryThatAppearedMeanwhile) {
    FilingFixture f;
    const std::string source = f.write("doc.pdf", "document");
    const std::string staged = f.write(".x.pdf.ID.filing-staged", "arrived first");
    EXPECT_EQ(thrownMessage([&] { copyToNewStagedFile(url(source), url(staged)); }),
              "Destination already exists: " + staged);
    EXPECT_EQ(support::testing::readFile(staged), "arrived first");

    ::symlink(source.c_str(), f.path("dangling-or-not").c_str());
    // The link leads to the source itself. A create that followed it would open the document for
    // writing; an exclusive create refuses a symlink whether or not its target exists.
    EXPECT_EQ(thrownMessage([&] { copyToNewStagedFile(url(source), url(f.path("dangling-or-not"))); }),
              "Destination already exists: " + f.path("dangling-or-not"));
    EXPECT_EQ(support::testing::readFile(source), "document");

    // With the name free the copy succeeds and returns the identity of the file it created.
    const std::string identity = copyToNewStagedFile(url(source), url(f.path("fresh")));
    EXPECT_EQ(identity, statIdentity(f.path("fresh")));
    EXPECT_EQ(support::testing::readFile(f.path("fresh")), "document");
}
