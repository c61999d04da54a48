#pragma once
// Semantic versions, strictly by Semantic Versioning 2.0.0: MAJOR.MINOR.PATCH with
// no leading zeros, an optional pre-release after "-" (dot-separated identifiers,
// numeric ones without leading zeros) and optional build metadata after "+".
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vornu {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;     // identifiers, empty when none
  std::vector<std::string> build_metadata;  // identifiers, empty when none

  // The canonical text ("1.2.3-beta.1+build.5").
  std::string to_string() const;
};

// Parses the whole text; no blanks, no "v" prefix, no missing parts. The error text
// says what is wrong, never echoing more than the input.
Result<SemVer> parse_semver(std::string_view text);

// Precedence of the standard: major, minor, patch numerically; a pre-release sorts
// before the release; identifiers compare numerically when both are numeric, numeric
// below alphanumeric, ASCII order otherwise, a shorter list first on a tie. Build
// metadata is ignored.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

// Precedence equality (build metadata ignored).
inline bool semver_equal(const SemVer& a, const SemVer& b) { return compare_semver(a, b) == 0; }

}  // namespace vornu
