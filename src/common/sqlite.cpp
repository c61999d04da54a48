/*
 * Wraps a SQLite connection, its prepared statements and its transactions in owning objects,
 * turning SQLite's result codes into error results. A Database hands out Statements, which are
 * bound, stepped and then read column by column. A destroyed Statement either finalises its handle
 * or, when it came from the connection's cache, gives it back for reuse. Transactions run their
 * SQL through the same Database. A process-wide hook, guarded by a mutex and an atomic flag, sees
 * the SQL text before it runs.
 */
#include "common/sqlite.h"

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace vornu::sqlite {
namespace {

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
StatementHook& hook() {
  static StatementHook h;
  return h;
}
// Read on every statement's first step; the product never sets a hook.
std::atomic<bool> hook_set{false};

// Copied out so that a hook may itself run statements (on another connection).
void fire_hook(std::string_view sql) {
  // With no hook set, this costs one atomic load and takes no lock. Otherwise the lock covers just
  // the copy: a hook that runs a statement re-enters this function, and the mutex is not
  // recursive.
  if (!hook_set.load(std::memory_order_acquire)) return;
  StatementHook h;
  {
    std::lock_guard lock(hook_mutex());
    h = hook();
  }
  if (h) h(sql);
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

void set_statement_hook(StatementHook h) {
  std::lock_guard lock(hook_mutex());
  // The flag is taken from h before the move below empties it. A thread that already sees the flag
  // set waits on the mutex until the hook itself is in place.
  hook_set.store(static_cast<bool>(h), std::memory_order_release);
  hook() = std::move(h);
}

// Owns the handles of all cached statements, lent or not, and finalises them when it goes. A lent
// Statement only borrows its handle and must be gone by then.
struct Database::StatementCache {
  struct Entry {
    sqlite3_stmt* stmt = nullptr;
    bool lent = false;
  };
  // Looked up by the caller's view of the SQL: a hot loop builds no key text per call.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> entries;
  // Lets a returning statement find its entry by handle, without its SQL text.
  std::unordered_map<sqlite3_stmt*, Entry*> by_handle;  // nodes of `entries` do not move
  ~StatementCache() {
    for (auto& [sql, entry] : entries) sqlite3_finalize(entry.stmt);
  }
};

Database::Database(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>()) {}

Result<Database> Database::open(const std::filesystem::path& path, int busy_timeout_ms, int flags) {
  if (flags == 0) flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The message is copied before the close, because it belongs to the connection. SQLite usually
    // supplies a handle even when opening fails, and that handle must still be closed; closing a
    // null one does nothing.
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return fail(message);
  }
  sqlite3_extended_result_codes(db, 0);
  if (sqlite3_busy_timeout(db, busy_timeout_ms) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db);
    sqlite3_close(db);
    return fail(message);
  }
  return Database(db);
}

// The cache lives on the heap and keeps its address, so statements lent before the move can still
// return to it.
Database::Database(Database&& other) noexcept : db_(other.db_), cache_(std::move(other.cache_)) { other.db_ = nullptr; }
Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    // Kept statements are finalised before their connection is closed. Closing a null handle, as a
    // moved-from object has, does nothing.
    cache_.reset();
    sqlite3_close_v2(db_);
    db_ = other.db_;
    cache_ = std::move(other.cache_);
    other.db_ = nullptr;
  }
  return *this;
}
Database::~Database() {
  cache_.reset();  // finalises the kept statements before the connection closes
  sqlite3_close_v2(db_);
}

// Has three outcomes: a free entry is lent out again, an entry in use yields an independent
// statement that is finalised after use, and new text is prepared and stored. A failed prepare
// leaves the cache unchanged.
Result<Statement> Database::prepare_cached(std::string_view sql) {
  auto it = cache_->entries.find(sql);
  if (it != cache_->entries.end() && !it->second.lent) {
    it->second.lent = true;
    Statement statement(it->second.stmt, db_);
    statement.cache_ = cache_.get();
    return statement;
  }
  auto fresh = prepare(sql);
  if (!fresh || it != cache_->entries.end()) return fresh;  // in use already: an uncached one
  // The key is copied, so the caller's SQL text need not live on. The cache now owns the handle;
  // setting the cache pointer on the returned object is what makes its release give the handle
  // back instead of finalising it.
  auto& entry = cache_->entries.try_emplace(std::string(sql)).first->second;
  entry.stmt = fresh->stmt_;
  entry.lent = true;
  cache_->by_handle[fresh->stmt_] = &entry;
  fresh->cache_ = cache_.get();
  return fresh;
}

Status Database::exec(std::string_view sql) {
  // sqlite3_exec needs terminated text, which a string_view does not promise.
  const std::string text(sql);
  fire_hook(sql);
  char* err = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string message = err != nullptr ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return fail(message);
  }
  return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so the text needs no terminator. Only the first statement is compiled,
  // as the position of any remaining text is not asked for.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    return fail(sqlite3_errmsg(db_));
  }
  return Statement(stmt, db_);
}

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Database::changes() const { return sqlite3_changes(db_); }
std::string Database::error_message() const { return sqlite3_errmsg(db_); }

Statement::Statement(Statement&& other) noexcept
    : stmt_(other.stmt_), db_(other.db_), started_(other.started_), cache_(other.cache_) {
  other.stmt_ = nullptr;
  other.cache_ = nullptr;
}
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = other.stmt_;
    db_ = other.db_;
    started_ = other.started_;
    cache_ = other.cache_;
    other.stmt_ = nullptr;
    other.cache_ = nullptr;
  }
  return *this;
}
Statement::~Statement() { release(); }

// Shared end of life for the destructor and move assignment. A moved-from statement has a null
// handle and is left alone.
void Statement::release() {
  if (stmt_ == nullptr) return;
  // Resetting ends a read still in progress and clearing drops the old values, so the next
  // borrower cannot run with parameters it did not bind. Only then is the entry marked free.
  if (cache_ != nullptr) {
    // Back to the connection's cache, ready for the next use.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    auto name = cache_->by_handle.find(stmt_);
    if (name != cache_->by_handle.end()) name->second->lent = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

#define VORNU_BIND_CHECK(expr) \
  if ((expr) != SQLITE_OK) return fail(sqlite3_errmsg(db_)); \
  return {}

Status Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may change
  // or go before the step.
  VORNU_BIND_CHECK(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Status Statement::bind(int index, std::int64_t value) { VORNU_BIND_CHECK(sqlite3_bind_int64(stmt_, index, value)); }
Status Statement::bind(int index, double value) { VORNU_BIND_CHECK(sqlite3_bind_double(stmt_, index, value)); }
Status Statement::bind(int index, std::nullopt_t) { VORNU_BIND_CHECK(sqlite3_bind_null(stmt_, index)); }
Status Statement::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind(index, std::nullopt);
}
Status Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind(index, std::nullopt);
}
#undef VORNU_BIND_CHECK

Result<bool> Statement::step() {
  // The hook fires once per execution, not per row: a query returning three rows takes four steps
  // but reports its SQL once. A reset arms it again.
  if (!started_) {
    started_ = true;
    fire_hook(sqlite3_sql(stmt_));
  }
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite3_errmsg(db_));
}

Status Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  started_ = false;
}

// Resetting first lets one prepared statement serve many keys in a loop. The result is a copy and
// survives the next reset. A row whose column 0 is NULL is an error, unlike a missing row.
Result<std::optional<std::string>> Statement::lookup_text(std::string_view key) {
  reset();
  if (auto bound = bind(1, key); !bound) return fail(bound.error());
  auto row = step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>();
  auto value = text(0);
  if (!value) return fail(value.error());
  return std::optional<std::string>(std::move(*value));
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

ValueType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return ValueType::Integer;
    case SQLITE_FLOAT: return ValueType::Real;
    case SQLITE_TEXT: return ValueType::Text;
    case SQLITE_BLOB: return ValueType::Blob;
    default: return ValueType::Null;
  }
}

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name != nullptr ? name : "";
}

// For a NULL in column 2 named id the text is "Invalid column type Null at index: 2, name: id".
std::string Statement::type_error(int column) const {
  return std::string("Invalid column type ") + type_name(sqlite3_column_type(stmt_, column)) +
         " at index: " + std::to_string(column) + ", name: " + column_name(column);
}

Result<std::string> Statement::text(int column) const {
  auto value = text_view(column);
  if (!value) return fail(value.error());
  return std::string(*value);
}

Result<std::string_view> Statement::text_view(int column) const {
  // The type is checked before the read, because sqlite3_column_text would convert a number to
  // text instead of refusing it.
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return fail(type_error(column));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // The byte count is asked for after the text pointer, so it describes that same UTF-8 text.
  // Using it keeps text with embedded zero bytes whole.
  return std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

Result<std::optional<std::string_view>> Statement::optional_text_view(int column) const {
  // One type check: the large reads (the snapshot, the merge) call this for most columns.
  const int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::optional<std::string_view>();
  if (type != SQLITE_TEXT) return fail(type_error(column));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return std::optional<std::string_view>(
      std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
  // Only NULL becomes an empty optional; any other non-text type goes on to the strict getter and
  // fails there.
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>();
  auto value = text(column);
  if (!value) return fail(value.error());
  return std::optional<std::string>(std::move(*value));
}

Result<std::int64_t> Statement::int64(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return fail(type_error(column));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::optional<std::int64_t>> Statement::optional_int64(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::int64_t>();
  auto value = int64(column);
  if (!value) return fail(value.error());
  return std::optional<std::int64_t>(*value);
}

Result<double> Statement::real(int column) const {
  // An integer is refused as well: a value stored as 3 rather than 3.0 fails here.
  if (sqlite3_column_type(stmt_, column) != SQLITE_FLOAT) return fail(type_error(column));
  return sqlite3_column_double(stmt_, column);
}

// Immediate takes the write lock at once, so contention shows up here; Deferred takes no lock
// until the first statement needs one. The Database must stay at its address while the transaction
// lives, since only a pointer to it is kept.
Result<Transaction> Transaction::begin(Database& db, TransactionKind kind) {
  auto status = db.exec(kind == TransactionKind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!status) return fail(status.error());
  return Transaction(db);
}

// The source is marked closed so that its destructor does not roll back the transaction the new
// object now owns.
Transaction::Transaction(Transaction&& other) noexcept : db_(other.db_), open_(other.open_) { other.open_ = false; }

Transaction::~Transaction() {
  if (open_) (void)rollback();
}

Status Transaction::commit() {
  auto status = db_->exec("COMMIT");
  // After a failed commit, for example on a busy database, the transaction still counts as open,
  // so the caller may retry or let the destructor roll back.
  if (status) open_ = false;
  return status;
}

Status Transaction::rollback() {
  // Cleared before the attempt, so the destructor does not try again even if the rollback fails.
  open_ = false;
  // A failed statement may already have ended the transaction; that is not an error here.
  if (sqlite3_get_autocommit(db_->handle()) != 0) return {};
  return db_->exec("ROLLBACK");
}

}  // namespace vornu::sqlite
