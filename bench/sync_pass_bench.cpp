// A whole synchronisation pass against the stand-in Google server on loopback:
// 10k unchanged tasks in 20 lists (pages of 100, as Google serves them), and a flush
// of 1,000 queued creates. Beside each, a bare libcurl loop over the same requests,
// so the engine's and the client's own share shows as the difference.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "account_generator.h"
#include "common/text_buffers.h"
#include "sync_engine/cache_database.h"
#include "sync_engine/local_mutations.h"
#include "sync_engine/records.h"
#include "sync_engine/sync_pass.h"
#include "stand_in_rig.h"

namespace vornu::bench {
namespace {

namespace fs = std::filesystem;

struct Rig : StandInRig {
  explicit Rig(const Account& account) : StandInRig(account, "pass") {}

  void pass() {
    auto result = sync_engine::run_sync_pass(app, "manual", std::nullopt);
    if (!result || result->status != "ok") {
      std::fprintf(stderr, "pass failed: %s\n", result ? result->message.c_str() : result.error().c_str());
      std::abort();
    }
  }
};

std::size_t write_sink(char*, std::size_t size, std::size_t n, void* total) {
  *static_cast<std::size_t*>(total) += size * n;
  return size * n;
}

// The same GETs the pass made, each on a new easy handle (one client per
// operation, as the product does), with nothing parsed or stored.
std::size_t bare_curl_loop(const std::string& base, const std::vector<testing::RecordedRequest>& requests) {
  std::size_t bytes = 0;
  for (const auto& r : requests) {
    if (r.method != "GET") continue;
    CURL* curl = curl_easy_init();
    const std::string url = base + r.path + (r.query.empty() ? "" : "?" + r.query);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer bench-token");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_sink);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
    curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }
  return bytes;
}

// Shared by the pass and the bare loop, made on first use and ended in main (with its
// folder) once every benchmark has run.
std::unique_ptr<Rig>& shared_unchanged_rig() {
  static std::unique_ptr<Rig> rig;
  return rig;
}

Rig& unchanged_rig() {
  auto& rig = shared_unchanged_rig();
  if (!rig) {
    AccountShape shape;
    shape.lists = 20;
    shape.tasks_per_list = 500;
    rig = std::make_unique<Rig>(generate_account(shape));
    rig->pass();  // the first pass fills the cache; the measured ones find nothing changed
  }
  return *rig;
}

void BM_PassOver10kUnchangedTasks(benchmark::State& state) {
  Rig& rig = unchanged_rig();
  std::size_t requests = 0;
  for (auto _ : state) {
    rig.google.clear_requests();
    rig.pass();
    requests = rig.google.requests().size();
  }
  state.counters["requests"] = static_cast<double>(requests);
  state.counters["per_request_us"] =
      benchmark::Counter(static_cast<double>(requests) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BareCurlSameRequests(benchmark::State& state) {
  Rig& rig = unchanged_rig();
  rig.google.clear_requests();
  rig.pass();
  const auto requests = rig.google.requests();
  std::size_t bytes = 0;
  for (auto _ : state) bytes = bare_curl_loop(rig.google.base_url(), requests);
  state.counters["requests"] = static_cast<double>(requests.size());
  state.counters["response_bytes"] = static_cast<double>(bytes);
  state.counters["per_request_us"] =
      benchmark::Counter(static_cast<double>(requests.size()) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FlushOf1000QueuedCreates(benchmark::State& state) {
  AccountShape shape;
  shape.lists = 2;
  shape.tasks_per_list = 50;
  Rig rig(generate_account(shape));
  rig.pass();
  sync_engine::MutationAnalytics context{std::nullopt, "main_button", "task", "main"};
  std::size_t requests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 1000; ++i) {
      sync_engine::CreateTaskInput input;
      input.task_list_id = "list-0-MTIzNDU2Nzg5MA";
      input.title = "Queued offline " + std::to_string(i);
      if (!sync_engine::create_task_locally(rig.app, input, context)) std::abort();
    }
    rig.google.clear_requests();
    state.ResumeTiming();
    rig.pass();
    requests = rig.google.requests().size();
  }
  state.counters["requests"] = static_cast<double>(requests);
}

// The threads of this process now, by id.
std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) ids.insert(entry.path().filename().string());
  return ids;
}

// Nanoseconds on a CPU of the given threads (the scheduler's own count).
double threads_cpu_ns(const std::set<std::string>& ids) {
  double total = 0;
  for (const auto& id : ids) {
    std::ifstream in("/proc/self/task/" + id + "/schedstat");
    double ns = 0;
    if (in >> ns) total += ns;
  }
  return total;
}

double process_cpu_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// An idle pass as the page asks for it every few minutes: nothing queued, nothing
// changed at Google, the closing snapshot of the list on screen only. Its CPU is the
// process's less that of the stand-in's threads (there before the pass and after it),
// so that the figure is the engine's own: the pass's thread, its list fetchers and the
// client's connection threads.
struct IdleRig {
  std::set<std::string> stand_in_threads;
  std::unique_ptr<Rig> rig;
  std::string list_id;
  explicit IdleRig(int total) {
    AccountShape shape;
    shape.lists = total >= 10000 ? 20 : 10;
    shape.tasks_per_list = total / shape.lists;
    Account account = generate_account(shape);
    list_id = account.lists.front().id;
    const auto before = thread_ids();
    rig = std::make_unique<Rig>(account);
    rig->pass();
    for (const auto& id : thread_ids()) {
      if (!before.contains(id)) stand_in_threads.insert(id);
    }
  }
  void idle_pass() {
    auto result = sync_engine::run_sync_pass(rig->app, "interval", std::nullopt, sync_engine::thread_sleeper(), list_id);
    if (!result || result->status != "ok") std::abort();
    // As sync_google_now: the log folded into the file after a pass that leaves nothing queued.
    (void)sync_engine::fold_cache_log(rig->app);
    benchmark::DoNotOptimize(sync_engine::sync_result_text(std::move(*result)).text.data());
  }
};

void BM_IdlePass(benchmark::State& state) {
  static std::map<int, std::unique_ptr<IdleRig>> rigs;
  auto& rig = rigs[static_cast<int>(state.range(0))];
  if (!rig) rig = std::make_unique<IdleRig>(static_cast<int>(state.range(0)));
  rig->idle_pass();
  double engine_ns = 0;
  double stand_in_ns = 0;
  for (auto _ : state) {
    const double process0 = process_cpu_ns();
    const double stand_in0 = threads_cpu_ns(rig->stand_in_threads);
    rig->idle_pass();
    const double stand_in = threads_cpu_ns(rig->stand_in_threads) - stand_in0;
    engine_ns += process_cpu_ns() - process0 - stand_in;
    stand_in_ns += stand_in;
  }
  const double passes = static_cast<double>(state.iterations());
  state.counters["engine_cpu_ms"] = engine_ns / passes / 1e6;
  state.counters["stand_in_cpu_ms"] = stand_in_ns / passes / 1e6;
  state.counters["engine_us_per_task"] = engine_ns / passes / 1e3 / static_cast<double>(state.range(0));
  state.counters["stand_in_threads"] = static_cast<double>(rig->stand_in_threads.size());
}

BENCHMARK(BM_IdlePass)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_PassOver10kUnchangedTasks)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareCurlSameRequests)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FlushOf1000QueuedCreates)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace vornu::bench

int main(int argc, char** argv) {
  // The program's own allocator settings, unless VORNU_BENCH_ALLOCATOR=defaults.
  const char* allocator = std::getenv("VORNU_BENCH_ALLOCATOR");
  const bool defaults = allocator != nullptr && std::string_view(allocator) == "defaults";
  if (!defaults) vornu::set_allocator_limits();
  benchmark::AddCustomContext("allocator", defaults ? "glibc defaults" : "program");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  vornu::bench::shared_unchanged_rig().reset();
  benchmark::Shutdown();
  return 0;
}
