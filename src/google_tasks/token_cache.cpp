/*
 * A single access token is kept in memory under the state's lock, and concurrent refreshes are
 * folded into one. A caller claims: it gets the cached token, joins the refresh under way, or
 * becomes the leader, who must end its flight through finish_refresh. Two counters guard against
 * stale writes: the generation decides whether a finished refresh may still be cached, and the
 * serial identifies which token a caller was handed.
 */
#include "google_tasks/token_cache.h"

#include <algorithm>

#include "common/clock.h"
#include "common/json_record.h"
#include "common/secret_text.h"

namespace vornu::google_tasks {
namespace {

std::chrono::steady_clock::time_point expiry_after(const Clock& clock, std::optional<std::uint64_t> expires_in) {
  // The cap is applied while the value is still unsigned, so the signed cast below cannot go
  // negative. An absent lifetime gives 3600 seconds; anything above 315360000 is cut to that.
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
  // A refresh begun earlier now holds an older generation, so its answer will not overwrite the
  // token just stored.
  ++state.generation;
  ++state.token_serial;
  return {};
}

Status clear_access_token(GoogleTasksState& state) {
  auto guard = state.mutex.lock();
  if (!guard) return fail(std::string(kPoisonedLockText));
  state.cache = AccessTokenCache{};
  ++state.generation;
  ++state.token_serial;
  return {};
}

namespace {

bool cached_token_usable(const GoogleTasksState& state, const Clock& clock) {
  // The comparison is strict: a token cached for 3600 seconds is usable until just before 3540
  // have passed, and one with a lifetime of 60 seconds or less is never served from the cache.
  return state.cache.access_token && state.cache.expires_at &&
         clock.monotonic() + std::chrono::seconds(60) < *state.cache.expires_at;
}

}  // namespace

Result<CachedTokenLookup> lookup_cached_token(GoogleTasksState& state, const Clock& clock) {
  auto guard = state.mutex.lock();
  if (!guard) return fail(std::string(kPoisonedLockText));
  CachedTokenLookup lookup;
  lookup.generation = state.generation;
  if (cached_token_usable(state, clock)) lookup.token = *state.cache.access_token;
  return lookup;
}

Result<TokenClaim> claim_access_token(GoogleTasksState& state, const Clock& clock) {
  auto guard = state.mutex.lock();
  if (!guard) return fail(std::string(kPoisonedLockText));
  TokenClaim claim;
  if (cached_token_usable(state, clock)) {
    claim.token = *state.cache.access_token;
    claim.serial = state.token_serial;
  } else if (state.refresh && state.refresh->generation == state.generation) {
    claim.join = state.refresh;
  } else {
    // A flight of an earlier generation (begun before a sign-out or a new sign-in)
    // is left to end for its own callers only.
    claim.lead = std::make_shared<RefreshFlight>();
    // Set before the lock is released, because later claimants compare it to decide whether to
    // join.
    claim.lead->generation = state.generation;
    state.refresh = claim.lead;
  }
  return claim;
}

void finish_refresh(GoogleTasksState& state, const Clock& clock, const std::shared_ptr<RefreshFlight>& flight,
                    GoogleResult<std::string> answer, std::optional<std::uint64_t> expires_in) {
  if (auto guard = state.mutex.lock()) {
    // If the flight began in generation 4 and a sign-out made it 5, the token is not cached, yet
    // waiting callers still receive it below.
    if (answer && state.generation == flight->generation) {
      remember_secret(*answer);
      state.cache.access_token = *answer;
      state.cache.expires_at = expiry_after(clock, expires_in);
      // Incremented before it is copied, so a cached token's serial starts at 1 and 0 can mean
      // "not cached".
      flight->serial = ++state.token_serial;
    }
    // A newer flight may have taken this place meanwhile; it must stay so that others can still
    // join it.
    if (state.refresh == flight) state.refresh.reset();
  }
  // Runs even when the lock failed, or waiters would hang. It comes after the serial is written,
  // so whoever sees the answer can read the serial, and it may happen only once per flight.
  flight->promise.set_value(std::move(answer));
}

Status discard_access_token(GoogleTasksState& state, std::uint64_t serial) {
  auto guard = state.mutex.lock();
  if (!guard) return fail(std::string(kPoisonedLockText));
  // If a caller was refused with serial 3 and the cache already holds serial 4, nothing is
  // dropped. The generation is left alone, so a refresh under way can still store its token.
  if (serial != 0 && state.token_serial == serial && state.cache.access_token) {
    state.cache = AccessTokenCache{};
    ++state.token_serial;
  }
  return {};
}

}  // namespace vornu::google_tasks
