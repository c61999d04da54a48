#pragma once
// The application-data folders. On Linux both are $XDG_DATA_HOME (default
// ~/.local/share) joined with the application identifier.
#include <filesystem>
#include <memory>
#include <string>

#include "common/result.h"

namespace vornu {

class AppPaths {
 public:
  virtual ~AppPaths() = default;
  // The roaming application-data folder (not created here).
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
  // The local application-data folder (not created here).
  virtual Result<std::filesystem::path> app_local_data_dir() const = 0;
};

// XDG folders joined with `identifier`; fails when neither XDG_DATA_HOME nor HOME is set.
std::shared_ptr<AppPaths> make_xdg_app_paths(std::string identifier);
// One fixed folder for both (tests, the harness's --data-dir).
std::shared_ptr<AppPaths> make_fixed_app_paths(std::filesystem::path dir);

}  // namespace vornu
