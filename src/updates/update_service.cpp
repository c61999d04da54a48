/*
 * Ties the removal of a download folder and the release of the busy flag to the handles that own
 * them, and keeps the one shared record in the shell's managed state.
 */
#include "updates/update_service.h"

#include <memory>
#include <system_error>

#include "shell/shell.h"

namespace vornu::updates {

UpdateFolder::~UpdateFolder() { remove_now(); }

UpdateFolder::UpdateFolder(UpdateFolder&& other) noexcept : keep(other.keep), path_(std::move(other.path_)) {
  other.path_.clear();
}

UpdateFolder& UpdateFolder::operator=(UpdateFolder&& other) noexcept {
  if (this != &other) {
    // The folder held until now goes first, unless its own keep is set; without the self-check
    // above, assigning a handle to itself would delete its folder.
    remove_now();
    path_ = std::move(other.path_);
    keep = other.keep;
    other.path_.clear();
  }
  return *this;
}

void UpdateFolder::remove_now() {
  // An empty path marks a moved-from handle, so a folder that changed hands is removed by its last
  // holder only.
  if (path_.empty() || keep) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

std::optional<BusyClaim> BusyClaim::claim(UpdateService& service) {
  bool expected = false;
  if (!service.busy.compare_exchange_strong(expected, true)) return std::nullopt;
  return BusyClaim(service);
}

BusyClaim::~BusyClaim() {
  if (service_ != nullptr) service_->busy.store(false);
}

Result<UpdateService*> update_service_state(shell::Shell& shell) {
  auto service = shell.state<UpdateService>();
  if (!service) return fail(std::string(kInternalError));
  // Managed state lives until the process ends.
  return service.get();
}

bool manage_update_service(shell::Shell& shell) { return shell.manage(std::make_shared<UpdateService>()); }

}  // namespace vornu::updates
