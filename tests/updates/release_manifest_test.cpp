// The manifest's decoding, the release checks and the version rule, as tables.
#include <gtest/gtest.h>

#include "update_testbed.h"
#include "updates/release_manifest.h"

namespace vornu::updates {
namespace {

using testing::release_object;
using json::Json;

// `from` must occur in the text: otherwise find gives npos and replace throws std::out_of_range.
// Used for a number whose spelling, such as 1e3, has to be put into the text itself.
std::string replace_first(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// The result is used unchecked, so the text must be valid JSON. Of a repeated key the later value
// wins.
Json parsed(std::string_view text) { return *json::parse(text, {.repeated_key_keeps_last = true}); }

TEST(ReleaseManifest, Decoding) {
  struct Case {
    std::string name;
    Json manifest;
    std::optional<bool> release;  // std::nullopt: decoding fails; else whether a release is there
  };
  // A valid manifest with one release field replaced or added, so a row differs from a good
  // manifest in that field alone.
  const auto with = [](const std::string& key, Json value) {
    Json r = release_object();
    r[key] = std::move(value);
    return Json{{"ok", true}, {"schemaVersion", 1u}, {"release", r}};
  };
  const auto without = [](const std::string& key) {
    Json r = release_object();
    r.erase(key);
    return Json{{"ok", true}, {"schemaVersion", 1u}, {"release", r}};
  };
  // The array form of a release carries values without names, so their order is the meaning: the
  // 13 fields must be pushed in exactly this sequence.
  Json as_array = Json::array();
  const Json r = release_object();
  for (const char* key : {"id", "version", "platform", "arch", "filename", "fileSize", "notesZh", "notesEn",
                          "downloadUrl", "installerType", "signature", "signatureAlgorithm", "isPrerelease"}) {
    as_array.push_back(r[key]);
  }
  Json short_array = as_array;
  // Drops isPrerelease, the last field, leaving 12; an incomplete array does not decode.
  short_array.erase(short_array.size() - 1);
  // One unknown key inside the release and one beside it; both must be ignored.
  auto extra = with("futureField", Json{{"any", "thing"}});
  extra["serverTime"] = 5;

  // An absent or null release is a valid answer, but an empty one lacks required fields. Notes may
  // be absent but not null. fileSize must be written as a non-negative integer, so 1024.0 and 1e3
  // fail although they are whole numbers; 0 decodes here and is refused only by the target check.
  // schemaVersion ends at 4,294,967,295. In array form the place of the release is required:
  // [true, 1] fails, while [true, 1, null] means no release.
  const std::vector<Case> cases = {
      {"full release", with("id", "x"), true},
      {"notes absent", [&] { Json m = without("notesZh"); m["release"].erase("notesEn"); return m; }(), true},
      {"notesZh null", with("notesZh", nullptr), std::nullopt},
      {"release null", Json{{"ok", true}, {"schemaVersion", 1u}, {"release", nullptr}}, false},
      {"release absent", Json{{"ok", true}, {"schemaVersion", 1u}}, false},
      {"release empty object", Json{{"ok", true}, {"schemaVersion", 1u}, {"release", Json::object()}}, std::nullopt},
      {"unknown keys at both levels", extra, true},
      {"FileSize names no field", [&] { Json m = without("fileSize"); m["release"]["FileSize"] = 1u; return m; }(),
       std::nullopt},
      {"fileSize 1024.0", with("fileSize", 1024.0), std::nullopt},
      {"fileSize -1", with("fileSize", -1), std::nullopt},
      {"fileSize as a string", with("fileSize", "1024"), std::nullopt},
      {"fileSize 0 decodes", with("fileSize", 0u), true},
      {"fileSize 1e3", parsed(replace_first(json::write(with("fileSize", 4321u)), "4321", "1e3")), std::nullopt},
      {"isPrerelease absent", without("isPrerelease"), std::nullopt},
      {"isPrerelease 0", with("isPrerelease", 0), std::nullopt},
      {"isPrerelease as a string", with("isPrerelease", "false"), std::nullopt},
      {"ok as a string", Json{{"ok", "true"}, {"schemaVersion", 1u}}, std::nullopt},
      {"schemaVersion past 32 bits", Json{{"ok", true}, {"schemaVersion", 4'294'967'296ULL}}, std::nullopt},
      {"schemaVersion at 32 bits", Json{{"ok", true}, {"schemaVersion", 4'294'967'295ULL}}, false},
      {"manifest array true, 1, null", Json::array({true, 1u, nullptr}), false},
      {"manifest array true, 1", Json::array({true, 1u}), std::nullopt},
      {"manifest array with a release array", Json::array({true, 1u, as_array}), true},
      {"release array of 12", Json::array({true, 1u, short_array}), std::nullopt},
      {"manifest a string", Json("manifest"), std::nullopt},
      {"release a number", Json{{"ok", true}, {"schemaVersion", 1u}, {"release", 5}}, std::nullopt},
      {"repeated key keeps the last",
       parsed(R"({"ok":false,"schemaVersion":1,"ok":true,"release":null})"), false},
  };
  for (const auto& c : cases) {
    auto m = decode_manifest(c.manifest);
    // Stops on a disagreement, which also guards the next step: once both sides agree, a decoded
    // manifest means that c.release holds a value to read.
    ASSERT_EQ(m.has_value(), c.release.has_value()) << c.name;
    if (m) {
      EXPECT_EQ(m->release.has_value(), *c.release) << c.name;
    }
  }
  // The table looks only at the release, so the effect of the repeated key on `ok` is checked
  // here: taking the first value would give false.
  auto m = decode_manifest(parsed(R"({"ok":false,"schemaVersion":1,"ok":true})"));
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(m->ok);
}

TEST(ReleaseManifest, ReleaseTargetChecks) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, Json>> changes;
    std::string_view code;  // "" passes
  };
  const std::string base = "https://product.test";
  const auto url = [](std::string u) { return std::pair<std::string, Json>{"downloadUrl", std::move(u)}; };
  // Addresses are judged after parsing: "/downloads/a/../b" stays inside the folder,
  // "/downloads/../x" ends up as "/x" outside it, and port 0443 is just 443. Even an empty query
  // or fragment is refused. Rows with several wrong fields pin the order of the checks: target
  // first, then the address, then the signature algorithm. The limits are inclusive: 512 *
  // 1,048,576 = 536,870,912 bytes and a signature of 8,192 characters still pass.
  const std::vector<Case> cases = {
      {"as published", {}, ""},
      {"plain path", {url(base + "/downloads/x")}, ""},
      {"upper-case scheme and host, port 443, bare folder", {url("HTTPS://PRODUCT.TEST:443/downloads/")}, ""},
      {"no slashes after the scheme", {url("https:product.test/downloads/x")}, ""},
      {"backslashes", {url("https://product.test\\downloads\\x")}, ""},
      {"dot segments inside the folder", {url(base + "/downloads/a/../b")}, ""},
      {"port 0443", {url("https://product.test:0443/downloads/x")}, ""},
      {"http", {url("http://product.test/downloads/x")}, kInvalidRelease},
      {"dot segments out of the folder", {url(base + "/downloads/../x")}, kInvalidRelease},
      {"encoded dot segments", {url(base + "/downloads/%2e%2e/x")}, kInvalidRelease},
      {"lone question mark", {url(base + "/downloads/x?")}, kInvalidRelease},
      {"lone number sign", {url(base + "/downloads/x#")}, kInvalidRelease},
      {"user name", {url("https://user@product.test/downloads/x")}, kInvalidRelease},
      {"password only", {url("https://:pw@product.test/downloads/x")}, kInvalidRelease},
      {"port 8443", {url("https://product.test:8443/downloads/x")}, kInvalidRelease},
      {"sub-domain", {url("https://sub.product.test/downloads/x")}, kInvalidRelease},
      {"trailing dot on the host", {url("https://product.test./downloads/x")}, kInvalidRelease},
      {"folder without the slash", {url(base + "/downloads")}, kInvalidRelease},
      {"folder in capitals", {url(base + "/Downloads/x")}, kInvalidRelease},
      {"unparsable", {url("https://[::1/downloads/x")}, kInvalidRelease},
      {"another host", {url("https://example.test/downloads/x")}, kInvalidRelease},
      {"largest size", {{"fileSize", 536'870'912u}}, ""},
      {"size past 512 MiB", {{"fileSize", 536'870'913u}}, kInvalidRelease},
      {"size 0", {{"fileSize", 0u}}, kInvalidRelease},
      {"installer type EXE", {{"installerType", "EXE"}, {"filename", "setup.EXE"}}, kInvalidRelease},
      {"file name in capitals", {{"filename", "Setup.EXE"}}, ""},
      {"file name of another kind", {{"filename", "setup.msi"}}, kInvalidRelease},
      {"zip passes here", {{"installerType", "zip"}, {"filename", "setup.zip"}}, ""},
      {"Windows with every other field wrong",
       {{"platform", "Windows"}, url("http://x"), {"fileSize", 0u}, {"signatureAlgorithm", "x"}}, kUnsupportedTarget},
      {"arch x86_64", {{"arch", "x86_64"}}, kUnsupportedTarget},
      {"bad address and Minisign", {url("http://x"), {"signatureAlgorithm", "Minisign"}}, kInvalidRelease},
      {"Minisign", {{"signatureAlgorithm", "Minisign"}}, kSignatureInvalid},
      {"empty signature", {{"signature", ""}}, kSignatureInvalid},
      {"signature of 8,193 bytes", {{"signature", std::string(8'193, 'A')}}, kSignatureInvalid},
      {"signature of 8,192 bytes", {{"signature", std::string(8'192, 'A')}}, ""},
  };
  for (const auto& c : cases) {
    Json r = release_object();
    // Applied over a valid release; the first row changes nothing and so proves that the starting
    // point passes.
    for (const auto& [key, value] : c.changes) r[key] = value;
    auto checked = check_release_target(testing::decoded(r), "product.test");
    if (c.code.empty()) {
      // GoogleTest evaluates the streamed text only when the expectation fails, so error() is not
      // asked of a successful result.
      EXPECT_TRUE(checked.has_value()) << c.name << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.name;
      EXPECT_EQ(checked.error(), c.code) << c.name;
    }
  }
  // The address fetched is the parser's serialisation.
  Json r = release_object();
  r["downloadUrl"] = "HTTPS://PRODUCT.TEST:443/downloads/a/%2e%2e/b";
  // Scheme and host become lower case, the default port 443 is dropped, and "a/%2e%2e" cancels
  // out, which leaves "/downloads/b".
  EXPECT_EQ(check_release_target(testing::decoded(r), "product.test"), "https://product.test/downloads/b");
}

TEST(ReleaseManifest, VersionRule) {
  struct Case {
    std::string running;
    std::string version;
    bool prerelease;
    std::optional<bool> offered;  // std::nullopt: INVALID_VERSION
  };
  // One lower-case "v" is allowed in front of either version. Build metadata does not count, so
  // 0.1.48+2 is not newer than 0.1.48. A pre-release is not offered, whether its version says so
  // or only the flag does, but one that is running is older than its final version: 0.1.49-rc.1 is
  // offered 0.1.49. "letters" with the flag set shows that a malformed version is an error before
  // the flag matters.
  const std::vector<Case> cases = {
      {"0.1.48", "0.1.49", false, true},       {"0.1.48", "v0.1.49", false, true},
      {"0.1.48", "0.1.48", false, false},      {"0.1.48", "0.1.48+2", false, false},
      {"0.1.48", "0.1.49-beta.1", false, false}, {"0.1.48", "0.1.49", true, false},
      {"0.1.48", "0.1.47", false, false},      {"0.1.48", "1.0.0", false, true},
      {"0.1.48", "V0.1.49", false, std::nullopt}, {"0.1.48", "0.1", false, std::nullopt},
      {"0.1.48", "0.1.049", false, std::nullopt}, {"0.1.48", "1.2.3.4", false, std::nullopt},
      {"0.1.48", " 0.1.49", false, std::nullopt}, {"0.1.48", "vv0.1.49", false, std::nullopt},
      {"0.1.48", "letters", true, std::nullopt},
      {"0.1.49-rc.1", "0.1.49", false, true},  {"0.1.49-rc.1", "0.1.48", false, false},
      {"v0.1.48", "0.1.49", false, true},      {"bad", "0.1.49", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto offered = compare_release_version(c.running, c.version, c.prerelease);
    const std::string name = c.running + " vs " + c.version;
    // Both sides must agree on valid or invalid before either value is read.
    ASSERT_EQ(offered.has_value(), c.offered.has_value()) << name;
    if (offered) {
      EXPECT_EQ(*offered, *c.offered) << name;
    } else {
      EXPECT_EQ(offered.error(), kInvalidVersion) << name;
    }
  }
}

TEST(ReleaseManifest, FrontEndJson) {
  Json r = release_object();
  // Empty notes must be written as "" and not left out.
  r["notesZh"] = "";
  r["notesEn"] = "";
  r["fileSize"] = 536'870'912u;
  r["id"] = std::string("q\"b\\t\tu\x1f") + "中文";
  // Compared as one string, so the order of the fields and the absence of spaces are fixed too.
  EXPECT_EQ(release_json(testing::decoded(r)),
            R"({"id":"q\"b\\t\tu\u001f中文","version":"0.1.49","platform":"windows","arch":"x64",)"
            R"("filename":"vornu-setup-0.1.49.exe","fileSize":536870912,"notesZh":"","notesEn":"",)"
            R"("downloadUrl":"https://product.test/downloads/vornu-setup-0.1.49.exe","installerType":"exe",)"
            R"("signature":"c2lnbmF0dXJl","signatureAlgorithm":"minisign","isPrerelease":false})");
}

}  // namespace
}  // namespace vornu::updates
