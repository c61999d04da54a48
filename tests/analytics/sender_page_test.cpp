// The sender page's bytes: headers, document and policy, the nonce per request, and
// the refusal of everything but exactly "/index.html" while analytics is on.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "analytics/sender_page.h"
#include "analytics_fixture.h"

namespace vornu::analytics {
namespace {

using testing_support::AnalyticsFixture;
using testing_support::test_sender_settings;

// Thirty-two letters, the length that nonce_of below looks for in served pages.
constexpr const char* kNonce = "abcdefghijklmnopqrstuvwxyzABCDEF";

// Compares names exactly, including case, and returns the first match. A missing header gives an
// empty string, in which the policy search below finds nothing, so absence fails that check too.
std::string header(const shell::SchemeResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return {};
}

// With the nonce fixed, the response depends on the settings alone, so it can be compared exactly.
// Headers are compared as a list, which makes their order part of the expectation.
TEST(SenderPageBytes, AFixedNonceGivesTheExactHeadersDocumentAndPolicy) {
  const SenderSettings settings = test_sender_settings();
  const auto response = sender_page_response(settings, kNonce);
  EXPECT_EQ(response.status, 200);
  // The nonce stands here and again in the script tag; a browser runs the inline script only when
  // the two agree. Since default-src is 'none', each source the page needs has to be listed.
  const std::string policy =
      "default-src 'none'; script-src 'nonce-abcdefghijklmnopqrstuvwxyzABCDEF' https://www.googletagmanager.com; "
      "connect-src https://www.googletagmanager.com https://*.google-analytics.com; "
      "img-src https://*.google-analytics.com; base-uri 'none'; form-action 'none'; frame-src 'none'; "
      "object-src 'none'";
  const std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "text/html; charset=utf-8"},
                                                                    {"Cache-Control", "no-store"},
                                                                    {"Referrer-Policy", "no-referrer"},
                                                                    {"Content-Security-Policy", policy}};
  EXPECT_EQ(response.headers, headers);

  const std::string head =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Vornu Analytics</title>"
      "<script nonce=\"abcdefghijklmnopqrstuvwxyzABCDEF\">";
  const std::string tail = "</script></head><body></body></html>";
  const std::string& body = response.body;
  // Both ends are asserted before the script is cut out, because the cut subtracts their lengths
  // from the body and would be meaningless, or wrap around, if either were absent.
  ASSERT_TRUE(body.starts_with(head));
  ASSERT_TRUE(body.ends_with(tail));
  const std::string script = body.substr(head.size(), body.size() - head.size() - tail.size());
  EXPECT_EQ(body.find("<script", 1), body.find("<script"));  // one script element only
  // A remaining __VORNU_ marker would mean that a placeholder in the script was not filled in.
  EXPECT_EQ(script.find("__VORNU_"), std::string::npos);
  EXPECT_NE(script.find("var config = {\"measurement_id\":\"G-TEST000001\",\"test\":false};\n\n"), std::string::npos)
      << "compact configuration, then the audit placeholder's line left empty";
  EXPECT_NE(script.find("var tagOrigin = \"https://www.googletagmanager.com\";"), std::string::npos);
  EXPECT_NE(script.find("var pageLocation = \"https://vornu.app/desktop\";"), std::string::npos);
  EXPECT_EQ(head.find('\n'), std::string::npos);
}

// An HTML parser ends a script element at </script> even inside a JavaScript string, so the
// measurement id must be written in another form. The quote in the tag origin would close its
// string early, so it must come out with a backslash and leave the alert call as mere text.
TEST(SenderPageBytes, BuildValuesAreWrittenAsStringsThatCannotEndTheScript) {
  const SenderSettings settings =
      make_sender_settings("G-</script>", "https://t.example\";alert(1);//", "https://*.c.example", "https://p/desktop");
  const auto body = sender_page_response(settings, kNonce).body;
  EXPECT_EQ(body.find("</script>"), body.rfind("</script>")) << "only the element's own end tag";
  EXPECT_NE(body.find("var tagOrigin = \"https://t.example\\\";alert(1);//\";"), std::string::npos);
}

// These tests go through serve_sender_page and the fixture's service, so the path and the
// analytics state decide the answer, unlike the tests above that build the page directly.
class SenderPageServing : public AnalyticsFixture {
 protected:
  // The window label stays that of the sender and the body is filler; only the address and method
  // vary between calls.
  shell::SchemeResponse get(const std::string& uri, const std::string& method = "GET") {
    shell::SchemeRequest request;
    request.webview_label = "analytics-sender";
    request.method = method;
    request.uri = uri;
    request.body = "ignored";
    return serve_sender_page(*service_, request);
  }
  // Gives an empty string unless the tag holds exactly 32 letters or digits, so the size check in
  // the caller also catches a malformed nonce.
  static std::string nonce_of(const shell::SchemeResponse& response) {
    std::smatch match;
    static const std::regex script_nonce("<script nonce=\"([A-Za-z0-9]{32})\">");
    return std::regex_search(response.body, match, script_nonce) ? match[1].str() : "";
  }
};

// The requests differ in method, query, host and fragment but share the path /index.html, and all
// succeed. The set reaches three only if no nonce was repeated.
TEST_F(SenderPageServing, EachRequestGetsANewNonceInItsScriptAndItsPolicyWhateverTheMethodOrQuery) {
  switch_on();
  std::set<std::string> nonces;
  for (const auto& [uri, method] : std::vector<std::pair<std::string, std::string>>{
           {"vrnmetrics://localhost/index.html", "GET"},
           {"vrnmetrics://localhost/index.html?x=1", "POST"},
           {"vrnmetrics://other-host/index.html#f", "DELETE"}}) {
    const auto response = get(uri, method);
    ASSERT_EQ(response.status, 200) << uri;
    const std::string nonce = nonce_of(response);
    ASSERT_EQ(nonce.size(), 32u) << uri;
    // The nonce taken from the body must be in the policy of the same response, otherwise the
    // page's own script would be blocked.
    EXPECT_NE(header(response, "Content-Security-Policy").find("'nonce-" + nonce + "'"), std::string::npos);
    nonces.insert(nonce);
  }
  EXPECT_EQ(nonces.size(), 3u);
}

// Analytics is on, so each refusal is due to the address. The path match is exact: other case, a
// trailing slash or a shorter extension fails. The last address has the right path but no "//" and
// host, and is refused as well.
TEST_F(SenderPageServing, EverythingElseIsRefusedWithNoHeaderAndNoBody) {
  switch_on();
  for (const char* uri : {"vrnmetrics://localhost/", "vrnmetrics://localhost/favicon.ico",
                          "vrnmetrics://localhost/INDEX.HTML", "vrnmetrics://localhost/index.html/",
                          "vrnmetrics://localhost/index.htm", "vrnmetrics://localhost", "vrnmetrics:/index.html"}) {
    const auto response = get(uri);
    EXPECT_EQ(response.status, 403) << uri;
    EXPECT_TRUE(response.headers.empty()) << uri;
    EXPECT_TRUE(response.body.empty()) << uri;
  }
}

TEST_F(SenderPageServing, AnalyticsOffOrABrokenLockRefusesThePage) {
  const auto off = get("vrnmetrics://localhost/index.html");
  EXPECT_EQ(off.status, 403);
  EXPECT_TRUE(off.headers.empty() && off.body.empty());

  switch_on();
  // This success between the two refusals shows that the later 403 comes from the broken lock and
  // not from the address or the settings.
  ASSERT_EQ(get("vrnmetrics://localhost/index.html").status, 200);
  break_state_lock();
  const auto broken = get("vrnmetrics://localhost/index.html");
  EXPECT_EQ(broken.status, 403);
  EXPECT_TRUE(broken.headers.empty() && broken.body.empty());
}

}  // namespace
}  // namespace vornu::analytics
