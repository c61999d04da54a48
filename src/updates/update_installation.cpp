#include "updates/update_installation.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/installer_launcher.h"
#include "shell/shell.h"
#include "updates/installer_download.h"
#include "updates/update_service.h"
#include "updates/update_signature.h"

namespace vornu::updates {

Status launch_installer(const AppHandle& app, const std::filesystem::path& installer, const std::string& type) {
  if (type != "msi" && type != "exe") return fail(std::string(kManualInstall));
  if (!app.installer) return fail(std::string(kInstallFailed));
  return app.installer->launch(installer, type);
}

Status install_product_update(shell::Shell& shell, const AppHandle& app) {
  auto state = update_service_state(shell);
  if (!state) return fail(std::move(state.error()));
  UpdateService& service = **state;
  auto claim = BusyClaim::claim(service);
  if (!claim) return fail(std::string(kUpdateBusy));

  // Held to the end: across the second verification, the start and the exit request.
  auto guard = service.downloaded_lock.lock();
  if (!guard) return fail(std::string(kInternalError));
  if (!service.downloaded_update) return fail(std::string(kNoUpdate));
  // Taken out: a failure from here on drops it, and its folder with it.
  DownloadedUpdate record = std::move(*service.downloaded_update);
  service.downloaded_update.reset();

  const int fd = ::open(record.installer_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(std::string(kDiskError));
  auto signature = decode_update_signature(record.release.signature);
  auto key = signature ? read_updater_public_key(app) : Result<UpdatePublicKey>(fail(signature.error()));
  if (!signature || !key) {
    ::close(fd);
    return fail(std::string(kSignatureInvalid));
  }
  // Closes the file on every outcome, so that it can be started or removed.
  if (auto verified = verify_update_package(fd, record.release.file_size, *signature, *key); !verified) {
    return verified;
  }
  if (auto launched = launch_installer(app, record.installer_path, record.release.installer_type); !launched) {
    return launched;
  }
  record.folder.keep = true;
  shell.exit(0);
  return {};
}

}  // namespace vornu::updates
