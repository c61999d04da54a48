#include "common/sqlite.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/temp_dir.h"

namespace vornu::sqlite {
namespace {

class SqliteTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::filesystem::path db_path = dir / "cache.sqlite3";
  Database open() {
    auto db = Database::open(db_path);
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error());
    return std::move(*db);
  }
};

TEST_F(SqliteTest, PositionalBindingAndStrictGetters) {
  auto db = open();
  ASSERT_TRUE(db.exec("CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER, note TEXT)"));
  auto insert = db.prepare("INSERT INTO t (id, n, note) VALUES (?1, ?2, ?3)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->bind_all(std::string("a"), std::int64_t{7}, std::optional<std::string>()));
  ASSERT_TRUE(insert->run());
  insert->reset();
  ASSERT_TRUE(insert->bind_all(std::string("b"), std::string("12"), std::optional<std::string>("x")));
  ASSERT_TRUE(insert->run());

  auto select = db.prepare("SELECT id, n, note FROM t ORDER BY id");
  ASSERT_TRUE(select);
  ASSERT_TRUE(*select->step());
  EXPECT_EQ(*select->text(0), "a");
  EXPECT_EQ(*select->int64(1), 7);
  EXPECT_EQ(*select->optional_text(2), std::nullopt);
  auto null_required = select->text(2);
  ASSERT_FALSE(null_required);
  EXPECT_EQ(null_required.error(), "Invalid column type Null at index: 2, name: note");
  ASSERT_TRUE(*select->step());
  // "12" was bound as text into an INTEGER column: affinity stores it as an integer,
  // but a text read of an integer is still refused rather than coerced.
  EXPECT_EQ(select->text(1).error(), "Invalid column type Integer at index: 1, name: n");
  EXPECT_EQ(select->int64(0).error(), "Invalid column type Text at index: 0, name: id");
  EXPECT_FALSE(*select->step());
}

TEST_F(SqliteTest, ErrorsAreSqlitesOwnTexts) {
  auto db = open();
  EXPECT_EQ(db.exec("CREATE TABLE").error(), "incomplete input");
  EXPECT_EQ(db.prepare("SELECT * FROM missing").error(), "no such table: missing");
  auto bad = Database::open(dir / "no-such-folder" / "x.sqlite3");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unable to open database file");
}

TEST_F(SqliteTest, TransactionRollsBackOnScopeExitUnlessCommitted) {
  auto db = open();
  ASSERT_TRUE(db.exec("CREATE TABLE t (v INTEGER)"));
  {
    auto tx = Transaction::begin(db, TransactionKind::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)"));
  }
  {
    auto tx = Transaction::begin(db, TransactionKind::Deferred);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  auto count = db.prepare("SELECT group_concat(v) FROM t");
  ASSERT_TRUE(*count->step());
  EXPECT_EQ(*count->text(0), "2");
}

TEST_F(SqliteTest, BusyTimeOutWaitsForAnotherWriter) {
  auto first = open();
  ASSERT_TRUE(first.exec("CREATE TABLE t (v INTEGER)"));
  auto second = open();
  ASSERT_TRUE(first.exec("BEGIN IMMEDIATE"));
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)first.exec("COMMIT");
  });
  // Waits for the lock instead of failing at once with "database is locked".
  EXPECT_TRUE(second.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (1); COMMIT"));
  releaser.join();
}

TEST_F(SqliteTest, StatementHookSeesEachStatementOnce) {
  auto db = open();
  std::vector<std::string> seen;
  set_statement_hook([&](std::string_view sql) { seen.emplace_back(sql); });
  ASSERT_TRUE(db.exec("CREATE TABLE t (v INTEGER)"));
  auto select = db.prepare("SELECT v FROM t");
  (void)select->step();
  (void)select->step();
  set_statement_hook(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"CREATE TABLE t (v INTEGER)", "SELECT v FROM t"}));
}

}  // namespace
}  // namespace vornu::sqlite

namespace vornu::sqlite {
namespace {

TEST_F(SqliteTest, CachedStatementsAreReusedResetAndSafeWhenNested) {
  auto db = open();
  ASSERT_TRUE(db.exec("CREATE TABLE t (v INTEGER)"));
  const std::string_view insert = "INSERT INTO t (v) VALUES (?1)";
  sqlite3_stmt* first_handle = nullptr;
  for (std::int64_t v = 1; v <= 3; ++v) {
    auto stmt = db.prepare_cached(insert);
    ASSERT_TRUE(stmt);
    if (first_handle == nullptr) first_handle = stmt->handle();
    EXPECT_EQ(stmt->handle(), first_handle);  // prepared once
    ASSERT_TRUE(stmt->bind(1, v));
    ASSERT_TRUE(stmt->run());
  }
  // A cached SELECT left mid-way is reset on return: the next lease starts over.
  {
    auto select = db.prepare_cached("SELECT v FROM t ORDER BY v");
    ASSERT_TRUE(*select->step());
    EXPECT_EQ(*select->int64(0), 1);
    // Nested use of the same text gets its own statement.
    auto nested = db.prepare_cached("SELECT v FROM t ORDER BY v");
    EXPECT_NE(nested->handle(), select->handle());
    ASSERT_TRUE(*nested->step());
    EXPECT_EQ(*nested->int64(0), 1);
  }
  auto again = db.prepare_cached("SELECT v FROM t ORDER BY v");
  ASSERT_TRUE(*again->step());
  EXPECT_EQ(*again->int64(0), 1);
  // Bindings were cleared: an unbound parameter reads as NULL.
  {
    auto bound = db.prepare_cached("SELECT ?1 IS NULL");
    ASSERT_TRUE(bound->bind(1, std::int64_t{5}));
    ASSERT_TRUE(*bound->step());
    EXPECT_EQ(*bound->int64(0), 0);
  }
  auto unbound = db.prepare_cached("SELECT ?1 IS NULL");
  ASSERT_TRUE(*unbound->step());
  EXPECT_EQ(*unbound->int64(0), 1);
}

}  // namespace
}  // namespace vornu::sqlite
