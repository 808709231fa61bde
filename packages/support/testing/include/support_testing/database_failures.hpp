#pragma once
// Real failures of a database through the project's access layer, each
// made as a user's disk or another program makes it: a full disk, a disk
// below that stops taking the sync, a write the system refuses, a read the
// medium fails (later, or at opening), a read-only volume, a lock another
// connection holds (from the start, or at the commit), a file that is no
// database (read, or written), a folder that is not there, and a rollback
// the disk refuses. Each answers the error the layer threw, or why it
// cannot be made here (the volumes need root, a loop device, mkfs.ext4
// and mksquashfs).
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/sqlite.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"
#include "support_testing/volumes.hpp"

namespace support::testing {

struct DatabaseFailure {
    std::optional<support::SQLiteError> error;
    // Why it could not be made; empty where `error` holds it.
    std::string unavailable;
};

class DatabaseFailures {
public:
    // SQLITE_FULL: the rows of a write do not fit on a small tmpfs.
    DatabaseFailure fullDisk() {
        const std::string disk = folder("full");
        Mounted tmpfs("tmpfs", disk, "tmpfs", 0, "size=256k");
        if (!tmpfs.mounted()) return {std::nullopt, tmpfs.failure()};
        support::Database database(disk + "/library.sqlite");
        return writingUntilItFails(database);
    }

    // SQLITE_IOERR_FSYNC with ENOSPC: an ext4 image whose file lies on a
    // tmpfs that is full, so the blocks the image has not written yet find
    // no room below it; the writes land in the cache, the sync fails.
    DatabaseFailure syncOnADiskFullBelow() {
        const std::string backing = folder("below");
        const std::string disk = folder("disk");
        Mounted tmpfs("tmpfs", backing, "tmpfs", 0, "size=16m");
        if (!tmpfs.mounted()) return {std::nullopt, tmpfs.failure()};
        const std::string image = backing + "/disk.img";
        const std::string make = "truncate -s 32M " + shellQuoted(image) + " && mkfs.ext4 -q -F -b 4096 " +
                                 shellQuoted(image) + " >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) return {std::nullopt, "mkfs.ext4 cannot make an image here"};
        std::optional<DatabaseFailure> failure;
        {
            LoopDevice device(image);
            if (!device.attached()) return {std::nullopt, "no loop device here: " + device.failure()};
            Mounted mounted(device.path(), disk, "ext4");
            if (!mounted.mounted()) return {std::nullopt, mounted.failure()};
            {
                support::Database database(disk + "/library.sqlite");
                database.write([](support::Connection& connection) {
                    connection.execute("CREATE TABLE rows (bytes BLOB)");
                });
                if (!fillUp(backing + "/fill")) return {std::nullopt, "the tmpfs below does not fill"};
                failure = writingUntilItFails(database);
            }
            // Room again below, so that the image takes what its cache
            // holds before it goes.
            ::unlink((backing + "/fill").c_str());
            static_cast<void>(mounted.unmount());
        }
        return *failure;
    }

    // SQLITE_IOERR_WRITE with EFBIG: the process may write no file larger
    // than the database already is.
    DatabaseFailure writeRefused() {
        const std::string path = folder("limited") + "/library.sqlite";
        support::Database database(path);
        database.write([](support::Connection& connection) { connection.execute("CREATE TABLE rows (bytes BLOB)"); });
        const WritesRefused refused(static_cast<rlim_t>(std::filesystem::file_size(path)));
        return writingUntilItFails(database);
    }

    // SQLITE_CORRUPT with EIO: a squashfs whose compressed blocks past the
    // first pages are damaged, so the medium answers their read with EIO,
    // which SQLite reports as a damaged database.
    DatabaseFailure failedRead() {
        return onSquashfs(Damage::laterPages, [](support::Database& database) {
            database.read([](support::Connection& connection) {
                connection.query("SELECT length(bytes) FROM rows", {}, [](const support::Statement&) {});
            });
        });
    }

    // SQLITE_READONLY: a write on a read-only volume, where SQLite opened
    // the file for reading only.
    DatabaseFailure readOnlyVolume() {
        return onSquashfs(Damage::none, [](support::Database& database) {
            database.write([](support::Connection& connection) {
                connection.execute("INSERT INTO rows (bytes) VALUES (zeroblob(10))");
            });
        });
    }

    // SQLITE_BUSY: another connection holds the write lock.
    DatabaseFailure busy() {
        const std::string path = folder("busy") + "/library.sqlite";
        support::Database database(path, support::DatabaseOptions{false, std::chrono::milliseconds(0)});
        database.write([](support::Connection& connection) { connection.execute("CREATE TABLE rows (bytes BLOB)"); });
        sqlite3* other = nullptr;
        sqlite3_open(path.c_str(), &other);
        sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        DatabaseFailure failure = failureOf([&] {
            database.write([](support::Connection& connection) {
                connection.execute("INSERT INTO rows (bytes) VALUES (zeroblob(10))");
            });
        });
        sqlite3_close_v2(other);
        return failure;
    }

    // SQLITE_BUSY at a commit: another connection reads the database, so
    // the write cannot take the lock it commits under. `meanwhile` runs
    // inside the write, before its commit.
    DatabaseFailure busyAtCommit(const std::function<void()>& meanwhile) {
        const std::string path = folder("busy-at-commit") + "/library.sqlite";
        support::Database database(path, support::DatabaseOptions{false, std::chrono::milliseconds(0)});
        database.write([](support::Connection& connection) { connection.execute("CREATE TABLE rows (bytes BLOB)"); });
        sqlite3* reader = nullptr;
        sqlite3_open(path.c_str(), &reader);
        sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM rows", nullptr, nullptr, nullptr);
        DatabaseFailure failure = failureOf([&] {
            database.write([&](support::Connection& connection) {
                connection.execute("INSERT INTO rows (bytes) VALUES (zeroblob(10))");
                meanwhile();
            });
        });
        sqlite3_close_v2(reader);
        return failure;
    }

    // SQLITE_NOTADB: a file of text where the database should be.
    DatabaseFailure damaged() {
        const std::string path = folder("damaged") + "/library.sqlite";
        writeFile(path, notADatabase());
        return failureOf([&] {
            support::Database database(path);
            database.read([](support::Connection& connection) {
                connection.query("SELECT name FROM sqlite_master", {}, [](const support::Statement&) {});
            });
        });
    }

    // SQLITE_CANTOPEN with ENOENT: the folder of the database is gone.
    DatabaseFailure cannotOpen() {
        return failureOf([&] { support::Database database(folder("gone") + "/missing/library.sqlite"); });
    }

    // SQLITE_NOTADB: a file of text where the database should be, met by
    // a write, which reads the file's header before it writes anything.
    DatabaseFailure damagedMetByAWrite() {
        const std::string path = folder("damaged-written") + "/library.sqlite";
        writeFile(path, notADatabase());
        return failureOf([&] {
            support::Database database(path);
            database.write([](support::Connection& connection) {
                connection.execute("CREATE TABLE rows (bytes BLOB)");
            });
        });
    }

    // SQLITE_IOERR_CORRUPTFS with EIO: a squashfs whose first compressed
    // block, the database's first page, is damaged, so that the read of its
    // header at opening fails.
    DatabaseFailure failedReadAtOpening() {
        return onSquashfs(Damage::firstPage, [](support::Database&) {});
    }

    // A rollback the disk refuses: a write whose pages reached the file
    // before it was given up (its caller's own failure), rolled back where
    // the process may write nothing more. SQLite fails the rollback with
    // the system's error and nobody asks for it, as the rollback's own
    // failure is passed over for the caller's. Whatever fails afterwards
    // is SQLite's failure in a database left as that rollback left it.
    void refusedRollback() {
        const std::string path = folder("rollback") + "/library.sqlite";
        support::Database database(path);
        database.write([](support::Connection& connection) { connection.execute("CREATE TABLE rows (bytes BLOB)"); });
        struct GivenUp {};
        std::optional<WritesRefused> refused;
        try {
            database.write([&refused](support::Connection& connection) {
                // A cache of a few pages: the rows reach the file at once.
                connection.execute("PRAGMA cache_size = 4");
                for (int row = 0; row < 16; ++row)
                    connection.execute("INSERT INTO rows (bytes) VALUES (zeroblob(65536))");
                refused.emplace(0);
                throw GivenUp{};
            });
        } catch (const GivenUp&) {
        }
    }

private:
    // While it lives, the process may write no file beyond `limit` bytes:
    // a write past it fails with EFBIG (the signal it would raise is
    // ignored meanwhile).
    class WritesRefused {
    public:
        explicit WritesRefused(rlim_t limit) {
            ::getrlimit(RLIMIT_FSIZE, &before_);
            rlimit limited = before_;
            limited.rlim_cur = limit;
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            ::sigaction(SIGXFSZ, &ignore, &previous_);
            ::setrlimit(RLIMIT_FSIZE, &limited);
        }
        ~WritesRefused() {
            ::setrlimit(RLIMIT_FSIZE, &before_);
            ::sigaction(SIGXFSZ, &previous_, nullptr);
        }
        WritesRefused(const WritesRefused&) = delete;
        WritesRefused& operator=(const WritesRefused&) = delete;

    private:
        rlimit before_{};
        struct sigaction previous_ {};
    };

    static std::string notADatabase() {
        std::string text;
        while (text.size() < 8192) text += "Dies ist keine Datenbank, nur Text. ";
        return text;
    }

    // A new folder on each call, so that a failure may be made again.
    std::string folder(const std::string& name) {
        const std::string path = run_ / (name + "-" + std::to_string(++folders_));
        std::filesystem::create_directories(path);
        return path;
    }

    static DatabaseFailure failureOf(const std::function<void()>& act) {
        try {
            act();
        } catch (const support::SQLiteError& error) {
            return {error, {}};
        }
        return {std::nullopt, "nothing failed"};
    }

    // Commits of 64 KiB each until one fails; at most 16 MiB.
    static DatabaseFailure writingUntilItFails(support::Database& database) {
        return failureOf([&] {
            database.write([](support::Connection& connection) {
                connection.execute("CREATE TABLE IF NOT EXISTS rows (bytes BLOB)");
            });
            for (int row = 0; row < 256; ++row)
                database.write([](support::Connection& connection) {
                    connection.execute("INSERT INTO rows (bytes) VALUES (zeroblob(65536))");
                });
        });
    }

    static bool fillUp(const std::string& path) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const std::string chunk(1 << 20, 'x');
        for (;;) {
            const ssize_t written = ::write(fd, chunk.data(), chunk.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
        }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }

    enum class Damage { none, laterPages, firstPage };

    // A database of a few hundred pages of text that compresses well, in a
    // squashfs of 4 KiB blocks mounted read-only; damaged, the image's
    // bytes overwritten from its second quarter on (its first pages, read
    // at opening, stay whole), or a few bytes into its first block of data
    // (the database's first page, read at opening).
    DatabaseFailure onSquashfs(Damage damage, const std::function<void(support::Database&)>& act) {
        const std::string name = damage == Damage::none         ? "squashfs"
                                 : damage == Damage::laterPages ? "squashfs-damaged"
                                                                : "squashfs-damaged-first";
        const std::string source = folder(name + "-source");
        const std::string mountPoint = folder(name);
        {
            support::Database database(source + "/library.sqlite");
            database.write([](support::Connection& connection) {
                connection.execute("CREATE TABLE rows (bytes BLOB)");
                for (int row = 0; row < 400; ++row)
                    connection.execute("INSERT INTO rows (bytes) VALUES (?)",
                                       {support::SQLValue::blob(std::string(3000, static_cast<char>('a' + row % 26)))});
            });
        }
        const std::string image = folder(name + "-image") + "/image.squashfs";
        const std::string make = "mksquashfs " + shellQuoted(source) + " " + shellQuoted(image) +
                                 " -noappend -no-fragments -quiet -b 4096 >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) return {std::nullopt, "mksquashfs cannot make an image here"};
        if (damage != Damage::none) {
            std::string bytes = readFile(image);
            // The superblock takes the first 96 bytes; the files' data
            // blocks follow it.
            const std::size_t from = damage == Damage::laterPages ? bytes.size() / 4 : 100;
            const std::size_t to = damage == Damage::laterPages ? bytes.size() / 2 : 140;
            for (std::size_t at = from; at < to; ++at) bytes[at] = '\xff';
            writeFile(image, bytes);
        }
        LoopDevice device(image);
        if (!device.attached()) return {std::nullopt, "no loop device here: " + device.failure()};
        Mounted mounted(device.path(), mountPoint, "squashfs", MS_RDONLY);
        if (!mounted.mounted()) return {std::nullopt, mounted.failure()};
        return failureOf([&] {
            support::Database database(mountPoint + "/library.sqlite");
            act(database);
        });
    }

    TemporaryFolder run_;
    int folders_ = 0;
};

}  // namespace support::testing
