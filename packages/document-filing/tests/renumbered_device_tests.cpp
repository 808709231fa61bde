// A volume plugged in again (a stick in another port, an image through
// another loop device) gets another device number, while its files keep
// their file system and their inode numbers. Played here by the records: a
// step's recorded file identities carry another device number than the
// one their files have now, their folder's file system unchanged. The
// files are still the step's own, wherever the engine proves one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "document_filing/filed_file_identity.hpp"
#include "document_filing/filing_file_system.hpp"
#include "filing_fixture.hpp"
#include "several_folders.hpp"
#include "support/folder_identity.hpp"

using namespace document_filing;
using namespace filing_test;

namespace {

const support::testing::RandomDocument kStagedDocument(120000, 41);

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

// The identity of a folder on another file system than `identity`'s: every
// field that tells a file system apart holds another value.
std::string onAnotherFileSystem(const std::string& identity) {
    std::string other;
    std::size_t start = 0;
    while (start <= identity.size()) {
        std::size_t end = identity.find(';', start);
        if (end == std::string::npos) end = identity.size();
        std::string field = identity.substr(start, end - start);
        for (const char* key : {"uuid=", "source=", "fsid=", "device="})
            if (field.starts_with(key)) field += "0";
        other += (other.empty() ? "" : ";") + field;
        start = end + 1;
    }
    return other;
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
            SeveralFolders d(folders, false, kStagedDocument());
            d.executeStoppedOncePrepared();
            const FilingStep staged = firstStep(d);
            ASSERT_TRUE(staged.preparedURL && exists(staged.preparedURL->path()));
            recordedBeforeTheVolumeCameBack(d);

            switch (then) {
            case Then::reconcile: {
                const FilingResult result = d.f.filer.reconcile(d.id());
                EXPECT_EQ(result, (FilingResult{d.id(), FilingOperationState::completed, std::nullopt}));
                for (const std::string& destination : d.destinations)
                    EXPECT_TRUE(support::testing::readFile(destination) == kStagedDocument()) << destination;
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

// The rule by which the engine and the application know a filed file, with
// the identity of a real folder: the very text the step recorded, or the
// same inode number under another device number on the file system the
// step filed into (a volume back under another device number). An equal
// inode number on another file system is another file; a record without
// the folder's identity compares the text alone.
TEST(RenumberedDevice, AFiledFileIsKnownByItsTextOrByItsInodeOnTheSameFileSystem) {
    support::testing::TemporaryFolder folder;
    const std::optional<std::string> here = support::folderIdentityText(folder.path());
    ASSERT_TRUE(here);
    const std::string elsewhere = onAnotherFileSystem(*here);
    ASSERT_FALSE(support::sameFileSystem(*here, elsewhere)) << *here << " / " << elsewhere;
    const std::string recorded = "2049:1234";
    struct Case {
        const char* name;
        std::optional<std::string> filedInto;
        std::string current;
        bool filed;
    };
    const Case cases[] = {
        {"the same text", here, recorded, true},
        {"the same text, a record without the folder", std::nullopt, recorded, true},
        {"the same inode under another device, the same file system", here, "2050:1234", true},
        {"the same inode under another device, filed onto another file system", elsewhere, "2050:1234", false},
        {"the same inode under another device, a record without the folder", std::nullopt, "2050:1234", false},
        {"another inode under another device, the same file system", here, "2050:1235", false},
        {"another inode under the same device", here, "2049:1235", false},
        {"no inode", here, "2050", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isFiledFile(c.filedInto, recorded, c.current, url(folder.path())), c.filed) << c.name;
}
