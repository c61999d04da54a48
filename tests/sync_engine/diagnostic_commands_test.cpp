/*
 * Checks commands that answer with a value or an error text: recording a diagnostic event, opening
 * the log's folder and reading the cached snapshot. Each test calls a command on a Testbed's app,
 * then compares the answer and, for the diagnostic commands, also what reached the log, so that an
 * error cannot hide a side effect.
 */
#include <gtest/gtest.h>

#include "engine_testbed.h"
#include "sync_engine/sync_commands_basic.h"

namespace vornu::engine_tests {
namespace {

// A name needs 1 to 80 characters, each an ASCII letter, a digit, '-' or '_'. The long accepted
// name is 40 + 20 + 10 + 10 = 80 characters; 81 are refused, as is the accented letter.
TEST(DiagnosticCommands, EventNameRule) {
  const std::pair<std::string, bool> cases[] = {
      {"a", true},
      {std::string(40, 'Z') + std::string(20, '9') + std::string(10, '-') + std::string(10, '_'), true},
      {"", false},
      {std::string(81, 'a'), false},
      {"a.b", false},
      {"a b", false},
      {"/ab", false},
      {"abé", false},
  };
  for (const auto& [name, accepted] : cases) {
    SCOPED_TRACE(name);
    // A new bed for each name: a refused name is proved by the log file not existing, which an
    // earlier accepted one would have created.
    Testbed bed;
    auto answer = sync_engine::sync_record_diagnostic_event(name, json::Json{{"k", 1}}, bed.app);
    if (accepted) {
      ASSERT_TRUE(answer.has_value());
      EXPECT_TRUE(answer->is_null());
      EXPECT_EQ(bed.log_events(), std::vector<std::string>{name});
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), "Invalid diagnostic event name");
      EXPECT_FALSE(std::filesystem::exists(bed.log_path()));
    }
  }
}

TEST(DiagnosticCommands, RecordKeepsCaseAndNullDetails) {
  Testbed bed;
  ASSERT_TRUE(sync_engine::sync_record_diagnostic_event("FrontEnd_Event", nullptr, bed.app).has_value());
  const auto records = bed.log_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("event"), "FrontEnd_Event");
  EXPECT_TRUE(records[0].at("details").is_null());
}

TEST(DiagnosticCommands, OpenFolderCreatesRecordsAndShowsIt) {
  Testbed bed;
  auto answer = sync_engine::sync_open_diagnostic_log_folder(bed.app);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, json::OrderedJson(bed.data_dir().string()));
  EXPECT_TRUE(std::filesystem::is_directory(bed.data_dir()));
  EXPECT_EQ(bed.opener->opened().size(), 1u);
  EXPECT_EQ(bed.log_events(), std::vector<std::string>{"diagnostic_log_folder_opened"});

  // The event is logged even when the opener fails, so the log counts requests, not folders shown.
  bed.opener->set_failure("no file manager");
  auto failed = sync_engine::sync_open_diagnostic_log_folder(bed.app);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "no file manager");
  EXPECT_EQ(bed.log_events(),
            (std::vector<std::string>{"diagnostic_log_folder_opened", "diagnostic_log_folder_opened"}));
}

TEST(SnapshotCommand, AnswersTheCacheAndTheOpenError) {
  Testbed bed;
  auto answer = sync_engine::sync_cached_snapshot(std::nullopt, bed.app);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->text,
            R"({"task_lists":[],"tasks":[],"last_synced_at":null,"pending_count":0,"offline":false})");
  Testbed broken;
  // Past the run's first open, which sets a folder in the cache's place aside.
  broken.app.data_folder->cache_checked = true;
  // A folder at the database's path cannot be opened as a file, which gives SQLite's own error
  // text.
  std::filesystem::create_directories(broken.db_path());
  auto failed = sync_engine::sync_cached_snapshot(std::nullopt, broken.app);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "unable to open database file");
}

}  // namespace
}  // namespace vornu::engine_tests
