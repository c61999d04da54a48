/*
 * Opens a URL or a folder through GIO's default handler. A folder path first becomes a file URI,
 * so both calls end in launch_default, which removes the withheld variables from the launch
 * context and turns a GIO error into a failed Status.
 */
#include "platform/opener.h"

#include <gio/gio.h>

namespace vornu {
namespace {

Status launch_default(const std::string& uri, const std::vector<std::string>& withheld) {
  GAppLaunchContext* context = g_app_launch_context_new();
  // Unsetting on the context changes only what the launched program inherits; this process keeps
  // its own variables.
  for (const auto& name : withheld) g_app_launch_context_unsetenv(context, name.c_str());
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
  g_object_unref(context);
  if (!launched) {
    // Copied first, because g_clear_error frees the message along with the error.
    std::string text = error != nullptr ? error->message : "failed to open";
    g_clear_error(&error);
    return fail(text);
  }
  return {};
}

class GioOpener final : public Opener {
 public:
  explicit GioOpener(std::vector<std::string> withheld) : withheld_(std::move(withheld)) {}
  Status open_url(const std::string& url) override { return launch_default(url, withheld_); }
  Status open_folder(const std::filesystem::path& folder) override {
    GFile* file = g_file_new_for_path(folder.c_str());
    char* uri = g_file_get_uri(file);
    std::string text = uri != nullptr ? uri : "";
    g_free(uri);
    g_object_unref(file);
    return launch_default(text, withheld_);
  }

 private:
  std::vector<std::string> withheld_;
};

}  // namespace

std::shared_ptr<Opener> make_gio_opener(std::vector<std::string> withheld) {
  return std::make_shared<GioOpener>(std::move(withheld));
}

}  // namespace vornu
