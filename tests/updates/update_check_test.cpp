// The update check against the HTTPS stand-in: what it asks, what it answers and
// what it leaves on offer.
#include <gtest/gtest.h>

#include <future>

#include "product_api/product_client.h"
#include "update_testbed.h"
#include "updates/update_check.h"

namespace vornu::updates {
namespace {

using namespace std::chrono_literals;
using testing::release_object;
using testing::ScriptedReply;
using testing::UpdateTestbed;

// Runs check_product_update against scripted replies and compares both its answer and the state it
// leaves in the service. Where a test uses a bed, it scripts the reply before the check, because
// the reply has to be in place when the request arrives. outcome_text turns a result into one
// string, so a table row can hold a release, no update or an error code in one field. Afterwards
// the tests look at the offered release, the busy flag or the number of requests the server
// recorded.
std::string outcome_text(const Result<std::optional<Release>>& r) {
  if (!r) return r.error();
  // A release is written as JSON and so starts with a brace, unlike "null" and the error codes.
  // The reply table relies on that to tell a new offer from a kept one.
  return *r ? release_json(**r) : "null";
}

TEST(UpdateCheck, RequestOnTheWire) {
  UpdateTestbed bed;
  bed.answer_manifest(release_object());
  ASSERT_TRUE(check_product_update(bed.shell, *bed.app, false).has_value());
  const auto requests = bed.product.requests_to(testing::kLatestPath);
  // Stops the test on a wrong count, since requests[0] below needs an element.
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.query, "platform=windows&arch=x64");
  EXPECT_EQ(r.header("Cache-Control"), "no-cache");
  EXPECT_EQ(r.header("User-Agent"), "Vornu/0.1.48");
  EXPECT_EQ(r.header("Accept"), "*/*");
  EXPECT_EQ(r.headers.count("Accept-Encoding"), 0u);
}

TEST(UpdateCheck, RepliesAndTheOfferTheyLeave) {
  // 0.1.50 differs from the 0.1.49 that the successful row answers, so the two offers can be told
  // apart. That row ends with 0.1.49 on offer, so a new answer replaces the old offer even when
  // its version is lower.
  const auto kept = release_object("0.1.50");
  // Newer than the running 0.1.48, so the refusal of this release comes from the spelling of its
  // platform and not from its version.
  auto windows = release_object("0.2.0");
  windows["platform"] = "Windows";
  auto undecodable = release_object();
  undecodable.erase("fileSize");
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::string answer;          // the release's JSON, "null" or the code
    bool offer_after;            // true: `kept` still on offer (or the new release when answered)
  };
  const auto newer = release_object("0.1.49");
  const std::vector<Case> cases = {
      {"201 with a manifest", {.status = 201, .body = testing::manifest_text(newer)}, release_json(testing::decoded(newer)), true},
      {"204 empty", {.status = 204}, "INVALID_RESPONSE", true},
      {"301 with Location",
       {.status = 301, .headers = {{"Location", "https://product.test/elsewhere"}}, .body = "{}"},
       "CHECK_FAILED", true},
      {"304", {.status = 304}, "CHECK_FAILED", true},
      {"ok false and an undecodable release",
       {.body = json::write(json::Json{{"ok", false}, {"schemaVersion", 1u}, {"release", undecodable}})},
       "INVALID_RESPONSE", true},
      {"schemaVersion 2", {.body = json::write(json::Json{{"ok", true}, {"schemaVersion", 2u}})}, "UNSUPPORTED_SCHEMA",
       true},
      {"schemaVersion 1.0", {.body = R"({"ok":true,"schemaVersion":1.0})"}, "INVALID_RESPONSE", true},
      {"newer release for Windows (capital W)", {.body = testing::manifest_text(windows)}, "UNSUPPORTED_TARGET", true},
      {"release equal to the running version", {.body = testing::manifest_text(release_object("0.1.48"))}, "null",
       false},
      {"no release member", {.body = R"({"ok":true,"schemaVersion":1})"}, "null", false},
  };
  for (const auto& c : cases) {
    UpdateTestbed bed;
    bed.offer(kept);
    bed.product.reply(testing::kLatestPath, c.reply);
    // The redirect target holds a good manifest. If the check followed the 301, the row would
    // answer with a release instead of CHECK_FAILED, and the extra request would be seen below.
    if (c.reply.status == 301) bed.product.reply("/elsewhere", {.body = testing::manifest_text(newer)});
    EXPECT_EQ(outcome_text(check_product_update(bed.shell, *bed.app, false)), c.answer) << c.name;
    const auto& offered = bed.service().offered_release;
    // The answer decides between three endings: "null" clears the offer, a release takes its
    // place, and an error code leaves 0.1.50 untouched.
    if (!c.offer_after) {
      EXPECT_FALSE(offered.has_value()) << c.name;
    } else if (c.answer.starts_with("{")) {
      ASSERT_TRUE(offered.has_value()) << c.name;
      EXPECT_EQ(release_json(*offered), c.answer) << c.name;
    } else {
      ASSERT_TRUE(offered.has_value()) << c.name;
      EXPECT_EQ(*offered, testing::decoded(kept)) << c.name;
    }
    EXPECT_TRUE(bed.product.requests_to("/elsewhere").empty()) << c.name;
    EXPECT_FALSE(bed.service().busy.load()) << c.name;
  }
}

TEST(UpdateCheck, CertificateOutsideTheCaFileIsANetworkError) {
  UpdateTestbed bed;
  bed.answer_manifest(release_object());
  vornu::testing::TempDir other;
  auto stranger = vornu::testing::make_test_certificate(other.path(), "product.test");
  ASSERT_TRUE(stranger.has_value());
  // The new certificate also carries the name product.test, but it is not the one the server
  // presents. With it as the CA file, the server's own certificate no longer has an accepted
  // issuer.
  bed.app->endpoints.ca_file = stranger->first;
  bed.offer(release_object("0.1.50"));
  EXPECT_EQ(outcome_text(check_product_update(bed.shell, *bed.app, false)), "NETWORK_ERROR");
  EXPECT_TRUE(bed.service().offered_release.has_value());
}

TEST(UpdateCheck, OnlyTheFirstStartupCheckAsks) {
  {
    UpdateTestbed bed;
    const auto release = release_object();
    bed.answer_manifest(release);
    const std::string expected = release_json(testing::decoded(release));
    EXPECT_EQ(outcome_text(check_product_update(bed.shell, *bed.app, true)), expected);
    // A second start-up check that asked again would answer 0.1.60. It gives the first release
    // instead, and the request count stays at 1.
    bed.answer_manifest(release_object("0.1.60"));
    EXPECT_EQ(outcome_text(check_product_update(bed.shell, *bed.app, true)), expected);
    EXPECT_EQ(bed.product.requests_to(testing::kLatestPath).size(), 1u);
    EXPECT_TRUE(bed.service().offered_release.has_value());
  }
  {
    // A failed first start-up check still counts as the one that asked.
    UpdateTestbed bed;
    bed.product.reply(testing::kLatestPath, {.status = 500});
    EXPECT_EQ(outcome_text(check_product_update(bed.shell, *bed.app, true)), "CHECK_FAILED");
    bed.answer_manifest(release_object());
    // The 500 left nothing on offer, so the repeated start-up check answers "null" although a good
    // manifest now waits on the server.
    EXPECT_EQ(outcome_text(check_product_update(bed.shell, *bed.app, true)), "null");
    EXPECT_EQ(bed.product.requests_to(testing::kLatestPath).size(), 1u);
    EXPECT_FALSE(bed.service().offered_release.has_value());
    // An unmarked check asks again.
    EXPECT_NE(outcome_text(check_product_update(bed.shell, *bed.app, false)), "null");
    EXPECT_EQ(bed.product.requests_to(testing::kLatestPath).size(), 2u);
  }
}

TEST(UpdateCheck, BrokenOfferLock) {
  UpdateTestbed bed;
  bed.answer_manifest(release_object());
  bed.service().offered_lock.mark_broken();
  EXPECT_EQ(outcome_text(check_product_update(bed.shell, *bed.app, false)), "INTERNAL_ERROR");
  EXPECT_EQ(bed.product.requests_to(testing::kLatestPath).size(), 1u);  // asked first
  // Set by hand to send the next marked check down the path that answers from the offer. There the
  // broken lock is met without a request, so the count stays at 1.
  bed.service().startup_check_done = true;
  EXPECT_EQ(outcome_text(check_product_update(bed.shell, *bed.app, true)), "INTERNAL_ERROR");
  EXPECT_EQ(bed.product.requests_to(testing::kLatestPath).size(), 1u);  // at once
  EXPECT_FALSE(bed.service().busy.load());
}

TEST(UpdateCheck, TwoChecksTogether) {
  UpdateTestbed bed;
  bed.product.reply(testing::kLatestPath, {.body = testing::manifest_text(release_object()), .head_delay = 800ms});
  // The launch policy matters: a deferred task would not start until get(), and the loop below
  // would wait for a request that never comes. The future is declared after the bed, so it is
  // destroyed first and its thread cannot outlive what it refers to.
  auto first = std::async(std::launch::async, [&] { return check_product_update(bed.shell, *bed.app, false); });
  while (bed.product.requests().empty()) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(outcome_text(check_product_update(bed.shell, *bed.app, true)), "UPDATE_BUSY");
  // A start-up check turned away as busy does not count as the one that asked, unlike one that
  // failed with status 500.
  EXPECT_FALSE(bed.service().startup_check_done.load());
  // get() waits for the first check to end, so the count below is final.
  EXPECT_TRUE(first.get().has_value());
  EXPECT_EQ(bed.product.requests().size(), 1u);
}

TEST(UpdateCheck, NoServiceRegisteredIsAnInternalError) {
  shell::HeadlessShell bare;
  AppHandle app;
  EXPECT_EQ(outcome_text(check_product_update(bare, app, false)), "INTERNAL_ERROR");
}

}  // namespace
}  // namespace vornu::updates
