#pragma once
// The update feed: a JSON document of signed release items. Every item is
// checked and its signature verified when the feed is read, so that one bad
// item fails the whole check; only then is one chosen.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_updater {

inline constexpr std::string_view kFeedFormat = "vaderuzuze-update-feed/1";
inline constexpr std::size_t kMaximumFeedBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaximumFeedItems = 256;
inline constexpr std::uint64_t kMaximumBuild = std::uint64_t{1} << 53;
inline constexpr std::uint64_t kMaximumPackageBytes = std::uint64_t{1} << 30;
inline constexpr std::size_t kMaximumNotesBytes = 4096;
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

struct FeedItem {
    std::string version;       // shown only
    std::uint64_t build = 0;   // decides what is newer
    std::string architecture;
    std::string archive;       // https URL of the package
    std::uint64_t length = 0;  // the package's size in bytes
    std::string sha256;        // its digest, lowercase hex
    std::string signature;     // 64 raw bytes
    std::string notes;         // plain text, may be empty

    friend bool operator==(const FeedItem&, const FeedItem&) = default;
};

// The six lines the release key signs, each ending in a line feed; they tie
// the shown version and the build to the package's bytes.
std::string signedStatement(const FeedItem& item);

// Whether `signature` (64 bytes) is the Ed25519 signature of `message` by
// the raw 32-byte `publicKey`.
bool verifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature);

// Reads a feed and verifies every item against the raw public key. Throws
// UpdateError: feedInvalid for anything out of form, signatureInvalid when
// one item's signature fails.
std::vector<FeedItem> readUpdateFeed(std::string_view text, std::string_view publicKey);

// The item for this architecture with the largest build above the running
// one; none when nothing is newer.
std::optional<FeedItem> chooseUpdate(const std::vector<FeedItem>& items, std::string_view architecture,
                                     std::uint64_t runningBuild);

// A build number written as a decimal integer, nothing else; none otherwise.
std::optional<std::uint64_t> parseBuildNumber(std::string_view text);

// The machine's architecture as the feed names it ("x86_64", "aarch64").
std::string machineArchitecture();

}  // namespace app_updater
