#pragma once
// The value built once at start-up on its own thread and handed to the shell:
// configuration, package information, default window icon, permission data and the
// front-end assets. Built complete or not at all, and never changed afterwards.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "app_context/assets.h"
#include "app_context/embedded_config.h"
#include "app_context/permissions.h"
#include "common/result.h"

namespace vornu::app_context {

// 32 x 32 pixels, RGBA, rows top to bottom: the product mark (a light rounded square
// with a blue outline on a transparent background).
struct WindowIcon {
  static constexpr int kWidth = 32;
  static constexpr int kHeight = 32;
  std::array<std::uint8_t, kWidth * kHeight * 4> rgba{};
};

struct EmbeddedContext {
  EmbeddedConfig config;
  PackageInfo package_info;
  WindowIcon default_window_icon;
  std::map<std::string, PermissionManifest> permission_manifests;
  CommandPermissionTable command_permissions;
  AssetTable assets;
};

// The default window icon, rasterised from the mark's geometry.
WindowIcon default_window_icon();

// Builds the context from the data built into the program, taking the assets.
// Every value is fixed at build time; a value that cannot be built (which only a
// broken build can cause) throws std::runtime_error.
EmbeddedContext build_embedded_context(AssetTable assets);

inline constexpr std::size_t kContextThreadStackSize = 8'388'608;  // 8 MiB
inline constexpr const char* kContextThreadName = "vornu-context";

// Runs `build` on a new thread with an 8 MiB stack and a name of its own, waits for
// it and returns its value. Failures, as start-up reports them before exit code 101:
// - "unable to create thread with 8MiB stack: " and the system's error;
// - "threads should not terminate unexpectedly" (the thread ended without a result);
// - "creating the embedded context panicked: " and the exception's text.
Result<EmbeddedContext> run_on_context_thread(std::function<EmbeddedContext()> build,
                                              std::size_t stack_size = kContextThreadStackSize);

// build_embedded_context(embedded_assets()) on the context thread.
Result<EmbeddedContext> run_on_context_thread();

}  // namespace vornu::app_context
