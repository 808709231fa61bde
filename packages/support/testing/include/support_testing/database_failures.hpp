#pragma once
// Real failures of a database through the project's access layer, each
// made as a user's disk or another program makes it: a full disk, a disk
// below that stops taking the sync, a write the system refuses, a read the
// medium fails, a read-only volume, a lock another connection holds, a
// file that is no database and a folder that is not there. Each answers
// the error the layer threw, or why it cannot be made here (the volumes
// need root, a loop device, mkfs.ext4 and mksquashfs).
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
        rlimit before{};
        ::getrlimit(RLIMIT_FSIZE, &before);
        rlimit limited = before;
        limited.rlim_cur = static_cast<rlim_t>(std::filesystem::file_size(path));
        // Past the limit a write fails with EFBIG once the signal is
        // ignored, instead of ending the process.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction previous {};
        ::sigaction(SIGXFSZ, &ignore, &previous);
        ::setrlimit(RLIMIT_FSIZE, &limited);
        DatabaseFailure failure = writingUntilItFails(database);
        ::setrlimit(RLIMIT_FSIZE, &before);
        ::sigaction(SIGXFSZ, &previous, nullptr);
        return failure;
    }

    // SQLITE_CORRUPT with EIO: a squashfs whose compressed blocks past the
    // first pages are damaged, so the medium answers their read with EIO,
    // which SQLite reports as a damaged database.
    DatabaseFailure failedRead() {
        return onSquashfs(true, [](support::Database& database) {
            database.read([](support::Connection& connection) {
                connection.query("SELECT length(bytes) FROM rows", {}, [](const support::Statement&) {});
            });
        });
    }

    // SQLITE_READONLY: a write on a read-only volume, where SQLite opened
    // the file for reading only.
    DatabaseFailure readOnlyVolume() {
        return onSquashfs(false, [](support::Database& database) {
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

    // SQLITE_NOTADB: a file of text where the database should be.
    DatabaseFailure damaged() {
        const std::string path = folder("damaged") + "/library.sqlite";
        std::string text;
        while (text.size() < 8192) text += "Dies ist keine Datenbank, nur Text. ";
        writeFile(path, text);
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

private:
    std::string folder(const std::string& name) {
        const std::string path = run_ / name;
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

    // A database of a few hundred pages of text that compresses well, in a
    // squashfs of 4 KiB blocks mounted read-only; with `damaged`, the
    // image's bytes from its second quarter on overwritten (its first
    // pages, read at opening, stay whole).
    DatabaseFailure onSquashfs(bool damaged, const std::function<void(support::Database&)>& act) {
        const std::string source = folder(damaged ? "squashfs-damaged-source" : "squashfs-source");
        const std::string mountPoint = folder(damaged ? "squashfs-damaged" : "squashfs");
        {
            support::Database database(source + "/library.sqlite");
            database.write([](support::Connection& connection) {
                connection.execute("CREATE TABLE rows (bytes BLOB)");
                for (int row = 0; row < 400; ++row)
                    connection.execute("INSERT INTO rows (bytes) VALUES (?)",
                                       {support::SQLValue::blob(std::string(3000, static_cast<char>('a' + row % 26)))});
            });
        }
        const std::string image = run_ / (damaged ? "damaged.squashfs" : "whole.squashfs");
        const std::string make = "mksquashfs " + shellQuoted(source) + " " + shellQuoted(image) +
                                 " -noappend -no-fragments -quiet -b 4096 >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) return {std::nullopt, "mksquashfs cannot make an image here"};
        if (damaged) {
            std::string bytes = readFile(image);
            for (std::size_t at = bytes.size() / 4; at < bytes.size() / 2; ++at) bytes[at] = '\xff';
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
};

}  // namespace support::testing
