#pragma once
// Makes the calling thread obey file permissions as an ordinary user does,
// for as long as this object lives: a root test process otherwise writes
// into read-only folders. It lowers the thread's effective capabilities to
// override file permissions and raises them again at the end; the other
// threads keep theirs. Without those capabilities it changes nothing.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vaderuzuze::testing {

class FilePermissionsAsUser {
public:
    FilePermissionsAsUser() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~(kBit(CAP_DAC_OVERRIDE) | kBit(CAP_DAC_READ_SEARCH) | kBit(CAP_FOWNER));
        lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~FilePermissionsAsUser() {
        if (lowered_) ::syscall(SYS_capset, &header_, saved_);
    }
    FilePermissionsAsUser(const FilePermissionsAsUser&) = delete;
    FilePermissionsAsUser& operator=(const FilePermissionsAsUser&) = delete;

private:
    static constexpr unsigned kBit(int capability) { return 1u << capability; }

    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool lowered_ = false;
};

}  // namespace vaderuzuze::testing
