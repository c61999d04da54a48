#include "sync_engine/sync_errors.h"

namespace vornu::sync_engine {

std::string classify_sync_error(const GoogleFailure& failure) {
  switch (failure.kind) {
    case GoogleFailureKind::kAuth:
    case GoogleFailureKind::kNotSignedIn: return "auth_required";
    case GoogleFailureKind::kConnect:
    case GoogleFailureKind::kDns: return "offline";
    case GoogleFailureKind::kTimeout: return failure.after_head ? "error" : "offline";
    case GoogleFailureKind::kHttp:
      if (failure.status == 401) return "auth_required";
      if (failure.status == 403) return is_rate_limit_reason(failure.reason) ? "error" : "forbidden";
      if (failure.status == 404) return "not_found";
      return "error";
    default: return "error";
  }
}

bool is_retryable(const GoogleFailure& failure) {
  const std::string category = classify_sync_error(failure);
  if (category != "error" && category != "offline") return false;
  if (failure.kind != GoogleFailureKind::kHttp) return true;
  switch (failure.status) {
    case 400:
    case 409:
    case 412:
    case 413:
    case 422: return false;
    default: return true;
  }
}

}  // namespace vornu::sync_engine
