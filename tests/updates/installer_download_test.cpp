// The installer download of a signed 1,000,000-byte file from the HTTPS stand-in:
// answers, progress messages, what stays on disk, and the sweep of old folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "update_testbed.h"
#include "updates/installer_download.h"
#include "updates/update_installation.h"

namespace vornu::updates {
namespace {

using namespace std::chrono_literals;
using testing::release_object;
using testing::ScriptedReply;
using testing::UpdateTestbed;

using testing::Download;
using testing::kInstallerPath;
using testing::kSize;

// Folds success and failure into one string, so a test compares a single value; "null" stands for
// success.
std::string code_of(const Status& s) { return s ? "null" : s.error(); }

// The "downloading" messages of a successful download: one per read that changes
// the percentage, each read at most 64 KiB, strictly rising, the last at the total.
void expect_progress_sequence(const std::vector<json::OrderedJson>& messages, std::uint64_t total) {
  // At least one "downloading" message and the closing "verified" one. A failed ASSERT leaves only
  // this helper, and the calling test goes on.
  ASSERT_GE(messages.size(), 2u);
  std::uint64_t before = 0;
  std::uint64_t percent_before = 0;
  // Stops one short of the end, because the last message has another stage and is compared as a
  // whole below.
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(messages[i]["stage"], "downloading");
    EXPECT_EQ(messages[i]["total"], total);
    const auto downloaded = messages[i]["downloaded"].get<std::uint64_t>();
    EXPECT_GT(downloaded, before);
    // The first message is exempt because it may still stand at 0 %: 5,000 of 1,000,000 bytes
    // gives 5,000 * 100 / 1,000,000 = 0, which is not above the starting value.
    if (i > 0) EXPECT_GT(downloaded * 100 / total, percent_before);
    percent_before = downloaded * 100 / total;
    before = downloaded;
  }
  // The last "downloading" message must already report the full size; "verified" follows it and
  // does not replace it.
  EXPECT_EQ(before, total);
  EXPECT_EQ(json::write(messages.back()),
            R"({"downloaded":)" + std::to_string(total) + R"(,"total":)" + std::to_string(total) + R"(,"stage":"verified"})");
}

TEST(InstallerDownload, WholeFileAndItsProgress) {
  Download d;
  ASSERT_EQ(code_of(d.run()), "null");
  const auto messages = d.messages();
  expect_progress_sequence(messages, kSize);
  // TLS hands over at most 16 KiB a read: at least one message per 64 KiB.
  EXPECT_GE(messages.size(), 17u);
  EXPECT_LE(messages.front()["downloaded"].get<std::uint64_t>(), 65'536u);

  const auto folders = d.bed.download_folders();
  ASSERT_EQ(folders.size(), 1u);
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(folders[0])) files.push_back(e.path().filename());
  // Comparing the whole listing also shows that no partial or temporary file is left beside the
  // installer.
  EXPECT_EQ(files, std::vector<std::string>{"installer.exe"});
  EXPECT_EQ(vornu::testing::read_file(folders[0] / "installer.exe"), d.content);
  struct stat st {};
  ASSERT_EQ(::stat(folders[0].c_str(), &st), 0);
  // Folder and file are open to their owner alone; the group and other bits must all be clear.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folders[0] / "installer.exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto& service = d.bed.service();
  ASSERT_TRUE(service.downloaded_update.has_value());
  EXPECT_EQ(service.downloaded_update->installer_path, folders[0] / "installer.exe");
  // A finished download does not use up the offer, and the busy flag is released again.
  EXPECT_TRUE(service.offered_release.has_value());
  EXPECT_FALSE(service.busy.load());
  const auto requests = d.bed.product.requests_to(kInstallerPath);
  ASSERT_EQ(requests.size(), 1u);
  // Asks for an uncompressed body, so that the bytes counted are those of the file itself and can
  // be held against its announced size.
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
}

// A slow link: a 20,000-byte installer arriving 1,000 bytes at a time moves the bar
// with each read, not once at the end.
TEST(InstallerDownload, ASlowLinkReportsEachRead) {
  Download d(20'000);
  d.reply.piece = 1'000;
  d.reply.piece_delay = 5ms;  // each piece its own read
  ASSERT_EQ(code_of(d.run()), "null");
  const auto messages = d.messages();
  expect_progress_sequence(messages, 20'000);
  // Twenty pieces of 1,000 bytes would give 20 messages and "verified". The bound is lower because
  // neighbouring pieces may arrive in one read: merged in pairs they give 10 messages, plus the
  // last one, 11.
  EXPECT_GE(messages.size(), 11u) << "one message per read of 1,000 bytes, each 5 %";
}

// The updates folder is private whatever the umask, and a symbolic link planted in
// its place is refused, not followed: nothing is written where the link points.
TEST(InstallerDownload, TheUpdatesFolderIsPrivateAndNeverALink) {
  // With a umask of 0 the system takes no bits away from a new folder's mode, so a private mode
  // can only come from the code under test. The umask belongs to the whole process, hence the
  // destructor that restores it even when an ASSERT leaves the block early.
  struct UmaskZero {
    mode_t old = ::umask(0);
    ~UmaskZero() { ::umask(old); }
  };
  {
    const UmaskZero zero;
    Download d;
    ASSERT_EQ(code_of(d.run()), "null");
    struct stat st {};
    // lstat does not follow links, so this is the mode of the entry itself. The mask 07777 also
    // covers the set-id and sticky bits.
    ASSERT_EQ(::lstat(d.bed.updates_folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(d.bed.download_folders().size(), 1u);
    ASSERT_EQ(::stat(d.bed.download_folders()[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  {
    // An existing folder left open by an earlier build is tightened.
    Download d;
    std::filesystem::create_directories(d.bed.updates_folder());
    // An explicit chmod, because the mode create_directories gives is cut down by the umask in
    // force.
    ASSERT_EQ(::chmod(d.bed.updates_folder().c_str(), 0777), 0);
    ASSERT_EQ(code_of(d.run()), "null");
    struct stat st {};
    ASSERT_EQ(::lstat(d.bed.updates_folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  {
    const UmaskZero zero;
    Download d;
    const auto elsewhere = d.bed.dir.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0777), 0);
    // Creating a link does not create the folders above it, so they have to exist first.
    std::filesystem::create_directories(d.bed.updates_folder().parent_path());
    std::filesystem::create_directory_symlink(elsewhere, d.bed.updates_folder());
    EXPECT_EQ(code_of(d.run()), kDiskError);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    struct stat st {};
    // stat on the target shows whether tightening the folder's mode went through the link: the
    // target would then read 0700 and not 0777.
    ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u) << "the link's target is left as it was";
    // The refusal comes before the network is used.
    EXPECT_TRUE(d.bed.product.requests_to(kInstallerPath).empty());
    EXPECT_FALSE(d.bed.service().busy.load());
  }
}

TEST(InstallerDownload, OneByteFile) {
  Download d(1);
  ASSERT_EQ(code_of(d.run()), "null");
  const auto messages = d.messages();
  // The only read takes the percentage from 0 straight to 100, so there is exactly one
  // "downloading" message before "verified".
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(json::write(messages[0]), R"({"downloaded":1,"total":1,"stage":"downloading"})");
  EXPECT_EQ(json::write(messages[1]), R"({"downloaded":1,"total":1,"stage":"verified"})");
}

// Each row spoils one thing in an otherwise good download, on a fresh testbed, then names the
// expected code and how far the download got. Rows without a request are refused before the
// network is used; rows with a request but no messages fail before any progress is reported.
TEST(InstallerDownload, FailuresLeaveNoFolder) {
  enum class Messages { kNone, kSome };
  struct Case {
    std::string name;
    std::function<void(Download&)> setup;
    std::string_view code;
    Messages messages;
    bool request_sent;
    bool updates_folder;  // the shared "updates" folder exists afterwards
  };
  vornu::testing::TempDir other_dir;
  // A second key pair, unrelated to the testbed's own, for a signature that is well formed but
  // made by the wrong key.
  vornu::testing::MinisignKeys other(other_dir.path());
  const std::vector<Case> cases = {
      {"Content-Length one more", [](Download& d) { d.reply.content_length = kSize + 1; }, kSizeMismatch,
       Messages::kNone, true, true},
      {"Content-Length one less", [](Download& d) { d.reply.content_length = kSize - 1; }, kSizeMismatch,
       Messages::kNone, true, true},
      {"chunked, longer",
       [](Download& d) {
         // A chunked reply announces no length, so the wrong size can only be noticed while
         // counting bytes, after some progress has been reported. Here 1,200,000 bytes arrive
         // where 1,000,000 are expected.
         d.reply.chunked = true;
         d.reply.body += std::string(200'000, 'x');
       },
       kSizeMismatch, Messages::kSome, true, true},
      {"chunked, shorter",
       [](Download& d) {
         d.reply.chunked = true;
         // 999,000 bytes and then a regular end of the body: the transfer itself succeeds, so the
         // code is a size mismatch and not a failed download.
         d.reply.body.resize(kSize - 1'000);
       },
       kSizeMismatch, Messages::kSome, true, true},
      {"closed early", [](Download& d) { d.reply.cut_after = 500'000; }, kDownloadFailed, Messages::kSome, true, true},
      {"stalled past the time-out",
       [](Download& d) {
         // Shortened so that the test waits about a second for the time-out; the 300,000 bytes
         // sent before the stall account for the messages.
         d.bed.app->endpoints.product_timeout = 1s;
         d.reply.stall_after = 300'000;
       },
       kDownloadFailed, Messages::kSome, true, true},
      {"206", [](Download& d) { d.reply.status = 206; }, kDownloadFailed, Messages::kNone, true, true},
      {"302", [](Download& d) { d.reply.status = 302; d.reply.headers = {{"Location", "/downloads/x"}}; },
       kDownloadFailed, Messages::kNone, true, true},
      {"304", [](Download& d) { d.reply.status = 304; d.reply.body.clear(); }, kDownloadFailed, Messages::kNone, true,
       true},
      {"another key's signature",
       [&](Download& d) {
         // The signature covers the right bytes, so only the key differs. The request goes out,
         // yet the refusal comes before the first progress message.
         const auto f = d.bed.dir.path() / "other.exe";
         vornu::testing::write_file(f, d.content);
         d.release["signature"] = other.sign(f);
       },
       kSignatureInvalid, Messages::kNone, true, true},
      {"legacy signature",
       [](Download& d) {
         const auto f = d.bed.dir.path() / "legacy.exe";
         vornu::testing::write_file(f, d.content);
         // Made with the testbed's own key over the right content, which leaves the legacy format
         // as the only reason for the refusal.
         d.release["signature"] = d.bed.keys.sign(f, "C", /*legacy=*/true);
       },
       kSignatureInvalid, Messages::kNone, true, true},
      {"content changed, same size", [](Download& d) { d.reply.body[kSize / 2] ^= 1; }, kSignatureInvalid,
       Messages::kSome, true, true},
      {"undecodable signature", [](Download& d) { d.release["signature"] = "%%%%"; }, kSignatureInvalid,
       Messages::kNone, false, false},
      {"installer type zip",
       [](Download& d) {
         // Type and file name change together, since the release check refuses a name whose
         // extension does not fit the type.
         d.release["installerType"] = "zip";
         d.release["filename"] = "vornu.zip";
       },
       kManualInstall, Messages::kNone, false, false},
      {"updates is a file",
       [](Download& d) { vornu::testing::write_file(d.bed.updates_folder(), "not a folder"); }, kDiskError,
       Messages::kNone, false, true},
  };
  for (const auto& c : cases) {
    Download d;
    c.setup(d);
    EXPECT_EQ(code_of(d.run()), c.code) << c.name;
    // Only whether there were messages is compared; their number depends on how the bytes fall
    // into reads.
    EXPECT_EQ(d.messages().empty(), c.messages == Messages::kNone) << c.name;
    EXPECT_EQ(d.bed.product.requests_to(kInstallerPath).size(), c.request_sent ? 1u : 0u) << c.name;
    EXPECT_EQ(std::filesystem::exists(d.bed.updates_folder()), c.updates_folder) << c.name;
    // In the last case "updates" is a plain file, which has no folders to list.
    if (std::filesystem::is_directory(d.bed.updates_folder())) {
      EXPECT_TRUE(d.bed.download_folders().empty()) << c.name;
    }
    EXPECT_FALSE(d.bed.service().downloaded_update.has_value()) << c.name;
    // The offer survives a failure and busy is cleared, so the user can try again without being
    // told that an update is running.
    EXPECT_TRUE(d.bed.service().offered_release.has_value()) << c.name;
    EXPECT_FALSE(d.bed.service().busy.load()) << c.name;
  }
}

TEST(InstallerDownload, StateAroundTheDownload) {
  {
    // Busy: the installer downloaded before stays.
    Download d;
    ASSERT_EQ(code_of(d.run()), "null");
    // Set by hand to imitate another update step in progress. The refusal has to come before the
    // clean-up of the earlier download, otherwise that installer would be lost; the single request
    // counted below is the first run's.
    d.bed.service().busy = true;
    EXPECT_EQ(code_of(d.run()), kUpdateBusy);
    d.bed.service().busy = false;
    ASSERT_TRUE(d.bed.service().downloaded_update.has_value());
    EXPECT_EQ(d.bed.download_folders().size(), 1u);
    EXPECT_EQ(d.bed.product.requests_to(kInstallerPath).size(), 1u);
  }
  {
    // Nothing on offer: the previous installer goes all the same.
    Download d;
    ASSERT_EQ(code_of(d.run()), "null");
    d.bed.service().offered_release.reset();
    // Called directly, because d.run() would put the release on offer again.
    EXPECT_EQ(code_of(download_product_update(d.bed.shell, *d.bed.app, nullptr)), kNoUpdate);
    EXPECT_FALSE(d.bed.service().downloaded_update.has_value());
    EXPECT_TRUE(d.bed.download_folders().empty());
    EXPECT_EQ(code_of(install_product_update(d.bed.shell, *d.bed.app)), kNoUpdate);
  }
  {
    // The file name never names the file; the address fetched is the parsed one.
    Download d;
    d.release["filename"] = "../../x.exe";
    // "%2e%2e" counts as ".." when an address is parsed, so "/downloads/a/%2e%2e/b" becomes
    // "/downloads/b". The reply is set up at that path alone, so a raw, unparsed address would not
    // find it.
    d.release["downloadUrl"] = "https://product.test/downloads/a/%2e%2e/b";
    d.bed.product.reply("/downloads/b", d.reply);
    d.bed.offer(d.release);
    ASSERT_EQ(code_of(download_product_update(d.bed.shell, *d.bed.app, nullptr)), "null");
    const auto requests = d.bed.product.requests_to("/downloads/b");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
    const auto folders = d.bed.download_folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(folders[0] / "installer.exe"));
    EXPECT_FALSE(std::filesystem::exists(d.bed.dir.path() / "x.exe"));
  }
  {
    // Broken locks answer at once.
    Download d;
    d.bed.service().downloaded_lock.mark_broken();
    EXPECT_EQ(code_of(d.run()), kInternalError);
    EXPECT_FALSE(d.bed.service().busy.load());
    // Looks at requests to any path, not just the installer's.
    EXPECT_TRUE(d.bed.product.requests().empty());
  }
}

void set_mtime(const std::filesystem::path& p, std::int64_t unix_seconds) {
  const timespec times[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
  // Sets access and modification time alike. AT_SYMLINK_NOFOLLOW ages a link itself and not its
  // target, which the sweep test needs for its link entry.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(InstallerDownload, SweepOfOldFolders) {
  vornu::testing::TempDir dir;
  const auto updates = dir.path() / "updates";
  const auto outside = dir.path() / "outside";
  std::filesystem::create_directories(outside);
  vornu::testing::write_file(outside / "keep.txt", "x");
  // A fixed time handed to the sweep, so the ages below do not depend on the real clock.
  const std::int64_t now = 1'800'000'000;
  struct Entry {
    std::string name;
    enum { kDir, kFile, kLink } kind;
    std::int64_t age;  // seconds before now; negative: in the future
    bool goes;
  };
  // A folder goes only when its name starts with the exact lower-case prefix, it is a real folder,
  // and it is more than 86,400 seconds old: 86,401 goes, 86,400 stays. An empty rest of the name
  // still matches, and a time in the future counts as not old.
  const std::vector<Entry> entries = {
      {"vornu-update-Ab12cD", Entry::kDir, 86'401, true},
      {"vornu-update-Ef34gH", Entry::kDir, 86'400, false},
      {"vornu-update-", Entry::kDir, 90'000, true},
      {"vornu-update-file00", Entry::kFile, 90'000, false},
      {"vornu-update-link00", Entry::kLink, 90'000, false},
      {"vornu-update-future", Entry::kDir, -10, false},
      {"VORNU-update-x", Entry::kDir, 90'000, false},
  };
  for (const auto& e : entries) {
    const auto p = updates / e.name;
    if (e.kind == Entry::kDir) vornu::testing::write_file(p / "installer.exe", "old");
    if (e.kind == Entry::kFile) vornu::testing::write_file(p, "file");
    if (e.kind == Entry::kLink) {
      std::filesystem::create_directories(updates);
      std::filesystem::create_directory_symlink(outside, p);
    }
    // Comes last, because creating the file inside a folder would set the folder's modification
    // time to the present again.
    set_mtime(p, now - e.age);
  }
  std::vector<std::string> asked;
  sweep_update_folders(updates, std::chrono::system_clock::time_point(std::chrono::seconds(now)),
                       [&](const std::filesystem::path& p) {
                         // Notes the name and then really removes the folder. The count of two
                         // below shows that entries which stay are never handed to the remover at
                         // all.
                         asked.push_back(p.filename());
                         return remove_update_folder(p);
                       });
  for (const auto& e : entries) {
    // symlink_status looks at the entry itself, so a link counts as present whatever it points to.
    EXPECT_EQ(!std::filesystem::exists(std::filesystem::symlink_status(updates / e.name)), e.goes) << e.name;
  }
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(outside / "keep.txt"));
}

TEST(InstallerDownload, FailingSweepRemovalDoesNotFailTheDownload) {
  Download d;
  vornu::testing::write_file(d.bed.updates_folder() / "vornu-update-old000" / "installer.exe", "old");
  // 100,000 seconds is past the one-day limit, so this folder is due for removal. Measured from
  // the testbed's clock, and set after the file is written.
  set_mtime(d.bed.updates_folder() / "vornu-update-old000", d.bed.clock->unix_seconds() - 100'000);
  d.bed.offer(d.release);
  d.bed.product.reply(kInstallerPath, d.reply);
  int removals = 0;
  // Reports an error and removes nothing; the download must carry on regardless.
  const FolderRemover refusing = [&](const std::filesystem::path&) {
    ++removals;
    return std::make_error_code(std::errc::device_or_resource_busy);
  };
  EXPECT_EQ(code_of(download_product_update(d.bed.shell, *d.bed.app, nullptr, refusing)), "null");
  EXPECT_EQ(removals, 1);
  // The old folder that could not be removed, and the new one with the fresh installer.
  EXPECT_EQ(d.bed.download_folders().size(), 2u);
}

}  // namespace
}  // namespace vornu::updates
