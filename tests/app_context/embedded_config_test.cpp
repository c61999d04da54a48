/*
 * Checks the embedded configuration in its two forms: the text, compared with the repository file,
 * and the loaded structure, compared with written-out values. The text is parsed with key order
 * kept to check its layout, while load_embedded_config supplies the typed values and feeds
 * load_package_info. The updater key is read through both forms and then decoded down to its key
 * id. A last test covers the address parser by itself. The tests share no state and can run in any
 * order.
 */
#include "app_context/embedded_config.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "common/semver.h"
#include "support/temp_dir.h"

namespace vornu::app_context {
namespace {

// Failure is reported as a marker string instead of an exception; the size assertions after each
// call then fail. The buffer is as long as the input, which is always enough because four
// characters give at most three bytes.
std::string base64_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // No characters are ignored, so a line break inside the text is not skipped. Since an end
  // pointer is passed, libsodium reports where it stopped instead of failing on leftover text, so
  // the pointer has to be compared with the end of the input.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return "<not base64>";
  }
  // Cuts the buffer to the decoded length, for example 152 characters to 114 bytes.
  out.resize(len);
  return out;
}

// Holds for a build that keeps the repository key; a different key given at build time changes the
// embedded text.
TEST(EmbeddedConfigText, IsTheRepositoryDocumentByteForByte) {
  EXPECT_EQ(embedded_config_text(), vornu::testing::read_file(VORNU_SOURCE_DIR "/config/app-config.json"));
}

TEST(EmbeddedConfigText, Has65CrlfLinesTwoSpaceIndentAndTheKeyOrder) {
  const std::string text(embedded_config_text());
  ASSERT_TRUE(text.ends_with("\r\n"));
  std::size_t lines = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++lines;
      // The index is tested first, so a line feed at byte 0 is reported without reading before the
      // string.
      EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at byte " << i;
    }
  }
  EXPECT_EQ(lines, 65u);

  // The ordered parser is needed here: the ordinary Json form lists keys alphabetically, as the
  // updater check in the next test shows.
  auto doc = json::parse_ordered(text);
  ASSERT_TRUE(doc) << doc.error();
  // The written form is exactly the document re-written with two-space indent and CRLF,
  // so the indentation, the member layout and the key order are all checked at once.
  std::string rewritten;
  // dump leaves out the final line break, so one is added before the conversion to CRLF.
  for (char c : doc->dump(2) + "\n") {
    if (c == '\n') rewritten += '\r';
    rewritten += c;
  }
  EXPECT_EQ(text, rewritten);
  EXPECT_EQ(text.size(), rewritten.size());

  // Returns the keys in document order, so the comparisons below fail on a moved key as well as on
  // a missing or added one.
  auto keys = [](const json::OrderedJson& object) {
    std::vector<std::string> out;
    for (const auto& [k, _] : object.items()) out.push_back(k);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(keys(*doc), (V{"$schema", "productName", "version", "identifier", "build", "app", "bundle", "plugins"}));
  EXPECT_EQ(keys(doc->at("build")), (V{"beforeDevCommand", "devUrl", "beforeBuildCommand", "frontendDist"}));
  EXPECT_EQ(keys(doc->at("app")), (V{"windows", "security"}));
  // The window entry has neither a label nor a url key; the run-time form has to supply both.
  EXPECT_EQ(keys(doc->at("app").at("windows").at(0)), (V{"title", "width", "height", "minWidth", "minHeight"}));
  EXPECT_EQ(keys(doc->at("bundle")),
            (V{"active", "targets", "createUpdaterArtifacts", "useLocalToolsDir", "windows", "icon"}));
  EXPECT_EQ(keys(doc->at("bundle").at("windows").at("nsis")),
            (V{"installerIcon", "template", "sidebarImage", "headerImage", "uninstallerIcon", "languages"}));
  EXPECT_EQ(keys(doc->at("plugins").at("updater")), (V{"pubkey", "endpoints", "windows"}));
  EXPECT_EQ(doc->at("bundle").at("windows").at("nsis").at("languages"), json::OrderedJson({"SimpChinese", "English"}));
  EXPECT_EQ(doc->at("bundle").at("icon"),
            json::OrderedJson({"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                               "icons/icon.ico"}));
}

TEST(EmbeddedConfig, RunTimeFormCarriesTheDocumentsValues) {
  auto config = load_embedded_config();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->product_name, "Vornu");
  EXPECT_EQ(config->version, "0.1.48");
  EXPECT_EQ(config->identifier, "com.halvo.pelmarinth");
  // An assertion, not an expectation, because the next lines dereference the optional.
  ASSERT_TRUE(config->dev_url.has_value());
  EXPECT_EQ(config->dev_url->scheme, "http");
  EXPECT_EQ(config->dev_url->host, "127.0.0.1");

  ASSERT_EQ(config->windows.size(), 1u);
  const WindowConfig& main = config->main_window();
  // Label and url are not in the document, so these two values are defaults filled in by loading.
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Vornu");
  EXPECT_EQ(main.width, 1440.0);
  EXPECT_EQ(main.height, 900.0);
  EXPECT_EQ(main.min_width, 1120.0);
  EXPECT_EQ(main.min_height, 720.0);

  EXPECT_EQ(config->csp.size(), 325u);
  EXPECT_EQ(config->csp,
            "default-src 'self'; script-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' asset: "
            "http://asset.localhost data: https://lh3.googleusercontent.com https://*.googleusercontent.com; "
            "style-src 'self' 'unsafe-inline'; font-src 'self' data:; object-src 'none'; base-uri 'self'; "
            "frame-src 'none'; form-action 'none'");

  EXPECT_TRUE(config->bundle.active);
  EXPECT_EQ(config->bundle.targets, std::vector<std::string>{"nsis"});
  EXPECT_TRUE(config->bundle.create_updater_artifacts);
  EXPECT_TRUE(config->bundle.use_local_tools_dir);
  EXPECT_EQ(config->bundle.icon.size(), 5u);

  const json::Json& updater = config->plugins.at("updater");
  std::vector<std::string> keys;
  for (const auto& [k, _] : updater.items()) keys.push_back(k);
  // The document has pubkey first; here the keys come back sorted, so code must not rely on file
  // order in the run-time form.
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  EXPECT_EQ(updater.at("windows"), json::Json({{"installMode", "passive"}}));
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  const std::string endpoint = updater.at("endpoints").at(0).get<std::string>();
  // Only the scheme and a part of the path are checked, so the host can change without touching
  // this test.
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_NE(endpoint.find("/api/updates/"), std::string::npos) << endpoint;
}

TEST(UpdaterPublicKey, HasTheMinisignFormInBothForms) {
  auto doc = json::parse(embedded_config_text());
  ASSERT_TRUE(doc) << doc.error();
  const std::string key = doc->at("plugins").at("updater").at("pubkey").get<std::string>();
  auto config = load_embedded_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->updater_pubkey(), key);

  // The sizes follow from each other: 152 characters decode to 114 bytes, which are a 56-byte
  // comment, a line feed, a 56-character key line and a line feed.
  ASSERT_EQ(key.size(), 152u);
  // 114 is divisible by 3, so the Base64 text needs no padding.
  EXPECT_EQ(key.find('='), std::string::npos);
  const std::string file = base64_decode(key);
  ASSERT_EQ(file.size(), 114u);
  // These must stop the test, since the fixed offsets used next only make sense when both line
  // feeds are in place.
  ASSERT_EQ(file[56], '\n');
  ASSERT_EQ(file[113], '\n');
  const std::string comment = file.substr(0, 56);
  const std::string key_line = file.substr(57, 56);
  EXPECT_TRUE(comment.starts_with("untrusted comment: ")) << comment;

  const std::string raw = base64_decode(key_line);
  // 56 characters decode to 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key
  // itself.
  ASSERT_EQ(raw.size(), 42u);
  EXPECT_EQ(raw.substr(0, 2), "Ed");
  // The comment names the key id as a number whose bytes are stored least significant first.
  std::string id_hex;
  // Walks bytes 9 down to 2, the key id in reverse, and always yields 16 digits with leading zeros
  // kept.
  for (int i = 9; i >= 2; --i) {
    static const char* digits = "0123456789ABCDEF";
    // Without the cast a byte above 127 could be negative and index before the digit table. 0xED
    // gives 14 and 13, so "ED".
    const auto b = static_cast<unsigned char>(raw[static_cast<std::size_t>(i)]);
    id_hex += digits[b >> 4];
    id_hex += digits[b & 15];
  }
  // The leading space makes the whole id match, not just the tail of a longer number.
  EXPECT_TRUE(comment.ends_with(" " + id_hex)) << comment << " vs " << id_hex;
}

TEST(PackageInfo, VersionParsesAsSemVer) {
  auto config = load_embedded_config();
  ASSERT_TRUE(config);
  auto info = load_package_info(*config);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->name, "Vornu");
  EXPECT_EQ(info->authors, "Vornu");
  EXPECT_EQ(info->description, "Vornu - Google Tasks Windows 桌面客户端");
  EXPECT_EQ(info->package_name, "vornu");
  auto expected = parse_semver("0.1.48");
  ASSERT_TRUE(expected);
  EXPECT_TRUE(semver_equal(info->version, *expected));
  EXPECT_EQ(info->version.major, 0u);
  EXPECT_EQ(info->version.minor, 1u);
  EXPECT_EQ(info->version.patch, 48u);
  EXPECT_TRUE(info->version.pre_release.empty());
  EXPECT_TRUE(info->version.build_metadata.empty());

  // Works on a copy. "0.1" lacks the patch number that Semantic Versioning requires, so loading
  // must fail instead of assuming 0.
  EmbeddedConfig broken = *config;
  broken.version = "0.1";
  EXPECT_FALSE(load_package_info(broken));
}

TEST(AbsoluteUrl, ParsesTheDevelopmentAddressForms) {
  // Scheme and host are lowered, while the query stays attached to the path.
  auto url = parse_absolute_url("HTTP://Localhost:1420/app?x=1");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->host, "localhost");
  EXPECT_EQ(url->port, 1420);
  EXPECT_EQ(url->path, "/app?x=1");
  // In order: no scheme separator, an empty host, a port above 65535, user information, and a
  // scheme that starts with a digit.
  for (const char* bad : {"localhost:1420", "http://", "http://host:99999", "http://user@host", "1http://x"}) {
    EXPECT_FALSE(parse_absolute_url(bad)) << bad;
  }
}

}  // namespace
}  // namespace vornu::app_context
