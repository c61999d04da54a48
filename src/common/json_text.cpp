#include "common/json_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/json.h"

namespace vornu::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Whether any of the eight bytes is a control character, a quote, a backslash or not
// ASCII: each test is exact about whether some byte matches.
bool word_needs_care(std::uint64_t word) {
  const auto zero_byte = [](std::uint64_t v) { return (v - kEveryByte) & ~v & kHighBits; };
  const std::uint64_t below_space = (word - kEveryByte * 0x20) & ~word & kHighBits;
  return ((word & kHighBits) | below_space | zero_byte(word ^ (kEveryByte * '"')) |
          zero_byte(word ^ (kEveryByte * '\\'))) != 0;
}

// Where the first byte at or after `i` lies that is not copied as it is (a control
// character, a quote, a backslash, or a byte of a multi-byte sequence); `n` when none.
// Texts are mostly such plain runs: they are looked at sixteen or eight bytes at once.
inline std::size_t next_special(const char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; n - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Compared as signed bytes, those of 0x80 and above are below the space too.
    const __m128i special =
        _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (const int mask = _mm_movemask_epi8(special); mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  for (; n - i >= 8; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    if (word_needs_care(word)) break;
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80 || needs_escape(c)) return i;
  }
  return n;
}

// The length of the well-formed multi-byte sequence at s[0] (a byte of 0x80 or above),
// 0 when it is not one: as text::utf8_sequence_length, here where the long runs of
// other scripts are walked one sequence after another.
inline std::size_t sequence_length(const unsigned char* s, std::size_t left) {
  const unsigned b0 = s[0];
  const auto continues = [](unsigned b) { return (b & 0xC0) == 0x80; };
  if ((b0 & 0xF0) == 0xE0) {
    // Three bytes, the most of them (Chinese, most scripts beside Latin).
    if (left < 3 || !continues(s[1]) || !continues(s[2])) return 0;
    // No overlong forms, no surrogates.
    if (b0 == 0xE0) return s[1] >= 0xA0 ? 3 : 0;
    if (b0 == 0xED) return s[1] <= 0x9F ? 3 : 0;
    return 3;
  }
  if (b0 < 0xC2) return 0;  // a continuation byte, or an overlong form of ASCII
  if (b0 < 0xE0) return left >= 2 && continues(s[1]) ? 2 : 0;
  if (b0 < 0xF5) {
    if (left < 4 || !continues(s[2]) || !continues(s[3])) return 0;
    // No overlong forms, nothing beyond U+10FFFF.
    const unsigned low = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned high = b0 == 0xF4 ? 0x8F : 0xBF;
    return s[1] >= low && s[1] <= high ? 4 : 0;
  }
  return 0;
}

}  // namespace

void append_string(std::string& out, std::string_view value) {
  const std::size_t started = out.size();
  const char* const p = value.data();
  const std::size_t n = value.size();
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = next_special(p, 0, n); i < n; i = next_special(p, i, n)) {
    auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80) {
      // Non-ASCII is copied as it is once it is known to be UTF-8; a run of it (other
      // scripts) is walked here before plain bytes are looked for again.
      do {
        const std::size_t length = sequence_length(reinterpret_cast<const unsigned char*>(p) + i, n - i);
        if (length == 0) {
          // The replacement of invalid UTF-8 is the library's own; such texts are rare
          // (only a damaged cache holds them), so they take its path.
          out.resize(started);
          out += write(OrderedJson(std::string(value)));
          return;
        }
        i += length;
      } while (i < n && static_cast<unsigned char>(p[i]) >= 0x80);
      continue;
    }
    out.append(p + run, i - run);
    run = ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(p + run, n - run);
  out += '"';
}

void append_optional_string(std::string& out, std::optional<std::string_view> value) {
  if (value) append_string(out, *value);
  else out += "null";
}

void append_int(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

}  // namespace vornu::json
