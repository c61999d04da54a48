// The request layer over real sockets: the five failure shapes, the status test,
// body decoding, time-outs, and what goes on the wire.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "common/text.h"
#include "support/google_failure_testing.h"
#include "account_testbed.h"
#include "fakes/fake_google_routes_support.h"
#include "fakes/fake_google_server.h"
#include "fakes/raw_http_server.h"
#include "fakes/socks5_proxy.h"
#include "google_tasks/error_kind.h"
#include "google_tasks/google_request.h"
#include "sync_engine/sync_errors.h"

namespace vornu::google_tasks {
namespace {

using testing::RawConnection;
using testing::RawHttpServer;
using testing::raw_reply;

constexpr std::string_view kLabel = label::kReadTask;
const std::string kReplacement = "\xEF\xBF\xBD";

std::unique_ptr<HttpClient> direct_client(HttpLimits limits = {},
                                          std::shared_ptr<http::ConnectionPool> pool = nullptr) {
  HttpClient::Settings settings;
  settings.proxy.kind = ProxyRoute::Kind::kDirect;
  settings.limits = limits;
  settings.pool = std::move(pool);
  auto client = HttpClient::create(settings);
  EXPECT_TRUE(client.has_value());
  return std::move(*client);
}

// Both ways a client can run: a connection of its own, and the multiplexed pool's driver.
std::shared_ptr<http::ConnectionPool> pool_of(bool multiplexed) {
  return multiplexed ? http::ConnectionPool::create(http::ConnectionPool::Multiplexing{}) : nullptr;
}

std::string prefix(std::string_view shape) { return std::string(kLabel) + std::string(shape); }

TEST(RequestLayer, StatusTableOverRawReplies) {
  struct Case {
    std::string reply;
    std::optional<std::string> failure;  // std::nullopt: the call succeeds
  };
  const std::vector<Case> cases = {
      {raw_reply("200 OK", R"({"id":"a"})"), std::nullopt},
      {raw_reply("299 Odd", R"({"id":"a"})"), std::nullopt},
      {raw_reply("300 Multiple Choices", "pick one"), prefix("：HTTP 300，pick one")},
      {"HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n", prefix("：HTTP 304，")},
      {raw_reply("401 Unauthorized", R"({"error":"unauthorized"})"), prefix(R"(：HTTP 401，{"error":"unauthorized"})")},
      {raw_reply("500 Internal Server Error", ""), prefix("：HTTP 500，")},
      {raw_reply("500 Internal Server Error", "全部\n  body"), prefix("：HTTP 500，全部\n  body")},
      {raw_reply("404 Not Found", "bad \xFF\xFE end"), prefix("：HTTP 404，bad " + kReplacement + kReplacement + " end")},
      // A redirect is not followed: it is a refusal like any other non-2xx status.
      {"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       prefix("：HTTP 302，")},
  };
  for (const auto& c : cases) {
    RawHttpServer server([&](RawConnection& conn) { conn.send(c.reply); });
    auto client = direct_client();
    auto result = google_api_call(*client, server.base_url() + "/x", "tok", kLabel);
    if (!c.failure) {
      ASSERT_TRUE(result.has_value()) << c.reply << " → " << result.error();
      EXPECT_EQ((*result)["id"], "a");
    } else {
      ASSERT_FALSE(result.has_value()) << c.reply;
      EXPECT_EQ(result.error(), *c.failure);
    }
    EXPECT_EQ(server.heads().size(), 1u) << "no second request (no redirect followed)";
  }
}

// Each failure carries its kind, and a refusal its status and Google's structured
// reason, so nobody downstream reads them back out of the text.
TEST(RequestLayer, FailuresCarryTheirKindStatusAndReason) {
  const std::string rate_limited =
      R"({"error":{"code":403,"message":"x HTTP 404","errors":[{"message":"x","domain":"usageLimits",)"
      R"("reason":"userRateLimitExceeded"}],"status":"PERMISSION_DENIED"}})";
  struct Case {
    std::string reply;
    GoogleFailureKind kind;
    long status;
    std::string reason;
    std::optional<int> retry_after = std::nullopt;
  };
  const std::string limited_head = "HTTP/1.1 429 Too Many Requests\r\nContent-Type: application/json\r\n";
  const std::vector<Case> cases = {
      {raw_reply("403 Forbidden", rate_limited), GoogleFailureKind::kHttp, 403, "userRateLimitExceeded"},
      {raw_reply("502 Bad Gateway", "<h1>HTTP 404</h1>"), GoogleFailureKind::kHttp, 502, ""},
      {raw_reply("200 OK", "<html>"), GoogleFailureKind::kParse, 0, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 20\r\nConnection: close\r\n\r\n{\"a\":", GoogleFailureKind::kRead, 0, ""},
      {limited_head + "retry-after:  7 \r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}", GoogleFailureKind::kHttp,
       429, "", 7},
      {limited_head + "Retry-After: Wed, 21 Oct 2026 07:28:00 GMT\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}",
       GoogleFailureKind::kHttp, 429, ""},
  };
  for (const auto& c : cases) {
    RawHttpServer server([&](RawConnection& conn) { conn.send(c.reply); });
    auto client = direct_client();
    auto result = google_api_call(*client, server.base_url() + "/x", "tok", kLabel);
    ASSERT_FALSE(result.has_value()) << c.reply;
    EXPECT_EQ(result.error().kind, c.kind) << c.reply;
    EXPECT_EQ(result.error().status, c.status) << c.reply;
    const auto& reasons = result.error().body.reasons;
    EXPECT_EQ(reasons.empty() ? "" : reasons.front(), c.reason) << c.reply;
    EXPECT_EQ(result.error().retry_after_seconds, c.retry_after) << c.reply;
  }
}

// What the engine decides by comes from the request layer's reading of the body:
// Google's JSON error only when its code is the reply's status, every errors[] entry
// and every ErrorInfo of details[]. Without the mend only the first errors[] reason was
// kept, so a rate limit or the missing API named later or in details[] went unseen.
TEST(RequestLayer, GooglesErrorBodyIsReadWhole) {
  struct Case {
    const char* name;
    std::string reply;
    bool google_json;
    std::vector<std::string> reasons;
    std::vector<std::string> domains;
    std::vector<std::string> details;
    std::string status;
    sync_engine::FailureOwner owner;
  };
  using Owner = sync_engine::FailureOwner;
  testing::GoogleErrorShape limited{403, "PERMISSION_DENIED", {{"global", "forbidden"}, {"usageLimits", "rateLimitExceeded"}},
                                    {"RATE_LIMIT_EXCEEDED"}};
  testing::GoogleErrorShape disabled{403, "PERMISSION_DENIED", {}, {"SERVICE_DISABLED"}};
  const std::vector<Case> cases = {
      {"every reason, domain and ErrorInfo", raw_reply("403 Forbidden", testing::google_error_document(limited)), true,
       {"forbidden", "rateLimitExceeded"}, {"global", "usageLimits"}, {"RATE_LIMIT_EXCEEDED"}, "PERMISSION_DENIED",
       Owner::kLimit},
      {"an ErrorInfo alone", raw_reply("403 Forbidden", testing::google_error_document(disabled)), true, {}, {},
       {"SERVICE_DISABLED"}, "PERMISSION_DENIED", Owner::kProject},
      {"Google's plain refusal", raw_reply("403 Forbidden", testing::google_error_body(403, "Forbidden")), true,
       {"forbidden"}, {"global"}, {}, "PERMISSION_DENIED", Owner::kChange},
      {"a code that is not the status", raw_reply("403 Forbidden", testing::google_error_body(404, "Not Found")), false,
       {}, {}, {}, "", Owner::kPath},
      {"a proxy's page", raw_reply("403 Forbidden", "<html><body>Blocked by policy</body></html>"), false, {}, {}, {},
       "", Owner::kPath},
      {"an error without a code", raw_reply("404 Not Found", R"({"error":{"message":"nope","status":"NOT_FOUND"}})"),
       false, {}, {}, {}, "", Owner::kPath},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server([&](RawConnection& conn) { conn.send(c.reply); });
    auto client = direct_client();
    auto result = google_api_call(*client, server.base_url() + "/x", "tok", kLabel);
    ASSERT_FALSE(result.has_value());
    const GoogleErrorBody& body = result.error().body;
    EXPECT_EQ(body.google_json, c.google_json);
    EXPECT_EQ(body.reasons, c.reasons);
    EXPECT_EQ(body.domains, c.domains);
    EXPECT_EQ(body.detail_reasons, c.details);
    EXPECT_EQ(body.status, c.status);
    EXPECT_EQ(sync_engine::read_failure(result.error()).owner, c.owner);
  }
}

// Without the bound a 5 MB error page became a 5 MB answer, last_error and log line.
TEST(RequestLayer, ABigErrorBodyIsCutOnACharacterBoundary) {
  const std::string body(3 * 1024 * 1024, 'a');
  std::string wide;
  for (int i = 0; i < 2000; ++i) wide += "全";  // three bytes each: 4096 falls inside one
  RawHttpServer server([&](RawConnection& conn) { conn.send(raw_reply("503 Service Unavailable", wide + body)); });
  auto client = direct_client();
  auto result = google_api_call(*client, server.base_url() + "/x", "tok", kLabel);
  ASSERT_FALSE(result.has_value());
  const std::string& text = result.error().text;
  EXPECT_EQ(result.error().status, 503);
  EXPECT_LE(text.size(), 4096u + 64u);
  EXPECT_TRUE(text.ends_with("全…")) << text.substr(text.size() - 16);
  EXPECT_TRUE(text::is_valid_utf8(text));
}

// Secrets never reach a failure text, whichever form they come in; other values stay.
TEST(RequestLayer, SecretsAreRedactedFromFailureTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"Authorization: Bearer ya29.a0-b_c~d/e+f=", "Authorization: Bearer [redacted]"},
      {"bearer abc", "bearer [redacted]"},
      {R"({"access_token": "ya29", "expires_in": 3599, "id_token":"e.y.j"})",
       R"({"access_token": "[redacted]", "expires_in": 3599, "id_token":"[redacted]"})"},
      {R"({"refresh_token":"1//x\"y","client_secret" : "s"})", R"({"refresh_token":"[redacted]","client_secret" : "[redacted]"})"},
      {"grant_type=authorization_code&code=4/0Ab&client_secret=GOCSPX&redirect_uri=x",
       "grant_type=authorization_code&code=[redacted]&client_secret=[redacted]&redirect_uri=x"},
      {R"({"error":{"code": 503,"status":"UNAVAILABLE"}} error_code=7 mycode=1)",
       R"({"error":{"code": 503,"status":"UNAVAILABLE"}} error_code=7 mycode=1)"},
      {R"({"code":"abc"})", R"({"code":"[redacted]"})"},
      // Quoted inside a JSON string (an upstream's JSON carried in Google's message),
      // once or twice escaped.
      {R"({"message":"upstream: {\"access_token\": \"ya29.q\", \"n\": 1}"})",
       R"({"message":"upstream: {\"access_token\": \"[redacted]\", \"n\": 1}"})"},
      {R"("{\\\"refresh_token\\\":\\\"1//r\\\"}")", R"("{\\\"refresh_token\\\":\\\"[redacted]\\\"}")"},
      {R"(\"code\": 503, \"client_secret\":\"GOCSPX-s\")", R"(\"code\": 503, \"client_secret\":\"[redacted]\")"},
      // An even run of backslashes ends the string before the quote: no key there.
      {R"("a\\"code\\":\\"x")", R"("a\\"code\\":\\"x")"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_secrets(in), out) << in;
  EXPECT_EQ(status_failure_text(kLabel, 400, R"({"error":"invalid_grant","refresh_token":"r"})"),
            prefix(R"(：HTTP 400，{"error":"invalid_grant","refresh_token":"[redacted]"})"));
}

// An address libcurl refuses (10 MB long) is never sent: a failure of the request's
// making, which the engine classes "error", not the network being down.
TEST(RequestLayer, AnAddressThatCannotBeBuiltIsNoSignOfBeingOffline) {
  RawHttpServer server([&](RawConnection& conn) { conn.send(raw_reply("200 OK", "{}")); });
  auto client = direct_client();
  auto result = google_api_call(*client, server.base_url() + "/" + std::string(10 * 1024 * 1024, 'x'), "tok", kLabel);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, GoogleFailureKind::kClient) << result.error().text;
  EXPECT_EQ(sync_engine::classify_sync_error(result.error()), "error");
}

TEST(RequestLayer, InformationalHeads) {
  // A 1xx head is interim: the answer follows it. One after which the connection ends,
  // or no head comes next, lost the answer, as a connection that ends before any head
  // does; the request may have been performed.
  struct Case {
    std::string reply;
    std::optional<std::string> failure;  // std::nullopt: the call succeeds
    bool reset = false;                   // the connection is reset after the reply
    GoogleFailureKind kind = GoogleFailureKind::kConnect;
  };
  const std::string lost = "：无法连接 Google 服务：the connection ended after an interim reply head (HTTP ";
  const std::vector<Case> cases = {
      {"HTTP/1.1 100 Continue\r\n\r\n", prefix(lost + "100) and before the final one")},
      {"HTTP/1.1 102 Processing\r\n\r\n", prefix(lost + "102) and before the final one")},
      {"HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n", prefix(lost + "103) and before the final one")},
      {"HTTP/1.1 199 Odd\r\n\r\n", prefix(lost + "199) and before the final one")},
      {"HTTP/1.1 199 Odd\r\nContent-Length: 5\r\n\r\nhello", prefix(lost + "199) and before the final one")},
      {"HTTP/1.1 103 Early Hints\r\n\r\n", prefix("：无法连接 Google 服务：Recv failure: Connection reset by peer"), true},
      {"HTTP/1.1 100 Continue\r\n\r\n" + raw_reply("200 OK", R"({"id":"a"})"), std::nullopt},
      {"HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + raw_reply("404 Not Found", "gone"),
       prefix("：HTTP 404，gone"), false, GoogleFailureKind::kHttp},
  };
  for (const bool multiplexed : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(multiplexed ? "multiplexed pool" : "own connection");
      RawHttpServer server([&](RawConnection& conn) {
        conn.send(c.reply);
        if (c.reset) conn.reset();
      });
      auto client = direct_client({}, pool_of(multiplexed));
      auto result = google_api_call(*client, server.base_url() + "/x", "tok", kLabel);
      if (!c.failure) {
        EXPECT_TRUE(result.has_value()) << c.reply << " → " << result.error();
        continue;
      }
      ASSERT_FALSE(result.has_value()) << c.reply;
      EXPECT_EQ(result.error().text, *c.failure) << c.reply;
      EXPECT_EQ(result.error().kind, c.kind) << c.reply;
      EXPECT_FALSE(result.error().never_connected) << c.reply;
    }
  }
}

TEST(RequestLayer, EmptyTwoHundredPerRoutine) {
  RawHttpServer server([](RawConnection& conn) { conn.send(raw_reply("200 OK", "")); });
  auto client = direct_client();
  const std::string url = server.base_url() + "/x";
  const std::string eof = "：响应解析失败：EOF while parsing a value at line 1 column 0";

  auto call = google_api_call(*client, url, "tok", kLabel);
  ASSERT_FALSE(call.has_value());
  EXPECT_EQ(call.error(), prefix(eof));

  const RecordDecoder<json::Json> any = [](std::string_view text) { return json::parse(text); };
  auto sent = google_api_send<json::Json>(*client, bearer_request("POST", url, "tok"), label::kCreateTask, any);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), std::string(label::kCreateTask) + eof);

  auto token = google_token_request(*client, form_post_request(url, {{"a", "b"}}), label::kRefreshToken);
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error(), std::string(label::kRefreshToken) + eof);

  EXPECT_TRUE(send_google_request(*client, bearer_request("DELETE", url, "tok"), label::kDeleteTask).has_value());
}

TEST(RequestLayer, TrailingTextAndTokenReplyDecoding) {
  struct Case {
    std::string body;
    bool ok;
    std::optional<std::uint64_t> expires_in = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"{\"access_token\":\"a\",\"expires_in\":3599,\"extra\":[1]} \r\n\t", true, 3599},
      {R"({"access_token":"a","expires_in":null,"refresh_token":null})", true, std::nullopt},
      {R"({"access_token":"a","expires_in":18446744073709551615})", true, 18446744073709551615ull},
      {R"({"access_token":"a"}x)", false},
      {R"({"access_token":"a","expires_in":-5})", false},
      {R"({"access_token":"a","expires_in":3.5})", false},
      {R"({"access_token":"a","expires_in":"60"})", false},
      {R"({"expires_in":60})", false},
      {R"({"access_token":"a","access_token":"b"})", false},
      {R"(["a"])", false},
  };
  for (const auto& c : cases) {
    RawHttpServer server([&](RawConnection& conn) { conn.send(raw_reply("200 OK", c.body)); });
    auto client = direct_client();
    auto token = google_token_request(*client, form_post_request(server.base_url() + "/token", {}),
                                      label::kRefreshToken);
    ASSERT_EQ(token.has_value(), c.ok) << c.body << " → " << (token ? "" : token.error().text);
    if (c.ok) {
      EXPECT_EQ(token->access_token, "a");
      EXPECT_EQ(token->expires_in, c.expires_in);
    } else {
      const std::string shape = std::string(label::kRefreshToken) + "：响应解析失败：";
      EXPECT_TRUE(token.error().text.starts_with(shape)) << token.error();
      EXPECT_NE(token.error().text.find(" at line 1 column "), std::string::npos) << token.error();
    }
  }
}

TEST(RequestLayer, BodyCutShortIsAReadFailureWhateverTheStatus) {
  for (const std::string status : {"200 OK", "500 Internal Server Error"}) {
    RawHttpServer server([&](RawConnection& conn) {
      conn.send("HTTP/1.1 " + status + "\r\nContent-Length: 100\r\n\r\n{\"partial\":");
    });
    auto client = direct_client();
    auto result = google_api_call(*client, server.base_url() + "/x", "tok", kLabel);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().text.starts_with(prefix("：无法读取 Google 响应："))) << result.error();
  }
}

TEST(RequestLayer, NoHeadAtAllIsAConnectFailure) {
  for (const std::string& reply : {std::string(), std::string("garbage without a status line\r\n\r\n")}) {
    RawHttpServer server([&](RawConnection& conn) { conn.send(reply); });
    auto client = direct_client();
    auto result = google_api_call(*client, server.base_url() + "/x", "tok", kLabel);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().text.starts_with(prefix("：无法连接 Google 服务："))) << result.error();
  }
}

TEST(RequestLayer, HeadAndBodyTimeOuts) {
  const HttpLimits short_limits{std::chrono::milliseconds(300), std::chrono::milliseconds(300)};
  for (const bool multiplexed : {false, true}) {
    SCOPED_TRACE(multiplexed ? "multiplexed pool" : "own connection");
    {
      RawHttpServer server([](RawConnection& conn) { conn.stall(); });
      auto client = direct_client(short_limits, pool_of(multiplexed));
      auto result = google_api_call(*client, server.base_url() + "/x", "tok", kLabel);
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(result.error().text.starts_with(prefix("：无法连接 Google 服务："))) << result.error();
      EXPECT_NE(result.error().text.find("timed out"), std::string::npos) << result.error();
      EXPECT_EQ(classify_error_kind(result.error()), "timeout");
      EXPECT_EQ(result.error().kind, GoogleFailureKind::kTimeout);
      EXPECT_FALSE(result.error().after_head);
    }
    {
      // The head arrives at once; the body stalls half-way.
      RawHttpServer server([](RawConnection& conn) {
        conn.send("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n{\"a\":");
        conn.stall();
      });
      auto client = direct_client(short_limits, pool_of(multiplexed));
      auto result = google_api_call(*client, server.base_url() + "/x", "tok", kLabel);
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(result.error().text.starts_with(prefix("：无法读取 Google 响应："))) << result.error();
      EXPECT_NE(result.error().text.find("timed out"), std::string::npos) << result.error();
      EXPECT_EQ(classify_error_kind(result.error()), "timeout");
      EXPECT_EQ(result.error().kind, GoogleFailureKind::kTimeout);
      EXPECT_TRUE(result.error().after_head);
    }
  }
}

TEST(RequestLayer, TheHeadIsTimedFromTheRequestNotFromTheConnect) {
  // The proxy holds each new connection for a while, as a slow network sets one up;
  // the server then answers at once.
  testing::Socks5Proxy slow_proxy(std::chrono::milliseconds(1500));
  RawHttpServer server([](RawConnection& conn) { conn.send(raw_reply("200 OK", R"({"id":"a"})")); });
  auto through_proxy = [&](HttpLimits limits, std::optional<std::chrono::milliseconds> connect) {
    HttpClient::Settings settings;
    settings.proxy = {ProxyRoute::Kind::kCustom, "socks5://127.0.0.1:" + std::to_string(slow_proxy.port())};
    settings.limits = limits;
    settings.connect_timeout = connect;
    auto client = HttpClient::create(settings);
    EXPECT_TRUE(client.has_value());
    return google_api_call(**client, server.base_url() + "/x", "tok", kLabel);
  };
  const HttpLimits short_head{std::chrono::milliseconds(300), std::chrono::milliseconds(300)};

  // A head limit shorter than the connection's setting up: the default connect
  // time-out covers that, and the prompt answer is in time.
  auto answered = through_proxy(short_head, std::nullopt);
  EXPECT_TRUE(answered.has_value()) << answered.error();

  // The connect time-out is a limit of its own, in the first shape.
  auto unconnected = through_proxy({}, std::chrono::milliseconds(300));
  ASSERT_FALSE(unconnected.has_value());
  EXPECT_TRUE(unconnected.error().text.starts_with(prefix("：无法连接 Google 服务："))) << unconnected.error();
  EXPECT_NE(unconnected.error().text.find("timed out"), std::string::npos) << unconnected.error();
  EXPECT_EQ(unconnected.error().kind, GoogleFailureKind::kTimeout);
  EXPECT_TRUE(unconnected.error().never_connected) << "nothing was sent: the engine ends its flush as offline at once";
  EXPECT_TRUE(sync_engine::read_failure(unconnected.error()).proves_not_performed);
}

TEST(RequestLayer, ClientsOnOnePoolShareAConnectionAndKeepTheirOwnLimits) {
  testing::FakeGoogleServer google;
  google.route("GET", "/tasks/v1/quick", [](const testing::FakeGoogleServer::Call& call) {
    call.res.set_content(R"({"id":"quick"})", "application/json");
  });
  google.route("GET", "/tasks/v1/slow", [](const testing::FakeGoogleServer::Call& call) {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    call.res.set_content(R"({"id":"slow"})", "application/json");
  });
  const auto pool = http::ConnectionPool::create();
  auto pooled = [&](HttpLimits limits) {
    HttpClient::Settings settings;
    settings.proxy.kind = ProxyRoute::Kind::kDirect;
    settings.limits = limits;
    settings.pool = pool;
    auto client = HttpClient::create(settings);
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
  };
  const std::string base = google.endpoints().tasks_base;
  for (int i = 0; i < 3; ++i) {
    auto client = pooled({});  // one client per operation, as the flush makes them
    ASSERT_TRUE(google_api_call(*client, base + "/quick", "tok", label::kCreateTask).has_value());
  }
  auto requests = google.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].remote_port, requests[0].remote_port);
  EXPECT_EQ(requests[2].remote_port, requests[0].remote_port);
  EXPECT_EQ(pool->handles_made(), 1u);

  // Two at once hold a handle each; each keeps its own limits and its own label.
  auto impatient = pooled({std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
  auto patient = pooled({});
  EXPECT_EQ(pool->handles_made(), 2u);
  auto timed_out = google_api_call(*impatient, base + "/slow", "tok", label::kUpdateTask);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_TRUE(timed_out.error().text.starts_with(std::string(label::kUpdateTask) + "：无法连接 Google 服务："))
      << timed_out.error();
  EXPECT_EQ(timed_out.error().kind, GoogleFailureKind::kTimeout);
  auto slow = google_api_call(*patient, base + "/slow", "tok", label::kReadTask);
  ASSERT_TRUE(slow.has_value()) << slow.error();
  EXPECT_EQ((*slow)["id"], "slow");
}

// A multiplexed pool on a server that speaks only HTTP/1.1 opens up to six connections
// for transfers side by side, and keeps all six for the next run of them (the next pass
// on a warm pool opens none).
TEST(RequestLayer, AMultiplexedPoolKeepsEveryHttp1ConnectionForTheNextRun) {
  testing::FakeGoogleServer google;
  google.route("GET", "/tasks/v1/slow", [](const testing::FakeGoogleServer::Call& call) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    call.res.set_content(R"({"id":"slow"})", "application/json");
  });
  const auto pool = http::ConnectionPool::create(http::ConnectionPool::Multiplexing{});
  const std::string url = google.endpoints().tasks_base + "/slow";
  auto side_by_side = [&] {
    std::vector<std::thread> threads;
    for (int i = 0; i < 12; ++i) {
      threads.emplace_back([&] {
        auto client = direct_client({}, pool);
        EXPECT_TRUE(google_api_call(*client, url, "tok", kLabel).has_value());
      });
    }
    for (auto& t : threads) t.join();
  };
  {
    // The first transfer finds out the server speaks HTTP/1.1.
    auto client = direct_client({}, pool);
    ASSERT_TRUE(google_api_call(*client, url, "tok", kLabel).has_value());
  }
  side_by_side();
  EXPECT_EQ(pool->connections_opened(), 6u);
  std::set<int> first_ports;
  for (const auto& r : google.requests()) first_ports.insert(r.remote_port);
  EXPECT_EQ(first_ports.size(), 6u);
  google.clear_requests();

  side_by_side();
  EXPECT_EQ(pool->connections_opened(), 6u) << "the second run opened connections of its own";
  for (const auto& r : google.requests()) EXPECT_TRUE(first_ports.contains(r.remote_port)) << r.remote_port;
}

// A request sent on a kept connection that dies without a reply byte is sent again by
// libcurl on a new connection; when that one cannot be made, the first may still have
// reached the server, so the failure must not say the request never left.
TEST(RequestLayer, ARequestSentOnAKeptConnectionIsNotTakenForNeverSent) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  std::string second;
  std::thread server([&] {
    const int conn = ::accept(listener, nullptr, nullptr);
    auto read_until = [&](std::string& data, std::string_view end) {
      char buffer[1024];
      while (!data.ends_with(end)) {
        const ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        data.append(buffer, static_cast<std::size_t>(n));
      }
    };
    std::string first;
    read_until(first, "\r\n\r\n");
    // Kept open: the next request goes out on this connection.
    testing::send_all(conn, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
    // The second request arrives (the server may act on it), then its connection and
    // the listening socket close without a byte of the answer.
    read_until(second, R"({"title":"milk"})");
    ::close(listener);
    ::close(conn);
  });
  auto client = direct_client();
  ASSERT_TRUE(client->perform(bearer_request("GET", base + "/warm", "tok")).has_value());
  PreparedRequest create = bearer_request("POST", base + "/tasks", "tok");
  create.body = R"({"title":"milk"})";
  auto lost = client->perform(create);
  server.join();
  ASSERT_TRUE(second.starts_with("POST /tasks")) << second;
  ASSERT_FALSE(lost.has_value());
  EXPECT_FALSE(lost.error().never_connected) << lost.error().description;
}

// libcurl sends a request again on a new connection when the kept one it went out on
// dies without a reply byte. The server may have performed it: a POST (a create) would
// then make a second task that nobody looks for, so a POST or PATCH goes out once and
// fails as a lost answer; a GET, PUT or DELETE is safe to repeat and still is.
TEST(RequestLayer, AnAnswerLostOnAKeptConnectionIsSentAgainOnlyWhenSafeToRepeat) {
  struct Case {
    std::string method;
    bool reset;       // the kept connection is reset rather than closed
    bool sent_again;  // libcurl's own re-send is let through
  };
  const std::vector<Case> cases = {
      {"POST", false, false}, {"POST", true, false}, {"PATCH", false, false},
      {"GET", false, true},   {"PUT", true, true},   {"DELETE", false, true},
  };
  for (const bool multiplexed : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.method + (c.reset ? " reset" : " closed") + (multiplexed ? ", multiplexed pool" : ""));
      std::atomic<int> connections{0};
      std::mutex lock;
      std::vector<std::string> requests;
      RawHttpServer server([&](RawConnection& conn) {
        {
          std::lock_guard guard(lock);
          requests.push_back(conn.request_line());
        }
        if (connections.fetch_add(1) > 0) return conn.send(raw_reply("200 OK", R"({"id":"a"})"));
        // Kept open: the next request goes out on this connection.
        conn.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
        const std::string next = conn.next_request();
        {
          std::lock_guard guard(lock);
          requests.push_back(next.substr(0, next.find("\r\n")));
        }
        c.reset ? conn.reset() : conn.close();
      });
      auto client = direct_client({}, multiplexed ? http::ConnectionPool::create(http::ConnectionPool::Multiplexing{})
                                                  : nullptr);
      ASSERT_TRUE(client->perform(bearer_request("GET", server.base_url() + "/warm", "tok")).has_value());
      PreparedRequest second = bearer_request(c.method, server.base_url() + "/tasks", "tok");
      if (c.method != "GET" && c.method != "DELETE") {
        second.headers.emplace_back("Content-Type", "application/json");
        second.body = R"({"title":"milk"})";
      }
      const RecordDecoder<json::Json> any = [](std::string_view text) { return json::parse(text); };
      auto answer = google_api_send<json::Json>(*client, second, label::kCreateTask, any);
      std::lock_guard guard(lock);
      const auto sent = std::count_if(requests.begin(), requests.end(),
                                      [&](const std::string& line) { return line.starts_with(c.method + " /tasks"); });
      if (c.sent_again) {
        EXPECT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(sent, 2);
        continue;
      }
      EXPECT_EQ(sent, 1) << "sent again without the caller knowing";
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().kind, GoogleFailureKind::kConnect) << answer.error();
      EXPECT_FALSE(answer.error().never_connected) << answer.error();
      EXPECT_TRUE(answer.error().text.starts_with(std::string(label::kCreateTask) + "：无法连接 Google 服务："))
          << answer.error();
    }
  }
}

TEST(RequestLayer, CompressedAndPlainAnswersReadTheSame) {
  testing::FakeGoogleServer google;
  std::string body = R"({"items":[)";
  for (int i = 0; i < 200; ++i) body += std::string(i ? "," : "") + R"({"id":"t)" + std::to_string(i) + R"(","title":"买牛奶 milk"})";
  body += "]}";
  google.route("GET", "/tasks/v1/page", [&](const testing::FakeGoogleServer::Call& call) {
    call.res.set_content(body, "application/json; charset=UTF-8");
  });
  auto fetch = [&](std::string accept_encoding) {
    HttpClient::Settings settings;
    settings.proxy.kind = ProxyRoute::Kind::kDirect;
    settings.accept_encoding = std::move(accept_encoding);
    auto client = HttpClient::create(settings);
    EXPECT_TRUE(client.has_value());
    auto reply = (*client)->perform(bearer_request("GET", google.endpoints().tasks_base + "/page", "tok"));
    EXPECT_TRUE(reply.has_value());
    return reply ? std::move(*reply) : HttpReply{};
  };
  const HttpReply compressed = fetch(std::string(kAcceptEncoding));
  EXPECT_EQ(compressed.header("Content-Encoding"), "gzip");
  EXPECT_EQ(google.compressed_replies(), 1);
  const HttpReply plain = fetch("");
  EXPECT_EQ(plain.header("Content-Encoding"), std::nullopt);
  EXPECT_EQ(compressed.body, body);
  EXPECT_EQ(plain.body, body);
  const auto log = google.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].header("Accept-Encoding"), "gzip");
  EXPECT_EQ(log[1].header("Accept-Encoding"), "");
}

TEST(RequestLayer, UnreachablePortIsAConnectFailure) {
  // A port that was just free: nothing listens there.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  auto client = direct_client();
  auto result =
      google_api_call(*client, "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x", "tok", kLabel);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().text.starts_with(prefix("：无法连接 Google 服务："))) << result.error();
  EXPECT_EQ(classify_error_kind(result.error()), "network") << result.error();
}

TEST(RequestLayer, FailedNameLookupSaysDns) {
  // ".invalid" never resolves; where the resolver itself stalls, the head limit ends it.
  auto client = direct_client({std::chrono::milliseconds(3000), std::chrono::milliseconds(3000)});
  auto result = google_api_call(*client, "http://vornu-test-host.invalid/x", "tok", kLabel);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().text.starts_with(prefix("：无法连接 Google 服务："))) << result.error();
  if (result.error().text.find("timed out") == std::string::npos) {
    EXPECT_NE(result.error().text.find("dns error: "), std::string::npos) << result.error();
    EXPECT_EQ(classify_error_kind(result.error()), "network");
  }
}

TEST(RequestLayer, MalformedUrlIsAConnectFailure) {
  auto client = direct_client();
  auto result = google_api_call(*client, "http://[::1/x", "tok", kLabel);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().text.starts_with(prefix("：无法连接 Google 服务："))) << result.error();
}

TEST(RequestLayer, WhatGoesOnTheWire) {
  testing::FakeGoogleServer google;
  google.route("GET", R"(/tasks/v1/lists/([^/]+)/tasks)", [](const testing::FakeGoogleServer::Call& call) {
    call.res.set_content(R"({"items":[]})", "application/json");
  });
  auto client = direct_client();
  const std::string url = google.endpoints().tasks_base + "/lists/" + form_encode("a b/c") + "/tasks";
  ASSERT_TRUE(google_api_call(*client, url, "tok-1", kLabel).has_value());
  // One client serves several requests of one operation.
  ASSERT_TRUE(google_api_call(*client, url, "tok-1", kLabel).has_value());
  auto reply = google_token_request(
      *client, form_post_request(google.endpoints().token_url, {{"client_id", "id@x"}, {"grant_type", "refresh token"}}),
      label::kRefreshToken);
  ASSERT_FALSE(reply.has_value());  // the stand-in refuses an unknown grant

  const auto log = google.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].path, "/tasks/v1/lists/a+b%2Fc/tasks");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(log[0].header("Accept"), "*/*");
  EXPECT_EQ(log[0].header("User-Agent"), "");
  EXPECT_EQ(log[2].method, "POST");
  EXPECT_EQ(log[2].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(log[2].header("Authorization"), "");
  EXPECT_EQ(log[2].body, "client_id=id%40x&grant_type=refresh+token");
}

TEST(FormEncoding, ByteRule) {
  EXPECT_EQ(form_encode("a b/c"), "a+b%2Fc");
  EXPECT_EQ(form_encode("AZaz09*-._"), "AZaz09*-._");
  EXPECT_EQ(form_encode("@+~!'()?&=%"), "%40%2B%7E%21%27%28%29%3F%26%3D%25");
  EXPECT_EQ(form_encode("é"), "%C3%A9");
  EXPECT_EQ(form_encode_pairs({{"a", "1 2"}, {"b&", ""}}), "a=1+2&b%26=");
}

}  // namespace
}  // namespace vornu::google_tasks
