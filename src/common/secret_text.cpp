#include "common/secret_text.h"

#include <algorithm>
#include <deque>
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

std::string json_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"' || c == '/') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string url_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string replace_all(std::string text, std::string_view what) {
  std::size_t at = 0;
  while ((at = text.find(what, at)) != std::string::npos) {
    text.replace(at, what.size(), kRedacted);
    at += kRedacted.size();
  }
  return text;
}

struct Remembered {
  std::mutex mutex;
  std::deque<std::vector<std::string>> secrets;  // each secret's forms, longest first
};

Remembered& remembered() {
  static Remembered r;
  return r;
}

constexpr std::size_t kShortestSecret = 8;
constexpr std::size_t kMostSecrets = 64;
constexpr int kEscapeDepth = 6;

}  // namespace

void remember_secret(std::string_view secret) {
  if (secret.size() < kShortestSecret) return;
  std::vector<std::string> forms{std::string(secret)};
  std::string escaped(secret);
  for (int depth = 0; depth < kEscapeDepth; ++depth) {
    escaped = json_escaped(escaped);
    forms.push_back(escaped);
  }
  forms.push_back(url_encoded(secret));
  std::string u_slash;
  for (char c : secret) u_slash += c == '/' ? std::string("\\u002f") : std::string(1, c);
  forms.push_back(u_slash);
  std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  Remembered& r = remembered();
  std::lock_guard lock(r.mutex);
  for (const auto& known : r.secrets) {
    if (known.back() == forms.back() || std::find(known.begin(), known.end(), std::string(secret)) != known.end()) return;
  }
  r.secrets.push_back(std::move(forms));
  if (r.secrets.size() > kMostSecrets) r.secrets.pop_front();
}

std::string redact_secret_text(std::string_view text) {
  std::string out = redact_shapes(text);
  Remembered& r = remembered();
  std::lock_guard lock(r.mutex);
  for (const auto& forms : r.secrets) {
    for (const auto& form : forms) {
      if (out.find(form) != std::string::npos) out = replace_all(std::move(out), form);
    }
  }
  return out;
}

}  // namespace vornu
