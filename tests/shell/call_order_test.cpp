// Calls that arrive out of order are handed on in the order the page made them, and a
// call that never comes holds the later ones back for one gap only.
#include "shell/call_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornu::shell {
namespace {

using namespace std::chrono_literals;

struct Recorder {
  CallOrder order{1000ms};
  std::vector<std::string> delivered;
  CallOrder::Clock::time_point t0 = CallOrder::Clock::now();

  bool call(const std::string& page, std::uint64_t seq, std::chrono::milliseconds at = 0ms) {
    return order.submit(page, seq, [this, page, seq] { delivered.push_back(page + std::to_string(seq)); }, t0 + at);
  }
};

TEST(CallOrderTest, ALateCallHoldsBackTheLaterOnesOfItsPageOnly) {
  Recorder r;
  r.call("a", 1);
  r.call("a", 2);
  r.call("b", 0);
  EXPECT_EQ(r.order.waiting("a"), 2u);
  EXPECT_EQ(r.delivered, std::vector<std::string>{"b0"});
  r.call("a", 0);
  EXPECT_EQ(r.delivered, (std::vector<std::string>{"b0", "a0", "a1", "a2"}));
  EXPECT_EQ(r.order.waiting("a"), 0u);
  r.call("a", 3);
  r.call("a", 1);  // a repeated number is not lost
  EXPECT_EQ(r.delivered, (std::vector<std::string>{"b0", "a0", "a1", "a2", "a3", "a1"}));
}

TEST(CallOrderTest, CallsWaitingForAMissingOneGoOnAfterOneGapAndOneCheckIsAskedAtATime) {
  Recorder r;
  EXPECT_TRUE(r.call("a", 1, 0ms));    // the first wait asks for a check
  EXPECT_FALSE(r.call("b", 2, 10ms));  // one is due already
  EXPECT_TRUE(r.order.release_stalled(r.t0 + 999ms));
  EXPECT_TRUE(r.delivered.empty());
  // "a" has waited a whole gap; "b" has not and waits on.
  EXPECT_TRUE(r.order.release_stalled(r.t0 + 1000ms));
  EXPECT_EQ(r.delivered, std::vector<std::string>{"a1"});
  EXPECT_FALSE(r.order.release_stalled(r.t0 + 1010ms));
  EXPECT_EQ(r.delivered, (std::vector<std::string>{"a1", "b2"}));
  // The skipped call, should it come after all, is still handed on; later ones flow.
  r.call("a", 0, 1100ms);
  r.call("a", 2, 1100ms);
  EXPECT_EQ(r.delivered, (std::vector<std::string>{"a1", "b2", "a0", "a2"}));
  // Nothing waits, so the next wait asks for a check again.
  EXPECT_TRUE(r.call("a", 4, 1200ms));
}

TEST(CallOrderTest, TheGapCountsFromTheLastCallHandedOn) {
  Recorder r;
  r.call("a", 1, 0ms);
  r.call("a", 3, 0ms);
  EXPECT_TRUE(r.order.release_stalled(r.t0 + 1000ms));  // 0 skipped; 1 goes, 3 waits for 2
  EXPECT_EQ(r.delivered, std::vector<std::string>{"a1"});
  EXPECT_TRUE(r.order.release_stalled(r.t0 + 1500ms));
  EXPECT_EQ(r.delivered, std::vector<std::string>{"a1"});
  r.call("a", 2, 1600ms);
  EXPECT_EQ(r.delivered, (std::vector<std::string>{"a1", "a2", "a3"}));
}

}  // namespace
}  // namespace vornu::shell
