// A volume plugged in again (a stick in another port, an image through
// another loop device) gets another device number, while its files keep
// their file system and their inode numbers. Played here by the records: a
// step's recorded file identities carry another device number than the
// one their files have now, their folder's file system unchanged. The
// files are still the step's own, wherever the engine proves one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "document_filing/filing_file_system.hpp"
#include "filing_fixture.hpp"
#include "several_folders.hpp"

using namespace document_filing;
using namespace filing_test;

namespace {

const std::string kStagedDocument = support::testing::randomBytes(120000, 41);

// The same inode under another device number.
std::string underAnotherDevice(const std::string& identity) {
    const std::size_t colon = identity.find(':');
    return std::to_string(std::stoull(identity.substr(0, colon)) + 1) + identity.substr(colon);
}

// Every identity the steps recorded, as the files had them before their
// volume came back.
void recordedBeforeTheVolumeCameBack(SeveralFolders& d) {
    for (FilingStep step : d.steps()) {
        if (step.preparedFileIdentity) step.preparedFileIdentity = underAnotherDevice(*step.preparedFileIdentity);
        if (step.publishedFileIdentity) step.publishedFileIdentity = underAnotherDevice(*step.publishedFileIdentity);
        d.f.journal->update(step);
    }
}

FilingStep firstStep(const SeveralFolders& d) {
    const std::vector<FilingStep> steps = d.steps();
    return *std::min_element(steps.begin(), steps.end(),
                             [](const FilingStep& a, const FilingStep& b) { return a.ordinal < b.ordinal; });
}

bool noHiddenFileLeft(const SeveralFolders& d) {
    return std::all_of(d.folders.begin(), d.folders.end(),
                       [](const std::string& folder) { return filingSiblings(folder).empty(); });
}

}  // namespace

// A filing stopped once its first copy was staged, its volume back under
// another device number: reconcile publishes the staged copy and completes
// the filing (never "changed before publication"); undo, discard and the
// failure clean-up remove it; none leaves a hidden file behind.
TEST(RenumberedDevice, AStagedCopyIsTheFilingsOwnWhateverItsDeviceNumber) {
    enum class Then { reconcile, undo, discard, cleanUp };
    for (const int folders : {2, 3})
        for (const Then then : {Then::reconcile, Then::undo, Then::discard, Then::cleanUp}) {
            SCOPED_TRACE(std::to_string(folders) + " folders, " +
                         (then == Then::reconcile ? "reconcile"
                          : then == Then::undo    ? "undo"
                          : then == Then::discard ? "discard"
                                                  : "the failure clean-up"));
            SeveralFolders d(folders, false, kStagedDocument);
            d.executeStoppedOncePrepared();
            const FilingStep staged = firstStep(d);
            ASSERT_TRUE(staged.preparedURL && exists(staged.preparedURL->path()));
            recordedBeforeTheVolumeCameBack(d);

            switch (then) {
            case Then::reconcile: {
                const FilingResult result = d.f.filer.reconcile(d.id());
                EXPECT_EQ(result, (FilingResult{d.id(), FilingOperationState::completed, std::nullopt}));
                for (const std::string& destination : d.destinations)
                    EXPECT_TRUE(support::testing::readFile(destination) == kStagedDocument) << destination;
                EXPECT_TRUE(noHiddenFileLeft(d));
                EXPECT_EQ(d.f.filer.undo(d.id()).state, FilingOperationState::undone);
                d.expectReversed();
                break;
            }
            case Then::undo: {
                const FilingResult result = d.f.filer.undo(d.id());
                EXPECT_EQ(result.state, FilingOperationState::undone) << result.failure.value_or("");
                EXPECT_TRUE(result.documentInPlace);
                d.expectReversed();
                break;
            }
            case Then::discard: {
                // Its name taken meanwhile, the staged copy cannot be
                // published: the filing is blocked, then discarded.
                const std::string foreign = "schon vorher da";
                support::testing::writeFile(d.destinations.front(), foreign);
                ASSERT_EQ(d.f.filer.reconcile(d.id()).state, FilingOperationState::blocked);
                const FilingResult result = d.f.filer.discard(d.id());
                EXPECT_EQ(result.state, FilingOperationState::undone) << result.failure.value_or("");
                d.expectReversed({{d.destinations.front(), foreign}});
                break;
            }
            case Then::cleanUp: {
                FilingStep step = firstStep(d);
                d.f.filer.cleanupOwnedUnpublishedStaging(step);
                EXPECT_FALSE(step.preparedURL || step.preparedFileIdentity || step.preparedFingerprint);
                EXPECT_TRUE(noHiddenFileLeft(d));
                break;
            }
            }
        }
}
