#pragma once
// The readers of outside input that the fuzzer drives, each with seeds and a
// dictionary of the tokens its grammar uses.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vornu::fuzz {

struct Target {
  std::string name;
  std::function<void(std::string_view input)> run;  // must not fail on any input
  std::vector<std::string> seeds;
  std::vector<std::string> dictionary;
};

const std::vector<Target>& targets();

}  // namespace vornu::fuzz
