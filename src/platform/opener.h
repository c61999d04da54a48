#pragma once
// Opens a URL in the default browser or a folder in the file manager, without a shell.
#include <filesystem>
#include <memory>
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

}  // namespace vornu
