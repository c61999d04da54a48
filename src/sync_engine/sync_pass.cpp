#include "sync_engine/sync_pass.h"

#include <algorithm>
#include <array>
#include <exception>
#include <atomic>
#include <chrono>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "common/json_forms.h"
#include "common/json_text.h"
#include "common/text_buffers.h"
#include "sync_engine/cache_database.h"
#include "sync_engine/data_folder_lock.h"
#include "sync_engine/diagnostic_log.h"
#include "sync_engine/null_ports.h"
#include "sync_engine/ports.h"
#include "sync_engine/snapshot_merge.h"
#include "sync_engine/sync_commands.h"
#include "sync_engine/sync_commands_basic.h"
#include "sync_engine/sync_errors.h"
#include "sync_engine/task_cache.h"

namespace vornu::sync_engine {

namespace {

struct FailureText {
  std::string_view category;
  std::string_view prefix;
};

constexpr std::array<FailureText, 5> kFailureMessages{{
    {"offline", "当前网络不可用，已进入离线模式。详情："},
    {"forbidden", "Google Tasks 权限不足，请检查 OAuth scope 和授权账号。详情："},
    {"not_found", "Google 上的任务或列表不存在，已保留本地缓存。详情："},
    {"auth_required", "登录已失效，请重新登录。详情："},
    {"error", "同步失败："},
}};

constexpr std::array<std::string_view, 6> kTriggers{"focus", "manual", "startup", "interval", "mutation",
                                                    "network_return"};


Result<std::optional<std::int64_t>> read_ceiling(sqlite::Database& db) {
  auto stmt = db.prepare("SELECT MAX(id) FROM pending_queue WHERE sync_status <> 'completed'");
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::int64_t>();
  return stmt->optional_int64(0);
}

Status mark_batch(sqlite::Database& db, const std::optional<std::int64_t>& ceiling) {
  if (ceiling) return write_sync_meta(db, kMetaActiveSyncBatchMaxId, std::to_string(*ceiling));
  return delete_sync_meta(db, kMetaActiveSyncBatchMaxId);
}

// What a pass knows when it reaches its result steps.
struct PassState {
  std::optional<std::int64_t> ceiling;
  std::uint64_t processed = 0;
  std::uint64_t fetched_lists = 0;
};

struct Verdict {
  std::string status;
  std::string message;
  std::string cause;
  std::string result;
  std::string error_code;
  bool offline = false;
};

// Every list's tasks, in the lists' order, each list with its own single retry after
// a refused token. With the port's concurrency above one, that many lists are fetched
// at once (the pass's thread among them), each list's pages in order on its own
// connection. A failure starts no further list; once the lists under way are done,
// the failure of the first failing list in the lists' order is the answer, and
// nothing of the others is kept. `fetched` counts the lists that arrived whole.
GoogleResult<std::vector<std::vector<TaskRecord>>> fetch_every_list(const AppHandle& app, GooglePort& google,
                                                                     const std::vector<TaskListRecord>& lists,
                                                                     std::uint64_t& fetched) {
  auto fetch = [&](std::size_t index) {
    return with_auth_retry(google, [&] { return google.google_tasks(app, lists[index].id); });
  };
  std::vector<std::vector<TaskRecord>> out;
  out.reserve(lists.size());
  // The pass's own thread is always one of them.
  const std::size_t workers = std::max<std::size_t>(1, std::min(google.list_concurrency(), lists.size()));
  std::vector<std::optional<GoogleResult<std::vector<TaskRecord>>>> results(lists.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  // A fetch that throws fails its list like a failure it answered: an exception must
  // neither end the program from a helper thread nor leave the pass's lock broken.
  auto fetch_one = [&](std::size_t index) -> GoogleResult<std::vector<TaskRecord>> {
    try {
      return fetch(index);
    } catch (const std::exception& e) {
      return fail(GoogleFailure(std::string(e.what())));
    } catch (...) {
      return fail(GoogleFailure(std::string("unexpected failure while reading a task list")));
    }
  };
  auto work = [&] {
    while (!failed.load()) {
      const std::size_t index = next.fetch_add(1);
      if (index >= lists.size()) return;
      auto tasks = fetch_one(index);
      if (!tasks) failed.store(true);
      results[index] = std::move(tasks);
    }
  };
  {
    std::vector<std::jthread> helpers;
    try {
      helpers.reserve(workers - 1);
      for (std::size_t i = 1; i < workers; ++i) helpers.emplace_back(work);
    } catch (const std::exception&) {
      // A helper that cannot start leaves its share to the threads that did.
    }
    work();
  }
  std::optional<GoogleFailure> first_failure;
  for (auto& result : results) {
    if (!result) continue;
    if (!*result) {
      if (!first_failure) first_failure = std::move(result->error());
      continue;
    }
    ++fetched;
  }
  if (first_failure) return fail(std::move(*first_failure));
  for (auto& result : results) out.push_back(std::move(**result));
  return out;
}

}  // namespace

std::string normalize_sync_trigger(const std::optional<std::string>& trigger) {
  if (trigger) {
    for (std::string_view word : kTriggers) {
      if (*trigger == word) return *trigger;
    }
  }
  return "manual";
}

std::string sync_failure_message(std::string_view category, std::string_view error) {
  std::string_view prefix = kFailureMessages.back().prefix;
  for (const auto& entry : kFailureMessages) {
    if (entry.category == category) prefix = entry.prefix;
  }
  std::string message(prefix);
  message += error;
  return message;
}

std::string count_bucket(std::uint64_t count) {
  if (count == 0) return "0";
  if (count == 1) return "1";
  if (count <= 5) return "2_5";
  if (count <= 20) return "6_20";
  if (count <= 100) return "21_100";
  return "gt_100";
}

std::string duration_bucket(std::uint64_t milliseconds) {
  if (milliseconds < 1000) return "lt_1s";
  if (milliseconds < 3000) return "s1_3";
  if (milliseconds < 10000) return "s3_10";
  if (milliseconds < 30000) return "s10_30";
  return "gt_30s";
}

json::OrderedJson sync_summary_json(const SyncSummary& summary) {
  json::OrderedJson out = json::OrderedJson::object();
  out["result"] = summary.result;
  out["processed_count"] = summary.processed_count;
  out["pending_count"] = summary.pending_count;
  json::OrderedJson rejected = json::OrderedJson::array();
  for (const RejectedChange& change : summary.rejected) {
    json::OrderedJson item = json::OrderedJson::object();
    item["id"] = change.id;
    item["operation"] = change.operation;
    item["task_title"] = change.task_title;
    item["task_list_id"] = change.task_list_id;
    item["task_id"] = json::or_null(change.task_id);
    item["reason"] = change.reason;
    item["failure"] = change.failure;
    item["refusal"] = change.refusal;
    item["payload"] = change.payload ? unsent_create_json(*change.payload) : json::OrderedJson(nullptr);
    rejected.push_back(std::move(item));
  }
  out["rejected"] = std::move(rejected);
  return out;
}

namespace {

void write_sync_result(std::string& out, const SyncResult& result, std::optional<json::ReusableSpan>& tasks) {
  out += "{\"status\":";
  json::append_string(out, result.status);
  out += ",\"message\":";
  json::append_string(out, result.message);
  out += ",\"cause\":";
  json::append_string(out, result.cause);
  out += ",\"snapshot\":";
  // The snapshot's tasks are most of the answer, and usually the ones the page was just
  // given (the rest of the snapshot says when it synced and whether it is offline).
  if (result.snapshot_tasks.length > 0) {
    tasks = json::ReusableSpan{{"snapshot", "tasks"}, out.size() + result.snapshot_tasks.offset,
                               result.snapshot_tasks.length};
  }
  out += result.snapshot_text;
  out += ",\"summary\":";
  out += json::write(sync_summary_json(result.summary));
  out += '}';
}

// Room for the answer around its snapshot: the status, the message and the summary.
std::size_t sync_result_room(const SyncResult& result) {
  return result.snapshot_text.size() + result.status.size() + 2 * result.message.size() + 4096;
}

}  // namespace

json::Text sync_result_text(const SyncResult& result) {
  std::string out;
  std::optional<json::ReusableSpan> tasks;
  write_sync_result(out, result, tasks);
  return json::Text{std::move(out), std::move(tasks)};
}

json::Text sync_result_text(SyncResult&& result) {
  std::string out = text_buffers::take(sync_result_room(result));
  std::optional<json::ReusableSpan> tasks;
  write_sync_result(out, result, tasks);
  text_buffers::give_back(std::move(result.snapshot_text));
  return json::Text{std::move(out), std::move(tasks)};
}

Result<SyncResult> run_sync_pass(const AppHandle& app, const std::string& trigger,
                                 const std::optional<std::string>& epoch, const Sleeper& sleep,
                                 const std::optional<std::string>& task_list_id) {
  auto guard = app.locks->sync_pass.lock();
  if (!guard) return fail(std::string(kSyncLockUnavailableText));

  record_diagnostic_event(app, "sync_started", nullptr);
  auto opened = open_cache_database(app);
  if (!opened) return fail(opened.error());
  sqlite::Database& db = *opened;

  // A handle built without a Google client fails the pass like an unreachable Google.
  static NullGooglePort no_google;
  GooglePort& google = app.google ? *app.google : static_cast<GooglePort&>(no_google);
  const Clock& clock = app_clock(app);
  const auto started = clock.monotonic();

  // The pass's Google operations, the flush's and the download's, share one set of
  // connections and the proxy route read now; dropped before the merge.
  AppHandle pass_app = app;
  pass_app.connections = google.open_connections(app);

  PassState state;
  std::optional<GoogleFailure> refused;
  std::vector<RejectedChange> rejected;
  bool refused_after_merge = false;
  std::size_t task_count = 0;
  std::size_t list_count = 0;
  // Another process took the data folder in mid-pass (its lock file was deleted or
  // replaced): this one sends and merges nothing more, and says why.
  bool folder_lost = false;
  auto lose_folder = [&]() -> GoogleStatus {
    folder_lost = true;
    const bool failed = app.data_folder && app.data_folder->lock_failed;
    return fail(GoogleFailure(std::string(failed ? kDataFolderLockFailedText : kDataFolderInUseText)));
  };

  // The steps that can fail the synchronisation; their error goes to the failure steps.
  auto synchronise = [&]() -> GoogleStatus {
    auto ceiling = read_ceiling(db);
    if (!ceiling) return fail(ceiling.error());
    state.ceiling = *ceiling;
    if (auto marked = mark_batch(db, state.ceiling); !marked) return fail(std::move(marked.error()));
    record_diagnostic_event(app, "sync_batch_started", {{"batch_max_sequence", json::or_null<json::Json>(state.ceiling)}});

    auto flushed = flush_pending_queue(pass_app, db, google, state.ceiling, state.processed, sleep);
    if (!flushed) return fail(std::move(flushed.error()));
    rejected = std::move(flushed->rejected);
    if (flushed->folder_lost) return lose_folder();
    // Google could not take any change: the download would fare no better.
    if (flushed->stopped) return fail(std::move(*flushed->stopped));
    // A refused row keeps its row, its error and its local task; what was queued
    // and made elsewhere still moves both ways (the merge protects queued tasks).
    refused = std::move(flushed->refused);

    auto lists = with_auth_retry(google, [&] { return google.google_task_lists(pass_app); });
    if (!lists) return fail(std::move(lists.error()));
    auto fetched_lists = fetch_every_list(pass_app, google, *lists, state.fetched_lists);
    if (!fetched_lists) return fail(std::move(fetched_lists.error()));
    pass_app.connections.reset();
    // Each list's records are moved once, into a download sized for all of them.
    std::size_t fetched_tasks = 0;
    for (const auto& fetched : *fetched_lists) fetched_tasks += fetched.size();
    std::vector<TaskRecord> tasks;
    reserve_advised(tasks, fetched_tasks);
    for (auto& fetched : *fetched_lists) {
      std::move(fetched.begin(), fetched.end(), std::back_inserter(tasks));
      std::vector<TaskRecord>().swap(fetched);
    }

    if (!confirm_data_folder_lock(app)) return lose_folder();
    if (auto merged = apply_remote_snapshot(db, clock, *lists, tasks); !merged) return fail(std::move(merged.error()));
    if (auto written = write_last_synced_at(db, now_unix_secs_text(clock)); !written) {
      return fail(std::move(written.error()));
    }
    if (auto cleared = clear_active_sync_batch(db); !cleared) return fail(std::move(cleared.error()));
    list_count = lists->size();
    task_count = tasks.size();
    if (refused) {
      refused_after_merge = true;
      return fail(*refused);
    }
    return {};
  };

  Verdict verdict;
  if (auto synced = synchronise(); synced) {
    record_diagnostic_event(app, "sync_completed",
                            {{"task_list_count", list_count},
                             {"task_count", task_count},
                             {"batch_max_sequence", json::or_null<json::Json>(state.ceiling)}});
    verdict = {"ok", std::string(kSyncCompletedMessage), "", "success", "none", false};
  } else {
    const GoogleFailure& failure = synced.error();
    const std::string& error = failure.text;
    // The batch mark is the folder owner's from the moment it took the folder.
    if (!folder_lost) {
      if (auto unmarked = delete_sync_meta(db, kMetaActiveSyncBatchMaxId); !unmarked) return fail(unmarked.error());
    }
    const FailureReading reading = read_failure(failure);
    // A change Google refused says nothing of the sign-in or the account: the pass
    // reports it as a failed synchronisation, the row tells which change. Nor does a
    // folder another process took, which is told as a pass refused at its start is.
    const std::string category = refused_after_merge || folder_lost ? "error" : std::string(reading.category);
    record_diagnostic_event(app, "sync_failed", {{"status", category}, {"error", error}});
    verdict.status = category;
    if (folder_lost) {
      verdict.message = error;
    } else {
      verdict.message = sync_failure_message(category, error);
      if (!refused_after_merge) verdict.cause = std::string(reading.cause);
    }
    // A refused row after a good download and merge: the rest did synchronise.
    verdict.result = refused_after_merge || state.processed > 0 || state.fetched_lists > 0 ? "partial" : "failure";
    verdict.error_code = google.classify_error_kind(failure);
    verdict.offline = category == "offline";
  }

  std::int64_t pending_count = 0;
  json::ReusableSpan tasks;
  auto snapshot = cache_snapshot_text(db, verdict.offline, &pending_count, &tasks, task_list_id);
  if (!snapshot) return fail(snapshot.error());

  const auto elapsed = clock.monotonic() - started;
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  if (epoch && app.analytics) {
    json::Json params = {{"trigger", trigger},
                         {"result", verdict.result},
                         {"error_code", verdict.error_code},
                         {"processed_bucket", count_bucket(state.processed)},
                         {"pending_bucket",
                          count_bucket(pending_count < 0 ? 0 : static_cast<std::uint64_t>(pending_count))},
                         {"duration_bucket", duration_bucket(millis < 0 ? 0 : static_cast<std::uint64_t>(millis))}};
    app.analytics->enqueue_native_event(app, epoch, "vrn_sync_finished", std::move(params), "background");
  }

  SyncResult result;
  result.status = std::move(verdict.status);
  result.message = std::move(verdict.message);
  result.cause = std::move(verdict.cause);
  result.summary = {std::move(verdict.result), state.processed, pending_count, std::move(rejected)};
  result.snapshot_text = std::move(*snapshot);
  result.snapshot_tasks = std::move(tasks);
  if (folder_lost) append_storage_notices(app, result.snapshot_text);
  return result;
}

}  // namespace vornu::sync_engine
