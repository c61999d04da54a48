// A whole synchronisation pass against the stand-in Google server on loopback:
// 10k unchanged tasks in 20 lists (pages of 100, as Google serves them), and a flush
// of 1,000 queued creates. Beside each, a bare libcurl loop over the same requests,
// so the engine's and the client's own share shows as the difference.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "account_generator.h"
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

BENCHMARK(BM_PassOver10kUnchangedTasks)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareCurlSameRequests)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FlushOf1000QueuedCreates)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace vornu::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  vornu::bench::shared_unchanged_rig().reset();
  benchmark::Shutdown();
  return 0;
}
