// The feed as the updater reads it: its form, the signature over each item
// and the choice of the newest build for this machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app_updater/update_error.hpp"
#include "app_updater/update_feed.hpp"
#include "app_updater_testing/release_fixture.hpp"
#include "support/json.hpp"
#include "support/sha256.hpp"
#include "support_testing/temporary_folder.hpp"

namespace app_updater {
namespace {

using support::Json;
using testing::SigningKey;

const std::string kArchive = "https://updates.example.org/releases/a.tar.gz";

// The package is a short text made from the version, enough for a length and a digest, since these
// tests read feeds and never fetch the archive.
FeedItem item(const SigningKey& key, const std::string& version, std::uint64_t build,
              const std::string& architecture = "x86_64") {
    return testing::signedItem(key, "package " + version, version, build, kArchive, architecture);
}

// Turns the outcome of a read into a value to compare: nullopt when the feed is accepted, the
// failure when it is refused. An exception of another type is not caught and fails the test that
// called.
std::optional<UpdateFailure> failureOf(const std::string& feed, const SigningKey& key) {
    try {
        readUpdateFeed(feed, key.rawPublicKey());
        return std::nullopt;
    } catch (const UpdateError& error) {
        return error.failure();
    }
}

struct FormCase {
    const char* name;
    std::function<void(Json&)> change;
};

TEST(UpdateFeed, EachValueOutOfFormFailsTheWholeCheck) {
    const SigningKey key;
    // Many of these changes touch signed values without signing again, for example build 20
    // becoming 318.5. The expected failure is still feedInvalid and not signatureInvalid, so a
    // fault of form has to be reported ahead of a signature that no longer fits.
    const std::vector<FormCase> cases = {
        {"another format", [](Json& feed) { feed["format"] = "vaderuzuze-update-feed/2"; }},
        {"build as a string", [](Json& feed) { feed["items"][0]["build"] = "318"; }},
        {"build with a fraction", [](Json& feed) { feed["items"][0]["build"] = 318.5; }},
        {"build 0", [](Json& feed) { feed["items"][0]["build"] = 0; }},
        {"build above 2^53", [](Json& feed) { feed["items"][0]["build"] = (std::uint64_t{1} << 53) + 1; }},
        {"length 0", [](Json& feed) { feed["items"][0]["length"] = 0; }},
        {"length 1 GiB + 1", [](Json& feed) { feed["items"][0]["length"] = (std::uint64_t{1} << 30) + 1; }},
        {"sha256 in capitals",
         [](Json& feed) {
             std::string digest = feed["items"][0]["sha256"];
             // The cast to unsigned char is needed because toupper is undefined for a negative
             // char.
             for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             feed["items"][0]["sha256"] = digest;
         }},
        {"sha256 of 63 digits",
         [](Json& feed) { feed["items"][0]["sha256"] = std::string(feed["items"][0]["sha256"]).substr(1); }},
        {"a 63-byte signature",
         [](Json& feed) { feed["items"][0]["signature"] = support::base64Encode(std::string(63, 'x')); }},
        {"Base64 with a line break",
         [](Json& feed) {
             std::string signature = feed["items"][0]["signature"];
             // A signature of 64 bytes is 88 characters of Base64, so position 40 puts the line
             // break inside the text and not at its end.
             signature.insert(40, "\n");
             feed["items"][0]["signature"] = signature;
         }},
        {"257 items",
         [](Json& feed) {
             // The copy keeps the item apart from the array, which may move its elements as it
             // grows.
             const Json first = feed["items"][0];
             while (feed["items"].size() < 257) feed["items"].push_back(first);
         }},
        {"notes of 4,097 bytes", [](Json& feed) { feed["items"][0]["notes"] = std::string(4097, 'n'); }},
        {"notes as a number", [](Json& feed) { feed["items"][0]["notes"] = 7; }},
        {"a version with a space", [](Json& feed) { feed["items"][0]["version"] = "2.0 beta"; }},
        {"a version of 65 bytes", [](Json& feed) { feed["items"][0]["version"] = std::string(65, '1'); }},
        {"an http archive",
         [](Json& feed) { feed["items"][0]["archive"] = "http://updates.example.org/releases/a.tar.gz"; }},
        {"an archive URL with a user",
         [](Json& feed) { feed["items"][0]["archive"] = "https://me@updates.example.org/a.tar.gz"; }},
        {"no items", [](Json& feed) { feed.erase("items"); }},
        {"an item without architecture", [](Json& feed) { feed["items"][0].erase("architecture"); }},
        {"items as an object", [](Json& feed) { feed["items"] = Json::object(); }},
    };
    const std::string valid = testing::feedJSON({item(key, "2.0", 20)});
    // The unchanged feed must pass first. Otherwise every case below could fail for a reason that
    // has nothing to do with its change.
    ASSERT_EQ(failureOf(valid, key), std::nullopt);
    for (const FormCase& test : cases) {
        // Parsed afresh for each case, so that one change does not carry over into the next.
        Json feed = Json::parse(valid);
        test.change(feed);
        EXPECT_EQ(failureOf(feed.dump(), key), UpdateFailure::feedInvalid) << test.name;
    }
}

TEST(UpdateFeed, SizeLimitsHoldAtTheirEdges) {
    const SigningKey key;
    // 256 items and notes of 4,096 bytes pass.
    std::vector<FeedItem> many(256, item(key, "2.0", 20));
    // The notes can grow after signing because the signature does not cover them. The 256 items
    // are copies of one another, so equal builds in one feed are accepted too.
    many.front().notes = std::string(4096, 'n');
    const std::string feed = testing::feedJSON(many);
    // Makes sure the feed stays within the byte limit, so that the next check tests the item count
    // and the notes alone.
    ASSERT_LE(feed.size(), kMaximumFeedBytes);
    EXPECT_EQ(readUpdateFeed(feed, key.rawPublicKey()).size(), 256u);

    // A feed of 1 MiB + 1 fails however well-formed: padded with spaces.
    std::string padded = testing::feedJSON({item(key, "2.0", 20)});
    // Brings the text to exactly one byte over the limit. Spaces after the JSON value are allowed,
    // so only the size can be the cause of the failure.
    padded.append(kMaximumFeedBytes + 1 - padded.size(), ' ');
    EXPECT_EQ(failureOf(padded, key), UpdateFailure::feedInvalid);
    // One space less is exactly the limit, and the same feed passes: the limit itself is still
    // allowed.
    padded.pop_back();
    EXPECT_EQ(failureOf(padded, key), std::nullopt);
}

TEST(UpdateFeed, UnknownKeysAreIgnored) {
    const SigningKey key;
    Json feed = Json::parse(testing::feedJSON({item(key, "2.0", 20)}));
    // Unknown keys are added at both levels, in the feed and in an item, after the item was
    // signed. The read must succeed without a new signature, as the statement does not contain
    // them.
    feed["mirror"] = {{"any", 1}};
    feed["items"][0]["channel"] = "beta";
    EXPECT_EQ(readUpdateFeed(feed.dump(), key.rawPublicKey()).front().version, "2.0");
}

TEST(UpdateFeed, TheLargestBuildForThisArchitectureWinsWhateverTheVersionTexts) {
    const SigningKey key;
    // "1.9" would sort after "1.10" as text; the build decides.
    const auto items = readUpdateFeed(testing::feedJSON({item(key, "1.9", 99), item(key, "1.10", 318),
                                                         item(key, "9.9", 500, "aarch64"), item(key, "1.0", 5)}),
                                      key.rawPublicKey());
    // "running" is the build in use and "chosen" the build expected from the feed, with nullopt
    // where no update is to be offered.
    struct Case {
        const char* name;
        std::string architecture;
        std::uint64_t running;
        std::optional<std::uint64_t> chosen;
    };
    // With 200 running on x86_64, builds 99 and 5 are too old and 500 is for aarch64, which leaves
    // 318. With 318 running nothing is left, as a build must be larger than the running one and
    // not merely equal.
    const std::vector<Case> cases = {
        {"318 beats 99", "x86_64", 10, 318},
        {"only 318 is newer", "x86_64", 200, 318},
        {"nothing newer", "x86_64", 318, std::nullopt},
        {"only another architecture is newer", "x86_64", 400, std::nullopt},
        {"the other architecture's own", "aarch64", 10, 500},
        {"no item for this architecture", "riscv64", 1, std::nullopt},
    };
    for (const Case& test : cases) {
        const auto choice = chooseUpdate(items, test.architecture, test.running);
        // Only the build is compared, since each item in this feed has a different one and it
        // names the item fully.
        EXPECT_EQ(choice ? std::optional(choice->build) : std::nullopt, test.chosen) << test.name;
    }
}

TEST(UpdateFeed, EverySignatureIsCheckedWhenTheFeedIsRead) {
    const SigningKey key;
    // A second key whose signatures are well formed but do not verify against the public key the
    // feed is read with.
    const SigningKey other;
    // An item signed by another key fails the feed, even beside good ones.
    EXPECT_EQ(failureOf(testing::feedJSON({item(key, "2.0", 20), item(other, "3.0", 30)}), key),
              UpdateFailure::signatureInvalid);
    // An old package's signature under a higher build.
    FeedItem replayed = item(key, "2.0", 20);
    // Set after signing, so the item still carries the signature made for build 20. This keeps an
    // old package from being offered again as a newer one.
    replayed.build = 9000;
    EXPECT_EQ(failureOf(testing::feedJSON({replayed}), key), UpdateFailure::signatureInvalid);
    // The version shown is signed too.
    FeedItem renamed = item(key, "2.0", 20);
    renamed.version = "20.0";
    EXPECT_EQ(failureOf(testing::feedJSON({renamed}), key), UpdateFailure::signatureInvalid);
    // Notes are not signed: they are shown only, as plain text.
    FeedItem annotated = item(key, "2.0", 20);
    // Changed after signing like the two items above, yet accepted, and the markup comes back
    // character for character.
    annotated.notes = "<b>x</b>";
    EXPECT_EQ(readUpdateFeed(testing::feedJSON({annotated}), key.rawPublicKey()).front().notes, "<b>x</b>");
}

TEST(UpdateFeed, TheStatementIsSixLinesEachEndingInALineFeed) {
    // The archive, the notes and the signature stay unset, because the statement contains none of
    // them. An archive can therefore move to another URL without a new signature, while its length
    // and digest stay bound.
    FeedItem item;
    item.version = "1.2.3";
    item.build = 318;
    item.architecture = "x86_64";
    item.length = 4096;
    item.sha256 = std::string(64, 'a');
    // Compared byte for byte, because a signature covers exact bytes: another order of lines or a
    // missing last line feed would make existing signatures fail.
    EXPECT_EQ(signedStatement(item), "vaderuzuze-update/1\nversion=1.2.3\nbuild=318\narchitecture=x86_64\n"
                                     "length=4096\nsha256=" + std::string(64, 'a') + "\n");
}

// The release commands of docs/update-feed.md, run with the openssl tool.
TEST(UpdateFeed, ASignatureMadeByTheReleaseCommandIsAccepted) {
    const support::testing::TemporaryFolder folder;
    const std::string keyFile = folder / "release.pem";
    // An assertion and not an expectation: the later commands read this file and would fail with
    // less clear messages.
    ASSERT_EQ(std::system(("openssl genpkey -algorithm ed25519 -out " + keyFile + " 2>/dev/null").c_str()), 0);
    // The raw public key: the last 32 bytes of its DER form, in Base64.
    ASSERT_EQ(std::system(("openssl pkey -in " + keyFile + " -pubout -outform DER 2>/dev/null | tail -c 32 | "
                           "base64 -w0 > " + folder / "public.b64")
                              .c_str()),
              0);
    // The -w0 above keeps base64 from breaking or ending the line, as a key with a line break is
    // refused in a build's settings.
    const auto publicKey = support::base64Decode(testing::readFile(folder / "public.b64"));
    ASSERT_TRUE(publicKey);
    ASSERT_EQ(publicKey->size(), 32u);

    FeedItem release;
    release.version = "2.1";
    release.build = 21;
    release.architecture = "x86_64";
    release.archive = kArchive;
    // The length and the digest describe the same 12-character text, though nothing is stored at
    // the archive URL: reading a feed does not fetch it.
    release.length = 12;
    release.sha256 = support::sha256Hex("twelve bytes");
    // The file holds exactly what signedStatement returns. The -rawin option below makes openssl
    // sign these bytes themselves and not treat them as a finished digest.
    testing::writeFile(folder / "statement", signedStatement(release));
    ASSERT_EQ(std::system(("openssl pkeyutl -sign -rawin -inkey " + keyFile + " -in " + folder / "statement" +
                           " -out " + folder / "signature 2>/dev/null")
                              .c_str()),
              0);
    // The tool writes the raw signature bytes, and the item holds them in that form; Base64
    // appears only in the feed's JSON.
    release.signature = testing::readFile(folder / "signature");
    const auto items = readUpdateFeed(testing::feedJSON({release}), *publicKey);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front().build, 21u);
}

// The whole text must be decimal digits: signs, spaces, fractions and a hexadecimal prefix are
// refused. The last text, of 23 digits, does not fit in 64 bits and must give nullopt instead of a
// wrapped number.
TEST(UpdateFeed, BuildNumbersAreDecimalIntegersOnly) {
    EXPECT_EQ(parseBuildNumber("318"), 318u);
    for (const char* text : {"", "3.1", " 3", "3 ", "+3", "-3", "0x1f", "99999999999999999999999"})
        EXPECT_EQ(parseBuildNumber(text), std::nullopt) << text;
}

}  // namespace
}  // namespace app_updater
