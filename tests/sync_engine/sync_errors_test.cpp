#include "sync_engine/sync_errors.h"

#include <gtest/gtest.h>

namespace vornu::engine_tests {
namespace {

TEST(SyncErrors, CategoriesByFirstMatchingRule) {
  const std::pair<const char*, const char*> cases[] = {
      {"新增 Google 任务失败：HTTP 401 Unauthorized，{}", "auth_required"},
      {"Token refresh said invalid_grant", "auth_required"},
      {"HTTP 401 with a Connection reset", "auth_required"},
      {"更新 Google 任务失败：HTTP 403 Forbidden，{}", "forbidden"},
      {"http 404 and a timeout", "not_found"},
      {"获取 Google 任务列表失败：无法连接 Google 服务：x", "offline"},
      {"error sending request for url", "offline"},
      {"DNS lookup failed", "offline"},
      {"dnssec trouble", "offline"},
      {"Operation TIMEOUT", "offline"},
      {"Connection refused", "offline"},
      {"HTTP 500 Internal Server Error", "error"},
      {"HTTP401 without the blank", "error"},
      {"", "error"},
  };
  for (const auto& [text, category] : cases) EXPECT_EQ(sync_engine::classify_sync_error(text), category) << text;
}

}  // namespace
}  // namespace vornu::engine_tests
