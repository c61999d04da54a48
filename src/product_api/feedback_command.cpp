#include "product_api/feedback_command.h"

#include "app_context/embedded_config.h"
#include "product_api/feedback_submission.h"
#include "product_api/product_command.h"

namespace vornu::product_api {
namespace {

// The version the document must name, as the embedded configuration declares it.
const std::string& running_version() {
  static const std::string version = [] {
    if (auto config = app_context::load_embedded_config()) {
      if (auto info = app_context::load_package_info(*config)) return info->version.to_string();
    }
    return std::string();
  }();
  return version;
}

}  // namespace

Result<json::OrderedJson> submit_feedback_command(const AppHandle& app, std::string body) {
  return submit_feedback_command_using(app, std::move(body), &submit_feedback);
}

Result<json::OrderedJson> submit_feedback_command_using(const AppHandle& app, std::string body, FeedbackSubmission submit) {
  // The job owns copies: it may outlive this call when the runtime cancels the wait.
  return run_product_job(app, [app, body = std::move(body), submit = std::move(submit)]() -> Result<json::OrderedJson> {
    auto result = submit(app, body, running_version());
    if (!result) return fail(std::move(result.error()));
    return feedback_result_json(*result);
  });
}

}  // namespace vornu::product_api
