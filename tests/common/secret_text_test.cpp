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

}  // namespace
}  // namespace vornu
