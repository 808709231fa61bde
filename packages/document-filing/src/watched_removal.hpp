#pragma once
// Removing a file that holds filed bytes while something else must stay
// true (the document's bytes in its place): the file is opened once, proven
// by its identity and read through that descriptor, and only then is the
// world looked at, with nothing after the look but the unlink. The
// descriptor stays open until the removal is over, so the bytes are still
// in hand after the name is gone, should the look right after it find that
// they are needed after all.
#include <functional>
#include <string>

#include "support/file_url.hpp"

namespace document_filing {

// The file being removed as it was read for the last time.
struct HeldFile {
    int descriptor = -1;
    support::FileURL url;
    std::string fingerprint;
};

class RemovalWatch {
public:
    virtual ~RemovalWatch() = default;
    // Right before the name goes; a throw keeps the file where it is.
    virtual void beforeUnlink(const HeldFile& file) = 0;
    // Right after the name went; a throw is passed up.
    virtual void afterUnlink(const HeldFile& file) = 0;
};

// A watch that only runs `before` right before the name goes.
class BeforeUnlink final : public RemovalWatch {
public:
    explicit BeforeUnlink(std::function<void()> before) : before_(std::move(before)) {}
    void beforeUnlink(const HeldFile&) override {
        if (before_) before_();
    }
    void afterUnlink(const HeldFile&) override {}

private:
    std::function<void()> before_;
};

// Whether a "device:inode" found is the file expected.
using IdentityTest = std::function<bool(const std::string& identity)>;

// unlinkVerifiedRegularFile with the identity told by `isExpected` and the
// look of `watch` (none: no look) around the unlink.
void unlinkWatchedRegularFile(const support::FileURL& url, const IdentityTest& isExpected,
                              const std::string& expectedFingerprint, RemovalWatch* watch);

}  // namespace document_filing
