// The WHATWG URL parser against the web-platform-tests URL cases, read from
// testdata/wpt-url at run time: every case that parses with http or https (an
// absolute input with one of those schemes, or a relative input on such a base).
// A host that needs IDNA mapping is refused by design, so such cases may only fail.
#include "common/url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vornu::url {
namespace {

const std::filesystem::path kData =
    std::filesystem::path(VORNU_SOURCE_DIR) / "testdata" / "wpt-url" / "urltestdata.json";

// JSON readers refuse lone surrogate escapes, which some inputs contain; a
// browser's UTF-8 encoder turns them into U+FFFD, so the text does the same.
std::string replace_lone_surrogates(const std::string& s) {
  auto hex4 = [&](size_t i) -> int {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    return std::stoi(s.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    const int u = hex4(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      const int next = hex4(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out += s.substr(i, 12);
        i += 11;
      } else {
        out += "\\uFFFD";
        i += 5;
      }
      continue;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) {
      out += "\\uFFFD";
      i += 5;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

std::optional<std::string> explicit_scheme(const std::string& input) {
  size_t i = 0;
  while (i < input.size() && static_cast<unsigned char>(input[i]) <= 0x20) ++i;
  std::string scheme;
  for (; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (std::isalpha(static_cast<unsigned char>(c)) ||
        (!scheme.empty() && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))) {
      scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    } else if (c == ':' && !scheme.empty()) {
      return scheme;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

TEST(UrlParser, WebPlatformTestCases) {
  std::ifstream file(kData, std::ios::binary);
  ASSERT_TRUE(file) << "missing test data " << kData;
  std::stringstream raw;
  raw << file.rdbuf();
  const auto cases = nlohmann::json::parse(replace_lone_surrogates(raw.str()));

  int checked = 0;
  int idna_refused = 0;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;
    const std::string input = c["input"].get<std::string>();
    std::optional<Url> base;
    if (c.contains("base") && c["base"].is_string()) {
      auto parsed = parse(c["base"].get<std::string>());
      if (parsed) base = *parsed;
    }
    const auto scheme = explicit_scheme(input);
    if (scheme && *scheme != "http" && *scheme != "https") continue;
    if (!scheme && !base) continue;

    const bool expect_failure = c.value("failure", false);
    const auto result = parse(input, base ? &*base : nullptr);
    const std::string where = "input " + nlohmann::json(input).dump() + " base " + c["base"].dump();
    ++checked;
    if (expect_failure) {
      EXPECT_FALSE(result.has_value()) << where << " gave " << (result ? result->href() : "");
      continue;
    }
    if (!result && result.error() == "invalid international domain name") {
      ++idna_refused;
      continue;
    }
    ASSERT_TRUE(result.has_value()) << where << ": " << result.error();
    EXPECT_EQ(result->href(), c["href"].get<std::string>()) << where;
    EXPECT_EQ(result->protocol(), c["protocol"].get<std::string>()) << where;
    EXPECT_EQ(result->username, c["username"].get<std::string>()) << where;
    EXPECT_EQ(result->password, c["password"].get<std::string>()) << where;
    EXPECT_EQ(result->host_and_port(), c["host"].get<std::string>()) << where;
    EXPECT_EQ(result->hostname(), c["hostname"].get<std::string>()) << where;
    EXPECT_EQ(result->port_text(), c["port"].get<std::string>()) << where;
    EXPECT_EQ(result->pathname(), c["pathname"].get<std::string>()) << where;
    EXPECT_EQ(result->search(), c["search"].get<std::string>()) << where;
    EXPECT_EQ(result->hash(), c["hash"].get<std::string>()) << where;
  }
  EXPECT_GT(checked, 300);
  // Only the hosts that need IDNA mapping may be refused; they are a small share.
  EXPECT_LT(idna_refused * 10, checked);
  std::cout << checked << " cases checked, " << idna_refused << " IDNA hosts refused\n";
}

TEST(UrlParser, FormUrlencodedParsing) {
  const auto pairs = parse_form_urlencoded("code=4%2F0A+b&state=x&&flag&state=y&bad=%FF%zz");
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"code", "4/0A b"}));
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"flag", ""}));
  EXPECT_EQ(pairs[3].second, "y");
  EXPECT_EQ(pairs[4].second, "\xEF\xBF\xBD%zz");
}

}  // namespace
}  // namespace vornu::url
