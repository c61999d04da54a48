/*
 * Runs the start-up migration that carries a switched-on "Pelmarinth" autostart entry over to
 * "Vornu", and checks the entries left behind and the text on stderr. The shell's autostart plugin
 * and the AppHandle share one registry, so whichever of them the migration goes through, it
 * reaches the same entries. The fixture works on real desktop files in a temporary config folder;
 * the last two tests use a registry in memory whose calls can be made to fail. A failure gives one
 * line on stderr, and a failed enable or disable leaves the legacy entry in place.
 */
#include "lib/autostart_migration.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "shell_fakes.h"
#include "support/temp_dir.h"
#include "twins/platform_twins.h"

namespace vornu::lib {
namespace {

namespace fs = std::filesystem;
using testing::RecordingShell;
using vornu::testing::read_file;
using vornu::testing::write_file;

const char* kOn = "[Desktop Entry]\nType=Application\nExec=/old/pelmarinth\n";
// Differs from kOn only in the last line, which is what marks an entry as switched off while its
// file stays.
const char* kOff = "[Desktop Entry]\nType=Application\nExec=/old/pelmarinth\nX-GNOME-Autostart-enabled=false\n";

// The autostart plugin set up over the registry, as start-up does it.
void set_up(RecordingShell& shell, std::shared_ptr<AutostartRegistry> registry) {
  // The plugin is added before `build`, which is given the factory that makes its manager. The
  // ASSERT macros return from the function, so it has to return void.
  ASSERT_TRUE(shell.add_plugin(shell::AutostartPlugin{"Vornu", {}}));
  shell::ShellConfig config;
  // Captures the shared pointer by value, so the registry lives as long as the factory does.
  config.autostart_factory = [registry](const shell::AutostartPlugin& plugin) {
    return make_registry_autostart_manager(registry, plugin);
  };
  ASSERT_TRUE(shell.build(std::move(config)));
}

class MigrationTest : public ::testing::Test {
 protected:
  // XDG_CONFIG_HOME is set in the initializer list, before the body makes the registry that works
  // under that folder.
  MigrationTest() : config_home_("XDG_CONFIG_HOME", dir_.path().string()) {
    app_.autostart = make_xdg_autostart_registry();
    set_up(shell_, app_.autostart);
  }
  fs::path entry(const std::string& name) const { return dir_ / "autostart" / (name + ".desktop"); }
  // Returns what the migration wrote to stderr; an empty string means it reported nothing.
  std::string migrate() {
    ::testing::internal::CaptureStderr();
    migrate_legacy_autostart(shell_, app_);
    return ::testing::internal::GetCapturedStderr();
  }

  // The order matters: `config_home_` is initialized from `dir_`, and being destroyed before it,
  // gives the variable back while the folder still exists.
  vornu::testing::TempDir dir_;
  vornu::testing::ScopedEnv config_home_;
  AppHandle app_;
  RecordingShell shell_;
};

TEST_F(MigrationTest, NoLegacyEntryChangesNothing) {
  EXPECT_EQ(migrate(), "");
  // Not even the empty autostart folder may be created.
  EXPECT_FALSE(fs::exists(dir_ / "autostart"));
}

TEST_F(MigrationTest, ASwitchedOffLegacyEntryStaysAndNothingIsWritten) {
  write_file(entry("Pelmarinth"), kOff);
  EXPECT_EQ(migrate(), "");
  EXPECT_EQ(read_file(entry("Pelmarinth")), kOff);
  EXPECT_FALSE(fs::exists(entry("Vornu")));
}

TEST_F(MigrationTest, ASwitchedOnLegacyEntryMovesToTheCurrentName) {
  write_file(entry("Pelmarinth"), kOn);
  // The current entry is switched on even where the user had switched it off.
  write_file(entry("Vornu"), kOff);
  EXPECT_EQ(migrate(), "");
  EXPECT_FALSE(fs::exists(entry("Pelmarinth")));
  // The entry is looked up by its name; the program path is left empty.
  auto state = app_.autostart->is_enabled({"Vornu", "", {}});
  ASSERT_TRUE(state);
  EXPECT_TRUE(*state);
  const std::string text = read_file(entry("Vornu"));
  const auto exe = current_executable_path();
  ASSERT_TRUE(exe);
  EXPECT_NE(text.find("\nExec=\"" + exe->string() + "\"\n"), std::string::npos) << text;  // no arguments
}

TEST_F(MigrationTest, AFailedEnableKeepsTheLegacyEntryAndWritesOneLine) {
  write_file(entry("Pelmarinth"), kOn);
  // Makes `Vornu.desktop` itself a folder, and not an empty one, so no file can be written in its
  // place.
  fs::create_directories(entry("Vornu") / "blocker");  // the entry cannot be written
  const std::string err = migrate();
  EXPECT_EQ(err.rfind("Vornu startup migration: cannot write the autostart entry ", 0), 0u) << err;
  // One newline in all, and the next check finds it at the end: the report is a single complete
  // line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_EQ(err.back(), '\n');
  EXPECT_EQ(read_file(entry("Pelmarinth")), kOn);
}

TEST_F(MigrationTest, AnUnreadableFolderWritesOneLine) {
  // A plain file stands where the folder is expected, which gives the "Not a directory" in the
  // message.
  write_file(dir_ / "autostart", "a file, not a folder");
  const std::string err = migrate();
  EXPECT_EQ(err, "Vornu startup migration: cannot read the autostart folder " + (dir_ / "autostart").string() +
                     ": Not a directory\n");
}

TEST(Migration, AFailedDisableLeavesBothEntriesAndWritesTheRegistrysText) {
  auto registry = std::make_shared<MemoryAutostartRegistry>();
  ASSERT_TRUE(registry->enable({"Pelmarinth", "/old", {}}));
  // A returned text is the failure and nullopt lets the call through, so only the removal of the
  // legacy entry fails.
  registry->fail_disable = [](const std::string& name) -> std::optional<std::string> {
    if (name == "Pelmarinth") return "access denied";
    return std::nullopt;
  };
  RecordingShell shell;
  set_up(shell, registry);
  AppHandle app;
  app.autostart = registry;
  ::testing::internal::CaptureStderr();
  migrate_legacy_autostart(shell, app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vornu startup migration: access denied\n");
  // Both names are present because the current entry is enabled before the legacy one is disabled;
  // a failure between the two steps leaves one entry too many and not none.
  EXPECT_EQ(registry->entries().size(), 2u);
  EXPECT_TRUE(registry->entries().at("Vornu").arguments.empty());
}

TEST(Migration, AnIsEnabledFailureStopsBeforeTheCurrentEntry) {
  auto registry = std::make_shared<MemoryAutostartRegistry>();
  registry->fail_is_enabled = [](const std::string&) -> std::optional<std::string> { return "Run key unreadable"; };
  RecordingShell shell;
  set_up(shell, registry);
  AppHandle app;
  app.autostart = registry;
  ::testing::internal::CaptureStderr();
  migrate_legacy_autostart(shell, app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vornu startup migration: Run key unreadable\n");
  // Enabling was not made to fail, so an empty registry shows that it was never tried.
  EXPECT_TRUE(registry->entries().empty());
}

}  // namespace
}  // namespace vornu::lib
