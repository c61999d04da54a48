#include "updates/installer_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "common/random_id.h"
#include "platform/app_paths.h"
#include "product_api/product_client.h"
#include "shell/shell.h"
#include "updates/update_check.h"
#include "updates/update_service.h"

namespace vornu::updates {
namespace {

Status code(std::string_view text) { return fail(std::string(text)); }

// Handles the body read by read, as the transport delivers it, each read at most
// the read size: a slow link moves the bar with every read, not once per 64 KiB.
// Messages go only when the percentage changes, so a download sends at most 101.
class PackageReceiver {
 public:
  PackageReceiver(int fd, std::uint64_t expected, VerificationRun run, ProgressState progress)
      : fd_(fd),
        expected_(expected),
        limit_(std::min<std::uint64_t>(expected, kMaxInstallerSize)),
        run_(std::move(run)),
        progress_(progress) {}

  bool add(std::string_view piece) {
    while (!piece.empty()) {
      const std::string_view read = piece.substr(0, kVerifyReadSize);
      piece.remove_prefix(read.size());
      if (!handle_read(read)) return false;
    }
    return true;
  }

  Status end() {
    if (received_ != expected_) return code(kSizeMismatch);
    return run_.finish();
  }

  const std::string& error() const { return error_; }

 private:
  bool stop(std::string_view text) {
    error_ = std::string(text);
    return false;
  }

  bool handle_read(std::string_view read) {
    received_ += read.size();
    if (received_ > limit_) return stop(kSizeMismatch);
    run_.feed(read);
    for (std::size_t done = 0; done < read.size();) {
      const ssize_t n = ::write(fd_, read.data() + done, read.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return stop(kDiskError);
      done += static_cast<std::size_t>(n);
    }
    const std::uint64_t percentage = received_ * 100 / progress_.total;
    if (percentage != progress_.last_percentage) {
      progress_.last_percentage = percentage;
      (void)write_update_progress(progress_.channel, {received_, progress_.total, "downloading"});
    }
    return true;
  }

  int fd_;
  std::uint64_t expected_;
  std::uint64_t limit_;
  std::uint64_t received_ = 0;  // bytes taken from the reply
  VerificationRun run_;
  ProgressState progress_;
  std::string error_;
};

// The stated body length, when the head states one exactly.
std::optional<std::uint64_t> content_length(const http::ReplyHead& head) {
  const auto value = head.header("Content-Length");
  if (!value || value->empty() || value->size() > 20) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// "vornu-update-" and six letters and digits, made with mode 0700; only a name in
// use is drawn again.
Result<UpdateFolder> make_update_folder(const std::filesystem::path& updates) {
  for (std::size_t attempt = 0; attempt < kFolderNameAttempts; ++attempt) {
    auto path = updates / (std::string(kUpdateFolderPrefix) + random_alphanumeric(6));
    if (::mkdir(path.c_str(), 0700) == 0) return UpdateFolder(std::move(path));
    if (errno != EEXIST) break;
  }
  return fail(std::string(kDiskError));
}

// The updates folder, private like the other data folders whatever the umask: made
// 0700, an existing one tightened to 0700. A symbolic link in its place is refused,
// not followed, and so is a folder of another user: the installer must land where
// only this user can change it.
bool ensure_updates_folder(const std::filesystem::path& updates) {
  std::error_code ec;
  std::filesystem::create_directories(updates.parent_path(), ec);
  if (ec) return false;
  if (::mkdir(updates.c_str(), 0700) != 0 && errno != EEXIST) return false;
  const int fd = ::open(updates.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                  ((st.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0);
  ::close(fd);
  return ok;
}

}  // namespace

void PartialFile::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

Status write_update_progress(shell::Channel* channel, const UpdateProgress& progress) {
  if (channel == nullptr) return {};
  json::OrderedJson message = json::OrderedJson::object();
  message["downloaded"] = progress.downloaded;
  message["total"] = progress.total;
  message["stage"] = progress.stage;
  return channel->send(message);
}

std::error_code remove_update_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return ec;
}

void sweep_update_folders(const std::filesystem::path& updates_folder, std::chrono::system_clock::time_point now,
                          const FolderRemover& remove) {
  std::error_code ec;
  std::filesystem::directory_iterator it(updates_folder, ec);
  if (ec) return;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const auto& path = it->path();
    if (!path.filename().string().starts_with(kUpdateFolderPrefix)) continue;
    struct stat st {};
    // The entry itself: a link to a folder never qualifies, wherever it points.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (modified > now) continue;
    if (std::chrono::floor<std::chrono::seconds>(now - modified).count() <= kSweepAgeSeconds) continue;
    (void)remove(path);
  }
}

Status download_update_package(http::HttpClient& client, const http::PreparedRequest& request, PartialFile& partial,
                               std::uint64_t expected_size, const UpdateSignature& signature,
                               const UpdatePublicKey& key, ProgressState progress) {
  std::optional<PackageReceiver> receiver;
  std::string refusal;
  auto ended = client.stream(
      request,
      [&](const http::ReplyHead& head) {
        if (head.status != 200) {
          refusal = kDownloadFailed;
          return false;
        }
        if (const auto stated = content_length(head); stated && *stated != expected_size) {
          refusal = kSizeMismatch;
          return false;
        }
        partial.fd = ::open(partial.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (partial.fd < 0) {
          refusal = kDiskError;
          return false;
        }
        auto run = VerificationRun::begin(key, signature);
        if (!run) {
          refusal = kSignatureInvalid;
          return false;
        }
        receiver.emplace(partial.fd, expected_size, std::move(*run), progress);
        return true;
      },
      [&](std::string_view piece) { return receiver && receiver->add(piece); });
  if (!refusal.empty()) return fail(refusal);
  if (receiver && !receiver->error().empty()) return fail(receiver->error());
  if (!ended || *ended != http::StreamEnd::kComplete || !receiver) return code(kDownloadFailed);
  return receiver->end();
}

Status download_product_update(shell::Shell& shell, const AppHandle& app, std::shared_ptr<shell::Channel> channel,
                               const FolderRemover& remove) {
  // Dropped when this returns, before the command answers: the end notice then
  // precedes the answer.
  const std::shared_ptr<shell::Channel> held = std::move(channel);

  auto state = update_service_state(shell);
  if (!state) return fail(std::move(state.error()));
  UpdateService& service = **state;
  auto claim = BusyClaim::claim(service);
  if (!claim) return code(kUpdateBusy);

  {
    auto guard = service.downloaded_lock.lock();
    if (!guard) return code(kInternalError);
    // Every download that gets this far ends the previous installer.
    service.downloaded_update.reset();
  }
  std::optional<Release> release;
  {
    auto guard = service.offered_lock.lock();
    if (!guard) return code(kInternalError);
    release = service.offered_release;
  }
  if (!release) return code(kNoUpdate);

  auto address = check_release_target(*release, product_host(app));
  if (!address) return fail(std::move(address.error()));
  if (release->installer_type == "zip") return code(kManualInstall);
  auto signature = decode_update_signature(release->signature);
  if (!signature) return fail(std::move(signature.error()));
  auto key = read_updater_public_key(app);
  if (!key) return fail(std::move(key.error()));

  auto local = app.paths ? app.paths->app_local_data_dir() : Result<std::filesystem::path>(fail("no paths"));
  if (!local) return code(kDiskError);
  const auto updates = *local / kUpdatesFolderName;
  if (!ensure_updates_folder(updates)) return code(kDiskError);
  sweep_update_folders(updates, app.clock->now(), remove);

  // From here on every failure removes the new folder with the folder handle.
  auto folder = make_update_folder(updates);
  if (!folder) return fail(std::move(folder.error()));
  PartialFile partial;
  partial.path = folder->path() / "installer.part";
  const auto final_path = folder->path() / ("installer." + release->installer_type);

  auto client = product_api::build_product_client(app, kDownloadTimeoutSeconds);
  if (!client) return fail(std::move(client.error()));
  http::PreparedRequest request;
  request.method = "GET";
  // The parser's serialisation: libcurl's own URL parser disagrees with it.
  request.url = *address;
  // Set as a header, not as libcurl's encoding option, which would decode the body.
  request.headers.emplace_back("Accept-Encoding", "identity");
  const ProgressState progress{release->file_size, UINT64_MAX, held.get()};
  auto received =
      download_update_package(**client, request, partial, release->file_size, *signature, *key, progress);
  client->reset();
  if (!received) return received;

  if (::fsync(partial.fd) != 0) return code(kDiskError);
  const int fd = partial.fd;
  partial.fd = -1;
  if (::close(fd) != 0) return code(kDiskError);
  if (::rename(partial.path.c_str(), final_path.c_str()) != 0) return code(kDiskError);
  (void)write_update_progress(held.get(), {release->file_size, release->file_size, "verified"});

  DownloadedUpdate record{final_path, std::move(*release), std::move(*folder)};
  auto guard = service.downloaded_lock.lock();
  if (!guard) return code(kInternalError);  // the record, and its folder, go
  service.downloaded_update = std::move(record);
  return {};
}

}  // namespace vornu::updates
