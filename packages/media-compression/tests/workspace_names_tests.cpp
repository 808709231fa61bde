/*
 * Checks the rules that need no sweep: how quarantine names are built and parsed, which candidate
 * names are accepted, how the marker word is read and written, and how capacity is computed. Most
 * tests walk a table of inputs and expected results, with the edges of a range side by side. The
 * write test goes further and feeds scripted system results to the writer, so that short writes
 * and full disks can be played without a real file.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "media_compression/pdf_compression_private_artifact_reservation.hpp"
#include "media_compression/pdf_compression_workspace_names.hpp"
#include "workspace_fixture.hpp"

namespace media_compression {
namespace {

namespace Root = PDFCompressionPrivateArtifactRoot;
namespace Capacity = PDFCompressionTemporaryCapacity;
using Root::FileIdentity;
using Root::MarkerReservation;
using Root::MarkerWriteResult;
using Root::QuarantineEntry;
using Root::QuarantineKind;

// Builds names for 36 combinations of kind, device and inode and parses them back. The device may
// use 63 bits and the inode all 64, so both maxima are included.
TEST(WorkspaceQuarantineNames, RoundTripAndRefusals) {
    for (const auto kind : {QuarantineKind::file, QuarantineKind::marker, QuarantineKind::directory})
        for (const std::uint64_t device : {0ULL, 0x1aULL, 0x80000001ULL, (1ULL << 63) - 1})
            for (const std::uint64_t inode : {0ULL, 0x2bULL, ~0ULL}) {
                const auto name = QuarantineEntry::name(kind, {device, inode});
                // Fatal, because the name is dereferenced next.
                ASSERT_TRUE(name);
                const auto parsed = QuarantineEntry::parse(*name);
                ASSERT_TRUE(parsed) << *name;
                EXPECT_EQ(parsed->kind, kind);
                EXPECT_EQ(parsed->identity, (FileIdentity{device, inode}));
            }
    // 26 is 1a and 43 is 2b in hexadecimal. The first 32 characters are fixed; the UUID after them
    // is compared nowhere, as it differs from call to call.
    EXPECT_EQ(QuarantineEntry::name(QuarantineKind::file, {26, 43})->substr(0, 32), ".duzad-quarantine-v1-file-1a-2b-");
    // Building refuses the same device values as parsing does below, so no name can be made that
    // would not be read back.
    EXPECT_FALSE(QuarantineEntry::name(QuarantineKind::file, {1ULL << 63, 1}));

    const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    const std::string prefix = ".duzad-quarantine-v1-";
    // Hexadecimal digits and the UUID are accepted in either case, even mixed, though the names
    // built here use lower case for the numbers.
    EXPECT_TRUE(QuarantineEntry::parse(prefix + "file-1a-2b-0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_TRUE(QuarantineEntry::parse(prefix + "file-1A-2B-0f8fAD5B-d9cb-469F-a165-70867728950E"));
    EXPECT_TRUE(QuarantineEntry::parse(prefix + "directory-7fffffffffffffff-1-" + uuid));
    // The device is refused from 8000000000000000 on, the inode from 10000000000000000, which is
    // one more than 64 bits hold. The rest have an empty or missing field, an unknown kind, a UUID
    // in another form, or something after the UUID, be it a single zero byte.
    const std::vector<std::string> refused = {
        prefix + "file-8000000000000000-1-" + uuid,
        prefix + "file-ffffffffffffffff-1-" + uuid,
        prefix + "file--1-" + uuid,
        prefix + "file-1--" + uuid,
        prefix + "folder-1-1-" + uuid,
        prefix + "file-1-1-0F8FAD5BD9CB469FA16570867728950E",
        prefix + "file-1-1-{" + uuid + "}",
        prefix + "file-1-1-",
        prefix + "file-1-1-" + uuid + "/x",
        prefix + "file-1-1-" + uuid + std::string(1, '\0'),
        prefix + "file-1-" + uuid,
        prefix + "file-1-10000000000000000-" + uuid,
        ".duzad-quarantine-v2-file-1-1-" + uuid,
    };
    for (const auto& name : refused) EXPECT_FALSE(QuarantineEntry::parse(name)) << name;
}

TEST(WorkspaceMarkerWord, ReadingsByMarkerBytes) {
    struct Case {
        std::string bytes;
        std::optional<MarkerReservation> reading;
    };
    // The marker without its word, 51 bytes, to which each case adds its own ending.
    const auto marker = [](const std::string& word) { return testing::workspace::markerBytes(0, false) + word; };
    // No word at all is valid and reads as the default, but 7 of 8 bytes are not. All bits set
    // means quarantined; any other word with the top bit set, such as 80 followed by zeros, has no
    // reading. The word is big-endian: 01 00 at the end is 256. The explicit length 8 is needed
    // because the literals contain zero bytes.
    const std::vector<Case> cases = {
        {marker(""), MarkerReservation{}},
        {marker(std::string(8, '\xFF')), MarkerReservation{MarkerReservation::Kind::quarantined, 0}},
        {marker(std::string("\x80\0\0\0\0\0\0\0", 8)), std::nullopt},
        {marker(std::string("\0\0\0\0\0\0\x01\0", 8)), MarkerReservation{MarkerReservation::Kind::reserved, 256}},
        {marker(std::string("\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8)),
         MarkerReservation{MarkerReservation::Kind::reserved, INT64_MAX}},
        {marker(std::string(7, '\0')), std::nullopt},
    };
    support::testing::TemporaryFolder folder;
    for (const auto& c : cases) {
        testing::workspace::writePrivate(folder / "m", c.bytes);
        const support::UniqueFd fd(::open((folder / "m").c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(Root::reservation(fd.get()), c.reading) << c.bytes.size();
    }
}

TEST(WorkspaceCandidateNames, WhatARunFolderMayHold) {
    const std::string snapshot = ".duzad-source-" + support::UUID::random().text() + ".pdf";
    // ".duzad-source-" and ".pdf" take 18 characters, so 143 letters bring the name to 161.
    const std::string longSnapshot = ".duzad-source-" + std::string(161 - 18, 'a') + ".pdf";
    // An ordinary name may have 128 bytes with its ending: 124 letters pass, 125 do not. A leading
    // dot is accepted for the snapshot form with a UUID, not for "xyz" or nothing in its place.
    // Letters beyond ASCII pass both composed and with a combining accent.
    const std::vector<std::pair<std::string, bool>> cases = {
        {snapshot, true},
        {longSnapshot, false},
        {"Rechnung_ä-1.pdf", true},
        {"e\xCC\x81t\xC3\xA9.pdf", true},  // e + combining acute
        {"A1_b-2.pdf", true},
        {std::string(124, 'a') + ".pdf", true},
        {std::string(125, 'a') + ".pdf", false},
        {"a b.pdf", false},
        {"x.PDF", false},
        {".pdf", false},
        {"a.b.pdf", false},
        {".duzad-source-.pdf", false},
        {".duzad-source-xyz.pdf", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(Root::isCandidateName(name), expected) << name;
    EXPECT_EQ(longSnapshot.size(), 161U);
}

TEST(WorkspaceCapacity, Formulas) {
    const std::int64_t big = std::int64_t{1} << 60;
    // Eight times the size, but at least 536'870'912 and at most 4'294'967'296. At 67'108'864 the
    // product just meets the lower bound; 600'000'000 would give 4'800'000'000 and is cut.
    // Negative sizes and sizes from 2^60 on have no limit value.
    const std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> limits = {
        {0, 536'870'912},           {1, 536'870'912},   {2, 536'870'912}, {67'108'864, 536'870'912},
        {100'000'000, 800'000'000}, {600'000'000, 4'294'967'296},         {-1, std::nullopt},
        {big, std::nullopt},
    };
    for (const auto& [size, limit] : limits) EXPECT_EQ(Capacity::candidateOutputLimit(size), limit) << size;
    // Twice the size plus 268'435'456. With a count of 2, two output limits of 800'000'000 are
    // added, which gives 2'068'435'456.
    EXPECT_EQ(Capacity::required(100'000'000, 0), 468'435'456);
    EXPECT_EQ(Capacity::required(100'000'000, 2), 2'068'435'456);
    EXPECT_EQ(Capacity::required(-1, 0), std::nullopt);
    EXPECT_EQ(Capacity::required(big - 1, 0), (big - 1) * 2 + 268'435'456);
    // The size alone is accepted one line above; here the sum would overflow, and no value is
    // returned instead of a wrapped one.
    EXPECT_EQ(Capacity::required(big - 1, INT64_MAX / 2), std::nullopt);
    EXPECT_EQ(Capacity::requiredForPendingCandidate(100, 200, 1), 100 + 200 + 536'870'912 + 268'435'456);
    // A second value below the first is refused.
    EXPECT_EQ(Capacity::requiredForPendingCandidate(100, 99, 1), std::nullopt);
    EXPECT_EQ(Capacity::requiredForPendingCandidate(100, 100, 0), std::nullopt);
    EXPECT_EQ(Capacity::requiredForPendingCandidate(100, INT64_MAX - 10, 1), std::nullopt);
}

TEST(WorkspaceMarkerWord, WritesContinueRetryAndClassifyFailures) {
    // One scripted answer of the write call: its return value and the errno it leaves.
    struct Step {
        ssize_t result;
        int error;
    };
    struct Case {
        const char* label;
        std::vector<Step> writes;
        int syncError;  // 0: sync succeeds
        MarkerWriteResult expected;
    };
    // A short write goes on with the remaining bytes and EINTR tries again. ENOSPC and EDQUOT
    // count as lack of space, also after a part was written or when the sync reports them. A
    // result of 0 is a failure, since repeating it might never end.
    const std::vector<Case> cases = {
        {"partial", {{3, 0}, {2, 0}, {3, 0}}, 0, MarkerWriteResult::written},
        {"eintr", {{-1, EINTR}, {8, 0}}, 0, MarkerWriteResult::written},
        {"enospc", {{-1, ENOSPC}}, 0, MarkerWriteResult::insufficientSpace},
        {"edquot", {{4, 0}, {-1, EDQUOT}}, 0, MarkerWriteResult::insufficientSpace},
        {"eio", {{-1, EIO}}, 0, MarkerWriteResult::failed},
        {"zero", {{0, 0}}, 0, MarkerWriteResult::failed},
        {"sync enospc", {{8, 0}}, ENOSPC, MarkerWriteResult::insufficientSpace},
        {"sync eio", {{8, 0}}, EIO, MarkerWriteResult::failed},
    };
    for (const auto& c : cases) {
        std::size_t call = 0;
        std::vector<off_t> offsets;
        // The descriptor 99 is never used, as both callbacks ignore it.
        const auto result = Root::writeAndSyncReservationWord(
            Root::bigEndianWord(1), 99,
            [&](int, const void*, std::size_t, off_t offset) -> ssize_t {
                offsets.push_back(offset);
                // Throws when the writer calls more often than scripted, so an endless retry ends
                // the test.
                const auto step = c.writes.at(call++);
                errno = step.error;
                return step.result;
            },
            [&](int) {
                errno = c.syncError;
                return c.syncError == 0 ? 0 : -1;
            });
        EXPECT_EQ(result, c.expected) << c.label;
        // All scripted writes were used: the writer did not stop before the word was complete.
        EXPECT_EQ(call, c.writes.size()) << c.label;
        if (std::string(c.label) == "partial") {
            // The word starts at byte 51; after 3 and then 2 bytes the next writes belong at 54
            // and 56.
            EXPECT_EQ(offsets, (std::vector<off_t>{51, 54, 56}));
        }
    }
}

}  // namespace
}  // namespace media_compression
