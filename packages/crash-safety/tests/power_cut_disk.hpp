#pragma once
// An ext4 image on a loop device whose power a test cuts: the file system
// shut down without writing its log, as a machine losing power leaves it,
// and mounted again from what reached the image.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "document_filing/filing_plan.hpp"
#include "support/file_url.hpp"
#include "support/uuid.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"
#include "support_testing/volumes.hpp"
#include "unsynced_write.hpp"

// Debian's kernel headers lack <linux/ext4.h>; the kernel's own values.
#ifndef EXT4_IOC_SHUTDOWN
#define EXT4_IOC_SHUTDOWN _IOR('X', 125, std::uint32_t)
#endif
#ifndef EXT4_GOING_FLAGS_NOLOGFLUSH
#define EXT4_GOING_FLAGS_NOLOGFLUSH 0x2
#endif

namespace crash_safety {

inline constexpr const char* kNeedsRoot =
    "attaching loop devices, mounting and shutting down file systems need root";
// Large enough that ext4 delays allocating its blocks until writeback.
inline const support::testing::RandomDocument kDocument(200 * 1024, 118);
inline constexpr const char* kFiledName = "2024-03-05 Rechnung.pdf";

inline support::FileURL url(const std::string& path) { return support::FileURL::fromPath(path); }

// The power fails under the ext4 file system mounted at `point`: it stops
// at once, its log as it stands on the image, nothing more written.
// Answers why that cannot be done, or nothing.
inline std::string shutDownAsAPowerCut(const std::string& point) {
    const int root = ::open(point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return std::string("cannot open the mount's root: ") + std::strerror(errno);
    std::uint32_t flags = EXT4_GOING_FLAGS_NOLOGFLUSH;
    const int shutDown = ::ioctl(root, EXT4_IOC_SHUTDOWN, &flags);
    const int error = errno;
    ::close(root);
    return shutDown == 0 ? std::string() : std::string("cannot shut the file system down: ") + std::strerror(error);
}

// An ext4 image mounted at `point`, whose power can be cut.
class PowerCutVolume {
public:
    PowerCutVolume(std::string image, std::string point, int inodeSize = 0)
        : image_(std::move(image)), point_(std::move(point)) {
        if (!support::testing::makeExt4Image(image_, support::UUID::random().text(), 64, inodeSize)) {
            failure_ = "mkfs.ext4 cannot make an image here";
            return;
        }
        failure_ = mount();
    }

    // Why it could not be mounted; empty once it is.
    const std::string& failure() const { return failure_; }

    // Everything written so far reaches the image, as the set-up of a
    // machine that ran for a while before.
    bool settle() const {
        const int root = ::open(point_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool synced = root >= 0 && ::syncfs(root) == 0;
        if (root >= 0) ::close(root);
        return synced;
    }

    // The power fails (a file system shut down already stays so). The
    // image is then read through a loop device of its own, so no cache of
    // the old one is seen: the old device goes first, since it may hold
    // blocks the cut never let reach the image. With `anotherDevice`, the
    // image comes back under another device number, as a stick in another
    // port does. Answers why that cannot be done, or nothing.
    std::string cutPowerAndMountAgain(bool anotherDevice = false) {
        if (std::string failure = shutDownAsAPowerCut(point_); !failure.empty()) return failure;
        if (!mounted_->unmount()) return std::string("cannot unmount after the shutdown: ") + std::strerror(errno);
        mounted_.reset();
        const std::string before = device_ ? device_->path() : std::string();
        device_.reset();
        return mount(anotherDevice ? before : std::string());
    }

private:
    // Mounts the image through a loop device of its own, other than
    // `avoided`: a device that gets that number again is kept attached,
    // unused, so that the next attach gets another.
    std::string mount(const std::string& avoided = {}) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            auto device = std::make_unique<support::testing::LoopDevice>(image_);
            if (!device->attached()) return "no loop device here: " + device->failure();
            if (device->path() == avoided) {
                unused_.push_back(std::move(device));
                continue;
            }
            device_ = std::move(device);
            break;
        }
        if (!device_) return "no loop device other than " + avoided;
        mounted_.emplace(device_->path(), point_, "ext4");
        return mounted_->mounted() ? std::string() : mounted_->failure();
    }

    std::string image_;
    std::string point_;
    std::string failure_;
    // Declared in the order they are set up, so they go in reverse.
    std::vector<std::unique_ptr<support::testing::LoopDevice>> unused_;
    std::unique_ptr<support::testing::LoopDevice> device_;
    std::optional<support::testing::Mounted> mounted_;
};

// An image with the inbox "Eingang" and the folders "A", "B" and "C" on it,
// all on disk, and the document in the inbox, written and never synced.
inline std::string madeFolder(const std::string& path) {
    std::filesystem::create_directories(path);
    return path;
}

struct PowerCutDisk {
    support::testing::TemporaryFolder run;
    std::string disk = madeFolder(run / "disk");
    PowerCutVolume volume;
    std::string document = disk + "/Eingang/Rechnung.pdf";

    // With `syncedFirst`, the writer synced that many of the document's
    // first bytes before it wrote the rest.
    explicit PowerCutDisk(int inodeSize = 0, std::size_t syncedFirst = 0)
        : volume(run / "disk.img", disk, inodeSize) {
        if (!volume.failure().empty()) return;
        for (const char* folder : {"Eingang", "A", "B", "C"}) std::filesystem::create_directories(disk + "/" + folder);
        if (!volume.settle()) {
            arrived = "the image does not sync";
            return;
        }
        if (syncedFirst == 0) {
            arrived = writeWithoutSync(document, kDocument());
            return;
        }
        arrived = writeWithoutSync(document, kDocument().substr(0, syncedFirst));
        if (arrived.empty()) arrived = appendAfterASync(document, kDocument().substr(syncedFirst));
    }

    // The file filed into a folder of the image.
    std::string in(char folder) const { return disk + "/" + std::string(1, folder) + "/" + kFiledName; }
    // Copies into the first `copies` folders from "A" on, and the move into
    // the next one where `move` is set.
    document_filing::FilingPlan plan(int copies, bool move) const {
        std::vector<support::FileURL> destinations;
        for (int index = 0; index < copies; ++index) destinations.push_back(url(in(static_cast<char>('A' + index))));
        return document_filing::FilingPlan(support::UUID::random(), url(document), destinations,
                          move ? std::optional<support::FileURL>(url(in(static_cast<char>('A' + copies)))) : std::nullopt);
    }

    // Why the document could not be written as it arrives; nothing once
    // it is.
    std::string arrived = "the image is not mounted";

    // Why the image or the document on it could not be set up here;
    // nothing once both are.
    std::string notSetUp() const { return volume.failure().empty() ? arrived : volume.failure(); }
};

}  // namespace crash_safety
