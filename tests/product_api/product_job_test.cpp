// The frame of the product commands: a job that throws answers "INTERNAL_ERROR",
// never the runtime's task text or a crash, and the frame stays usable after it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "google_tasks/account_testbed.h"
#include "product_api/feedback_command.h"
#include "product_api/product_command.h"

namespace vornu::product_api {
namespace {

class ProductJob : public ::testing::Test {
 protected:
  AppHandle& app() { return bed_.ctx; }
  google_tasks::AccountTestbed bed_;
};

TEST_F(ProductJob, AFeedbackSubmissionThatThrowsAnswersInternalError) {
  struct Thrower {
    const char* what;
    FeedbackSubmission submit;
  };
  const Thrower throwers[] = {
      {"a standard exception",
       [](const AppHandle&, std::string_view, std::string_view) -> Result<FeedbackResult> {
         throw std::runtime_error("the post broke");
       }},
      {"something that is no exception class",
       [](const AppHandle&, std::string_view, std::string_view) -> Result<FeedbackResult> { throw 7; }},
      {"an allocation failure",
       [](const AppHandle&, std::string_view, std::string_view) -> Result<FeedbackResult> { throw std::bad_alloc(); }},
  };
  for (const auto& t : throwers) {
    SCOPED_TRACE(t.what);
    auto answer = submit_feedback_command_using(app(), "{}", t.submit);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), kInternalError);
  }

  // The frame carries on: the next job's own answer, value or error, comes through unchanged.
  std::string seen_body;
  auto answered = submit_feedback_command_using(
      app(), "{\"x\":1}", [&](const AppHandle&, std::string_view body, std::string_view) -> Result<FeedbackResult> {
        seen_body = std::string(body);
        return fail(std::string("NETWORK_ERROR"));
      });
  ASSERT_FALSE(answered.has_value());
  EXPECT_EQ(answered.error(), "NETWORK_ERROR");
  EXPECT_EQ(seen_body, "{\"x\":1}");
}

TEST_F(ProductJob, TheFrameTurnsAThrowIntoInternalErrorAndPassesAnswersThrough) {
  auto thrown = run_product_job(app(), []() -> Result<json::OrderedJson> { throw std::logic_error("no"); });
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error(), kInternalError);

  auto value = run_product_job(app(), []() -> Result<json::OrderedJson> { return json::OrderedJson{{"ok", true}}; });
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(json::write(*value), R"({"ok":true})");
}

}  // namespace
}  // namespace vornu::product_api
