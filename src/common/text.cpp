/*
 * Checks, decodes, encodes, trims and counts UTF-8 held in byte strings. valid_sequence_length is
 * the one judge of well-formedness: the validator, the decoder, the trimmers and the counters step
 * by its result, so they agree on where a sequence ends. They differ on bad bytes: decoding and
 * counting step over one byte, lossy_utf8 replaces a whole broken prefix, trimming stops. The
 * views returned point into the caller's bytes and own nothing.
 */
#include "common/text.h"

#include <cstdint>
#include <cstring>

namespace vornu::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed UTF-8 sequence starting at s[pos], or 0 when it is not.
std::size_t valid_sequence_length(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return 1;
  const std::size_t left = s.size() - pos;
  const auto cont = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. left is
  // tested before cont, so no byte past the end is read.
  if (b0 >= 0xC2 && b0 <= 0xDF) return (left >= 2 && cont(pos + 1)) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !cont(pos + 1) || !cont(pos + 2)) return 0;
    const unsigned char b1 = byte(pos + 1);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !cont(pos + 1) || !cont(pos + 2) || !cont(pos + 3)) return 0;
    const unsigned char b1 = byte(pos + 1);
    if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// Length of the maximal prefix of an invalid sequence (for one U+FFFD each).
std::size_t invalid_prefix_length(std::string_view s, std::size_t pos) {
  const unsigned char b0 = static_cast<unsigned char>(s[pos]);
  std::size_t need = 0;
  // These bounds hold for the second byte only. For E2 82 41, need is 2, 82 fits and 41 does not,
  // so the result is 2 and 41 is decoded afresh. ED A0 gives 1, since hi is 0x9F.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t i = 1;
  for (; i <= need && pos + i < s.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(s[pos + i]);
    if (i == 1 ? (b < lo || b > hi) : ((b & 0xC0) != 0x80)) break;
  }
  return i;
}

}  // namespace

bool is_unicode_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

char32_t decode_at(std::string_view s, std::size_t& pos) {
  const std::size_t len = valid_sequence_length(s, pos);
  if (len == 0) {
    // One byte only, so the next call may start inside the same broken sequence: E2 82 at the end
    // of the text gives two U+FFFD here but one from lossy_utf8.
    ++pos;
    return kReplacement;
  }
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[pos + i])); };
  char32_t cp;
  switch (len) {
    case 1: cp = b(0); break;
    case 2: cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
    case 3: cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
    default: cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F); break;
  }
  // b reads through pos by reference, so pos may move only once cp is complete.
  pos += len;
  return cp;
}

// Surrogates and values above U+10FFFF are not checked for, so callers must pass scalar values,
// such as decode_at returns. U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    const std::size_t len = valid_sequence_length(s, pos);
    if (len == 0) break;
    if (!is_unicode_white_space(decode_at(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Find the start of the last scalar: step back over continuation bytes.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The length must reach exactly to end: for 20 80 the step back lands on the space, whose
    // length 1 is not 2, so the stray 80 stops the trim and the space stays.
    if (valid_sequence_length(s, start) != end - start) break;
    std::size_t p = start;
    if (!is_unicode_white_space(decode_at(s, p))) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::size_t utf8_sequence_length(std::string_view s, std::size_t pos) { return valid_sequence_length(s, pos); }

bool is_valid_utf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Most text is ASCII: eight bytes at a time while none has its high bit set.
    if (s.size() - pos >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + pos, sizeof word);
      // The mask tests the top bit of each byte, so byte order does not matter. pos is on a
      // sequence boundary here, so eight ASCII bytes can be skipped whole.
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += 8;
        continue;
      }
    }
    const std::size_t len = valid_sequence_length(s, pos);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::size_t count_scalars(std::string_view s) {
  std::size_t pos = 0, count = 0;
  while (pos < s.size()) {
    const std::size_t len = valid_sequence_length(s, pos);
    pos += len == 0 ? 1 : len;
    ++count;
  }
  return count;
}

std::string_view take_scalars(std::string_view s, std::size_t max_scalars) {
  std::size_t pos = 0, count = 0;
  while (pos < s.size() && count < max_scalars) {
    const std::size_t len = valid_sequence_length(s, pos);
    // A bad byte uses up one scalar, as in count_scalars, so both agree on where a limit falls.
    pos += len == 0 ? 1 : len;
    ++count;
  }
  return s.substr(0, pos);
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t len = valid_sequence_length(bytes, pos);
    if (len == 0) {
      append_utf8(out, kReplacement);
      pos += invalid_prefix_length(bytes, pos);
    } else {
      out.append(bytes.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes of multi-byte sequences fall outside A to Z whether char is signed or not, so UTF-8
    // text stays intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace vornu::text
