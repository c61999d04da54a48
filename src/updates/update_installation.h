#pragma once
// The installation: starts the installer that a successful download left in
// UpdateService, after verifying it once more, and then asks the application to end
// so that the installer can replace it. A visible quick-add window or unsent task
// changes hold it back.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/app_handle.h"
#include "common/json.h"
#include "common/result.h"

namespace vornu::shell {
class Shell;
}

namespace vornu::updates {

inline constexpr std::string_view kSaveDraft = "SAVE_DRAFT";
inline constexpr std::string_view kSyncPending = "SYNC_PENDING";

// Starts the installer: "msi" and "exe" go to the handle's launcher; every other
// type is "MANUAL_INSTALL" and starts nothing.
Status launch_installer(const AppHandle& app, const std::filesystem::path& installer, const std::string& type);

// The blocking body: takes the downloaded installer out of UpdateService, verifies
// it again, starts it and requests exit code 0. Any failure once the record is taken
// removes its folder, so the next installation answers "NO_UPDATE".
Status install_product_update(shell::Shell& shell, const AppHandle& app);

}  // namespace vornu::updates
