// Proxy settings: the stored document, validation, the save command, and which
// route a built client really takes (direct, environment/system proxy, custom).
#include <gtest/gtest.h>

#include "support/google_failure_testing.h"
#include "account_testbed.h"
#include "fakes/fake_google_server.h"
#include "fakes/raw_http_server.h"
#include "fakes/socks5_proxy.h"
#include "google_tasks/account_commands.h"
#include "google_tasks/google_request.h"
#include "google_tasks/proxy_config.h"

namespace vornu::google_tasks {
namespace {

using testing::RawConnection;
using testing::RawHttpServer;

// A forward proxy on loopback that records the request line and answers itself.
class RecordingProxy {
 public:
  RecordingProxy()
      : server_([](RawConnection& conn) { conn.send(testing::raw_reply("200 OK", R"({"via":"proxy"})")); }) {}
  std::string address() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  std::vector<std::string> request_lines() const {
    std::vector<std::string> out;
    for (const auto& head : server_.heads()) out.push_back(head.substr(0, head.find("\r\n")));
    return out;
  }

 private:
  RawHttpServer server_;
};

class ProxyRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    google_.route("GET", "/tasks/v1/ping", [](const testing::FakeGoogleServer::Call& call) {
      call.res.set_content(R"({"via":"direct"})", "application/json");
    });
  }
  void store_mode(const std::string& document) { bed_.put(kProxyConfigEntry, document); }
  // "direct" or "proxy", or the failure text.
  std::string fetch_via() {
    auto client = build_http_client(bed_.ctx);
    if (!client) return client.error();
    auto reply = google_api_call(**client, google_.endpoints().tasks_base + "/ping", "tok", label::kListTasks);
    if (!reply) return reply.error().text;
    return (*reply)["via"].get<std::string>();
  }

  AccountTestbed bed_;
  testing::FakeGoogleServer google_;
  RecordingProxy proxy_;
};

TEST_F(ProxyRoutes, NoneIgnoresTheEnvironmentWhileSystemHonoursIt) {
  testing::ScopedEnv env("http_proxy", "http://" + proxy_.address());
  store_mode(R"({"mode":"none","url":""})");
  EXPECT_EQ(fetch_via(), "direct");
  EXPECT_TRUE(proxy_.request_lines().empty());

  // The control case: the same request in system mode goes through the proxy.
  store_mode(R"({"mode":"system","url":""})");
  EXPECT_EQ(fetch_via(), "proxy");
  // A mode written with a capital letter is not "none": it is the system proxy.
  store_mode(R"({"mode":"None","url":""})");
  EXPECT_EQ(fetch_via(), "proxy");
  // Nothing stored means system mode too.
  (void)bed_.store->remove(std::string(kCredentialService), std::string(kProxyConfigEntry));
  EXPECT_EQ(fetch_via(), "proxy");

  const auto lines = proxy_.request_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "GET " + google_.endpoints().tasks_base + "/ping HTTP/1.1");
}

TEST_F(ProxyRoutes, CustomProxyCarriesEveryRequest) {
  store_mode(R"({"mode":"custom","url":")" + proxy_.address() + R"("})");
  EXPECT_EQ(fetch_via(), "proxy");
  ASSERT_EQ(proxy_.request_lines().size(), 1u);
  EXPECT_TRUE(google_.requests().empty());
}

TEST_F(ProxyRoutes, SocksProxyCarriesRequestsAndResolvesNamesWhenAsked) {
  testing::Socks5Proxy socks;
  const std::string port = std::to_string(google_.port());
  // A name that only the proxy knows: with socks5h the client never looks it up itself.
  const std::string unresolvable = "http://google-stand-in.invalid:" + port + "/tasks/v1/ping";
  auto fetch = [&](const std::string& url) {
    auto client = build_http_client(bed_.ctx);
    if (!client) return client.error();
    auto reply = google_api_call(**client, url, "tok", label::kListTasks);
    return reply ? (*reply)["via"].get<std::string>() : reply.error().text;
  };
  const std::string address = "socks5h://127.0.0.1:" + std::to_string(socks.port());
  GoogleTasksState state;
  auto saved = google_save_proxy_config(bed_.ctx, state, {"custom", " " + address + " "});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ((*saved)["url"], address);
  EXPECT_EQ(fetch(unresolvable), "direct");  // the stand-in's own answer, reached through the proxy

  store_mode(R"({"mode":"custom","url":"socks5://127.0.0.1:)" + std::to_string(socks.port()) + R"("})");
  EXPECT_EQ(fetch(google_.endpoints().tasks_base + "/ping"), "direct");
  EXPECT_EQ(socks.destinations(),
            (std::vector<std::string>{"google-stand-in.invalid:" + port, "127.0.0.1:" + port}));
  EXPECT_EQ(google_.requests().size(), 2u);
}

TEST_F(ProxyRoutes, StoredCustomAddressIsValidatedWhenTheClientIsBuilt) {
  store_mode(R"({"mode":"custom","url":""})");
  EXPECT_EQ(fetch_via(), kProxyEmptyText);
  store_mode(R"({"mode":"custom","url":"http://"})");
  EXPECT_EQ(fetch_via(), kProxyInvalidText);
}

TEST_F(ProxyRoutes, ProxyCredentialsNeverReachTheFailureText) {
  RawHttpServer closed([](RawConnection& conn) { conn.close(); });
  const std::string url = "http://alice:s3cr%40t@127.0.0.1:" + std::to_string(closed.port());
  store_mode(R"({"mode":"custom","url":")" + url + R"("})");
  const std::string text = fetch_via();
  EXPECT_TRUE(text.starts_with(std::string(label::kListTasks) + "：无法连接 Google 服务：")) << text;
  EXPECT_EQ(text.find("s3cr"), std::string::npos) << text;
  EXPECT_EQ(text.find("alice"), std::string::npos) << text;
}

TEST(ProxyValidation, Table) {
  struct Case {
    std::string input;
    std::optional<std::string> normalised;  // std::nullopt: refused
    std::string_view failure = {};
  };
  const std::vector<Case> cases = {
      {" \u3000127.0.0.1:7890\t", "http://127.0.0.1:7890"},
      {"http://proxy.local:3128", "http://proxy.local:3128"},
      {"https://proxy.local", "https://proxy.local"},
      {"HTTP://proxy.local", "http://HTTP://proxy.local"},  // the prefix test is case-sensitive
      {"socks5h://127.0.0.1:1080", "socks5h://127.0.0.1:1080"},
      {"socks5://user:pa%40ss@proxy.local:1080", "socks5://user:pa%40ss@proxy.local:1080"},
      {"socks4a://proxy.local:1080", "socks4a://proxy.local:1080"},
      {"socks4://10.0.0.1", "socks4://10.0.0.1"},
      {"socks5h://", std::nullopt, kProxyInvalidText},
      {"socks5h://host:99999", std::nullopt, kProxyInvalidText},
      {"http://Proxy.Local:8080/", "http://Proxy.Local:8080/"},  // kept as typed, not re-serialised
      {"", std::nullopt, kProxyEmptyText},
      {" \u3000 ", std::nullopt, kProxyEmptyText},
      {"http://", std::nullopt, kProxyInvalidText},
      {"http://host:99999", std::nullopt, kProxyInvalidText},
      {"http://exa mple", std::nullopt, kProxyInvalidText},
      {"[::1", std::nullopt, kProxyInvalidText},
  };
  for (const auto& c : cases) {
    auto result = validate_proxy_url(c.input);
    if (c.normalised) {
      ASSERT_TRUE(result.has_value()) << c.input << " → " << result.error();
      EXPECT_EQ(*result, *c.normalised) << c.input;
    } else {
      ASSERT_FALSE(result.has_value()) << c.input << " → " << *result;
      EXPECT_EQ(result.error(), c.failure) << c.input;
    }
  }
}

TEST(ProxyDocument, StoredDocumentDecoding) {
  struct Case {
    std::optional<std::string> stored;
    GoogleProxyConfig loaded;
  };
  const GoogleProxyConfig system_default{"system", ""};
  const std::vector<Case> cases = {
      {std::nullopt, system_default},
      {R"({"mode":"custom","url":"http://127.0.0.1:7890"})", {"custom", "http://127.0.0.1:7890"}},
      {R"( {"url":" x ","mode":"Custom","extra":1} )", {"Custom", " x "}},  // neither trimmed nor validated
      {R"({"mode":"none"})", system_default},
      {R"({"mode":"none","url":5})", system_default},
      {R"({"mode":"none","url":"","mode":"custom"})", system_default},
      {R"({"mode":"none","url":""} x)", system_default},
      {"not json", system_default},
  };
  for (const auto& c : cases) {
    AccountTestbed bed;
    if (c.stored) bed.put(kProxyConfigEntry, *c.stored);
    EXPECT_EQ(load_proxy_config(bed.ctx), c.loaded) << c.stored.value_or("(none)");
  }
  AccountTestbed broken;
  broken.store->fail_read = [](const std::string&) { return std::optional<std::string>("store down"); };
  EXPECT_EQ(load_proxy_config(broken.ctx), system_default);
  EXPECT_EQ(write_mode_url_json({"custom", "http://a\"b"}), R"({"mode":"custom","url":"http://a\"b"})");
}

TEST(ProxySaveCommand, Table) {
  struct Case {
    GoogleProxyConfig argument;
    std::optional<std::string> reply;  // the stored and answered document; std::nullopt: refused
    std::string_view failure = {};
  };
  const std::vector<Case> cases = {
      {{" custom ", "  127.0.0.1:7890 "}, R"({"mode":"custom","url":"http://127.0.0.1:7890"})"},
      {{"none", "http://ignored:1"}, R"({"mode":"none","url":""})"},
      {{"system\u3000", "x"}, R"({"mode":"system","url":""})"},
      {{"Custom", "127.0.0.1:1"}, std::nullopt, kProxyModeText},
      {{"None", ""}, std::nullopt, kProxyModeText},
      {{"custom", "   "}, std::nullopt, kProxyEmptyText},
      {{"custom", "http://"}, std::nullopt, kProxyInvalidText},
  };
  for (const auto& c : cases) {
    AccountTestbed bed;
    const std::string before = R"({"mode":"none","url":""})";
    bed.put(kProxyConfigEntry, before);
    GoogleTasksState state;
    ASSERT_TRUE(cache_access_token(state, *bed.clock, "cached", 3600).has_value());
    auto reply = google_save_proxy_config(bed.ctx, state, c.argument);
    if (c.reply) {
      ASSERT_TRUE(reply.has_value()) << reply.error();
      EXPECT_EQ(json::write(*reply), *c.reply);
      EXPECT_EQ(bed.get(kProxyConfigEntry), *c.reply);
      EXPECT_FALSE(state.cache.access_token.has_value()) << "saving empties the token cache";
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error(), c.failure);
      EXPECT_EQ(bed.get(kProxyConfigEntry), before);
      EXPECT_TRUE(state.cache.access_token.has_value());
    }
  }
}

TEST(ProxySaveCommand, StoreFailuresAndBrokenCache) {
  {
    AccountTestbed bed;
    bed.store->fail_write = [](const std::string&) { return std::optional<std::string>("keyring locked"); };
    GoogleTasksState state;
    auto reply = google_save_proxy_config(bed.ctx, state, {"none", ""});
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), "keyring locked");  // the store's own description
  }
  {
    AccountTestbed bed;
    GoogleTasksState state;
    state.mutex.mark_broken();
    auto reply = google_save_proxy_config(bed.ctx, state, {"custom", "127.0.0.1:7890"});
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), kPoisonedLockText);
    EXPECT_EQ(bed.get(kProxyConfigEntry), R"({"mode":"custom","url":"http://127.0.0.1:7890"})")
        << "the new setting is stored all the same";
  }
  {
    AccountTestbed bed;
    EXPECT_EQ(json::write(*google_proxy_config(bed.ctx)), R"({"mode":"system","url":""})");
  }
}

}  // namespace
}  // namespace vornu::google_tasks
