/*
 * Lets a test drive update checks and installer downloads against a local product server, with
 * release data it can alter first. UpdateTestbed wires the server, clock, launcher and signing key
 * into one AppHandle and starts the shell. JSON from release_object either goes out in a served
 * manifest or is decoded straight into the service as the offered release. Download builds on the
 * bed: it signs generated bytes, then run() offers, serves and downloads them, with progress read
 * back from the channel's messages.
 */
#pragma once
// The update flow's test bed: the HTTPS stand-in product server, a headless shell
// running its loop with UpdateService registered, an application handle over a
// temporary data folder with the test's own update key, and a manifest builder.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/app_handle.h"
#include "common/clock.h"
#include "fakes/fake_product_server.h"
#include "support/minisign_keys.h"
#include "platform/app_paths.h"
#include "platform/installer_launcher.h"
#include "shell/headless_shell.h"
#include "support/temp_dir.h"
#include "updates/release_manifest.h"
#include "updates/installer_download.h"
#include "updates/update_service.h"
#include "twins/platform_twins.h"

namespace vornu::updates::testing {

using vornu::testing::FakeProductServer;
using vornu::testing::ScriptedReply;

// Must match the path the update check requests, since answer_manifest registers its reply here.
inline constexpr const char* kLatestPath = "/api/updates/latest";

// A release that passes every check and is newer than 0.1.48.
inline json::Json release_object(const std::string& version = "0.1.49") {
  // Id, filename and URL all derive from version, so "0.1.50" gives vornu-setup-0.1.50.exe. The
  // size and signature are fixed and describe no real file; Download overwrites both.
  return json::Json{{"id", "rel-" + version},
                    {"version", version},
                    {"platform", "windows"},
                    {"arch", "x64"},
                    {"filename", "vornu-setup-" + version + ".exe"},
                    {"fileSize", 1'000'000u},
                    {"notesZh", "修复"},
                    {"notesEn", "Fixes"},
                    {"downloadUrl", "https://product.test/downloads/vornu-setup-" + version + ".exe"},
                    {"installerType", "exe"},
                    {"signature", "c2lnbmF0dXJl"},
                    {"signatureAlgorithm", "minisign"},
                    {"isPrerelease", false}};
}

// The release is wrapped as given, without validation, so a test can serve a malformed one.
inline std::string manifest_text(const json::Json& release) {
  return json::write(json::Json{{"ok", true}, {"schemaVersion", 1u}, {"release", release}});
}

// The two dereferences unwrap nested results unchecked, so pass only JSON that decode_release
// accepts.
inline Release decoded(const json::Json& release) { return **decode_release(release); }

class UpdateTestbed {
 public:
  UpdateTestbed() : keys(dir / "keys") {
    // The handle is filled in and the service registered before the shell starts; the window is
    // opened on the running shell.
    app->paths = make_fixed_app_paths(dir.path() / "data");
    app->clock = clock;
    app->endpoints = product.endpoints();
    app->updater_config_text = keys.config_text();
    app->installer = launcher;
    manage_update_service(shell);
    shell.start();
    open_window("main");
  }
  ~UpdateTestbed() {
    // Joining here matters because app, launcher and clock are declared after shell and so are
    // destroyed before it.
    shell.exit(0);
    shell.join();
  }

  UpdateService& service() { return *shell.state<UpdateService>(); }

  // A window (and its page) of that label.
  std::shared_ptr<shell::Window> open_window(const std::string& label, bool visible = true) {
    shell::WindowOptions options;
    options.label = label;
    options.visible = visible;
    // The result is dereferenced unchecked, so creation must succeed.
    return *shell.create_window(options);
  }
  // The messages of one channel of the "main" page, in the order received.
  std::vector<json::OrderedJson> channel_messages(std::uint64_t id) const {
    std::vector<json::OrderedJson> out;
    for (const auto& m : shell.page_messages("main")) {
      // Entries for the channel that carry no "message" are skipped, so the count can be lower
      // than the page's total for that id.
      if (m.contains("channel") && m["channel"] == id && m.contains("message")) out.push_back(m["message"]);
    }
    return out;
  }
  // The folder holding per-download folders.
  std::filesystem::path updates_folder() const { return dir.path() / "data" / "updates"; }
  std::vector<std::filesystem::path> download_folders() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    // With the error code, a folder that does not exist yet gives an empty list instead of
    // throwing. The order of entries is unspecified.
    for (const auto& e : std::filesystem::directory_iterator(updates_folder(), ec)) out.push_back(e.path());
    return out;
  }
  // Sets the service's state directly, so no manifest request is needed before a download.
  void offer(const json::Json& release) { service().offered_release = decoded(release); }
  void answer_manifest(const json::Json& release, int status = 200) {
    product.reply(kLatestPath, ScriptedReply{.status = status, .body = manifest_text(release)});
  }

  // Declared before keys, whose initializer builds a path from it.
  vornu::testing::TempDir dir;
  vornu::testing::MinisignKeys keys;
  FakeProductServer product;
  shell::HeadlessShell shell;
  // Shared with app, so a test that moves this clock changes the time the app's code sees.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<RecordingInstallerLauncher> launcher = std::make_shared<RecordingInstallerLauncher>();
  std::shared_ptr<AppHandle> app = std::make_shared<AppHandle>();

 private:
  // These overrides are in place before the constructor body starts the shell, and end only after
  // the destructor body has joined it.
  vornu::testing::ScopedEnv proxy1_{"http_proxy", std::nullopt};
  vornu::testing::ScopedEnv proxy2_{"HTTP_PROXY", std::nullopt};
  vornu::testing::ScopedEnv proxy3_{"https_proxy", std::nullopt};
  vornu::testing::ScopedEnv proxy4_{"HTTPS_PROXY", std::nullopt};
  vornu::testing::ScopedEnv proxy5_{"all_proxy", std::nullopt};
  vornu::testing::ScopedEnv proxy6_{"ALL_PROXY", std::nullopt};
};

inline constexpr std::size_t kSize = 1'000'000;
// Matches the downloadUrl of the default version only; a release with another version needs its
// own reply.
inline constexpr const char* kInstallerPath = "/downloads/vornu-setup-0.1.49.exe";

inline std::string content_of(std::size_t size) {
  std::string s(size, '\0');
  // Deterministic bytes: indexes 0 to 3 give 0, 16, 32 and 49. The pattern repeats every 2048
  // bytes.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131) >> 3);
  return s;
}

// A bed with the content signed, the release on offer and the stand-in serving it.
struct Download {
  explicit Download(std::size_t size = kSize) : content(content_of(size)) {
    // Lies outside data/updates, so download_folders() does not list it.
    const auto file = bed.dir.path() / "published.exe";
    vornu::testing::write_file(file, content);
    release = release_object();
    // Size and signature now describe content exactly. To test a mismatch, change release or reply
    // before run(); changing content afterwards affects neither.
    release["fileSize"] = size;
    release["signature"] = bed.keys.sign(file);
    reply = ScriptedReply{.body = content, .content_type = "application/octet-stream"};
  }
  // Offers the release, serves the reply and downloads over channel 9 of "main".
  Status run() {
    bed.offer(release);
    bed.product.reply(kInstallerPath, reply);
    return download_product_update(bed.shell, *bed.app, bed.shell.channel("main", 9));
  }
  std::vector<json::OrderedJson> messages() const { return bed.channel_messages(9); }

  UpdateTestbed bed;
  std::string content;
  json::Json release;
  ScriptedReply reply;
};

}  // namespace vornu::updates::testing
