#include "support/sqlite.hpp"

#include "support/error.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <set>

#include "sqlite_system_errors.hpp"

namespace support {

namespace {

// What this thread's database is doing: set for the opening and for each
// access, so that an error made inside says so.
thread_local SQLiteAccess currentAccess = SQLiteAccess::open;

class AccessScope {
public:
    explicit AccessScope(SQLiteAccess access) : previous_(currentAccess) {
        currentAccess = access;
        sqlite_system_errors::forget();
    }
    ~AccessScope() { currentAccess = previous_; }
    AccessScope(const AccessScope&) = delete;
    AccessScope& operator=(const AccessScope&) = delete;

private:
    SQLiteAccess previous_;
};

// The system's error noted for a failure of the file system (I/O, a full
// disk, a file that cannot be opened, and a read that failed and SQLite
// reports as a damaged file); nothing for SQLite's own verdicts, which
// none stands behind.
int systemErrorBehind(int code) {
    switch (code & 0xff) {
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return sqlite_system_errors::take();
    default: return 0;
    }
}

SQLiteError sqliteError(int code, std::string description) {
    return SQLiteError(code, std::move(description), currentAccess, systemErrorBehind(code));
}

// The connection's extended code and message when they belong to this
// failure; SQLite's fixed text for the code otherwise.
[[noreturn]] void throwResult(sqlite3* handle, int result) {
    if (handle != nullptr) {
        const int extended = sqlite3_extended_errcode(handle);
        if ((extended & 0xff) == (result & 0xff)) {
            throw sqliteError(extended, sqlite3_errmsg(handle));
        }
    }
    throw sqliteError(result, sqlite3_errstr(result));
}

[[noreturn]] void throwMisuse(const char* description) {
    throw sqliteError(SQLITE_MISUSE, description);
}

void executeSQL(sqlite3* handle, const char* sql) {
    const int result = sqlite3_exec(handle, sql, nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) throwResult(handle, result);
}

bool insideTransaction(sqlite3* handle) { return sqlite3_get_autocommit(handle) == 0; }

// Rolls back whatever transaction is still open. SQLite may already have
// rolled it back itself (I/O errors, SQLITE_FULL, a busy commit).
void rollBack(sqlite3* handle) noexcept {
    if (insideTransaction(handle)) sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
}

int checkedLength(std::size_t byteCount) {
    if (byteCount > static_cast<std::size_t>(INT_MAX)) {
        throw sqliteError(SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG));
    }
    return static_cast<int>(byteCount);
}

}  // namespace

// ---- SQLiteError

std::optional<SQLiteAccess> accessNamedBy(int code) noexcept {
    switch (code) {
    case SQLITE_IOERR_READ:
    case SQLITE_IOERR_SHORT_READ:
    case SQLITE_IOERR_CORRUPTFS: return SQLiteAccess::read;
    case SQLITE_IOERR_WRITE:
    case SQLITE_IOERR_FSYNC:
    case SQLITE_IOERR_DIR_FSYNC:
    case SQLITE_IOERR_TRUNCATE:
    case SQLITE_IOERR_DELETE: return SQLiteAccess::write;
    default: break;
    }
    switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return SQLiteAccess::read;
    case SQLITE_FULL:
    case SQLITE_READONLY: return SQLiteAccess::write;
    default: return std::nullopt;
    }
}

SQLiteFailureKind failureKindOf(int code) noexcept {
    if (code == SQLITE_READONLY_DBMOVED) return SQLiteFailureKind::moved;
    switch (code & 0xff) {
    case SQLITE_FULL: return SQLiteFailureKind::full;
    case SQLITE_IOERR: return SQLiteFailureKind::io;
    case SQLITE_READONLY: return SQLiteFailureKind::readOnly;
    case SQLITE_PERM: return SQLiteFailureKind::permission;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return SQLiteFailureKind::busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return SQLiteFailureKind::damaged;
    case SQLITE_CANTOPEN: return SQLiteFailureKind::cannotOpen;
    case SQLITE_NOMEM: return SQLiteFailureKind::noMemory;
    default: return SQLiteFailureKind::other;
    }
}

std::optional<int> resultCodeOfMessage(std::string_view message) noexcept {
    for (const int code : {SQLITE_FULL, SQLITE_IOERR, SQLITE_READONLY, SQLITE_PERM, SQLITE_BUSY, SQLITE_LOCKED,
                           SQLITE_CORRUPT, SQLITE_NOTADB, SQLITE_CANTOPEN, SQLITE_NOMEM}) {
        // A locked table's message names the table after a colon.
        const std::string_view own = sqlite3_errstr(code);
        if (message == own || (message.starts_with(own) && message.substr(own.size()).starts_with(':'))) return code;
    }
    return std::nullopt;
}

SQLiteError::SQLiteError(int code, std::string message, SQLiteAccess access, int systemError)
    : Error(std::string(kSQLiteDomain), code, std::move(message),
            systemError != 0 ? std::make_shared<Error>(posixError(systemError)) : nullptr),
      // Opening reads the file's header too: what fails there stays a
      // failure to open.
      access_(access == SQLiteAccess::open ? access : accessNamedBy(code).value_or(access)) {}

// ---- SQLValue

SQLValue::SQLValue(const std::optional<std::string>& text) {
    if (text) {
        type_ = Type::text;
        bytes_ = *text;
    }
}

SQLValue::SQLValue(const std::vector<std::uint8_t>& bytes)
    : type_(Type::blob), bytes_(bytes.begin(), bytes.end()) {}

SQLValue SQLValue::blob(std::string_view bytes) {
    SQLValue value;
    value.type_ = Type::blob;
    value.bytes_ = std::string(bytes);
    return value;
}

// ---- Statement

Statement::Statement(Statement&& other) noexcept : statement_(other.statement_) {
    other.statement_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(statement_);
        statement_ = other.statement_;
        other.statement_ = nullptr;
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(statement_); }

void Statement::check(int result) const {
    if (result != SQLITE_OK) throwResult(sqlite3_db_handle(statement_), result);
}

int Statement::parameterCount() const { return sqlite3_bind_parameter_count(statement_); }

void Statement::bindNull(int index) { check(sqlite3_bind_null(statement_, index)); }

void Statement::bindInt64(int index, std::int64_t value) {
    check(sqlite3_bind_int64(statement_, index, value));
}

void Statement::bindDouble(int index, double value) {
    check(sqlite3_bind_double(statement_, index, value));
}

void Statement::bindText(int index, std::string_view text) {
    // With its length, never up to a terminator: keys may hold U+0000.
    // data() of an empty view may be null, which SQLite would bind as NULL.
    const char* bytes = text.data() != nullptr ? text.data() : "";
    check(sqlite3_bind_text64(statement_, index, bytes, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bindBlob(int index, const void* data, std::size_t byteCount) {
    // A null pointer binds NULL; an empty blob must stay a zero-length blob.
    static const char empty = 0;
    const void* bytes = data != nullptr ? data : &empty;
    check(sqlite3_bind_blob64(statement_, index, bytes, byteCount, SQLITE_TRANSIENT));
}

void Statement::bind(int index, const SQLValue& value) {
    switch (value.type()) {
    case SQLValue::Type::null: bindNull(index); break;
    case SQLValue::Type::integer: bindInt64(index, value.integer()); break;
    case SQLValue::Type::real: bindDouble(index, value.real()); break;
    case SQLValue::Type::text: bindText(index, value.bytes()); break;
    case SQLValue::Type::blob: bindBlob(index, value.bytes().data(), value.bytes().size()); break;
    }
}

void Statement::bind(std::string_view parameterName, const SQLValue& value) {
    const int index = sqlite3_bind_parameter_index(statement_, std::string(parameterName).c_str());
    if (index == 0) throw sqliteError(SQLITE_RANGE, sqlite3_errstr(SQLITE_RANGE));
    bind(index, value);
}

void Statement::bindAll(const std::vector<SQLValue>& values) {
    if (values.size() != static_cast<std::size_t>(parameterCount())) {
        throwMisuse("Statement argument count does not match its parameters");
    }
    for (std::size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i) + 1, values[i]);
}

bool Statement::step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    throwResult(sqlite3_db_handle(statement_), result);
}

void Statement::reset() {
    // The code sqlite3_reset returns repeats the last step's failure, which
    // that step already reported.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

int Statement::columnCount() const { return sqlite3_column_count(statement_); }

int Statement::checkedColumn(int index) const {
    // Without a current row, or outside the columns, SQLite answers NULL;
    // reading there is a fault of the caller.
    if (index < 0 || index >= sqlite3_data_count(statement_)) {
        throw sqliteError(SQLITE_RANGE, sqlite3_errstr(SQLITE_RANGE));
    }
    return index;
}

std::string Statement::columnName(int index) const {
    if (index < 0 || index >= columnCount()) {
        throw sqliteError(SQLITE_RANGE, sqlite3_errstr(SQLITE_RANGE));
    }
    const char* name = sqlite3_column_name(statement_, index);
    if (name == nullptr) throw sqliteError(SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM));
    return name;
}

std::optional<int> Statement::columnIndex(std::string_view name) const {
    const int count = columnCount();
    for (int i = 0; i < count; ++i) {
        const char* columnName = sqlite3_column_name(statement_, i);
        if (columnName != nullptr && name == columnName) return i;
    }
    return std::nullopt;
}

Statement::ColumnType Statement::columnType(int index) const {
    switch (sqlite3_column_type(statement_, checkedColumn(index))) {
    case SQLITE_INTEGER: return ColumnType::integer;
    case SQLITE_FLOAT: return ColumnType::real;
    case SQLITE_TEXT: return ColumnType::text;
    case SQLITE_BLOB: return ColumnType::blob;
    default: return ColumnType::null;
    }
}

bool Statement::isNull(int index) const { return columnType(index) == ColumnType::null; }

std::int64_t Statement::columnInt64(int index) const {
    return sqlite3_column_int64(statement_, checkedColumn(index));
}

double Statement::columnDouble(int index) const {
    return sqlite3_column_double(statement_, checkedColumn(index));
}

std::string Statement::columnText(int index) const {
    const int column = checkedColumn(index);
    // The pointer first, then the length, as SQLite requires.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    const int byteCount = sqlite3_column_bytes(statement_, column);
    if (text == nullptr) {
        if (sqlite3_column_type(statement_, column) != SQLITE_NULL && byteCount != 0) {
            throw sqliteError(SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM));
        }
        return {};
    }
    return std::string(text, static_cast<std::size_t>(byteCount));
}

std::string_view Statement::columnBytesView(int index) const {
    const int column = checkedColumn(index);
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    const int byteCount = sqlite3_column_bytes(statement_, column);
    if (bytes == nullptr) {
        if (byteCount != 0) throw sqliteError(SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM));
        return {};
    }
    return std::string_view(bytes, static_cast<std::size_t>(byteCount));
}

std::string Statement::columnBlobString(int index) const { return std::string(columnBytesView(index)); }

std::vector<std::uint8_t> Statement::columnBlob(int index) const {
    const std::string bytes = columnBlobString(index);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// ---- Connection

void Connection::requireInsideAccess() const {
    if (!database_.heldByThisThread()) {
        throwMisuse("Database connection used outside its access");
    }
}

Statement Connection::prepare(std::string_view sql) {
    requireInsideAccess();
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int result = sqlite3_prepare_v2(handle_, sql.data(), checkedLength(sql.size()), &raw, &tail);
    if (result != SQLITE_OK) throwResult(handle_, result);
    Statement statement(raw);
    if (raw == nullptr) throwMisuse("SQL text holds no statement");

    // Whatever follows must be blank or comments only, or it would be
    // silently ignored.
    const char* end = sql.data() + sql.size();
    if (tail != nullptr && tail < end) {
        sqlite3_stmt* next = nullptr;
        const int nextResult =
            sqlite3_prepare_v2(handle_, tail, static_cast<int>(end - tail), &next, nullptr);
        sqlite3_finalize(next);
        if (nextResult != SQLITE_OK) throwResult(handle_, nextResult);
        if (next != nullptr) throwMisuse("SQL text holds more than one statement");
    }
    return statement;
}

void Connection::execute(std::string_view sql, const std::vector<SQLValue>& values) {
    Statement statement = prepare(sql);
    statement.bindAll(values);
    while (statement.step()) {
    }
}

void Connection::executeScript(std::string_view sql) {
    requireInsideAccess();
    const char* next = sql.data();
    const char* end = sql.data() + sql.size();
    while (next != nullptr && next < end) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        const int result =
            sqlite3_prepare_v2(handle_, next, static_cast<int>(end - next), &raw, &tail);
        if (result != SQLITE_OK) throwResult(handle_, result);
        if (raw == nullptr) break;  // only blanks or comments remain
        Statement statement(raw);
        while (statement.step()) {
        }
        next = tail;
    }
}

void Connection::query(std::string_view sql, const std::vector<SQLValue>& values,
                       const std::function<void(const Statement&)>& onRow) {
    Statement statement = prepare(sql);
    statement.bindAll(values);
    while (statement.step()) onRow(statement);
}

std::int64_t Connection::changes() const {
    requireInsideAccess();
    return sqlite3_changes64(handle_);
}

Connection::ChangeStamp Connection::changeStamp() {
    requireInsideAccess();
    // data_version moves with every commit of another connection; this
    // connection's own changes count in total_changes, which counts every
    // changed row, also of a transaction rolled back later (then the stamp
    // only moves without need).
    ChangeStamp stamp;
    Statement statement = prepare("PRAGMA data_version");
    if (!statement.step()) throw sqliteError(SQLITE_ERROR, sqlite3_errstr(SQLITE_ERROR));
    stamp.othersCommitted = statement.columnInt64(0);
    stamp.ownChanges = sqlite3_total_changes64(handle_);
    return stamp;
}

std::int64_t Connection::lastInsertRowid() const {
    requireInsideAccess();
    return sqlite3_last_insert_rowid(handle_);
}

// ---- Database

Database::Database(const std::string& path, DatabaseOptions options) {
    const AccessScope opening(SQLiteAccess::open);
    // SQLite takes a terminated path; a path cut at an embedded NUL would
    // name another file.
    if (path.find('\0') != std::string::npos) {
        throw sqliteError(SQLITE_CANTOPEN, sqlite3_errstr(SQLITE_CANTOPEN));
    }
    int flags = options.readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // Accesses are serialized by the mutex below; SQLite's own mutex stays on
    // because a statement may still be finalized after its access ended.
    flags |= SQLITE_OPEN_FULLMUTEX;
#ifdef SQLITE_OPEN_EXRESCODE
    flags |= SQLITE_OPEN_EXRESCODE;
#endif
    sqlite3* handle = nullptr;
    const int result = sqlite3_open_v2(path.c_str(), &handle, flags, sqlite_system_errors::recordingFileSystem());
    if (result != SQLITE_OK) {
        if (handle == nullptr) throw sqliteError(result, sqlite3_errstr(result));
        SQLiteError error = sqliteError(sqlite3_extended_errcode(handle), sqlite3_errmsg(handle));
        sqlite3_close_v2(handle);
        throw error;
    }
    try {
        sqlite3_extended_result_codes(handle, 1);
        const auto timeout = options.busyTimeout.count();
        sqlite3_busy_timeout(handle, static_cast<int>(std::clamp<decltype(timeout)>(timeout, 0, INT_MAX)));
        executeSQL(handle, "PRAGMA foreign_keys = ON");
    } catch (...) {
        sqlite3_close_v2(handle);
        throw;
    }
    handle_ = handle;
}

Database::~Database() { sqlite3_close_v2(handle_); }

void Database::makeCommitsDurable() {
    if (commitsDurable_) return;
    // A commit is on disk before the access returns, the removal of its
    // rollback journal included (its folder is synced after it): callers
    // act on what they just recorded, as a filing goes on to the files of
    // the step it recorded, and a journal that a power cut brings back would
    // roll that record back while the files stay. The rollback journal
    // itself stays: the file keeps the form every earlier version reads,
    // with no companion files beside it. Set at the first access, since it
    // reads the file: opening still touches nothing.
    executeSQL(handle_, "PRAGMA synchronous = EXTRA");
    commitsDurable_ = true;
}

bool Database::heldByThisThread() const noexcept {
    return owner_.load() == std::this_thread::get_id();
}

namespace {

// Holds the database for one access and marks it as this thread's, so that
// a nested access is refused rather than waiting forever on itself.
class Hold {
public:
    Hold(std::mutex& mutex, std::atomic<std::thread::id>& owner) : lock_(mutex), owner_(owner) {
        owner_.store(std::this_thread::get_id());
    }
    ~Hold() { owner_.store(std::thread::id()); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    std::lock_guard<std::mutex> lock_;
    std::atomic<std::thread::id>& owner_;
};

}  // namespace

void Database::transact(Access access, const std::function<void(Connection&)>& fn) {
    if (heldByThisThread()) throwMisuse("Database accessed again from inside its own access");
    Hold hold(mutex_, owner_);
    const AccessScope scope(access == Access::write ? SQLiteAccess::write : SQLiteAccess::read);
    makeCommitsDurable();
    executeSQL(handle_, access == Access::write ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
    Connection connection(*this, handle_);
    try {
        fn(connection);
        executeSQL(handle_, "COMMIT");
    } catch (...) {
        rollBack(handle_);
        throw;
    }
}

void Database::migrate(const std::vector<Migration>& migrations) {
    if (heldByThisThread()) throwMisuse("Database accessed again from inside its own access");
    std::set<std::string_view> identifiers;
    for (const Migration& migration : migrations) {
        if (!identifiers.insert(migration.identifier).second) {
            throwMisuse("Migration identifier registered twice");
        }
    }

    Hold hold(mutex_, owner_);
    const AccessScope scope(SQLiteAccess::write);
    makeCommitsDurable();
    Connection connection(*this, handle_);
    executeSQL(handle_, "CREATE TABLE IF NOT EXISTS db_migrations (identifier TEXT PRIMARY KEY NOT NULL)");

    auto isApplied = [&](const std::string& identifier) {
        Statement statement = connection.prepare("SELECT 1 FROM db_migrations WHERE identifier = ?");
        statement.bindText(1, identifier);
        return statement.step();
    };

    for (const Migration& migration : migrations) {
        {
            executeSQL(handle_, "BEGIN DEFERRED");
            bool applied = false;
            try {
                applied = isApplied(migration.identifier);
                executeSQL(handle_, "COMMIT");
            } catch (...) {
                rollBack(handle_);
                throw;
            }
            if (applied) continue;
        }

        // A schema change may rebuild tables; the references are checked as a
        // whole before the migration commits. The pragma has no effect
        // inside a transaction, so it is switched here.
        try {
            executeSQL(handle_, "PRAGMA foreign_keys = OFF");
            executeSQL(handle_, "BEGIN IMMEDIATE");
            // Another connection may have applied it since the look above.
            if (!isApplied(migration.identifier)) {
                migration.apply(connection);
                Statement check = connection.prepare("PRAGMA foreign_key_check");
                if (check.step()) {
                    throw sqliteError(SQLITE_CONSTRAINT_FOREIGNKEY,
                                      "FOREIGN KEY constraint failed");
                }
                connection.execute("INSERT INTO db_migrations (identifier) VALUES (?)",
                                   {migration.identifier});
            }
            executeSQL(handle_, "COMMIT");
        } catch (...) {
            rollBack(handle_);
            sqlite3_exec(handle_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
            throw;
        }
        executeSQL(handle_, "PRAGMA foreign_keys = ON");
    }
}

}  // namespace support
