// The libsecret store against a real Secret Service. The test re-runs itself inside
// a private session bus with a throwaway gnome-keyring in a temporary HOME, so it
// never reaches the user's own keyring, whatever bus the caller has.
#include "platform/libsecret_credential_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace vornu {
namespace {

constexpr const char* kInsideMarker = "VORNU_PRIVATE_KEYRING_SESSION";

bool on_path(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

void exercise_store(CredentialStore& store) {
  const std::string service = "Pelmarinth";
  auto missing = store.read(service, "google_tasks_refresh_token");
  ASSERT_TRUE(missing.has_value()) << missing.error();
  EXPECT_FALSE(missing->has_value());
  EXPECT_TRUE(store.remove(service, "google_tasks_refresh_token").has_value()) << "a missing entry counts as deleted";

  // Texts come back byte for byte: surrounding spaces, non-ASCII, an embedded NUL.
  const std::string tricky = std::string("  1//0g-令牌 ") + '\0' + "tail ";
  ASSERT_TRUE(store.write(service, "google_tasks_refresh_token", tricky).has_value());
  ASSERT_TRUE(store.write(service, "google_tasks_user_profile", "{\"name\":null}").has_value());
  auto back = store.read(service, "google_tasks_refresh_token");
  ASSERT_TRUE(back.has_value()) << back.error();
  ASSERT_TRUE(back->has_value());
  EXPECT_EQ(**back, tricky);

  // A write replaces; entries are told apart by user and by service.
  ASSERT_TRUE(store.write(service, "google_tasks_refresh_token", "second").has_value());
  EXPECT_EQ(store.read(service, "google_tasks_refresh_token")->value_or(""), "second");
  EXPECT_FALSE(store.read("Other", "google_tasks_refresh_token")->has_value());
  EXPECT_EQ(store.read(service, "google_tasks_user_profile")->value_or(""), "{\"name\":null}");

  ASSERT_TRUE(store.remove(service, "google_tasks_refresh_token").has_value());
  EXPECT_FALSE(store.read(service, "google_tasks_refresh_token")->has_value());
  EXPECT_TRUE(store.read(service, "google_tasks_user_profile")->has_value());
}

TEST(LibsecretCredentialStore, ReadWriteRemoveInPrivateKeyring) {
  if (std::getenv(kInsideMarker) != nullptr) {
    auto store = make_libsecret_credential_store();
    // Preparing reads and writes nothing, and the store works after it as before.
    store->prepare();
    EXPECT_FALSE(store->read("", "").value_or("set").has_value());
    exercise_store(*store);
    return;
  }
  ASSERT_TRUE(on_path("dbus-run-session") && on_path("gnome-keyring-daemon"))
      << "no session bus can be started here (dbus-run-session or gnome-keyring-daemon missing)";
  testing::TempDir home;
  char self[4096] = {0};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string command =
      "env -u DBUS_SESSION_BUS_ADDRESS HOME='" + home.path().string() + "' XDG_DATA_HOME='" +
      (home.path() / "data").string() + "' XDG_CACHE_HOME='" + (home.path() / "cache").string() +
      "' XDG_RUNTIME_DIR='" + home.path().string() + "' " + kInsideMarker +
      "=1 dbus-run-session -- sh -c 'echo -n test-password | gnome-keyring-daemon --unlock --components=secrets "
      ">/dev/null 2>&1; exec \"$0\" --gtest_filter=LibsecretCredentialStore.ReadWriteRemoveInPrivateKeyring' '" +
      std::string(self) + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[1024];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace vornu
