#pragma once
// What the updater's tests build releases from: an Ed25519 key made by
// OpenSSL, tarballs written entry by entry (hostile ones too), signed feed
// items, a per-user install in a temporary home, and a manifest of a tree
// to compare installs by.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app_updater/update_feed.hpp"
#include "support_testing/files.hpp"

namespace app_updater::testing {

class SigningKey {
public:
    SigningKey();
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    std::string rawPublicKey() const;
    std::string publicKeyBase64() const;
    std::string sign(const std::string& message) const;
    // The PEM private key, written to `path` (for the openssl command).
    void writePrivateKey(const std::string& path) const;

private:
    void* key_;
};

// One entry of a test tarball.
struct TarEntry {
    enum class Kind { folder, file, symbolicLink, hardLink, characterDevice, fifo };
    Kind kind = Kind::file;
    std::string name;
    std::string content;  // a file's bytes, or a link's target
    unsigned mode = 0644;
};

// A gzip-compressed pax tarball of exactly these entries.
std::string makeTarball(const std::vector<TarEntry>& entries);

// The entries of a release: Vaderuzuze/ with bin/vaderuzuze (the stub
// program's bytes), a library file, a relative link and the marker.
std::vector<TarEntry> releaseEntries(const std::string& program, const std::string& version, std::uint64_t build,
                                     const std::string& extra = "new release");

// A feed item for `package`, signed by `key` over its own values.
FeedItem signedItem(const SigningKey& key, const std::string& package, const std::string& version,
                    std::uint64_t build, const std::string& archiveURL, const std::string& architecture);
void signItem(const SigningKey& key, FeedItem& item);
std::string feedJSON(const std::vector<FeedItem>& items);

// Every entry below `root` by relative path: its kind, mode and the digest
// of a file or the target of a link.
std::map<std::string, std::string> manifest(const std::string& root);

using support::testing::readFile;
// support::testing::writeFile, then the file's mode set exactly.
void writeFile(const std::string& path, const std::string& content, unsigned mode = 0644);

// Makes HOME/.local/opt/Vaderuzuze with `entries` (names below
// "Vaderuzuze/") written directly; returns R.
std::string makeUserInstall(const std::string& home, const std::vector<TarEntry>& entries);

}  // namespace app_updater::testing
