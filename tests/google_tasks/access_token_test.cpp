// The access-token cache and its refresh against the stand-in token endpoint,
// with a settable monotonic clock, the revoked-grant rule and the race guard.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "support/google_failure_testing.h"
#include "account_testbed.h"
#include "fakes/fake_google_server.h"
#include "google_tasks/access_token.h"
#include "google_tasks/auth_status.h"
#include "google_tasks/client_credentials.h"
#include "google_tasks/error_kind.h"

namespace vornu::google_tasks {
namespace {

using std::chrono::seconds;

// Starts each test signed in, with a stored profile and the refresh token "rt-1", which the fake
// server accepts. Unless a test queues a reply, the server hands out "access-1", "access-2" and so
// on, so the token's number shows which refresh it came from.
class TokenRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    bed_.ctx.endpoints.google = google_.endpoints();
    bed_.put(kProxyConfigEntry, R"({"mode":"none","url":""})");
    bed_.put(kRefreshTokenEntry, "rt-1");
    bed_.put(kUserProfileEntry, R"({"name":"Ann","email":"ann@example.com","picture":null})");
    google_.add_valid_refresh_token("rt-1");
  }
  GoogleResult<std::string> get() { return get_access_token(bed_.ctx, state_, {}); }
  // Tells a cache hit from a refresh: the count grows only when the token endpoint was really
  // asked.
  size_t token_requests() const { return google_.requests_to("/token").size(); }

  AccountTestbed bed_;
  testing::FakeGoogleServer google_;
  GoogleTasksState state_;
};

// With a 3600 s lifetime, 3539 + 60 = 3599 still falls short of the expiry, so the second call is
// answered from the cache.
TEST_F(TokenRefresh, ReusedUntilSixtySecondsBeforeExpiry) {
  EXPECT_EQ(get().value_or("?"), "access-1");
  bed_.clock->advance_monotonic(seconds(3539));
  EXPECT_EQ(get().value_or("?"), "access-1");
  EXPECT_EQ(token_requests(), 1u);
  // Now plus 60 s equals the expiry exactly: that counts as expiring.
  bed_.clock->advance_monotonic(seconds(1));
  EXPECT_EQ(get().value_or("?"), "access-2");

  const auto request = google_.requests_to("/token").back();
  // Compares the whole form body, so the order of the fields is fixed along with their values.
  EXPECT_EQ(request.body, std::string("client_id=") + kFakeClientId + "&client_secret=" + kFakeClientSecret +
                              "&refresh_token=rt-1&grant_type=refresh_token");
}

// Each row makes two calls with a clock step between them. The first fills an empty cache and
// costs one request; the second costs another only if the token is within 60 s of its expiry. At
// 61 s with no delay, 0 + 60 is below 61 and the token is reused; at 60 s the two are equal and it
// is not.
TEST_F(TokenRefresh, LifetimeTable) {
  struct Case {
    std::optional<std::uint64_t> expires_in;
    seconds later;
    bool refreshed_again;
  };
  const std::vector<Case> cases = {
      {std::nullopt, seconds(3539), false},  // absent behaves as 3600
      {std::nullopt, seconds(3540), true},
      {60, seconds(0), true},  // 60 s or less: every call refreshes
      {30, seconds(0), true},
      {61, seconds(0), false},
      // The largest value is capped, not added as is: no overflow, long-lived.
      {std::numeric_limits<std::uint64_t>::max(), seconds(5LL * 365 * 24 * 3600), false},
  };
  for (const auto& c : cases) {
    // A new state per row keeps one row's token from answering the next. The server and the clock
    // are shared, hence the difference from `before` rather than a total.
    GoogleTasksState state;
    google_.set_refresh_expires_in(c.expires_in);
    const size_t before = token_requests();
    ASSERT_TRUE(get_access_token(bed_.ctx, state, {}).has_value());
    bed_.clock->advance_monotonic(c.later);
    ASSERT_TRUE(get_access_token(bed_.ctx, state, {}).has_value());
    EXPECT_EQ(token_requests() - before, c.refreshed_again ? 2u : 1u)
        << "expires_in " << c.expires_in.value_or(0) << " after " << c.later.count() << " s";
  }
}

// Starts with all three pieces missing and supplies one at a time, so each error shows which check
// comes next: client id, client secret, refresh token.
TEST_F(TokenRefresh, MissingPiecesFailBeforeAnyRequestInOrder) {
  bed_.ctx.oauth_defaults = {};
  (void)bed_.store->remove(std::string(kCredentialService), std::string(kRefreshTokenEntry));
  EXPECT_EQ(get().error(), kNoClientIdText);
  bed_.ctx.oauth_defaults.client_id = kFakeClientId;
  EXPECT_EQ(get().error(), kNoClientSecretText);
  bed_.ctx.oauth_defaults.client_secret = kFakeClientSecret;
  EXPECT_EQ(get().error(), kMissingRefreshTokenText);
  EXPECT_EQ(token_requests(), 0u);
}

TEST_F(TokenRefresh, RevokedGrantForgetsTheStoredSignIn) {
  bed_.put(kRefreshTokenEntry, "rt-revoked");
  // A 10 s lifetime is inside the 60 s margin, so get() must refresh instead of returning "old".
  // The entry also gives the revoked-grant cleanup something to remove from the cache.
  ASSERT_TRUE(cache_access_token(state_, *bed_.clock, "old", 10).has_value());
  auto result = get();
  ASSERT_FALSE(result.has_value());
  // The error keeps the status and the server's body after the prefix, and classify_error_kind
  // works from that text.
  EXPECT_EQ(result.error(), std::string(kRevokedGrantPrefix) + "刷新 Google token 失败：HTTP 400，" +
                                R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})");
  EXPECT_EQ(classify_error_kind(result.error()), "unauthorized");
  EXPECT_FALSE(bed_.get(kRefreshTokenEntry).has_value());
  EXPECT_FALSE(bed_.get(kUserProfileEntry).has_value());
  EXPECT_FALSE(state_.cache.access_token.has_value());
  // With the entry gone, the next call fails on the missing refresh token instead of sending the
  // refused one again.
  EXPECT_EQ(get().error(), kMissingRefreshTokenText);
}

// A 401 about the client says nothing against the grant, so the refresh token and the profile must
// survive it.
TEST_F(TokenRefresh, OtherRefusalsKeepTheSignIn) {
  google_.push_token_reply({401, R"({"error":"invalid_client"})"});
  auto result = get();
  EXPECT_EQ(result.error(), R"(刷新 Google token 失败：HTTP 401，{"error":"invalid_client"})");
  EXPECT_EQ(bed_.get(kRefreshTokenEntry), "rt-1");
  EXPECT_TRUE(bed_.get(kUserProfileEntry).has_value());
}

// A refresh takes the access token from the reply but leaves the stored refresh token as it was,
// even when the reply carries another.
TEST_F(TokenRefresh, NewRefreshTokenInAReplyIsNotStored) {
  google_.push_token_reply({200, R"({"access_token":"a9","expires_in":3600,"refresh_token":"rt-other"})"});
  EXPECT_EQ(get().value_or("?"), "a9");
  EXPECT_EQ(bed_.get(kRefreshTokenEntry), "rt-1");
}

TEST_F(TokenRefresh, BrokenCacheLock) {
  state_.mutex.mark_broken();
  EXPECT_EQ(get().error(), kPoisonedLockText);
  // The broken lock is noticed before the network is used.
  EXPECT_EQ(token_requests(), 0u);
}

// A gated reply is held by the server until release_token_gate(). Waiting for the gate first
// ensures the refresh is on the wire when the sign-out runs; without that wait the sign-out could
// come first and the test would check a different order.
TEST_F(TokenRefresh, SignOutDuringRefreshLeavesTheCacheEmpty) {
  google_.push_token_reply({200, R"({"access_token":"late","expires_in":3600})", /*gated=*/true});
  auto pending = std::async(std::launch::async, [&] { return get(); });
  ASSERT_TRUE(google_.wait_token_gate_reached());
  ASSERT_TRUE(forget_stored_credentials(bed_.ctx, state_).has_value());
  google_.release_token_gate();
  auto result = pending.get();
  EXPECT_EQ(result.value_or("?"), "late") << "the caller still gets its token";
  EXPECT_FALSE(state_.cache.access_token.has_value()) << "a signed-out cache stays empty";
}

// The data folder, whose next lookup waits until it is let go: holds a sign-out
// between its first emptying of the cache and the deletes.
class PausingAppPaths final : public AppPaths {
 public:
  explicit PausingAppPaths(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // The lock is shared with arm(), wait_paused() and resume(), which run on another thread. The
  // method is const, which is why the flags and the synchronisation members are mutable.
  Result<std::filesystem::path> app_data_dir() const override {
    std::unique_lock lock(mutex_);
    if (armed_) {
      // Disarmed before waiting, so one lookup is held and later ones pass. The wait releases
      // mutex_, which lets a lookup from another thread through while the first is still parked.
      armed_ = false;
      paused_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return !paused_; });
    }
    return dir_;
  }
  Result<std::filesystem::path> app_local_data_dir() const override { return dir_; }
  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }
  void wait_paused() const {
    std::unique_lock lock(mutex_);
    // The predicate makes this return at once if the lookup parked before this call, so that an
    // earlier notification is not missed.
    cv_.wait(lock, [&] { return paused_; });
  }
  void resume() {
    std::lock_guard lock(mutex_);
    paused_ = false;
    cv_.notify_all();
  }

 private:
  std::filesystem::path dir_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  mutable bool armed_ = false;
  mutable bool paused_ = false;
};

// Covers a refresh that both begins and finishes inside a sign-out. Emptying the cache once at the
// start would not be enough, since the refresh fills it again before the stored token is deleted.
TEST_F(TokenRefresh, ARefreshBegunDuringASignOutLeavesTheCacheEmpty) {
  auto paths = std::make_shared<PausingAppPaths>(bed_.dir.path());
  bed_.ctx.paths = paths;
  // Armed before the sign-out starts, so that its lookup is the one held and not the one made by
  // get() below.
  paths->arm();
  auto sign_out = std::async(std::launch::async, [&] { return forget_stored_credentials(bed_.ctx, state_); });
  paths->wait_paused();
  // The cache is empty and the refresh token still stored: a pass's refresh now
  // reads it and is answered before the sign-out deletes it.
  EXPECT_EQ(get().value_or("?"), "access-1");
  paths->resume();
  // Joins the sign-out before the cache is read directly, without the state's lock.
  ASSERT_TRUE(sign_out.get().has_value());
  EXPECT_FALSE(bed_.get(kRefreshTokenEntry).has_value());
  EXPECT_FALSE(state_.cache.access_token.has_value()) << "signed out, yet a working token stays cached";
  EXPECT_EQ(get().error(), kMissingRefreshTokenText);
}

TEST_F(TokenRefresh, ConcurrentCallersShareOneRefresh) {
  // The first refresh waits on the wire while five more callers find the cache empty.
  google_.push_token_reply({200, R"({"access_token":"shared","expires_in":3600})", /*gated=*/true});
  std::vector<std::future<GoogleResult<std::string>>> callers;
  callers.push_back(std::async(std::launch::async, [&] { return get(); }));
  ASSERT_TRUE(google_.wait_token_gate_reached());
  for (int i = 0; i < 5; ++i) callers.push_back(std::async(std::launch::async, [&] { return get(); }));
  // Gives the five callers time to reach the wait. One that arrives after the release still finds
  // "shared" in the cache, so a slow machine does not change the result.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  google_.release_token_gate();
  for (auto& caller : callers) EXPECT_EQ(caller.get().value_or("?"), "shared");
  EXPECT_EQ(token_requests(), 1u);
  EXPECT_EQ(get().value_or("?"), "shared");
}

// Callers that joined a refresh get its error too, without a request of their own. The error lasts
// only for that refresh: the queued 503 is used up, and the next call asks again and succeeds.
TEST_F(TokenRefresh, WaitingCallersShareTheRefreshFailureAndTheNextCallTriesAgain) {
  google_.push_token_reply({503, R"({"error":"backend_error"})", /*gated=*/true});
  auto first = std::async(std::launch::async, [&] { return get(); });
  ASSERT_TRUE(google_.wait_token_gate_reached());
  auto second = std::async(std::launch::async, [&] { return get(); });
  // The second caller has to be waiting before the gate opens. Arriving later, it would start its
  // own refresh and get a token instead of the shared 503.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  google_.release_token_gate();
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_FALSE(a.has_value());
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(a.error().status, 503);
  EXPECT_EQ(b.error().text, a.error().text);
  EXPECT_EQ(token_requests(), 1u);
  EXPECT_EQ(get().value_or("?"), "access-1") << "a failed refresh is not remembered";
}

// The first refresh belongs to the account that signed out. The new sign-in gets "access-1" while
// the gate is still closed, which shows it neither joined nor waited for that refresh.
TEST_F(TokenRefresh, ASignOutDuringARefreshLetsTheNextSignInRefreshAfresh) {
  google_.push_token_reply({200, R"({"access_token":"old-account","expires_in":3600})", /*gated=*/true});
  auto pending = std::async(std::launch::async, [&] { return get(); });
  ASSERT_TRUE(google_.wait_token_gate_reached());
  ASSERT_TRUE(forget_stored_credentials(bed_.ctx, state_).has_value());
  bed_.put(kRefreshTokenEntry, "rt-1");
  // A caller of the new sign-in does not wait for the old one's refresh.
  EXPECT_EQ(get().value_or("?"), "access-1");
  google_.release_token_gate();
  EXPECT_EQ(pending.get().value_or("?"), "old-account");
  // The old refresh finished last, yet its token went to its own caller and did not replace the
  // new account's.
  EXPECT_EQ(state_.cache.access_token, "access-1");
}

// The refusal concerns "rt-1", but "rt-new" is stored by the time it arrives. The waiting caller
// still gets the revoked-grant error, while the cleanup must leave the newer token, profile and
// cache alone.
TEST_F(TokenRefresh, RevokedGrantAfterANewSignInKeepsTheNewSignIn) {
  google_.push_token_reply({400, R"({"error":"invalid_grant"})", /*gated=*/true});
  auto pending = std::async(std::launch::async, [&] { return get(); });
  ASSERT_TRUE(google_.wait_token_gate_reached());
  // A new sign-in lands while the old token's refresh is on the wire.
  const StoredUserProfile bob{"Bob", "bob@example.com", std::nullopt};
  ASSERT_TRUE(store_refresh_token(bed_.ctx, "rt-new").has_value());
  ASSERT_TRUE(store_user_profile(bed_.ctx, bob).has_value());
  ASSERT_TRUE(cache_access_token(state_, *bed_.clock, "fresh", 3600).has_value());
  google_.release_token_gate();
  auto result = pending.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().text.starts_with(kRevokedGrantPrefix)) << result.error();
  EXPECT_EQ(bed_.get(kRefreshTokenEntry), "rt-new");
  EXPECT_EQ(bed_.get(kUserProfileEntry), encode_stored_user_profile(bob));
  EXPECT_EQ(state_.cache.access_token, "fresh");
}

// Here the new sign-in touches the cache alone. A refresh begun before that write returns its
// token to its caller but must not store it over the newer one.
TEST_F(TokenRefresh, NewSignInDuringRefreshIsNotOverwritten) {
  google_.push_token_reply({200, R"({"access_token":"stale","expires_in":3600})", /*gated=*/true});
  auto pending = std::async(std::launch::async, [&] { return get(); });
  ASSERT_TRUE(google_.wait_token_gate_reached());
  ASSERT_TRUE(cache_access_token(state_, *bed_.clock, "signed-in", 3600).has_value());
  google_.release_token_gate();
  EXPECT_EQ(pending.get().value_or("?"), "stale");
  EXPECT_EQ(state_.cache.access_token, "signed-in");
}

// Matching looks for either phrase anywhere in the text and ignores case. "invalid grant" with a
// space is not the error code and does not count, since a match costs the user the stored sign-in.
TEST(RevokedGrant, Recognition) {
  struct Case {
    std::string text;
    bool revoked;
  };
  const std::vector<Case> cases = {
      {R"(刷新 Google token 失败：HTTP 400，{"error":"invalid_grant"})", true},
      {"... INVALID_GRANT ...", true},
      {"Token has been expired or revoked.", true},
      {"To\u212Aen has been expired or revoked.", true},  // KELVIN SIGN lowers to "k"
      {R"(刷新 Google token 失败：HTTP 401，{"error":"invalid_client"})", false},
      {"invalid grant", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_revoked_grant_error(c.text), c.revoked) << c.text;
}

TEST(TokenCache, StoreClearAndBrokenLock) {
  ManualClock clock;
  GoogleTasksState state;
  EXPECT_TRUE(clear_access_token(state).has_value()) << "emptying an empty cache succeeds";
  ASSERT_TRUE(cache_access_token(state, clock, "t", std::nullopt).has_value());
  // The manual clock stands still between the store and the check, so the expiry can be compared
  // exactly. A missing lifetime counts as 3600 s, and the largest one is cut to the cap before it
  // is added.
  EXPECT_EQ(*state.cache.expires_at, clock.monotonic() + seconds(3600));
  ASSERT_TRUE(cache_access_token(state, clock, "t", std::numeric_limits<std::uint64_t>::max()).has_value());
  EXPECT_EQ(*state.cache.expires_at, clock.monotonic() + seconds(kMaxTokenLifetimeSeconds));
  ASSERT_TRUE(clear_access_token(state).has_value());
  EXPECT_FALSE(state.cache.access_token.has_value());
  EXPECT_FALSE(state.cache.expires_at.has_value());

  state.mutex.mark_broken();
  EXPECT_EQ(cache_access_token(state, clock, "t", 1).error(), kPoisonedLockText);
  EXPECT_EQ(clear_access_token(state).error(), kPoisonedLockText);
  // With a broken lock, discarding fails as well, whatever serial is passed.
  EXPECT_EQ(discard_access_token(state, 0).error(), kPoisonedLockText);
}

// Tokens are told apart by serial. A claim gives either the cached token's serial or, when a
// refresh is needed, a lead that finish_refresh() must be given back.
TEST(TokenCache, ARefusedTokenIsDroppedOnlyWhileItIsTheCachedOne) {
  ManualClock clock;
  GoogleTasksState state;
  ASSERT_TRUE(cache_access_token(state, clock, "t1", 3600).has_value());
  // The serial is taken while t1 is cached, as a caller would keep it alongside the token it was
  // handed.
  const std::uint64_t handed_t1 = claim_access_token(state, clock)->serial;
  ASSERT_NE(handed_t1, 0u);
  // Two calls were handed t1 and both are refused: the first drops it, a refresh
  // caches t2, and the second refusal of t1 leaves t2 alone.
  ASSERT_TRUE(discard_access_token(state, handed_t1).has_value());
  EXPECT_FALSE(state.cache.access_token.has_value());
  auto claim = claim_access_token(state, clock);
  ASSERT_TRUE(claim.has_value());
  ASSERT_TRUE(claim->lead);
  finish_refresh(state, clock, claim->lead, std::string("t2"), 3600);
  ASSERT_TRUE(discard_access_token(state, handed_t1).has_value());
  EXPECT_EQ(state.cache.access_token, "t2");
  // A refusal of t2 itself drops it.
  ASSERT_TRUE(discard_access_token(state, claim->lead->serial).has_value());
  EXPECT_FALSE(state.cache.access_token.has_value());
}

}  // namespace
}  // namespace vornu::google_tasks
