// Undo of a filing that only copied a PDF its writer never synced, on a
// real ext4 image whose disk stops taking writes: the sync of the PDF in
// its place fails for real, and no filed copy may go while the PDF's bytes
// are not on the disk, however the inbox is mounted. A read-only view of
// the inbox (a sandbox's or a container's, the scanner writing through
// another mount) holds no write of its own, but the file system below may
// hold the PDF's; and ext4 stopped on an error (errors=remount-ro) has lost
// them. The library lies outside the image.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "document_filing/filing_plan.hpp"
#include "document_filing/filing_result.hpp"
#include "library_filer.hpp"
#include "scene_attempts.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"
#include "support_testing/volumes.hpp"
#include "unsynced_write.hpp"

namespace crash_safety {
namespace {

using document_filing::FilingOperationState;
using document_filing::FilingPlan;
using document_filing::FilingResult;
using support::FileURL;
using support::testing::LoopDevice;
using support::testing::Mounted;
using support::testing::TemporaryFolder;
namespace fs = std::filesystem;

constexpr const char* kNeedsRoot = "attaching loop devices and mounting volumes need root";
// Large enough that ext4 delays allocating its blocks until writeback.
const support::testing::RandomDocument kDocument(200 * 1024, 128);
constexpr const char* kFiledName = "2024-03-05 Rechnung.pdf";

FileURL url(const std::string& path) { return FileURL::fromPath(path); }

bool syncFileSystemOf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::syncfs(fd) == 0;
    if (fd >= 0) ::close(fd);
    return synced;
}

bool syncFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    return synced;
}

bool holdsTheDocument(const std::string& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && support::testing::readFile(path) == kDocument();
}

// What a folder holds, for a failure's message.
std::string described(const std::string& folder) {
    std::string text;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string bytes = support::testing::readFile(entry.path().string());
        text += entry.path().filename().string() + ": " + std::to_string(bytes.size()) + " bytes" +
                (bytes == kDocument() ? ", the document whole" : "") + "; ";
    }
    return text;
}

// The free blocks of a mounted ext4 by its block device, as dumpe2fs
// reads them: first block and count; empty where it cannot be read.
struct Blocks {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
};

std::vector<Blocks> freeBlocks(const std::string& device, std::uint64_t& blockSize) {
    std::vector<Blocks> free;
    std::istringstream lines(support::testing::commandOutput("dumpe2fs " + support::testing::shellQuoted(device) +
                                                             " 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t size = line.find("Block size:");
        if (size == 0) blockSize = std::stoull(line.substr(std::strlen("Block size:")));
        const std::size_t at = line.find("Free blocks: ");
        if (at == std::string::npos || line.find_first_of("0123456789", at) == std::string::npos) continue;
        std::istringstream ranges(line.substr(at + std::strlen("Free blocks: ")));
        for (std::string range; std::getline(ranges, range, ',');) {
            const std::size_t dash = range.find('-');
            const std::uint64_t first = std::stoull(range.substr(0, dash));
            const std::uint64_t last = dash == std::string::npos ? first : std::stoull(range.substr(dash + 1));
            free.push_back({first, last - first + 1});
        }
    }
    return free;
}

// An ext4 image on a small tmpfs, mounted at `disk`, with the inbox
// "Eingang" and the folders "A" and "B" on disk. The image holds room in
// the tmpfs for its blocks in use only: once the tmpfs is full, every new
// block the disk writes fails, while its log and metadata are written
// still, as a disk below that stopped taking writes.
class DiskThatFills {
public:
    explicit DiskThatFills(const TemporaryFolder& run)
        : backing_(madeFolder(run / "backing")), disk_(madeFolder(run / "disk")), failure_(setUp()) {}

    // Why it cannot be used; empty once it can.
    const std::string& failure() const { return failure_; }
    const std::string& disk() const { return disk_; }

    // The disk below stops taking writes: the tmpfs is filled.
    bool stopTakingWrites() const {
        const int fd = ::open((backing_ + "/fill").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const std::string chunk(1 << 20, 'x');
        for (;;) {
            const ssize_t n = ::write(fd, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
        }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }
    // And takes them again.
    bool takeWritesAgain() const { return ::unlink((backing_ + "/fill").c_str()) == 0; }

    // Unmounts the image, `view` first, and mounts it again through a loop
    // device of its own, so that only what reached the image is read.
    // Answers why that cannot be done, or nothing.
    std::string mountAgain(std::optional<Mounted>& view) {
        if (view && !view->unmount()) return std::string("cannot unmount the view: ") + std::strerror(errno);
        view.reset();
        if (!mounted_->unmount()) return std::string("cannot unmount the image: ") + std::strerror(errno);
        mounted_.reset();
        const std::string image = backing_ + "/disk.img";
        device_.reset();
        device_.emplace(image);
        if (!device_->attached()) return "no loop device here: " + device_->failure();
        mounted_.emplace(device_->path(), disk_, "ext4");
        return mounted_->mounted() ? std::string() : mounted_->failure();
    }

private:
    static std::string madeFolder(const std::string& path) {
        fs::create_directories(path);
        return path;
    }
    // Answers why the disk cannot be set up, or nothing.
    std::string setUp() {
        tmpfs_.emplace("tmpfs", backing_, "tmpfs", 0, "size=48m");
        if (!tmpfs_->mounted()) return tmpfs_->failure();
        const std::string image = backing_ + "/disk.img";
        const std::string quoted = support::testing::shellQuoted(image);
        const std::string make = "truncate -s 32M " + quoted + " && mkfs.ext4 -q -F -b 4096 " + quoted +
                                 " >/dev/null 2>&1 && fallocate -l 32M " + quoted;
        if (std::system(make.c_str()) != 0) return "mkfs.ext4 or fallocate cannot make an image here";
        device_.emplace(image);
        if (!device_->attached()) return "no loop device here: " + device_->failure();
        mounted_.emplace(device_->path(), disk_, "ext4");
        if (!mounted_->mounted()) return mounted_->failure();
        for (const char* folder : {"Eingang", "A", "B"}) fs::create_directories(disk_ + "/" + folder);
        if (!syncFileSystemOf(disk_)) return "the image does not sync";
        // The blocks in use stay where they are; every free one gives its
        // room in the tmpfs back.
        std::uint64_t blockSize = 0;
        const std::vector<Blocks> free = freeBlocks(device_->path(), blockSize);
        if (free.empty() || blockSize == 0) return "dumpe2fs cannot read the image's free blocks";
        const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
        for (const Blocks& blocks : free)
            if (fd < 0 || ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                      static_cast<off_t>(blocks.first * blockSize),
                                      static_cast<off_t>(blocks.count * blockSize)) != 0) {
                if (fd >= 0) ::close(fd);
                return std::string("cannot punch the free blocks: ") + std::strerror(errno);
            }
        ::close(fd);
        return {};
    }

    std::string backing_;
    std::string disk_;
    // Declared in the order they are set up, so they go in reverse.
    std::optional<Mounted> tmpfs_;
    std::optional<LoopDevice> device_;
    std::optional<Mounted> mounted_;
    // Set up last, once the guards above are there.
    std::string failure_;
};

// A read-only bind mount of `folder` at `at`; why it cannot be made, or
// nothing.
std::string readOnlyView(std::optional<Mounted>& view, const std::string& folder, const std::string& at) {
    fs::create_directories(at);
    view.emplace(folder, at, nullptr, MS_BIND);
    if (!view->mounted()) return view->failure();
    if (::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return std::string("cannot make the view read-only: ") + std::strerror(errno);
    return {};
}

// The scanner writes the PDF into the inbox and never syncs it; the user
// files it as copies into "A" and "B" through a read-only view of the
// inbox. Then the disk below stops taking writes, and the PDF's sync (which
// the view passes on to the file system) fails for real: undo refuses, and
// every copy stays. Linux reports a failed writeback to one sync only and
// keeps the pages cached as if written, so once the disk takes writes
// again, the PDF's syncs succeed while the disk still lacks its bytes:
// undo reads them as the disk holds them, and still refuses. Mounted again,
// the image holds the document whole in every copy.
TEST(FailingDisk, ACopyOnlyUndoThroughAReadOnlyViewKeepsEveryCopyWhileThePdfIsNotOnDisk) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    const std::string scene = "the PDF never synced, the disk below stopping to take writes";
    UnformedScenes unformed;
    for (SceneAttempts attempts(scene, unformed); attempts.another();) {
        TemporaryFolder run;
        DiskThatFills disk(run);
        if (!disk.failure().empty()) GTEST_SKIP() << "scene not formed: " << scene << ": " << disk.failure();
        std::optional<Mounted> view;
        const std::string inbox = run / "Eingang";
        const std::string viewFailure = readOnlyView(view, disk.disk() + "/Eingang", inbox);
        if (!viewFailure.empty()) GTEST_SKIP() << "scene not formed: " << scene << ": " << viewFailure;
        const std::string written = disk.disk() + "/Eingang/Rechnung.pdf";
        if (const std::string failure = writeWithoutSync(written, kDocument()); !failure.empty())
            GTEST_SKIP() << "scene not formed: " << scene << ": " << failure;

        const std::string document = inbox + "/Rechnung.pdf";
        const std::vector<std::string> copies{disk.disk() + "/A/" + kFiledName, disk.disk() + "/B/" + kFiledName};
        const FilingPlan plan(support::UUID::random(), url(document), {url(copies[0]), url(copies[1])}, std::nullopt);
        const LibraryFiler library(run.path());
        const FilingResult filed = library.execute(plan);
        ASSERT_EQ(filed.state, FilingOperationState::completed) << filed.failure.value_or("");

        if (!disk.stopTakingWrites())
            GTEST_SKIP() << "scene not formed: " << scene << ": the tmpfs below the image does not fill";
        // Once the disk takes no writes, a PDF whose bytes still wait in
        // memory can no longer reach it.
        if (!holdsBytesOnlyInMemory(written)) {
            attempts.notFormed("the kernel had written the PDF before the disk stopped taking writes");
            continue;
        }
        const FilingResult refused = library.undo(plan.id());
        EXPECT_EQ(refused.state, FilingOperationState::blocked) << refused.failure.value_or("");
        EXPECT_TRUE(refused.outputsRemoved.empty());
        for (const std::string& copy : copies) EXPECT_TRUE(holdsTheDocument(copy)) << copy;

        ASSERT_TRUE(disk.takeWritesAgain());
        const FilingResult again = library.undo(plan.id());
        EXPECT_EQ(again.state, FilingOperationState::blocked) << again.failure.value_or("");

        ASSERT_EQ(disk.mountAgain(view), "");
        const std::string onDisk = "on the image: inbox " + described(disk.disk() + "/Eingang") + "A " +
                                   described(disk.disk() + "/A") + "B " + described(disk.disk() + "/B");
        // Whatever the kernel wrote after all, an undo that ended did so
        // with the PDF whole on the disk, and one that refused kept every
        // copy.
        if (again.state == FilingOperationState::undone)
            EXPECT_TRUE(holdsTheDocument(disk.disk() + "/Eingang/Rechnung.pdf")) << onDisk;
        else
            for (const std::string& copy : copies) EXPECT_TRUE(holdsTheDocument(copy)) << copy << "; " << onDisk;
    }
    if (!unformed.empty()) GTEST_SKIP() << unformed.message();
}

// ext4 mounted errors=remount-ro stops on an error after a filing that
// only copied a PDF its writer never synced into folders on another disk:
// the PDF's unsynced bytes are lost with it, and its sync answers EROFS or
// EIO, though the file system now says it is mounted read-only. Undo
// refuses and every copy stays. Once the image is checked and mounted
// again, the PDF in the inbox empty, undo writes the document back from a
// copy before any copy goes, and the PDF stays whole on the disk.
TEST(FailingDisk, ACopyOnlyUndoOnExt4StoppedOnAnErrorKeepsEveryCopyUntilThePDFIsWholeAgain) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    const std::string scene = "the PDF never synced, ext4 stopping on an error";
    UnformedScenes unformed;
    for (SceneAttempts attempts(scene, unformed); attempts.another();) {
        TemporaryFolder run;
        const std::string image = run / "disk.img";
        if (!support::testing::makeExt4Image(image, support::UUID::random().text(), 64))
            GTEST_SKIP() << "scene not formed: " << scene << ": mkfs.ext4 cannot make an image here";
        const std::string disk = run / "disk";
        fs::create_directories(disk);
        std::optional<LoopDevice> device(std::in_place, image);
        if (!device->attached())
            GTEST_SKIP() << "scene not formed: " << scene << ": no loop device here: " << device->failure();
        std::optional<Mounted> mounted(std::in_place, device->path(), disk, "ext4", 0, "errors=remount-ro");
        if (!mounted->mounted()) GTEST_SKIP() << "scene not formed: " << scene << ": " << mounted->failure();
        const std::string trigger =
            "/sys/fs/ext4/" + device->path().substr(std::strlen("/dev/")) + "/trigger_fs_error";
        if (::access(trigger.c_str(), W_OK) != 0)
            GTEST_SKIP() << "scene not formed: " << scene << ": this kernel has no " << trigger;

        fs::create_directories(disk + "/Eingang");
        for (const char* folder : {"A", "B"}) fs::create_directories(run / folder);
        if (!syncFileSystemOf(disk)) GTEST_SKIP() << "scene not formed: " << scene << ": the image does not sync";
        const std::string document = disk + "/Eingang/Rechnung.pdf";
        if (const std::string failure = writeWithoutSync(document, kDocument()); !failure.empty())
            GTEST_SKIP() << "scene not formed: " << scene << ": " << failure;
        // Its name reaches the disk with the next commit of ext4's log, as
        // it would a few seconds later; its bytes do not.
        if (!syncFolder(disk + "/Eingang"))
            GTEST_SKIP() << "scene not formed: " << scene << ": the inbox does not sync";
        const std::vector<std::string> copies{run / "A/" + kFiledName, run / "B/" + kFiledName};
        const FilingPlan plan(support::UUID::random(), url(document), {url(copies[0]), url(copies[1])}, std::nullopt);
        const LibraryFiler library(run.path());
        const FilingResult filed = library.execute(plan);
        ASSERT_EQ(filed.state, FilingOperationState::completed) << filed.failure.value_or("");

        // The error loses only what still waits in memory.
        if (!holdsBytesOnlyInMemory(document)) {
            attempts.notFormed("the kernel had written the PDF before ext4 stopped");
            continue;
        }
        {
            std::ofstream error(trigger);
            error << "vaderuzuze test";
        }
        const int probe = ::open((disk + "/Eingang/probe").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const int probeError = errno;
        if (probe >= 0) ::close(probe);
        ASSERT_LT(probe, 0) << "ext4 still takes writes after its error";
        ASSERT_EQ(probeError, EROFS);

        const FilingResult refused = library.undo(plan.id());
        EXPECT_EQ(refused.state, FilingOperationState::blocked) << refused.failure.value_or("");
        EXPECT_TRUE(refused.outputsRemoved.empty());
        for (const std::string& copy : copies) EXPECT_TRUE(holdsTheDocument(copy)) << copy;

        ASSERT_TRUE(mounted->unmount()) << std::strerror(errno);
        mounted.reset();
        device.reset();
        const std::string check = "e2fsck -fy " + support::testing::shellQuoted(image) + " >/dev/null 2>&1";
        const int checked = std::system(check.c_str());
        ASSERT_TRUE(WIFEXITED(checked) && WEXITSTATUS(checked) <= 1) << check;
        device.emplace(image);
        ASSERT_TRUE(device->attached()) << device->failure();
        mounted.emplace(device->path(), disk, "ext4");
        ASSERT_TRUE(mounted->mounted()) << mounted->failure();
        const std::string onDisk = "on the image: inbox " + described(disk + "/Eingang");
        // The kernel may still have written the PDF between the look above
        // and the error.
        if (holdsTheDocument(document)) {
            attempts.notFormed("the PDF was whole on the image after ext4 stopped");
            continue;
        }
        const FilingResult again = library.undo(plan.id());
        EXPECT_EQ(again.state, FilingOperationState::undone) << again.failure.value_or("") << "; " << onDisk;
        EXPECT_TRUE(holdsTheDocument(document));

        ASSERT_TRUE(mounted->unmount()) << std::strerror(errno);
        mounted.emplace(device->path(), disk, "ext4");
        ASSERT_TRUE(mounted->mounted()) << mounted->failure();
        EXPECT_TRUE(holdsTheDocument(document)) << "on the image again: inbox " << described(disk + "/Eingang");
    }
    if (!unformed.empty()) GTEST_SKIP() << unformed.message();
}

}  // namespace
}  // namespace crash_safety
