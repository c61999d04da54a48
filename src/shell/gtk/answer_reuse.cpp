/*
 * Prepares a large answer's text for the page. The digest comes first: it also checks the span,
 * which the cutting relies on without a check of its own. If the page holds that digest, the
 * document is cut out, and only then is the text escaped, since span offsets count bytes of the
 * unescaped text.
 */
#include "shell/gtk/answer_reuse.h"

#include <sodium.h>

#include <array>

#include "common/text.h"
#include "common/text_buffers.h"

namespace vornu::shell::gtk {

std::optional<std::string> reusable_digest(const json::Text& answer) {
  if (!answer.reusable) return std::nullopt;
  const json::ReusableSpan& span = *answer.reusable;
  // Subtracting after the offset test avoids a wrapping sum: with size 10, offset 8 and length 3,
  // 3 > 2 rejects the span.
  if (span.length == 0 || span.offset > answer.text.size() || span.length > answer.text.size() - span.offset) {
    return std::nullopt;
  }
  std::array<unsigned char, crypto_generichash_BYTES> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(answer.text.data()) + span.offset,
                     span.length, nullptr, 0);
  // Two digits per byte, plus the NUL that ends the string built below.
  std::array<char, crypto_generichash_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  return std::string(hex.data());
}

std::string ascii_json(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = text_buffers::take(text.size() + text.size() / 4);
  const auto escape = [&out](unsigned unit) {
    const char escaped[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF],
                             kHex[unit & 0xF]};
    out.append(escaped, sizeof escaped);
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      // A run of ASCII is copied at once.
      std::size_t end = i + 1;
      while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    // decode_at has to move i past the character; nothing else advances it here.
    auto code = static_cast<unsigned>(text::decode_at(text, i));
    if (code >= 0x10000) {
      // A surrogate pair: U+1F600 leaves 0xF600, giving d83d and de00.
      code -= 0x10000;
      escape(0xD800 + (code >> 10));
      escape(0xDC00 + (code & 0x3FF));
    } else {
      escape(code);
    }
  }
  return out;
}

std::string without_document(std::string_view text, const json::ReusableSpan& span) {
  // The 4 is for "null"; a span longer than the text would wrap this size.
  std::string out = text_buffers::take(text.size() - span.length + 4);
  out.append(text.substr(0, span.offset));
  out += "null";
  out.append(text.substr(span.offset + span.length));
  return out;
}

std::string path_text(const json::ReusableSpan& span) {
  std::string out = "[";
  for (const std::string& key : span.path) {
    // Past the bracket alone, a key is already written.
    if (out.size() > 1) out += ',';
    json::append_string(out, key);
  }
  out += ']';
  return out;
}

bool page_holds(const HeldDocument* held, std::string_view page, std::string_view digest) {
  // An empty digest means no document to leave out, so it never matches.
  return held != nullptr && !digest.empty() && held->page == page && held->digest == digest;
}

}  // namespace vornu::shell::gtk
