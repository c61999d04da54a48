/*
 * Turns version text into a SemVer value, prints such a value back and ranks two of them by
 * precedence. Parsing peels suffixes off the text, build metadata first and then the pre-release,
 * so that exactly three dotted numbers must remain; the first bad part ends it with an error. The
 * comparison relies on the form the parser enforces, above all on digit strings without leading
 * zeros. Nothing is kept between calls.
 */
#include "common/semver.h"

#include <algorithm>
#include <limits>

namespace vornu {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// An empty part, a sign or a letter fails the digit test, so "1..3" is refused at its minor
// number. "0" passes, "01" does not.
Result<std::uint64_t> parse_number(std::string_view s, const char* what) {
  if (!all_digits(s)) return fail(std::string("invalid ") + what + " version number");
  if (s.size() > 1 && s[0] == '0') return fail(std::string("leading zero in ") + what + " version number");
  std::uint64_t value = 0;
  for (char c : s) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because the unsigned value would wrap silently. With
    // 1844674407370955161 read so far, a final 5 gives exactly the 64-bit maximum and passes; for
    // a final 6 the limit drops to 1844674407370955160 and the number is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return fail(std::string(what) + " version number too large");
    }
    value = value * 10 + digit;
  }
  return value;
}

// Splits at dots and checks each piece: "beta.1" gives {"beta", "1"}. Empty input, a doubled dot
// and a trailing dot all produce an empty piece and fail, so a bare "1.2.3-" is an error.
Result<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre_release) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    const char* what = pre_release ? "pre-release" : "build metadata";
    if (part.empty()) return fail(std::string("empty ") + what + " identifier");
    if (!std::all_of(part.begin(), part.end(), is_identifier_char)) {
      return fail(std::string("invalid character in ") + what + " identifier");
    }
    // Applies to pre-release identifiers made of digits alone: "01" fails there, while "0", "01a"
    // and a build identifier "01" pass.
    if (pre_release && all_digits(part) && part.size() > 1 && part[0] == '0') {
      return fail("leading zero in numeric pre-release identifier");
    }
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Digit strings are compared as text and never converted, so their length has no limit: "9" sorts
// before "10" because it is shorter, "12" before "15" by character.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  if (a_num && b_num) {
    // Without leading zeros, a longer digit string is the larger number.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_num) return std::strong_ordering::less;
  if (b_num) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre_release.size(); ++i) out += (i == 0 ? "-" : ".") + pre_release[i];
  for (std::size_t i = 0; i < build_metadata.size(); ++i) out += (i == 0 ? "+" : ".") + build_metadata[i];
  return out;
}

Result<SemVer> parse_semver(std::string_view text) {
  if (text.empty()) return fail("empty version");
  SemVer v;
  std::string_view rest = text;
  std::string_view build;
  // The plus sign is looked for first because build metadata may contain hyphens: in "1.0.0+a-b"
  // the hyphen must not start a pre-release. A second plus stays in the build part and fails its
  // character check.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    auto ids = parse_identifiers(build, false);
    if (!ids) return fail(ids.error());
    v.build_metadata = std::move(*ids);
  }
  // Cuts at the first hyphen, since later ones belong to the identifiers: "1.0.0-x-y" has the
  // single identifier "x-y". Dots are counted only after this cut, so those in a suffix do not
  // disturb the three-part check.
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    auto ids = parse_identifiers(rest.substr(dash + 1), true);
    if (!ids) return fail(ids.error());
    v.pre_release = std::move(*ids);
    rest = rest.substr(0, dash);
  }
  const auto dot1 = rest.find('.');
  if (dot1 == std::string_view::npos) return fail("expected major.minor.patch");
  const auto dot2 = rest.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return fail("expected major.minor.patch");
  if (rest.find('.', dot2 + 1) != std::string_view::npos) return fail("unexpected part after patch version");
  auto major = parse_number(rest.substr(0, dot1), "major");
  if (!major) return fail(major.error());
  auto minor = parse_number(rest.substr(dot1 + 1, dot2 - dot1 - 1), "minor");
  if (!minor) return fail(minor.error());
  auto patch = parse_number(rest.substr(dot2 + 1), "patch");
  if (!patch) return fail(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // Reached only when all three numbers are equal. Exactly one side has a pre-release here, and
  // that side is lower: 1.0.0-alpha comes before 1.0.0.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // All shared identifiers were equal, so length decides: alpha comes before alpha.1. Two versions
  // that differ only in build metadata also end here and compare equal.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace vornu
