#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>

#include "common/app_handle.h"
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
  Runtime runtime;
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
  Runtime runtime;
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

// The runtime is its application's: copies of a handle number their tasks in one
// sequence, another handle starts its own, and commands count apart from blocking jobs.
TEST(Runtime, EachApplicationNumbersItsOwnTasks) {
  auto throwing = []() -> int { throw std::runtime_error("x"); };
  auto failure = [&](const AppHandle& app) {
    auto outcome = app.runtime->run_blocking(throwing);
    return outcome ? std::string("no failure") : outcome.error();
  };
  AppHandle first;
  const AppHandle copy = first;
  AppHandle second;
  EXPECT_EQ(failure(first), "task 1 panicked with message \"x\"");
  EXPECT_EQ(failure(copy), "task 2 panicked with message \"x\"");
  EXPECT_EQ(failure(second), "task 1 panicked with message \"x\"");
  EXPECT_EQ(first.runtime->next_command_task_id(), 1u);
  EXPECT_EQ(second.runtime->next_command_task_id(), 1u);
  EXPECT_EQ(copy.runtime->next_command_task_id(), 2u);
}

TEST(Runtime, AStoppedPoolCancels) {
  GrowingPool pool;
  pool.stop();
  EXPECT_FALSE(pool.post([] {}));
  EXPECT_EQ(cancelled_task_text(9), "task 9 was cancelled");
}

}  // namespace
}  // namespace vornu
