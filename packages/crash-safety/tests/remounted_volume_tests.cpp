// Filings whose folders lie on volumes that go away and come back, on the
// real library: an inbox that is a share's mount point, a destination on an
// ext4 image that comes back through another loop device, and a move into a
// bind mount of the inbox's own file system. Undo never writes the document
// where the user would not find it once the volume is back, never takes a
// copy on a volume that is not there as removed, and ends once the volume
// is back under whatever device number it has now.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "document_filing/document_filer.hpp"
#include "document_filing/filing_error.hpp"
#include "document_filing/filing_file_system.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "document_library/document_library_store.hpp"
#include "library_recovery.hpp"
#include "support/uuid.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"
#include "support_testing/volumes.hpp"

namespace crash_safety {
namespace {

using document_filing::DocumentFiler;
using document_filing::FilingError;
using document_filing::FilingOperationState;
using document_filing::FilingPlan;
using document_filing::FilingResult;
using document_library::DocumentLibraryFilingJournal;
using document_library::DocumentLibraryStore;
using support::FileURL;
using support::testing::LoopDevice;
using support::testing::Mounted;
namespace fs = std::filesystem;

constexpr const char* kNeedsRoot = "attaching loop devices and mounting volumes need root";
const std::string kDocument = support::testing::randomBytes(300 * 1024, 31);
const std::string kBystander = "ein anderes Dokument";
constexpr const char* kFiledName = "2024-03-05 Rechnung.pdf";

FileURL url(const std::string& path) { return FileURL::fromPath(path); }

// Whether the file holds the document's bytes (compared without printing
// them).
bool holdsDocument(const std::string& path) { return support::testing::readFile(path) == kDocument; }

bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Every entry in the folder, hidden ones included.
std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The engine's error behind a result, as its case and the path it names.
std::optional<std::pair<FilingError::Case, std::string>> errorOf(const FilingResult& result) {
    if (!result.cause) return std::nullopt;
    try {
        std::rethrow_exception(result.cause);
    } catch (const FilingError& error) {
        return std::make_pair(error.errorCase(), error.url() ? error.url()->path() : std::string());
    } catch (...) {
    }
    return std::nullopt;
}

// Files, and later undoes, on the library below the run's folder, each
// time as a fresh start would: what undo compares comes from the library.
class Library {
public:
    explicit Library(const std::string& folder) : path_(folder + "/library.sqlite") {}

    FilingResult execute(const FilingPlan& plan) const {
        DocumentLibraryStore store(url(path_));
        return DocumentFiler(std::make_shared<DocumentLibraryFilingJournal>(store)).execute(plan);
    }
    FilingResult undo(const support::UUID& id) const {
        DocumentLibraryStore store(url(path_));
        return DocumentFiler(std::make_shared<DocumentLibraryFilingJournal>(store)).undo(id);
    }
    FilingOperationState stored(const support::UUID& id) const {
        DocumentLibraryStore store(url(path_));
        return DocumentLibraryFilingJournal(store).operation(id)->state;
    }

private:
    std::string path_;
};

// The inbox is the mount point of a share (an ext4 image here). The user
// deleted the document on the share after it was filed with its original
// kept; the share is not mounted when undo runs. Undo refuses and names the
// inbox: the document written into the bare mount point would be hidden
// once the share is back, and the copies are its only bytes. Mounted again,
// through the same or another loop device, the same undo writes it back on
// the share and ends.
TEST(RemountedVolumes, AnInboxWhoseShareIsNotMountedIsNeverWrittenInto) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    for (const int folders : {2, 3})
        for (const bool throughAnotherDevice : {false, true}) {
            SCOPED_TRACE(std::to_string(folders) + " folders, mounted again through " +
                         (throughAnotherDevice ? "another loop device" : "the same loop device"));
            support::testing::TemporaryFolder run;
            const std::string inbox = run / "Eingang";
            fs::create_directories(inbox);
            if (!support::testing::makeExt4Image(run / "share.img", support::UUID::random().text()))
                GTEST_SKIP() << "mkfs.ext4 cannot make an image here";
            LoopDevice share(run / "share.img");
            if (!share.attached()) GTEST_SKIP() << "no loop device here: " << share.failure();
            std::optional<LoopDevice> another;
            std::optional<Mounted> mounted;
            mounted.emplace(share.path(), inbox, "ext4");
            if (!mounted->mounted()) GTEST_SKIP() << mounted->failure();

            const std::string document = inbox + "/Rechnung.pdf";
            support::testing::writeFile(document, kDocument);
            support::testing::writeFile(inbox + "/andere.pdf", kBystander);
            std::vector<std::string> copies;
            for (int index = 0; index < folders; ++index) {
                const std::string folder = run / std::string(1, static_cast<char>('A' + index));
                fs::create_directories(folder);
                copies.push_back(folder + "/" + kFiledName);
            }
            std::vector<FileURL> destinations;
            for (const auto& copy : copies) destinations.push_back(url(copy));
            const FilingPlan plan(support::UUID::random(), url(document), destinations, std::nullopt);
            const Library library(run.path());
            ASSERT_EQ(library.execute(plan).state, FilingOperationState::completed);

            fs::remove(document);
            ASSERT_TRUE(mounted->unmount());
            const FilingResult refused = library.undo(plan.id());
            EXPECT_EQ(refused.state, FilingOperationState::blocked);
            EXPECT_EQ(refused.failure, FilingError::documentFolderUnavailable(url(inbox)).description());
            EXPECT_EQ(errorOf(refused), std::make_pair(FilingError::Case::documentFolderUnavailable, inbox));
            EXPECT_EQ(library.stored(plan.id()), FilingOperationState::blocked);
            for (const auto& copy : copies) EXPECT_TRUE(holdsDocument(copy)) << copy;
            EXPECT_EQ(entries(inbox), std::set<std::string>{}) << "written into the bare mount point";

            if (throughAnotherDevice) {
                another.emplace(run / "share.img");
                ASSERT_TRUE(another->attached()) << another->failure();
                ASSERT_NE(another->path(), share.path());
            }
            mounted.reset();
            mounted.emplace(throughAnotherDevice ? another->path() : share.path(), inbox, "ext4");
            ASSERT_TRUE(mounted->mounted()) << mounted->failure();
            const FilingResult undone = library.undo(plan.id());
            EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
            EXPECT_TRUE(undone.documentInPlace);
            EXPECT_TRUE(undone.outputsNotFound.empty());
            EXPECT_TRUE(holdsDocument(document));
            EXPECT_EQ(support::testing::readFile(inbox + "/andere.pdf"), kBystander);
            EXPECT_EQ(entries(inbox), (std::set<std::string>{"Rechnung.pdf", "andere.pdf", "lost+found"}));
            for (const auto& copy : copies)
                EXPECT_TRUE(fs::is_empty(fs::path(copy).parent_path())) << copy;
            ASSERT_TRUE(mounted->unmount());
        }
}

// A copy filed onto a stick (an ext4 image), into its root or a folder on
// it, among copies into local folders; the user removed that copy. Back
// through another loop device, one undo ends and says it did not find that
// copy. Not mounted, undo refuses, names the copy's folder and removes
// nothing; mounted again through another loop device, undo ends.
TEST(RemountedVolumes, ACopyRemovedFromAStickEndsByUndoOnceTheStickIsBackOnAnotherDevice) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    for (const int folders : {2, 3})
        for (const bool stickFirst : {false, true})
            for (const bool intoAFolder : {false, true})
                for (const bool notMountedFirst : {false, true}) {
                    SCOPED_TRACE(std::to_string(folders) + " folders, the stick " +
                                 (stickFirst ? "first" : "last") +
                                 (intoAFolder ? ", into a folder on it" : ", into its root") +
                                 (notMountedFirst ? ", undo first while it is not mounted" : ""));
                    support::testing::TemporaryFolder run;
                    const std::string point = run / "Stick";
                    fs::create_directories(point);
                    fs::create_directories(run / "Eingang");
                    if (!support::testing::makeExt4Image(run / "stick.img", support::UUID::random().text()))
                        GTEST_SKIP() << "mkfs.ext4 cannot make an image here";
                    LoopDevice first(run / "stick.img");
                    if (!first.attached()) GTEST_SKIP() << "no loop device here: " << first.failure();
                    std::optional<LoopDevice> second;
                    std::optional<Mounted> mounted;
                    mounted.emplace(first.path(), point, "ext4");
                    if (!mounted->mounted()) GTEST_SKIP() << mounted->failure();

                    const std::string document = run / "Eingang/Rechnung.pdf";
                    support::testing::writeFile(document, kDocument);
                    const std::string documentIdentity = document_filing::fileIdentity(url(document));
                    const std::string stickFolder = intoAFolder ? point + "/A" : point;
                    fs::create_directories(stickFolder);
                    const std::string onTheStick = stickFolder + "/" + kFiledName;
                    std::vector<std::string> local;
                    for (int index = 1; index < folders; ++index) {
                        const std::string folder = run / std::string(1, static_cast<char>('A' + index));
                        fs::create_directories(folder);
                        local.push_back(folder + "/" + kFiledName);
                    }
                    std::vector<FileURL> destinations;
                    for (const auto& copy : local) destinations.push_back(url(copy));
                    destinations.insert(stickFirst ? destinations.begin() : destinations.end(), url(onTheStick));
                    const FilingPlan plan(support::UUID::random(), url(document), destinations, std::nullopt);
                    const Library library(run.path());
                    ASSERT_EQ(library.execute(plan).state, FilingOperationState::completed);

                    fs::remove(onTheStick);
                    ASSERT_TRUE(mounted->unmount());
                    if (notMountedFirst) {
                        const FilingResult refused = library.undo(plan.id());
                        EXPECT_EQ(refused.state, FilingOperationState::blocked);
                        EXPECT_EQ(refused.failure,
                                  FilingError::destinationFolderUnavailable(url(stickFolder)).description());
                        EXPECT_EQ(errorOf(refused),
                                  std::make_pair(FilingError::Case::destinationFolderUnavailable, stickFolder));
                        for (const auto& copy : local)
                            EXPECT_TRUE(holdsDocument(copy)) << "removed: " << copy;
                        EXPECT_EQ(document_filing::fileIdentity(url(document)), documentIdentity);
                        EXPECT_EQ(entries(point), std::set<std::string>{}) << "written into the bare mount point";
                    }

                    // The first device stays attached: the stick comes back
                    // under another device number.
                    second.emplace(run / "stick.img");
                    ASSERT_TRUE(second->attached()) << second->failure();
                    ASSERT_NE(second->path(), first.path());
                    mounted.reset();
                    mounted.emplace(second->path(), point, "ext4");
                    ASSERT_TRUE(mounted->mounted()) << mounted->failure();
                    const FilingResult undone = library.undo(plan.id());
                    EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
                    EXPECT_EQ(library.stored(plan.id()), FilingOperationState::undone);
                    EXPECT_EQ(undone.outputsNotFound, std::vector<FileURL>{url(onTheStick)});
                    EXPECT_TRUE(undone.documentInPlace);
                    EXPECT_TRUE(holdsDocument(document));
                    EXPECT_EQ(document_filing::fileIdentity(url(document)), documentIdentity);
                    for (const auto& copy : local) EXPECT_FALSE(exists(copy)) << copy;
                    EXPECT_EQ(entries(stickFolder), intoAFolder ? std::set<std::string>{}
                                                                : std::set<std::string>{"lost+found"});
                    ASSERT_TRUE(mounted->unmount());
                }
}

// The move's destination is a bind mount of the inbox's own file system:
// the same device number, but the system refuses the rename across the two
// mounts. The move fails as a move across volumes, the document stays where
// it was, and undo ends the filing.
TEST(RemountedVolumes, AMoveIntoABindMountIsRefusedAsAMoveAcrossVolumes) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    for (const int folders : {2, 3}) {
        SCOPED_TRACE(std::to_string(folders) + " folders");
        support::testing::TemporaryFolder run;
        fs::create_directories(run / "Eingang");
        fs::create_directories(run / "Ablage");
        fs::create_directories(run / "Gebunden");
        Mounted bound(run / "Ablage", run / "Gebunden", nullptr, MS_BIND);
        if (!bound.mounted()) GTEST_SKIP() << bound.failure();
        const std::string document = run / "Eingang/Rechnung.pdf";
        support::testing::writeFile(document, kDocument);
        const std::string documentIdentity = document_filing::fileIdentity(url(document));
        struct stat inboxStatus {}, boundStatus {};
        ASSERT_EQ(::stat((run / "Eingang").c_str(), &inboxStatus), 0);
        ASSERT_EQ(::stat((run / "Gebunden").c_str(), &boundStatus), 0);
        ASSERT_EQ(inboxStatus.st_dev, boundStatus.st_dev);

        std::vector<FileURL> copies;
        for (int index = 0; index + 1 < folders; ++index) {
            const std::string folder = run / std::string(1, static_cast<char>('A' + index));
            fs::create_directories(folder);
            copies.push_back(url(folder + "/" + kFiledName));
        }
        const std::string moved = run / (std::string("Gebunden/") + kFiledName);
        const FilingPlan plan(support::UUID::random(), url(document), copies, url(moved));
        const Library library(run.path());
        const FilingResult filed = library.execute(plan);
        EXPECT_NE(filed.state, FilingOperationState::completed);
        EXPECT_EQ(filed.failure, FilingError::crossVolumeMove(url(document), url(moved)).description());
        EXPECT_EQ(errorOf(filed), std::make_pair(FilingError::Case::crossVolumeMove, document));
        EXPECT_TRUE(holdsDocument(document));
        EXPECT_EQ(document_filing::fileIdentity(url(document)), documentIdentity);
        EXPECT_EQ(entries(run / "Ablage"), std::set<std::string>{});

        const FilingResult undone = library.undo(plan.id());
        EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
        EXPECT_TRUE(undone.documentInPlace);
        EXPECT_TRUE(holdsDocument(document));
        EXPECT_EQ(entries(run / "Eingang"), std::set<std::string>{"Rechnung.pdf"});
        for (const auto& copy : copies) EXPECT_TRUE(fs::is_empty(copy.deletingLastPathComponent().path()));
        EXPECT_EQ(entries(run / "Ablage"), std::set<std::string>{});
    }
}

}  // namespace
}  // namespace crash_safety
