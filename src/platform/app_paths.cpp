/*
 * Answers where application data lives, either from the environment or from one fixed folder. In
 * both classes the roaming and local folders are the same path, and nothing is created on disk.
 */
#include "platform/app_paths.h"

#include <cstdlib>

namespace vornu {
namespace {

class XdgAppPaths final : public AppPaths {
 public:
  explicit XdgAppPaths(std::string identifier) : identifier_(std::move(identifier)) {}

  Result<std::filesystem::path> app_data_dir() const override { return data_home(); }
  Result<std::filesystem::path> app_local_data_dir() const override { return data_home(); }

 private:
  // The environment is read at each call, not stored. With XDG_DATA_HOME=/data and identifier
  // "app" the answer is /data/app.
  Result<std::filesystem::path> data_home() const {
    // XDG: a relative XDG_DATA_HOME is invalid and must be ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
      return std::filesystem::path(xdg) / identifier_;
    }
    // An empty HOME counts as unset; otherwise the result would be a path relative to the working
    // directory.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
      return std::filesystem::path(home) / ".local" / "share" / identifier_;
    }
    return fail("unknown path");
  }
  std::string identifier_;
};

// Ignores the environment and never answers an error.
class FixedAppPaths final : public AppPaths {
 public:
  explicit FixedAppPaths(std::filesystem::path dir) : dir_(std::move(dir)) {}
  Result<std::filesystem::path> app_data_dir() const override { return dir_; }
  Result<std::filesystem::path> app_local_data_dir() const override { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace

std::shared_ptr<AppPaths> make_xdg_app_paths(std::string identifier) {
  return std::make_shared<XdgAppPaths>(std::move(identifier));
}

std::shared_ptr<AppPaths> make_fixed_app_paths(std::filesystem::path dir) {
  return std::make_shared<FixedAppPaths>(std::move(dir));
}

}  // namespace vornu
