// Fingerprints of real files, the failures of renaming and their coded forms.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "file_renaming/coding.hpp"
#include "file_renaming/rename_failure.hpp"
#include "file_renaming/rename_fingerprint.hpp"
#include "support/error.hpp"
#include "support/file_identity.hpp"
#include "support/file_url.hpp"
#include "support/json.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

using namespace file_renaming;
using support::FileURL;
using support::testing::TemporaryFolder;
using support::testing::randomBytes;
using support::testing::sha256sumOf;
using support::testing::writeFile;

namespace {

// Captures without a size check and lets exceptions through, so the tests below can catch each
// kind of failure themselves.
RenameFingerprint captureAt(const std::string& path) { return RenameFingerprint::capture(FileURL::fromPath(path)); }

// Rewrites the file's bytes through the same inode.
void rewriteInPlace(const std::string& path, const std::string& contents) {
    // Truncating the existing file, rather than removing and recreating it, keeps its inode. Edits
    // made here therefore change the contents but not the identity built from the file's status.
    std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// Looks up one line of the process status and returns its number, or -1 if no line starts with the
// key. The colon in the prefix keeps a key from matching a longer name, and stol skips the blanks
// before the number and stops at the unit: "VmHWM:   5120 kB" gives 5120.
long statusValueKiB(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return -1;
}

}  // namespace

TEST(RenameFingerprint, DigestSizeAndIdentityDescribeTheFile) {
    TemporaryFolder folder;
    // An empty file, exactly 1 MiB, one byte more, and 5 MiB. A hash fed in blocks is tried with
    // no data, with whole mebibytes and with a one-byte remainder.
    for (std::size_t size : {std::size_t{0}, std::size_t{1} << 20, (std::size_t{1} << 20) + 1,
                             std::size_t{5} << 20}) {
        const auto path = folder / ("f" + std::to_string(size));
        writeFile(path, randomBytes(size, static_cast<unsigned>(size)));
        const auto fingerprint = captureAt(path);
        EXPECT_EQ(fingerprint.digest, sha256sumOf(path)) << size;
        EXPECT_EQ(fingerprint.byteCount, static_cast<std::int64_t>(size));
        EXPECT_EQ(fingerprint.fileIdentity, support::fileIdentityText(*support::lstatPath(path)));
    }
}

TEST(RenameFingerprint, TellsCopiesAndEditsFromTheSameFile) {
    TemporaryFolder folder;
    const auto original = folder / "Rechnung.pdf";
    const auto contents = randomBytes(300000, 7);
    writeFile(original, contents);
    const auto before = captureAt(original);

    EXPECT_EQ(captureAt(original), before) << "an unchanged file";

    // The original still exists while the copy is written, so the two cannot share an inode. Size
    // and digest agree here, which leaves the identity alone to make the fingerprints unequal.
    const auto copy = folder / "Kopie.pdf";
    writeFile(copy, contents);
    const auto copied = captureAt(copy);
    EXPECT_EQ(copied.byteCount, before.byteCount);
    EXPECT_EQ(copied.digest, before.digest);
    EXPECT_NE(copied.fileIdentity, before.fileIdentity);
    EXPECT_NE(copied, before);

    // A rewrite may move the modification time, yet the fingerprints must stay equal: times must
    // not take part in the comparison.
    rewriteInPlace(original, contents);
    EXPECT_EQ(captureAt(original), before) << "the same bytes written again keep the identity";

    auto edited = contents;
    // Flipping one bit is certain to change the byte, whatever value it had, and leaves the length
    // at 300000. Neither size nor identity can reveal this edit, so the digest has to.
    edited[1000] ^= 0x01;
    rewriteInPlace(original, edited);
    const auto after = captureAt(original);
    EXPECT_NE(after.digest, before.digest);
    EXPECT_EQ(after.fileIdentity, before.fileIdentity);
    EXPECT_NE(after, before);

    auto upperCase = before;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (auto& c : upperCase.digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Puts the original bytes back, so that the letter case of the digest is the one difference
    // left to compare.
    rewriteInPlace(original, contents);
    EXPECT_NE(captureAt(original), upperCase) << "a digest stored in upper case never matches";
}

TEST(RenameFingerprint, RefusesEverythingButRegularFilesWithoutBlocking) {
    TemporaryFolder folder;
    writeFile(folder / "real.pdf", "x");
    ASSERT_EQ(::mkdir((folder / "dir").c_str(), 0700), 0);
    // The link points to a regular file, so a capture that followed it would succeed. The refusal
    // shows that the link itself is judged.
    ASSERT_EQ(::symlink((folder / "real.pdf").c_str(), (folder / "link.pdf").c_str()), 0);
    // Nothing ever opens this FIFO for writing. A plain blocking open for reading would wait
    // forever, and the test would hang instead of failing.
    ASSERT_EQ(::mkfifo((folder / "fifo.pdf").c_str(), 0600), 0);
    for (const char* name : {"dir", "link.pdf", "fifo.pdf", "/dev/null"}) {
        // Absolute names are used as they stand; the others are placed in the temporary folder.
        const std::string path = name[0] == '/' ? name : folder / name;
        try {
            captureAt(path);
            // Reached when the capture did not throw. The failure is not fatal, so the remaining
            // names are still tried.
            ADD_FAILURE() << name;
        } catch (const RenameFailure& failure) {
            EXPECT_EQ(failure.kind(), RenameFailure::Kind::notARegularFile) << name;
            EXPECT_EQ(failure.description(), "Only regular files can be renamed");
        }
    }
}

// The size check sees the size of the file opened and ends the capture
// before a byte is hashed: a sparse file's bytes are never read (its
// access time, set far before its modification time, stays where the file
// system keeps access times at all).
std::int64_t checkedSize = -1;
// Records the size before throwing, so the test can see what it was called with. The standard
// exception type differs from RenameFailure, which shows that capture passes the check's own
// exception on to its caller.
void refuseAnySize(std::int64_t byteCount) {
    checkedSize = byteCount;
    throw std::length_error("too large");
}
void acceptAnySize(std::int64_t byteCount) { checkedSize = byteCount; }

TEST(RenameFingerprint, TheSizeCheckComesBeforeTheHash) {
    TemporaryFolder folder;
    const std::string small = folder / "small.pdf";
    writeFile(small, "%PDF-1.4\n");
    // A check that returns normally lets the capture go on, and the result must equal one taken
    // without a check. The text is nine bytes long, counting the newline.
    EXPECT_EQ(RenameFingerprint::capture(FileURL::fromPath(small), &acceptAnySize), captureAt(small));
    EXPECT_EQ(checkedSize, 9);

    const std::string sparse = folder / "sparse.pdf";
    writeFile(sparse, "%PDF-1.4\n");
    // Extends the file to 3 GiB without writing data. The size does not fit in 32 bits, so the
    // value handed to the check must not be narrowed on the way.
    ASSERT_EQ(::truncate(sparse.c_str(), off_t{3} << 30), 0);
    // The first entry sets the access time to 1000000 seconds after the epoch; UTIME_OMIT in the
    // second leaves the modification time alone.
    const timespec unread[2] = {{1000000, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, sparse.c_str(), unread, 0), 0);
    EXPECT_THROW(RenameFingerprint::capture(FileURL::fromPath(sparse), &refuseAnySize), std::length_error);
    EXPECT_EQ(checkedSize, std::int64_t{3} << 30);

    // The control: the small file gets the same old access time and is then really read. If even
    // that leaves the time unchanged, the sparse file's unchanged time would prove nothing, so the
    // test is skipped.
    ASSERT_EQ(::utimensat(AT_FDCWD, small.c_str(), unread, 0), 0);
    captureAt(small);
    struct stat status {};
    ASSERT_EQ(::stat(small.c_str(), &status), 0);
    if (status.st_atim.tv_sec == 1000000) GTEST_SKIP() << "this file system keeps no access times";
    ASSERT_EQ(::stat(sparse.c_str(), &status), 0);
    EXPECT_EQ(status.st_atim.tv_sec, 1000000) << "the sparse file was read";
}

// A missing file must surface as a Cocoa read error with ENOENT beneath it, not as the
// sourceMissing failure. The RenameFailure handler stands first so that this type is reported as
// wrong in any case.
TEST(RenameFingerprint, MissingFileIsThePlatformsReadError) {
    TemporaryFolder folder;
    try {
        captureAt(folder / "missing.pdf");
        FAIL();
    } catch (const RenameFailure&) {
        FAIL() << "not a RenameFailure";
    } catch (const support::Error& error) {
        EXPECT_TRUE(support::isCocoa(error, support::CocoaCode::fileReadNoSuchFile));
        // Must be an assertion, since the next line dereferences the pointer.
        ASSERT_NE(error.underlying(), nullptr);
        EXPECT_EQ(error.underlying()->code(), ENOENT);
    }
}

TEST(RenameFingerprint, StreamsHugeFilesWithFlatMemory) {
    TemporaryFolder folder;
    const auto path = folder / "sparse.pdf";
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Gives the file 2 GiB of zeros to hash without writing them to disk.
        ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);
        ::close(fd);
    }
    {
        // Resets the peak resident size to the current one.
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        // The stream buffers the write, so a refusal by the kernel shows in its state only after
        // the flush. A failed open is caught by the same test.
        clear.flush();
        if (!clear) GTEST_SKIP() << "cannot reset the peak resident size";
    }
    // Both readings enclose nothing but the capture. The comparison digest is computed after the
    // second one, so its memory use cannot count towards the growth.
    const long peakBefore = statusValueKiB("VmHWM");
    const auto fingerprint = captureAt(path);
    const long peakAfter = statusValueKiB("VmHWM");
    EXPECT_EQ(fingerprint.byteCount, std::int64_t{2} << 30);
    // Both values are in KiB, so the limit is 64 MiB, a thirty-second of the file's size. Holding
    // the whole file in memory would far exceed it.
    EXPECT_LT(peakAfter - peakBefore, 64 * 1024) << "KiB of peak growth";
    EXPECT_EQ(fingerprint.digest, sha256sumOf(path));
}

TEST(RenameFailure, TextsAndEquality) {
    using Kind = RenameFailure::Kind;
    struct Case {
        RenameFailure failure;
        int code;
        const char* text;
    };
    // Pins each failure to its number and text. A system failure reports code 0 and not its errno:
    // EIO is 5 on Linux, but code 5 belongs to crossVolume.
    const Case cases[] = {
        {RenameFailure::system(EIO), 0, "Eingabe-/Ausgabefehler"},
        {RenameFailure(Kind::sourceChanged), 1, "Source changed since preview"},
        {RenameFailure(Kind::destinationExists), 2, "Name already exists"},
        {RenameFailure(Kind::sourceMissing), 3, "Source no longer exists"},
        {RenameFailure(Kind::notARegularFile), 4, "Only regular files can be renamed"},
        {RenameFailure(Kind::crossVolume), 5,
         "Destination is on another volume; moving between volumes is not supported"},
        {RenameFailure(Kind::destinationFolderMissing), 6, "Destination folder does not exist"},
        {RenameFailure(Kind::permissionDenied), 7, "Permission denied"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.failure.description(), c.text);
        EXPECT_EQ(c.failure.domain(), kRenameFailureDomain);
        EXPECT_EQ(c.failure.code(), c.code) << c.text;
    }
    EXPECT_EQ(RenameFailure::system(EIO), RenameFailure::system(EIO));
    // Two system failures share code 0, so equality must also compare the errno they carry.
    EXPECT_FALSE(RenameFailure::system(EIO) == RenameFailure::system(ENOSPC));
    EXPECT_FALSE(RenameFailure(Kind::sourceMissing) == RenameFailure(Kind::sourceChanged));
}

TEST(RenameCoding, FingerprintAndEntryKeepTheirStoredForm) {
    const RenameFingerprint fingerprint{12, std::string(64, 'a'), "2049:77"};
    // Compares the exact text, so the key names, their order and the absence of blanks are all
    // fixed.
    EXPECT_EQ(support::encodeJson(jsonValue(fingerprint)),
              R"({"byteCount":12,"digest":")" + std::string(64, 'a') + R"(","fileIdentity":"2049:77"})");

    // The id is given in lower case but stored in upper case, the blank in the path becomes %20,
    // and the half second of the date survives.
    RenameJournalEntry entry{*support::UUID::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"),
                             FileURL::fromPath("/Belege/a b.pdf"),
                             FileURL::fromPath("/Belege/Rechnung.pdf"),
                             fingerprint,
                             RenameJournalState::undoPending,
                             support::Date{725760000.5},
                             std::nullopt};
    // With no operation set, the key is left out altogether rather than written as null.
    const std::string withoutOperation = support::encodeJson(jsonValue(entry));
    EXPECT_EQ(withoutOperation,
              R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","sourceURL":"file:///Belege/a%20b.pdf",)"
              R"("destinationURL":"file:///Belege/Rechnung.pdf","fingerprint":{"byteCount":12,"digest":")" +
                  std::string(64, 'a') +
                  R"(","fileIdentity":"2049:77"},"state":"undoPending","completedAt":725760000.5})");
    EXPECT_EQ(decodeRenameJournalEntry(support::decodeJson(withoutOperation)), entry);

    entry.operationID = support::UUID::random();
    EXPECT_EQ(decodeRenameJournalEntry(jsonValue(entry)), entry);
    auto nullOperation = jsonValue(entry);
    // An explicit null must decode like a missing key, as an entry without an operation.
    nullOperation["operationID"] = nullptr;
    EXPECT_EQ(decodeRenameJournalEntry(nullOperation).operationID, std::nullopt);
}

TEST(RenameCoding, MalformedStoredEntriesFail) {
    RenameJournalEntry entry{support::UUID::random(), FileURL::fromPath("/a.pdf"), FileURL::fromPath("/b.pdf"),
                             RenameFingerprint{1, std::string(64, 'b'), "1:2"},
                             RenameJournalState::completed, support::Date{1}, support::UUID::random()};
    const support::Json valid = jsonValue(entry);
    struct Case {
        const char* what;
        std::function<void(support::Json&)> damage;
    };
    // Each case spoils one thing in an otherwise valid entry, so a missing error points to one
    // rule. State names must match exactly, including case, and %00 would decode to a zero byte,
    // where C path functions end the string.
    const Case cases[] = {
        {"fingerprint without fileIdentity", [](auto& j) { j["fingerprint"].erase("fileIdentity"); }},
        {"byteCount as text", [](auto& j) { j["fingerprint"]["byteCount"] = "1"; }},
        {"missing state", [](auto& j) { j.erase("state"); }},
        {"state in other case", [](auto& j) { j["state"] = "Completed"; }},
        {"unknown state", [](auto& j) { j["state"] = "running"; }},
        {"null id", [](auto& j) { j["id"] = nullptr; }},
        {"missing completedAt", [](auto& j) { j.erase("completedAt"); }},
        {"URL that is no file URL", [](auto& j) { j["sourceURL"] = "https://example.org/a.pdf"; }},
        {"URL with an encoded NUL", [](auto& j) { j["destinationURL"] = "file:///b.pdf%00/../../other.pdf"; }},
    };
    for (const auto& c : cases) {
        // Works on a fresh copy, so damage from one case does not carry over and hide the next.
        auto damaged = valid;
        c.damage(damaged);
        EXPECT_THROW(decodeRenameJournalEntry(damaged), support::DecodingError) << c.what;
    }
    // Unknown keys are tolerated: the entry decodes to the same value as without them.
    auto extra = valid;
    extra["comment"] = "ignored";
    EXPECT_EQ(decodeRenameJournalEntry(extra), entry);
}
