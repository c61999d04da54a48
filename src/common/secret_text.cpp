#include "common/secret_text.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vornu {
namespace {

constexpr std::string_view kRedacted = "[redacted]";
constexpr std::string_view kKeys[] = {"access_token", "refresh_token", "id_token", "code", "client_secret"};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

bool is_token_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '~' || c == '+' || c == '/' || c == '=' || c == '-' || c == '%';
}
bool is_name_byte(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t backslashes_at(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && text[end] == '\\') ++end;
  return end - at;
}

// The length of a quote at `at`: " or '; a " escaped once more for each JSON text it is
// quoted in (\" \\\" …, an odd run of backslashes, however long); \u0022, itself with
// its backslash escaped or not. 0 when there is none.
std::size_t quote_length(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  if (text[at] == '\'') return 1;
  const std::size_t slashes = backslashes_at(text, at);
  const std::size_t end = at + slashes;
  if (end < text.size() && text[end] == '"') return slashes % 2 == 1 || slashes == 0 ? slashes + 1 : 0;
  if (slashes % 2 == 1 && starts_with_nocase(text, end, "u0022")) return slashes + 5;
  return 0;
}

// The length of a key-value separator at `at`: ":", "=", or "=" as \u003d.
std::size_t separator_length(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  if (text[at] == ':' || text[at] == '=') return 1;
  const std::size_t slashes = backslashes_at(text, at);
  if (slashes % 2 == 1 && starts_with_nocase(text, at + slashes, "u003d")) return slashes + 5;
  return 0;
}

// Where a token value starting at `at` ends: its bytes, and slashes escaped for JSON
// (\/, \\\/ …, \u002f) within it.
std::size_t token_end(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size()) {
    if (is_token_byte(text[end])) {
      ++end;
      continue;
    }
    const std::size_t slashes = backslashes_at(text, end);
    if (slashes > 0 && end + slashes < text.size() && text[end + slashes] == '/') {
      end += slashes + 1;
      continue;
    }
    if (slashes % 2 == 1 && starts_with_nocase(text, end + slashes, "u002f")) {
      end += slashes + 5;
      continue;
    }
    break;
  }
  return end;
}

// A member whose key is `key` at `at`: [value begin, value end), or nothing.
std::optional<std::pair<std::size_t, std::size_t>> member_value(std::string_view text, std::size_t at,
                                                                std::string_view key) {
  std::size_t pos = at;
  const std::size_t quote = quote_length(text, pos);
  pos += quote;
  if (!starts_with_nocase(text, pos, key)) return std::nullopt;
  pos += key.size();
  if (quote > 0) {
    if (quote_length(text, pos) != quote) return std::nullopt;
    pos += quote;
  } else if (pos < text.size() && is_name_byte(text[pos])) {
    return std::nullopt;
  }
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  const std::size_t separator = separator_length(text, pos);
  if (separator == 0) return std::nullopt;
  pos += separator;
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  const std::size_t value_quote = quote_length(text, pos);
  const std::size_t begin = pos + value_quote;
  std::size_t end = begin;
  if (value_quote == 1 && text[pos] == '"') {
    // A plain JSON string: up to its closing quote, escapes and all.
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    end = std::min(end, text.size());
  } else if (value_quote == 1) {
    while (end < text.size() && text[end] != '\'') ++end;
  } else {
    end = token_end(text, begin);
  }
  if (end == begin) return std::nullopt;
  // A number (Google's "code": 503) is no secret.
  if (value_quote == 0 && std::all_of(text.begin() + begin, text.begin() + end, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::make_pair(begin, end);
}

std::string redact_shapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A word starts after any byte that cannot be in a name, and after a \u00XX escape
    // (a quote or an ampersand written that way).
    const bool word_start = pos == 0 || !is_name_byte(text[pos - 1]) ||
                            (pos >= 6 && text[pos - 6] == '\\' && lower(text[pos - 5]) == 'u');
    if (word_start && starts_with_nocase(text, pos, "bearer")) {
      std::size_t at = pos + 6;
      while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
      const std::size_t end = at > pos + 6 ? token_end(text, at) : at;
      if (end > at) {
        out.append(text.substr(pos, at - pos));
        out.append(kRedacted);
        pos = end;
        continue;
      }
    }
    bool replaced = false;
    if (word_start || text[pos] == '\\' || text[pos] == '"' || text[pos] == '\'') {
      for (std::string_view key : kKeys) {
        auto value = member_value(text, pos, key);
        if (!value) continue;
        out.append(text.substr(pos, value->first - pos));
        out.append(kRedacted);
        pos = value->second;
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(text[pos++]);
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte `digits` hexadecimal digits at `at` spell, or -1.
int hex_at(std::string_view text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size()) return -1;
  int value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int digit = hex_value(text[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// A text with the encodings a secret is found in undone: %xx in either case, \uXXXX
// and \/ escaped for JSON at any depth, and line breaks (raw, JSON's \n and \r, %0A),
// with the blanks that fold or indent the line after them, taken out. Each byte knows
// the span of the original it came from, so that what is found here is replaced there.
struct Normalised {
  std::string text;
  std::vector<std::size_t> begin;  // per byte of `text`: where its original starts
  std::vector<std::size_t> end;    // and where it ends
};

Normalised normalise(std::string_view text) {
  Normalised out;
  out.text.reserve(text.size());
  out.begin.reserve(text.size());
  out.end.reserve(text.size());
  auto emit = [&](char c, std::size_t from, std::size_t to) {
    out.text.push_back(c);
    out.begin.push_back(from);
    out.end.push_back(to);
  };
  bool after_break = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    std::size_t length = 0;  // of an encoded byte or a break at `pos`
    int decoded = -1;
    if (c == '\\') {
      const std::size_t slashes = backslashes_at(text, pos);
      const std::size_t at = pos + slashes;
      const char next = at < text.size() ? text[at] : '\0';
      if (next == '/') {
        decoded = '/';
        length = slashes + 1;
      } else if (next == 'u' || next == 'U') {
        // Escaped again for each JSON text it is quoted in, an escape's backslash is
        // doubled (\n, \\u002f): any run of them is read as one escape.
        decoded = hex_at(text, at + 1, 4);
        length = decoded >= 0 ? slashes + 5 : 0;
      } else if (next == 'n' || next == 'r' || (after_break && next == 't')) {
        decoded = next == 't' ? '\t' : '\n';
        length = slashes + 1;
      }
    } else if (c == '%') {
      decoded = hex_at(text, pos + 1, 2);
      length = decoded >= 0 ? 3 : 0;
    }
    if (length == 0 && c == '\\') {
      // A run of backslashes that escapes nothing of the above stays as it is.
      const std::size_t slashes = backslashes_at(text, pos);
      for (std::size_t i = 0; i < slashes; ++i) emit('\\', pos + i, pos + i + 1);
      after_break = false;
      pos += slashes;
      continue;
    }
    if (length == 0) {
      decoded = static_cast<unsigned char>(c);
      length = 1;
    }
    if (decoded == '\n' || decoded == '\r') {
      after_break = true;
    } else if (!(after_break && (decoded == ' ' || decoded == '\t'))) {
      after_break = false;
      // A character beyond ASCII decoded from \uXXXX is in no secret.
      emit(decoded < 0x80 ? static_cast<char>(decoded) : '\x01', pos, pos + length);
    }
    pos += length;
  }
  return out;
}

bool is_base64_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '-' || c == '_' || c == '=';
}

// The characters of `secret`'s base64 that do not depend on what comes before it or
// after it in the encoded text, for each of the three places it can start in a group
// of three bytes (as the secret of "Basic base64(id:secret)" does): found, they give the
// secret away whatever surrounds it.
std::vector<std::string> base64_cores(std::string_view secret, bool url) {
  static constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const char* alphabet = url ? kUrl : kStandard;
  std::vector<std::string> out;
  for (std::size_t lead = 0; lead < 3; ++lead) {
    std::string bytes(lead, '\0');
    bytes.append(secret);
    std::string encoded;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
      const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
      std::uint32_t group = 0;
      for (std::size_t j = 0; j < 3; ++j) {
        group = (group << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
      }
      for (std::size_t j = 0; j < n + 1; ++j) encoded.push_back(alphabet[(group >> (18 - 6 * j)) & 63]);
    }
    // A character holds six bits: the first ones share bits with the bytes before the
    // secret, the last with the bytes after it.
    const std::size_t first = (8 * lead + 5) / 6;
    const std::size_t last = 8 * (lead + secret.size()) / 6;
    if (last > first) out.push_back(encoded.substr(first, last - first));
  }
  return out;
}

// Replaces, in `text`, every occurrence of a remembered form found in its normalised
// view. A base64 form takes the whole run of base64 it stands in.
std::string replace_found(std::string text, const std::vector<std::vector<std::string>>& secrets) {
  const Normalised view = normalise(text);
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // in the view
  for (const auto& forms : secrets) {
    for (std::size_t f = 0; f < forms.size(); ++f) {
      const std::string& form = forms[f];
      for (std::size_t at = view.text.find(form); at != std::string::npos; at = view.text.find(form, at + 1)) {
        std::size_t from = at;
        std::size_t to = at + form.size();
        if (f > 0) {
          // The run ends at its padding.
          while (from > 0 && is_base64_byte(view.text[from - 1]) && view.text[from - 1] != '=') --from;
          while (to < view.text.size() && is_base64_byte(view.text[to]) && view.text[to - 1] != '=') ++to;
          while (to < view.text.size() && view.text[to] == '=') ++to;
        }
        spans.emplace_back(from, to);
      }
    }
  }
  if (spans.empty()) return text;
  std::sort(spans.begin(), spans.end());
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;  // in the original
  for (std::size_t i = 0; i < spans.size();) {
    std::size_t from = spans[i].first;
    std::size_t to = spans[i].second;
    for (++i; i < spans.size() && spans[i].first <= to; ++i) to = std::max(to, spans[i].second);
    const std::size_t begin = view.begin[from];
    const std::size_t end = view.end[to - 1];
    out.append(text, copied, begin - copied);
    out.append(kRedacted);
    copied = end;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

struct Remembered {
  std::mutex mutex;
  // Each secret as it is first, then its base64 and base64url forms.
  std::vector<std::vector<std::string>> secrets;
};

Remembered& remembered() {
  static Remembered r;
  return r;
}

constexpr std::size_t kShortestSecret = 8;
constexpr std::size_t kMostSecrets = 64;

}  // namespace

void remember_secret(std::string_view secret) {
  if (secret.size() < kShortestSecret) return;
  std::vector<std::string> forms{std::string(secret)};
  for (bool url : {false, true}) {
    for (auto& core : base64_cores(secret, url)) {
      if (std::find(forms.begin(), forms.end(), core) == forms.end()) forms.push_back(std::move(core));
    }
  }
  Remembered& r = remembered();
  std::lock_guard lock(r.mutex);
  for (const auto& known : r.secrets) {
    if (known.front() == secret) return;
  }
  r.secrets.push_back(std::move(forms));
  if (r.secrets.size() > kMostSecrets) r.secrets.erase(r.secrets.begin());
}

std::string redact_secret_text(std::string_view text) {
  std::string out = redact_shapes(text);
  Remembered& r = remembered();
  std::lock_guard lock(r.mutex);
  if (r.secrets.empty()) return out;
  return replace_found(std::move(out), r.secrets);
}

}  // namespace vornu
