// The build-time generator as the build runs it: the placeholder fallback, the
// depfile that makes the embedding run again, and refusals of broken inputs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "support/temp_dir.h"

namespace {

using vornu::testing::read_file;
using vornu::testing::TempDir;
using vornu::testing::write_file;

// Returns the raw status of std::system: 0 only when the shell ran the tool and it succeeded.
// Arguments go to the shell unquoted, so the paths used here must hold no spaces or shell
// characters. Both output streams are discarded, so a failing test shows just the status.
int run(const std::string& args) {
  const std::string command = std::string(VORNU_EMBED_TOOL) + " " + args + " >/dev/null 2>&1";
  return std::system(command.c_str());
}

// The path is joined by literal concatenation, so VORNU_SOURCE_DIR has to be defined as a quoted
// string.
const std::string kPlaceholder = VORNU_SOURCE_DIR "/src/app_context/placeholder";

TEST(EmbedTool, FallsBackToThePlaceholderUntilTheFrontEndIsBuilt) {
  TempDir dir;
  const auto out = dir / "assets.cpp";
  const auto dep = dir / "assets.d";
  // Only the parent folder is made. The dist folder below it stays missing, which is what sends
  // the first run to the fallback.
  std::filesystem::create_directories(dir / "frontend");
  ASSERT_EQ(run("assets --out=" + out.string() + " --depfile=" + dep.string() + " --dist=" +
                (dir / "frontend" / "dist").string() + " --fallback=" + kPlaceholder),
            0);
  const std::string source = read_file(out);
  for (const char* path : {"/index.html", "/app-mark.svg", "/assets/index-placeholder.js",
                           "/assets/index-placeholder.css"}) {
    // The quotes are part of the search, so the path has to appear as a complete string literal
    // and not as a piece of a longer one.
    EXPECT_NE(source.find(std::string("\"") + path + "\""), std::string::npos) << path;
  }
  // The folder search further down includes the two-space indent and the line end, so it matches
  // the folder itself and not a path below it.
  const std::string depfile = read_file(dep);
  EXPECT_NE(depfile.find(kPlaceholder + "/index.html"), std::string::npos);
  // The folder that will hold the built front end is watched, so that it is picked up.
  EXPECT_NE(depfile.find("  " + (dir / "frontend").string() + "\n"), std::string::npos) << depfile;

  // Once the build output holds an entry document, it wins.
  write_file(dir / "frontend" / "dist" / "index.html", "<!DOCTYPE html><script type=\"module\" src=\"/assets/a.js\"></script>");
  write_file(dir / "frontend" / "dist" / "assets" / "a.js", "console.log(1)");
  // The same output and depfile paths are used again, so the checks below also show that a second
  // run replaces the earlier text.
  ASSERT_EQ(run("assets --out=" + out.string() + " --depfile=" + dep.string() + " --dist=" +
                (dir / "frontend" / "dist").string() + " --fallback=" + kPlaceholder),
            0);
  const std::string built = read_file(out);
  EXPECT_NE(built.find("\"/assets/a.js\""), std::string::npos);
  // The fallback is all or nothing: once dist has an index.html, no placeholder file is mixed in.
  EXPECT_EQ(built.find("index-placeholder"), std::string::npos);
  // sha256 of "console.log(1)", the script that the page loads.
  EXPECT_NE(built.find("PolicyHashKind::script, \"'sha256-"), std::string::npos);
  // The depfile names single files of the build output, so a change to a.js alone is enough to run
  // the embedding again.
  EXPECT_NE(read_file(dep).find((dir / "frontend" / "dist" / "assets" / "a.js").string()), std::string::npos);
}

TEST(EmbedTool, InlineScriptsAndStylesGetPageHashes) {
  TempDir dir;
  // The hash covers exactly the characters between the tags. Adding a space or line break inside
  // the script element would change the expected value below.
  write_file(dir / "dist" / "index.html", "<html><script>alert(1)</script><style>p{}</style></html>");
  ASSERT_EQ(run("assets --out=" + (dir / "a.cpp").string() + " --depfile=" + (dir / "a.d").string() +
                " --dist=" + (dir / "dist").string() + " --fallback=" + kPlaceholder),
            0);
  const std::string source = read_file(dir / "a.cpp");
  // sha256("alert(1)") and sha256("p{}"), standard Base64.
  EXPECT_NE(source.find("PolicyHashKind::script, \"'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='\""),
            std::string::npos)
      << source.substr(source.find("hashes.per_page"));
  EXPECT_NE(source.find("PolicyHashKind::style"), std::string::npos);
}

TEST(EmbedTool, RefusesBrokenInputs) {
  TempDir dir;
  // No entry document anywhere.
  std::filesystem::create_directories(dir / "empty");
  // The dist folder does not exist and the fallback folder exists but is empty, so neither can
  // supply index.html.
  EXPECT_NE(run("assets --out=" + (dir / "a.cpp").string() + " --depfile=" + (dir / "a.d").string() + " --dist=" +
                (dir / "none").string() + " --fallback=" + (dir / "empty").string()),
            0);
  // A grant of a permission that no manifest defines.
  write_file(dir / "permissions" / "app.json", R"({"namespace":"__app-acl__","commands":["a_b"]})");
  // The command a_b gives rise to allow-a-b, with hyphens for underscores. There is no command
  // c_d, so allow-c-d points at nothing.
  write_file(dir / "capabilities" / "c.json",
             R"({"identifier":"c","windows":["main"],"permissions":["allow-a-b","allow-c-d"]})");
  EXPECT_NE(run("permissions --out=" + (dir / "p.cpp").string() + " --manifests=" + (dir / "permissions").string() +
                " --capabilities=" + (dir / "capabilities").string()),
            0);
  // Only allow-c-d is removed. The success that follows shows that this name alone caused the
  // refusal above.
  write_file(dir / "capabilities" / "c.json", R"({"identifier":"c","windows":["main"],"permissions":["allow-a-b"]})");
  ASSERT_EQ(run("permissions --out=" + (dir / "p.cpp").string() + " --manifests=" + (dir / "permissions").string() +
                " --capabilities=" + (dir / "capabilities").string()),
            0);
  // The generated statement is compared as text, so changing how the generator prints a grant
  // means changing this line too. The fields are window patterns, no web view patterns, and true
  // for the local origin.
  EXPECT_NE(read_file(dir / "p.cpp").find(R"(t.allowed["a_b"] = {CommandGrant{{"main"}, {}, true, {}}};)"),
            std::string::npos);
  // A configuration key the program does not know.
  write_file(dir / "config.json", R"({"productName":"X","surprise":1})");
  EXPECT_NE(run("config --in=" + (dir / "config.json").string() + " --pubkey= --out=" + (dir / "c.cpp").string()), 0);
}

TEST(EmbedTool, ABuildTimeKeyReplacesTheRepositoryKeyInBothForms) {
  TempDir dir;
  // 152 is the length UpdaterPublicKey requires of the repository key.
  const std::string key(152, 'K');
  ASSERT_EQ(run("config --in=" VORNU_SOURCE_DIR "/config/app-config.json --pubkey=" + key +
                " --out=" + (dir / "c.cpp").string()),
            0);
  const std::string source = read_file(dir / "c.cpp");
  // After C++ and regex escaping this looks for \": \" around the key, that is, the JSON text
  // inside a C++ string literal.
  EXPECT_EQ(std::regex_search(source, std::regex("\"pubkey\\\\\": \\\\\"K{152}\\\\\"")), true);
  // The second form is the statement that builds the run-time JSON object. If only one form were
  // replaced, the embedded text and the loaded configuration would carry different keys.
  EXPECT_NE(source.find("o[\"pubkey\"] = json::Json(std::string(\"" + key + "\"))"), std::string::npos);
}

TEST(PlaceholderEntryDocument, HasTheFormOfTheBuiltOne) {
  const std::string index = read_file(kPlaceholder + "/index.html");
  // Only the two asset file names are free; icase lets the doctype be written in either case.
  const std::regex form(
      "<!doctype html>\n<html lang=\"zh-CN\">\n  <head>\n    <meta charset=\"UTF-8\" />\n"
      "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />\n"
      "    <link rel=\"icon\" type=\"image/svg\\+xml\" href=\"/app-mark.svg\" />\n    <title>Vornu</title>\n"
      "    <script type=\"module\" crossorigin src=\"/assets/[^\"]+\\.js\"></script>\n"
      "    <link rel=\"stylesheet\" crossorigin href=\"/assets/[^\"]+\\.css\">\n  </head>\n  <body>\n"
      "    <div id=\"root\"></div>\n  </body>\n</html>\n",
      std::regex::icase);
  // regex_match needs the whole file to fit, so an extra tag or a missing final newline fails.
  EXPECT_TRUE(std::regex_match(index, form)) << index;
  const std::string mark = read_file(kPlaceholder + "/app-mark.svg");
  EXPECT_NE(mark.find(R"(viewBox="0 0 1024 1024")"), std::string::npos);
  // A 48-wide stroke centred on 66 starts at 66 - 24 = 42, the edge that the DefaultWindowIcon
  // test relies on.
  EXPECT_NE(mark.find(R"(<rect x="66" y="66" width="892" height="892" rx="286" fill="#edf3fc" stroke="#1688ed" stroke-width="48"/>)"),
            std::string::npos);
  // The relative path runs from (280, 512) to (435, 667) and then to (745, 357); the middle point
  // is the corner sampled in the icon test.
  EXPECT_NE(mark.find(R"(d="m280 512 155 155 310-310")"), std::string::npos);
}

}  // namespace
