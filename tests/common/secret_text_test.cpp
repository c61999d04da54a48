// Secrets in the shapes Google's error texts quote them, and the secrets this process
// holds wherever a text carries them.
#include "common/secret_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vornu {
namespace {

// A quote escaped for `depth` JSON texts it is quoted in: \" for 1, \\\" for 2 …
std::string quote_at_depth(int depth) { return std::string((std::size_t{1} << depth) - 1, '\\') + "\""; }

TEST(SecretText, TheShapesGoogleQuotesSecretsInAreRedacted) {
  const std::string q5 = quote_at_depth(5);
  const std::pair<std::string, std::string> cases[] = {
      // Five levels of escaping (31 backslashes before each quote).
      {q5 + "access_token" + q5 + ": " + q5 + "ya29.five" + q5, q5 + "access_token" + q5 + ": " + q5 + "[redacted]" + q5},
      // What Google's Java front ends write: \u0022 for quotes, \u003d and \u0026 in forms.
      {R"(\u0022access_token\u0022:\u0022ya29.java\u0022,\u0022n\u0022:1)",
       R"(\u0022access_token\u0022:\u0022[redacted]\u0022,\u0022n\u0022:1)"},
      {R"(grant_type\u003drefresh_token\u0026refresh_token\u003d1//0gJava\u0026client_id\u003dx)",
       R"(grant_type\u003drefresh_token\u0026refresh_token\u003d[redacted]\u0026client_id\u003dx)"},
      // A refresh token's slashes escaped, inside an escaped member.
      {R"({\"refresh_token\": \"1\\/\\/0gSlashes-tail\", \"n\": 2})", R"({\"refresh_token\": \"[redacted]\", \"n\": 2})"},
      {R"({"refresh_token":"1\/\/0gPlain"})", R"({"refresh_token":"[redacted]"})"},
      // Single quotes, no quotes, upper-case keys.
      {"{'access_token': 'ya29.single', 'k': 1}", "{'access_token': '[redacted]', 'k': 1}"},
      {"access_token: ya29.bare next", "access_token: [redacted] next"},
      {R"({"ACCESS_TOKEN":"ya29.upper","Refresh_Token" : "1//0gMixed"})",
       R"({"ACCESS_TOKEN":"[redacted]","Refresh_Token" : "[redacted]"})"},
      {"CLIENT_SECRET=GOCSPX-upper&x=1", "CLIENT_SECRET=[redacted]&x=1"},
      // Bearer with a tab or two blanks.
      {"Authorization: Bearer\tya29.tab", "Authorization: Bearer\t[redacted]"},
      {"Authorization: Bearer  ya29.two", "Authorization: Bearer  [redacted]"},
      // What is no secret stays.
      {R"({"error":{"code": 503,"status":"UNAVAILABLE"}} error_code=7 mycode=1 code: 404)",
       R"({"error":{"code": 503,"status":"UNAVAILABLE"}} error_code=7 mycode=1 code: 404)"},
      {R"("a\\"code\\":\\"x")", R"("a\\"code\\":\\"x")"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_secret_text(in), out) << in;
}

// A secret the process holds is replaced wherever it stands, whatever the key around
// it, as it is, JSON-escaped at any depth or URL-encoded.
TEST(SecretText, TheSecretsTheProcessHoldsAreReplacedInEveryForm) {
  const std::string token = "1//0gHeldRefresh-Token_42";
  remember_secret(token);
  remember_secret("short");
  const std::pair<std::string, std::string> cases[] = {
      {"upstream said " + token + " was bad", "upstream said [redacted] was bad"},
      {R"(message: "1\/\/0gHeldRefresh-Token_42")", R"(message: "[redacted]")"},
      {R"(message: \"1\\\/\\\/0gHeldRefresh-Token_42\")", R"(message: \"[redacted]\")"},
      {"body=1%2F%2F0gHeldRefresh-Token_42&x", "body=[redacted]&x"},
      {R"(1\u002f\u002f0gHeldRefresh-Token_42)", "[redacted]"},
      {"a short word stays short", "a short word stays short"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_secret_text(in), out) << in;
}

// The secrets the process holds, in the other encodings an answer may carry them in:
// split over lines, base64 and base64url at any of the three places in a group (and
// within an "Authorization: Basic" credential), URL-encoded in lower case, escaped as
// \u002F or as \uXXXX throughout. None survives, and what surrounds it stays.
TEST(SecretText, TheSecretsTheProcessHoldsAreReplacedInOtherEncodingsToo) {
  const std::string token = "1//0gEncoded-Refresh~~~Token+99";
  const std::string client = "GOCSPX-encoded-client-secret";
  remember_secret(token);
  remember_secret(client);
  const std::pair<std::string, std::string> cases[] = {
      // Split over lines: JSON's \n (escaped once more too), a folded header, a <pre>.
      {R"({"message":"was 1//0gEncoded-Re\nfresh~~~Token+99 !"})", R"({"message":"was [redacted] !"})"},
      {R"(\"1//0gEncoded\\n-Refresh~~~Token+99\")", R"(\"[redacted]\")"},
      {"X-Echo: 1//0gEncoded-\r\n Refresh~~~Token\r\n\t+99\r\nNext: 1", "X-Echo: [redacted]\r\nNext: 1"},
      {"<pre>\n1//0gEnc\noded-Refre\nsh~~~Token+9\n9\n</pre>", "<pre>\n[redacted]\n</pre>"},
      // base64 and base64url, the secret starting anywhere in a group of three bytes.
      {"b64 MS8vMGdFbmNvZGVkLVJlZnJlc2h+fn5Ub2tlbis5OQ== end", "b64 [redacted] end"},
      {"b64 eDEvLzBnRW5jb2RlZC1SZWZyZXNofn5+VG9rZW4rOTk= end", "b64 [redacted] end"},
      {"b64 eHkxLy8wZ0VuY29kZWQtUmVmcmVzaH5+flRva2VuKzk5 end", "b64 [redacted] end"},
      {"b64url MS8vMGdFbmNvZGVkLVJlZnJlc2h-fn5Ub2tlbis5OQ end", "b64url [redacted] end"},
      {"b64url eHkxLy8wZ0VuY29kZWQtUmVmcmVzaH5-flRva2VuKzk5 end", "b64url [redacted] end"},
      // base64 wrapped over lines, as mail and PEM wrap it.
      {"MS8vMGdFbmNvZGVk\nLVJlZnJlc2h+fn5Ub2tlbis5OQ==", "[redacted]"},
      // The client secret within the credential a Basic header echoes.
      {"Authorization: Basic Y2xpZW50LmFwcHM6R09DU1BYLWVuY29kZWQtY2xpZW50LXNlY3JldA==",
       "Authorization: Basic [redacted]"},
      // URL-encoded in lower case, and each byte encoded.
      {"body=1%2f%2f0gEncoded-Refresh%7e~~Token%2b99&x=1", "body=[redacted]&x=1"},
      {"%31%2F%2f%30gEncoded-Refresh~~~Token%2B99", "[redacted]"},
      // \u002F in upper case, and every character as \uXXXX.
      {R"(1\u002F\u002F0gEncoded-Refresh~~~Token+99)", "[redacted]"},
      {R"(\u0047\u004f\u0043\u0053\u0050\u0058-encoded-client-secret")", "[redacted]\""},
      // What is no secret stays, breaks and all.
      {"line one\nline two %2f \\u002F MS8v", "line one\nline two %2f \\u002F MS8v"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_secret_text(in), out) << in;
}

}  // namespace
}  // namespace vornu
