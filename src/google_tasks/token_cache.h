#pragma once
// GoogleTasksState: the Google client's one piece of managed state, the in-memory
// access-token cache behind a lock. Also TokenResponse, the token endpoint's reply.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/breakable_mutex.h"
#include "common/result.h"

namespace vornu {
class Clock;
}

namespace vornu::google_tasks {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

// Longest lifetime honoured; a larger expires_in is treated as this (long-lived)
// so that adding it to the monotonic clock cannot overflow.
inline constexpr std::uint64_t kMaxTokenLifetimeSeconds = 10ull * 365 * 24 * 3600;
inline constexpr std::uint64_t kDefaultTokenLifetimeSeconds = 3600;

struct AccessTokenCache {
  std::optional<std::string> access_token;
  std::optional<std::chrono::steady_clock::time_point> expires_at;
};

struct GoogleTasksState {
  BreakableMutex mutex;
  AccessTokenCache cache;
  // Bumped by clear_access_token and by the sign-in's cache write (not by a
  // refresh), so that a refresh that raced a sign-out or a new sign-in does not
  // put back a stale token.
  std::uint64_t generation = 0;
};

// The token endpoint's reply. Decoding: `access_token` required text; `expires_in`
// an unsigned integer, null or absent; `refresh_token`/`id_token` text or null;
// other keys ignored; a duplicate key or trailing non-white-space fails.
struct TokenResponse {
  std::string access_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
};

// The JSON reader's message on failure ("… at line L column C").
Result<TokenResponse> decode_token_response(std::string_view text);

// The sign-in's cache write: stores the token, expiring at clock.monotonic() +
// lifetime (3600 s when absent, capped at kMaxTokenLifetimeSeconds), and bumps the
// generation. Read the clock after the reply is decoded. Fails only with kPoisonedLockText.
Status cache_access_token(GoogleTasksState& state, const Clock& clock, const std::string& access_token,
                          std::optional<std::uint64_t> expires_in);

// Empties the cache and bumps the generation. Fails only with kPoisonedLockText.
Status clear_access_token(GoogleTasksState& state);

// The cached token when it has more than 60 s to live, std::nullopt otherwise, and
// the generation observed in the same hold of the lock.
struct CachedTokenLookup {
  std::optional<std::string> token;
  std::uint64_t generation = 0;
};
Result<CachedTokenLookup> lookup_cached_token(GoogleTasksState& state, const Clock& clock);

// Caches a refreshed token only when the generation is still `generation`
// (test and store in one hold of the lock). Returns whether it was stored.
Result<bool> cache_refreshed_token(GoogleTasksState& state, const Clock& clock, std::uint64_t generation,
                                   const std::string& access_token, std::optional<std::uint64_t> expires_in);

}  // namespace vornu::google_tasks
