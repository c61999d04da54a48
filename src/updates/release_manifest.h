#pragma once
// The product server's update manifest: its two records, their decoding from the
// JSON value of the reply, the checks a release must pass before it is offered or
// downloaded, and the version rule that decides whether it is offered.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace vornu::updates {

inline constexpr std::string_view kUnsupportedTarget = "UNSUPPORTED_TARGET";
inline constexpr std::string_view kInvalidRelease = "INVALID_RELEASE";
inline constexpr std::string_view kInvalidVersion = "INVALID_VERSION";
inline constexpr std::string_view kSignatureInvalid = "SIGNATURE_INVALID";

inline constexpr std::uint64_t kMaxInstallerSize = 536'870'912;  // 512 MiB
inline constexpr std::size_t kMaxSignatureText = 8'192;

// One published installer, fields in the manifest's (and the front end's) order.
struct Release {
  std::string id;
  std::string version;
  std::string platform;
  std::string arch;
  std::string filename;
  std::uint64_t file_size = 0;
  std::string notes_zh;
  std::string notes_en;
  std::string download_url;
  std::string installer_type;
  std::string signature;
  std::string signature_algorithm;
  bool is_prerelease = false;

  bool operator==(const Release&) const = default;
};

struct Manifest {
  bool ok = false;
  std::uint32_t schema_version = 0;
  std::optional<Release> release;
};

// Decoding: an object (keys exact, unknown keys skipped, notesZh/notesEn may be
// absent) or an array of every field in order; each value of exactly its JSON kind.
// A failure carries no detail that callers use.
Result<Manifest> decode_manifest(const json::Json& value);
// Null gives no release.
Result<std::optional<Release>> decode_release(const json::Json& value);

// The tests a release must pass, first failure answering: "UNSUPPORTED_TARGET" (not
// Windows x64), "INVALID_RELEASE" (download address not https on `product_host` under
// /downloads/ without port, credentials, query or fragment; size outside 1 to 512 MiB;
// installer kind; file name), "SIGNATURE_INVALID" (algorithm, signature text length).
// On success, the download address as the URL parser serialised it: the download
// fetches that text, never the raw one.
Result<std::string> check_release_target(const Release& release, std::string_view product_host);

// Whether the release is to be offered to `running` (one leading "v" dropped from
// each text): never a pre-release; otherwise when it ranks above the running version.
// "INVALID_VERSION" when either text is no semantic version.
Result<bool> compare_release_version(std::string_view running, std::string_view version, bool is_prerelease);

// The front end's form: one compact object of the thirteen keys in order.
json::OrderedJson release_to_json(const Release& release);
std::string release_json(const Release& release);

}  // namespace vornu::updates
