// The update flow through the harness's stdio door, against the HTTPS stand-in product
// server: a check finds the release, the download reports its progress on the page's
// channel and ends it before answering, and the installation starts the installer and
// ends the application.
#include <gtest/gtest.h>

#include <functional>

#include "child_process.h"
#include "common/json.h"
#include "fakes/fake_product_server.h"
#include "support/minisign_keys.h"
#include "support/temp_dir.h"

namespace vornu::harness {
namespace {

using vornu::testing::FakeProductServer;
using vornu::testing::ScriptedReply;
using vornu::testing::TempDir;

// Serves as the length of the file, the release's `fileSize` and the `total` in the progress. At
// 64 KiB or less a read, 300,000 bytes need at least five reads, so there is progress to report
// between start and end.
constexpr std::size_t kSize = 300'000;

// Only the signature varies. The path in `downloadUrl` must stay equal to the one the test
// registers for the download, and `version` to the one the check expects.
json::Json release_for(const std::string& signature) {
  return json::Json{{"id", "rel-0.1.49"},
                    {"version", "0.1.49"},
                    {"platform", "windows"},
                    {"arch", "x64"},
                    {"filename", "vornu-setup-0.1.49.exe"},
                    {"fileSize", kSize},
                    {"notesZh", "修复"},
                    {"notesEn", "Fixes"},
                    {"downloadUrl", "https://product.test/downloads/vornu-setup-0.1.49.exe"},
                    {"installerType", "exe"},
                    {"signature", signature},
                    {"signatureAlgorithm", "minisign"},
                    {"isPrerelease", false}};
}

// Runs check, download and install in one process, in that order: the later commands name no
// release in their arguments, so they depend on what the earlier ones left.
TEST(HarnessUpdate, CheckDownloadWithProgressAndInstall) {
  TempDir dir;
  // The same key set signs the release and supplies the updater configuration, so the harness can
  // verify what the test publishes.
  vornu::testing::MinisignKeys keys(dir / "keys");
  FakeProductServer product;
  const auto endpoints = product.endpoints();

  std::string content(kSize, '\0');
  // The cast keeps the low byte, so byte 1 is 7 and byte 37, from 259, is 3. The pattern repeats
  // only every 256 bytes, which makes most lost or shifted pieces show in the final comparison.
  for (std::size_t i = 0; i < kSize; ++i) content[i] = static_cast<char>(i * 7);
  // Signing takes a path, so the content is also written to disk; the bytes signed and the bytes
  // served are the same string.
  const auto published = dir / "published.exe";
  vornu::testing::write_file(published, content);
  product.reply("/api/updates/latest",
                ScriptedReply{.body = json::write(json::Json{
                                  {"ok", true}, {"schemaVersion", 1u}, {"release", release_for(keys.sign(published))}})});
  product.reply("/downloads/vornu-setup-0.1.49.exe",
                ScriptedReply{.body = content, .content_type = "application/octet-stream"});
  // Written before the process starts, because its path is passed on the command line.
  const auto config = dir / "updater.json";
  vornu::testing::write_file(config, keys.config_text());

  testing::ChildProcess child(
      {VORNU_HARNESS_PATH, "--data-dir", (dir / "data").string(), "--product-base", endpoints.product_origin,
       "--product-ca", endpoints.ca_file, "--product-connect-to", endpoints.connect_to, "--updater-config",
       config.string(), "--stdio"},
      {"HOME=" + dir.path().string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
       "XDG_DATA_HOME=" + (dir / "share").string()});
  ASSERT_TRUE(child.running());

  std::vector<json::Json> seen;
  // Captures by reference, so every line read here is added to the `seen` that the progress check
  // walks later.
  const auto until = [&](const std::function<bool(const json::Json&)>& match) {
    return testing::read_until(child, seen, match);
  };
  const auto answer = [&](const std::string& id) {
    return until([&](const json::Json& j) { return j.contains("id") && j["id"] == id; });
  };
  const auto send = [&](const json::Json& line) { child.write_line(json::write(line)); };

  until([](const json::Json& j) { return j.contains("window") && j.contains("url"); });

  send({{"id", "c"}, {"window", "main"}, {"cmd", "check_product_update"}, {"args", {{"startup", false}}}});
  const auto checked = answer("c");
  ASSERT_TRUE(checked.contains("ok")) << json::write(checked);
  EXPECT_EQ(checked["ok"]["version"], "0.1.49");

  // A reference of another form is refused before anything is downloaded.
  send({{"id", "bad"}, {"window", "main"}, {"cmd", "download_product_update"},
        {"args", {{"onProgress", "__CHANNEL__:4294967296"}}}});
  // 4294967296 is 2^32, one more than an unsigned 32-bit number can hold. The message repeats the
  // reference as it was given.
  EXPECT_EQ(answer("bad")["err"],
            "invalid channel value `__CHANNEL__:4294967296`, expected a string in the `__CHANNEL__:ID` format");

  // Leaves only lines read from here on, so the loop below sees the output of this download alone.
  seen.clear();
  // A leading plus sign is accepted in the id: `+12` means channel 12, as the loop checks.
  send({{"id", "d"}, {"window", "main"}, {"cmd", "download_product_update"},
        {"args", {{"onProgress", "__CHANNEL__:+12"}}}});
  // Waiting for the answer also gathers the progress lines printed before it, so a message that
  // came later would be absent from `seen`.
  const auto downloaded = answer("d");
  EXPECT_TRUE(downloaded.contains("ok") && downloaded["ok"].is_null()) << json::write(downloaded);
  std::vector<json::Json> messages;
  std::optional<json::Json> end;
  // Sorts the channel's lines into messages and the one end notice, and checks that nothing
  // follows that notice.
  for (const auto& line : seen) {
    if (!line.contains("channel")) continue;
    EXPECT_EQ(line["channel"], 12);
    if (line.contains("end")) {
      EXPECT_FALSE(end.has_value());
      end = line;
    } else {
      EXPECT_FALSE(end.has_value()) << "a message after the end notice";
      // Compared before the push, so the indexes must run 0, 1, 2 without a gap or a repeat.
      EXPECT_EQ(line["index"], messages.size());
      messages.push_back(line["message"]);
    }
  }
  // Fatal, because the checks below take the first message and the last two; with three or more
  // these are all different.
  ASSERT_GE(messages.size(), 3u);
  // The first read, at most 64 KiB, already moves the bar.
  EXPECT_EQ(messages.front()["stage"], "downloading");
  EXPECT_EQ(messages.front()["total"], kSize);
  EXPECT_GT(messages.front()["downloaded"].get<std::uint64_t>(), 0u);
  EXPECT_LE(messages.front()["downloaded"].get<std::uint64_t>(), 65'536u);
  // The last progress message reports the full size and comes directly before "verified".
  EXPECT_EQ(messages[messages.size() - 2]["downloaded"], kSize);
  EXPECT_EQ(messages.back()["stage"], "verified");
  ASSERT_TRUE(end.has_value()) << "the end notice comes before the answer";
  // With messages 0 to n-1 the end notice carries n, which tells the page how many messages to
  // expect.
  EXPECT_EQ((*end)["end"], messages.size());

  send({{"id", "i"}, {"window", "main"}, {"cmd", "install_product_update"}});
  // The harness prints the installer's path and type as a line, which is what the test takes as
  // the start of the installer.
  const auto launch = until([](const json::Json& j) { return j.contains("launch"); });
  EXPECT_EQ(launch["type"], "exe");
  const std::string installer = launch["launch"].get<std::string>();
  // The saved file has a fixed name and not the release's `filename`.
  EXPECT_EQ(std::filesystem::path(installer).filename(), "installer.exe");
  // Compares the file about to be launched with the published content, byte for byte.
  EXPECT_EQ(vornu::testing::read_file(installer), content);
  // No exit command was sent: the installation itself ends the application, with code 0.
  EXPECT_EQ(until([](const json::Json& j) { return j.contains("exit"); })["exit"], 0);
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace vornu::harness
