#pragma once
// The front end built into the executable: every file of the front end's build
// output, Brotli-compressed at build time, with a perfect-hash path index and the
// content-security-policy hash sources of its pages. The shell's asset server
// answers every request on the application's local origin through
// resolve_asset_request; no front-end file is read from disk at run time.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornu::app_context {

struct EmbeddedAsset {
  std::string_view path;          // begins with "/", as a request names it
  std::string_view content_type;  // e.g. "text/html"
  std::span<const std::uint8_t> data;  // Brotli (RFC 7932)
  std::size_t plain_size = 0;
};

enum class PolicyHashKind { script, style };

struct PolicyHash {
  PolicyHashKind kind;
  std::string source;  // "'sha256-<Base64 of the SHA-256 digest>'", 53 characters
};

struct AssetPolicyHashes {
  std::vector<PolicyHash> all_pages;                            // added to every HTML page
  std::map<std::string, std::vector<PolicyHash>> per_page;      // page path -> its inline sources
};

// Static data plus a perfect-hash index: one hash, one comparison per lookup.
class AssetTable {
 public:
  AssetTable() = default;
  AssetTable(std::vector<EmbeddedAsset> entries, std::vector<std::int32_t> slots, std::uint32_t seed,
             AssetPolicyHashes hashes);

  // A table over `entries` with its index computed now (the build computes the
  // embedded table's index ahead of time).
  static AssetTable with_index(std::vector<EmbeddedAsset> entries, AssetPolicyHashes hashes);

  // The entry with exactly this path, or nullptr.
  const EmbeddedAsset* find(std::string_view path) const;
  // The plain bytes of the entry with exactly this path, or std::nullopt (also when
  // its data does not decompress).
  std::optional<std::string> get(std::string_view path) const;

  const std::vector<EmbeddedAsset>& entries() const { return entries_; }
  const std::vector<PolicyHash>& all_pages_hashes() const { return hashes_.all_pages; }
  // The page's own hash sources; empty when it has none.
  const std::vector<PolicyHash>& page_hashes(std::string_view path) const;

  // The index's hash (FNV-1a from a seeded basis, then a final mix); the build-time
  // generator searches for a seed that gives every path its own slot.
  static std::uint32_t hash(std::string_view key, std::uint32_t seed) {
    std::uint32_t h = 2166136261u ^ (seed * 0x9e3779b9u);
    for (unsigned char c : key) {
      h ^= c;
      h *= 16777619u;
    }
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    return h;
  }

 private:
  std::vector<EmbeddedAsset> entries_;
  std::vector<std::int32_t> slots_;  // hash % size -> entry index, -1 when empty
  std::uint32_t seed_ = 0;
  AssetPolicyHashes hashes_;
};

// The front end embedded by this build (frontend/dist, or the placeholder set).
AssetTable embedded_assets();

// Brotli decompression of one entry's data; std::nullopt when the data is corrupt.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> data, std::size_t size_hint = 0);

struct AssetResponse {
  std::string path;          // the table entry that answered
  std::string content_type;
  std::string body;          // plain bytes
  std::optional<std::string> content_security_policy;  // HTML answers only
};

// Answers a request path on the local origin (the URL's path, query and fragment
// already removed): one trailing "/" dropped, percent-decoded (invalid UTF-8 becomes
// U+FFFD), then the name, name + ".html", name + "/index.html", and finally
// "/index.html". HTML answers carry `csp` with the script hashes (all pages and the
// page's own) added to script-src and the style hashes to style-src, and with
// `extra_script_sources` (the shell's own injected scripts) added to script-src.
// std::nullopt only when the table lacks "/index.html".
std::optional<AssetResponse> resolve_asset_request(const AssetTable& table, std::string_view request_path,
                                                   std::string_view csp,
                                                   const std::vector<std::string>& extra_script_sources = {});

// The request path's decoding step on its own: drop one trailing "/", percent-decode.
std::string decode_request_path(std::string_view request_path);

// `csp` with each source appended to the named directive (a missing directive is
// added at the end).
std::string extend_csp(std::string_view csp, const std::vector<std::string>& script_sources,
                       const std::vector<std::string>& style_sources);

}  // namespace vornu::app_context
