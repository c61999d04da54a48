#pragma once
// GoogleTasksState: the Google client's one piece of managed state, the in-memory
// access-token cache behind a lock. Also TokenResponse, the token endpoint's reply.
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/breakable_mutex.h"
#include "common/google_failure.h"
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

// A refresh on its way: every caller that finds the cache empty meanwhile waits for
// its answer instead of sending a refresh of its own.
struct RefreshFlight {
  std::uint64_t generation = 0;
  std::promise<GoogleResult<std::string>> promise;
  std::shared_future<GoogleResult<std::string>> answer = promise.get_future().share();
  // The serial the answer's token was cached under (0: not cached), set before the answer.
  std::uint64_t serial = 0;
};

struct GoogleTasksState {
  BreakableMutex mutex;
  AccessTokenCache cache;
  // Bumped by clear_access_token and by the sign-in's cache write (not by a
  // refresh), so that a refresh that raced a sign-out or a new sign-in does not
  // put back a stale token.
  std::uint64_t generation = 0;
  // Bumped whenever the cached token is stored or dropped: names the token a caller
  // was handed, so that a refused one is dropped only while it is still the cached one.
  std::uint64_t token_serial = 0;
  // The refresh of this generation on its way, if any.
  std::shared_ptr<RefreshFlight> refresh;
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

// What a caller without a usable cached token does, decided in one hold of the lock:
// use the token, wait for the refresh of this generation already on its way
// (`join`), or send the refresh itself (`lead`, now the state's flight, which it must
// end with finish_refresh).
struct TokenClaim {
  std::optional<std::string> token;
  std::uint64_t serial = 0;  // the token's
  std::shared_ptr<RefreshFlight> join;
  std::shared_ptr<RefreshFlight> lead;
};
Result<TokenClaim> claim_access_token(GoogleTasksState& state, const Clock& clock);

// Ends the flight: caches a refreshed token when the generation is still the
// flight's, lets later callers start a flight of their own, and hands `answer` to
// every caller that waits on it. Never fails (a broken lock only skips the cache).
void finish_refresh(GoogleTasksState& state, const Clock& clock, const std::shared_ptr<RefreshFlight>& flight,
                    GoogleResult<std::string> answer, std::optional<std::uint64_t> expires_in);

// Drops the cached token when it is still the one of `serial` (Google refused it);
// a newer token, refreshed meanwhile by another caller, stays. A cached token's
// serial is never 0. Fails only with kPoisonedLockText.
Status discard_access_token(GoogleTasksState& state, std::uint64_t serial);


}  // namespace vornu::google_tasks
