/*
 * Tests how request paths are turned into files embedded in the program and which content security
 * policy goes with them. A path is decoded once, looked up in the asset table with HTML
 * completions, and otherwise answered with the entry document; the stored Brotli data is then
 * decompressed. HTML answers also carry the configured policy, extended with script and style
 * hashes. The fixture tests use the real embedded table, while the later ones build small tables
 * to reach cases it does not contain.
 */
#include "app_context/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "app_context/embedded_config.h"

namespace vornu::app_context {
namespace {

// Builds the source expression that a policy uses to allow a script by its content. The 32-byte
// digest becomes 44 base64 characters with padding; with the 8 characters before it and the
// closing quote that makes 53. The buffer length includes the terminating zero, which the string
// concatenation relies on.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

std::string directive(const std::string& csp, const std::string& name) {
  // The blank after the name keeps script-src from matching script-src-elem. For the last
  // directive there is no semicolon, and the huge length that results is cut by substr at the end
  // of the policy.
  std::size_t at = csp.find(name + " ");
  if (at == std::string::npos) return {};
  return csp.substr(at, csp.find(';', at) - at);
}

class EmbeddedAssetsTest : public ::testing::Test {
 protected:
  // The bundle paths are read from the entry document, so the tests follow whatever names the
  // build gave them. A failed assertion here makes the framework skip the test body, which would
  // otherwise work with empty paths.
  void SetUp() override {
    table_ = embedded_assets();
    auto config = load_embedded_config();
    ASSERT_TRUE(config);
    csp_ = config->csp;
    auto index = table_.get("/index.html");
    ASSERT_TRUE(index.has_value());
    index_ = *index;
    std::smatch m;
    // The pattern contains a parenthesis followed by a quote, which would end a plain raw string,
    // so the literal needs its own delimiter. The match refers into index_, and the path is copied
    // out before m is used again.
    ASSERT_TRUE(std::regex_search(index_, m, std::regex(R"re(<script type="module" crossorigin src="([^"]+)")re")));
    script_ = m[1];
    ASSERT_TRUE(std::regex_search(index_, m, std::regex(R"re(<link rel="stylesheet" crossorigin href="([^"]+)")re")));
    style_ = m[1];
  }
  std::optional<AssetResponse> get(std::string_view path) { return resolve_asset_request(table_, path, csp_); }

  AssetTable table_;
  std::string csp_, index_, script_, style_;
};

TEST_F(EmbeddedAssetsTest, EntryDocumentHasTheExpectedForm) {
  EXPECT_TRUE(index_.starts_with("<!"));
  EXPECT_NE(index_.find("<html lang=\"zh-CN\">"), std::string::npos);
  EXPECT_NE(index_.find("<meta charset=\"UTF-8\""), std::string::npos);
  EXPECT_NE(index_.find("<title>Vornu</title>"), std::string::npos);
  EXPECT_NE(index_.find("href=\"/app-mark.svg\""), std::string::npos);
  EXPECT_NE(index_.find("<div id=\"root\"></div>"), std::string::npos);
  // The script must come before the stylesheet. A missing script tag would fail as well, because
  // find then returns the largest possible position.
  EXPECT_LT(index_.find("<script"), index_.find("rel=\"stylesheet\""));
  EXPECT_TRUE(script_.starts_with("/assets/")) << script_;
  EXPECT_TRUE(style_.starts_with("/assets/")) << style_;
  // No inline script: the only script element loads the bundle.
  EXPECT_EQ(std::regex_search(index_, std::regex(R"(<script(?![^>]*\bsrc=)[^>]*>)")), false);
  EXPECT_TRUE(table_.page_hashes("/index.html").empty());
  EXPECT_NE(table_.find("/app-mark.svg"), nullptr);
}

TEST_F(EmbeddedAssetsTest, ResolverTable) {
  struct Case {
    std::string request;
    std::string served;
    std::string type;
  };
  // A path is tried as it stands, then with HTML completions, and an unmatched one gets the entry
  // document with no error. That is why /app-mark without its extension and /no/such/file.js both
  // answer with HTML. A trailing slash is ignored, and escapes accept both cases of hex digits, so
  // %2D and %2d name the same file.
  const std::vector<Case> cases = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {style_ + "/", style_, "text/css"},
      {style_, style_, "text/css"},
      {script_, script_, "text/javascript"},
      {"/app-mark", "/index.html", "text/html"},
      {"/app-mark.svg", "/app-mark.svg", "image/svg+xml"},
      {"/app%2Dmark.svg", "/app-mark.svg", "image/svg+xml"},
      {"/app%2dmark.svg", "/app-mark.svg", "image/svg+xml"},
      {"/protection-report.json", "/protection-report.json", "application/json"},
      {"/quick-add", "/index.html", "text/html"},
      {"/quick-add/", "/index.html", "text/html"},
      {"/no/such/file.js", "/index.html", "text/html"},
      {"/%FF", "/index.html", "text/html"},
      {"//", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto r = get(c.request);
    ASSERT_TRUE(r.has_value()) << c.request;
    EXPECT_EQ(r->path, c.served) << c.request;
    EXPECT_EQ(r->content_type, c.type) << c.request;
    EXPECT_EQ(r->body, *table_.get(c.served)) << c.request;
    EXPECT_EQ(r->content_security_policy.has_value(), c.type == "text/html") << c.request;
  }
}

TEST_F(EmbeddedAssetsTest, HtmlAnswersCarryThePolicyWithTheScriptHash) {
  auto r = get("/quick-add");
  ASSERT_TRUE(r && r->content_security_policy);
  const std::string& csp = *r->content_security_policy;
  // The hash is taken over the decompressed script, the bytes a browser would check, and not over
  // the stored Brotli data.
  const std::string hash = sha256_source(*table_.get(script_));
  EXPECT_EQ(hash.size(), 53u);
  EXPECT_EQ(directive(csp, "script-src"), "script-src 'self' " + hash);
  EXPECT_EQ(directive(csp, "style-src"), "style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(directive(csp, "connect-src"), "connect-src ipc: http://ipc.localhost");
  EXPECT_TRUE(csp.ends_with("form-action 'none'"));
  ASSERT_EQ(table_.all_pages_hashes().size(), 1u);
  EXPECT_EQ(table_.all_pages_hashes()[0].source, hash);
  EXPECT_EQ(table_.all_pages_hashes()[0].kind, PolicyHashKind::script);

  // Extra script hashes given by the caller are placed after those of the table and do not replace
  // them.
  auto with_shell = resolve_asset_request(table_, "/", csp_, {"'sha256-shell'"});
  ASSERT_TRUE(with_shell && with_shell->content_security_policy);
  EXPECT_EQ(directive(*with_shell->content_security_policy, "script-src"), "script-src 'self' " + hash + " 'sha256-shell'");
}

// The five entries; the build's report is JSON of its own and names the policy's hash.
TEST_F(EmbeddedAssetsTest, TheTableHoldsTheBuildsProtectionReport) {
  std::vector<std::string> paths;
  for (const auto& e : table_.entries()) paths.emplace_back(e.path);
  std::vector<std::string> expected = {"/app-mark.svg", style_, script_, "/index.html", "/protection-report.json"};
  // Both lists are sorted because the bundle names come from the build, so their place among the
  // fixed names is not known here.
  std::sort(paths.begin(), paths.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths, expected);
  const auto report = nlohmann::json::parse(*table_.get("/protection-report.json"));
  // The table has five entries and the report counts 4, the number left without the report itself.
  EXPECT_EQ(report["files"], 4);
  EXPECT_EQ(report["scriptHashes"], nlohmann::json::array({sha256_source(*table_.get(script_))}));
  EXPECT_EQ(report["inlineScripts"], 0);
  EXPECT_EQ(report["inlineStyles"], 0);
}

TEST_F(EmbeddedAssetsTest, EveryEntryDecompressesToItsPlainSize) {
  ASSERT_FALSE(table_.entries().empty());
  for (const auto& e : table_.entries()) {
    EXPECT_TRUE(e.path.starts_with("/"));
    // Comparing addresses shows that find returns the table's own entry; the loop variable must
    // stay a reference for this to work.
    EXPECT_EQ(table_.find(e.path), &e);
    auto plain = table_.get(e.path);
    ASSERT_TRUE(plain.has_value()) << e.path;
    EXPECT_EQ(plain->size(), e.plain_size) << e.path;
  }
  // Lookup in the table is exact. Completion and decoding belong to the resolver, so a missing
  // slash, a shortened name or another case finds nothing.
  EXPECT_EQ(table_.find("/index.htm"), nullptr);
  EXPECT_EQ(table_.find("index.html"), nullptr);
  EXPECT_EQ(table_.find("/INDEX.HTML"), nullptr);
}

std::vector<std::uint8_t> compress(const std::string& plain) {
  // The size goes in as the buffer's capacity and comes back as the compressed length, so the
  // buffer must be trimmed afterwards; leftover bytes would make decompression fail.
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(AssetResolver, TriesHtmlThenIndexHtmlCompletionsAndInlineHashes) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"/index.html", "<html>root</html>"}, {"/about.html", "<html>about</html>"},
      {"/docs/index.html", "<html>docs</html>"}, {"/docs.txt", "plain"}, {"/ü.css", "u"}};
  std::vector<std::vector<std::uint8_t>> data;
  // The compressed data is complete before the entries are built, so the vectors do not move in
  // memory while entries are made from them.
  for (const auto& f : files) data.push_back(compress(f.second));
  std::vector<EmbeddedAsset> entries;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& path = files[i].first;
    const char* type = path.ends_with(".html") ? "text/html" : path.ends_with(".css") ? "text/css" : "text/plain";
    entries.push_back(EmbeddedAsset{path, type, data[i], files[i].second.size()});
  }
  AssetPolicyHashes hashes;
  hashes.per_page["/about.html"] = {PolicyHash{PolicyHashKind::script, "'sha256-inline'"},
                                    PolicyHash{PolicyHashKind::style, "'sha256-style'"}};
  const AssetTable table = AssetTable::with_index(std::move(entries), std::move(hashes));
  const std::string csp = "default-src 'self'; script-src 'self'; style-src 'self'";

  auto about = resolve_asset_request(table, "/about", csp);
  ASSERT_TRUE(about);
  EXPECT_EQ(about->body, "<html>about</html>");
  EXPECT_EQ(about->content_security_policy,
            "default-src 'self'; script-src 'self' 'sha256-inline'; style-src 'self' 'sha256-style'");
  // There is no /docs.html, so the next completion, /docs/index.html, answers. The existing
  // /docs.txt plays no part, since other extensions are not tried.
  EXPECT_EQ(resolve_asset_request(table, "/docs", csp)->body, "<html>docs</html>");
  EXPECT_EQ(resolve_asset_request(table, "/docs/", csp)->body, "<html>docs</html>");
  EXPECT_EQ(resolve_asset_request(table, "/docs.txt", csp)->body, "plain");
  EXPECT_FALSE(resolve_asset_request(table, "/docs.txt", csp)->content_security_policy);
  EXPECT_EQ(resolve_asset_request(table, "/%C3%BC.css", csp)->body, "u");
  // The root page has no inline sources: the policy is unchanged.
  EXPECT_EQ(resolve_asset_request(table, "/missing", csp)->content_security_policy, csp);
}

TEST(AssetResolver, DecodesThePathOnce) {
  EXPECT_EQ(decode_request_path("/a%2Fb/"), "/a/b");
  // The escape %25 becomes a percent sign and the result is not decoded again, so the path keeps
  // the text %2D instead of turning into a hyphen.
  EXPECT_EQ(decode_request_path("/a%252D"), "/a%2D");
  EXPECT_EQ(decode_request_path("/a%2"), "/a%2");
  EXPECT_EQ(decode_request_path("/a%zz"), "/a%zz");
  // A lone FF byte is not valid UTF-8 and becomes the three bytes of the replacement character.
  // Incomplete or non-hex escapes, as in the two lines above, are kept as text.
  EXPECT_EQ(decode_request_path("/%FF"), "/\xEF\xBF\xBD");
  EXPECT_EQ(decode_request_path("//"), "/");
}

TEST(AssetResolver, CorruptDataAndAMissingEntryDocument) {
  const std::vector<std::uint8_t> junk = {1, 2, 3, 4, 5};
  EXPECT_EQ(brotli_decompress(junk), std::nullopt);
  auto good = compress("hello");
  // The decoder requires the stream to end exactly with the data: one byte too many is refused
  // just like one byte too few.
  auto trailing = good;
  trailing.push_back(0);
  EXPECT_EQ(brotli_decompress(good), "hello");
  EXPECT_EQ(brotli_decompress(trailing), std::nullopt);
  auto cut = good;
  cut.pop_back();
  EXPECT_EQ(brotli_decompress(cut), std::nullopt);

  // Without /index.html there is nothing to fall back on, so an unknown path gives no answer at
  // all, while an exact match still works.
  const AssetTable no_index = AssetTable::with_index({EmbeddedAsset{"/a.css", "text/css", good, 5}}, {});
  EXPECT_EQ(resolve_asset_request(no_index, "/nothing", "default-src 'self'"), std::nullopt);
  EXPECT_EQ(resolve_asset_request(no_index, "/a.css", "")->body, "hello");
}

// An existing directive gets the new sources at its end, and a missing one is appended with just
// those sources; nothing is copied from default-src. Empty lists add no directive, so the policy
// stays unchanged.
TEST(Csp, ExtendsNamedDirectivesAndAddsMissingOnes) {
  EXPECT_EQ(extend_csp("default-src 'self'", {"'a'"}, {"'b'"}), "default-src 'self'; script-src 'a'; style-src 'b'");
  EXPECT_EQ(extend_csp("script-src-elem 'self'; script-src 'self'", {"'a'"}, {}),
            "script-src-elem 'self'; script-src 'self' 'a'");
  EXPECT_EQ(extend_csp("script-src 'self'", {}, {}), "script-src 'self'");
}

}  // namespace
}  // namespace vornu::app_context
