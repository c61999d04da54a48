#include "common/json.h"

#include <gtest/gtest.h>

namespace vornu::json {
namespace {

struct ReadCase {
  std::string input;
  std::string error;  // empty: accepted
};

TEST(JsonReader, RefusesWhatALenientReaderAccepts) {
  const std::vector<ReadCase> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1,\"a\":2}", "duplicate key at line 1 column 8"},
      {"{\"a\":{\"b\":1,\"b\":1}}", "duplicate key at line 1 column 13"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n\n  ]", "trailing characters at line 3 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul!", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 1"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {" \t\r\n{}\n ", ""},
      {"{\"a\":[1,2,{\"b\":null}],\"c\":\"\\u00e9\\ud83d\\ude00\"}", ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.input);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.has_value()) << c.input << " → " << (parsed ? "" : parsed.error());
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.input;
      EXPECT_EQ(parsed.error(), c.error) << c.input;
    }
  }
}

TEST(JsonReader, NonBreakingSpaceIsNotJsonWhiteSpace) {
  EXPECT_FALSE(parse("\xC2\xA0{}").has_value());
  EXPECT_FALSE(parse("{}\xC2\xA0").has_value());
}

TEST(JsonReader, TellsIntegersFromFloatsOverTheFull64BitRange) {
  struct NumberCase {
    std::string input;
    std::string kind;
    std::string written;
  };
  const std::vector<NumberCase> cases = {
      {"0", "integer", "0"},
      {"-0", "integer", "0"},
      {"7", "integer", "7"},
      {"7.5", "float", "7.5"},
      {"7.0", "float", "7.0"},
      {"1e2", "float", "100.0"},
      {"18446744073709551615", "integer", "18446744073709551615"},
      {"18446744073709551616", "float", "1.8446744073709552e+19"},
      {"-9223372036854775808", "integer", "-9223372036854775808"},
      {"-9223372036854775809", "float", "-9.223372036854776e+18"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.input);
    ASSERT_TRUE(parsed.has_value()) << c.input;
    EXPECT_EQ(kind_name(*parsed), c.kind) << c.input;
    EXPECT_EQ(write(*parsed), c.written) << c.input;
  }
  EXPECT_TRUE(parse("18446744073709551615")->is_number_unsigned());
  EXPECT_TRUE(parse("-1")->is_number_integer());
}

TEST(JsonReader, MessagesNeverEchoTheInput) {
  auto parsed = parse("{\"refresh_token\":\"secret-value\",\"refresh_token\":1}");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().find("secret"), std::string::npos);
  EXPECT_EQ(parsed.error().find("refresh_token"), std::string::npos);
}

TEST(JsonWriter, CompactWithSortedOrDeclaredKeys) {
  Json sorted;
  sorted["title"] = "T";
  sorted["due"] = nullptr;
  sorted["a"] = true;
  EXPECT_EQ(write(sorted), R"({"a":true,"due":null,"title":"T"})");
  OrderedJson record;
  record["title"] = "任务";
  record["due"] = nullptr;
  record["count"] = 3;
  EXPECT_EQ(write(record), "{\"title\":\"任务\",\"due\":null,\"count\":3}");
  auto ordered = parse_ordered(R"({"z":1,"a":{"y":2,"b":3}})");
  ASSERT_TRUE(ordered.has_value());
  EXPECT_EQ(write(*ordered), R"({"z":1,"a":{"y":2,"b":3}})");
  EXPECT_EQ(write(Json(std::string("a\x01\"\\/"))), R"("a\u0001\"\\/")");
  EXPECT_EQ(write(Json(std::string("bad\xff"))), "\"bad\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace vornu::json
