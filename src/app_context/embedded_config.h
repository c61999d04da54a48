#pragma once
// The application configuration built into the executable: its identity, the main
// window, the content-security policy and the updater plugin settings. The document
// in config/app-config.json is turned into construction code at build time, so
// start-up parses nothing but the version and the development address.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/semver.h"

namespace vornu::app_context {

// A parsed absolute URL, as far as the shell needs the development address.
struct ParsedUrl {
  std::string scheme;  // lower case, e.g. "http"
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;  // "/" when the text has none
  std::string text;  // the address as written
};

// One window the shell creates at start-up. Options the document leaves out keep
// the shell's defaults below.
struct WindowConfig {
  std::string label = "main";     // the document names no label
  std::string url = "index.html";  // relative to the application's local origin
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool center = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
};

struct BundleConfig {
  bool active = false;
  std::vector<std::string> targets;
  bool create_updater_artifacts = false;
  bool use_local_tools_dir = false;
  std::vector<std::string> icon;
};

// The run-time form of the document. The build commands, the schema address and the
// installer section are build inputs only and are not carried.
struct EmbeddedConfig {
  std::string product_name;
  std::string version;  // as written; PackageInfo holds it parsed
  std::string identifier;
  std::optional<ParsedUrl> dev_url;
  std::string frontend_dist;
  std::vector<WindowConfig> windows;
  std::string csp;
  BundleConfig bundle;
  // Plugin settings by plugin name; "updater" holds {endpoints, pubkey, windows:{installMode}}.
  json::Json plugins = json::Json::object();

  // The main window's entry (label "main"); the document holds exactly one.
  const WindowConfig& main_window() const;
  // plugins.updater.pubkey: the Base64 of the minisign public-key file.
  std::string updater_pubkey() const;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The configuration document byte for byte as written (CRLF line ends). The update
// verifier reads plugins.updater.pubkey from it.
std::string_view embedded_config_text();

// The run-time form; parses the development address. Fails only on a build input
// that cannot be what the build accepted (the caller treats that as fatal).
Result<EmbeddedConfig> load_embedded_config();

// Name from productName, version parsed from the document's version.
Result<PackageInfo> load_package_info(const EmbeddedConfig& config);

// The absolute address parser the configuration uses for devUrl ("scheme://host[:port][/path]").
Result<ParsedUrl> parse_absolute_url(std::string_view text);

}  // namespace vornu::app_context
