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

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "document_filing/document_filer.hpp"
#include "document_filing/document_hash.hpp"
#include "document_filing/filing_error.hpp"
#include "document_filing/filing_file_system.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "document_library/document_library_store.hpp"
#include "hidden_filing_files.hpp"
#include "library_filer.hpp"
#include "library_recovery.hpp"
#include "support/system_calls.hpp"
#include "support/uuid.hpp"
#include "support_testing/files.hpp"
#include "support_testing/system_calls.hpp"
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
using support::testing::ActionAtCall;
using support::testing::LoopDevice;
using support::testing::Mounted;
using support::testing::TemporaryFolder;
namespace fs = std::filesystem;

constexpr const char* kNeedsRoot = "attaching loop devices and mounting volumes need root";
const support::testing::RandomDocument kDocument(300 * 1024, 31);
const std::string kBystander = "ein anderes Dokument";
constexpr const char* kFiledName = "2024-03-05 Rechnung.pdf";

FileURL url(const std::string& path) { return FileURL::fromPath(path); }

// Whether the file holds the document's bytes (compared without printing
// them).
bool holdsDocument(const std::string& path) { return support::testing::readFile(path) == kDocument(); }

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

// The paths a result names, readable in a failed expectation.
std::vector<std::string> paths(const std::vector<FileURL>& urls) {
    std::vector<std::string> named;
    for (const FileURL& each : urls) named.push_back(each.path());
    return named;
}

ino_t inodeOf(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

dev_t deviceOf(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_dev : 0;
}

// Every entry in the run's folders, across the volumes mounted there: a
// file by its digest, anything else by its kind. The run's own files at
// its top (the library, an image) are apart. Equal snapshots mean no byte
// and no name changed.
std::map<std::string, std::string> snapshot(const std::string& run) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(run)) {
        const std::string path = entry.path().string();
        if (entry.path().parent_path() == run && !entry.is_directory()) continue;
        if (entry.is_symlink())
            found[path] = "link";
        else if (entry.is_regular_file())
            found[path] = document_filing::DocumentHash::hash(url(path));
        else
            found[path] = entry.is_directory() ? "folder" : "other";
    }
    return found;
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

// Makes an ext4 image with a UUID of its own and attaches it to a loop
// device; answers why that cannot be done here, or nothing.
std::string attachNewImage(const std::string& image, std::optional<LoopDevice>& device) {
    if (!support::testing::makeExt4Image(image, support::UUID::random().text()))
        return "mkfs.ext4 cannot make an image here";
    device.emplace(image);
    return device->attached() ? std::string() : "no loop device here: " + device->failure();
}

// An ext4 image mounted at `point`, as a stick plugged in there. It can be
// unplugged and plugged in again through the same loop device or another
// one, the first staying attached so that the device number changes.
class ImageVolume {
public:
    ImageVolume(const std::string& image, std::string point) : image_(image), point_(std::move(point)) {
        failure_ = attachNewImage(image_, first_);
        if (!failure_.empty()) return;
        mounted_.emplace(first_->path(), point_, "ext4");
        if (!mounted_->mounted()) failure_ = mounted_->failure();
    }

    // Why it could not be mounted; empty once it is.
    const std::string& failure() const { return failure_; }
    bool unmount() { return mounted_->unmount(); }
    // Mounted at its place again; answers why not, or nothing.
    std::string mountAgain(bool throughAnotherDevice) {
        if (throughAnotherDevice && !second_) {
            second_.emplace(image_);
            if (!second_->attached()) return second_->failure();
            if (second_->path() == first_->path()) return "the image came back on the same loop device";
        }
        mounted_.reset();
        mounted_.emplace((throughAnotherDevice ? second_ : first_)->path(), point_, "ext4");
        return mounted_->mounted() ? std::string() : mounted_->failure();
    }

private:
    std::string image_;
    std::string point_;
    std::string failure_;
    // Declared in the order they are set up, so they go in reverse.
    std::optional<LoopDevice> first_;
    std::optional<LoopDevice> second_;
    std::optional<Mounted> mounted_;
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
            ImageVolume share(run / "share.img", inbox);
            if (!share.failure().empty()) GTEST_SKIP() << share.failure();

            const std::string document = inbox + "/Rechnung.pdf";
            support::testing::writeFile(document, kDocument());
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
            const LibraryFiler library(run.path());
            ASSERT_EQ(library.execute(plan).state, FilingOperationState::completed);

            fs::remove(document);
            ASSERT_TRUE(share.unmount());
            const FilingResult refused = library.undo(plan.id());
            EXPECT_EQ(refused.state, FilingOperationState::blocked);
            EXPECT_EQ(refused.failure, FilingError::documentFolderUnavailable(url(inbox)).description());
            EXPECT_EQ(errorOf(refused), std::make_pair(FilingError::Case::documentFolderUnavailable, inbox));
            EXPECT_EQ(library.stored(plan.id()), FilingOperationState::blocked);
            for (const auto& copy : copies) EXPECT_TRUE(holdsDocument(copy)) << copy;
            EXPECT_EQ(entries(inbox), std::set<std::string>{}) << "written into the bare mount point";

            ASSERT_EQ(share.mountAgain(throughAnotherDevice), "");
            const FilingResult undone = library.undo(plan.id());
            EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
            EXPECT_TRUE(undone.documentInPlace);
            EXPECT_TRUE(undone.outputsNotFound.empty());
            EXPECT_TRUE(holdsDocument(document));
            EXPECT_EQ(support::testing::readFile(inbox + "/andere.pdf"), kBystander);
            EXPECT_EQ(entries(inbox), (std::set<std::string>{"Rechnung.pdf", "andere.pdf", "lost+found"}));
            for (const auto& copy : copies)
                EXPECT_TRUE(fs::is_empty(fs::path(copy).parent_path())) << copy;
            ASSERT_TRUE(share.unmount());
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
                    ImageVolume stick(run / "stick.img", point);
                    if (!stick.failure().empty()) GTEST_SKIP() << stick.failure();

                    const std::string document = run / "Eingang/Rechnung.pdf";
                    support::testing::writeFile(document, kDocument());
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
                    const LibraryFiler library(run.path());
                    ASSERT_EQ(library.execute(plan).state, FilingOperationState::completed);

                    fs::remove(onTheStick);
                    ASSERT_TRUE(stick.unmount());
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

                    // The stick comes back under another device number.
                    ASSERT_EQ(stick.mountAgain(true), "");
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
                    ASSERT_TRUE(stick.unmount());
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
        support::testing::writeFile(document, kDocument());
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
        const LibraryFiler library(run.path());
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

// Where a filing's folders lie, below the run's folder, around a stick
// mounted at "Stick".
struct StickLayout {
    const char* name;
    const char* inbox;
    std::vector<std::string> copies;
    std::optional<std::string> move;
};

// A stick unplugged after a completed filing and plugged in again with its
// files untouched comes back under another device number (its image
// mounted again through a second loop device while the first stays
// attached). Its files are still the filing's own, by their file system
// and inode: one undo ends, every copy gone and the very file filed in the
// document's place; a second undo changes nothing.
TEST(RemountedVolumes, AStickBackUnderAnotherDeviceNumberWithItsFilesIsUndoneAtOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    const std::vector<StickLayout> layouts = {
        {"the inbox beside the stick, a copy onto it and one beside it", "Eingang", {"Stick/Archiv", "Ablage"},
         std::nullopt},
        {"the inbox beside the stick, two copies onto it and one beside it", "Eingang",
         {"Stick/Archiv", "Stick/Belege", "Ablage"}, std::nullopt},
        {"the inbox on the stick, a copy beside it and the move onto it", "Stick/Eingang", {"Ablage"},
         "Stick/Archiv"},
        {"the inbox on the stick, copies beside it and onto it and the move onto it", "Stick/Eingang",
         {"Ablage", "Stick/Belege"}, "Stick/Archiv"},
    };
    for (const StickLayout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        TemporaryFolder run;
        const std::string point = run / "Stick";
        fs::create_directories(point);
        ImageVolume stick(run / "stick.img", point);
        if (!stick.failure().empty()) GTEST_SKIP() << stick.failure();

        const std::string inbox = run / layout.inbox;
        fs::create_directories(inbox);
        const std::string document = inbox + "/Rechnung.pdf";
        support::testing::writeFile(document, kDocument());
        const ino_t documentInode = inodeOf(document);
        std::vector<std::string> folders;
        std::vector<FileURL> copies;
        for (const std::string& folder : layout.copies) {
            folders.push_back(run / folder);
            copies.push_back(url(folders.back() + "/" + kFiledName));
        }
        std::optional<FileURL> moved;
        if (layout.move) {
            folders.push_back(run / *layout.move);
            moved = url(folders.back() + "/" + kFiledName);
        }
        for (const std::string& folder : folders) fs::create_directories(folder);
        const FilingPlan plan(support::UUID::random(), url(document), copies, moved);
        const LibraryFiler library(run.path());
        ASSERT_EQ(library.execute(plan).state, FilingOperationState::completed);

        const dev_t filedOn = deviceOf(point);
        ASSERT_TRUE(stick.unmount());
        ASSERT_EQ(stick.mountAgain(true), "");
        ASSERT_NE(deviceOf(point), filedOn);

        const FilingResult undone = library.undo(plan.id());
        EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
        EXPECT_EQ(library.stored(plan.id()), FilingOperationState::undone);
        EXPECT_TRUE(undone.documentInPlace);
        EXPECT_EQ(paths(undone.outputsNotFound), std::vector<std::string>{});
        EXPECT_TRUE(holdsDocument(document));
        // Left where it was, or moved back: never written anew from a copy.
        EXPECT_EQ(inodeOf(document), documentInode);
        EXPECT_EQ(entries(inbox), std::set<std::string>{"Rechnung.pdf"});
        for (const std::string& folder : folders) EXPECT_TRUE(fs::is_empty(folder)) << folder;
        EXPECT_EQ(hiddenFilingFiles(run.path()), std::vector<std::string>{});

        const auto before = snapshot(run.path());
        EXPECT_EQ(library.undo(plan.id()).state, FilingOperationState::undone);
        EXPECT_EQ(snapshot(run.path()), before);
        ASSERT_TRUE(stick.unmount());
    }
}

// A copy filed onto a stick; the stick unplugged and another one plugged
// in at its place (a backup made of it, or the next stick of the kind),
// while the first one's loop device stays attached. Under the copy's name
// it holds a file with the very inode number the filed copy had, under
// another device number, as the first stick back in another port would
// show it; with the same bytes where it is a copy of the first. It lies
// on another file system: it is not the filing's own. Undo refuses, names
// it and leaves it; with the first stick back, one undo ends.
TEST(RemountedVolumes, AFileOnAnotherStickWithTheFiledCopysInodeIsNotTheFilingsOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    for (const bool sameBytes : {true, false}) {
        SCOPED_TRACE(sameBytes ? "the same bytes on the other stick" : "another document on the other stick");
        TemporaryFolder run;
        const std::string point = run / "Stick";
        fs::create_directories(point);
        fs::create_directories(run / "Eingang");
        fs::create_directories(run / "Ablage");
        ImageVolume stick(run / "stick.img", point);
        if (!stick.failure().empty()) GTEST_SKIP() << stick.failure();

        const std::string document = run / "Eingang/Rechnung.pdf";
        support::testing::writeFile(document, kDocument());
        const std::string local = run / (std::string("Ablage/") + kFiledName);
        const std::string onTheStick = point + "/" + kFiledName;
        const FilingPlan plan(support::UUID::random(), url(document), {url(local), url(onTheStick)}, std::nullopt);
        const LibraryFiler library(run.path());
        ASSERT_EQ(library.execute(plan).state, FilingOperationState::completed);
        const ino_t filedInode = inodeOf(onTheStick);
        const dev_t filedDevice = deviceOf(onTheStick);
        ASSERT_TRUE(stick.unmount());

        {
            ImageVolume other(run / "other.img", point);
            if (!other.failure().empty()) GTEST_SKIP() << other.failure();
            const std::string foreign = sameBytes ? kDocument() : kBystander;
            support::testing::writeFile(onTheStick, foreign);
            // What makes it look like the filed copy: a fresh file system
            // numbers its first file alike.
            ASSERT_EQ(inodeOf(onTheStick), filedInode);
            ASSERT_NE(deviceOf(onTheStick), filedDevice);

            const FilingResult refused = library.undo(plan.id());
            EXPECT_EQ(refused.state, FilingOperationState::blocked);
            EXPECT_EQ(refused.failure, FilingError::outputNotOwned(url(onTheStick)).description());
            EXPECT_EQ(errorOf(refused), std::make_pair(FilingError::Case::outputNotOwned, onTheStick));
            EXPECT_EQ(library.stored(plan.id()), FilingOperationState::blocked);
            EXPECT_TRUE(support::testing::readFile(onTheStick) == foreign) << "the file on the other stick changed";
            EXPECT_EQ(inodeOf(onTheStick), filedInode);
            EXPECT_TRUE(holdsDocument(document));
            EXPECT_EQ(entries(point), (std::set<std::string>{kFiledName, "lost+found"}));
            ASSERT_TRUE(other.unmount());
        }

        ASSERT_EQ(stick.mountAgain(false), "");
        const FilingResult undone = library.undo(plan.id());
        EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
        EXPECT_TRUE(undone.documentInPlace);
        EXPECT_TRUE(undone.outputsNotFound.empty());
        EXPECT_TRUE(holdsDocument(document));
        EXPECT_FALSE(exists(local));
        EXPECT_EQ(entries(point), std::set<std::string>{"lost+found"});
        EXPECT_EQ(hiddenFilingFiles(run.path()), std::vector<std::string>{});
        ASSERT_TRUE(stick.unmount());
    }
}

// A filing stopped once its copy onto a stick was staged, as a kill would
// stop it; the stick unplugged and plugged in again through another loop
// device, so that its staged copy has another device number. The staged
// copy is still the filing's own by its file system and inode: reconcile
// publishes it and completes the filing, or undo, asked instead, removes
// it; no hidden file of the filing's is left on the stick or beside it.
TEST(RemountedVolumes, AStagedCopyOnAStickBackUnderAnotherDeviceNumberIsTheFilingsOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    for (const int folders : {2, 3})
        for (const bool reconcileFirst : {true, false}) {
            SCOPED_TRACE(std::to_string(folders) + " folders, " + (reconcileFirst ? "reconcile, then undo" : "undo"));
            TemporaryFolder run;
            const std::string point = run / "Stick";
            fs::create_directories(point);
            ImageVolume stick(run / "stick.img", point);
            if (!stick.failure().empty()) GTEST_SKIP() << stick.failure();

            const std::string inbox = run / "Eingang";
            fs::create_directories(inbox);
            const std::string document = inbox + "/Rechnung.pdf";
            support::testing::writeFile(document, kDocument());
            const ino_t documentInode = inodeOf(document);
            std::vector<std::string> folderPaths{point + "/Archiv"};
            for (int index = 1; index < folders; ++index)
                folderPaths.push_back(run / std::string(1, static_cast<char>('A' + index)));
            std::vector<FileURL> copies;
            for (const std::string& folder : folderPaths) {
                fs::create_directories(folder);
                copies.push_back(url(folder + "/" + kFiledName));
            }
            const FilingPlan plan(support::UUID::random(), url(document), copies, std::nullopt);
            const LibraryFiler library(run.path());
            library.executeStoppedOnceStaged(plan);
            ASSERT_EQ(hiddenFilingFiles(point).size(), 1u);

            const dev_t stagedOn = deviceOf(point);
            ASSERT_TRUE(stick.unmount());
            ASSERT_EQ(stick.mountAgain(true), "");
            ASSERT_NE(deviceOf(point), stagedOn);

            if (reconcileFirst) {
                const FilingResult reconciled = library.reconcile(plan.id());
                EXPECT_EQ(reconciled.state, FilingOperationState::completed) << reconciled.failure.value_or("");
                for (const FileURL& copy : copies) EXPECT_TRUE(holdsDocument(copy.path())) << copy.path();
                EXPECT_EQ(hiddenFilingFiles(run.path()), std::vector<std::string>{});
            }
            const FilingResult undone = library.undo(plan.id());
            EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
            EXPECT_TRUE(undone.documentInPlace);
            EXPECT_TRUE(holdsDocument(document));
            EXPECT_EQ(inodeOf(document), documentInode);
            for (const std::string& folder : folderPaths) EXPECT_TRUE(fs::is_empty(folder)) << folder;
            EXPECT_EQ(hiddenFilingFiles(run.path()), std::vector<std::string>{});
            ASSERT_TRUE(stick.unmount());
        }
}

// The inbox as a share's mount point, at "Eingang" below the run's folder:
// a folder of a share (a tmpfs) bound there, or the root of an ext4 image
// mounted there. The share stays alive while the inbox is not mounted, so
// whatever was written into it is there again once it is mounted.
class InboxShare {
public:
    enum class Kind { tmpfsFolder, ext4Image };

    InboxShare(Kind kind, const TemporaryFolder& run) : kind_(kind), inbox_(run / "Eingang") {
        fs::create_directories(inbox_);
        if (kind == Kind::ext4Image) {
            failure_ = attachNewImage(run / "share.img", device_);
            if (!failure_.empty()) return;
        } else {
            const std::string root = run / "share";
            fs::create_directories(root);
            tmpfs_.emplace("tmpfs", root, "tmpfs", 0, "size=16m,mode=0755");
            if (!tmpfs_->mounted()) {
                failure_ = tmpfs_->failure();
                return;
            }
            folder_ = root + "/Eingang";
            fs::create_directories(folder_);
        }
        if (!mount()) failure_ = mounted_->failure();
    }

    // Why the share could not be mounted at the inbox; empty once it is.
    const std::string& failure() const { return failure_; }
    const std::string& inbox() const { return inbox_; }
    // The names a file system made anew holds in its root.
    std::set<std::string> ownEntries() const {
        return kind_ == Kind::ext4Image ? std::set<std::string>{"lost+found"} : std::set<std::string>{};
    }

    // As the user unmounts it.
    bool unmount() { return mounted_->unmount(); }
    // Lazily, as a share dropped while programs still hold folders of it
    // open; the guard's own detach then finds nothing there.
    bool detach() {
        const bool detached = ::umount2(inbox_.c_str(), MNT_DETACH) == 0;
        if (detached) mounted_.reset();
        return detached;
    }
    // At the inbox again, through the same loop device.
    bool mount() {
        mounted_.reset();
        if (kind_ == Kind::ext4Image)
            mounted_.emplace(device_->path(), inbox_, "ext4");
        else
            mounted_.emplace(folder_, inbox_, nullptr, MS_BIND);
        return mounted_->mounted();
    }

private:
    Kind kind_;
    std::string inbox_;
    std::string folder_;
    std::string failure_;
    // Declared in the order they are set up, so they go in reverse.
    std::optional<LoopDevice> device_;
    std::optional<Mounted> tmpfs_;
    std::optional<Mounted> mounted_;
};

const char* nameOf(InboxShare::Kind kind) {
    return kind == InboxShare::Kind::ext4Image ? "an ext4 image at the inbox" : "a tmpfs folder bound at the inbox";
}

// A completed filing of the document in a share's inbox into local
// folders, with the move, or not, into a folder inside the inbox (the only
// place on the share a rename reaches from it); afterwards the user deleted
// the document from wherever it then was.
struct ShareFiling {
    TemporaryFolder run;
    InboxShare share;
    LibraryFiler library{run.path()};
    std::string document;
    std::vector<std::string> copies;
    std::optional<std::string> moved;
    std::optional<FilingPlan> plan;
    FilingOperationState filed = FilingOperationState::pending;

    ShareFiling(InboxShare::Kind kind, int folders, bool move) : share(kind, run) {
        if (!share.failure().empty()) return;
        document = share.inbox() + "/Rechnung.pdf";
        support::testing::writeFile(document, kDocument());
        std::vector<FileURL> destinations;
        for (int index = 0; index < folders - (move ? 1 : 0); ++index) {
            const std::string folder = run / std::string(1, static_cast<char>('A' + index));
            fs::create_directories(folder);
            copies.push_back(folder + "/" + kFiledName);
            destinations.push_back(url(copies.back()));
        }
        if (move) {
            fs::create_directories(share.inbox() + "/Erledigt");
            moved = share.inbox() + "/Erledigt/" + kFiledName;
        }
        plan.emplace(support::UUID::random(), url(document), destinations,
                     moved ? std::optional<FileURL>(url(*moved)) : std::nullopt);
        filed = library.execute(*plan).state;
        fs::remove(moved ? *moved : document);
    }

    bool everyCopyHoldsTheDocument() const { return std::all_of(copies.begin(), copies.end(), holdsDocument); }
};

// The number of the call, counted from 1, that creates the document's
// hidden restore file; 0 where none does.
std::size_t restoreCreation(const std::vector<ActionAtCall::Call>& calls) {
    for (std::size_t index = 0; index < calls.size(); ++index)
        if (calls[index].name == "openAt" && calls[index].path.ends_with(".filing-restore")) return index + 1;
    return 0;
}

// The share behind the inbox is unmounted, lazily as a share dropped under
// a running program, at the very call that creates the hidden file through
// which undo writes back the document the user deleted from the inbox. The
// document goes onto the share through the inbox folder undo proved, or
// nowhere; never into the bare mount point, where the share mounted again
// would hide it, and the copies never all go while the share lacks it.
// Mounted again, one more undo ends with the document in its place.
TEST(RemountedVolumes, AnInboxShareUnmountedAsTheDocumentIsWrittenBackNeverHidesIt) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    for (const int folders : {2, 3}) {
        SCOPED_TRACE(std::to_string(folders) + " folders");
        std::size_t creation = 0;
        {
            ShareFiling clean(InboxShare::Kind::tmpfsFolder, folders, false);
            if (!clean.share.failure().empty()) GTEST_SKIP() << clean.share.failure();
            ASSERT_EQ(clean.filed, FilingOperationState::completed);
            const ActionAtCall counting;
            {
                const support::ScopedSystemCalls scope(counting);
                ASSERT_EQ(clean.library.undo(clean.plan->id()).state, FilingOperationState::undone);
            }
            creation = restoreCreation(counting.calls());
        }
        ASSERT_GT(creation, 0u) << "a clean undo created no restore file";

        ShareFiling filing(InboxShare::Kind::tmpfsFolder, folders, false);
        ASSERT_EQ(filing.share.failure(), "");
        ASSERT_EQ(filing.filed, FilingOperationState::completed);
        bool detached = false;
        const ActionAtCall calls(creation, [&] { detached = filing.share.detach(); });
        FilingResult first;
        {
            const support::ScopedSystemCalls scope(calls);
            first = filing.library.undo(filing.plan->id());
        }
        ASSERT_TRUE(detached) << "the undo made fewer than " << creation << " calls";
        // The same moment as in the clean run.
        ASSERT_EQ(restoreCreation(calls.calls()), creation);
        EXPECT_EQ(entries(filing.share.inbox()), std::set<std::string>{}) << "written into the bare mount point";

        ASSERT_TRUE(filing.share.mount());
        const bool onTheShare = holdsDocument(filing.document);
        EXPECT_TRUE(onTheShare || filing.everyCopyHoldsTheDocument())
            << "a copy gone while the share lacks the document; the undo: " << first.failure.value_or("undone");
        if (first.state == FilingOperationState::undone) {
            EXPECT_TRUE(onTheShare);
        }

        const FilingResult undone = filing.library.undo(filing.plan->id());
        EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
        EXPECT_TRUE(undone.documentInPlace);
        EXPECT_TRUE(holdsDocument(filing.document));
        EXPECT_EQ(entries(filing.share.inbox()), std::set<std::string>{"Rechnung.pdf"});
        for (const std::string& copy : filing.copies) EXPECT_FALSE(exists(copy)) << copy;
        EXPECT_EQ(hiddenFilingFiles(filing.run.path()), std::vector<std::string>{});
    }
}

// A record made before the folder a document is filed from was kept: the
// inbox is proven only by the device the move recorded with the document,
// and a filing that only copied recorded nothing that proves it. The
// inbox's share is not mounted and the document was deleted: undo refuses,
// keeps every copy and writes nothing into the bare mount point. Mounted
// again, the filing with the move is proven by that device and one undo
// ends; the one that only copied stays refused until the user copies a
// copy back into the inbox, and then one undo ends.
TEST(RemountedVolumes, AnOlderRecordsInboxShareNotMountedIsNeverWrittenInto) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    for (const InboxShare::Kind kind : {InboxShare::Kind::tmpfsFolder, InboxShare::Kind::ext4Image})
        for (const bool move : {false, true}) {
            SCOPED_TRACE(std::string(nameOf(kind)) + (move ? ", a copy and the move" : ", two copies"));
            ShareFiling filing(kind, 2, move);
            if (!filing.share.failure().empty()) GTEST_SKIP() << filing.share.failure();
            ASSERT_EQ(filing.filed, FilingOperationState::completed);
            ASSERT_TRUE(filing.library.forgetSourceFolder(filing.plan->id()));
            const std::string& inbox = filing.share.inbox();

            ASSERT_TRUE(filing.share.unmount());
            const FilingResult refused = filing.library.undo(filing.plan->id());
            EXPECT_EQ(refused.state, FilingOperationState::blocked);
            // With the move, the folder the document was moved into went
            // with the share, and is named before anything is touched.
            EXPECT_EQ(errorOf(refused),
                      move ? std::make_pair(FilingError::Case::destinationFolderUnavailable, inbox + "/Erledigt")
                           : std::make_pair(FilingError::Case::documentFolderUnavailable, inbox));
            EXPECT_TRUE(filing.everyCopyHoldsTheDocument());
            EXPECT_EQ(entries(inbox), std::set<std::string>{}) << "written into the bare mount point";

            ASSERT_TRUE(filing.share.mount());
            if (!move) {
                const FilingResult stillRefused = filing.library.undo(filing.plan->id());
                EXPECT_EQ(stillRefused.state, FilingOperationState::blocked);
                EXPECT_EQ(errorOf(stillRefused), std::make_pair(FilingError::Case::documentFolderUnavailable, inbox));
                EXPECT_EQ(entries(inbox), filing.share.ownEntries());
                // What the user copies back.
                ASSERT_TRUE(filing.everyCopyHoldsTheDocument());
                fs::copy_file(filing.copies.front(), filing.document);
            }
            const FilingResult undone = filing.library.undo(filing.plan->id());
            EXPECT_EQ(undone.state, FilingOperationState::undone) << undone.failure.value_or("");
            EXPECT_TRUE(undone.documentInPlace);
            EXPECT_EQ(paths(undone.outputsNotFound), move ? std::vector<std::string>{*filing.moved} : std::vector<std::string>{});
            EXPECT_TRUE(holdsDocument(filing.document));
            for (const std::string& copy : filing.copies) EXPECT_FALSE(exists(copy)) << copy;
            std::set<std::string> left = filing.share.ownEntries();
            left.insert("Rechnung.pdf");
            if (move) left.insert("Erledigt");
            EXPECT_EQ(entries(inbox), left);
            if (move) {
                EXPECT_TRUE(fs::is_empty(inbox + "/Erledigt"));
            }
            EXPECT_EQ(hiddenFilingFiles(filing.run.path()), std::vector<std::string>{});
        }
}

}  // namespace
}  // namespace crash_safety
