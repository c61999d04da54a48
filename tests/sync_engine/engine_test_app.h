/*
 * Builds an app whose ports are also members of the fixture, so a test scripts `google`, moves
 * `clock` and reads `analytics` while the engine works on the same objects through `app`. Work
 * enters by two routes: the `*_locally` helpers go through the local mutations, and the `queue_*`
 * helpers write pending operations straight to a database the test has opened. `pass_answer` then
 * runs one pass over that work, and `cell`, `queue_items` and `diagnostic_events` look at what it
 * left behind. Helpers report a failed step to gtest themselves.
 */
#pragma once
// A test application for the synchronisation tests: a temporary data folder, a
// manual clock, the in-process Google, a recording analytics port, and helpers that
// queue operations the way the local mutations do.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/app_handle.h"
#include "common/clock.h"
#include "common/json.h"
#include "common/sqlite.h"
#include "fake_google_port.h"
#include "platform/app_paths.h"
#include "support/temp_dir.h"
#include "sync_engine/cache_database.h"
#include "sync_engine/local_mutations.h"
#include "sync_engine/mutation_inputs.h"
#include "sync_engine/null_ports.h"
#include "sync_engine/pending_queue.h"
#include "sync_engine/queue_status.h"
#include "sync_engine/ports.h"
#include "sync_engine/sync_pass.h"
#include "sync_engine/task_cache.h"

namespace vornu::testing {

// Local ids of tasks the tests create offline.
inline constexpr const char* kLocalA = "local-AAAAAAAAAAAAAAAA";
inline constexpr const char* kLocalB = "local-BBBBBBBBBBBBBBBB";
inline constexpr const char* kLocalC = "local-CCCCCCCCCCCCCCCC";

// The closing snapshot a pass answered, parsed.
inline json::Json snapshot_of(const sync_engine::SyncResult& result) {
  // A text that does not parse marks the test failed but does not stop it; the caller then goes on
  // with a null Json.
  auto parsed = json::parse(result.snapshot_text);
  EXPECT_TRUE(parsed.has_value()) << result.snapshot_text;
  return parsed ? *parsed : json::Json();
}

// One `enqueue_native_event` call. The name and surface are owned strings because the port is
// handed views, which may not outlive the call.
struct RecordedEvent {
  std::optional<std::string> epoch;
  std::string name;
  json::Json params;
  std::string surface;
};

// Analytics that is on with `epoch` (off when nullopt) and records every native event.
class RecordingAnalyticsPort final : public sync_engine::AnalyticsPort {
 public:
  // Applies to contexts built from now on. Events already recorded keep the epoch they came with.
  void set_epoch(std::optional<std::string> epoch) {
    std::lock_guard lock(mutex_);
    epoch_ = std::move(epoch);
  }
  // Answers a copy made under the lock, so a test can walk it while another thread is still
  // recording.
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<RecordedEvent> events_named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  // Takes the lock itself, so nothing in this class may call it while holding `mutex_`: a
  // std::mutex cannot be locked twice by one thread.
  std::optional<std::string> current_analytics_epoch(const AppHandle&) override {
    std::lock_guard lock(mutex_);
    return epoch_;
  }
  sync_engine::MutationAnalytics build_task_analytics_context(const AppHandle& app, std::string_view label,
                                                              const std::optional<sync_engine::MutationOptions>& options,
                                                              bool subtask) override {
    // The null port fills in the whole context and only the epoch is replaced here. With
    // `suppress` set, the epoch stays as the null port left it.
    auto context = null_.build_task_analytics_context(app, label, options, subtask);
    if (!(options && options->suppress)) context.epoch = current_analytics_epoch(app);
    return context;
  }
  // Window interactions, task events and setting changes are dropped; a test that needs them has
  // to use a recorder that keeps them.
  void record_window_interaction(const AppHandle&, std::string_view) override {}
  void enqueue_task_event(const sync_engine::MutationAnalytics&, const AppHandle&, std::string_view,
                          json::Json) override {}
  void enqueue_native_event(const AppHandle&, const std::optional<std::string>& epoch, std::string_view event,
                            json::Json params, std::string_view surface) override {
    // Recorded whatever the epoch is, so an event offered while analytics is off still appears
    // here, with an empty epoch. Check `epoch` to tell the two apart.
    std::lock_guard lock(mutex_);
    events_.push_back({epoch, std::string(event), std::move(params), std::string(surface)});
  }
  void record_setting_changed(const AppHandle&, std::string_view, const std::optional<std::string>&) override {}

 private:
  // Guards `epoch_` and `events_`; mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::optional<std::string> epoch_;
  std::vector<RecordedEvent> events_;
  sync_engine::NullAnalyticsPort null_;
};

// What the main window attaches to a change the user makes.
inline const sync_engine::MutationAnalytics kUserContext{std::nullopt, "main_button", "task", "main"};

class EngineTestApp {
 public:
  // The ports are created first and then handed to `app`, which shares ownership. A failure
  // scripted on `google` later is therefore seen by the next engine call.
  EngineTestApp()
      : clock(std::make_shared<ManualClock>()),
        google(std::make_shared<FakeGooglePort>()),
        analytics(std::make_shared<RecordingAnalyticsPort>()) {
    // The temporary folder itself is the app's data folder, which is why `diagnostic_events` reads
    // the log directly under `dir.path()`.
    app.paths = make_fixed_app_paths(dir.path());
    app.clock = clock;
    app.google = google;
    app.analytics = analytics;
    app.tray = std::make_shared<sync_engine::NullTrayPort>();
  }

  sqlite::Database open() {
    // Opens through the engine's own entry point rather than plain SQLite, so the test gets the
    // database as the engine prepares it. The caller owns the result.
    auto db = sync_engine::open_cache_database(app);
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error());
    return std::move(*db);
  }

  // One manual pass; its answer as the page receives it (null when the pass failed).
  json::Json pass_answer(const sync_engine::Sleeper& sleep) {
    // The caller supplies `sleep`, so the test and not the pass decides what a wait does.
    auto result = sync_engine::run_sync_pass(app, "manual", std::nullopt, sleep);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
    if (!result) return json::Json();
    // Goes through the serialised text instead of reading the struct, so a field that is missing
    // or misnamed in the text shows up in the test.
    auto parsed = json::parse(sync_engine::sync_result_text(*result).text);
    EXPECT_TRUE(parsed.has_value());
    return parsed ? *parsed : json::Json();
  }

  // The queue status's rows as the page receives them.
  json::Json queue_items(sqlite::Database& db) {
    auto status = sync_engine::load_queue_status(db);
    EXPECT_TRUE(status.has_value()) << (status ? "" : status.error());
    return status ? json::Json::parse(sync_engine::queue_status_json(*status).dump())["items"] : json::Json();
  }

  // Runs SQL that must succeed.
  void exec(sqlite::Database& db, std::string_view sql) {
    // ASSERT leaves only this helper. The test is marked failed but carries on after the call,
    // which holds for the `queue_*` helpers too.
    auto done = db.exec(sql);
    ASSERT_TRUE(done.has_value()) << done.error();
  }

  // One integer or text cell, as text ("NULL" for NULL).
  std::string cell(sqlite::Database& db, std::string_view sql) {
    // Only the first column of the first row is read. Problems come back as text instead of
    // failing here: bad SQL gives "prepare: ...", and an empty result gives "<no row>", so a
    // comparison in the test prints the cause.
    auto stmt = db.prepare(sql);
    if (!stmt) return "prepare: " + stmt.error();
    auto row = stmt->step();
    if (!row || !*row) return "<no row>";
    switch (stmt->column_type(0)) {
      case sqlite::ValueType::Null: return "NULL";
      case sqlite::ValueType::Integer: return std::to_string(*stmt->int64(0));
      default: return *stmt->text(0);
    }
  }

  // The user's own steps through the local mutations, as the main window makes them.
  std::string create_locally(const std::string& title, std::optional<std::string> parent = std::nullopt,
                             const std::string& list = "L1") {
    // Returns the id the local mutation gave the task, for use as `parent` or in later renames and
    // removals. A failed create answers "".
    sync_engine::CreateTaskInput input;
    input.task_list_id = list;
    input.title = title;
    input.parent = std::move(parent);
    auto made = sync_engine::create_task_locally(app, input, kUserContext);
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    return made ? made->id : "";
  }
  void rename_locally(const std::string& id, const std::string& title, const std::string& list = "L1") {
    // Only the title is set. The other optional fields stay empty, and `google_update_task` in the
    // fake changes just the fields an input carries.
    sync_engine::UpdateTaskInput input;
    input.task_list_id = list;
    input.task_id = id;
    input.title = title;
    auto updated = sync_engine::update_task_locally(app, input, kUserContext);
    EXPECT_TRUE(updated.has_value()) << (updated ? "" : updated.error());
  }
  void remove_locally(const std::string& id, const std::string& list = "L1") {
    auto removed = sync_engine::delete_task_locally(app, list, id, kUserContext);
    EXPECT_TRUE(removed.has_value()) << (removed ? "" : removed.error());
  }

  // Caches a task under a local id and queues its creation, as an offline create does.
  void queue_create(sqlite::Database& db, const std::string& local_id, const std::string& list,
                    const std::string& title, std::optional<std::string> parent = std::nullopt) {
    // The cached row and the queued operation must carry the same `local_id`, since that is what
    // ties them together. The row is written first, and if that fails the helper returns before
    // anything is queued.
    sync_engine::TaskRecord task;
    task.id = local_id;
    task.task_list_id = list;
    task.title = title;
    task.status = "needsAction";
    // Copied, not moved, because the operation's input below needs the same parent.
    task.parent = parent;
    ASSERT_TRUE(sync_engine::upsert_cached_task(db, *clock, task).has_value());
    sync_engine::CreateTaskInput input;
    input.task_list_id = list;
    input.title = title;
    input.parent = parent;
    // A create names its task in the local id argument and leaves the task id empty. The update,
    // move and delete helpers do the reverse.
    ASSERT_TRUE(sync_engine::enqueue_pending_operation(db, *clock, "create_task", local_id, list, std::nullopt, title,
                                                       sync_engine::create_task_input_payload(input))
                    .has_value());
  }
  void queue_update(sqlite::Database& db, const std::string& list, const std::string& task_id,
                    const std::string& title) {
    // Writes no cached task itself, so the test must have put one there if the pass needs it.
    sync_engine::UpdateTaskInput input;
    input.task_list_id = list;
    input.task_id = task_id;
    input.title = title;
    ASSERT_TRUE(sync_engine::enqueue_pending_operation(db, *clock, "update_task", std::nullopt, list, task_id, title,
                                                       sync_engine::update_task_input_payload(input))
                    .has_value());
  }
  void queue_move(sqlite::Database& db, const std::string& list, const std::string& task_id,
                  std::optional<std::string> parent) {
    // An empty `parent` asks for the top level: the fake's move clears the task's parent in that
    // case. `previous` is never set here.
    sync_engine::MoveTaskInput input;
    input.task_list_id = list;
    input.task_id = task_id;
    input.parent = std::move(parent);
    ASSERT_TRUE(sync_engine::enqueue_pending_operation(db, *clock, "move_task", std::nullopt, list, task_id, std::nullopt,
                                                       sync_engine::move_task_input_payload(input))
                    .has_value());
  }
  void queue_delete(sqlite::Database& db, const std::string& list, const std::string& task_id) {
    // The payload is a JSON null because the list and task id already say everything a delete
    // needs.
    ASSERT_TRUE(sync_engine::enqueue_pending_operation(db, *clock, "delete_task", std::nullopt, list, task_id, std::nullopt,
                                                       json::Json(nullptr))
                    .has_value());
  }

  // A task as Google would hold it.
  static sync_engine::TaskRecord google_task(std::string id, std::string list, std::string title,
                                             std::optional<std::string> parent = std::nullopt) {
    // `updated` is left empty so that `FakeGooglePort::add_task` stamps it with the fake's current
    // time. Set it on the result when a test needs a particular time.
    sync_engine::TaskRecord task;
    task.id = std::move(id);
    task.task_list_id = std::move(list);
    task.title = std::move(title);
    task.status = "needsAction";
    task.parent = std::move(parent);
    return task;
  }

  // The diagnostic log's events, in order.
  std::vector<json::Json> diagnostic_events() const {
    // Lines that do not parse, blank ones included, are skipped without failing the test. With the
    // text "{}\n{}" the first end is 2 and the next start 3; the second line has no newline, so
    // its end becomes the size, 5, and start 6 ends the loop with two records.
    std::vector<json::Json> out;
    const std::string text = read_file(dir.path() / "pelmarinth-diagnostic.jsonl");
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (auto line = json::parse(std::string_view(text).substr(start, end - start))) out.push_back(*line);
      start = end + 1;
    }
    return out;
  }
  std::vector<std::string> diagnostic_event_names() const {
    std::vector<std::string> out;
    // A record without "event" gives an empty name, so the positions match those of
    // `diagnostic_events`.
    for (const auto& record : diagnostic_events()) out.push_back(record.value("event", ""));
    return out;
  }

  // Declared first so that it is destroyed last, after `app` and the ports that may still use the
  // folder.
  TempDir dir;
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<FakeGooglePort> google;
  std::shared_ptr<RecordingAnalyticsPort> analytics;
  AppHandle app;
};

}  // namespace vornu::testing
