// The installation after a real download: the refusals before the record is taken,
// the second verification, the launchers, and the Windows forms that nothing runs yet.
#include <gtest/gtest.h>

#include "sync_engine/cache_database.h"
#include "sync_engine/queue_status.h"
#include "update_testbed.h"
#include "updates/update_commands.h"
#include "updates/update_installation.h"
#include "twins/platform_twins.h"

namespace vornu::updates {
namespace {

using testing::Download;

// Drives install_product_update_command from a finished download to a refusal or a started
// installer. Each row of the large table makes its own Download, runs it, applies its setup and
// compares the answer as text, then looks at the exit code, the recorded launches and the download
// folder. Refusals that come before the record is taken leave record and folder for another try,
// while later failures remove the folder and need a new download. The last two tests call the
// launch and command-line helpers directly and start no process.
std::string answer_of(const Result<json::OrderedJson>& r) { return r ? json::write(*r) : r.error(); }

// Writes a row into the cache that the install command inspects. The ASSERT macros return from
// this helper and not from the calling test, which goes on after the recorded failure; they also
// require the helper to return void.
void add_queue_row(const AppHandle& app, const std::string& status) {
  auto db = sync_engine::open_cache_database(app);
  ASSERT_TRUE(db.has_value()) << db.error();
  ASSERT_TRUE(db->exec("INSERT INTO pending_queue (operation, task_list_id, payload_json, created_at, sync_status) "
                       "VALUES ('create_task', 'list', '{}', '1', '" + status + "')")
                  .has_value());
}

TEST(UpdateInstallation, AnswersAndWhatTheyLeave) {
  // kKept means that the record and the folder are both still there. kGone means that the folder
  // is deleted and a second install answers NO_UPDATE.
  enum class After { kKept, kGone };
  struct Case {
    std::string name;
    std::string window;
    std::function<void(Download&)> setup;
    std::string answer;  // "" for the cache error text
    After after;
  };
  // Reads the path from the download record, so it must be called before an install has taken that
  // record.
  const auto installer = [](Download& d) { return d.bed.service().downloaded_update->installer_path; };
  const std::vector<Case> cases = {
      {"from quick-add", "quick-add", {}, "WINDOW_FORBIDDEN", After::kKept},
      {"from Main", "Main", {}, "WINDOW_FORBIDDEN", After::kKept},
      {"quick-add visible, a waiting row too",
       "main",
       [](Download& d) {
         // Two reasons to refuse are set up at once. SAVE_DRAFT wins, which fixes the order: the
         // draft window first, the queue second.
         d.bed.open_window("quick-add");
         add_queue_row(*d.bed.app, "waiting");
       },
       "SAVE_DRAFT", After::kKept},
      {"quick-add unreadable, a waiting row too",
       "main",
       [](Download& d) {
         // The window is hidden, but asking about it fails. Unknown visibility is treated like a
         // visible window, and it too comes before the queue.
         d.bed.open_window("quick-add", false);
         d.bed.shell.refuse("quick-add", "query");
         add_queue_row(*d.bed.app, "waiting");
       },
       "SAVE_DRAFT", After::kKept},
      {"cache file unreadable", "main",
       [](Download& d) {
         // The write-ahead log stays beside a closed cache and would still serve its pages.
         const auto file = *d.bed.app->paths->app_data_dir() / std::string(sync_engine::kCacheDatabaseFileName);
         std::filesystem::remove(file.string() + "-wal");
         std::filesystem::remove(file.string() + "-shm");
         // A run of 'x' is no SQLite header, so the cache cannot be read. The install must then
         // refuse rather than take the queue to be empty.
         vornu::testing::write_file(file, std::string(4096, 'x'));
       },
       "", After::kKept},
      {"a waiting row", "main", [](Download& d) { add_queue_row(*d.bed.app, "waiting"); }, "SYNC_PENDING",
       After::kKept},
      {"a syncing row", "main", [](Download& d) { add_queue_row(*d.bed.app, "syncing"); }, "SYNC_PENDING",
       After::kKept},
      {"a failed row", "main", [](Download& d) { add_queue_row(*d.bed.app, "failed"); }, "SYNC_PENDING",
       After::kKept},
      {"a check holding busy", "main", [](Download& d) { d.bed.service().busy = true; }, "UPDATE_BUSY",
       After::kKept},
      {"lock broken", "main", [](Download& d) { d.bed.service().downloaded_lock.mark_broken(); }, "INTERNAL_ERROR",
       After::kKept},
      {"installer deleted", "main", [&](Download& d) { std::filesystem::remove(installer(d)); }, "DISK_ERROR",
       After::kGone},
      {"a byte changed", "main",
       [&](Download& d) {
         std::string bytes = vornu::testing::read_file(installer(d));
         // One flipped bit leaves the length alone, so the size still matches and the signature
         // has to catch the change.
         bytes[10] ^= 1;
         vornu::testing::write_file(installer(d), bytes);
       },
       "SIGNATURE_INVALID", After::kGone},
      {"shortened", "main",
       [&](Download& d) { std::filesystem::resize_file(installer(d), testing::kSize - 1); }, "SIZE_MISMATCH",
       After::kGone},
      {"Linux launcher", "main", [](Download& d) { d.bed.app->installer = make_linux_installer_launcher(); },
       "INSTALL_FAILED", After::kGone},
  };
  for (const auto& c : cases) {
    Download d;
    ASSERT_TRUE(d.run().has_value()) << c.name;
    // A completed row does not block the install. It is present in each case, so SYNC_PENDING
    // depends on the status of a row and not on the table having rows.
    add_queue_row(*d.bed.app, "completed");
    // Taken before the install, since the record that leads to the folder may be gone afterwards.
    const auto folder = d.bed.download_folders().at(0);
    // Rows without a setup hold an empty std::function, and calling that would throw.
    if (c.setup) c.setup(d);
    std::string expected = c.answer;
    if (expected.empty()) {
      // Fetched after the setup has ruined the file, so that the expected text is the error the
      // cache gives now. The install has to pass the same text on.
      const auto status = sync_engine::fetch_queue_status(*d.bed.app);
      ASSERT_FALSE(status.has_value()) << c.name;
      expected = status.error();
    }
    EXPECT_EQ(answer_of(install_product_update_command(d.bed.shell, *d.bed.app, c.window)), expected) << c.name;
    d.bed.service().busy = false;
    EXPECT_FALSE(d.bed.shell.exit_code().has_value()) << c.name;
    EXPECT_TRUE(d.bed.launcher->launches().empty()) << c.name;
    if (c.after == After::kKept) {
      EXPECT_TRUE(d.bed.service().downloaded_update.has_value()) << c.name;
      EXPECT_TRUE(std::filesystem::exists(folder)) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(folder)) << c.name;
      // The failed install used up the record, so a second try finds no download.
      EXPECT_EQ(answer_of(install_product_update_command(d.bed.shell, *d.bed.app, "main")), "NO_UPDATE") << c.name;
      // The offer stays: a new download needs no new check.
      d.bed.app->installer = d.bed.launcher;
      EXPECT_TRUE(d.run().has_value()) << c.name;
    }
  }
}

TEST(UpdateInstallation, NothingDownloaded) {
  testing::UpdateTestbed bed;
  EXPECT_EQ(answer_of(install_product_update_command(bed.shell, *bed.app, "main")), "NO_UPDATE");
  EXPECT_FALSE(bed.service().busy.load());
}

TEST(UpdateInstallation, StartsTheInstallerAndEnds) {
  Download d;
  ASSERT_TRUE(d.run().has_value());
  // A hidden quick-add window is no reason to refuse, unlike the visible one in the table.
  d.bed.open_window("quick-add", /*visible=*/false);
  add_queue_row(*d.bed.app, "completed");
  // Copied before the install, which empties downloaded_update when it succeeds.
  const auto path = d.bed.service().downloaded_update->installer_path;
  EXPECT_EQ(answer_of(install_product_update_command(d.bed.shell, *d.bed.app, "main")), "null");
  const auto launches = d.bed.launcher->launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].installer, path);
  EXPECT_EQ(launches[0].type, "exe");
  EXPECT_EQ(d.bed.shell.exit_code(), 0);
  // Unlike after a failure, the file must stay: it is what the launcher was told to run, and the
  // program itself is about to end.
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(d.bed.service().downloaded_update.has_value());
  EXPECT_FALSE(d.bed.service().busy.load());
}

TEST(UpdateInstallation, LaunchTypes) {
  AppHandle app;
  auto recording = std::make_shared<RecordingInstallerLauncher>();
  app.installer = recording;
  struct Case {
    std::string type;
    std::string answer;
  };
  // Types are compared with case, so "msi" is launched while "MSI" is left to the user.
  for (const auto& c : std::vector<Case>{{"exe", ""}, {"msi", ""}, {"MSI", "MANUAL_INSTALL"}, {"zip", "MANUAL_INSTALL"}}) {
    auto r = launch_installer(app, "/x/installer." + c.type, c.type);
    EXPECT_EQ(r ? "" : r.error(), c.answer) << c.type;
  }
  // Two of the four types reach the launcher; the others are refused before it is called.
  EXPECT_EQ(recording->launches().size(), 2u);
}

TEST(UpdateInstallation, WindowsForms) {
  // A value of nullopt stands for an unset root, and a program of nullopt means that the root was
  // refused. The relative "Windows" and the drive-relative "C:Windows" are refused, because what
  // they point to depends on the current directory.
  struct Root {
    std::optional<std::string> value;
    std::optional<std::string> program;
  };
  const std::vector<Root> roots = {
      {"C:\\Windows", "C:\\Windows\\System32/msiexec.exe"},
      {"C:\\Windows\\", "C:\\Windows\\System32/msiexec.exe"},
      {"D:/Win", "D:/Win\\System32/msiexec.exe"},
      {"\\\\server\\share", "\\\\server\\share\\System32/msiexec.exe"},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"Windows", std::nullopt},
      {"C:Windows", std::nullopt},
  };
  for (const auto& r : roots) {
    EXPECT_EQ(msiexec_program(r.value), r.program) << r.value.value_or("(unset)");
  }
  const std::string installer = "C:\\Users\\A B\\installer.msi";
  // The program is quoted in any case, but an argument only where it needs it: the path with a
  // space gets quotes, /i does not.
  EXPECT_EQ(windows_command_line("C:\\Windows\\System32/msiexec.exe", msiexec_arguments(installer)),
            "\"C:\\Windows\\System32/msiexec.exe\" /i \"C:\\Users\\A B\\installer.msi\" /passive /promptrestart "
            "AUTOLAUNCHAPP=True");
  // A backslash before a quote is doubled and the quote escaped, so a\"b becomes a\\\"b, with no
  // outer quotes as it has no space. In the quoted "c d\\" the last backslash is doubled so that
  // it does not escape the closing quote. An empty argument becomes "", or it would vanish from
  // the line.
  EXPECT_EQ(windows_command_line("p", {"a\\\"b", "c d\\", ""}), "\"p\" a\\\\\\\"b \"c d\\\\\" \"\"");
  const auto call = exe_installer_call("C:\\x\\installer.exe");
  EXPECT_EQ(call.verb, "open");
  EXPECT_EQ(call.file, "C:\\x\\installer.exe");
  EXPECT_EQ(call.parameters, "/P /R /UPDATE");
  EXPECT_EQ(call.show, 1);
  EXPECT_EQ(kCreateNoWindow, 0x08000000u);
  // 32 is still a failure and 33 a success, so the two lines pin the boundary from both sides.
  EXPECT_FALSE(shell_execute_succeeded(32));
  EXPECT_TRUE(shell_execute_succeeded(33));
}

}  // namespace
}  // namespace vornu::updates
