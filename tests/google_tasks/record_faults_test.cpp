// The fault texts of the records read from Google's replies and from our own
// stored entries, whole: they reach the page inside the request layer's failures
// and the argument errors, so a change of wording or position is a change of answer.
#include <gtest/gtest.h>

#include "google_tasks/proxy_config.h"
#include "google_tasks/token_cache.h"
#include "google_tasks/user_profile.h"

namespace vornu::google_tasks {
namespace {

template <class T>
std::string fault(const Result<T>& result) {
  return result ? std::string("(decoded)") : result.error();
}

TEST(RecordFaults, ObjectRecordsGiveTheFaultAtTheEndOfTheValue) {
  const std::pair<std::string, std::string> cases[] = {
      {fault(decode_token_response(R"(["a"])")), "invalid type: sequence, expected a map at line 1 column 5"},
      {fault(decode_token_response(R"({"expires_in":60})")), "missing field `access_token` at line 1 column 17"},
      {fault(decode_token_response(R"({"access_token":null})")), "missing field `access_token` at line 1 column 21"},
      {fault(decode_token_response(R"({"access_token":"a","expires_in":-5})")),
       "invalid value: integer, expected u64 at line 1 column 36"},
      {fault(decode_token_response(R"({"access_token":"a","expires_in":3.5})")),
       "invalid type: float, expected u64 at line 1 column 37"},
      {fault(decode_token_response("{\"access_token\":\"a\",\n\"refresh_token\":7}\n ")),
       "invalid type: integer, expected a string at line 2 column 18"},
      {fault(decode_proxy_config(R"({"mode":"none"})")), "missing field `url` at line 1 column 15"},
      {fault(decode_proxy_config(R"({"mode":5,"url":""})")), "invalid type: integer, expected a string at line 1 column 19"},
      {fault(decode_user_info(R"(["n","e","p"])")),
       "invalid type: sequence, expected struct GoogleUserInfo at line 1 column 13"},
      {fault(decode_user_info(R"({"email":5})")), "invalid type: integer, expected a string at line 1 column 11"},
      {fault(decode_user_info("")), "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace vornu::google_tasks
