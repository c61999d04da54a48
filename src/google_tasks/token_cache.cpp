#include "google_tasks/token_cache.h"

#include <algorithm>

#include "common/clock.h"
#include "google_tasks/record_decoding.h"

namespace vornu::google_tasks {
namespace {

std::chrono::steady_clock::time_point expiry_after(const Clock& clock, std::optional<std::uint64_t> expires_in) {
  const std::uint64_t seconds = std::min(expires_in.value_or(kDefaultTokenLifetimeSeconds), kMaxTokenLifetimeSeconds);
  return clock.monotonic() + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

}  // namespace

Result<TokenResponse> decode_token_response(std::string_view text) {
  auto object = parse_object(text);
  if (!object) return fail(std::move(object.error()));
  TokenResponse response;
  auto access_token = required_string(*object, "access_token", text);
  if (!access_token) return fail(std::move(access_token.error()));
  response.access_token = std::move(*access_token);
  auto expires_in = optional_u64(*object, "expires_in", text);
  if (!expires_in) return fail(std::move(expires_in.error()));
  response.expires_in = *expires_in;
  auto refresh_token = optional_string(*object, "refresh_token", text);
  if (!refresh_token) return fail(std::move(refresh_token.error()));
  response.refresh_token = std::move(*refresh_token);
  auto id_token = optional_string(*object, "id_token", text);
  if (!id_token) return fail(std::move(id_token.error()));
  response.id_token = std::move(*id_token);
  return response;
}

Status cache_access_token(GoogleTasksState& state, const Clock& clock, const std::string& access_token,
                          std::optional<std::uint64_t> expires_in) {
  auto guard = state.mutex.lock();
  if (!guard) return fail(std::string(kPoisonedLockText));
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
  state.cache.access_token = access_token;
  state.cache.expires_at = expiry_after(clock, expires_in);
  return true;
}

}  // namespace vornu::google_tasks
