#pragma once
// A thin RAII layer over the SQLite C API. Error texts are SQLite's own
// (sqlite3_errmsg), except the typed getters' column errors, which name the column.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vornu::sqlite {

class Statement;

class Database {
 public:
  // Opens read-write, creating the file when missing (SQLITE_OPEN_READWRITE |
  // SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX unless `flags` says otherwise) and
  // sets the busy time-out in milliseconds.
  static Result<Database> open(const std::filesystem::path& path, int busy_timeout_ms = 5000, int flags = 0);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs one or more statements without parameters (a schema batch).
  Status exec(std::string_view sql);
  // Prepares one statement.
  Result<Statement> prepare(std::string_view sql);
  // The same, but kept prepared on this connection for the next call with the same
  // text (hot loops prepare each statement once). The statement is reset and its
  // bindings cleared when the returned object goes; while it is in use, a second
  // call with the same text prepares a fresh one. It must not outlive the Database.
  Result<Statement> prepare_cached(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  int changes() const;
  std::string error_message() const;
  sqlite3* handle() const { return db_; }

 private:
  explicit Database(sqlite3* db);
  friend class Statement;
  struct StatementCache;
  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> cache_;
};

// The type of a value as SQLite stores it.
enum class ValueType { Integer, Real, Text, Blob, Null };

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Positional parameters ?1, ?2, … (1-based). A nullopt binds NULL.
  Status bind(int index, std::string_view value);
  Status bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Status bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Status bind(int index, std::int64_t value);
  Status bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Status bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Status bind(int index, double value);
  Status bind(int index, std::nullopt_t);
  Status bind(int index, const std::optional<std::string>& value);
  Status bind(int index, const std::optional<std::int64_t>& value);

  // Binds each argument to ?1, ?2, … in turn; stops at the first failure.
  template <class... Args>
  Status bind_all(const Args&... args) {
    int index = 0;
    Status status;
    ((status = status ? bind(++index, args) : status), ...);
    return status;
  }

  // Steps once: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to completion, ignoring rows.
  Status run();
  // Resets so that the statement can run again with new bindings.
  void reset();
  // A key lookup: resets, binds `key` to ?1, steps once and reads column 0 of the
  // row as text; std::nullopt when there is no row.
  Result<std::optional<std::string>> lookup_text(std::string_view key);

  int column_count() const;
  ValueType column_type(int column) const;
  std::string column_name(int column) const;

  // Strict getters: no coercion. A NULL where a value is required, or a value of
  // another storage class, fails with "Invalid column type <Type> at index: N, name: NAME".
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;
  // The same texts borrowed from the statement: valid until the next step or reset.
  Result<std::string_view> text_view(int column) const;
  Result<std::optional<std::string_view>> optional_text_view(int column) const;
  Result<std::int64_t> int64(int column) const;
  Result<std::optional<std::int64_t>> optional_int64(int column) const;
  Result<double> real(int column) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Database;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  std::string type_error(int column) const;
  void release();
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  bool started_ = false;
  Database::StatementCache* cache_ = nullptr;  // set when the statement is lent from a cache
};

enum class TransactionKind { Deferred, Immediate };

// BEGIN on construction (through begin()), ROLLBACK on scope exit unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Database& db, TransactionKind kind);
  Transaction(Transaction&& other) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();
  Status rollback();

 private:
  explicit Transaction(Database& db) : db_(&db) {}
  Database* db_;
  bool open_ = true;
};

// Test hook: called with a statement's SQL text just before its first step.
// Lets a test stage a race at an exact point of an operation. Empty in the product.
using StatementHook = std::function<void(std::string_view sql)>;
void set_statement_hook(StatementHook hook);

// Prepares, binds ?1, ?2, … and steps to completion: one statement that returns no rows.
template <class... Args>
Status run_statement(Database& db, std::string_view sql, const Args&... args) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(args...); !bound) return bound;
  return stmt->run();
}

// Prepares, binds ?1, ?2, … and reads column 0 of the first row as a flag, as a
// SELECT EXISTS(…) answers: false when there is no row.
template <class... Args>
Result<bool> query_flag(Database& db, std::string_view sql, const Args&... args) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(args...); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return false;
  auto value = stmt->int64(0);
  if (!value) return fail(value.error());
  return *value != 0;
}

}  // namespace vornu::sqlite
