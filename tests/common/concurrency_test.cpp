#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>

#include "common/breakable_mutex.h"
#include "common/random_id.h"
#include "common/runtime.h"

namespace vornu {
namespace {

TEST(BreakableMutex, BreaksWhenAHolderThrowsAndStaysBroken) {
  BreakableMutex mutex;
  {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard.has_value());
  }
  EXPECT_FALSE(mutex.is_broken());
  try {
    auto guard = mutex.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(mutex.is_broken());
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(mutex.lock().has_value());
  // From another thread too.
  bool taken = true;
  std::thread([&] { taken = mutex.lock().has_value(); }).join();
  EXPECT_FALSE(taken);
}

TEST(BreakableMutex, AThrowOutsideTheHoldDoesNotBreakIt) {
  BreakableMutex mutex;
  try {
    {
      auto guard = mutex.lock();
    }
    throw std::runtime_error("after the hold");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(mutex.lock().has_value());
}

TEST(RandomId, AlphabetLengthAndUniqueness) {
  std::set<std::string> seen;
  for (int i = 0; i < 20000; ++i) {
    const std::string id = random_alphanumeric(16);
    ASSERT_EQ(id.size(), 16u);
    for (char c : id) ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 20000u);
  // Every character of the alphabet appears in a large sample (no modulo gaps).
  std::set<char> chars;
  for (char c : random_alphanumeric(10000)) chars.insert(c);
  EXPECT_EQ(chars.size(), 62u);
  EXPECT_EQ(random_alphanumeric(0), "");
}

TEST(Runtime, BlockingJobsAnswerValuesOrTheFailedTaskText) {
  auto& runtime = Runtime::instance();
  auto value = runtime.run_blocking([] { return 41 + 1; });
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, 42);
  auto failed = runtime.run_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("task ")) << failed.error();
  EXPECT_TRUE(failed.error().ends_with(" panicked with message \"disk on fire\"")) << failed.error();
  auto done = runtime.run_blocking([] {});
  EXPECT_TRUE(done.has_value());
}

TEST(Runtime, BlockingPoolGrowsSoWaitersDoNotStarveOthers) {
  // Many jobs that wait for a later one: a fixed small pool would deadlock here.
  auto& runtime = Runtime::instance();
  std::atomic<bool> release{false};
  std::atomic<int> finished{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 40; ++i) {
    waiters.emplace_back([&] {
      auto r = runtime.run_blocking([&] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
      if (r) ++finished;
    });
  }
  auto releaser = runtime.run_blocking([&] { release = true; });
  EXPECT_TRUE(releaser.has_value());
  for (auto& t : waiters) t.join();
  EXPECT_EQ(finished.load(), 40);
}

TEST(Runtime, AStoppedPoolCancels) {
  GrowingPool pool;
  pool.stop();
  EXPECT_FALSE(pool.post([] {}));
  EXPECT_EQ(cancelled_task_text(9), "task 9 was cancelled");
}

}  // namespace
}  // namespace vornu
