/*
 * Finds the OAuth client id and client secret and saves new ones. Both share one path: a Source
 * names where a value lives and which text reports its absence, resolve tries the places in turn,
 * and save writes the store entry. A newly saved value stays hidden while the environment variable
 * holds a usable one.
 */
#include "google_tasks/client_credentials.h"

#include <cstdlib>
#include <optional>

#include "common/secret_text.h"
#include "common/app_handle.h"
#include "common/text.h"
#include "google_tasks/credential_entries.h"

namespace vornu::google_tasks {
namespace {

// What differs between the two credentials, so that resolve and save can serve both.
struct Source {
  std::string_view env;
  std::string_view entry;
  std::string_view missing;
  std::string_view blank;
};

constexpr Source kClientId{kClientIdEnv, kClientIdEntry, kNoClientIdText, kBlankClientIdText};
constexpr Source kClientSecret{kClientSecretEnv, kClientSecretEntry, kNoClientSecretText, kBlankClientSecretText};

std::optional<std::string> non_blank(std::string_view value) {
  const auto trimmed = text::trim(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<std::string> resolve(const AppHandle& ctx, const Source& source, const std::string& built_in) {
  // A variable that is unset, blank or not valid UTF-8 does not fail the call; the search moves on
  // to the saved entry.
  if (const char* env = std::getenv(std::string(source.env).c_str()); env != nullptr && text::is_valid_utf8(env)) {
    if (auto value = non_blank(env)) return *value;
  }
  // A broken store counts as no saved value.
  if (auto entry = open_credential_entry(ctx, source.entry)) {
    // Two tests for two cases: the read itself failed, or it succeeded and found no entry.
    if (auto stored = entry->raw_read(); stored && *stored) {
      if (auto value = non_blank(**stored)) return *value;
    }
  }
  if (auto value = non_blank(built_in)) return *value;
  return fail(std::string(source.missing));
}

Status save(const AppHandle& ctx, const Source& source, std::string_view trimmed) {
  auto entry = open_credential_entry(ctx, source.entry);
  if (!entry) return fail(std::move(entry.error()));
  // One plain write; the store's own description on failure.
  return entry->raw_write(std::string(trimmed));
}

}  // namespace

Result<std::string> resolve_client_id(const AppHandle& ctx) {
  return resolve(ctx, kClientId, ctx.oauth_defaults.client_id);
}

Result<std::string> resolve_client_secret(const AppHandle& ctx) {
  auto secret = resolve(ctx, kClientSecret, ctx.oauth_defaults.client_secret);
  // Runs whichever source the secret came from, and before a caller can hold it.
  if (secret) remember_secret(*secret);
  return secret;
}

Status save_client_id(const AppHandle& ctx, std::string_view input) {
  const auto trimmed = text::trim(input);
  if (trimmed.empty()) return fail(std::string(kBlankClientIdText));
  // Tested on the trimmed text, so a line break pasted along with the id does not make it fail.
  if (!trimmed.ends_with(kClientIdSuffix)) return fail(std::string(kBadClientIdText));
  return save(ctx, kClientId, trimmed);
}

Status save_client_secret(const AppHandle& ctx, std::string_view input) {
  const auto trimmed = text::trim(input);
  if (trimmed.empty()) return fail(std::string(kBlankClientSecretText));
  return save(ctx, kClientSecret, trimmed);
}

}  // namespace vornu::google_tasks
