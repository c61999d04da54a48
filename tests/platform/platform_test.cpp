/*
 * Exercises the platform services one by one: where application data lives, an in-memory
 * credential store, opening a URI through the desktop, and a recording opener for other tests. The
 * path and GIO tests steer the code through environment variables, which belong to the whole
 * process, so each variable is set before the call that depends on it and is held by a scoped
 * object. The GIO test starts a real child process and learns what it received from files that the
 * child writes. The two in-memory doubles are checked for both their normal answers and their
 * injected failures.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/app_paths.h"
#include "platform/credential_store.h"
#include "platform/opener.h"
#include "support/temp_dir.h"
#include "twins/platform_twins.h"

namespace vornu {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(AppPaths, XdgDataHomeThenHomeJoinedWithTheIdentifier) {
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  {
    ScopedEnv x("XDG_DATA_HOME", (home / "data").string());
    EXPECT_EQ(*make_xdg_app_paths("app.vornu")->app_data_dir(), home / "data" / "app.vornu");
    EXPECT_EQ(*make_xdg_app_paths("app.vornu")->app_local_data_dir(), home / "data" / "app.vornu");
  }
  {
    // A relative XDG_DATA_HOME counts as unset, so the path falls back to .local/share under HOME.
    ScopedEnv x("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(*make_xdg_app_paths("app.vornu")->app_data_dir(), home.path() / ".local" / "share" / "app.vornu");
  }
  ScopedEnv x("XDG_DATA_HOME", std::nullopt);
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_FALSE(make_xdg_app_paths("app.vornu")->app_data_dir().has_value());
}

TEST(MemoryCredentialStore, ReadWriteRemoveAndInjectedFailures) {
  MemoryCredentialStore store;
  // There are two layers here: the outer result says whether the store worked, the inner optional
  // whether an entry exists. A missing entry is therefore a success holding nullopt.
  EXPECT_EQ(*store.read("S", "u"), std::nullopt);
  ASSERT_TRUE(store.write("S", "u", "secret"));
  EXPECT_EQ(*store.read("S", "u"), "secret");
  EXPECT_EQ(*store.read("Other", "u"), std::nullopt);
  ASSERT_TRUE(store.remove("S", "u"));
  ASSERT_TRUE(store.remove("S", "u"));  // missing counts as removed
  // The hook is asked with the user name on a write; a returned string becomes the error, and
  // nullopt lets the write through.
  store.fail_write = [](const std::string& user) -> std::optional<std::string> {
    if (user == "bad") return "store refused";
    return std::nullopt;
  };
  EXPECT_EQ(store.write("S", "bad", "x").error(), "store refused");
  EXPECT_TRUE(store.write("S", "good", "x"));
}

// GIO opens through the desktop's default handler; a handler of our own, registered
// in a temporary XDG tree, shows that the opener reaches it with the exact URI, and
// that the launched program does not inherit the withheld variables (the OAuth
// client's id and secret) while the rest of the environment passes.
TEST(GioOpener, LaunchesTheRegisteredDefaultHandlerWithoutWithheldVariables) {
  TempDir root;
  const auto marker = root / "opened.txt";
  const auto environment = root / "environment.txt";
  // In the Exec line the word after the script becomes $0, so the URI from %u arrives as $1. The
  // environment is dumped before the marker is created, so once the marker exists the dump is
  // complete.
  testing::write_file(root / "data" / "applications" / "vornu-test-open.desktop",
                      "[Desktop Entry]\nType=Application\nName=Test opener\n"
                      "Exec=sh -c 'env > " + environment.string() + "; printf %s \"$1\" > " + marker.string() + "' sh %u\n"
                      "MimeType=x-scheme-handler/vornutest;\nNoDisplay=true\n");
  testing::write_file(root / "config" / "mimeapps.list",
                      "[Default Applications]\nx-scheme-handler/vornutest=vornu-test-open.desktop\n");
  ScopedEnv data("XDG_DATA_HOME", (root / "data").string());
  ScopedEnv dirs("XDG_DATA_DIRS", (root / "data").string());
  ScopedEnv config("XDG_CONFIG_HOME", (root / "config").string());
  ScopedEnv home("HOME", root.path().string());
  ScopedEnv id("VORNU_TEST_CLIENT_ID", "client-id-value");
  ScopedEnv secret("VORNU_TEST_CLIENT_SECRET", "client-secret-value");
  ScopedEnv kept("VORNU_TEST_KEPT", "kept-value");

  auto opener = make_gio_opener({"VORNU_TEST_CLIENT_ID", "VORNU_TEST_CLIENT_SECRET"});
  ASSERT_TRUE(opener->open_url("vornutest://callback?x=1")) << "no handler ran";
  // open_url does not wait for the handler to finish, so the marker is polled for up to 100 × 50
  // ms, or 5 seconds.
  for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(testing::read_file(marker), "vornutest://callback?x=1");
  const std::string seen = testing::read_file(environment);
  EXPECT_NE(seen.find("VORNU_TEST_KEPT=kept-value"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("VORNU_TEST_CLIENT_ID"), std::string::npos) << seen;
  // Searching for the value instead of the name also catches the secret under a different
  // variable.
  EXPECT_EQ(seen.find("client-secret-value"), std::string::npos) << seen;

  auto missing = opener->open_url("vornu-unhandled-scheme://x");
  EXPECT_FALSE(missing.has_value());
}

TEST(RecordingOpener, RecordsOrAnswersItsFailure) {
  RecordingOpener opener;
  std::vector<std::string> seen;
  opener.on_open = [&](const std::string& s) { seen.push_back(s); };
  ASSERT_TRUE(opener.open_url("https://example.test/"));
  ASSERT_TRUE(opener.open_folder("/tmp/folder"));
  opener.set_failure("Failed to open");
  EXPECT_EQ(opener.open_url("https://x.test/").error(), "Failed to open");
  // URLs and folders share one list in call order, and the open that failed is not in it.
  EXPECT_EQ(opener.opened(), (std::vector<std::string>{"https://example.test/", "/tmp/folder"}));
  EXPECT_EQ(seen, opener.opened());
}

}  // namespace
}  // namespace vornu
