#pragma once
// The frame of the product-update and feedback commands: the body runs as one job
// on the application's blocking pool, and the command task waits for it. A job that
// throws or is cancelled answers "INTERNAL_ERROR", never the runtime's task text.
#include <functional>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace vornu {
struct AppHandle;
}  // namespace vornu

namespace vornu::product_api {

inline constexpr std::string_view kInternalError = "INTERNAL_ERROR";
inline constexpr std::string_view kWindowForbidden = "WINDOW_FORBIDDEN";

using ProductJob = std::function<Result<json::OrderedJson>()>;

// The job's own answer (its value or its error text unchanged), or "INTERNAL_ERROR".
Result<json::OrderedJson> run_product_job(const AppHandle& app, ProductJob job);

}  // namespace vornu::product_api
