#pragma once
// The submit_feedback command's body. Its declaration lets only the window "main" call
// it, after `body` has been read as a JSON string (so a call without a usable body gets
// the argument error from any window). No busy flag, no lock: feedback may go out while
// an update check, download or installation runs, and several submissions at once.
#include <functional>
#include <string>
#include <string_view>

#include "common/app_handle.h"
#include "common/json.h"
#include "common/result.h"
#include "product_api/feedback_submission.h"

namespace vornu::product_api {

// Submits `body` with the running version as one job on the blocking pool: the
// FeedbackResult object of an answered post (whatever its `success`), the submission's
// error code, or "INTERNAL_ERROR" when the job throws or is cancelled.
Result<json::OrderedJson> submit_feedback_command(const AppHandle& app, std::string body);

// The same frame around another submission (tests: one that throws).
using FeedbackSubmission =
    std::function<Result<FeedbackResult>(const AppHandle& app, std::string_view body, std::string_view version)>;
Result<json::OrderedJson> submit_feedback_command_using(const AppHandle& app, std::string body, FeedbackSubmission submit);

}  // namespace vornu::product_api
