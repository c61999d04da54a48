/*
 * Gives engine code an app whose analytics, tray, Google and opener ports record or refuse instead
 * of acting. A test runs the engine through `app`, then reads the recorders, which are the same
 * objects as the Testbed's members. What reached the disk is checked separately: `rows`, `cell`
 * and `exec` open the cache file directly, and `log_records` reads the diagnostic log. Google
 * operations here fail, so this fixture suits code that needs no answer from Google.
 */
#pragma once
// A test application for the cache, settings, diagnostics and local mutations: a
// temporary data folder, a manual clock at the real time, and recording ports.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/app_handle.h"
#include "common/clock.h"
#include "common/json.h"
#include "common/sqlite.h"
#include "platform/app_paths.h"
#include "platform/opener.h"
#include "support/temp_dir.h"
#include "sync_engine/cache_database.h"
#include "sync_engine/null_ports.h"
#include "sync_engine/ports.h"
#include "twins/platform_twins.h"

namespace vornu::engine_tests {

// Keeps the whole context, because `sent_event_names` decides by its epoch whether the call counts
// as sent.
struct TaskEventCall {
  sync_engine::MutationAnalytics context;
  std::string name;
  json::Json params;
};

struct SettingChange {
  std::string key;
  std::optional<std::string> value;
};

// Analytics on with `epoch` (off when nullopt); records what the engine asks of it.
class AnalyticsRecorder final : public sync_engine::AnalyticsPort {
 public:
  // Public and starting at "E1", so analytics is on unless a test sets it to nullopt. Assign it
  // before the engine calls it should affect.
  std::optional<std::string> epoch = std::string("E1");

  // Locks `mutex_`, so the other methods must not call it while they hold that lock.
  std::optional<std::string> current_analytics_epoch(const AppHandle&) override {
    std::lock_guard lock(mutex_);
    return epoch;
  }
  sync_engine::MutationAnalytics build_task_analytics_context(const AppHandle& app, std::string_view label,
                                                              const std::optional<sync_engine::MutationOptions>& options,
                                                              bool subtask) override {
    // The null port supplies every part of the context; the epoch is then overwritten unless the
    // options ask for suppression.
    auto context = sync_engine::NullAnalyticsPort().build_task_analytics_context(app, label, options, subtask);
    if (!(options && options->suppress)) context.epoch = current_analytics_epoch(app);
    return context;
  }
  void record_window_interaction(const AppHandle&, std::string_view surface) override {
    std::lock_guard lock(mutex_);
    interactions_.emplace_back(surface);
  }
  void enqueue_task_event(const sync_engine::MutationAnalytics& context, const AppHandle&, std::string_view event,
                          json::Json params) override {
    // An event is stored even when its context has no epoch, which lets a test show that the
    // engine offered it although analytics would not take it.
    std::lock_guard lock(mutex_);
    task_events_.push_back({context, std::string(event), std::move(params)});
  }
  // Native events are not kept; `RecordingAnalyticsPort` is the recorder for those.
  void enqueue_native_event(const AppHandle&, const std::optional<std::string>&, std::string_view, json::Json,
                            std::string_view) override {}
  void record_setting_changed(const AppHandle&, std::string_view key,
                              const std::optional<std::string>& value) override {
    std::lock_guard lock(mutex_);
    settings_.push_back({std::string(key), value});
  }

  std::vector<std::string> interactions() const {
    std::lock_guard lock(mutex_);
    return interactions_;
  }
  // Every enqueue_task_event call, with or without an epoch.
  std::vector<TaskEventCall> task_events() const {
    std::lock_guard lock(mutex_);
    return task_events_;
  }
  // The names of the calls whose context has an epoch: the events analytics takes.
  std::vector<std::string> sent_event_names() const {
    std::vector<std::string> names;
    // Works on the copy `task_events` makes under its own lock, so no lock is taken here. Given
    // calls "a" with epoch "E1" and "b" without one, the answer is just "a".
    for (const auto& call : task_events()) {
      if (call.context.epoch) names.push_back(call.name);
    }
    return names;
  }
  std::vector<SettingChange> setting_changes() const {
    std::lock_guard lock(mutex_);
    return settings_;
  }

 private:
  // Guards the three vectors below; `epoch` is read under it as well.
  mutable std::mutex mutex_;
  std::vector<std::string> interactions_;
  std::vector<TaskEventCall> task_events_;
  std::vector<SettingChange> settings_;
};

// Can fail in two ways, so a test can cover both paths in the caller: `failure` answers an error
// status, `throws` raises an exception.
class TrayRecorder final : public sync_engine::TrayPort {
 public:
  std::optional<std::string> failure;
  bool throws = false;
  std::vector<std::string> languages;
  Status apply_tray_menu_language(const AppHandle&, std::string_view language) override {
    // Recorded before either failure, so `languages` also lists the attempts that failed. When
    // both switches are set, the exception wins.
    languages.emplace_back(language);
    if (throws) throw std::runtime_error("tray exploded");
    if (failure) return fail(*failure);
    return {};
  }
};

// Classifies every text as `kind` and remembers the texts it was asked about.
class ErrorKindGoogle final : public sync_engine::GooglePort {
 public:
  // Change it to make the engine see another kind of error; it is read at each call.
  std::string kind = "storage";
  std::vector<std::string> classified;
  GoogleResult<std::vector<sync_engine::TaskListRecord>> google_task_lists(const AppHandle&) override {
    // The task and list operations all answer this failure, so a test that reaches Google by
    // mistake gets an error rather than empty data.
    return fail("unused");
  }
  GoogleResult<std::vector<sync_engine::TaskRecord>> google_tasks(const AppHandle&, const std::string&) override {
    return fail("unused");
  }
  GoogleResult<std::vector<sync_engine::ListedTask>> google_tasks_updated_since(const AppHandle&, const std::string&,
                                                                                const std::string&) override {
    return fail("unused");
  }
  GoogleResult<sync_engine::TaskRecord> google_create_task(const AppHandle&, const sync_engine::CreateTaskInput&) override {
    return fail("unused");
  }
  GoogleResult<sync_engine::TaskRecord> google_update_task(const AppHandle&, const sync_engine::UpdateTaskInput&) override {
    return fail("unused");
  }
  GoogleResult<sync_engine::TaskRecord> google_move_task(const AppHandle&, const sync_engine::MoveTaskInput&) override {
    return fail("unused");
  }
  GoogleStatus google_delete_task(const AppHandle&, const std::string&, const std::string&) override {
    return fail("unused");
  }
  Status clear_access_token() override { return {}; }
  std::string classify_error_kind(const GoogleFailure& failure) override {
    // Only the failure's text is kept. Its other fields are ignored, as the answer does not depend
    // on them.
    classified.emplace_back(failure.text);
    return kind;
  }
};

// Keeps each port under its concrete type, for the test to script and read, while `app` holds the
// same object for the engine.
class Testbed {
 public:
  // The clock is given the current time once, in milliseconds since 1970, as its starting value.
  Testbed()
      : clock(std::make_shared<ManualClock>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count())),
        analytics(std::make_shared<AnalyticsRecorder>()),
        tray(std::make_shared<TrayRecorder>()),
        google(std::make_shared<ErrorKindGoogle>()),
        opener(std::make_shared<RecordingOpener>()) {
    app.paths = make_fixed_app_paths(data_dir());
    app.clock = clock;
    app.opener = opener;
    app.analytics = analytics;
    app.tray = tray;
    app.google = google;
  }

  std::filesystem::path data_dir() const { return dir.path() / "data"; }
  // Has to match the file `open_cache_database` uses, because `rows` and `exec` open this path
  // without going through the engine. The log name below is tied to the engine in the same way.
  std::filesystem::path db_path() const { return data_dir() / "google_tasks_cache.sqlite3"; }
  std::filesystem::path log_path() const { return data_dir() / "pelmarinth-diagnostic.jsonl"; }

  sqlite::Database open() {
    auto db = sync_engine::open_cache_database(app);
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error());
    return std::move(*db);
  }

  // The rows of a query, each cell as text ("NULL" for NULL), cells joined by "|".
  std::vector<std::string> rows(std::string_view sql) {
    // Uses a connection of its own, so it sees what other connections have committed and not a
    // transaction still open in the test.
    auto db = sqlite::Database::open(db_path());
    EXPECT_TRUE(db.has_value());
    auto stmt = db->prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << (stmt ? "" : stmt.error());
    std::vector<std::string> out;
    // A query that cannot be prepared has already failed the expectation above; the empty answer
    // only lets the test finish.
    if (!stmt) return out;
    while (true) {
      auto row = stmt->step();
      // The end of the result and a failed step both stop the loop here, with the rows read so far
      // as the answer.
      if (!row || !*row) break;
      std::string line;
      for (int c = 0; c < stmt->column_count(); ++c) {
        // The separator goes before every cell but the first: a row of 7, NULL and 'a' becomes
        // "7|NULL|a".
        if (c > 0) line += "|";
        switch (stmt->column_type(c)) {
          case sqlite::ValueType::Null: line += "NULL"; break;
          case sqlite::ValueType::Integer: line += std::to_string(*stmt->int64(c)); break;
          default: line += *stmt->text(c); break;
        }
      }
      out.push_back(line);
    }
    return out;
  }
  std::string cell(std::string_view sql) {
    // Answers the whole first row, so a query with two columns gives both joined by "|". "<no
    // row>" also stands for a query that could not be prepared.
    auto r = rows(sql);
    return r.empty() ? "<no row>" : r.front();
  }
  void exec(std::string_view sql) {
    // Needs no database from the caller. The ASSERTs end only this helper, not the test.
    auto db = sqlite::Database::open(db_path());
    ASSERT_TRUE(db.has_value());
    auto s = db->exec(sql);
    ASSERT_TRUE(s.has_value()) << s.error();
  }

  // The parsed lines of the diagnostic log.
  std::vector<json::Json> log_records() {
    std::vector<json::Json> out;
    const std::string content = testing::read_file(log_path());
    std::size_t start = 0;
    while (start < content.size()) {
      const std::size_t end = content.find('\n', start);
      // Without a final newline `end` is npos, and the huge length is cut by substr to what is
      // left, so the last line is still read whole.
      const std::string line = content.substr(start, end - start);
      auto value = json::parse(line);
      // Unlike `EngineTestApp::diagnostic_events`, a line that is not JSON fails the test, a blank
      // one included.
      EXPECT_TRUE(value.has_value()) << line;
      if (value) out.push_back(*value);
      // Must come before the next line: npos + 1 wraps to 0 and the loop would start again from
      // the top of the log.
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }
  std::vector<std::string> log_events() {
    std::vector<std::string> names;
    // `at` throws when a record has no "event", so such a record ends the test instead of passing
    // unnoticed.
    for (const auto& r : log_records()) names.push_back(r.at("event").get<std::string>());
    return names;
  }

  // First member, hence destroyed last, once `app` and the ports are gone.
  testing::TempDir dir;
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<AnalyticsRecorder> analytics;
  std::shared_ptr<TrayRecorder> tray;
  std::shared_ptr<ErrorKindGoogle> google;
  std::shared_ptr<RecordingOpener> opener;
  AppHandle app;
};

}  // namespace vornu::engine_tests
