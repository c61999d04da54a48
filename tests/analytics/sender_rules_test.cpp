// The sender may go only to its own scheme, opens no window, and reads its page's
// processed counts strictly.
#include "analytics/sender_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornu::analytics {
namespace {

// The scheme is matched without regard to case and must end at the colon, so vrnmetricsx fails.
// Host, path and query do not matter: a bare "vrnmetrics:" passes. Text without a scheme, even an
// empty one, is refused. The new-window answer is false also for addresses that the filter lets
// through.
TEST(SenderRules, OnlyTheSendersOwnSchemePassesTheNavigationFilterAndNoWindowOpens) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"vrnmetrics://localhost/index.html", true},
      {"vrnmetrics://other-host/any/path?q=1#f", true},
      {"VRNMETRICS://localhost/", true},
      {"vrnmetrics:", true},
      {"vrnmetricsx://localhost/", false},
      {"https://localhost/index.html", false},
      {"https://www.googletagmanager.com/gtag/js", false},
      {"http://127.0.0.1/", false},
      {"data:text/html,x", false},
      {"about:blank", false},
      {"file:///etc/hostname", false},
      {"ipc://localhost/analytics_status", false},
      {"vornu://localhost/", false},
      {"/index.html", false},
      {"", false},
  };
  for (const auto& [address, passes] : cases) {
    EXPECT_EQ(filter_analytics_sender_request(address), passes) << address;
    EXPECT_FALSE(refuse_sender_new_window(address)) << address;
  }
}

// One leading plus and leading zeros are accepted, so "007" reads as 7. 18446744073709551615 is
// the largest 64-bit value; one more gives no value instead of wrapping to 0.
TEST(SenderRules, AProcessedCountIsAnUnsignedDecimalThatFitsIn64Bits) {
  EXPECT_EQ(read_processed_count("0"), 0u);
  EXPECT_EQ(read_processed_count("007"), 7u);
  EXPECT_EQ(read_processed_count("+12"), 12u);
  EXPECT_EQ(read_processed_count("18446744073709551615"), 18446744073709551615u);
  for (const char* bad : {"", "+", "-1", "1.5", "1 2", "12a", " 1", "++1", "18446744073709551616",
                          "99999999999999999999"}) {
    EXPECT_EQ(read_processed_count(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace vornu::analytics
