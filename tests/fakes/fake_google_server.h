#pragma once
// A stand-in for Google on 127.0.0.1 (cpp-httplib), shared by the Google client's
// suites. Routes live in a table of our own, so that each area (token endpoint here;
// Tasks, Calendar, user info in their own files) can add routes at any time, and a
// test can override one: the route added last wins. Every request is logged.
//
//   FakeGoogleServer google;
//   ctx.endpoints.google = google.endpoints();
//   google.route("GET", R"(/tasks/v1/users/@me/lists)", [](const FakeGoogleServer::Call& c) { … });
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/endpoints.h"

namespace vornu::testing {

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw, without "?"
  std::multimap<std::string, std::string> headers;  // as httplib keeps them (case-insensitive lookups via header())
  std::string body;
  int remote_port = 0;  // the client's side of the connection that carried it
  std::chrono::steady_clock::time_point received{};  // when the stand-in began answering it
  std::string header(const std::string& name) const;  // "" when absent; case-insensitive
  // Decoded application/x-www-form-urlencoded pairs of the body (last one wins).
  std::map<std::string, std::string> form() const;
};

// Google's endpoints at the paths the stand-in serves them on, under `base`
// (http://127.0.0.1:port, no trailing slash).
GoogleEndpoints google_endpoints_at(const std::string& base);

class FakeGoogleServer {
 public:
  struct Call {
    const httplib::Request& req;
    httplib::Response& res;
    std::vector<std::string> groups;  // the path regex's capture groups
  };
  using Handler = std::function<void(const Call&)>;

  // Binds 127.0.0.1 on a free port and starts serving; the token route is installed.
  FakeGoogleServer();
  ~FakeGoogleServer();
  FakeGoogleServer(const FakeGoogleServer&) = delete;
  FakeGoogleServer& operator=(const FakeGoogleServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:PORT"
  // token_url BASE/token, authorize_url BASE/o/oauth2/v2/auth, userinfo_url
  // BASE/v1/userinfo, tasks_base BASE/tasks/v1, calendar_base BASE/calendar/v3.
  GoogleEndpoints endpoints() const;

  // Stops serving and waits for every request under way to end (a gated token reply
  // is let go); later requests are refused. Whatever installs routes that read its own
  // state calls it before that state goes, since a worker may still be running them.
  void stop();

  // Adds a route: `method` exactly, `path_regex` matched against the whole path.
  void route(std::string method, std::string path_regex, Handler handler);

  // Runs around every routed request: with `before` true ahead of its handler, false
  // after it, the reply not yet written (so a test can act between Google's change
  // and its answer). Empty: none.
  using RequestHook = std::function<void(const httplib::Request& req, bool before)>;
  void set_request_hook(RequestHook hook);

  // The request log, oldest first (all routes, matched or not).
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  void clear_requests();

  // Replies sent gzipped because the request accepted it (as Google does), so far.
  int compressed_replies() const { return compressed_replies_.load(); }

  // The lock over the stand-in's state; route handlers run without it held, and
  // take it themselves around what they share with the test.
  std::mutex& mutex() { return state_mutex_; }

  // ---- token endpoint (POST /token) ----
  // Scripted replies are used first, in order; then the grant handler for the
  // request's grant_type; an unknown grant gives 400 unsupported_grant_type.
  struct TokenReply {
    int status = 200;
    std::string body;
    // When set, the reply waits until release_token_gate() (or the server stops).
    bool gated = false;
  };
  void push_token_reply(TokenReply reply);
  // Default refresh grant: a refresh_token in valid_refresh_tokens() gets 200 with a
  // fresh "access-N" token and expires_in = refresh_expires_in (omitted when
  // std::nullopt); any other gets 400 {"error":"invalid_grant",…}.
  void set_grant_handler(std::string grant_type, Handler handler);
  void add_valid_refresh_token(std::string token);
  void set_refresh_expires_in(std::optional<std::uint64_t> seconds);
  int issued_access_tokens() const;
  // Every access token the token endpoint handed out (with expires_in, else an hour)
  // is accepted by the APIs until it expires; any other gets 401.
  bool access_token_accepted(const std::string& token) const;
  // Accepts a token as if handed out now, for `lifetime` (rigs that skip the sign-in).
  void accept_access_token(const std::string& token, std::chrono::seconds lifetime = std::chrono::hours(1));
  // Makes every token handed out so far expired.
  void expire_access_tokens();

  // A gated reply blocks its request until released; wait_token_gate_reached()
  // returns once such a request is waiting (false after the time-out).
  bool wait_token_gate_reached(int timeout_ms = 60'000);
  void release_token_gate();

 private:
  struct Route {
    std::string method;
    std::string path_regex;
    Handler handler;
  };
  void dispatch(const httplib::Request& req, httplib::Response& res);
  static void set_date(httplib::Response& res);
  void compress_when_asked(const httplib::Request& req, httplib::Response& res);
  void token_route(const Call& call);

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> compressed_replies_{0};

  mutable std::mutex routes_mutex_;
  std::vector<Route> routes_;
  RequestHook request_hook_;  // under routes_mutex_
  mutable std::mutex log_mutex_;
  std::vector<RecordedRequest> log_;
  std::mutex state_mutex_;

  // token endpoint state, under token_mutex_
  mutable std::mutex token_mutex_;
  std::condition_variable token_cv_;
  std::vector<TokenReply> token_script_;
  std::map<std::string, Handler> grant_handlers_;
  std::vector<std::string> valid_refresh_tokens_;
  std::optional<std::uint64_t> refresh_expires_in_ = 3600;
  int issued_ = 0;
  std::map<std::string, std::chrono::steady_clock::time_point> access_expiry_;
  bool gate_reached_ = false;
  bool gate_released_ = false;
  bool stopping_ = false;
};

// Percent/plus decoding of one application/x-www-form-urlencoded component.
std::string form_decode(const std::string& text);

}  // namespace vornu::testing
