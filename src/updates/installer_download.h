#pragma once
// The installer download: fetches the offered release's installer into a fresh
// private folder under <local data>/updates, testing its size and signature while
// the bytes arrive, reports progress over the caller's channel, and leaves the
// verified installer in UpdateService for the installation. Folders that earlier
// runs left behind for more than a day are swept on the way.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "common/app_handle.h"
#include "common/http_client.h"
#include "common/result.h"
#include "updates/update_signature.h"

namespace vornu::shell {
class Shell;
class Channel;
}  // namespace vornu::shell

namespace vornu::updates {

inline constexpr std::string_view kNoUpdate = "NO_UPDATE";
inline constexpr std::string_view kManualInstall = "MANUAL_INSTALL";
inline constexpr std::string_view kDiskError = "DISK_ERROR";

inline constexpr std::string_view kUpdatesFolderName = "updates";
inline constexpr std::string_view kUpdateFolderPrefix = "vornu-update-";
inline constexpr std::uint64_t kDownloadTimeoutSeconds = 300;
inline constexpr std::int64_t kSweepAgeSeconds = 86'400;
inline constexpr std::size_t kFolderNameAttempts = 65'536;

struct UpdateProgress {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  std::string stage;  // "downloading" or "verified"
};

// Serialises {"downloaded":…,"total":…,"stage":…} onto the channel; the channel's
// failure is returned, and every caller ignores it.
Status write_update_progress(shell::Channel* channel, const UpdateProgress& progress);

// Removes a folder with everything in it.
std::error_code remove_update_folder(const std::filesystem::path& folder);
using FolderRemover = std::function<std::error_code(const std::filesystem::path& folder)>;

// Removes per-download folders (directories, not links, named with the prefix) last
// modified more than a day before `now`; nothing here fails the caller.
void sweep_update_folders(const std::filesystem::path& updates_folder, std::chrono::system_clock::time_point now,
                          const FolderRemover& remove);

// Progress state of one download.
struct ProgressState {
  std::uint64_t total = 0;
  std::uint64_t last_percentage = UINT64_MAX;  // none sent yet
  shell::Channel* channel = nullptr;
};

// The partial file "installer.part": made only once the reply head has passed its
// tests, left open for the caller (closed when dropped).
struct PartialFile {
  std::filesystem::path path;
  int fd = -1;
  PartialFile() = default;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() { close(); }
  void close();
};

// Sends the installer request and takes its reply: status exactly 200
// ("DOWNLOAD_FAILED"), a stated Content-Length equal to the expected size
// ("SIZE_MISMATCH"), then the partial file ("DISK_ERROR") and the verification run
// ("SIGNATURE_INVALID"), all before any body byte is taken. The body is handled in
// 65,536-byte chunks (the last may be shorter): size test, verification, write,
// progress per new percentage. More bytes than expected stop it at once
// ("SIZE_MISMATCH"); a body that ends short is "SIZE_MISMATCH", a broken or stalled
// one "DOWNLOAD_FAILED"; the signature is tested last.
Status download_update_package(http::HttpClient& client, const http::PreparedRequest& request, PartialFile& partial,
                               std::uint64_t expected_size, const UpdateSignature& signature,
                               const UpdatePublicKey& key, ProgressState progress);

// The whole download, on the calling (blocking-pool) thread. The channel handle is
// dropped before this returns, on every path, so that the shell's end notice goes
// out before the command answers.
Status download_product_update(shell::Shell& shell, const AppHandle& app, std::shared_ptr<shell::Channel> channel,
                               const FolderRemover& remove = remove_update_folder);

}  // namespace vornu::updates
