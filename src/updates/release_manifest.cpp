/*
 * Turns the parsed JSON of an update reply into Manifest and Release values, then judges and ranks
 * the release they carry. Decoding is driven by one table of keys and one switch over the same
 * indexes, which serve both the object and the array form. It tests only JSON kinds and integer
 * range, so a decoded release can still name a foreign platform or a malformed address;
 * check_release_target has to run before such values are used. The functions share no mutable
 * state and report failure through Result.
 */
#include "updates/release_manifest.h"

#include <array>
#include <limits>

#include "common/semver.h"
#include "common/text.h"
#include "common/url.h"

namespace vornu::updates {
namespace {

using json::Json;

// Like the two takers below, writes `out` only when the kind matches, so a refused value leaves
// the caller's default untouched.
bool take_text(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool take_bool(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

// Only a JSON integer without sign, fraction or exponent: the reader keeps those
// as unsigned numbers.
bool take_u64(const Json& v, std::uint64_t& out) {
  if (!v.is_number_unsigned()) return false;
  out = v.get<std::uint64_t>();
  return true;
}

// `required` matters in the object form alone: an optional key that is absent leaves the field's
// default. A key that is present must still have the right kind, so a null "notesZh" is refused.
struct ReleaseField {
  std::string_view key;
  bool required;
};

// The position of a row is its meaning: row i is case i of take_release_field and element i of the
// array form, so "fileSize" in row 5 is read by case 5 into file_size. A row inserted or moved
// here needs the switch changed with it.
constexpr std::array<ReleaseField, 13> kReleaseFields = {{
    {"id", true}, {"version", true}, {"platform", true}, {"arch", true}, {"filename", true},
    {"fileSize", true}, {"notesZh", false}, {"notesEn", false}, {"downloadUrl", true},
    {"installerType", true}, {"signature", true}, {"signatureAlgorithm", true}, {"isPrerelease", true},
}};

bool take_release_field(std::size_t index, const Json& v, Release& r) {
  switch (index) {
    case 0: return take_text(v, r.id);
    case 1: return take_text(v, r.version);
    case 2: return take_text(v, r.platform);
    case 3: return take_text(v, r.arch);
    case 4: return take_text(v, r.filename);
    case 5: return take_u64(v, r.file_size);
    case 6: return take_text(v, r.notes_zh);
    case 7: return take_text(v, r.notes_en);
    case 8: return take_text(v, r.download_url);
    case 9: return take_text(v, r.installer_type);
    case 10: return take_text(v, r.signature);
    case 11: return take_text(v, r.signature_algorithm);
    case 12: return take_bool(v, r.is_prerelease);
  }
  // Both loops stop at the table's size, so this is reached only if a row is added without its
  // case; decoding then fails instead of silently skipping the field.
  return false;
}

}  // namespace

Result<std::optional<Release>> decode_release(const Json& value) {
  if (value.is_null()) return std::optional<Release>{};
  Release release;
  if (value.is_array()) {
    // Without keys, an array of 12 or 14 elements gives no hint which field is missing or extra.
    // The test also keeps value[i] in range below.
    if (value.size() != kReleaseFields.size()) return fail("release array of the wrong length");
    for (std::size_t i = 0; i < kReleaseFields.size(); ++i) {
      if (!take_release_field(i, value[i], release)) return fail("release field of the wrong kind");
    }
    return std::optional<Release>(std::move(release));
  }
  if (!value.is_object()) return fail("release is neither an object nor an array");
  // Walking the table instead of the object lets unknown keys pass unseen while a missing required
  // key is still noticed.
  for (std::size_t i = 0; i < kReleaseFields.size(); ++i) {
    const auto it = value.find(kReleaseFields[i].key);
    if (it == value.end()) {
      if (kReleaseFields[i].required) return fail("release field missing");
      continue;
    }
    if (!take_release_field(i, *it, release)) return fail("release field of the wrong kind");
  }
  return std::optional<Release>(std::move(release));
}

Result<Manifest> decode_manifest(const Json& value) {
  Manifest manifest;
  // These point into `value`, not at copies. After the branches `ok` and `schema` are set;
  // `release` stays null only for an object without that key, which ends like an explicit JSON
  // null: no release, no error.
  const Json* ok = nullptr;
  const Json* schema = nullptr;
  const Json* release = nullptr;
  if (value.is_array()) {
    if (value.size() != 3) return fail("manifest array of the wrong length");
    ok = &value[0];
    schema = &value[1];
    release = &value[2];
  } else if (value.is_object()) {
    const auto o = value.find("ok");
    const auto s = value.find("schemaVersion");
    const auto r = value.find("release");
    if (o == value.end() || s == value.end()) return fail("manifest field missing");
    ok = &*o;
    schema = &*s;
    if (r != value.end()) release = &*r;
  } else {
    return fail("manifest is neither an object nor an array");
  }
  if (!take_bool(*ok, manifest.ok)) return fail("manifest field of the wrong kind");
  std::uint64_t version = 0;
  // The range is tested before the cast, because 4294967297 would otherwise wrap to 1 and pass as
  // schema version 1.
  if (!take_u64(*schema, version) || version > std::numeric_limits<std::uint32_t>::max()) {
    return fail("manifest field of the wrong kind");
  }
  manifest.schema_version = static_cast<std::uint32_t>(version);
  if (release != nullptr) {
    auto decoded = decode_release(*release);
    if (!decoded) return fail(std::move(decoded.error()));
    manifest.release = std::move(*decoded);
  }
  return manifest;
}

Result<std::string> check_release_target(const Release& release, std::string_view product_host) {
  if (release.platform != "windows" || release.arch != "x64") return fail(std::string(kUnsupportedTarget));

  const auto invalid = [] { return fail(std::string(kInvalidRelease)); };
  // The tests that follow read the parsed parts, and the text returned at the end comes from the
  // same parsed address, so what was tested is what the caller gets.
  auto parsed = url::parse(release.download_url);
  if (!parsed) return invalid();
  const url::Url& u = *parsed;
  // The parser folds the default port away, so 443 (also written 0443) is no port.
  if (u.scheme != "https" || u.host != product_host || u.port || !u.username.empty() || !u.password.empty() ||
      !u.pathname().starts_with("/downloads/") || u.query || u.fragment) {
    return invalid();
  }
  if (release.file_size < 1 || release.file_size > kMaxInstallerSize) return invalid();
  const std::string& type = release.installer_type;
  // The kind must be in lower case exactly, while the file name may use either case: "Setup.EXE"
  // passes with kind "exe", but kind "EXE" is refused.
  if (type != "exe" && type != "msi" && type != "zip") return invalid();
  // The suffix is ASCII; no non-ASCII character lower-cases to one of its letters
  // (capital dotted I becomes "i" and a combining dot), so ASCII lower-casing of the
  // name decides exactly as the Unicode mapping does.
  if (!text::ascii_lower(release.filename).ends_with("." + type)) return invalid();

  if (release.signature_algorithm != "minisign" || release.signature.empty() ||
      release.signature.size() > kMaxSignatureText) {
    return fail(std::string(kSignatureInvalid));
  }
  return u.href();
}

// Both texts are parsed before the pre-release question is asked, so a malformed version is an
// error even on a release flagged as a pre-release.
Result<bool> compare_release_version(std::string_view running, std::string_view version, bool is_prerelease) {
  const auto strip_v = [](std::string_view t) { return t.starts_with('v') ? t.substr(1) : t; };
  auto current = parse_semver(strip_v(running));
  if (!current) return fail(std::string(kInvalidVersion));
  auto offered = parse_semver(strip_v(version));
  if (!offered) return fail(std::string(kInvalidVersion));
  if (is_prerelease || !offered->pre_release.empty()) return false;
  // The first number that differs decides: from 0.1.48 to 0.2.0 the minor 2 beats 1 and the patch
  // is not looked at. With all three equal, a running 0.2.0-beta.1 is offered 0.2.0, and a running
  // 0.2.0 is not.
  if (offered->major != current->major) return offered->major > current->major;
  if (offered->minor != current->minor) return offered->minor > current->minor;
  if (offered->patch != current->patch) return offered->patch > current->patch;
  // A release ranks above its own pre-releases.
  return !current->pre_release.empty();
}

// The ordered object keeps insertion order, so the order of these assignments is the order of the
// output. Notes absent from the manifest are written as empty strings.
json::OrderedJson release_to_json(const Release& r) {
  json::OrderedJson o = json::OrderedJson::object();
  o["id"] = r.id;
  o["version"] = r.version;
  o["platform"] = r.platform;
  o["arch"] = r.arch;
  o["filename"] = r.filename;
  o["fileSize"] = r.file_size;
  o["notesZh"] = r.notes_zh;
  o["notesEn"] = r.notes_en;
  o["downloadUrl"] = r.download_url;
  o["installerType"] = r.installer_type;
  o["signature"] = r.signature;
  o["signatureAlgorithm"] = r.signature_algorithm;
  o["isPrerelease"] = r.is_prerelease;
  return o;
}

std::string release_json(const Release& release) { return json::write(release_to_json(release)); }

}  // namespace vornu::updates
