#pragma once
// The project's access layer over SQLite: one connection per database file,
// every read and write serialized on it, each one a transaction, and named
// schema migrations applied once. Failures are SQLiteError values: of
// kSQLiteDomain, carrying SQLite's extended result code and its own message.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "support/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace support {

// What the database was doing when a call of it failed.
enum class SQLiteAccess { open, read, write };

// A failure of a database: domain kSQLiteDomain, SQLite's extended result
// code and its own (English) message, as callers switch on them and
// journals store them. Beside them, what failed: opening, reading or
// writing (the extended code's word where it names one, as a failed read
// inside a write, else the access's), and as underlying() the system's
// POSIX error behind it, where there is one (no space, quota, read-only,
// I/O).
class SQLiteError : public Error {
public:
    SQLiteError(int code, std::string message, SQLiteAccess access, int systemError = 0);
    SQLiteAccess access() const noexcept { return access_; }

private:
    SQLiteAccess access_;
};

// What an extended result code says was failing, where it says it: a
// read (SQLITE_IOERR_READ, a damaged file read), a write (SQLITE_FULL,
// SQLITE_IOERR_WRITE, a failed sync, a read-only file); none otherwise.
std::optional<SQLiteAccess> accessNamedBy(int code) noexcept;

// SQLite's kind of failure, by a result code's primary part; `moved` for
// a database file removed or moved away while it was open (its folder
// too), which SQLite refuses to write as read-only by an extended code.
enum class SQLiteFailureKind { full, io, readOnly, moved, permission, busy, damaged, cannotOpen, noMemory, other };
SQLiteFailureKind failureKindOf(int code) noexcept;

// The primary result code whose own English message `message` is, as
// journals store a failure's text ("database or disk is full"): a failure
// of the file, its disk, a lock or memory, of a kind failureKindOf names.
// None for any other text.
std::optional<int> resultCodeOfMessage(std::string_view message) noexcept;

// A statement argument. Text and blobs keep their bytes with their length,
// so a text holding U+0000 is bound whole.
class SQLValue {
public:
    enum class Type { null, integer, real, text, blob };

    SQLValue() noexcept = default;
    SQLValue(std::nullptr_t) noexcept {}
    SQLValue(bool value) noexcept : type_(Type::integer), integer_(value ? 1 : 0) {}
    SQLValue(int value) noexcept : type_(Type::integer), integer_(value) {}
    SQLValue(long value) noexcept : type_(Type::integer), integer_(value) {}
    SQLValue(long long value) noexcept : type_(Type::integer), integer_(value) {}
    SQLValue(double value) noexcept : type_(Type::real), real_(value) {}
    SQLValue(const char* text) : type_(Type::text), bytes_(text) {}
    SQLValue(std::string text) : type_(Type::text), bytes_(std::move(text)) {}
    SQLValue(std::string_view text) : type_(Type::text), bytes_(text) {}
    // An absent text is NULL.
    SQLValue(const std::optional<std::string>& text);
    SQLValue(const std::vector<std::uint8_t>& bytes);
    static SQLValue blob(std::string_view bytes);

    Type type() const noexcept { return type_; }
    std::int64_t integer() const noexcept { return integer_; }
    double real() const noexcept { return real_; }
    // The text or blob bytes.
    const std::string& bytes() const noexcept { return bytes_; }

private:
    Type type_ = Type::null;
    std::int64_t integer_ = 0;
    double real_ = 0;
    std::string bytes_;
};

// A prepared statement of one connection. Valid only inside the access that
// prepared it.
class Statement {
public:
    enum class ColumnType { integer, real, text, blob, null };

    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Indexes start at 1, as in SQL. Names include their prefix (":id").
    int parameterCount() const;
    void bindNull(int index);
    void bindInt64(int index, std::int64_t value);
    void bindDouble(int index, double value);
    void bindText(int index, std::string_view text);
    void bindBlob(int index, const void* data, std::size_t byteCount);
    void bind(int index, const SQLValue& value);
    void bind(std::string_view parameterName, const SQLValue& value);
    // Binds the values to parameters 1, 2, ... in order.
    void bindAll(const std::vector<SQLValue>& values);

    // True while a row is available, false when the statement is done.
    bool step();
    // Makes the statement runnable again and clears its bindings.
    void reset();

    // Columns of the current row; indexes start at 0.
    int columnCount() const;
    std::string columnName(int index) const;
    std::optional<int> columnIndex(std::string_view name) const;
    ColumnType columnType(int index) const;
    bool isNull(int index) const;
    std::int64_t columnInt64(int index) const;
    double columnDouble(int index) const;
    // NULL reads as empty; ask isNull to tell them apart.
    std::string columnText(int index) const;
    std::vector<std::uint8_t> columnBlob(int index) const;
    std::string columnBlobString(int index) const;
    // The column's bytes (text or blob) without a copy; valid only until the
    // statement steps, resets or ends. NULL reads as empty.
    std::string_view columnBytesView(int index) const;

private:
    friend class Connection;
    explicit Statement(sqlite3_stmt* statement) noexcept : statement_(statement) {}
    int checkedColumn(int index) const;
    void check(int result) const;

    sqlite3_stmt* statement_ = nullptr;
};

class Database;

// The database as seen from inside one read, write or migration.
class Connection {
public:
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Exactly one statement.
    Statement prepare(std::string_view sql);
    // Runs one statement to its end with the values bound in order.
    void execute(std::string_view sql, const std::vector<SQLValue>& values = {});
    // Runs every statement of the text, without arguments (schema scripts).
    void executeScript(std::string_view sql);
    // Calls onRow for each result row, in order.
    void query(std::string_view sql, const std::vector<SQLValue>& values,
               const std::function<void(const Statement&)>& onRow);

    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    // Where the database's content stands, as seen by this access: equal
    // stamps from two accesses of one Database mean that no row changed in
    // between, through this connection or any other (another process
    // included). Taking it starts the access's read, so the rows read
    // afterwards in the same access are the ones it stands for.
    struct ChangeStamp {
        std::int64_t othersCommitted = 0;
        std::int64_t ownChanges = 0;
        friend bool operator==(const ChangeStamp&, const ChangeStamp&) = default;
    };
    ChangeStamp changeStamp();
    std::int64_t lastInsertRowid() const;

private:
    friend class Database;
    Connection(Database& database, sqlite3* handle) noexcept
        : database_(database), handle_(handle) {}
    void requireInsideAccess() const;

    Database& database_;
    sqlite3* handle_;
};

struct Migration {
    std::string identifier;
    std::function<void(Connection&)> apply;
};

struct DatabaseOptions {
    bool readOnly = false;
    // How long an access waits for another connection's lock before it
    // fails with SQLITE_BUSY.
    std::chrono::milliseconds busyTimeout{5000};
};

// One connection to one database file (created when missing unless opened
// read-only), with foreign keys enforced and every commit on disk, the
// removal of its rollback journal included, before the access returns.
// Any thread may call it; calls run one after another. Calls do not nest:
// reaching the database again from inside one of its own accesses fails at
// once instead of deadlocking.
class Database {
public:
    explicit Database(const std::string& path, DatabaseOptions options = {});
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // fn runs inside BEGIN DEFERRED ... COMMIT.
    template <typename Fn>
    auto read(Fn&& fn) {
        return run(Access::read, std::forward<Fn>(fn));
    }

    // fn runs inside BEGIN IMMEDIATE ... COMMIT; when fn throws, the
    // transaction is rolled back and the exception passed on unchanged.
    template <typename Fn>
    auto write(Fn&& fn) {
        return run(Access::write, std::forward<Fn>(fn));
    }

    // Applies, in order, each migration whose identifier is not yet recorded,
    // each in a transaction of its own that also records the identifier.
    // Foreign keys are off while a migration runs and checked before it
    // commits. An applied migration is never run again.
    void migrate(const std::vector<Migration>& migrations);

private:
    friend class Connection;
    enum class Access { read, write };

    template <typename Fn>
    auto run(Access access, Fn&& fn) {
        using Result = std::decay_t<std::invoke_result_t<Fn&, Connection&>>;
        if constexpr (std::is_void_v<Result>) {
            transact(access, [&](Connection& connection) { fn(connection); });
        } else {
            std::optional<Result> result;
            transact(access, [&](Connection& connection) { result.emplace(fn(connection)); });
            return std::move(*result);
        }
    }

    void transact(Access access, const std::function<void(Connection&)>& fn);
    bool heldByThisThread() const noexcept;
    // Before the first access, as the database is held for it.
    void makeCommitsDurable();

    sqlite3* handle_ = nullptr;
    bool commitsDurable_ = false;
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
};

}  // namespace support
