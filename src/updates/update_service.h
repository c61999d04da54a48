#pragma once
// The one process-wide record of the update flow, registered with the shell as
// managed state: the release on offer, the verified installer of the last download,
// whether an update operation runs now, and whether the start-up check has run.
//
// `busy` lets one check, download or installation run at a time; the two locks are
// never held together, and a lock left by an exception is broken for good.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/breakable_mutex.h"
#include "common/result.h"
#include "updates/release_manifest.h"

namespace vornu::shell {
class Shell;
}

namespace vornu::updates {

inline constexpr std::string_view kUpdateBusy = "UPDATE_BUSY";
inline constexpr std::string_view kInternalError = "INTERNAL_ERROR";

// A per-download folder. Unless `keep` is set, the folder goes with everything in
// it when the handle is dropped; a failure to remove it is ignored.
class UpdateFolder {
 public:
  explicit UpdateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  ~UpdateFolder();
  UpdateFolder(UpdateFolder&& other) noexcept;
  UpdateFolder& operator=(UpdateFolder&& other) noexcept;
  UpdateFolder(const UpdateFolder&) = delete;
  UpdateFolder& operator=(const UpdateFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool keep = false;

 private:
  void remove_now();
  std::filesystem::path path_;  // empty once moved from
};

// The verified installer that a download left behind.
struct DownloadedUpdate {
  std::filesystem::path installer_path;
  Release release;  // the offer as it was when the download began
  UpdateFolder folder;
};

struct UpdateService {
  BreakableMutex offered_lock;
  std::optional<Release> offered_release;
  BreakableMutex downloaded_lock;
  std::optional<DownloadedUpdate> downloaded_update;
  std::atomic<bool> busy{false};
  std::atomic<bool> startup_check_done{false};
};

// Holds `busy` from a successful claim until it is dropped, on every way out.
class BusyClaim {
 public:
  // Claims by compare-and-swap; std::nullopt when another operation holds it.
  static std::optional<BusyClaim> claim(UpdateService& service);
  ~BusyClaim();
  BusyClaim(BusyClaim&& other) noexcept : service_(other.service_) { other.service_ = nullptr; }
  BusyClaim(const BusyClaim&) = delete;
  BusyClaim& operator=(const BusyClaim&) = delete;
  BusyClaim& operator=(BusyClaim&&) = delete;

 private:
  explicit BusyClaim(UpdateService& service) : service_(&service) {}
  UpdateService* service_;
};

// The registered UpdateService, or "INTERNAL_ERROR" when none is managed (a start-up
// that forgot it must not stop the process from a command).
Result<UpdateService*> update_service_state(shell::Shell& shell);

// Registers a new, empty UpdateService (false when one is managed already).
bool manage_update_service(shell::Shell& shell);

}  // namespace vornu::updates
