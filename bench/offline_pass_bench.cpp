// A synchronisation pass while Google cannot be reached (every connection to it is
// refused on loopback), with one queued change and with fifty: the pass ends within
// the first row's retries (pauses of 1, 2 and 4 s), so both take about as long.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "common/app_handle.h"
#include "fakes/loopback_socket.h"
#include "google_tasks/google_port.h"
#include "google_tasks/token_cache.h"
#include "platform/app_paths.h"
#include "sync_engine/local_mutations.h"
#include "sync_engine/null_ports.h"
#include "sync_engine/sync_pass.h"

namespace vornu::bench {
namespace {

namespace fs = std::filesystem;

struct OfflineRig {
  fs::path dir;
  AppHandle app;
  std::shared_ptr<google_tasks::GoogleTasksState> state = std::make_shared<google_tasks::GoogleTasksState>();

  explicit OfflineRig(int queued) {
    dir = fs::temp_directory_path() / ("vornu-bench-offline-" + std::to_string(::getpid()) + "-" + std::to_string(queued));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string base = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
    app.paths = make_fixed_app_paths(dir);
    app.clock = system_clock();
    app.endpoints.google.token_url = base + "/token";
    app.endpoints.google.tasks_base = base + "/tasks/v1";
    app.google = std::make_shared<google_tasks::GoogleClientPort>(state);
    app.analytics = std::make_shared<sync_engine::NullAnalyticsPort>();
    app.tray = std::make_shared<sync_engine::NullTrayPort>();
    // A valid access token: the calls themselves find Google unreachable.
    (void)google_tasks::cache_access_token(*state, *app.clock, "bench-token", 3600);
    sync_engine::MutationAnalytics context{std::nullopt, "main_button", "task", "main"};
    for (int i = 0; i < queued; ++i) {
      sync_engine::CreateTaskInput input;
      input.task_list_id = "inbox";
      input.title = "Queued offline " + std::to_string(i);
      if (!sync_engine::create_task_locally(app, input, context)) std::abort();
    }
  }
  ~OfflineRig() { fs::remove_all(dir); }
};

// The pass with the engine's real pauses; the queue stays as it was between passes.
void offline_pass(benchmark::State& state, int queued) {
  OfflineRig rig(queued);
  for (auto _ : state) {
    auto result = sync_engine::run_sync_pass(rig.app, "manual", std::nullopt);
    if (!result || result->status != "offline") {
      std::fprintf(stderr, "the pass did not end offline: %s\n", result ? result->status.c_str() : result.error().c_str());
      std::abort();
    }
  }
  state.counters["queued"] = queued;
}

void BM_OfflinePassOf1QueuedRow(benchmark::State& state) { offline_pass(state, 1); }
void BM_OfflinePassOf50QueuedRows(benchmark::State& state) { offline_pass(state, 50); }

BENCHMARK(BM_OfflinePassOf1QueuedRow)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_OfflinePassOf50QueuedRows)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace vornu::bench

BENCHMARK_MAIN();
