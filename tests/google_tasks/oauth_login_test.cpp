// The whole sign-in against the stand-in Google, with a fake browser that follows
// the authorization URL and calls the redirect address.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "google_client_testbed.h"
#include "google_tasks/access_token.h"
#include "google_tasks/client_credentials.h"
#include "google_tasks/form_encoding.h"
#include "google_tasks/login_command.h"
#include "google_tasks/oauth_login.h"
#include "recording_analytics.h"
#include "sync_engine/app_settings.h"
#include "sync_engine/cache_database.h"
#include "twins/platform_twins.h"

namespace vornu::google_tasks {
namespace {

using namespace std::chrono_literals;

// A testbed with a recording browser opener and recording analytics in its context. The base class
// has already stored a refresh token, so a sign-in here starts from an existing account unless a
// test removes that token.
class SignInBed : public GoogleClientTestbed {
 public:
  SignInBed() {
    ctx.opener = opener;
    ctx.analytics = analytics;
    analytics->set_epoch("EPOCH");
  }

  // Blocks until the sign-in ends. The fake browser has to answer from elsewhere meanwhile, and
  // the 60 s default leaves room for a slow machine.
  Result<AuthStatus> sign_in(OAuthLoginArgs args = {}, std::chrono::milliseconds timeout = 60s) {
    return google_oauth_login(ctx, state, args, OAuthLoginOptions{timeout});
  }

  // Empty when no page was opened and also when more than one was, so a caller that needs the URL
  // fails in both cases.
  std::string only_opened_url() const {
    const auto opened = opener->opened();
    return opened.size() == 1 ? opened[0] : std::string();
  }

  // The vrn_auth_* events as "name surface params".
  std::vector<std::string> auth_events() const {
    std::vector<std::string> out;
    for (const auto& e : analytics->events()) {
      // The epoch is checked here and left out of the text, so the tables can compare events
      // without repeating it.
      EXPECT_EQ(e.epoch, "EPOCH");
      out.push_back(e.name + " " + e.surface + " " + json::write(e.params));
    }
    return out;
  }

  // The opener must stay declared before the browser: members are built in declaration order, and
  // the browser takes a reference to the opener.
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  testing::FakeBrowser browser{*opener};
  std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
};

// The bed is kept apart from the gtest fixture so that the analytics table can build a new one for
// each case inside a single test.
class OAuthLogin : public ::testing::Test, public SignInBed {};

TEST_F(OAuthLogin, SignsInEndToEnd) {
  auto status = sign_in();
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(json::write(auth_status_json(*status)),
            R"({"configured":true,"signed_in":true,"user_hint":"user@example.com","user_name":"Test User",)"
            R"("user_email":"user@example.com","user_picture":"https://example.com/p.png"})");

  // The authorization URL: its pairs in order, form-encoded.
  const std::string url = only_opened_url();
  const std::string redirect_uri = "http://127.0.0.1:" + url.substr(url.find("%3A%2F%2F127.0.0.1%3A") + 21,
                                                                    url.find("%2F&response_type") - url.find("%3A%2F%2F127.0.0.1%3A") - 21) + "/";
  const auto authorizations = oauth.authorization_requests();
  ASSERT_EQ(authorizations.size(), 1u);
  const auto& pairs = authorizations[0];
  ASSERT_EQ(pairs.size(), 9u);
  const char* names[] = {"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                         "code_challenge_method", "access_type", "prompt", "state"};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(pairs[i].first, names[i]);
  EXPECT_EQ(pairs[1].second, redirect_uri);
  EXPECT_EQ(pairs[8].second.size(), 32u);
  const std::string expected_url =
      google.base_url() + "/o/oauth2/v2/auth?client_id=" + form_encode(kFakeClientId) +
      "&redirect_uri=http%3A%2F%2F127.0.0.1%3A" + redirect_uri.substr(17, redirect_uri.size() - 18) +
      "%2F&response_type=code&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Ftasks+https%3A%2F%2Fwww.googleapis.com"
      "%2Fauth%2Fcalendar.calendarlist.readonly+https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar.events+openid+email"
      "+profile&code_challenge=" + pairs[4].second + "&code_challenge_method=S256&access_type=offline&prompt=consent&state=" +
      pairs[8].second;
  EXPECT_EQ(url, expected_url);

  // The exchange: in order, the same redirect_uri, PKCE checked by the stand-in.
  const auto exchanges = oauth.exchanges();
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_TRUE(exchanges[0].granted) << exchanges[0].refusal;
  // The form is read by position, which pins the order of its fields: the code is third and the
  // redirect address sixth. The code holds a slash and a plus sign, so a missed encoding step
  // would change it; a bare + would be decoded as a space.
  EXPECT_EQ(exchanges[0].form[5].second, redirect_uri);
  EXPECT_EQ(exchanges[0].form[2].second, "4/code-1+x");

  // The new token has replaced the one the testbed stored.
  EXPECT_EQ(get(kRefreshTokenEntry), "refresh-from-sign-in");
  EXPECT_EQ(get(kUserProfileEntry), R"({"name":"Test User","email":"user@example.com","picture":"https://example.com/p.png"})");
  auto cached = lookup_cached_token(state, *clock);
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->token, "signin-access-1");
  EXPECT_EQ(browser.wait_for_answer(), callback_answer("en"));
  // The length counts the body's bytes, so any change to the English page's text has to change
  // this number too.
  EXPECT_NE(browser.wait_for_answer().find("\r\nContent-Length: 186\r\n\r\n<!doctype html>"), std::string::npos);
}

TEST_F(OAuthLogin, WakingTheHandlesSignInWaitsAbandonsTheSignIn) {
  browser.before_redirect = [](const std::string&) { return std::string(); };  // never comes back
  // The wait registers only once the browser is open: keep waking until it ends.
  std::atomic<bool> ended{false};
  // The waking runs on its own thread because sign_in() blocks this one.
  std::thread exiting([&] {
    while (!ended) {
      ctx.sign_in_waits->wake_all();
      std::this_thread::sleep_for(10ms);
    }
  });
  auto status = sign_in();
  // Must be set before the join, since the thread loops until it sees the flag and join() would
  // otherwise wait forever.
  ended = true;
  exiting.join();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), kSignInAbandonedText);
}

TEST_F(OAuthLogin, AnswerPageFollowsTheInterfaceLanguage) {
  auto db = sync_engine::open_cache_database(ctx);
  ASSERT_TRUE(db.has_value()) << db.error();
  // The language goes into the cache database of the same context, where the sign-in has to find
  // it by itself: no argument passes it on.
  ASSERT_TRUE(sync_engine::store_app_setting(*db, sync_engine::app_clock(ctx), "pelmarinthLanguage", std::string("zh")).has_value());
  ASSERT_TRUE(sign_in().has_value());
  const std::string answer = browser.wait_for_answer();
  EXPECT_EQ(answer, callback_answer("zh"));
  // Differs from the 186 bytes of the English page, so the header must follow the page that is
  // sent.
  EXPECT_NE(answer.find("Content-Length: 179\r\n"), std::string::npos);
}

// One sign-in and the exact events it must leave, in order. With `stored_before` false the
// testbed's refresh token is removed first, which turns the account state from "some" to "none". A
// null `arrange` leaves the bed as it is.
struct AnalyticsCase {
  const char* name;
  std::optional<std::string> entry_point;
  bool stored_before;
  std::function<void(SignInBed&)> arrange;
  std::vector<std::string> events;
};

TEST(OAuthLoginAnalytics, Table) {
  // Only the exact text "settings" is reported as that entry point: a missing, an empty and a
  // differently cased value all become main_button. The result event names the main surface even
  // when the start was in settings. Each duration is lt_1s because no case moves the bed's clock
  // forward.
  const AnalyticsCase cases[] = {
      {"main button, some", std::nullopt, true, nullptr,
       {R"(vrn_auth_started main {"account_state":"some","entry_point":"main_button"})",
        R"(vrn_auth_result main {"duration_bucket":"lt_1s","error_code":"none","result":"success"})"}},
      {"settings, none", std::string("settings"), false, nullptr,
       {R"(vrn_auth_started settings {"account_state":"none","entry_point":"settings"})",
        R"(vrn_auth_result main {"duration_bucket":"lt_1s","error_code":"none","result":"success"})"}},
      {"cancel, other letter case", std::string("Settings"), true, [](SignInBed& t) { t.oauth.set_user_denies(true); },
       {R"(vrn_auth_started main {"account_state":"some","entry_point":"main_button"})",
        R"(vrn_auth_result main {"duration_bucket":"lt_1s","error_code":"cancelled","result":"cancelled"})"}},
      {"state failure", std::string(""), true,
       [](SignInBed& t) {
         // Swaps the state's value and keeps the rest, so state=abc&code=x becomes
         // state=forged&code=x. It needs another pair after the state: without a following & the
         // last substr would throw.
         t.browser.before_redirect = [](const std::string& url) {
           const std::size_t value = url.find("state=") + 6;
           return url.substr(0, value) + "forged" + url.substr(url.find('&', value));
         };
       },
       {R"(vrn_auth_started main {"account_state":"some","entry_point":"main_button"})",
        R"(vrn_auth_result main {"duration_bucket":"lt_1s","error_code":"unauthorized","result":"failure"})"}},
      {"time-out", std::nullopt, true,
       [](SignInBed& t) { t.browser.before_redirect = [](const std::string&) { return std::string(); }; },
       {R"(vrn_auth_started main {"account_state":"some","entry_point":"main_button"})",
        R"(vrn_auth_result main {"duration_bucket":"lt_1s","error_code":"timeout","result":"failure"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bed per case keeps events, tokens and browser hooks from leaking into the next one.
    SignInBed bed;
    if (!c.stored_before) (void)bed.store->remove(std::string(kCredentialService), std::string(kRefreshTokenEntry));
    if (c.arrange) c.arrange(bed);
    // Only the time-out case waits out its short wait; the others end by themselves,
    // and a slow machine (a sanitizer build beside other suites) must not turn them
    // into time-outs.
    const auto wait = std::string(c.name) == "time-out" ? 500ms : 60'000ms;
    auto status = google_oauth_login(bed.ctx, bed.state, {std::nullopt, std::nullopt, c.entry_point}, OAuthLoginOptions{wait});
    (void)bed.browser.wait_for_answer();
    EXPECT_EQ(bed.auth_events(), c.events);
    if (std::string(c.name) == "state failure") {
      ASSERT_FALSE(status.has_value());
      EXPECT_EQ(status.error(), kStateMismatchText);
      EXPECT_TRUE(bed.oauth.exchanges().empty()) << "a wrong state never reaches the token endpoint";
    }
    if (std::string(c.name) == "time-out") {
      ASSERT_FALSE(status.has_value());
      EXPECT_EQ(status.error(), kCallbackTimeoutText);
    }
  }
}

// The values sit on the bucket edges and show that a lower bound belongs to its bucket: 999 ms is
// still lt_1s while 1000 ms is s1_3, and 29999 ms is s10_30 while 30000 ms is gt_30s.
TEST_F(OAuthLogin, DurationBucketsFollowTheClock) {
  for (const auto& [ms, bucket] : std::vector<std::pair<int, std::string>>{
           {999, "lt_1s"}, {1000, "s1_3"}, {29999, "s10_30"}, {30000, "gt_30s"}}) {
    // A new recorder each round, so that the events counted below are this sign-in's two: the
    // start, then the result.
    analytics = std::make_shared<RecordingAnalytics>();
    analytics->set_epoch("EPOCH");
    ctx.analytics = analytics;
    // The clock moves between the browser's opening and its redirect, inside the measured span, so
    // 30 seconds pass without real waiting. `ms = ms` copies the structured binding, which C++17
    // does not let a lambda capture by its plain name.
    browser.before_redirect = [this, ms = ms](const std::string& url) {
      clock->advance_monotonic(std::chrono::milliseconds(ms));
      return url;
    };
    ASSERT_TRUE(sign_in().has_value());
    (void)browser.wait_for_answer();
    const auto events = analytics->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].params["duration_bucket"], bucket) << ms;
  }
}

TEST_F(OAuthLogin, NoEventWithoutAnEpoch) {
  // Analytics without an epoch must drop the events but leave the sign-in itself untouched.
  analytics->set_epoch(std::nullopt);
  ASSERT_TRUE(sign_in().has_value());
  EXPECT_TRUE(analytics->events().empty());
}

// The override is still saved while the environment's id is the one sent. The secret has no rival
// in the environment here, so the given one is used, trimmed of its outer spaces.
TEST_F(OAuthLogin, EnvironmentClientIdWinsOverASavedOverride) {
  const std::string env_id = "999999999999-environmentenvironmentenvironme.apps.googleusercontent.com";
  testing::ScopedEnv env("GOOGLE_TASKS_CLIENT_ID", env_id);
  const std::string override_id = "111111111111-overrideoverrideoverrideoverride.apps.googleusercontent.com";
  auto status = sign_in({override_id, std::string("  my-secret  "), std::nullopt});
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(get(kClientIdEntry), override_id) << "the override is stored";
  EXPECT_EQ(get(kClientSecretEntry), "my-secret");
  const auto exchanges = oauth.exchanges();
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].form[0].second, env_id);
  EXPECT_EQ(exchanges[0].form[1].second, "my-secret");

  // The next refresh sends the same client id.
  google.add_valid_refresh_token("refresh-from-sign-in");
  // With the access token still cached, get_access_token could answer without a request. Clearing
  // it forces the refresh, which makes the second call to /token after the code exchange.
  ASSERT_TRUE(clear_access_token(state).has_value());
  ASSERT_TRUE(get_access_token(ctx, state).has_value());
  const auto token_requests = google.requests_to("/token");
  ASSERT_EQ(token_requests.size(), 2u);
  EXPECT_EQ(token_requests[1].form().at("grant_type"), "refresh_token");
  EXPECT_EQ(token_requests[1].form().at("client_id"), env_id);
}

TEST_F(OAuthLogin, BlankOverridesAreIgnoredAndBadOnesStopTheSignIn) {
  // The first value holds U+3000, the ideographic space, so blankness has to cover more than ASCII
  // whitespace. A blank override is neither stored nor sent.
  ASSERT_TRUE(sign_in({std::string(" \u3000 "), std::string("\t"), std::nullopt}).has_value());
  EXPECT_EQ(get(kClientIdEntry), std::nullopt);
  EXPECT_EQ(get(kClientSecretEntry), std::nullopt);
  EXPECT_EQ(oauth.exchanges().back().form[0].second, kFakeClientId);

  // The count of opened pages stays at the one from the first sign-in, so the id must be checked
  // before the browser is opened.
  auto refused = sign_in({std::string("not-a-desktop-id"), std::nullopt, std::nullopt});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kBadClientIdText);
  EXPECT_EQ(opener->opened().size(), 1u) << "no browser for a refused override";
}

TEST_F(OAuthLogin, NoRefreshTokenAnywhereFailsBeforeAnythingIsKept) {
  (void)store->remove(std::string(kCredentialService), std::string(kRefreshTokenEntry));
  // With the stored token removed and none in Google's answer, later refreshes would have nothing
  // to use. The exchange itself succeeds, so the checks below make sure that its access token and
  // profile are not kept either.
  oauth.set_refresh_token(std::nullopt);
  auto status = sign_in();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), kMissingRefreshTokenText);
  EXPECT_EQ(get(kUserProfileEntry), std::nullopt);
  auto cached = lookup_cached_token(state, *clock);
  // The lookup itself succeeds; an empty cache shows as a missing token, not as an error.
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->token, std::nullopt);
  EXPECT_EQ(analytics->events().back().params["error_code"], "unknown");
}

TEST_F(OAuthLogin, WithoutANewRefreshTokenTheStoredOneIsKept) {
  oauth.set_refresh_token(std::nullopt);
  oauth.set_user_info(500, "down");
  put(kUserProfileEntry, R"({"name":"Earlier","email":"e@x","picture":null})");
  auto status = sign_in();
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(get(kRefreshTokenEntry), kStoredRefreshToken);
  EXPECT_EQ(status->user_name, "Earlier") << "a failing user-info request leaves the stored profile";
}

TEST_F(OAuthLogin, ProfileMergesUserInfoOverClaims) {
  // {"name":"Claim","email":"claim@x","picture":"claim.png"}
  oauth.set_id_token("h.eyJuYW1lIjoiQ2xhaW0iLCJlbWFpbCI6ImNsYWltQHgiLCJwaWN0dXJlIjoiY2xhaW0ucG5nIn0.s");
  // An empty string counts as a value and replaces the claim's name, while a null email and an
  // absent picture fall back to the claims.
  oauth.set_user_info(200, R"({"name":"","email":null})");
  auto status = sign_in();
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(get(kUserProfileEntry), R"({"name":"","email":"claim@x","picture":"claim.png"})");
}

TEST_F(OAuthLogin, AnEmptyUserInfoStillReplacesTheStoredProfile) {
  put(kUserProfileEntry, R"({"name":"Earlier","email":"e@x","picture":null})");
  // A successful answer without fields differs from a failed request: it overwrites the earlier
  // profile with nulls, where a 500 leaves it in place.
  oauth.set_user_info(200, "{}");
  auto status = sign_in();
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(get(kUserProfileEntry), R"({"name":null,"email":null,"picture":null})");
  EXPECT_EQ(status->user_email, std::nullopt);
}

TEST_F(OAuthLogin, CommandDecodesArgumentsAndAnswersTheStatus) {
  // The arguments' decoding is the declaration's (tests/lib/command_table_test.cpp).
  const OAuthLoginArgs args{std::nullopt, std::nullopt, "settings"};
  // A browser that cannot be opened ends the sign-in at once, and the opener's own text reaches
  // the command's caller unchanged.
  opener->set_failure("no browser");
  auto failed = google_oauth_login_command(ctx, state, args);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "no browser");
}

}  // namespace
}  // namespace vornu::google_tasks
