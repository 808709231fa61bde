// Hashing, exclusive rename and the file operations, on real files.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "support/error.hpp"
#include "support/exclusive_rename.hpp"
#include "support/file_identity.hpp"
#include "support/file_manager.hpp"
#include "support/sha256.hpp"
#include "support/system_calls.hpp"
#include "support/unique_fd.hpp"
#include "support_testing/descriptors.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

using namespace support;
using support::testing::TemporaryFolder;
using support::testing::randomBytes;
using support::testing::readFile;
using support::testing::sha256sumOf;
using support::testing::writeFile;
using support::testing::openDescriptorCount;


TEST(Sha256, FileDigestEqualsSha256sum) {
    TemporaryFolder folder;
    // The sizes cover an empty file, exactly 1 MiB (1048576 bytes), one byte more so that a tail
    // of a single byte remains, and 64 MiB for many reads in a row.
    const std::size_t sizes[] = {0, 1 << 20, (1 << 20) + 1, 64u << 20};
    for (std::size_t size : sizes) {
        auto path = folder / ("f" + std::to_string(size));
        writeFile(path, randomBytes(size, static_cast<unsigned>(size)));
        auto digest = sha256OfFile(path);
        EXPECT_EQ(digest.hex, sha256sumOf(path)) << size;
        EXPECT_EQ(digest.bytesRead, size);
    }
    // A literal digest ties the in-memory form to a fixed value, so this check does not lean on
    // sha256sumOf or on any file.
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Read past the cache, a synced file reads as its bytes, across the reads'
// chunks and up to a tail a direct read cannot fill; the descriptor is
// left as it was opened, its offset untouched, for the reads that follow.
TEST(Sha256, OnDiskDigestOfASyncedFileEqualsItsBytes) {
    TemporaryFolder folder;
    // The last size is two whole chunks and 123 bytes, so the digest must join full chunks with a
    // short tail; 0 and 1 have no full chunk at all.
    const std::size_t sizes[] = {0, 1, 4096, kHashChunkBytes, 2 * kHashChunkBytes + 123};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string path = folder / ("f" + std::to_string(size));
        writeFile(path, randomBytes(size, static_cast<unsigned>(size) + 7));
        const UniqueFd fd(openCloexec(path.c_str(), O_RDONLY));
        ASSERT_TRUE(fd);
        // The result is an errno value, 0 for success. The contents have to be on the disk first,
        // because the digest below is read past the cache and is then compared with what was
        // written.
        ASSERT_EQ(syncReliedOn(fd.get()), 0);
        // The status flags are kept from before the hashing, so that the comparison below notices
        // a flag switched on for the direct reads and left on.
        const int flags = ::fcntl(fd.get(), F_GETFL);
        const std::optional<FileDigest> onDisk = sha256OfDescriptorOnDisk(fd.get());
        // An empty optional means that no on-disk digest could be had, which is not a wrong
        // digest. GTEST_SKIP returns from the whole test, so the remaining sizes are not tried
        // either.
        if (!onDisk) GTEST_SKIP() << "this file system reads nothing past its cache";
        EXPECT_EQ(onDisk->hex, sha256sumOf(path));
        EXPECT_EQ(onDisk->bytesRead, size);
        EXPECT_EQ(::fcntl(fd.get(), F_GETFL), flags);
        // Seeking by 0 from the current position only reports the offset. The descriptor was never
        // read from here, so 0 shows that the hashing did not move it.
        EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 0);
    }
}

TEST(Sha256, RefusesFifoLinkAndMissingWithoutBlocking) {
    TemporaryFolder folder;
    // Nothing ever opens this FIFO for writing. A plain blocking open for reading would wait for a
    // writer, and the test would hang instead of failing.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    writeFile(folder / "real", "x");
    // The link leads to a regular file that could be hashed, so the refusal below concerns the
    // link itself and not what it points to.
    ASSERT_EQ(::symlink((folder / "real").c_str(), (folder / "link").c_str()), 0);
    // Counted before the first refusal and compared after the last one: an error path that leaves
    // its descriptor open shows up as a higher number at the end.
    int before = openDescriptorCount();
    for (const char* name : {"fifo", "link"}) {
        try {
            sha256OfFile(folder / name);
            // FAIL returns from the test and throws nothing, so the catch below cannot swallow it.
            FAIL() << name;
        } catch (const Error& error) {
            EXPECT_TRUE(isCocoa(error, CocoaCode::fileReadUnsupportedScheme)) << name;
        }
    }
    try {
        sha256OfFile(folder / "missing");
        FAIL();
    } catch (const Error& error) {
        EXPECT_TRUE(isCocoa(error, CocoaCode::fileReadNoSuchFile));
        // Stops the test before the next line would follow a null pointer. The outer error carries
        // the Cocoa code, the underlying one the errno it came from.
        ASSERT_NE(error.underlying(), nullptr);
        EXPECT_EQ(error.underlying()->code(), ENOENT);
    }
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(Sha256, StopRequestCancelsBetweenChunks) {
    TemporaryFolder folder;
    writeFile(folder / "f", randomBytes(3 << 20));
    std::stop_source source;
    // The stop is requested before the hashing starts, so the outcome does not depend on timing:
    // the call must throw and may not return a digest.
    source.request_stop();
    int before = openDescriptorCount();
    EXPECT_THROW(sha256OfFile(folder / "f", source.get_token()), CancellationError);
    // Cancelling leaves by an exception, and the unchanged count shows that the file was closed on
    // that way out too.
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(Sha256, MemoryStaysFlatOnLargeSparseFile) {
    TemporaryFolder folder;
    auto path = folder / "sparse";
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Lengthening an empty file with ftruncate writes no data, so the 2 GiB are a hole that
        // reads as zeros and costs next to no disk space. The LL matters: 2 << 30 does not fit a
        // 32-bit int.
        ASSERT_EQ(::ftruncate(fd, 2LL << 30), 0);
        ::close(fd);
    }
    // ru_maxrss is the peak of the process so far and never falls, so the difference below is the
    // growth beyond everything that ran before. The limit of 64 * 1024 KiB is 64 MiB, far below
    // the 2 GiB that are read.
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    auto digest = sha256OfFile(path);
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(digest.bytesRead, 2ULL << 30);
    // Peak RSS (KiB) may grow by the 1 MiB buffer, never by the file.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
}

// The application speaks German on any desktop: errno texts come from the
// German catalogue whatever the process locale says, and English only when
// that catalogue is missing.
TEST(Errors, ErrnoTextsAreGermanUnderEveryProcessLocale) {
    // setlocale changes nothing when a locale is not installed; the texts are then checked once
    // more under the locale set before it.
    for (const char* processLocale : {"C", "C.UTF-8", "de_DE.UTF-8"}) {
        std::setlocale(LC_ALL, processLocale);
        EXPECT_EQ(posixError(ENOENT).description(), "Datei oder Verzeichnis nicht gefunden") << processLocale;
        EXPECT_EQ(posixError(EACCES).description(), "Keine Berechtigung") << processLocale;
        EXPECT_EQ(errnoDescription(ENOTSUP), "Die Operation wird nicht unterst\u00FCtzt") << processLocale;
        EXPECT_EQ(cocoaReadError(ENOENT).underlying()->description(), "Datei oder Verzeichnis nicht gefunden");
    }
    // The locale belongs to the whole process, so it is put back to the one a C program starts
    // with, before other tests run.
    std::setlocale(LC_ALL, "C");
}

TEST(Errors, ErrnoTextsAreEnglishWithoutTheGermanCatalogue) {
    // No locale has this name, so the lookup of the German texts finds nothing and the English
    // ones have to step in. The object is a named variable so that it stays in force until the end
    // of the test.
    ScopedErrnoMessageLocale withoutGerman("xx_XX.UTF-8");
    EXPECT_EQ(posixError(ENOENT).description(), "No such file or directory");
    EXPECT_EQ(errnoDescription(ENOTSUP), "Operation not supported");
    // A number that is no errno still gets a text, and the number stays readable in it.
    EXPECT_EQ(errnoDescription(9999), "Unknown error 9999");
    // The file errors have their own table and stay German.
    EXPECT_EQ(cocoaReadError(ENOENT).description(),
              "Die Datei konnte nicht ge\u00F6ffnet werden, da sie nicht existiert.");
}

TEST(Errors, FileErrorsInTheWordsOfAGermanDesktop) {
    // The member is an Error held by value. A DecodingError or CancellationError placed in it must
    // therefore give its text from the Error part alone. The rows also show that one errno reads
    // differently by direction: ENOENT has one text for reading and another for writing.
    struct Case { Error error; const char* description; };
    const Case cases[] = {
        {cocoaReadError(ENOENT), "Die Datei konnte nicht ge\u00F6ffnet werden, da sie nicht existiert."},
        {cocoaReadError(EACCES), "Die Datei konnte nicht ge\u00F6ffnet werden, da die Zugriffsrechte fehlen."},
        {cocoaError(CocoaCode::fileReadCorruptFile),
         "Die Datei konnte nicht ge\u00F6ffnet werden, da sie nicht im richtigen Format ist."},
        {cocoaReadError(EIO), "Die Datei konnte nicht ge\u00F6ffnet werden."},
        {cocoaWriteError(EIO), "Die Datei konnte nicht gespeichert werden."},
        {cocoaWriteError(ENOENT), "Die Datei existiert nicht."},
        {cocoaWriteError(EEXIST),
         "Die Datei konnte nicht gespeichert werden, da bereits eine Datei mit diesem Namen existiert."},
        {DecodingError(DecodingError::Kind::missing, "id"), "Die Daten konnten nicht gelesen werden, da sie fehlen."},
        {CancellationError(), "Der Vorgang wurde abgebrochen."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.description(), c.description) << c.error.code();
    // A note about one entry names it the way the desktop does.
    EXPECT_EQ(cocoaReadError(EACCES, "Belege").description(),
              "Die Datei \u201EBelege\u201C konnte nicht ge\u00F6ffnet werden, da die Zugriffsrechte fehlen.");
    // The entry's name changes the wording only; the code and the underlying errno stay what they
    // are without it, so callers can go on deciding by them.
    EXPECT_TRUE(isCocoa(cocoaReadError(EACCES, "Belege"), CocoaCode::fileReadNoPermission));
    EXPECT_EQ(cocoaReadError(EACCES, "Belege").underlying()->code(), EACCES);
}

TEST(Errors, ReadAndWriteMappings) {
    struct Case { int errnoValue; CocoaCode read; CocoaCode write; };
    // Errno values without a code of their own fall back to the unknown code of their direction.
    // ENOSPC, for example, is fileReadUnknown when reading but fileWriteOutOfSpace when writing.
    const Case cases[] = {
        {ENOENT, CocoaCode::fileReadNoSuchFile, CocoaCode::fileNoSuchFile},
        {EACCES, CocoaCode::fileReadNoPermission, CocoaCode::fileWriteNoPermission},
        {EPERM, CocoaCode::fileReadNoPermission, CocoaCode::fileWriteNoPermission},
        {ENAMETOOLONG, CocoaCode::fileReadInvalidFileName, CocoaCode::fileWriteInvalidFileName},
        {ENOSPC, CocoaCode::fileReadUnknown, CocoaCode::fileWriteOutOfSpace},
        {EDQUOT, CocoaCode::fileReadUnknown, CocoaCode::fileWriteOutOfSpace},
        {EROFS, CocoaCode::fileReadUnknown, CocoaCode::fileWriteVolumeReadOnly},
        {EEXIST, CocoaCode::fileReadUnknown, CocoaCode::fileWriteFileExists},
        {EIO, CocoaCode::fileReadUnknown, CocoaCode::fileWriteUnknown},
    };
    for (const auto& c : cases) {
        auto read = cocoaReadError(c.errnoValue);
        auto write = cocoaWriteError(c.errnoValue);
        EXPECT_TRUE(isCocoa(read, c.read)) << c.errnoValue;
        EXPECT_TRUE(isCocoa(write, c.write)) << c.errnoValue;
        ASSERT_NE(write.underlying(), nullptr);
        // Several errno values share one Cocoa code, as EACCES and EPERM share
        // fileWriteNoPermission. The underlying error is what still tells them apart, so it must
        // hold the original number.
        EXPECT_EQ(write.underlying()->code(), c.errnoValue);
        EXPECT_EQ(write.underlying()->domain(), kPOSIXErrorDomain);
    }
}

namespace {
// A file system without RENAME_NOREPLACE: the kernel answers EINVAL.
struct WithoutExclusiveRename : SystemCalls {
    // Answers as a system call does, with -1 and the reason in errno, so the caller's own handling
    // of errno is what gets tested.
    int renameNoReplace(const char*, const char*) const override {
        errno = EINVAL;
        return -1;
    }
    // The form relative to open folders is refused as well, so that neither way of renaming
    // reaches the real kernel while this table is in force.
    int renameNoReplaceAt(int, const char*, int, const char*) const override {
        errno = EINVAL;
        return -1;
    }
};
}  // namespace

TEST(ExclusiveRename, NeverReplaces) {
    TemporaryFolder folder;
    writeFile(folder / "a", "A");
    writeFile(folder / "b", "B");
    // renameExclusive hands the errno value back as its result, with 0 for success, and does not
    // throw for an occupied name. The reads that follow show that the refusal touched neither
    // file.
    EXPECT_EQ(renameExclusive(folder / "a", folder / "b"), EEXIST);
    EXPECT_EQ(readFile(folder / "a"), "A");
    EXPECT_EQ(readFile(folder / "b"), "B");
    EXPECT_EQ(renameExclusive(folder / "a", folder / "c"), 0);
    EXPECT_EQ(readFile(folder / "c"), "A");
}

TEST(ExclusiveRename, CrossVolumeIsEXDEV) {
    TemporaryFolder folder;
    struct stat tmp {}, shm {};
    // EXDEV arises only between two file systems, which show as different device numbers. With
    // /dev/shm missing or on the same device there is nothing to test.
    if (::stat(folder.path().c_str(), &tmp) != 0 || ::stat("/dev/shm", &shm) != 0 ||
        tmp.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second volume";
    writeFile(folder / "a", "A");
    // The process id keeps the name apart from that of another test run at the same time.
    std::string target = "/dev/shm/vz-test-" + std::to_string(::getpid());
    EXPECT_EQ(renameExclusive(folder / "a", target), EXDEV);
    EXPECT_EQ(readFile(folder / "a"), "A");
    // A rename across volumes must not turn into a copy: the source is still whole and nothing
    // appeared at the target.
    EXPECT_FALSE(entryExists(target));
}

TEST(ExclusiveRename, UnsupportedFileSystemReadsOperationNotSupported) {
    TemporaryFolder folder;
    writeFile(folder / "a", "A");
    WithoutExclusiveRename unsupported;
    int error = 0;
    {
        ScopedSystemCalls scope(unsupported);
        error = renameExclusive(folder / "a", folder / "b");
    }
    // The table answered EINVAL, yet the caller gets ENOTSUP: the refused flag is reported as an
    // operation the file system does not support, and the text below follows from that.
    EXPECT_EQ(error, ENOTSUP);
    EXPECT_EQ(posixError(error).description(), "Die Operation wird nicht unterst\u00FCtzt");
    // The source still being there shows that no ordinary rename, which could replace a file, was
    // tried in its stead.
    EXPECT_TRUE(entryExists(folder / "a"));
    // The folder-relative form asks the same table.
    const int held = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    {
        ScopedSystemCalls scope(unsupported);
        // The same descriptor serves as source and target folder, so both names are looked up in
        // the one temporary folder.
        error = renameExclusive(held, "a", held, "b");
    }
    ::close(held);
    EXPECT_EQ(error, ENOTSUP);
    EXPECT_TRUE(entryExists(folder / "a"));
    EXPECT_FALSE(entryExists(folder / "b"));
}

TEST(ExclusiveRename, CaseOnlyMoveKeepsDistinctTarget) {
    TemporaryFolder folder;
    writeFile(folder / "a.pdf", "lower");
    // This needs a folder that tells upper from lower case. There the two names are two files, and
    // a move between them would destroy one of them if it were waved through as a mere change of
    // case.
    writeFile(folder / "A.pdf", "upper");
    try {
        moveItemNoReplace(folder / "a.pdf", folder / "A.pdf");
        FAIL();
    } catch (const Error& error) {
        EXPECT_TRUE(isCocoa(error, CocoaCode::fileWriteFileExists));
    }
    EXPECT_EQ(readFile(folder / "a.pdf"), "lower");
    EXPECT_EQ(readFile(folder / "A.pdf"), "upper");
    // The target reaching the very same file is a case-insensitive rename.
    ASSERT_EQ(::link((folder / "a.pdf").c_str(), (folder / "same").c_str()), 0);
    // The target name is taken here just as A.pdf was above. The difference is that both names are
    // hard links to one inode, so no other contents can be lost and the move must not report an
    // existing file.
    EXPECT_NO_THROW(moveItemNoReplace(folder / "a.pdf", folder / "same"));
    EXPECT_EQ(readFile(folder / "same"), "lower");
}

TEST(FileManager, CopyIsExclusiveAndRemovesOnlyItsOwnFile) {
    TemporaryFolder folder;
    writeFile(folder / "src", randomBytes(3 << 20, 7));
    writeFile(folder / "taken", "keep me");
    // The copy fails because the name is taken. Its clean-up may remove only a file it created
    // itself, so the contents that were there before must survive.
    EXPECT_THROW(copyItemExclusive(folder / "src", folder / "taken"), Error);
    EXPECT_EQ(readFile(folder / "taken"), "keep me");
    // An open that creates files without O_EXCL would follow this link and make the file
    // \"nowhere\". The check that it does not exist shows that the copy treats the link as an
    // occupied name.
    ASSERT_EQ(::symlink((folder / "nowhere").c_str(), (folder / "dangling").c_str()), 0);
    EXPECT_THROW(copyItemExclusive(folder / "src", folder / "dangling"), Error);
    EXPECT_FALSE(entryExists(folder / "nowhere"));
    copyItemExclusive(folder / "src", folder / "copy", {.preserveModificationTime = true, .syncFile = true});
    EXPECT_EQ(sha256OfFile(folder / "copy").hex, sha256OfFile(folder / "src").hex);
    EXPECT_EQ(lstatPath(folder / "copy")->st_mtim.tv_sec, lstatPath(folder / "src")->st_mtim.tv_sec);
}

TEST(FileManager, RemoveNeverRecursesAndFoldersAreCreated) {
    TemporaryFolder folder;
    createDirectories(folder / "a/b/c");
    writeFile(folder / "a/b/c/f", "x");
    // The folder still has contents, so its removal must fail as a whole; the file deep inside
    // shows that nothing below it was deleted on the way.
    EXPECT_THROW(removeItem(folder / "a/b"), Error);
    EXPECT_TRUE(entryExists(folder / "a/b/c/f"));
    removeItem(folder / "a/b/c/f");
    EXPECT_FALSE(entryExists(folder / "a/b/c/f"));
    writeFile(folder / "file", "x");
    // A regular file stands where the path needs a folder. That has to be an error and must not
    // pass as a folder that already exists.
    EXPECT_THROW(createDirectories(folder / "file/sub"), Error);
}

TEST(FileManager, ReadWholeFileAndAtomicWrite) {
    TemporaryFolder folder;
    writeFileAtomically(folder / "j.json", "[1]");
    // The first write creates the file, this one meets an existing file and has to replace its
    // contents completely.
    writeFileAtomically(folder / "j.json", "[2]");
    EXPECT_EQ(readWholeFile(folder / "j.json"), "[2]");
    try {
        readWholeFile(folder / "missing");
        FAIL();
    } catch (const Error& error) {
        EXPECT_TRUE(isCocoa(error, CocoaCode::fileReadNoSuchFile));
    }
    // Linux lets a folder be opened for reading, but reading bytes from it fails. The call must
    // pass that on and not return an empty string.
    EXPECT_THROW(readWholeFile(folder.path()), Error);
}

TEST(FileIdentity, MatchesStatOutput) {
    TemporaryFolder folder;
    writeFile(folder / "f", "x");
    auto status = lstatPath(folder / "f");
    ASSERT_TRUE(status);
    // %d and %i print the device and inode numbers in decimal, and stat ends its output with a
    // newline, hence the one added in the comparison.
    auto expected = support::testing::commandOutput("stat -c %d:%i " + support::testing::shellQuoted(folder / "f"));
    EXPECT_EQ(fileIdentityText(*status) + "\n", expected);
    // rfind with position 0 can match only at the very start, so a result of 0 means that the
    // stamp begins with the identity and a colon.
    EXPECT_EQ(fileStampText(*status).rfind(fileIdentityText(*status) + ":", 0), 0u);
    const std::string stamp = fileStampText(*status);
    const FileStampParts parts = fileStampParts(stamp);
    EXPECT_EQ(parts.identity, fileIdentityText(*status));
    // Joining the two parts with one colon gives the stamp again, so the split loses nothing.
    EXPECT_EQ(std::string(parts.identity) + ":" + std::string(parts.sizeAndTimes), stamp);
    // A stamp needs a device, an inode and something after the second colon. \"2049:17\" stops
    // before that colon and \"2049:17:\" has nothing behind it, so both parts come back empty.
    for (const char* notAStamp : {"", "2049", "2049:17", "2049:17:"}) {
        EXPECT_TRUE(fileStampParts(notAStamp).identity.empty()) << notAStamp;
        EXPECT_TRUE(fileStampParts(notAStamp).sizeAndTimes.empty()) << notAStamp;
        EXPECT_FALSE(fileStampTimes(notAStamp)) << notAStamp;
    }
    // Here something does follow the identity, and only reading the times has to refuse. In turn:
    // three fields and five fields where seven are needed, a letter for a number, 1000000000
    // nanoseconds where 999999999 is the highest, and an eighth field.
    for (const char* notAStamp : {"2049:17:5", "2049:17:5:100:1", "2049:17:5:100:x:1:2", "2049:17:5:100:1000000000:1:2",
                                  "2049:17:5:100:1:2:3:4"})
        EXPECT_FALSE(fileStampTimes(notAStamp)) << notAStamp;
}

// The times a stamp recorded, read back, against times as a file has them
// later: a file written since reads as later, one whose time lies before
// the record (as a power cut leaves an inode) not; and a file made since
// was born later, whatever times were copied onto it.
TEST(FileIdentity, AStampsTimesTellAFileWrittenOrMadeSince) {
    TemporaryFolder folder;
    writeFile(folder / "f", "x");
    const struct stat now = *lstatPath(folder / "f");
    const std::optional<FileStampTimes> recorded = fileStampTimes(fileStampText(now));
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->modified.tv_sec, now.st_mtim.tv_sec);
    EXPECT_EQ(recorded->modified.tv_nsec, now.st_mtim.tv_nsec);
    EXPECT_EQ(recorded->changed.tv_sec, now.st_ctim.tv_sec);
    EXPECT_EQ(recorded->changed.tv_nsec, now.st_ctim.tv_nsec);

    const struct timespec at{1700000000, 500};
    struct Case {
        struct timespec time;
        bool noLater;
    };
    // Equal times count as no later. Seconds decide before nanoseconds: 1699999999.999999999 is
    // earlier than 1700000000.000000500 despite its larger fraction, and 1700000001.0 is later
    // despite its smaller one.
    for (const Case& c : {Case{at, true}, Case{{1700000000, 499}, true}, Case{{1699999999, 999999999}, true},
                          Case{{1700000000, 501}, false}, Case{{1700000001, 0}, false}})
        EXPECT_EQ(noLaterThan(c.time, at), c.noLater) << c.time.tv_sec << "." << c.time.tv_nsec;

    const UniqueFd first(::open((folder / "f").c_str(), O_RDONLY | O_CLOEXEC));
    const std::optional<struct timespec> born = birthTime(first.get());
    if (!born) GTEST_SKIP() << "this file system keeps no birth time";
    EXPECT_TRUE(noLaterThan(*born, recorded->changed));
    // Made again after a record of an hour ago, with older times copied
    // onto it (cp -p): written before the record, born after it.
    const struct timespec anHourAgo{now.st_ctim.tv_sec - 3600, 0};
    const FileStampTimes earlier{anHourAgo, anHourAgo};
    // Removing the file first is essential: writing to the existing one would keep its inode and
    // with it the old birth time.
    ASSERT_EQ(::unlink((folder / "f").c_str()), 0);
    writeFile(folder / "f", "x");
    // The first entry is the access time, which UTIME_OMIT leaves alone. The second sets the
    // modification time to an hour before the record, two hours before the file's recorded change.
    // utimensat has no way to set the birth time.
    const struct timespec copied[2] = {{0, UTIME_OMIT}, {anHourAgo.tv_sec - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "f").c_str(), copied, 0), 0);
    const UniqueFd again(::open((folder / "f").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(noLaterThan(lstatPath(folder / "f")->st_mtim, earlier.modified));
    // By its modification time alone the new file would pass for the recorded one; only its birth,
    // later than the record, gives it away. The optional is read without a check because the same
    // folder yielded a birth time above.
    EXPECT_FALSE(noLaterThan(*birthTime(again.get()), earlier.changed));
}

// The generation tells a file made anew from the file that had its inode
// number: it stays with the file through writes and renames, and a new file
// gets another, whatever number it got. tmpfs keeps none.
TEST(FileIdentity, AnInodesGenerationStaysWithTheFileAndNotWithItsNumber) {
    TemporaryFolder folder;
    writeFile(folder / "f", "x");
    // The lambda closes the descriptor as soon as the generation is read. An open descriptor would
    // keep the inode alive after the unlink, its number could not be given out again, and the case
    // this test is about could not occur.
    const std::optional<std::uint32_t> first = [&] {
        const UniqueFd fd(::open((folder / "f").c_str(), O_RDONLY | O_CLOEXEC));
        return inodeGeneration(fd.get());
    }();
    if (!first) GTEST_SKIP() << "this file system keeps no inode generation";
    const ino_t number = lstatPath(folder / "f")->st_ino;
    {
        // Appending changes size and times but not the inode, so the generation read after the
        // rename must still equal the first.
        const UniqueFd fd(::open((folder / "f").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        ASSERT_EQ(::write(fd.get(), "y", 1), 1);
    }
    ASSERT_EQ(::rename((folder / "f").c_str(), (folder / "g").c_str()), 0);
    {
        const UniqueFd fd(::open((folder / "g").c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(inodeGeneration(fd.get()), first);
    }
    ASSERT_EQ(::unlink((folder / "g").c_str()), 0);
    writeFile(folder / "g", "xy");
    const UniqueFd anew(::open((folder / "g").c_str(), O_RDONLY | O_CLOEXEC));
    const std::optional<std::uint32_t> again = inodeGeneration(anew.get());
    ASSERT_TRUE(again);
    // The file system is free to choose another inode number, and then the files already differ.
    // Only when the number is used again does the generation have to be a different one.
    EXPECT_TRUE(lstatPath(folder / "g")->st_ino != number || *again != *first)
        << "a new file under the same number and generation";

    // The checks above are complete by now, so a machine without tmpfs here ends the test as
    // passed and not as skipped.
    if (support::testing::commandOutput("stat -f -c %T /dev/shm") != "tmpfs\n") return;
    // mkostemp writes the chosen name over the X characters, so this must be a writable array. The
    // name is unlinked right after opening; the file lives on through its descriptor and leaves
    // nothing behind.
    char made[] = "/dev/shm/vz-test.XXXXXX";
    const UniqueFd onTmpfs(::mkostemp(made, O_CLOEXEC));
    ASSERT_TRUE(onTmpfs);
    ::unlink(made);
    EXPECT_FALSE(inodeGeneration(onTmpfs.get()));
}
