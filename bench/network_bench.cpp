// Synchronisation passes as a user far from Google meets them, each through
// latency_proxy.py, which adds a round-trip time to every exchange: over HTTP/2 to the
// stand-in Google behind a real HTTP/2 TLS front (nghttpx), and over HTTP/1.1 to the
// stand-in behind the proxy ending TLS itself. Each scenario runs the transport of
// before (six connections opened and closed by every pass) and the multiplexed pool
// kept warm between passes, taking turns, each repetition from a clean state (a new
// stand-in, cache folder, front and proxy), beside floors measured or computed in the
// same run:
//   - every list side by side: the lists' page, then the longest list's pages, a round
//     trip each, plus one TCP and TLS handshake on fresh connections;
//   - the concurrent floor of six connections: the lists' page, then
//     ceil(lists / 6) rounds of one list's pages;
//   - libcurl on one kept connection over the very requests the pass made (same
//     methods, bodies and headers), through the same proxy;
//   - the requests times the round-trip time.
// The connections the proxy accepted (each one TCP and one TLS handshake), the
// requests the front answered over HTTP/2 and the bytes on the wire are counted. The
// offline pass (Google refusing connections) counts its retry pauses instead of
// sleeping them. Writes BENCH_OUT/network.json (or the first argument).
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "account_generator.h"
#include "fakes/fake_product_server.h"
#include "fakes/http2_front.h"
#include "google_tasks/google_port.h"
#include "sync_engine/local_mutations.h"
#include "sync_engine/sync_pass.h"
#include "stand_in_rig.h"

extern char** environ;

namespace vornu::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::ordered_json;

constexpr const char* kHost = "google.test";
constexpr int kRepetitions = 3;
// The concurrency the concurrent floor assumes: the product's.
constexpr std::size_t kConcurrency = 6;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

struct WireStats {
  long connections = 0;
  long client_bytes = 0;
  long server_bytes = 0;
};

// latency_proxy.py as a child process, spoken to over its standard input and output.
class LatencyProxy {
 public:
  LatencyProxy(double rtt_ms, int upstream_port, const std::string& cert, const std::string& key) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    const std::string script = std::string(VORNU_BENCH_DIR) + "/latency_proxy.py";
    std::vector<std::string> args = {"python3", script, "--rtt-ms", std::to_string(rtt_ms), "--upstream-port",
                                     std::to_string(upstream_port)};
    if (!cert.empty()) args.insert(args.end(), {"--cert", cert, "--key", key});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("python3 could not start the latency proxy");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    to_ = ::fdopen(to_child[1], "w");
    from_ = ::fdopen(from_child[0], "r");
    port_ = std::stoi(read_line());
  }
  ~LatencyProxy() {
    std::fclose(to_);  // its standard input closes: it ends
    std::fclose(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  int port() const { return port_; }
  void reset() {
    command("reset");
    read_line();
  }
  WireStats stats() {
    command("stats");
    WireStats s;
    std::sscanf(read_line().c_str(), "connections %ld client_bytes %ld server_bytes %ld", &s.connections,
                &s.client_bytes, &s.server_bytes);
    return s;
  }

 private:
  void command(const char* word) {
    std::fprintf(to_, "%s\n", word);
    std::fflush(to_);
  }
  std::string read_line() {
    char line[256];
    if (std::fgets(line, sizeof line, from_) == nullptr) throw std::runtime_error("the latency proxy ended");
    return line;
  }
  pid_t pid_ = 0;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  int port_ = 0;
};

int rigs_made = 0;

// The stand-in rig with its endpoints at https://google.test, reached through
// `connect_through`'s port.
struct Rig : StandInRig {
  Rig(const Account& account, const std::string& cert) : StandInRig(account, "net-" + std::to_string(rigs_made++)) {
    const std::string base = std::string("https://") + kHost;
    app.endpoints.google.token_url = base + "/token";
    app.endpoints.google.tasks_base = base + "/tasks/v1";
    app.endpoints.ca_file = cert;
  }
  void connect_through(int port) { app.endpoints.connect_to = std::string(kHost) + ":443:127.0.0.1:" + std::to_string(port); }

  // One pass; the retry pauses are added to `paused` instead of being slept.
  sync_engine::SyncResult pass(double* paused = nullptr) {
    sync_engine::Sleeper sleeper = [paused](std::chrono::seconds s) {
      if (paused != nullptr) *paused += static_cast<double>(s.count());
    };
    auto result = sync_engine::run_sync_pass(app, "manual", std::nullopt, sleeper);
    if (!result) {
      std::fprintf(stderr, "pass failed: %s\n", result.error().c_str());
      std::abort();
    }
    return *result;
  }
  void pass_ok() {
    auto result = pass();
    if (result.status != "ok") {
      std::fprintf(stderr, "pass failed: %s\n", result.message.c_str());
      std::abort();
    }
  }
};

std::size_t write_sink(char*, std::size_t size, std::size_t n, void*) { return size * n; }

// The recorded requests again, in order, on one kept libcurl handle (one connection)
// through the proxy, with their methods, bodies and the headers the product sent.
double one_connection_floor(const Rig& rig, const std::vector<testing::RecordedRequest>& requests) {
  CURL* curl = curl_easy_init();
  const auto start = Clock::now();
  for (const auto& r : requests) {
    curl_easy_reset(curl);
    const std::string url = std::string("https://") + kHost + r.path + (r.query.empty() ? "" : "?" + r.query);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_CAINFO, rig.app.endpoints.ca_file.c_str());
    curl_slist* connect_to = curl_slist_append(nullptr, rig.app.endpoints.connect_to.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    for (const char* name : {"Authorization", "Content-Type"}) {
      if (const std::string value = r.header(name); !value.empty()) {
        headers = curl_slist_append(headers, (std::string(name) + ": " + value).c_str());
      }
    }
    if (const std::string encoding = r.header("Accept-Encoding"); !encoding.empty()) {
      curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, encoding.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (r.method != "GET") {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r.method.c_str());
      if (r.method == "POST" || r.method == "PUT" || !r.body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, r.body.c_str());
      }
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_sink);
    if (curl_easy_perform(curl) != CURLE_OK) std::fprintf(stderr, "floor request failed: %s\n", url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, nullptr);
    curl_slist_free_all(headers);
    curl_slist_free_all(connect_to);
  }
  const double elapsed = seconds_since(start);
  curl_easy_cleanup(curl);
  return elapsed;
}

struct Certificate {
  fs::path dir = fs::temp_directory_path() / ("vornu-bench-cert-" + std::to_string(::getpid()));
  std::string cert, key;
  Certificate() {
    fs::create_directories(dir);
    auto files = testing::make_test_certificate(dir, kHost);
    if (!files) throw std::runtime_error("openssl could not make the certificate");
    cert = files->first;
    key = files->second;
  }
  ~Certificate() { fs::remove_all(dir); }
};

// The two ways to Google a pass measured here can take:
//   - the stand-in behind a real HTTP/2 TLS front (nghttpx), the latency proxy before it
//     passing the bytes on as they are: the client negotiates HTTP/2 by ALPN as with
//     Google;
//   - the stand-in behind the latency proxy ending TLS itself, which offers no ALPN and
//     speaks only HTTP/1.1: the fallback behind such a proxy.
enum class Path { kHttp2Front, kHttp1Proxy };

// The transports compared in one run: the six connections per pass that every pass
// opened and closed before (a connection per concurrent operation, HTTP/2 or not, still
// the port's setting without multiplexing), and the multiplexed pool kept warm between
// passes.
enum class Transport { kSixPerPass, kMultiplexed };
constexpr Transport kTransports[] = {Transport::kSixPerPass, Transport::kMultiplexed};
const char* transport_key(Transport t) { return t == Transport::kSixPerPass ? "before" : "after"; }

// One clean state: a new stand-in, cache folder, front and proxy.
struct Setup {
  Setup(const Account& account, Path path, double rtt_ms, const Certificate& tls, Transport transport)
      : path(path), transport(transport) {
    if (path == Path::kHttp2Front) {
      rig = std::make_unique<Rig>(account, "");
      front = std::make_unique<testing::Http2Front>(rig->google.port(), kHost);
      proxy = std::make_unique<LatencyProxy>(rtt_ms, front->port(), "", "");
      rig->app.endpoints.ca_file = front->cert();
    } else {
      rig = std::make_unique<Rig>(account, tls.cert);
      proxy = std::make_unique<LatencyProxy>(rtt_ms, rig->google.port(), tls.cert, tls.key);
    }
    rig->connect_through(proxy->port());
    fresh_port();
  }
  // A port of its own with the same signed-in state: no connection kept.
  void fresh_port() {
    auto port = std::make_shared<google_tasks::GoogleClientPort>(rig->state);
    if (transport == Transport::kSixPerPass) port->set_multiplexing(std::nullopt);
    rig->app.google = port;
  }
  // Requests answered over HTTP/2 and in all since the last count. Behind the proxy
  // that ends TLS every request is HTTP/1.1: it offers nothing else.
  std::pair<std::size_t, std::size_t> protocols() {
    if (!front) {
      const std::size_t all = rig->google.requests().size();
      std::pair<std::size_t, std::size_t> since{0, all - counted.second};
      counted = {0, all};
      return since;
    }
    const std::string log = front->access_log();
    std::size_t h2 = 0, all = 0;
    for (std::size_t at = 0; at < log.size();) {
      const auto end = log.find('\n', at);
      const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (!line.empty()) {
        ++all;
        h2 += line.starts_with("h2 ");
      }
      at = end == std::string::npos ? log.size() : end + 1;
    }
    std::pair<std::size_t, std::size_t> since{h2 - counted.first, all - counted.second};
    counted = {h2, all};
    return since;
  }

  Path path;
  Transport transport;
  // Ended in reverse: the proxy, then the front, then the stand-in behind them.
  std::unique_ptr<Rig> rig;
  std::unique_ptr<testing::Http2Front> front;
  std::unique_ptr<LatencyProxy> proxy;
  std::pair<std::size_t, std::size_t> counted{0, 0};
};

// What one transport did in a scenario's repetitions.
struct Runs {
  std::vector<double> pass_s;
  // The pass's own work at either end of its requests: from its start to the stand-in's
  // first request, and from the last request's arrival there to the pass's end (each
  // with half a round trip of the proxy's in it, the request's way in or the answer's
  // way out).
  std::vector<double> before_requests_s;
  std::vector<double> after_requests_s;
  WireStats wire;
  std::pair<std::size_t, std::size_t> protocols;
  std::size_t requests = 0;
  ordered_json json() const {
    return {{"pass_s", median(pass_s)},
            {"pass_runs_s", pass_s},
            {"before_requests_s", median(before_requests_s)},
            {"after_requests_s", median(after_requests_s)},
            {"requests", requests},
            // Each connection the proxy accepted is one TCP and one TLS handshake.
            {"connections", wire.connections},
            {"http2_requests", protocols.first},
            {"front_requests", protocols.second},
            {"bytes_to_client", wire.server_bytes}};
  }
};

// The measured pass from a clean count; the one-connection floor over the very
// requests it made when `floor` is given.
void measure(Setup& setup, Runs& runs, double* floor, WireStats* floor_wire) {
  (void)setup.protocols();
  setup.rig->google.clear_requests();
  setup.proxy->reset();
  const auto start = Clock::now();
  setup.rig->pass_ok();
  const auto end = Clock::now();
  runs.pass_s.push_back(std::chrono::duration<double>(end - start).count());
  runs.wire = setup.proxy->stats();
  const auto recorded = setup.rig->google.requests();
  if (!recorded.empty()) {
    auto first = recorded.front().received, last = first;
    for (const auto& r : recorded) {
      first = std::min(first, r.received);
      last = std::max(last, r.received);
    }
    runs.before_requests_s.push_back(std::chrono::duration<double>(first - start).count());
    runs.after_requests_s.push_back(std::chrono::duration<double>(end - last).count());
  }
  runs.requests = recorded.size();
  runs.protocols = setup.protocols();
  if (floor != nullptr) {
    setup.proxy->reset();
    *floor = one_connection_floor(*setup.rig, recorded);
    *floor_wire = setup.proxy->stats();
  }
}

const char* path_name(Path path) { return path == Path::kHttp2Front ? "HTTP/2 front" : "HTTP/1.1 proxy"; }

// An idle pass: on fresh connections (`warm` false: the handshakes are the pass's), or
// the second of two passes 2 s apart on what the first one kept. The two transports take
// turns, repetition by repetition, each from a clean state. Floors: every list side by
// side (the lists' page, then the longest list's pages, one round trip each) plus one
// TCP and TLS handshake (two round trips) when fresh; the concurrent floor of six
// connections (the lists' page, then ceil(lists / 6) rounds of one list's pages); and,
// with `curl_floor`, libcurl on one kept connection over the very requests (measured
// once, in the first repetition).
ordered_json idle_pass(const Certificate& tls, Path path, int lists, int tasks_per_list, double rtt_ms, bool warm,
                       bool curl_floor) {
  AccountShape shape;
  shape.lists = lists;
  shape.tasks_per_list = tasks_per_list;
  const Account account = generate_account(shape);
  std::map<Transport, Runs> runs;
  double curl_s = 0;
  WireStats curl_wire;
  for (int rep = 0; rep < kRepetitions; ++rep) {
    for (Transport transport : kTransports) {
      Setup setup(account, path, rtt_ms, tls, transport);
      setup.rig->pass_ok();  // fills the cache: the measured pass finds nothing changed
      if (warm) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
      } else {
        setup.fresh_port();
      }
      const bool with_floor = curl_floor && rep == 0 && transport == Transport::kMultiplexed;
      measure(setup, runs[transport], with_floor ? &curl_s : nullptr, &curl_wire);
    }
  }
  const std::size_t requests = runs[Transport::kMultiplexed].requests;
  const double rtt = rtt_ms / 1000.0;
  const double pages_per_list = lists > 0 ? std::ceil(static_cast<double>(requests - 1) / lists) : 0;
  ordered_json s = {
      {"name", std::string(path_name(path)) + ": idle pass " + std::to_string(lists) + " x " +
                   std::to_string(tasks_per_list) + ", RTT " + std::to_string(static_cast<int>(rtt_ms)) + " ms" +
                   (warm ? ", second of two passes 2 s apart" : ", fresh connections")},
      {"path", path_name(path)},
      {"lists", lists},
      {"tasks_per_list", tasks_per_list},
      {"rtt_ms", rtt_ms},
      {"warm", warm},
      {"requests", requests},
      {"side_by_side_floor_s", (1 + pages_per_list) * rtt + (warm ? 0 : 2 * rtt)},
      {"concurrent_floor_s", (1 + std::ceil(static_cast<double>(lists) / kConcurrency) * pages_per_list) * rtt},
      {"requests_times_rtt_s", static_cast<double>(requests) * rtt}};
  if (curl_floor) {
    s["curl_one_connection_s"] = curl_s;
    s["curl_connections"] = curl_wire.connections;
  }
  for (Transport transport : kTransports) s[transport_key(transport)] = runs[transport].json();
  return s;
}

// Twenty changes queued after the fill pass (ten creates of one request each, ten
// updates of a read and a write), flushed by the next pass; beside it libcurl on one
// kept connection over the very requests the multiplexed pass made.
ordered_json flushing_pass(const Certificate& tls, Path path, double rtt_ms) {
  AccountShape shape;
  shape.lists = 10;
  shape.tasks_per_list = 100;
  const Account account = generate_account(shape);
  sync_engine::MutationAnalytics context{std::nullopt, "main_button", "task", "main"};
  std::map<Transport, Runs> runs;
  std::vector<double> curl_s;
  WireStats curl_wire;
  for (int rep = 0; rep < kRepetitions; ++rep) {
    for (Transport transport : kTransports) {
      Setup setup(account, path, rtt_ms, tls, transport);
      setup.rig->pass_ok();
      for (int i = 0; i < 10; ++i) {
        sync_engine::CreateTaskInput create;
        create.task_list_id = account.lists[static_cast<std::size_t>(i)].id;
        create.title = "Queued " + std::to_string(i);
        if (!sync_engine::create_task_locally(setup.rig->app, create, context)) std::abort();
        const auto& task = account.tasks[static_cast<std::size_t>(i * 100 + 7)];
        sync_engine::UpdateTaskInput update;
        update.task_list_id = task.task_list_id;
        update.task_id = task.id;
        update.title = task.title + " (edited)";
        if (!sync_engine::update_task_locally(setup.rig->app, update, context)) std::abort();
      }
      double floor = 0;
      const bool with_floor = transport == Transport::kMultiplexed;
      measure(setup, runs[transport], with_floor ? &floor : nullptr, &curl_wire);
      if (with_floor) curl_s.push_back(floor);
    }
  }
  ordered_json s = {{"name", std::string(path_name(path)) + ": pass flushing 20 queued changes, 10 x 100, RTT " +
                                 std::to_string(static_cast<int>(rtt_ms)) + " ms"},
                    {"path", path_name(path)},
                    {"rtt_ms", rtt_ms},
                    {"requests", runs[Transport::kMultiplexed].requests},
                    {"curl_one_connection_s", median(curl_s)},
                    {"curl_connections", curl_wire.connections},
                    {"requests_times_rtt_s",
                     static_cast<double>(runs[Transport::kMultiplexed].requests) * rtt_ms / 1000.0}};
  for (Transport transport : kTransports) s[transport_key(transport)] = runs[transport].json();
  return s;
}

// Google refusing every connection (its port closed); the pauses between attempts are
// counted, not slept, and added to the wall time.
ordered_json offline_pass(const Certificate& tls, int queued) {
  AccountShape shape;
  shape.lists = 2;
  shape.tasks_per_list = 20;
  const Account account = generate_account(shape);
  sync_engine::MutationAnalytics context{std::nullopt, "main_button", "task", "main"};
  std::vector<double> total_s, paused_s;
  for (int rep = 0; rep < kRepetitions; ++rep) {
    Rig rig(account, tls.cert);
    for (int i = 0; i < queued; ++i) {
      sync_engine::CreateTaskInput create;
      create.task_list_id = account.lists[0].id;
      create.title = "Offline " + std::to_string(i);
      if (!sync_engine::create_task_locally(rig.app, create, context)) std::abort();
    }
    rig.connect_through(1);  // nothing listens on port 1
    double paused = 0;
    auto start = Clock::now();
    auto result = rig.pass(&paused);
    const double wall = seconds_since(start);
    if (result.status != "offline") std::fprintf(stderr, "offline pass answered %s\n", result.status.c_str());
    total_s.push_back(wall + paused);
    paused_s.push_back(paused);
  }
  return {{"name", "offline pass, " + std::to_string(queued) + " queued"},
          {"queued", queued},
          {"pass_s", median(total_s)},
          {"paused_s", median(paused_s)}};
}

}  // namespace
}  // namespace vornu::bench

int main(int argc, char** argv) {
  using namespace vornu::bench;
  ::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const char* out_dir = std::getenv("BENCH_OUT");
  const std::string out = argc > 1 ? argv[1] : std::string(out_dir ? out_dir : ".") + "/network.json";
  Certificate tls;
  ordered_json report = {{"repetitions", kRepetitions}, {"concurrency_assumed", kConcurrency}};
  auto& scenarios = report["scenarios"];
  auto show = [&](const ordered_json& s) {
    std::printf("%s\n", s.dump().c_str());
    std::fflush(stdout);
    scenarios.push_back(s);
  };
  // "--http2" or "--http1" (after the output path) runs only the passes over the
  // HTTP/2 front, or only those over the proxy that speaks HTTP/1.1.
  const std::string only = argc > 2 ? argv[2] : "";
  // "--warm": only the warm pass over the HTTP/2 front.
  if (only == "--warm") {
    show(idle_pass(tls, Path::kHttp2Front, 10, 100, 150, true, false));
    std::ofstream(out) << report.dump(2) << "\n";
    return 0;
  }
  for (Path path : {Path::kHttp2Front, Path::kHttp1Proxy}) {
    if ((path == Path::kHttp2Front && only == "--http1") || (path == Path::kHttp1Proxy && only == "--http2")) continue;
    const bool http1 = path == Path::kHttp1Proxy;
    show(idle_pass(tls, path, 50, 200, 150, false, http1));
    show(idle_pass(tls, path, 10, 100, 150, true, false));
    show(idle_pass(tls, path, 10, 100, 50, false, http1));
    show(flushing_pass(tls, path, 150));
  }
  if (only != "--http2") {
    show(offline_pass(tls, 1));
    show(offline_pass(tls, 50));
  }
  std::ofstream(out) << report.dump(2) << "\n";
  std::printf("Results: %s\n", out.c_str());
  return 0;
}
