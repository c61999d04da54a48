// Calls that arrive out of order are handed on in the order the page made them.
#include "shell/call_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornu::shell {
namespace {

TEST(CallOrderTest, ALateCallHoldsBackTheLaterOnesOfItsPageOnly) {
  CallOrder order;
  std::vector<std::string> delivered;
  auto call = [&](const std::string& page, std::uint64_t seq) {
    order.submit(page, seq, [&delivered, page, seq] { delivered.push_back(page + std::to_string(seq)); });
  };
  call("a", 1);
  call("a", 2);
  call("b", 0);
  EXPECT_EQ(order.waiting("a"), 2u);
  EXPECT_EQ(delivered, std::vector<std::string>{"b0"});
  call("a", 0);
  EXPECT_EQ(delivered, (std::vector<std::string>{"b0", "a0", "a1", "a2"}));
  EXPECT_EQ(order.waiting("a"), 0u);
  call("a", 3);
  call("a", 1);  // a repeated number is not lost
  EXPECT_EQ(delivered, (std::vector<std::string>{"b0", "a0", "a1", "a2", "a3", "a1"}));
}

}  // namespace
}  // namespace vornu::shell
