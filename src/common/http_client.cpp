#include "common/http_client.h"

#include <curl/curl.h>
#include <proxy.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/text.h"

namespace vornu::http {
namespace {

using SteadyClock = std::chrono::steady_clock;

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Per-transfer bookkeeping for the head, body and idle time-outs: libcurl's own
// CURLOPT_TIMEOUT limits the whole transfer, so the limits are kept here, with the
// end of the head time-stamped in the header callback.
struct Transfer {
  HttpLimits limits;
  const HttpClient::HeadHandler* on_head = nullptr;
  const HttpClient::DataHandler* on_data = nullptr;
  // When the request went out on a ready connection: the head's limit counts from here.
  std::optional<SteadyClock::time_point> sent;
  std::optional<SteadyClock::time_point> head_done;
  SteadyClock::time_point last_data{};
  ReplyHead pending;  // the head being read
  // The status of the last complete 1xx head, for the failure when no final head follows.
  std::optional<long> informational;
  // A request that is not safe to repeat (a POST makes a task each time it arrives) goes
  // out once: libcurl sends a request again on a new connection when a kept one dies
  // without a reply byte, and the server may have performed the first.
  bool send_once = false;
  bool resend_refused = false;
  enum class Expired { kNo, kHead, kBody, kIdle } expired = Expired::kNo;
  bool stopped = false;  // a handler asked to stop
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK" or "HTTP/2 200"; a new status line starts a new head.
    const auto space = line.find(' ');
    long status = 0;
    if (space != std::string_view::npos) {
      for (size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        status = status * 10 + (line[i] - '0');
      }
    }
    t->pending = ReplyHead{status, {}};
  } else if (line == "\r\n" || line == "\n") {
    // A 1xx head is interim while a real head follows it (libcurl reads on for one).
    if (t->pending.status < 200 && !t->head_done) t->informational = t->pending.status;
    if (t->pending.status >= 200 && !t->head_done) {
      t->head_done = SteadyClock::now();
      t->last_data = *t->head_done;
      if (t->on_head != nullptr && *t->on_head && !(*t->on_head)(t->pending)) {
        t->stopped = true;
        return 0;
      }
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    t->pending.headers.emplace_back(std::string(line.substr(0, colon)),
                                    std::string(text::trim(line.substr(colon + 1))));
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_data = SteadyClock::now();
  if (n > 0 && t->on_data != nullptr && !(*t->on_data)(std::string_view(data, n))) {
    t->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// Called once the connection is ready (looked up, connected, tunnelled, TLS done),
// just before the request is sent, on a reused connection too.
int on_request_sent(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  if (t->sent && t->send_once) {
    t->resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  t->sent = SteadyClock::now();
  return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = SteadyClock::now();
  if (!t->head_done) {
    // Setting up the connection is the connect time-out's (libcurl's own).
    if (!t->sent) return 0;
    if (now - *t->sent >= t->limits.head) {
      t->expired = Transfer::Expired::kHead;
      return 1;
    }
    return 0;
  }
  if (t->limits.body.count() > 0 && now - *t->head_done >= t->limits.body) {
    t->expired = Transfer::Expired::kBody;
    return 1;
  }
  if (t->limits.read_idle.count() > 0 && now - t->last_data >= t->limits.read_idle) {
    t->expired = Transfer::Expired::kIdle;
    return 1;
  }
  return 0;
}

// How long the transfer may wait before a limit falls due; at most a second.
long wait_ms(const Transfer& t, SteadyClock::time_point now) {
  auto due = now + std::chrono::seconds(1);
  if (t.head_done) {
    if (t.limits.body.count() > 0) due = std::min(due, *t.head_done + t.limits.body);
    if (t.limits.read_idle.count() > 0) due = std::min(due, t.last_data + t.limits.read_idle);
  } else if (t.sent) {
    due = std::min(due, *t.sent + t.limits.head);
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
  return static_cast<long>(std::max<decltype(ms)>(ms, 0));
}

// Runs one transfer on its multi handle, waking when a limit falls due (libcurl's
// own progress tick comes only about once a second while nothing arrives).
CURLcode run_transfer(CURLM* multi, CURL* curl, Transfer& t) {
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    bool done = false;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
        result = message->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    if (on_progress(&t, 0, 0, 0, 0) != 0) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms(t, SteadyClock::now())), nullptr) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
  }
  // Taking the handle out ends an unfinished transfer and closes its connection; a
  // finished one's connection stays with the multi handle for the next request.
  curl_multi_remove_handle(multi, curl);
  return result;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Removes a proxy's user name and password from a description.
std::string redact_proxy_credentials(std::string text, const std::string& proxy_url) {
  const auto scheme_end = proxy_url.find("://");
  if (scheme_end == std::string::npos) return text;
  const auto authority_start = scheme_end + 3;
  const auto authority_end = proxy_url.find_first_of("/?#", authority_start);
  const auto authority = proxy_url.substr(authority_start, authority_end == std::string::npos
                                                               ? std::string::npos
                                                               : authority_end - authority_start);
  const auto at = authority.rfind('@');
  if (at == std::string::npos) return text;
  const auto userinfo = authority.substr(0, at);
  std::vector<std::string> secrets;
  const auto colon = userinfo.find(':');
  secrets.push_back(userinfo.substr(0, colon));
  if (colon != std::string::npos) secrets.push_back(userinfo.substr(colon + 1));
  secrets.push_back(userinfo);
  // Percent-decoded forms too: libcurl may report either.
  for (size_t i = 0, n = secrets.size(); i < n; ++i) {
    int out_len = 0;
    if (char* decoded = curl_easy_unescape(nullptr, secrets[i].c_str(), static_cast<int>(secrets[i].size()), &out_len)) {
      secrets.emplace_back(decoded, static_cast<size_t>(out_len));
      curl_free(decoded);
    }
  }
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 3)) {
      text.replace(pos, secret.size(), "***");
    }
  }
  return text;
}

// "scheme://authority/" of an absolute URL: what a proxy is chosen by. A PAC script
// sees no path or query (page tokens, ids), as browsers do for https, and every
// request to one origin gets the same route.
std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto authority_end = url.find_first_of("/?#", scheme_end + 3);
  return std::string(url.substr(0, authority_end)) + "/";
}

// The system proxy for one origin, as libproxy sees it (desktop settings, PAC,
// environment). std::nullopt for a direct connection: libcurl then still applies
// the usual proxy environment variables itself.
std::optional<std::string> ask_libproxy(pxProxyFactory* factory, const std::string& origin) {
  if (factory == nullptr) return std::nullopt;
  std::optional<std::string> chosen;
  if (char** proxies = px_proxy_factory_get_proxies(factory, origin.c_str())) {
    for (char** p = proxies; *p != nullptr; ++p) {
      const std::string_view candidate(*p);
      if (candidate.starts_with("direct://")) break;
      if (candidate.starts_with("http://") || candidate.starts_with("https://") ||
          candidate.starts_with("socks")) {
        chosen = std::string(candidate);
        break;
      }
    }
    px_proxy_factory_free_proxies(proxies);
  }
  return chosen;
}

// The most a reply's announced length reserves ahead of its body.
constexpr std::size_t kMaxReservedBody = 8 << 20;

long elapsed_ms(SteadyClock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count());
}

}  // namespace

namespace {

// A transfer handle and the multi handle it runs on: the multi keeps the connections
// between transfers, and lets the transfer wake when a limit falls due.
struct PooledHandle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

void destroy(PooledHandle* handle) {
  curl_multi_cleanup(handle->multi);
  curl_easy_cleanup(handle->easy);
  delete handle;
}

}  // namespace

namespace {

// The one multi handle of a multiplexed pool and the thread that drives it. Clients
// hand it their prepared transfer and wait; the transfer's callbacks run on the
// driver's thread while its client waits, so they touch nothing else.
struct MultiplexDriver {
  struct Job {
    CURL* easy = nullptr;
    Transfer* transfer = nullptr;
    bool done = false;
    CURLcode result = CURLE_OK;
  };

  explicit MultiplexDriver(const ConnectionPool::Multiplexing& settings) : multi(curl_multi_init()) {
    if (multi == nullptr) return;
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(settings.max_connections));
    curl_multi_setopt(multi, CURLMOPT_MAX_CONCURRENT_STREAMS, static_cast<long>(settings.max_streams));
    // Every connection a run of transfers opened stays for the next run: left to
    // itself, libcurl sizes its cache by the transfers added at the moment and closes
    // connections as the last transfers of a pass end. Two more for other hosts (the
    // token's).
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(settings.max_connections + 2));
    thread = std::thread([this] { drive(); });
  }
  ~MultiplexDriver() {
    if (multi == nullptr) return;
    {
      std::lock_guard guard(lock);
      stop = true;
    }
    curl_multi_wakeup(multi);
    thread.join();
    curl_multi_cleanup(multi);
  }

  CURLcode run(CURL* easy, Transfer* transfer) {
    if (multi == nullptr) return CURLE_FAILED_INIT;
    Job job{easy, transfer};
    std::unique_lock guard(lock);
    incoming.push_back(&job);
    guard.unlock();
    curl_multi_wakeup(multi);
    guard.lock();
    finished.wait(guard, [&] { return job.done; });
    return job.result;
  }

  void finish(Job* job, CURLcode code) {
    long version = 0;
    if (curl_easy_getinfo(job->easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
        version == CURL_HTTP_VERSION_2_0) {
      ++http2;
    }
    long connects = 0;
    if (curl_easy_getinfo(job->easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects > 0) {
      connections += static_cast<std::size_t>(connects);
    }
    // Taking an unfinished transfer out resets its stream (over HTTP/1.1 it closes the
    // connection); a finished one's connection stays for the next transfer.
    curl_multi_remove_handle(multi, job->easy);
    last_used.store(SteadyClock::now().time_since_epoch().count());
    active.erase(std::remove(active.begin(), active.end(), job), active.end());
    std::lock_guard guard(lock);
    job->result = code;
    job->done = true;
    finished.notify_all();
  }

  void drive() {
    for (;;) {
      std::vector<Job*> added;
      {
        std::lock_guard guard(lock);
        if (stop && incoming.empty() && active.empty()) return;
        added.swap(incoming);
      }
      for (Job* job : added) {
        active.push_back(job);
        if (curl_multi_add_handle(multi, job->easy) != CURLM_OK) finish(job, CURLE_FAILED_INIT);
      }
      int running = 0;
      const bool broken = curl_multi_perform(multi, &running) != CURLM_OK;
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        const auto found = std::find_if(active.begin(), active.end(),
                                        [&](const Job* job) { return job->easy == message->easy_handle; });
        if (found != active.end()) finish(*found, message->data.result);
      }
      const auto now = SteadyClock::now();
      // While transfers are under way the multi handle is driven every few
      // milliseconds: left to its own time-outs, a transfer that waited for the shared
      // connection (or was handed over as another ended) was measured to sit for up to
      // a second now and then. An idle driver sleeps until it is woken.
      long wait = active.empty() ? 1000 : 20;
      for (Job* job : std::vector<Job*>(active)) {
        if (broken) {
          finish(job, CURLE_OUT_OF_MEMORY);
        } else if (on_progress(job->transfer, 0, 0, 0, 0) != 0) {
          finish(job, CURLE_ABORTED_BY_CALLBACK);
        } else {
          wait = std::min(wait, wait_ms(*job->transfer, now));
        }
      }
      {
        // A wake-up sent while curl_multi_perform ran can be taken by it: a transfer
        // handed over meanwhile is looked for here, before the poll may sleep.
        std::lock_guard guard(lock);
        if (!incoming.empty() || stop) continue;
      }
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
    }
  }

  CURLM* multi = nullptr;
  std::thread thread;
  std::mutex lock;
  std::condition_variable finished;
  std::vector<Job*> incoming;  // under lock
  std::vector<Job*> active;    // the driver's thread only
  bool stop = false;           // under lock
  std::atomic<std::size_t> connections{0};
  std::atomic<std::size_t> http2{0};
  std::atomic<SteadyClock::rep> last_used{SteadyClock::now().time_since_epoch().count()};
};

}  // namespace

struct ConnectionPool::State {
  CURLSH* share = nullptr;
  // One lock per kind of shared data, as libcurl asks.
  std::mutex dns_lock;
  std::mutex tls_lock;
  std::mutex share_lock;

  mutable std::mutex handles_lock;
  std::vector<PooledHandle*> idle;
  std::size_t made = 0;

  std::mutex proxy_lock;
  pxProxyFactory* proxy_factory = nullptr;  // made on the first system-proxy request
  std::map<std::string, std::optional<std::string>> proxy_by_origin;

  std::optional<Multiplexing> multiplexing;
  std::unique_ptr<MultiplexDriver> driver;
  // Origins whose connections turned out to speak only HTTP/1.1: their transfers open
  // connections at once instead of waiting to share one. Under handles_lock.
  std::set<std::string> http1_origins;

  std::mutex& lock_for(curl_lock_data data) {
    switch (data) {
      case CURL_LOCK_DATA_DNS: return dns_lock;
      case CURL_LOCK_DATA_SSL_SESSION: return tls_lock;
      default: return share_lock;
    }
  }
};

namespace {

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<ConnectionPool::State*>(user)->lock_for(data).lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<ConnectionPool::State*>(user)->lock_for(data).unlock();
}

// Idle handles kept beyond this are closed: more than a pass ever runs at once.
constexpr std::size_t kMaxIdleHandles = 8;

}  // namespace

ConnectionPool::ConnectionPool() : state_(std::make_unique<State>()) {
  global_init_once();
  state_->share = curl_share_init();
  if (state_->share != nullptr) {
    curl_share_setopt(state_->share, CURLSHOPT_LOCKFUNC, share_lock);
    curl_share_setopt(state_->share, CURLSHOPT_UNLOCKFUNC, share_unlock);
    curl_share_setopt(state_->share, CURLSHOPT_USERDATA, state_.get());
    curl_share_setopt(state_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(state_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

std::shared_ptr<ConnectionPool> ConnectionPool::create() { return std::shared_ptr<ConnectionPool>(new ConnectionPool()); }

std::shared_ptr<ConnectionPool> ConnectionPool::create(Multiplexing multiplexing) {
  auto pool = std::shared_ptr<ConnectionPool>(new ConnectionPool());
  pool->state_->multiplexing = multiplexing;
  pool->state_->driver = std::make_unique<MultiplexDriver>(multiplexing);
  return pool;
}

bool ConnectionPool::multiplexed() const { return state_->driver != nullptr; }

std::chrono::steady_clock::time_point ConnectionPool::last_used() const {
  if (!state_->driver) return SteadyClock::now();
  return SteadyClock::time_point(SteadyClock::duration(state_->driver->last_used.load()));
}

std::size_t ConnectionPool::connections_opened() const {
  return state_->driver ? state_->driver->connections.load() : 0;
}

std::size_t ConnectionPool::http2_transfers() const { return state_->driver ? state_->driver->http2.load() : 0; }

int ConnectionPool::run_multiplexed(void* easy, void* transfer) {
  return state_->driver->run(static_cast<CURL*>(easy), static_cast<Transfer*>(transfer));
}

bool ConnectionPool::speaks_only_http1(const std::string& origin) const {
  std::lock_guard lock(state_->handles_lock);
  return state_->http1_origins.contains(origin);
}

void ConnectionPool::note_http1(const std::string& origin) {
  std::lock_guard lock(state_->handles_lock);
  state_->http1_origins.insert(origin);
}

std::chrono::seconds ConnectionPool::max_idle() const {
  return state_->multiplexing ? state_->multiplexing->max_idle : std::chrono::seconds(118);
}

ConnectionPool::~ConnectionPool() {
  // The driver's connections go first; the idle handles' easy handles after it.
  state_->driver.reset();
  for (PooledHandle* handle : state_->idle) destroy(handle);
  if (state_->share != nullptr) curl_share_cleanup(state_->share);
  if (state_->proxy_factory != nullptr) px_proxy_factory_free(state_->proxy_factory);
}

void* ConnectionPool::share_handle() const { return state_->share; }

std::size_t ConnectionPool::handles_made() const {
  std::lock_guard lock(state_->handles_lock);
  return state_->made;
}

void* ConnectionPool::acquire() {
  {
    std::lock_guard lock(state_->handles_lock);
    if (!state_->idle.empty()) {
      // The one given back last: its connection is the warmest.
      PooledHandle* handle = state_->idle.back();
      state_->idle.pop_back();
      return handle;
    }
  }
  auto* handle = new PooledHandle{curl_easy_init(), curl_multi_init()};
  if (handle->easy == nullptr || handle->multi == nullptr) {
    destroy(handle);
    return nullptr;
  }
  std::lock_guard lock(state_->handles_lock);
  ++state_->made;
  return handle;
}

void ConnectionPool::release(void* handle) {
  if (handle == nullptr) return;
  std::unique_lock lock(state_->handles_lock);
  if (state_->idle.size() < kMaxIdleHandles) {
    state_->idle.push_back(static_cast<PooledHandle*>(handle));
    return;
  }
  lock.unlock();
  destroy(static_cast<PooledHandle*>(handle));
}

std::optional<std::string> ConnectionPool::system_proxy_for(const std::string& origin) {
  // One detection context per pool, and one answer per origin: asking libproxy costs
  // as much as a request on loopback, and the pages of a listing share it.
  std::lock_guard lock(state_->proxy_lock);
  if (auto known = state_->proxy_by_origin.find(origin); known != state_->proxy_by_origin.end()) return known->second;
  if (state_->proxy_factory == nullptr) state_->proxy_factory = px_proxy_factory_new();
  auto chosen = ask_libproxy(state_->proxy_factory, origin);
  state_->proxy_by_origin.emplace(origin, chosen);
  return chosen;
}

Result<std::unique_ptr<HttpClient>> HttpClient::create(Settings settings) {
  global_init_once();
  if (!settings.pool) settings.pool = ConnectionPool::create();
  void* handle = settings.pool->acquire();
  if (handle == nullptr) return fail("libcurl could not create a transfer handle");
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(settings), handle));
}

HttpClient::HttpClient(Settings settings, void* handle) : settings_(std::move(settings)), curl_(handle) {}

HttpClient::~HttpClient() { settings_.pool->release(curl_); }

namespace {

std::optional<std::string_view> find_header(const std::vector<std::pair<std::string, std::string>>& headers,
                                            std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (ascii_iequal(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> ReplyHead::header(std::string_view name) const { return find_header(headers, name); }

std::optional<std::string_view> HttpReply::header(std::string_view name) const { return find_header(headers, name); }

std::expected<HttpReply, TransportFailure> HttpClient::perform(const PreparedRequest& request) {
  HttpReply reply;
  auto ended = stream(
      request,
      [&reply](const ReplyHead& head) {
        reply.status = head.status;
        reply.headers = head.headers;
        // A page of a listing is tens of kilobytes: read it into one buffer, not a
        // series of growing ones. A lying length costs at most the cap.
        if (auto length = head.header("Content-Length")) {
          std::size_t bytes = 0;
          const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), bytes);
          if (error == std::errc() && end == length->data() + length->size()) {
            reply.body.reserve(std::min(bytes, kMaxReservedBody));
          }
        }
        return true;
      },
      [&reply](std::string_view bytes) {
        reply.body.append(bytes);
        return true;
      });
  if (!ended) return std::unexpected(std::move(ended.error()));
  return reply;
}

std::expected<StreamEnd, TransportFailure> HttpClient::stream(const PreparedRequest& request,
                                                              const HeadHandler& on_head,
                                                              const DataHandler& on_data) {
  auto* pooled = static_cast<PooledHandle*>(curl_);
  CURL* curl = pooled->easy;
  // Reset keeps the connection cache, so the pages of a listing share connections.
  curl_easy_reset(curl);

  Transfer transfer;
  transfer.limits = settings_.limits;
  transfer.on_head = &on_head;
  transfer.on_data = &on_data;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(curl, CURLOPT_SHARE, settings_.pool->share_handle());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.ca_file.c_str());

  curl_slist* connect_to = nullptr;
  if (!settings_.connect_to.empty()) {
    connect_to = curl_slist_append(connect_to, settings_.connect_to.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
  }

  std::string proxy_used;
  switch (settings_.proxy.kind) {
    case ProxyRoute::Kind::kDirect:
      // An empty proxy also stops libcurl from reading the proxy environment variables.
      curl_easy_setopt(curl, CURLOPT_PROXY, "");
      break;
    case ProxyRoute::Kind::kCustom:
      proxy_used = settings_.proxy.url;
      curl_easy_setopt(curl, CURLOPT_PROXY, proxy_used.c_str());
      break;
    case ProxyRoute::Kind::kSystem:
      if (auto chosen = settings_.pool->system_proxy_for(origin_of(request.url))) {
        proxy_used = std::move(*chosen);
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy_used.c_str());
      }
      break;
  }
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  curl_slist* headers = nullptr;
  std::string auth;
  if (request.bearer_token) {
    auth = "Authorization: Bearer " + *request.bearer_token;
    headers = curl_slist_append(headers, auth.c_str());
  }
  for (const auto& [name, value] : request.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  // No "Expect: 100-continue" round trip for larger bodies.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // libcurl reads the body during the transfer: it must outlive curl_easy_perform.
  static const std::string kNoBody;
  const std::string& body = request.body ? *request.body : kNoBody;
  if (request.body || request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  }

  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  transfer.send_once = request.method == "POST" || request.method == "PATCH";
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_request_sent);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(settings_.connect_timeout.value_or(kDefaultConnectTimeout).count()));
  // libcurl decodes what it asked for; the handlers see the decoded body.
  if (!settings_.accept_encoding.empty()) {
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, settings_.accept_encoding.c_str());
  }
  if (!settings_.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, settings_.user_agent.c_str());

  const bool multiplexed = settings_.pool->multiplexed();
  const std::string origin = multiplexed ? origin_of(request.url) : std::string();
  if (multiplexed) {
    // HTTP/2 by ALPN, HTTP/1.1 when the server or proxy offers nothing else. Until the
    // origin is known to speak only HTTP/1.1, a transfer waits for a connection that
    // may carry it as one more stream rather than opening another.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(curl, CURLOPT_PIPEWAIT, settings_.pool->speaks_only_http1(origin) ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, static_cast<long>(settings_.pool->max_idle().count()));
  }
  auto run = [&] {
    return multiplexed ? static_cast<CURLcode>(settings_.pool->run_multiplexed(curl, &transfer))
                       : run_transfer(pooled->multi, curl, transfer);
  };
  CURLcode code = run();
  // A stream that a server's GOAWAY left unprocessed is safe to send again, and libcurl
  // does so itself, except when the connection ends right after the GOAWAY (the
  // server had nothing else under way): libcurl before 8.4 then fails the transfer
  // with "Error in the HTTP2 framing layer" and nothing received. A request that may
  // be repeated goes once more, on a new connection; one sent at most once fails as
  // before (the server may not have sent that GOAWAY).
  if (code == CURLE_HTTP2 && !transfer.send_once && transfer.sent && transfer.pending.status == 0 &&
      !transfer.informational && !transfer.stopped) {
    transfer.sent.reset();
    errbuf[0] = '\0';
    code = run();
  }
  if (multiplexed && transfer.sent) {
    long version = 0;
    if (curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version) == CURLE_OK && version == CURL_HTTP_VERSION_1_1) {
      settings_.pool->note_http1(origin);
    }
  }
  curl_slist_free_all(headers);
  curl_slist_free_all(connect_to);
  // The option lists and buffers die with this call; the handle must not keep them.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_CONNECT_TO, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

  if (code == CURLE_OK && transfer.head_done) return StreamEnd::kComplete;
  if (transfer.stopped) return StreamEnd::kStopped;

  TransportFailure failure;
  failure.after_head = transfer.head_done.has_value();
  // A GET, PUT or DELETE sent on a kept connection that died unanswered is sent again
  // on a new one; that one failing to connect does not make the first never sent.
  // libcurl's own time-out before anything was sent is the connect time-out (the head
  // and body limits are this client's and expire through the progress callback).
  failure.never_connected = !transfer.sent && (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
                                               code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_OPERATION_TIMEDOUT);
  if ((code == CURLE_ABORTED_BY_CALLBACK && transfer.expired != Transfer::Expired::kNo) ||
      code == CURLE_OPERATION_TIMEDOUT) {
    failure.kind = TransportFailure::Kind::kTimeout;
  } else if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY) {
    failure.kind = TransportFailure::Kind::kDns;
  }
  // An address too long or malformed for libcurl leaves the handle without one ("No URL
  // set"): nothing reached the network, so it is no sign of being offline.
  if (code == CURLE_URL_MALFORMAT || code == CURLE_BAD_FUNCTION_ARGUMENT) failure.kind = TransportFailure::Kind::kRequest;
  if (transfer.resend_refused) {
    failure.kind = TransportFailure::Kind::kConnect;
    failure.never_connected = false;
    failure.description = "the connection closed after the request was sent and before any reply; "
                          "the request was not sent again";
  } else if (!transfer.head_done && transfer.informational &&
             (code == CURLE_OK || code == CURLE_GOT_NOTHING || code == CURLE_WEIRD_SERVER_REPLY ||
              code == CURLE_UNSUPPORTED_PROTOCOL)) {
    // An interim head (100 Continue, 102 Processing, 103 Early Hints) promises the
    // answer; the connection that ends after it (or sends no head next) lost that answer.
    failure.kind = TransportFailure::Kind::kConnect;
    failure.description = "the connection ended after an interim reply head (HTTP " +
                          std::to_string(*transfer.informational) + ") and before the final one";
  } else if (code == CURLE_ABORTED_BY_CALLBACK && transfer.expired == Transfer::Expired::kHead) {
    failure.description = "operation timed out after " + std::to_string(elapsed_ms(*transfer.sent)) +
                          " ms while waiting for the reply head";
  } else if (code == CURLE_ABORTED_BY_CALLBACK && transfer.expired == Transfer::Expired::kIdle) {
    failure.description = "operation timed out after " + std::to_string(elapsed_ms(transfer.last_data)) +
                          " ms without reply body bytes";
  } else if (code == CURLE_ABORTED_BY_CALLBACK && transfer.expired == Transfer::Expired::kBody) {
    failure.description = "operation timed out after " + std::to_string(elapsed_ms(*transfer.head_done)) +
                          " ms while reading the reply body";
  } else {
    std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    if (code == CURLE_OK) detail = "the connection ended before a complete reply head";
    if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY) detail = "dns error: " + detail;
    failure.description = std::move(detail);
  }
  if (!proxy_used.empty()) failure.description = redact_proxy_credentials(std::move(failure.description), proxy_used);
  return std::unexpected(std::move(failure));
}

}  // namespace vornu::http
