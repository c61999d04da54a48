#include "google_tasks/token_cache.h"

#include <algorithm>

#include "common/clock.h"
#include "common/json_record.h"
#include "common/secret_text.h"

namespace vornu::google_tasks {
namespace {

std::chrono::steady_clock::time_point expiry_after(const Clock& clock, std::optional<std::uint64_t> expires_in) {
  const std::uint64_t seconds = std::min(expires_in.value_or(kDefaultTokenLifetimeSeconds), kMaxTokenLifetimeSeconds);
  return clock.monotonic() + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

}  // namespace

Result<TokenResponse> decode_token_response(std::string_view text) {
  return json::decode_document<TokenResponse>(text, [](const json::Json& value) -> Result<TokenResponse> {
    auto fields = json::RecordReader::open(value, {.arrays = false},
                                           {"access_token", "expires_in", "refresh_token", "id_token"});
    if (!fields) return fail(fields.error());
    TokenResponse response;
    VORNU_TRY_ASSIGN(response.access_token, fields->required_text(0));
    VORNU_TRY_ASSIGN(response.expires_in, fields->optional_u64(1));
    VORNU_TRY_ASSIGN(response.refresh_token, fields->optional_text(2));
    VORNU_TRY_ASSIGN(response.id_token, fields->optional_text(3));
    return response;
  });
}

Status cache_access_token(GoogleTasksState& state, const Clock& clock, const std::string& access_token,
                          std::optional<std::uint64_t> expires_in) {
  auto guard = state.mutex.lock();
  if (!guard) return fail(std::string(kPoisonedLockText));
  remember_secret(access_token);
  state.cache.access_token = access_token;
  state.cache.expires_at = expiry_after(clock, expires_in);
  ++state.generation;
  return {};
}

Status clear_access_token(GoogleTasksState& state) {
  auto guard = state.mutex.lock();
  if (!guard) return fail(std::string(kPoisonedLockText));
  state.cache = AccessTokenCache{};
  ++state.generation;
  return {};
}

Result<CachedTokenLookup> lookup_cached_token(GoogleTasksState& state, const Clock& clock) {
  auto guard = state.mutex.lock();
  if (!guard) return fail(std::string(kPoisonedLockText));
  CachedTokenLookup lookup;
  lookup.generation = state.generation;
  if (state.cache.access_token && state.cache.expires_at &&
      clock.monotonic() + std::chrono::seconds(60) < *state.cache.expires_at) {
    lookup.token = *state.cache.access_token;
  }
  return lookup;
}

Result<bool> cache_refreshed_token(GoogleTasksState& state, const Clock& clock, std::uint64_t generation,
                                   const std::string& access_token, std::optional<std::uint64_t> expires_in) {
  auto guard = state.mutex.lock();
  if (!guard) return fail(std::string(kPoisonedLockText));
  if (state.generation != generation) return false;
  remember_secret(access_token);
  state.cache.access_token = access_token;
  state.cache.expires_at = expiry_after(clock, expires_in);
  return true;
}

}  // namespace vornu::google_tasks
