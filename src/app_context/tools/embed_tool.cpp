// Build-time generator: turns the configuration document, the permission manifests
// with their capability grants, and the front end's build output into C++ source,
// so that start-up parses none of them.
//
//   embed_tool config      --in=CONFIG.json --pubkey=BASE64|"" --out=FILE.cpp
//   embed_tool permissions --out=FILE.cpp --capabilities=DIR --manifests=DIR
//   embed_tool assets      --out=FILE.cpp --depfile=FILE.d --dist=DIR --fallback=DIR
//
// Manifest files (config/permissions/*.json): {"namespace", "commands", "default"?}.
// Each command C yields the entries "allow-C" and "deny-C" with "_" written as "-";
// "default" lists entry identifiers of the same manifest or, in "core", other
// namespaces' "NS:default". Capability files (config/capabilities/*.json):
// {"identifier", "description", "windows", "permissions"}; an identifier without a
// namespace names an entry of the application's own manifest "__app-acl__".
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_context/assets.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

[[noreturn]] void die(const std::string& text) { throw std::runtime_error(text); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Always rewritten, so that the output is newer than every input the build compares it with.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) die("cannot write " + path.string());
}

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\%03o", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

std::string cpp_string_list(const std::vector<std::string>& items) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + cpp_string(items[i]);
  return out + "}";
}

std::string bytes_array(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 4 + 64);
  std::size_t col = 0;
  for (unsigned char c : bytes) {
    out += std::to_string(c);
    out += ',';
    if (++col % 40 == 0) out += '\n';
  }
  return out;
}

std::map<std::string, std::string> parse_options(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (!arg.starts_with("--") || arg.find('=') == std::string::npos) die("bad argument " + arg);
    const auto eq = arg.find('=');
    options[arg.substr(2, eq - 2)] = arg.substr(eq + 1);
  }
  return options;
}

std::string need(const std::map<std::string, std::string>& options, const std::string& key) {
  auto it = options.find(key);
  if (it == options.end()) die("missing --" + key);
  return it->second;
}

ordered_json parse_json(const std::string& text, const std::string& what) {
  try {
    return ordered_json::parse(text);
  } catch (const std::exception& e) {
    die(what + ": " + e.what());
  }
}

// ---- configuration ----------------------------------------------------------

std::string json_expr(const ordered_json& value) {
  if (value.is_object()) {
    std::string out = "[] { json::Json o = json::Json::object(); ";
    for (const auto& [key, item] : value.items()) out += "o[" + cpp_string(key) + "] = " + json_expr(item) + "; ";
    return out + "return o; }()";
  }
  if (value.is_array()) {
    std::string out = "[] { json::Json a = json::Json::array(); ";
    for (const auto& item : value) out += "a.push_back(" + json_expr(item) + "); ";
    return out + "return a; }()";
  }
  if (value.is_string()) return "json::Json(std::string(" + cpp_string(value.get<std::string>()) + "))";
  if (value.is_boolean()) return value.get<bool>() ? "json::Json(true)" : "json::Json(false)";
  if (value.is_number_integer()) return "json::Json(" + value.dump() + ")";
  if (value.is_number()) return "json::Json(" + value.dump() + ")";
  return "json::Json(nullptr)";
}

std::string double_text(const ordered_json& v, const std::string& what) {
  if (!v.is_number()) die(what + " must be a number");
  std::ostringstream out;
  out.precision(17);
  out << v.get<double>();
  std::string s = out.str();
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

void generate_config(const std::map<std::string, std::string>& options) {
  const fs::path in = need(options, "in");
  const std::string pubkey = need(options, "pubkey");
  std::string text = read_file(in);
  ordered_json doc = parse_json(text, in.string());

  const std::string old_key = doc.at("plugins").at("updater").at("pubkey").get<std::string>();
  if (!pubkey.empty() && pubkey != old_key) {
    const auto at = text.find("\"" + old_key + "\"");
    if (at == std::string::npos) die("pubkey value not found in the document text");
    text.replace(at + 1, old_key.size(), pubkey);
    doc["plugins"]["updater"]["pubkey"] = pubkey;
  }

  static const std::set<std::string> top_keys = {"$schema", "productName", "version", "identifier",
                                                 "build", "app", "bundle", "plugins"};
  for (const auto& [key, _] : doc.items()) {
    if (!top_keys.contains(key)) die("unknown configuration key " + key);
  }

  std::ostringstream o;
  o << "// Generated from " << in.filename().string() << " at build time; do not edit.\n";
  o << "#include \"app_context/embedded_config.h\"\n\n";
  o << "namespace vornu::app_context {\n\n";
  o << "namespace {\nconstexpr char kConfigText[] =\n";
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size() - 1;
    o << "    " << cpp_string(std::string_view(text).substr(start, end - start + 1)) << "\n";
    start = end + 1;
  }
  o << "    ;\n}  // namespace\n\n";
  o << "std::string_view embedded_config_text() { return std::string_view(kConfigText, sizeof(kConfigText) - 1); }\n\n";

  o << "Result<EmbeddedConfig> load_embedded_config() {\n  EmbeddedConfig c;\n";
  o << "  c.product_name = " << cpp_string(doc.at("productName").get<std::string>()) << ";\n";
  o << "  c.version = " << cpp_string(doc.at("version").get<std::string>()) << ";\n";
  o << "  c.identifier = " << cpp_string(doc.at("identifier").get<std::string>()) << ";\n";
  const auto& build = doc.at("build");
  if (build.contains("devUrl")) {
    o << "  {\n    auto url = parse_absolute_url(" << cpp_string(build.at("devUrl").get<std::string>())
      << ");\n    if (!url) return fail(\"invalid devUrl: \" + url.error());\n    c.dev_url = std::move(*url);\n  }\n";
  }
  o << "  c.frontend_dist = " << cpp_string(build.value("frontendDist", std::string())) << ";\n";
  const auto& app = doc.at("app");
  for (const auto& w : app.at("windows")) {
    o << "  {\n    WindowConfig w;\n";
    for (const auto& [key, value] : w.items()) {
      if (key == "title") o << "    w.title = " << cpp_string(value.get<std::string>()) << ";\n";
      else if (key == "label") o << "    w.label = " << cpp_string(value.get<std::string>()) << ";\n";
      else if (key == "url") o << "    w.url = " << cpp_string(value.get<std::string>()) << ";\n";
      else if (key == "width") o << "    w.width = " << double_text(value, key) << ";\n";
      else if (key == "height") o << "    w.height = " << double_text(value, key) << ";\n";
      else if (key == "minWidth") o << "    w.min_width = " << double_text(value, key) << ";\n";
      else if (key == "minHeight") o << "    w.min_height = " << double_text(value, key) << ";\n";
      else if (key == "maxWidth") o << "    w.max_width = " << double_text(value, key) << ";\n";
      else if (key == "maxHeight") o << "    w.max_height = " << double_text(value, key) << ";\n";
      else if (key == "resizable") o << "    w.resizable = " << (value.get<bool>() ? "true" : "false") << ";\n";
      else if (key == "decorations") o << "    w.decorations = " << (value.get<bool>() ? "true" : "false") << ";\n";
      else if (key == "visible") o << "    w.visible = " << (value.get<bool>() ? "true" : "false") << ";\n";
      else if (key == "center") o << "    w.center = " << (value.get<bool>() ? "true" : "false") << ";\n";
      else die("unsupported window option " + key);
    }
    o << "    c.windows.push_back(std::move(w));\n  }\n";
  }
  o << "  c.csp = " << cpp_string(app.at("security").at("csp").get<std::string>()) << ";\n";
  const auto& bundle = doc.at("bundle");
  o << "  c.bundle.active = " << (bundle.value("active", false) ? "true" : "false") << ";\n";
  o << "  c.bundle.targets = " << cpp_string_list(bundle.value("targets", std::vector<std::string>{})) << ";\n";
  o << "  c.bundle.create_updater_artifacts = " << (bundle.value("createUpdaterArtifacts", false) ? "true" : "false")
    << ";\n";
  o << "  c.bundle.use_local_tools_dir = " << (bundle.value("useLocalToolsDir", false) ? "true" : "false") << ";\n";
  o << "  c.bundle.icon = " << cpp_string_list(bundle.value("icon", std::vector<std::string>{})) << ";\n";
  // The updater settings are carried with their keys in ascending order, as a
  // json::Json object keeps them: endpoints, pubkey, windows.
  o << "  c.plugins = " << json_expr(doc.at("plugins")) << ";\n";
  o << "  return c;\n}\n\n}  // namespace vornu::app_context\n";
  write_file(need(options, "out"), o.str());
}

// ---- permissions -------------------------------------------------------------

struct Manifest {
  std::vector<std::string> commands;
  std::optional<std::vector<std::string>> default_set;
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> entries;  // id -> allow, deny
};

std::string kebab(std::string s) {
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

std::string table_name(const std::string& ns, const std::string& command) {
  if (ns == "__app-acl__") return command;
  std::string shown = ns.starts_with("core:") ? ns.substr(5) : ns;
  return "plugin:" + shown + "|" + command;
}

std::vector<fs::path> json_files(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().extension() == ".json") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void generate_permissions(const std::map<std::string, std::string>& options) {
  std::map<std::string, Manifest> manifests;
  for (const auto& file : json_files(need(options, "manifests"))) {
    const auto doc = parse_json(read_file(file), file.string());
    const std::string ns = doc.at("namespace").get<std::string>();
    if (manifests.contains(ns)) die("namespace given twice: " + ns);
    Manifest m;
    m.commands = doc.value("commands", std::vector<std::string>{});
    for (const auto& c : m.commands) {
      if (!m.entries.emplace("allow-" + kebab(c), std::pair{std::vector{c}, std::vector<std::string>{}}).second ||
          !m.entries.emplace("deny-" + kebab(c), std::pair{std::vector<std::string>{}, std::vector{c}}).second) {
        die("command given twice in " + ns + ": " + c);
      }
    }
    if (doc.contains("default")) m.default_set = doc.at("default").get<std::vector<std::string>>();
    manifests.emplace(ns, std::move(m));
  }

  struct Grant {
    std::vector<std::string> windows;
    std::string capability;
  };
  std::map<std::string, std::vector<Grant>> allowed, denied;

  for (const auto& file : json_files(need(options, "capabilities"))) {
    const auto doc = parse_json(read_file(file), file.string());
    const std::string capability = doc.at("identifier").get<std::string>();
    const auto windows = doc.at("windows").get<std::vector<std::string>>();
    std::set<std::string> seen;  // entries already reached through this capability

    std::function<void(const std::string&, const std::string&, int)> reach =
        [&](const std::string& ns, const std::string& id, int depth) {
          if (depth > 16) die("default sets nest too deep at " + ns);
          auto m = manifests.find(ns);
          if (m == manifests.end()) die("unknown namespace " + ns + " in " + capability);
          if (id == "default") {
            if (!m->second.default_set) die(ns + " has no default set");
            for (const auto& item : *m->second.default_set) {
              const auto colon = item.rfind(':');
              if (colon != std::string::npos) {
                reach(item.substr(0, colon), item.substr(colon + 1), depth + 1);
              } else {
                reach(ns, item, depth + 1);
              }
            }
            return;
          }
          auto entry = m->second.entries.find(id);
          if (entry == m->second.entries.end()) die("unknown permission " + ns + ":" + id + " in " + capability);
          if (!seen.insert(ns + ":" + id).second) return;
          auto add = [&](auto& table, const std::string& command) {
            auto& grants = table[table_name(ns, command)];
            for (const auto& g : grants) {
              if (g.capability == capability) return;
            }
            grants.push_back(Grant{windows, capability});
          };
          for (const auto& c : entry->second.first) add(allowed, c);
          for (const auto& c : entry->second.second) add(denied, c);
        };

    for (const auto& identifier : doc.at("permissions").get<std::vector<std::string>>()) {
      const auto colon = identifier.rfind(':');
      if (colon == std::string::npos) {
        reach("__app-acl__", identifier, 0);
      } else {
        reach(identifier.substr(0, colon), identifier.substr(colon + 1), 0);
      }
    }
  }

  std::ostringstream o;
  o << "// Generated from config/permissions and config/capabilities at build time; do not edit.\n";
  o << "#include \"app_context/permissions.h\"\n\nnamespace vornu::app_context {\n\n";
  o << "const CommandPermissionTable& embedded_command_permissions() {\n";
  o << "  static const CommandPermissionTable table = [] {\n    CommandPermissionTable t;\n";
  auto emit_table = [&](const char* field, const std::map<std::string, std::vector<Grant>>& table) {
    for (const auto& [name, grants] : table) {
      o << "    t." << field << "[" << cpp_string(name) << "] = {";
      for (std::size_t i = 0; i < grants.size(); ++i) {
        o << (i ? ", " : "") << "CommandGrant{" << cpp_string_list(grants[i].windows) << ", {}, true, {}}";
      }
      o << "};\n";
    }
  };
  emit_table("allowed", allowed);
  emit_table("denied", denied);
  o << "    return t;\n  }();\n  return table;\n}\n\n";

  o << "const std::map<std::string, PermissionManifest>& embedded_permission_manifests() {\n";
  o << "  static const std::map<std::string, PermissionManifest> manifests = [] {\n";
  o << "    std::map<std::string, PermissionManifest> all;\n";
  for (const auto& [ns, m] : manifests) {
    o << "    {\n      PermissionManifest& m = all[" << cpp_string(ns) << "];\n";
    if (m.default_set) {
      o << "      m.default_set = DefaultPermissionSet{\"default\", \"\", " << cpp_string_list(*m.default_set) << "};\n";
    }
    for (const auto& [id, lists] : m.entries) {
      o << "      m.permissions[" << cpp_string(id) << "] = PermissionEntry{" << cpp_string(id) << ", "
        << cpp_string_list(lists.first) << ", " << cpp_string_list(lists.second) << "};\n";
    }
    o << "    }\n";
  }
  o << "    return all;\n  }();\n  return manifests;\n}\n\n}  // namespace vornu::app_context\n";
  write_file(need(options, "out"), o.str());
}

// ---- assets ------------------------------------------------------------------

std::string content_type_for(const fs::path& path) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},        {".js", "text/javascript"},      {".mjs", "text/javascript"},
      {".css", "text/css"},          {".svg", "image/svg+xml"},       {".json", "application/json"},
      {".map", "application/json"},  {".png", "image/png"},           {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},           {".webp", "image/webp"},
      {".ico", "image/x-icon"},      {".woff", "font/woff"},          {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},          {".txt", "text/plain"},          {".wasm", "application/wasm"}};
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string brotli(const std::string& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    die("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

std::string depfile_escape(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

constexpr std::string_view kProtectionReportPath = "/protection-report.json";

// A short account of what guards the embedded front end: how many files the build
// took, the hash sources its pages' policy allows, and how many inline scripts and
// styles it had to allow by hash (none, for this front end).
std::string protection_report(std::size_t file_count, const std::set<std::string>& all_pages,
                              const std::map<std::string, std::vector<std::pair<bool, std::string>>>& per_page) {
  nlohmann::ordered_json report;
  report["format"] = 1;
  report["files"] = file_count;
  report["scriptHashes"] = nlohmann::ordered_json::array();
  for (const auto& source : all_pages) report["scriptHashes"].push_back(source);
  std::size_t inline_scripts = 0;
  std::size_t inline_styles = 0;
  for (const auto& [page, sources] : per_page) {
    for (const auto& [is_script, source] : sources) ++(is_script ? inline_scripts : inline_styles);
  }
  report["inlineScripts"] = inline_scripts;
  report["inlineStyles"] = inline_styles;
  return report.dump() + "\n";
}

void generate_assets(const std::map<std::string, std::string>& options) {
  const fs::path dist = need(options, "dist");
  const fs::path fallback = need(options, "fallback");
  // The built front end wins once it holds its entry document.
  const fs::path root = fs::is_regular_file(dist / "index.html") ? dist : fallback;
  if (!fs::is_regular_file(root / "index.html")) die("no index.html in " + root.string());

  struct File {
    std::string path;
    fs::path source;
    std::string plain;
  };
  std::vector<File> files;
  std::vector<fs::path> dirs = {root};
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) {
      dirs.push_back(it->path());
      continue;
    }
    if (!it->is_regular_file()) continue;
    File f;
    f.path = "/" + fs::relative(it->path(), root).generic_string();
    f.source = it->path();
    f.plain = read_file(it->path());
    files.push_back(std::move(f));
  }
  // The build's own report stands in for any file of that name in the folder.
  std::erase_if(files, [](const File& f) { return f.path == kProtectionReportPath; });
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });

  // Policy hashes: every script that a page loads from the table counts for all
  // pages; inline scripts and styles count for their own page only.
  std::set<std::string> all_pages;
  std::map<std::string, std::vector<std::pair<bool, std::string>>> per_page;  // page -> (is_script, source)
  const std::regex script_src(R"(<script\b[^>]*\bsrc\s*=\s*["']([^"']+)["'])", std::regex::icase);
  const std::regex inline_script(R"(<script\b([^>]*)>([\s\S]*?)</script>)", std::regex::icase);
  const std::regex inline_style(R"(<style\b[^>]*>([\s\S]*?)</style>)", std::regex::icase);
  for (const auto& f : files) {
    if (content_type_for(f.source) != "text/html") continue;
    auto& own = per_page[f.path];
    for (std::sregex_iterator m(f.plain.begin(), f.plain.end(), script_src), end; m != end; ++m) {
      std::string src = (*m)[1].str();
      if (!src.starts_with("/")) continue;
      for (const auto& g : files) {
        if (g.path == src) all_pages.insert(sha256_source(g.plain));
      }
    }
    for (std::sregex_iterator m(f.plain.begin(), f.plain.end(), inline_script), end; m != end; ++m) {
      if (std::regex_search((*m)[1].str(), std::regex(R"(\bsrc\s*=)", std::regex::icase))) continue;
      own.emplace_back(true, sha256_source((*m)[2].str()));
    }
    for (std::sregex_iterator m(f.plain.begin(), f.plain.end(), inline_style), end; m != end; ++m) {
      own.emplace_back(false, sha256_source((*m)[1].str()));
    }
  }

  files.push_back(File{std::string(kProtectionReportPath), fs::path(kProtectionReportPath),
                       protection_report(files.size(), all_pages, per_page)});
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });

  // Perfect hash: the smallest slot count (from the entry count up) and seed that
  // give every path a slot of its own.
  const std::size_t n = files.size();
  std::size_t slot_count = std::max<std::size_t>(n, 1);
  std::uint32_t seed = 0;
  std::vector<std::int32_t> slots;
  for (bool found = false; !found; slot_count += std::max<std::size_t>(1, slot_count / 4)) {
    for (seed = 0; seed < 200000 && !found; ++seed) {
      slots.assign(slot_count, -1);
      found = true;
      for (std::size_t i = 0; i < n && found; ++i) {
        auto& slot = slots[vornu::app_context::AssetTable::hash(files[i].path, seed) % slot_count];
        if (slot != -1) found = false;
        slot = static_cast<std::int32_t>(i);
      }
    }
    if (found) {
      --seed;
      break;
    }
  }

  std::ostringstream o;
  o << "// Generated from " << root.string() << " at build time; do not edit.\n";
  o << "#include \"app_context/assets.h\"\n\nnamespace vornu::app_context {\n\nnamespace {\n";
  for (std::size_t i = 0; i < n; ++i) {
    o << "alignas(16) constexpr std::uint8_t kData" << i << "[] = {\n" << bytes_array(brotli(files[i].plain))
      << "\n};\n";
  }
  o << "}  // namespace\n\nAssetTable embedded_assets() {\n  std::vector<EmbeddedAsset> entries = {\n";
  for (std::size_t i = 0; i < n; ++i) {
    o << "      EmbeddedAsset{" << cpp_string(files[i].path) << ", " << cpp_string(content_type_for(files[i].source))
      << ", std::span<const std::uint8_t>(kData" << i << "), " << files[i].plain.size() << "},\n";
  }
  o << "  };\n  std::vector<std::int32_t> slots = {";
  for (std::size_t i = 0; i < slots.size(); ++i) o << (i ? ", " : "") << slots[i];
  o << "};\n  AssetPolicyHashes hashes;\n";
  for (const auto& source : all_pages) {
    o << "  hashes.all_pages.push_back(PolicyHash{PolicyHashKind::script, " << cpp_string(source) << "});\n";
  }
  for (const auto& [page, sources] : per_page) {
    o << "  hashes.per_page[" << cpp_string(page) << "];\n";
    for (const auto& [is_script, source] : sources) {
      o << "  hashes.per_page[" << cpp_string(page) << "].push_back(PolicyHash{PolicyHashKind::"
        << (is_script ? "script" : "style") << ", " << cpp_string(source) << "});\n";
    }
  }
  o << "  return AssetTable(std::move(entries), std::move(slots), " << seed << "u, std::move(hashes));\n}\n\n";
  o << "}  // namespace vornu::app_context\n";
  const fs::path out = need(options, "out");
  write_file(out, o.str());

  // Everything read, and every folder (a file added or removed changes its
  // folder's time), so that the embedding runs again when the front end changes.
  std::string dep = depfile_escape(out.string()) + ":";
  for (const auto& f : files) {
    if (f.path != kProtectionReportPath) dep += " \\\n  " + depfile_escape(fs::absolute(f.source).string());
  }
  for (const auto& d : dirs) dep += " \\\n  " + depfile_escape(fs::absolute(d).string());
  if (root != dist) {
    // Watch for the built front end to appear: its folder, or the folder that will hold it.
    const fs::path watch = fs::is_directory(dist) ? dist : dist.parent_path();
    if (fs::is_directory(watch)) dep += " \\\n  " + depfile_escape(fs::absolute(watch).string());
  }
  write_file(need(options, "depfile"), dep + "\n");
  std::cout << "embedded " << n << " front-end files from " << root.string() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: embed_tool config|permissions|assets --key=value...\n";
    return 2;
  }
  try {
    if (sodium_init() < 0) die("libsodium initialisation failed");
    const std::string mode = argv[1];
    const auto options = parse_options(argc, argv);
    if (mode == "config") {
      generate_config(options);
    } else if (mode == "permissions") {
      generate_permissions(options);
    } else if (mode == "assets") {
      generate_assets(options);
    } else {
      die("unknown mode " + mode);
    }
  } catch (const std::exception& e) {
    std::cerr << "embed_tool: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
