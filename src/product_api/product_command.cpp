#include "product_api/product_command.h"

#include "common/app_handle.h"
#include "common/runtime.h"

namespace vornu::product_api {

Result<json::OrderedJson> run_product_job(const AppHandle& app, ProductJob job) {
  // The runtime's own failure (a throw, a cancellation) is the outer error; the
  // job's error text travels inside its value.
  auto ran = app.runtime->run_blocking([job = std::move(job)]() mutable { return job(); });
  if (!ran) return fail(std::string(kInternalError));
  return std::move(*ran);
}

}  // namespace vornu::product_api
