// The product-server client over real sockets: the body rules and limits of
// read_response_body, the time-outs, and that the Google proxy setting stays unused.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes/raw_http_server.h"
#include "google_tasks/account_testbed.h"
#include "google_tasks/credential_entries.h"
#include "product_api/product_client.h"

namespace vornu::product_api {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;
using testing::RawHttpServer;
using testing::raw_reply;

// The fetch a caller makes: the body read for every status.
Result<json::Json> fetch_body(const AppHandle& app, const std::string& url) {
  // The timeouts test shortens the wait through the endpoints of `app`, so the client is built
  // anew on each call, after such changes.
  auto client = build_product_client(app, 15);
  if (!client) return fail(client.error());
  http::PreparedRequest request{"GET", url, std::nullopt, {}, std::nullopt};
  // The callback decides from the head whether the body is read. Answering true for every status
  // is what lets the last line dereference the body without a check.
  auto response = send_product_request(**client, request, [](const http::ReplyHead&) { return true; });
  if (!response) return fail(response.error());
  return *response->body;
}

// Each test gets its own testbed, so a shortened time-out or a stored proxy entry does not reach
// the next one.
class ProductClient : public ::testing::Test {
 protected:
  AppHandle& app() { return bed_.ctx; }
  google_tasks::AccountTestbed bed_;  // no proxy environment, an in-memory credential store
};

TEST_F(ProductClient, BodyRules) {
  struct Case {
    std::string name;
    std::string body;
    std::optional<json::Json> value;  // std::nullopt: INVALID_RESPONSE
  };
  // The limit counts raw bytes, and the two quotes belong to them: limit - 2 letters make exactly
  // the limit, while limit - 1 letters make one byte more.
  const std::string at_limit = "\"" + std::string(kResponseBodyLimit - 2, 'a') + "\"";
  const std::string past_limit = "\"" + std::string(kResponseBodyLimit - 1, 'a') + "\"";
  // Trailing text and a byte-order mark are refused, but white space around the value is fine.
  // Unlike in feedback validation, a repeated key is no error here and the last value stays: "a"
  // ends as 2.
  const std::vector<Case> cases = {
      {"exactly the limit", at_limit, json::Json(std::string(kResponseBodyLimit - 2, 'a'))},
      {"one byte past the limit", past_limit, std::nullopt},
      {"far past the limit", std::string(1'000'000, ' ') + "{}", std::nullopt},
      {"empty", "", std::nullopt},
      {"trailing letter", "{}x", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
      {"white space around", " \t\r\n{\"a\":1} \n", json::Json{{"a", 1}}},
      {"repeated key keeps the last", R"({"a":1,"b":true,"a":2})", json::Json{{"a", 2}, {"b", true}}},
      {"bare value", "null", json::Json(nullptr)},
  };
  for (const auto& c : cases) {
    // Each row has its own server, which answers with that row's body; it captures `c` by
    // reference, and both last until the end of the iteration.
    RawHttpServer server([&](RawConnection& conn) { conn.send(raw_reply("200 OK", c.body)); });
    auto body = fetch_body(app(), server.base_url() + "/x");
    if (c.value) {
      ASSERT_TRUE(body.has_value()) << c.name << ": " << body.error();
      EXPECT_EQ(*body, *c.value) << c.name;
    } else {
      ASSERT_FALSE(body.has_value()) << c.name;
      EXPECT_EQ(body.error(), kInvalidResponse) << c.name;
    }
  }
}

TEST_F(ProductClient, TimeOutsBoundEachWaitNotTheWholeBody) {
  // Far below the 5 s stalls, so the client's own limit ends the wait and not the server.
  app().endpoints.product_timeout = 1s;
  {
    // Connection accepted, nothing sent.
    RawHttpServer server([](RawConnection& conn) { conn.stall(5'000); });
    auto body = fetch_body(app(), server.base_url() + "/x");
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error(), kNetworkError);
  }
  {
    // The head, then a byte every half second for three seconds.
    RawHttpServer server([](RawConnection& conn) {
      // The six bytes are the quoted text "abcd" with its quotes. At 500 ms each the body takes 3
      // s, three times the time-out, but no single gap reaches 1 s, so the read succeeds. A limit
      // on the whole transfer would fail here.
      conn.send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n");
      for (char c : std::string("\"abcd\"")) {
        std::this_thread::sleep_for(500ms);
        conn.send(std::string(1, c));
      }
    });
    auto body = fetch_body(app(), server.base_url() + "/x");
    ASSERT_TRUE(body.has_value()) << body.error();
    EXPECT_EQ(*body, "abcd");
  }
  {
    // The head, part of the body, then silence: the read fails.
    RawHttpServer server([](RawConnection& conn) {
      // Only 4 of the 10 announced bytes arrive. The error has to be the network one and not
      // kInvalidResponse, as the body never became complete enough to judge.
      conn.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"a\"");
      conn.stall(5'000);
    });
    auto body = fetch_body(app(), server.base_url() + "/x");
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error(), kNetworkError);
  }
}

TEST_F(ProductClient, StoredCustomGoogleProxyStaysUnused) {
  // The two servers answer with different bodies, so the result itself shows which route the
  // request took.
  RawHttpServer proxy([](RawConnection& conn) { conn.send(raw_reply("200 OK", R"({"via":"proxy"})")); });
  bed_.put(google_tasks::kProxyConfigEntry,
           R"({"mode":"custom","url":"http://127.0.0.1:)" + std::to_string(proxy.port()) + "\"}");
  RawHttpServer server([](RawConnection& conn) { conn.send(raw_reply("200 OK", R"({"via":"direct"})")); });
  auto body = fetch_body(app(), server.base_url() + "/x");
  ASSERT_TRUE(body.has_value()) << body.error();
  EXPECT_EQ((*body)["via"], "direct");
  // Also rules out that the proxy was contacted first and then passed over.
  EXPECT_TRUE(proxy.heads().empty());
}

TEST_F(ProductClient, RequestCarriesTheProductUserAgentAndNoEncoding) {
  RawHttpServer server([](RawConnection& conn) { conn.send(raw_reply("200 OK", "{}")); });
  ASSERT_TRUE(fetch_body(app(), server.base_url() + "/x").has_value());
  ASSERT_EQ(server.heads().size(), 1u);
  const std::string head = server.heads()[0];
  // The line breaks on both sides pin the whole header line, so a longer value or a different
  // prefix would not match.
  EXPECT_NE(head.find("\r\nUser-Agent: Vornu/0.1.48\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nAccept: */*\r\n"), std::string::npos) << head;
  // Without this header the client does not offer to accept a compressed body.
  EXPECT_EQ(head.find("Accept-Encoding"), std::string::npos) << head;
}

}  // namespace
}  // namespace vornu::product_api
