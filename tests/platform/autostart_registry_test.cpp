/*
 * Runs the XDG autostart registry on real files below a temporary XDG_CONFIG_HOME. Enabling writes
 * a .desktop file named after the entry, the state is read back from that file, and disabling
 * removes it. The tests cover the switches that turn an entry off, quoting in Exec, replacement
 * that survives a sudden death, and errors from the file system. The environment variable is
 * shared by the whole process, so each test has to put it back.
 */
#include "platform/autostart_registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/atomic_write_death.h"

namespace vornu {
namespace {
namespace fs = std::filesystem;

// Points XDG_CONFIG_HOME at a fresh temporary folder for one test.
class XdgAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vornu-autostart-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied because the text returned by getenv may not outlive the setenv below.
    if (old != nullptr) old_config_ = old;
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    // A variable that was unset before is removed again, since unset and empty are different
    // states.
    if (old_config_) setenv("XDG_CONFIG_HOME", old_config_->c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    // The error_code overload keeps a failed clean-up from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // SetUp does not create this folder, so tests can also start from the state where it is missing.
  fs::path dir() const { return root_ / "autostart"; }
  void write(const std::string& name, const std::string& content) {
    fs::create_directories(dir());
    std::ofstream(dir() / (name + ".desktop")) << content;
  }
  // A missing file reads as empty text, so a check that some text is absent proves little unless
  // the file is known to exist.
  std::string read(const std::string& name) {
    std::ifstream in(dir() / (name + ".desktop"));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path root_;
  std::optional<std::string> old_config_;
  // Built before SetUp changes XDG_CONFIG_HOME, so the registry must look the folder up when it is
  // used, not when it is made.
  std::shared_ptr<AutostartRegistry> registry_ = make_xdg_autostart_registry();
  AutostartEntry entry_{"Vornu", "/opt/vornu/vornu", {}};
};

TEST_F(XdgAutostartTest, EnableWritesAnEntryThatReadsBackOnAndDisableRemovesIt) {
  ASSERT_EQ(registry_->is_enabled(entry_), Result<bool>(false));  // no folder yet
  ASSERT_TRUE(registry_->enable(entry_));
  EXPECT_EQ(registry_->is_enabled(entry_), Result<bool>(true));
  const std::string text = read("Vornu");
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  // The line breaks on both sides make this match a whole line, so extra arguments or a longer key
  // would fail.
  EXPECT_NE(text.find("\nExec=\"/opt/vornu/vornu\"\n"), std::string::npos);
  EXPECT_NE(text.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos);
  ASSERT_TRUE(registry_->disable(entry_));
  EXPECT_FALSE(fs::exists(dir() / "Vornu.desktop"));
  EXPECT_EQ(registry_->is_enabled(entry_), Result<bool>(false));
  EXPECT_TRUE(registry_->disable(entry_));  // removing a missing entry is fine
}

TEST_F(XdgAutostartTest, SwitchedOffEntriesReadAsOff) {
  struct Case {
    const char* content;
    bool enabled;
  };
  // An entry is on unless its main group says otherwise: Hidden=true or
  // X-GNOME-Autostart-enabled=false turns it off, with spaces around the value ignored. Even an
  // empty file counts as on.
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=x\n", true},
      {"[Desktop Entry]\nExec=x\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled = false \n", false},
      {"[Desktop Entry]\nExec=x\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true},
      // Keys of another group do not switch the entry off.
      {"[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n", true},
      {"", true},
  };
  for (const auto& c : cases) {
    write("Pelmarinth", c.content);
    // The path "/x" matches none of the Exec lines, which shows that the state depends on the
    // named file and not on the command in it.
    EXPECT_EQ(registry_->is_enabled({"Pelmarinth", "/x", {}}), Result<bool>(c.enabled)) << c.content;
  }
}

TEST_F(XdgAutostartTest, EnableReplacesASwitchedOffEntry) {
  write("Vornu", "[Desktop Entry]\nExec=old\nHidden=true\n");
  ASSERT_TRUE(registry_->enable(entry_));
  EXPECT_EQ(registry_->is_enabled(entry_), Result<bool>(true));
  // Enabling rewrites the whole file; a Hidden=true left in place would keep the entry off.
  EXPECT_EQ(read("Vornu").find("Hidden"), std::string::npos);
}

TEST_F(XdgAutostartTest, DyingBeforeTheRenameKeepsTheOldEntry) {
  ASSERT_TRUE(registry_->enable(entry_));
  const std::string before = read("Vornu");
  const AutostartEntry moved{"Vornu", "/usr/local/bin/vornu", {"--hidden"}};
  testing::expect_death_between_write_and_rename([&] { (void)registry_->enable(moved); });
  EXPECT_EQ(read("Vornu"), before);
  // A retry must succeed despite whatever the interrupted write left behind.
  ASSERT_TRUE(registry_->enable(moved));
  EXPECT_EQ(read("Vornu"), autostart_desktop_file(moved));
}

TEST_F(XdgAutostartTest, ExecQuotesSpecialCharacters) {
  // Traced for this path: $ becomes \$ and then \\$, the quote becomes \" and then \\", and the
  // single backslash becomes two and then four. The percent sign is doubled because Exec uses it
  // to start field codes.
  const AutostartEntry entry{"Vornu", "/home/a b/$x\"q\\%/vornu", {"--flag"}};
  const std::string text = autostart_desktop_file(entry);
  // Quoting escapes " ` $ \ with a backslash, then the string rules double every backslash.
  EXPECT_NE(text.find("\nExec=\"/home/a b/\\\\$x\\\\\"q\\\\\\\\%%/vornu\" \"--flag\"\n"), std::string::npos) << text;
}

TEST_F(XdgAutostartTest, UnreadableFolderAndUnwritableEntriesAreErrors) {
  // A file where the folder should be: nothing can be read or written.
  std::ofstream(root_ / "autostart") << "not a folder";
  auto state = registry_->is_enabled(entry_);
  ASSERT_FALSE(state);
  EXPECT_NE(state.error().find("autostart"), std::string::npos);
  EXPECT_FALSE(registry_->enable(entry_));
  fs::remove(root_ / "autostart");

  // A non-empty folder in place of the entry file cannot be replaced or removed.
  fs::create_directories(dir() / "Vornu.desktop" / "inner");
  // Renaming a file over a folder fails, and the inner folder matters for disable, since an empty
  // folder could simply be removed.
  EXPECT_FALSE(registry_->enable(entry_));
  EXPECT_FALSE(registry_->disable(entry_));
  EXPECT_FALSE(registry_->is_enabled(entry_));
}

TEST_F(XdgAutostartTest, NamesThatLeaveTheFolderAreRefused) {
  for (const char* name : {"", "..", "../evil", "a/b"}) {
    const AutostartEntry entry{name, "/x", {}};
    EXPECT_FALSE(registry_->enable(entry)) << name;
    // False here means that the Result holds an error. An entry that is merely off would be a
    // successful Result holding false.
    EXPECT_FALSE(registry_->is_enabled(entry)) << name;
  }
  // "../evil" would resolve to this path, one level above the autostart folder.
  EXPECT_FALSE(fs::exists(root_ / "evil.desktop"));
}

TEST(CurrentExecutablePath, IsAnAbsolutePathOfThisTest) {
  auto path = current_executable_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->is_absolute());
  EXPECT_TRUE(fs::exists(*path));
}

}  // namespace
}  // namespace vornu
