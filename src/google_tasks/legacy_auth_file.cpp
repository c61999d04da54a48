/*
 * Carries a refresh token and profile from the old sign-in file into the credential entries, then
 * removes the file. The text is parsed with a watch for repeated keys, decoded into optional
 * values, and each value is written only where its entry has none. Deletion comes last, so a
 * failure at an earlier step leaves the file for the next attempt, which skips whatever was
 * already stored.
 */
#include "google_tasks/legacy_auth_file.h"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/app_handle.h"
#include "common/json.h"
#include "common/text.h"
#include "google_tasks/credential_entries.h"
#include "platform/app_paths.h"
#include "platform/files.h"

namespace vornu::google_tasks {
namespace {

struct LegacyAuthState {
  std::optional<std::string> refresh_token;
  std::optional<json::Json> profile;  // never JSON null
};

// The file's own keys may not repeat, but a key repeated inside the profile keeps
// its last value, so the reader is nlohmann's (last value wins) with a watch on the
// top level instead of the strict reader that refuses every duplicate.
std::optional<json::Json> parse_legacy_document(std::string_view text) {
  bool repeated_top_level_key = false;
  std::vector<std::string> top_level_keys;
  const json::Json::parser_callback_t watch = [&](int depth, json::Json::parse_event_t event, json::Json& parsed) {
    // Depth 1 is a key of the outermost object, so {"profile":{"a":1,"a":2}} passes with a = 2,
    // while a second top-level "profile" is refused. Repeats of other top-level names are ignored.
    if (depth == 1 && event == json::Json::parse_event_t::key && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if ((key == "refresh_token" || key == "profile") &&
          std::find(top_level_keys.begin(), top_level_keys.end(), key) != top_level_keys.end()) {
        repeated_top_level_key = true;
      }
      top_level_keys.push_back(key);
    }
    return true;
  };
  json::Json value = json::Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  // With exceptions off, malformed text comes back as a discarded value instead of a throw.
  if (value.is_discarded() || repeated_top_level_key) return std::nullopt;
  return value;
}

// Accepts an object with named members or a two-element array in the order token, profile. Thus
// ["abc", null] gives the token "abc" and no profile. A missing or null member is simply absent,
// but a token of another type makes the whole file corrupt.
std::optional<LegacyAuthState> decode_legacy(std::string_view text) {
  auto value = parse_legacy_document(text);
  if (!value) return std::nullopt;
  const json::Json* token = nullptr;
  const json::Json* profile = nullptr;
  if (value->is_object()) {
    if (auto it = value->find("refresh_token"); it != value->end()) token = &*it;
    if (auto it = value->find("profile"); it != value->end()) profile = &*it;
  } else if (value->is_array() && value->size() == 2) {
    token = &(*value)[0];
    profile = &(*value)[1];
  } else {
    return std::nullopt;
  }
  LegacyAuthState state;
  if (token != nullptr && !token->is_null()) {
    if (!token->is_string()) return std::nullopt;
    state.refresh_token = token->get<std::string>();
  }
  if (profile != nullptr && !profile->is_null()) state.profile = *profile;
  return state;
}

}  // namespace

Result<std::filesystem::path> legacy_auth_file_path(const AppHandle& ctx) {
  if (!ctx.paths) return fail("application data folder unavailable");
  auto dir = ctx.paths->app_data_dir();
  if (!dir) return fail(std::move(dir.error()));
  return *dir / std::string(kLegacyAuthFileName);
}

Status migrate_legacy_auth_file(const std::filesystem::path& path, const CredentialEntry& refresh_token_entry,
                                const CredentialEntry& profile_entry) {
  auto content = platform::read_whole_file(path);
  if (!content) return fail(std::string(kLegacyUnreadableText));
  // The read succeeded but there is no file, which is the normal case once the move is done.
  if (!*content) return {};
  const auto legacy = decode_legacy(**content);
  if (!legacy) return fail(std::string(kLegacyCorruptText));

  if (legacy->refresh_token && !text::trim(*legacy->refresh_token).empty()) {
    auto stored = read_credential_entry(refresh_token_entry);
    if (!stored) return fail(std::move(stored.error()));
    // A blank stored token counts as none and is replaced; a token already in the store wins over
    // the file's.
    const bool store_has_token = *stored && !text::trim(**stored).empty();
    if (!store_has_token) {
      if (auto saved = save_credentials_verified(refresh_token_entry, *legacy->refresh_token); !saved) return saved;
    }
  }
  if (legacy->profile) {
    auto stored = read_credential_entry(profile_entry);
    if (!stored) return fail(std::move(stored.error()));
    // Unlike the token, a stored profile is kept whatever its text, even when blank.
    if (!*stored) {
      // The value as the file held it, objects with their keys in ascending order.
      std::string text;
      try {
        text = json::write(*legacy->profile);
      } catch (...) {
        return fail(std::string(kLegacyProfileText));
      }
      if (auto saved = save_credentials_verified(profile_entry, text); !saved) return saved;
    }
  }
  return delete_legacy_auth_file(path);
}

Status delete_legacy_auth_file(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload reports failure through ec, so a file system error becomes a Status
  // and not an exception.
  std::filesystem::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(std::string(kLegacyDeleteText));
  return {};
}

}  // namespace vornu::google_tasks
