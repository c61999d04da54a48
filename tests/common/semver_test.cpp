#include "common/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornu {
namespace {

TEST(SemVer, AcceptsTheStandardsForms) {
  for (const char* text : {"0.0.0", "0.1.48", "1.2.3", "10.20.30", "1.2.3-beta.1+build.5", "1.0.0-alpha",
                           "1.0.0-0.3.7", "1.0.0-x.7.z.92", "1.0.0+20130313144700", "1.0.0-alpha+001",
                           "1.0.0-x-y-z.--", "18446744073709551615.0.0"}) {
    auto v = parse_semver(text);
    ASSERT_TRUE(v) << text << ": " << v.error();
    EXPECT_EQ(v->to_string(), text);
  }
  auto v = parse_semver("1.2.3-beta.1+build.5");
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"beta", "1"}));
  EXPECT_EQ(v->build_metadata, (std::vector<std::string>{"build", "5"}));
}

TEST(SemVer, RefusesEverythingElse) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", " 1.2.3", "1.2.3 ", "01.2.3", "1.02.3", "1.2.03",
                           "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3+a..b", "1.2.3-a_b", "1.2.-3",
                           "-1.2.3", "1.2.3-ü", "18446744073709551616.0.0", "a.b.c", "1..3", "unknown"}) {
    EXPECT_FALSE(parse_semver(text)) << text;
  }
  // Leading zeros are allowed in build metadata and in alphanumeric pre-release identifiers.
  EXPECT_TRUE(parse_semver("1.2.3+001"));
  EXPECT_TRUE(parse_semver("1.2.3-0a"));
}

TEST(SemVer, OrdersByPrecedence) {
  const std::vector<const char*> ascending = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                              "1.0.0-beta",       "1.0.0-beta.2",  "1.0.0-beta.11",
                                              "1.0.0-rc.1",       "1.0.0",         "1.0.1",
                                              "1.1.0",            "1.10.0",        "2.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto a = parse_semver(ascending[i]);
    auto b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(compare_semver(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_semver(*b, *a) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_TRUE(semver_equal(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")));
  EXPECT_TRUE(semver_equal(*parse_semver("0.1.48"), *parse_semver("0.1.48")));
  EXPECT_FALSE(semver_equal(*parse_semver("0.1.48"), *parse_semver("0.1.48-rc.1")));
}

}  // namespace
}  // namespace vornu
