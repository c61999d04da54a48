// The engine on a real database file: the snapshot merge, the cached snapshot and
// its JSON, local mutations, and opening a database with a long queue history —
// each beside a plain-SQLite floor measured in the same run, so the figures to read
// are ratios, not machine-dependent times.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "account_generator.h"
#include "common/app_handle.h"
#include "common/sqlite.h"
#include "platform/app_paths.h"
#include "sync_engine/cache_database.h"
#include "sync_engine/local_mutations.h"
#include "sync_engine/null_ports.h"
#include "sync_engine/records.h"
#include "sync_engine/snapshot_merge.h"
#include "sync_engine/task_cache.h"
// Built also against the code of before the kept buffers, for a before and after in
// one run (bench/snapshot.sh).
#if __has_include("common/text_buffers.h")
#include "common/text_buffers.h"
#define VORNU_KEPT_BUFFERS 1
#endif

namespace vornu::bench {
namespace {

namespace fs = std::filesystem;
using sync_engine::TaskRecord;

struct Cache {
  fs::path dir;
  AppHandle app;
  explicit Cache(const std::string& name) {
    dir = fs::temp_directory_path() / ("vornu-bench-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    app.paths = make_fixed_app_paths(dir);
    app.clock = system_clock();
    app.google = std::make_shared<sync_engine::NullGooglePort>();
    app.analytics = std::make_shared<sync_engine::NullAnalyticsPort>();
    app.tray = std::make_shared<sync_engine::NullTrayPort>();
  }
  ~Cache() { fs::remove_all(dir); }
  sqlite::Database open() {
    auto db = sync_engine::open_cache_database(app);
    if (!db) std::abort();
    return std::move(*db);
  }
  void reset() {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
};

AccountShape shape_for(int total) {
  AccountShape shape;
  shape.lists = total >= 10000 ? 20 : 10;
  shape.tasks_per_list = total / shape.lists;
  return shape;
}

const Account& account_of(int total, std::size_t notes_bytes = 0) {
  static std::map<std::pair<int, std::size_t>, Account> accounts;
  const auto key = std::make_pair(total, notes_bytes);
  auto it = accounts.find(key);
  if (it == accounts.end()) {
    AccountShape shape = shape_for(total);
    shape.notes_bytes = notes_bytes;
    it = accounts.emplace(key, generate_account(shape)).first;
  }
  return it->second;
}

// What the shell does with an answer's text once the page has it.
void answer_delivered(std::string&& text) {
#ifdef VORNU_KEPT_BUFFERS
  text_buffers::give_back(std::move(text));
#else
  std::string gone = std::move(text);
#endif
}

void forget_kept_buffers() {
#ifdef VORNU_KEPT_BUFFERS
  text_buffers::release_unused({});
#endif
}

long minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Minor page faults per call of the timed loop (`before`: the count when it began).
void count_faults(benchmark::State& state, long before) {
  state.counters["minor_faults"] =
      benchmark::Counter(static_cast<double>(minor_faults() - before), benchmark::Counter::kAvgIterations);
}

void merge(sqlite::Database& db, const Account& account) {
  if (!sync_engine::apply_remote_snapshot(db, *system_clock(), account.lists, account.tasks)) std::abort();
}

void BM_MergeIntoEmptyCache(benchmark::State& state) {
  const Account& account = account_of(static_cast<int>(state.range(0)));
  Cache cache("merge-empty");
  for (auto _ : state) {
    state.PauseTiming();
    cache.reset();
    auto db = cache.open();
    state.ResumeTiming();
    merge(db, account);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(account.tasks.size()));
}

void BM_RemergeOnePercentChanged(benchmark::State& state) {
  const Account& account = account_of(static_cast<int>(state.range(0)));
  Account changed = account;
  change_share(changed, 0.01, 7);
  Cache cache("merge-again");
  auto db = cache.open();
  merge(db, account);
  bool flip = false;
  for (auto _ : state) {
    merge(db, flip ? account : changed);
    flip = !flip;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(account.tasks.size()));
}

// The floor for the merge: the same rows, one transaction, one prepared upsert.
void BM_PlainUpsertFloor(benchmark::State& state) {
  const Account& account = account_of(static_cast<int>(state.range(0)));
  Cache cache("plain-upsert");
  for (auto _ : state) {
    state.PauseTiming();
    cache.reset();
    auto db = cache.open();
    state.ResumeTiming();
    (void)db.exec("BEGIN IMMEDIATE");
    auto stmt = db.prepare(
        "INSERT INTO tasks (id, task_list_id, title, notes, due, status, parent, position, completed, completed_at, "
        "raw_json, updated_at, last_synced_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12) "
        "ON CONFLICT(id) DO UPDATE SET title = excluded.title, notes = excluded.notes, status = excluded.status");
    for (const TaskRecord& t : account.tasks) {
      stmt->reset();
      (void)stmt->bind_all(t.id, t.task_list_id, t.title, t.notes, t.due, t.status, t.parent, t.position,
                           std::int64_t{t.completed ? 1 : 0}, t.completed_at,
                           sync_engine::serialize_task_record(t), std::string("1765800000"));
      (void)stmt->run();
    }
    (void)db.exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(account.tasks.size()));
}

void BM_LoadCachedSnapshotWithJson(benchmark::State& state) {
  const Account& account = account_of(static_cast<int>(state.range(0)));
  Cache cache("snapshot");
  {
    auto db = cache.open();
    merge(db, account);
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    // What sync_cached_snapshot answers: the text written straight from the rows.
    auto text = sync_engine::load_cached_snapshot_text(cache.app);
    if (!text) std::abort();
    bytes = text->size();
    benchmark::DoNotOptimize(text->data());
    answer_delivered(std::move(*text));
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(account.tasks.size()));
}

// The floor for the snapshot: one connection, the same rows read by a plain SELECT.
void BM_PlainSelectFloor(benchmark::State& state) {
  const Account& account = account_of(static_cast<int>(state.range(0)));
  Cache cache("plain-select");
  {
    auto db = cache.open();
    merge(db, account);
  }
  for (auto _ : state) {
    auto db = sqlite::Database::open(cache.dir / "google_tasks_cache.sqlite3");
    auto stmt = db->prepare(sync_engine::kSelectAllTasksSql);
    std::size_t rows = 0;
    while (*stmt->step()) {
      for (int column = 0; column < 10; ++column) {
        if (column == 8) benchmark::DoNotOptimize(stmt->int64(column));
        else benchmark::DoNotOptimize(stmt->optional_text(column));
      }
      ++rows;
    }
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(account.tasks.size()));
}

// The whole-account snapshot against its two floors, at the sizes of large accounts and
// with notes of everyday length or of 1 KB (second argument): each a cache of its own,
// made before the timing; the minor faults per call beside the times.
// One cache file for each size, shared by the snapshot and its floors, made once.
struct SnapshotCache {
  Cache cache;
  const Account& account;
  SnapshotCache(int tasks, std::size_t notes)
      : cache("snapshot-" + std::to_string(tasks) + "-" + std::to_string(notes)), account(account_of(tasks, notes)) {
    auto db = cache.open();
    merge(db, account);
  }
  std::filesystem::path file() const { return cache.dir / "google_tasks_cache.sqlite3"; }
};

SnapshotCache& snapshot_cache(const benchmark::State& state) {
  static std::map<std::pair<int, std::size_t>, std::unique_ptr<SnapshotCache>> caches;
  const auto key = std::make_pair(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  auto& cache = caches[key];
  if (!cache) cache = std::make_unique<SnapshotCache>(key.first, key.second);
  return *cache;
}

// As the program answers one after another: the text given back once delivered.
void BM_Snapshot(benchmark::State& state) {
  SnapshotCache& data = snapshot_cache(state);
  // The answer before: its buffer is there (another benchmark may have run between).
  if (auto text = sync_engine::load_cached_snapshot_text(data.cache.app)) answer_delivered(std::move(*text));
  std::size_t bytes = 0;
  const long faults = minor_faults();
  for (auto _ : state) {
    auto text = sync_engine::load_cached_snapshot_text(data.cache.app);
    if (!text) std::abort();
    bytes = text->size();
    benchmark::DoNotOptimize(text->data());
    answer_delivered(std::move(*text));
  }
  count_faults(state, faults);
  state.counters["json_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(data.account.tasks.size()));
}

// The first answer of a burst: no buffer kept from an earlier one.
void BM_SnapshotFreshBuffer(benchmark::State& state) {
  SnapshotCache& data = snapshot_cache(state);
  std::size_t bytes = 0;
  long faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    forget_kept_buffers();
    const long before = minor_faults();
    state.ResumeTiming();
    auto text = sync_engine::load_cached_snapshot_text(data.cache.app);
    if (!text) std::abort();
    bytes = text->size();
    benchmark::DoNotOptimize(text->data());
    faults += minor_faults() - before;
    answer_delivered(std::move(*text));
  }
  state.counters["minor_faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
  state.counters["json_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(data.account.tasks.size()));
}

// Floor 1: one connection, the same rows read by a plain SELECT, every column fetched.
void BM_SelectFloor(benchmark::State& state) {
  SnapshotCache& data = snapshot_cache(state);
  const long faults = minor_faults();
  for (auto _ : state) {
    auto db = sqlite::Database::open(data.file());
    auto stmt = db->prepare(sync_engine::kSelectAllTasksSql);
    std::size_t rows = 0;
    while (*stmt->step()) {
      for (int column = 0; column < 10; ++column) {
        if (column == 8) benchmark::DoNotOptimize(stmt->int64(column));
        else benchmark::DoNotOptimize(stmt->optional_text_view(column));
      }
      ++rows;
    }
    benchmark::DoNotOptimize(rows);
  }
  count_faults(state, faults);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(data.account.tasks.size()));
}

// Floor 2: the same SELECT writing every column, with its key and quotes, into an
// output (no escaping, no checking): what writing the text costs at least. Its size is
// beside the snapshot's.
void write_floor_text(const SnapshotCache& data, std::string& out) {
  static constexpr std::array<std::string_view, 10> kKeys = {
      "{\"id\":\"", "\",\"task_list_id\":\"", "\",\"title\":\"", "\",\"notes\":\"", "\",\"due\":\"",
      "\",\"status\":\"", "\",\"parent\":\"", "\",\"position\":\"", "\",\"completed\":", ",\"completed_at\":\""};
  auto db = sqlite::Database::open(data.file());
  auto stmt = db->prepare(sync_engine::kSelectAllTasksSql);
  out += "{\"task_lists\":[],\"tasks\":[";
  while (*stmt->step()) {
    for (int column = 0; column < 10; ++column) {
      out += kKeys[static_cast<std::size_t>(column)];
      if (column == 8) {
        out += *stmt->int64(column) == 1 ? "true" : "false";
      } else if (auto text = stmt->optional_text_view(column); text && *text) {
        out += **text;
      }
    }
    out += "\"},";
  }
  out += "]}";
  benchmark::DoNotOptimize(out.data());
}

// The output is kept between calls, as a kept buffer is: its pages are there.
void BM_SelectWritingFloor(benchmark::State& state) {
  SnapshotCache& data = snapshot_cache(state);
  std::string out;
  write_floor_text(data, out);
  const long faults = minor_faults();
  for (auto _ : state) {
    out.clear();
    write_floor_text(data, out);
  }
  count_faults(state, faults);
  state.counters["json_bytes"] = static_cast<double>(out.size());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(data.account.tasks.size()));
}

// The same into a fresh output each call, made as the snapshot makes a fresh buffer (room
// for the database's size, huge pages asked for): the floor of the first snapshot of a
// burst, whose memory the system must give and zero first.
void BM_SelectWritingFloorFresh(benchmark::State& state) {
  SnapshotCache& data = snapshot_cache(state);
  std::size_t room = 4096;
  {
    auto db = sqlite::Database::open(data.file());
    room += sync_engine::database_bytes(*db).value_or(0);
  }
  std::size_t bytes = 0;
  long faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const long before = minor_faults();
    state.ResumeTiming();
    std::string out;
    out.reserve(room);
#ifdef VORNU_KEPT_BUFFERS
    advise_huge_pages(out.data(), out.capacity());
#endif
    write_floor_text(data, out);
    bytes = out.size();
    faults += minor_faults() - before;
    state.PauseTiming();
    out = std::string();
    state.ResumeTiming();
  }
  state.counters["minor_faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
  state.counters["json_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(data.account.tasks.size()));
}

void snapshot_sizes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t notes : {0, 1024}) {
    for (const std::int64_t tasks : {10000, 100000, 200000}) b->Args({tasks, notes});
  }
  b->Unit(benchmark::kMillisecond);
}

// A local create, update and delete on a 10k-task cache, as the user makes them.
void BM_LocalCreateUpdateDelete(benchmark::State& state) {
  const Account& account = account_of(10000);
  Cache cache("mutations");
  {
    auto db = cache.open();
    merge(db, account);
  }
  sync_engine::MutationAnalytics context{std::nullopt, "main_button", "task", "main"};
  for (auto _ : state) {
    sync_engine::CreateTaskInput create;
    create.task_list_id = account.lists.front().id;
    create.title = "新任务 benchmark";
    auto created = sync_engine::create_task_locally(cache.app, create, context);
    if (!created) std::abort();
    sync_engine::UpdateTaskInput update;
    update.task_list_id = created->task_list_id;
    update.task_id = created->id;
    update.notes = "edited";
    update.status = "completed";
    if (!sync_engine::update_task_locally(cache.app, update, context)) std::abort();
    if (!sync_engine::delete_task_locally(cache.app, created->task_list_id, created->id, context)) std::abort();
  }
}

// Opening the cache (schema, migrations, title backfill) with a 10k-row queue history.
void BM_OpenWithQueueHistory(benchmark::State& state) {
  Cache cache("open");
  {
    auto db = cache.open();
    merge(db, account_of(10000));
    (void)db.exec("BEGIN");
    auto stmt = db.prepare(
        "INSERT INTO pending_queue (operation, local_id, task_list_id, task_id, task_title, payload_json, created_at, "
        "sync_status, synced_at) VALUES ('update_task', NULL, ?1, ?2, NULL, '{}', '1765800000', 'completed', "
        "'1765800001')");
    const auto& tasks = account_of(10000).tasks;
    for (int i = 0; i < 10000; ++i) {
      stmt->reset();
      (void)stmt->bind_all(tasks[static_cast<std::size_t>(i)].task_list_id, tasks[static_cast<std::size_t>(i)].id);
      (void)stmt->run();
    }
    (void)db.exec("COMMIT");
  }
  for (auto _ : state) {
    auto db = cache.open();
    benchmark::DoNotOptimize(db.handle());
  }
}

// A cache of 1,000 tasks whose queue has `history` completed rows and 50 unfinished
// ones, closed cleanly: the file a recovery starts from.
const fs::path& damaged_template(int history) {
  static std::map<int, std::unique_ptr<Cache>> made;
  auto& cache = made[history];
  if (!cache) {
    cache = std::make_unique<Cache>("recovery-template-" + std::to_string(history));
    {
    auto db = cache->open();
    merge(db, account_of(1000));
    (void)db.exec("BEGIN");
    auto stmt = db.prepare(
        "INSERT INTO pending_queue (operation, local_id, task_list_id, task_id, task_title, payload_json, created_at, "
        "sync_status, synced_at) VALUES ('update_task', NULL, ?1, ?2, 'a title', '{}', '1765800000', ?3, NULL)");
    const auto& tasks = account_of(1000).tasks;
    for (int i = 0; i < history + 50; ++i) {
      const auto& task = tasks[static_cast<std::size_t>(i % 1000)];
      stmt->reset();
      (void)stmt->bind_all(task.task_list_id, task.id, i < history ? "completed" : "waiting");
      (void)stmt->run();
    }
    (void)db.exec("COMMIT");
    }
    (void)sync_engine::close_cache_at_exit(cache->app);
  }
  static fs::path file;
  file = cache->dir / sync_engine::kCacheDatabaseFileName;
  return file;
}

// The start's recovery of a cache marked damaged, by the history of completed queue
// rows it has: the unfinished rows, the cached tasks and the rest copied into a new
// cache made beside it, then put in its place. Its time must not grow with the history.
void BM_RecoverSetAsideCache(benchmark::State& state) {
  const fs::path& source = damaged_template(static_cast<int>(state.range(0)));
  Cache cache("recover");
  const fs::path file = cache.dir / sync_engine::kCacheDatabaseFileName;
  for (auto _ : state) {
    state.PauseTiming();
    cache.reset();
    fs::copy_file(source, file);
    { std::ofstream mark(file.string() + ".set-aside-next"); }
    cache.app.data_folder = std::make_shared<DataFolderState>();
    state.ResumeTiming();
    auto db = cache.open();
    if (cache.app.data_folder->cache_recovered.recovered != 50) std::abort();
    benchmark::DoNotOptimize(db.handle());
  }
}

// Its floor: plain SQLite copying the same unfinished rows and cached tasks from the
// same file into a new one, in one transaction, synced as the recovery's is.
void BM_PlainRecoveryFloor(benchmark::State& state) {
  const fs::path& source = damaged_template(static_cast<int>(state.range(0)));
  Cache cache("recover-floor");
  const fs::path file = cache.dir / "floor.sqlite3";
  for (auto _ : state) {
    state.PauseTiming();
    cache.reset();
    state.ResumeTiming();
    auto db = sqlite::Database::open(file, 0);
    if (!db) std::abort();
    auto attach = db->prepare("ATTACH DATABASE ?1 AS kept");
    if (!attach || !attach->bind(1, source.string()) || !attach->run()) std::abort();
    if (!db->exec("BEGIN; CREATE TABLE pending_queue AS SELECT * FROM kept.pending_queue WHERE sync_status <> "
                  "'completed'; CREATE TABLE tasks AS SELECT * FROM kept.tasks; COMMIT")) {
      std::abort();
    }
    benchmark::DoNotOptimize(db->handle());
  }
}

BENCHMARK(BM_MergeIntoEmptyCache)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainUpsertFloor)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemergeOnePercentChanged)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
// The snapshot also at the sizes of the largest accounts, where its text is tens of megabytes.
BENCHMARK(BM_LoadCachedSnapshotWithJson)
    ->Arg(1000)->Arg(10000)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSelectFloor)->Arg(1000)->Arg(10000)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Snapshot)->Apply(snapshot_sizes);
BENCHMARK(BM_SnapshotFreshBuffer)->Apply(snapshot_sizes);
BENCHMARK(BM_SelectFloor)->Apply(snapshot_sizes);
BENCHMARK(BM_SelectWritingFloor)->Apply(snapshot_sizes);
BENCHMARK(BM_SelectWritingFloorFresh)->Apply(snapshot_sizes);
BENCHMARK(BM_LocalCreateUpdateDelete)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenWithQueueHistory)->Unit(benchmark::kMillisecond);
// Measured by wall time: both sync the disk, which is part of what a user waits for.
BENCHMARK(BM_RecoverSetAsideCache)->Arg(10000)->Arg(200000)->Arg(1000000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRecoveryFloor)->Arg(10000)->Arg(200000)->Arg(1000000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vornu::bench

// VORNU_BENCH_ALLOCATOR=program: the program's own allocator settings (its main makes
// them first), else glibc's defaults. A process can have only one of them: once set,
// glibc no longer moves its mmap threshold.
int main(int argc, char** argv) {
  const char* allocator = std::getenv("VORNU_BENCH_ALLOCATOR");
  const bool program = allocator != nullptr && std::strcmp(allocator, "program") == 0;
#ifdef VORNU_KEPT_BUFFERS
  if (program) vornu::set_allocator_limits();
#else
  if (program) {
    ::mallopt(M_ARENA_MAX, 2);
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  }
#endif
  benchmark::AddCustomContext("allocator", program ? "program" : "glibc defaults");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
