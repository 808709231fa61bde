/*
 * Turns the bytes of an update feed into checked release items and picks the one to install.
 * readUpdateFeed decodes the JSON, has readItem check the fields of each item, then rebuilds the
 * item's signedStatement and verifies it with verifyEd25519 against the given public key. Fields
 * come before signatures, so the verified text is built from values already held to their limits.
 * chooseUpdate works on the returned items with an architecture, such as machineArchitecture
 * reports, and the running build number. No state is kept between calls, and a refused feed ends
 * in an UpdateError.
 */
#include "app_updater/update_feed.hpp"

#include <openssl/evp.h>
#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "app_updater/update_configuration.hpp"
#include "app_updater/update_error.hpp"
#include "support/json.hpp"
#include "support/unicode.hpp"

namespace app_updater {
namespace {

using support::Json;

[[noreturn]] void invalid() { throw UpdateError(UpdateFailure::feedInvalid); }

// True for an empty text as well, so callers test for emptiness themselves.
bool onlyOf(std::string_view text, std::string_view extra) {
    return std::all_of(text.begin(), text.end(), [extra](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               extra.find(c) != std::string_view::npos;
    });
}

bool isLowercaseHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The reference points into `object`, which must outlive it.
const Json& member(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) invalid();
    return *found;
}

std::string text(const Json& object, const char* key) {
    const Json& value = member(object, key);
    if (!value.is_string()) invalid();
    return value.get<std::string>();
}

// An integer in JSON's own sense: no fraction, no exponent, no string.
std::uint64_t wholeNumber(const Json& object, const char* key, std::uint64_t maximum) {
    const Json& value = member(object, key);
    std::uint64_t number = 0;
    if (value.is_number_unsigned()) {
        number = value.get<std::uint64_t>();
    } else if (value.is_number_integer()) {
        const auto signedNumber = value.get<std::int64_t>();
        // The sign is tested before the cast, since -1 would turn into 18446744073709551615.
        if (signedNumber < 1) invalid();
        number = static_cast<std::uint64_t>(signedNumber);
    } else {
        invalid();
    }
    if (number < 1 || number > maximum) invalid();
    return number;
}

FeedItem readItem(const Json& value) {
    if (!value.is_object()) invalid();
    FeedItem item;
    item.version = text(value, "version");
    // The allowed characters exclude the newline and '=', so a version cannot add a line of its
    // own to signedStatement. The architecture is held to the same rule below.
    if (item.version.empty() || item.version.size() > 64 || !onlyOf(item.version, ".+-")) invalid();
    item.build = wholeNumber(value, "build", kMaximumBuild);
    item.architecture = text(value, "architecture");
    if (item.architecture.empty() || item.architecture.size() > 32 || !onlyOf(item.architecture, "_-")) invalid();
    item.archive = text(value, "archive");
    if (!httpsURL(item.archive)) invalid();
    item.length = wholeNumber(value, "length", kMaximumPackageBytes);
    item.sha256 = text(value, "sha256");
    if (item.sha256.size() != 64 || !isLowercaseHex(item.sha256)) invalid();
    const auto signature = support::base64Decode(text(value, "signature"));
    if (!signature || signature->size() != kSignatureBytes) invalid();
    // The item holds the raw signature bytes, not their base64 text, as verifyEd25519 expects.
    item.signature = *signature;
    if (value.contains("notes")) {
        item.notes = text(value, "notes");
        if (item.notes.size() > kMaximumNotesBytes || !support::isValidUTF8(item.notes)) invalid();
    }
    return item;
}

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

// The signer must build exactly these bytes: field order, the decimal numbers and the newline
// after the last line all count. The archive URL is not part of it; length and sha256 tie the item
// to the package's content.
std::string signedStatement(const FeedItem& item) {
    std::string statement = "vaderuzuze-update/1\n";
    statement += "version=" + item.version + "\n";
    statement += "build=" + std::to_string(item.build) + "\n";
    statement += "architecture=" + item.architecture + "\n";
    statement += "length=" + std::to_string(item.length) + "\n";
    statement += "sha256=" + item.sha256 + "\n";
    return statement;
}

bool verifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature) {
    if (publicKey.size() != kPublicKeyBytes || signature.size() != kSignatureBytes) return false;
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size()));
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    if (!key || !context) return false;
    // Ed25519 does its own hashing, so the digest type stays null and the message goes through the
    // one-shot EVP_DigestVerify in a single call.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Only 1 means a good signature; 0 is a mismatch and a negative value an error.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

std::vector<FeedItem> readUpdateFeed(std::string_view feed, std::string_view publicKey) {
    // The size is limited before decoding, so an oversized feed is never parsed.
    if (feed.size() > kMaximumFeedBytes) invalid();
    Json document;
    try {
        document = support::decodeJson(feed);
    } catch (const std::exception&) {
        invalid();
    }
    if (!document.is_object()) invalid();
    if (text(document, "format") != kFeedFormat) invalid();
    const Json& list = member(document, "items");
    if (!list.is_array() || list.size() > kMaximumFeedItems) invalid();
    std::vector<FeedItem> items;
    items.reserve(list.size());
    // All items are read before the first signature is checked, so a malformed item gives
    // feedInvalid even if an earlier one is badly signed. An empty list gives an empty result.
    for (const Json& value : list) items.push_back(readItem(value));
    // Only a feed whose every item is the release key's counts at all.
    for (const FeedItem& item : items)
        if (!verifyEd25519(publicKey, signedStatement(item), item.signature))
            throw UpdateError(UpdateFailure::signatureInvalid);
    return items;
}

std::optional<FeedItem> chooseUpdate(const std::vector<FeedItem>& items, std::string_view architecture,
                                     std::uint64_t runningBuild) {
    const FeedItem* best = nullptr;
    for (const FeedItem& item : items) {
        if (item.architecture != architecture || item.build <= runningBuild) continue;
        // With build 10 running and builds 9, 12 and 15 offered, 9 is skipped, 12 is taken and 15
        // replaces it. Of two equal builds the first in the feed stays.
        if (!best || item.build > best->build) best = &item;
    }
    if (!best) return std::nullopt;
    return *best;
}

std::optional<std::uint64_t> parseBuildNumber(std::string_view text) {
    std::uint64_t number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    // The whole text must be digits: "12" gives 12, while "12a" stops early and is refused, as are
    // an empty text, a sign and a number beyond 64 bits.
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return number;
}

std::string machineArchitecture() {
    utsname name{};
    // The empty result matches no item from readUpdateFeed, because readItem refuses an empty
    // architecture.
    if (::uname(&name) != 0) return {};
    return name.machine;
}

}  // namespace app_updater
