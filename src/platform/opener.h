#pragma once
// Opens a URL in the default browser or a folder in the file manager, without a shell.
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.h"

namespace vornu {

class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open_url(const std::string& url) = 0;
  virtual Status open_folder(const std::filesystem::path& folder) = 0;
};

// GIO's default handlers (g_app_info_launch_default_for_uri). The launched
// program gets this process's environment without the `withheld` variables (the
// OAuth client's id and secret: a browser or file manager has no use for them and
// would pass them on to everything it starts).
std::shared_ptr<Opener> make_gio_opener(std::vector<std::string> withheld = {});

// Records what it is asked to open; opens nothing. `failure`, when set, is answered instead.
class RecordingOpener final : public Opener {
 public:
  Status open_url(const std::string& url) override;
  Status open_folder(const std::filesystem::path& folder) override;
  std::vector<std::string> opened() const;
  void set_failure(std::optional<std::string> text);
  // Called with each opened text (the harness prints it).
  std::function<void(const std::string&)> on_open;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

}  // namespace vornu
