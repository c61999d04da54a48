/*
 * Keeps the Google sign-in in the system credential store. Loads and stores of the refresh token
 * and the user profile go through with_locked_entries, which takes the lock, opens both entries,
 * runs the migration and then calls the operation's own step. The steps use entry-level helpers
 * that take no lock themselves. The raw calls pass on the store's own errors, while the read,
 * write and delete helpers replace them with one fixed text.
 */
#include "google_tasks/credential_entries.h"

#include <exception>

#include "common/secret_text.h"
#include "common/app_handle.h"
#include "common/json_forms.h"
#include "common/json_record.h"
#include "common/text.h"
#include "google_tasks/legacy_auth_file.h"
#include "platform/credential_store.h"

namespace vornu::google_tasks {
namespace {

Status credential_failure() { return fail(std::string(kCredentialStoreText)); }

// What every load and store does under the lock: open both entries and run the
// migration of the legacy file first, so that no operation sees a half-moved
// sign-in. An exception escaping the locked section breaks the lock for good and
// answers the credential-store text.
template <class T, class Step>
Result<T> with_locked_entries(const AppHandle& ctx, const std::filesystem::path& legacy_path, Step own_step) {
  // The guard lives until the function returns, so migration and step form one locked unit.
  auto guard = ctx.locks->credential_store.lock();
  if (!guard) return fail(std::string(kCredentialStoreText));
  try {
    auto token_entry = open_credential_entry(ctx, kRefreshTokenEntry);
    if (!token_entry) return fail(std::move(token_entry.error()));
    // Opened even when the step needs just the token, because the migration is handed both
    // entries.
    auto profile_entry = open_credential_entry(ctx, kUserProfileEntry);
    if (!profile_entry) return fail(std::move(profile_entry.error()));
    // A failed migration ends the operation before its own step runs.
    if (auto migrated = migrate_legacy_auth_file(legacy_path, *token_entry, *profile_entry); !migrated) {
      return fail(std::move(migrated.error()));
    }
    return own_step(*token_entry, *profile_entry);
  } catch (...) {
    // Ordinary failures return as Result values and leave the lock usable; only a thrown exception
    // gets here.
    guard->break_lock();
    return fail(std::string(kCredentialStoreText));
  }
}

}  // namespace

std::string encode_stored_user_profile(const StoredUserProfile& profile) {
  // The ordered form writes keys in the order they are assigned. A profile without data becomes
  // {"name":null,"email":null,"picture":null}.
  json::OrderedJson out = json::OrderedJson::object();
  out["name"] = json::or_null(profile.name);
  out["email"] = json::or_null(profile.email);
  out["picture"] = json::or_null(profile.picture);
  return json::write(out);
}

Result<StoredUserProfile> decode_stored_user_profile(std::string_view text) {
  return json::decode_document<StoredUserProfile>(text, [](const json::Json& value) -> Result<StoredUserProfile> {
    // The numbers given to optional_text below are positions in this list of names, so a change of
    // order must be made in both places.
    auto fields = json::RecordReader::open(value, {.name = "StoredUserProfile"}, {"name", "email", "picture"});
    if (!fields) return fail(fields.error());
    StoredUserProfile profile;
    VORNU_TRY_ASSIGN(profile.name, fields->optional_text(0));
    VORNU_TRY_ASSIGN(profile.email, fields->optional_text(1));
    VORNU_TRY_ASSIGN(profile.picture, fields->optional_text(2));
    return profile;
  });
}

Result<std::optional<std::string>> CredentialEntry::raw_read() const {
  return store_->read(std::string(kCredentialService), user_);
}

Status CredentialEntry::raw_write(const std::string& text) const {
  return store_->write(std::string(kCredentialService), user_, text);
}

Status CredentialEntry::raw_remove() const { return store_->remove(std::string(kCredentialService), user_); }

// Does not touch the store, so an entry that was never written opens normally; only a handle
// without a store fails. The result points to that store and must not outlive it.
Result<CredentialEntry> open_credential_entry(const AppHandle& ctx, std::string_view user) {
  if (!ctx.credentials) return fail(std::string(kCredentialStoreText));
  return CredentialEntry(*ctx.credentials, std::string(user));
}

// An absent entry is a success with an empty optional. Only a failing store is an error, and its
// own description is dropped for the fixed text.
Result<std::optional<std::string>> read_credential_entry(const CredentialEntry& entry) {
  auto value = entry.raw_read();
  if (!value) return fail(std::string(kCredentialStoreText));
  return value;
}

Status write_credential_entry(const CredentialEntry& entry, const std::string& text) {
  if (!entry.raw_write(text)) return credential_failure();
  return {};
}

Status delete_credential_entry(const CredentialEntry& entry) {
  if (!entry.raw_remove()) return credential_failure();
  return {};
}

// A write that reports success is not enough: the entry must read back byte for byte. On a
// mismatch the entry is left as the store now has it.
Status save_credentials_verified(const CredentialEntry& entry, const std::string& text) {
  if (auto written = write_credential_entry(entry, text); !written) return written;
  auto back = read_credential_entry(entry);
  if (!back) return fail(std::move(back.error()));
  if (!*back || **back != text) return fail(std::string(kVerificationText));
  return {};
}

Result<std::optional<std::string>> load_stored_credentials(const AppHandle& ctx,
                                                           const std::filesystem::path& legacy_path) {
  return with_locked_entries<std::optional<std::string>>(
      ctx, legacy_path,
      [](const CredentialEntry& token_entry, const CredentialEntry&) -> Result<std::optional<std::string>> {
        auto stored = read_credential_entry(token_entry);
        if (!stored) return fail(std::move(stored.error()));
        // Trimming is just the test here: a token of spaces counts as absent, but one with spaces
        // around it is returned as stored.
        if (!*stored || text::trim(**stored).empty()) return std::optional<std::string>();
        return stored;
      });
}

Result<std::string> load_refresh_token(const AppHandle& ctx) {
  auto path = legacy_auth_file_path(ctx);
  if (!path) return fail(std::move(path.error()));
  auto token = load_stored_credentials(ctx, *path);
  if (!token) return fail(std::move(token.error()));
  // The store worked but holds no token, which gets its own text so that it differs from a store
  // failure.
  if (!*token) return fail(std::string(kMissingRefreshTokenText));
  // Must come before the move below, which takes the text out of the string.
  remember_secret(**token);
  return std::move(**token);
}

std::optional<StoredUserProfile> load_stored_auth(const AppHandle& ctx) {
  auto path = legacy_auth_file_path(ctx);
  if (!path) return std::nullopt;
  auto stored = with_locked_entries<std::optional<std::string>>(
      ctx, *path, [](const CredentialEntry&, const CredentialEntry& profile_entry) {
        return read_credential_entry(profile_entry);
      });
  // Decoded after the lock is released.
  if (!stored || !*stored) return std::nullopt;
  // Text that does not decode counts as no profile; the entry itself stays in the store.
  auto profile = decode_stored_user_profile(**stored);
  if (!profile) return std::nullopt;
  return *profile;
}

Status store_refresh_token(const AppHandle& ctx, const std::string& token) {
  auto path = legacy_auth_file_path(ctx);
  if (!path) return fail(std::move(path.error()));
  // Done before the lock and the write, so the token is remembered even if storing it fails.
  remember_secret(token);
  return with_locked_entries<void>(ctx, *path, [&](const CredentialEntry& token_entry, const CredentialEntry&) {
    return save_credentials_verified(token_entry, token);
  });
}

Status store_user_profile(const AppHandle& ctx, const StoredUserProfile& profile) {
  auto path = legacy_auth_file_path(ctx);
  if (!path) return fail(std::move(path.error()));
  // Encoded before the lock is taken, so an exception thrown here cannot reach the handler that
  // breaks the lock.
  const std::string text = encode_stored_user_profile(profile);
  return with_locked_entries<void>(ctx, *path, [&](const CredentialEntry&, const CredentialEntry& profile_entry) {
    return save_credentials_verified(profile_entry, text);
  });
}

}  // namespace vornu::google_tasks
