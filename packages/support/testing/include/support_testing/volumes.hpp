#pragma once
// Small volumes of their own for the tests that need root: an ext4 image
// attached to a loop device and mounted, a tmpfs, a bind mount. Every guard
// undoes what it did when it goes, on every way out of a test.
#include <fcntl.h>
#include <sched.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support_testing/files.hpp"

namespace support::testing {

// The volumes a test mounts stay in a mount namespace of the test process:
// a process another test starts in a namespace of its own (the agent's
// sandbox binds all of "/") would otherwise take a copy of a mounted stick
// and keep its file system alive after the test unmounts it, unsynced,
// while the test mounts the same image again through another device.
// Taken before main, while the process has one thread, so that every
// thread and child it makes shares it. Only root may; elsewhere nothing
// is mounted anyway.
inline const bool kMountsOfTheTestsOwn = [] {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return false;
    // Nothing mounted here reaches the namespace it was copied from.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

// Makes an ext4 file system of `megabytes` in the file `image`, with the
// given UUID; false where mkfs.ext4 is missing or fails. An `inodeSize` of
// 128 bytes (as small or old file systems have) keeps times in whole
// seconds; 0 leaves mkfs.ext4's own.
inline bool makeExt4Image(const std::string& image, const std::string& uuid, int megabytes = 8, int inodeSize = 0) {
    const std::string inodes = inodeSize > 0 ? "-I " + std::to_string(inodeSize) + " " : std::string();
    const std::string command = "truncate -s " + std::to_string(megabytes) + "M " + shellQuoted(image) +
                                " && mkfs.ext4 -q -F " + inodes + "-U " + shellQuoted(uuid) + " " +
                                shellQuoted(image) + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Held while a process takes a free loop device or gives one back: the
// device another test process was just told is free must not be removed
// under it before it is attached. Across processes, whatever runs them.
class LoopDeviceTurn {
public:
    LoopDeviceTurn() : lock_(::open("/tmp/.vz-test-loop-devices.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (lock_ >= 0)
            while (::flock(lock_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~LoopDeviceTurn() {
        if (lock_ >= 0) ::close(lock_);
    }
    LoopDeviceTurn(const LoopDeviceTurn&) = delete;
    LoopDeviceTurn& operator=(const LoopDeviceTurn&) = delete;

private:
    int lock_;
};

// A file attached to the first free loop device. While the guard lives the
// device stays attached, so the next attach picks another one; it is
// detached when the guard goes and nothing holds it any more.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& file) {
        static_cast<void>(kMountsOfTheTestsOwn);
        const int image = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (image < 0 || control < 0) {
            failure_ = std::string("cannot open the image or /dev/loop-control: ") + std::strerror(errno);
        } else {
            const LoopDeviceTurn turn;
            // A program outside the tests may still take the free device
            // between the two calls, or remove it.
            for (int attempt = 0; attempt < 20 && device_ < 0; ++attempt) {
                const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
                if (number < 0) {
                    failure_ = std::string("no free loop device: ") + std::strerror(errno);
                    break;
                }
                const std::string path = "/dev/loop" + std::to_string(number);
                const int device = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
                if (device < 0) {
                    const int error = errno;
                    failure_ = "cannot open " + path + ": " + std::strerror(error);
                    if (error == ENOENT || error == ENXIO) continue;
                    break;
                }
                if (::ioctl(device, LOOP_SET_FD, image) != 0) {
                    const int error = errno;
                    failure_ = "cannot attach " + path + ": " + std::strerror(error);
                    ::close(device);
                    if (error == EBUSY || error == ENXIO) continue;
                    break;
                }
                loop_info64 info{};
                info.lo_flags = LO_FLAGS_AUTOCLEAR;
                ::ioctl(device, LOOP_SET_STATUS64, &info);
                device_ = device;
                path_ = path;
                failure_.clear();
            }
        }
        if (image >= 0) ::close(image);
        if (control >= 0) ::close(control);
    }
    ~LoopDevice() {
        if (device_ < 0) return;
        // Blocks still cached for this image (a file system shut down
        // without its log leaves some that cannot be written) must never
        // reach the next image: what can be written goes to this one, and
        // the device itself is removed, its cache with it, so the next
        // attach gets a device of its own.
        ::ioctl(device_, BLKFLSBUF, 0);
        const LoopDeviceTurn turn;
        ::ioctl(device_, LOOP_CLR_FD, 0);
        ::close(device_);
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control >= 0) {
            ::ioctl(control, LOOP_CTL_REMOVE, std::atoi(path_.c_str() + std::strlen("/dev/loop")));
            ::close(control);
        }
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    bool attached() const { return device_ >= 0; }
    // Why it is not attached.
    const std::string& failure() const { return failure_; }
    // "/dev/loopN".
    const std::string& path() const { return path_; }

private:
    int device_ = -1;
    std::string path_;
    std::string failure_;
};

// One mount, taken away when the guard goes unless unmounted before.
class Mounted {
public:
    Mounted(const std::string& source, const std::string& target, const char* type, unsigned long flags = 0,
            const char* options = nullptr)
        : target_(target) {
        static_cast<void>(kMountsOfTheTestsOwn);
        if (::mount(source.c_str(), target.c_str(), type, flags, options) == 0)
            mounted_ = true;
        else
            failure_ = "cannot mount " + source + " on " + target + ": " + std::strerror(errno);
    }
    ~Mounted() {
        if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
    }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& failure() const { return failure_; }

    // Unmounts at once, as a user ejecting the volume would; false where the
    // system refuses.
    bool unmount() {
        if (mounted_ && ::umount2(target_.c_str(), 0) != 0) return false;
        mounted_ = false;
        return true;
    }

private:
    std::string target_;
    bool mounted_ = false;
    std::string failure_;
};

}  // namespace support::testing
