// The sign-in's pure pieces: PKCE, the answer pages, the redirect's query, the
// duration buckets, the ID token's claims.
#include <gtest/gtest.h>
#include <sodium.h>

#include "google_tasks/oauth_callback.h"
#include "google_tasks/oauth_login.h"
#include "google_tasks/user_profile.h"

namespace vornu::google_tasks {
namespace {

// Encodes raw bytes as unpadded URL-safe base64, the form the token segments below need.
// sodium_base64_ENCODED_LEN counts the terminating NUL, so the string starts one byte too long and
// must be cut at strlen, or a NUL would end up inside the token.
std::string b64url(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

TEST(Pkce, ChallengeIsBase64UrlOfSha256) {
  // The published example pair of the PKCE standard.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const PkcePair pair = make_pkce_pair();
  EXPECT_EQ(pair.verifier.size(), 64u);
  // A SHA-256 digest is 32 bytes, or 256 bits; at 6 bits a character that takes 43 characters
  // without padding.
  EXPECT_EQ(pair.challenge.size(), 43u);
  EXPECT_EQ(pair.verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            std::string::npos);
  EXPECT_EQ(pair.challenge, pkce_challenge(pair.verifier));
  EXPECT_EQ(kOAuthScope.size(), 169u);
}

TEST(CallbackPage, BytesAndLengthsPerLanguage) {
  // Sizes count UTF-8 bytes, not characters, so the Chinese page's 179 must equal the
  // Content-Length in its answer below.
  EXPECT_EQ(callback_page("en").size(), 186u);
  EXPECT_EQ(callback_page("zh").size(), 179u);
  // The language match is case-sensitive, and an unmatched tag gets the English page.
  EXPECT_EQ(callback_page("ZH"), callback_page("en"));
  EXPECT_EQ(callback_answer("zh"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 179\r\n\r\n"
            "<!doctype html><html lang=\"zh-CN\"><meta charset=\"utf-8\"><body><h2>Vornu 登录处理中</h2>"
            "<p>请回到桌面应用查看登录结果，然后关闭此窗口。</p></body></html>");
}

TEST(CallbackQuery, DecodesFormPairsLastWins) {
  // A plus must become a space without touching a decoded %2B, so "+c%2B" gives " c+". Malformed
  // escapes stay literal, and the invalid UTF-8 byte FF becomes U+FFFD.
  const auto map = decode_query_map("state=a&code=4%2F0Ab+c%2B&state=b&&flag&bad=%zz%4&utf=%FF");
  EXPECT_EQ(map.at("state"), "b");
  EXPECT_EQ(map.at("code"), "4/0Ab c+");
  EXPECT_EQ(map.at("flag"), "");
  EXPECT_EQ(map.at("bad"), "%zz%4");
  EXPECT_EQ(map.at("utf"), "\xEF\xBF\xBD");
}

TEST(AuthDuration, Buckets) {
  // Each boundary is tested from both sides: a lower bound belongs to its own bucket, so 2999 is
  // s1_3 and 3000 is s3_10.
  const std::pair<std::int64_t, std::string_view> cases[] = {{0, "lt_1s"},      {999, "lt_1s"},     {1000, "s1_3"},
                                                             {2999, "s1_3"},    {3000, "s3_10"},    {9999, "s3_10"},
                                                             {10000, "s10_30"}, {29999, "s10_30"}, {30000, "gt_30s"}};
  for (const auto& [ms, bucket] : cases) EXPECT_EQ(auth_duration_bucket(ms), bucket) << ms;
}

TEST(ProfileClaims, DecodeOnlyUsableStrictPayloads) {
  const std::string good = b64url(R"({"sub":"1","name":"Ann","email":"a@x","picture":null})");
  auto claims = decode_profile_claims("h." + good + ".sig");
  // ASSERT stops the test here, because the lines below dereference the optional.
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->name, "Ann");
  EXPECT_EQ(claims->email, "a@x");
  EXPECT_EQ(claims->picture, std::nullopt);
  EXPECT_TRUE(decode_profile_claims("h." + good)) << "two segments use the second";
  EXPECT_FALSE(decode_profile_claims(good)) << "no dot";
  EXPECT_FALSE(decode_profile_claims("h." + good + "=.s")) << "padding";
  // Swapping the last character keeps the length, so only the alphabet can cause the refusal.
  EXPECT_FALSE(decode_profile_claims("h." + good.substr(0, good.size() - 1) + "*.s")) << "alphabet";
  // A claim of the wrong type, text after the object, no profile claim at all, and a non-object
  // root are each refused.
  EXPECT_FALSE(decode_profile_claims("h." + b64url(R"({"email":5})") + ".s"));
  EXPECT_FALSE(decode_profile_claims("h." + b64url(R"({"email":"a"} x)") + ".s"));
  EXPECT_FALSE(decode_profile_claims("h." + b64url(R"({"sub":"only"})") + ".s"));
  EXPECT_FALSE(decode_profile_claims("h." + b64url(R"(["a","b","c"])") + ".s"));
  // The first 16 characters decode to 12 whole bytes; the 17th carries just 6 bits, too few for
  // another byte.
  EXPECT_FALSE(decode_profile_claims("h.eyJuYW1lIjoiQSJ9R.s")) << "length 1 mod 4";
  // 11 bytes leave two zero bits in the last of 15 characters; setting one must be refused.
  const std::string eleven = b64url(R"({"name":""})");
  ASSERT_EQ(eleven, "eyJuYW1lIjoiIn0");
  // An empty name still counts as a present claim.
  EXPECT_TRUE(decode_profile_claims("h." + eleven + ".s"));
  // The final 0 has value 52 (110100) and 1 has 53 (110101), which sets the lowest unused bit.
  EXPECT_FALSE(decode_profile_claims("h.eyJuYW1lIjoiIn1.s")) << "leftover bits";
}

}  // namespace
}  // namespace vornu::google_tasks
