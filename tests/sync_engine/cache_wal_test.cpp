// The cache keeps a write-ahead log with synchronous=NORMAL: a commit waits for no disk
// sync, and still survives the process being killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_testbed.h"
#include "sync_engine/archive_purge.h"
#include "sync_engine/local_mutations.h"

namespace vornu::engine_tests {
namespace {

namespace fs = std::filesystem;

std::string pragma(sqlite::Database& db, const char* sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt.has_value());
  if (!stmt || !*stmt->step()) return "<none>";
  return stmt->column_type(0) == sqlite::ValueType::Integer ? std::to_string(*stmt->int64(0)) : *stmt->text(0);
}

TEST(CacheLog, OpensInTheWriteAheadLogWithNormalSync) {
  Testbed bed;
  auto db = bed.open();
  EXPECT_EQ(pragma(db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(pragma(db, "PRAGMA synchronous"), "1");  // NORMAL
  ASSERT_TRUE(db.exec("INSERT INTO sync_meta (key, value) VALUES ('k', 'v')").has_value());
  // The log and its index lie beside the database while it is open...
  EXPECT_TRUE(fs::exists(bed.db_path().string() + "-wal"));
  EXPECT_TRUE(fs::exists(bed.db_path().string() + "-shm"));
  // ...and the purge's compaction leaves no page of it behind.
  ASSERT_TRUE(sync_engine::sync_purge_archived_tasks_blocking(bed.app, 7).has_value());
  EXPECT_EQ(fs::file_size(bed.db_path().string() + "-wal"), 0u);
  ASSERT_TRUE(db.exec("INSERT INTO sync_meta (key, value) VALUES ('after', 'purge')").has_value());
  {
    sqlite::Database closing = std::move(db);
  }
  // Closing does not fold the log in (that would sync the disk at every operation's end):
  // the files stay, and the next connection reads the commits from them.
  EXPECT_GT(fs::file_size(bed.db_path().string() + "-wal"), 0u);
  EXPECT_EQ(bed.cell("SELECT value FROM sync_meta WHERE key = 'after'"), "purge");
}

TEST(CacheLog, StaysBoundedWhenEachOperationOpensItsOwnConnection) {
  Testbed bed;
  const std::string blob(100 * 1024, 'x');  // about 25 pages of the log per commit
  for (int i = 0; i < 120; ++i) {
    auto db = bed.open();
    auto write = db.prepare("INSERT INTO sync_meta (key, value) VALUES (?1, ?2)");
    ASSERT_TRUE(write.has_value());
    ASSERT_TRUE(write->bind_all("k" + std::to_string(i), blob).has_value());
    ASSERT_TRUE(write->run().has_value());
  }
  // A log folded in and emptied at 1,000 pages never holds many more; one that only
  // grows would hold all 3,000.
  const std::uintmax_t frame = 24 + 4096;
  EXPECT_LT(fs::file_size(bed.db_path().string() + "-wal"), 1100 * frame);
  EXPECT_EQ(bed.cell("SELECT COUNT(*) FROM sync_meta WHERE length(value) = 102400"), "120");
  auto db = bed.open();
  EXPECT_EQ(pragma(db, "PRAGMA integrity_check"), "ok");
}

// The first connection on the file reads the whole log again to rebuild its index, so
// a long log left by one operation (a merge) is folded in by the next open; a short
// one stays rather than syncing the disk at every open.
TEST(CacheLog, TheNextOpenFoldsInALongLogLeftBehind) {
  Testbed bed;
  const std::string wal = bed.db_path().string() + "-wal";
  const auto write_blob = [&](std::string_view key, std::size_t bytes) {
    auto db = bed.open();
    auto write = db.prepare("INSERT INTO sync_meta (key, value) VALUES (?1, ?2)");
    ASSERT_TRUE(write.has_value());
    ASSERT_TRUE(write->bind_all(key, std::string(bytes, 'x')).has_value());
    ASSERT_TRUE(write->run().has_value());
  };
  write_blob("short", 20 * 1024);
  const std::uintmax_t short_log = fs::file_size(wal);
  EXPECT_GT(short_log, 0u);
  { auto db = bed.open(); }
  EXPECT_EQ(fs::file_size(wal), short_log);

  write_blob("long", 2 * 1024 * 1024);  // about 500 pages: under the commit's own threshold
  EXPECT_GT(fs::file_size(wal), 500u * 4096u);
  {
    auto db = bed.open();
    // Folded in and started over: the new log holds only its first commit, which
    // counts its generation.
    EXPECT_LE(fs::file_size(wal), 32u + 2 * (24u + 4096u));
    EXPECT_EQ(pragma(db, "SELECT length(value) FROM sync_meta WHERE key = 'long'"), std::to_string(2 * 1024 * 1024));
    EXPECT_EQ(pragma(db, "PRAGMA integrity_check"), "ok");
  }
}

TEST(CacheLog, EveryCommitSurvivesAKilledProcess) {
  Testbed bed;
  { auto db = bed.open(); }
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Creates tasks as the user does, and tells each id once its commit has returned.
    ::close(pipe_fds[0]);
    sync_engine::MutationAnalytics context;
    for (int i = 0;; ++i) {
      sync_engine::CreateTaskInput input;
      input.task_list_id = "L";
      input.title = "task " + std::to_string(i);
      auto created = sync_engine::create_task_locally(bed.app, input, context);
      if (!created) ::_exit(2);
      const std::string line = created->id + "\n";
      if (::write(pipe_fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(3);
    }
  }
  ::close(pipe_fds[1]);
  std::string received;
  char buffer[4096];
  while (std::count(received.begin(), received.end(), '\n') < 100) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    ASSERT_GT(n, 0) << "the writer ended early";
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  // Ids written before the kill but not read yet were committed too.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  received.resize(received.rfind('\n') + 1);

  auto db = bed.open();
  EXPECT_EQ(pragma(db, "PRAGMA integrity_check"), "ok");
  auto find = db.prepare("SELECT COUNT(*) FROM tasks t JOIN pending_queue q ON q.local_id = t.id WHERE t.id = ?1");
  ASSERT_TRUE(find.has_value());
  std::size_t checked = 0;
  for (std::size_t start = 0, end; (end = received.find('\n', start)) != std::string::npos; start = end + 1) {
    find->reset();
    ASSERT_TRUE(find->bind(1, received.substr(start, end - start)).has_value());
    ASSERT_TRUE(*find->step());
    EXPECT_EQ(*find->int64(0), 1) << received.substr(start, end - start);
    ++checked;
  }
  EXPECT_GE(checked, 100u);
}

}  // namespace
}  // namespace vornu::engine_tests
