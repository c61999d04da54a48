#include "google_tasks/task_page_reader.h"

#include <array>
#include <cstddef>
#include <string>

#include "common/json.h"
#include "common/text.h"

namespace vornu::google_tasks {
namespace {

// The general reader's nesting limit: deeper is refused there, so here too.
constexpr int kMaxDepth = 128;
// More members than this in one object is not Google's shape: the general reader decides.
constexpr std::size_t kMaxMembers = 32;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The keys of one object, to refuse a repeated one as the general reader does.
class MemberKeys {
 public:
  // False for a key seen before in the object, or one too many.
  bool add(std::string_view key) {
    for (std::size_t i = 0; i < count_; ++i) {
      if (keys_[i] == key) return false;
    }
    if (count_ == keys_.size()) return false;
    keys_[count_++] = key;
    return true;
  }

 private:
  std::array<std::string_view, kMaxMembers> keys_{};
  std::size_t count_ = 0;
};

class PageWalk {
 public:
  explicit PageWalk(std::string_view in) : in_(in) {}

  void skip_space() {
    while (pos_ < in_.size() && is_space(in_[pos_])) ++pos_;
  }
  bool at(char c) const { return pos_ < in_.size() && in_[pos_] == c; }
  bool eat(char c) {
    if (!at(c)) return false;
    ++pos_;
    return true;
  }
  bool at_end() const { return pos_ == in_.size(); }

  // A member's key: a string without escapes (an escaped key is left to the general
  // reader, which compares keys unescaped), then the colon.
  bool key(std::string_view& out) {
    if (!at('"')) return false;
    bool escaped = false;
    if (!scan_string(out, escaped) || escaped) return false;
    skip_space();
    if (!eat(':')) return false;
    skip_space();
    return true;
  }

  // A string value or null: `out` set or reset. Any other value is refused.
  bool optional_text(std::optional<std::string>& out) {
    if (at('n')) {
      out.reset();
      return literal("null");
    }
    if (!at('"')) return false;
    std::string_view raw;
    bool escaped = false;
    if (!scan_string(raw, escaped)) return false;
    out.emplace();
    return escaped ? unescape(raw, *out) : (out->assign(raw), true);
  }

  // true, false or null (read as false).
  bool optional_bool(bool& out) {
    if (at('t')) {
      out = true;
      return literal("true");
    }
    out = false;
    if (at('f')) return literal("false");
    return literal("null");
  }

  // Any value, checked by the general reader's grammar and dropped. Numbers other
  // than integers of at most 18 digits are left to the general reader (its range rules).
  bool skip_value(int depth) {
    if (pos_ >= in_.size()) return false;
    switch (in_[pos_]) {
      case '{': return skip_object(depth);
      case '[': return skip_array(depth);
      case '"': {
        std::string_view raw;
        bool escaped = false;
        if (!scan_string(raw, escaped)) return false;
        return !escaped || unescape(raw, scratch_);
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return skip_integer();
    }
  }

  // Walks an object's members, handing each key to `member` with the walk at its value;
  // `member` reads the value or returns false.
  template <class Member>
  bool object(int depth, Member member) {
    if (depth >= kMaxDepth || !eat('{')) return false;
    MemberKeys keys;
    skip_space();
    if (eat('}')) return true;
    while (true) {
      std::string_view name;
      if (!key(name) || !keys.add(name) || !member(name)) return false;
      skip_space();
      if (eat(',')) {
        skip_space();
        continue;
      }
      return eat('}');
    }
  }

  // Walks an array's elements, `element` reading each.
  template <class Element>
  bool array(int depth, Element element) {
    if (depth >= kMaxDepth || !eat('[')) return false;
    skip_space();
    if (eat(']')) return true;
    while (true) {
      if (!element()) return false;
      skip_space();
      if (eat(',')) {
        skip_space();
        continue;
      }
      return eat(']');
    }
  }

  bool literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

 private:
  bool skip_object(int depth) {
    return object(depth, [&](std::string_view) { return skip_value(depth + 1); });
  }
  bool skip_array(int depth) {
    return array(depth, [&] { return skip_value(depth + 1); });
  }

  bool skip_integer() {
    eat('-');
    const std::size_t start = pos_;
    while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
    const std::size_t digits = pos_ - start;
    if (digits == 0 || digits > 18 || (digits > 1 && in_[start] == '0')) return false;
    return !at('.') && !at('e') && !at('E');
  }

  // From the opening quote to past the closing one: the bytes between them, and
  // whether they hold escapes (checked only when unescaped). Control bytes and
  // malformed UTF-8 are refused, each character checked as the general reader does.
  bool scan_string(std::string_view& raw, bool& escaped) {
    const std::size_t start = ++pos_;
    escaped = false;
    while (pos_ < in_.size()) {
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        raw = in_.substr(start, pos_ - start);
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        escaped = true;
        pos_ += 2;
        continue;
      }
      if (c >= 0x80) {
        const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (len == 1 || pos_ + len > in_.size() || !text::is_valid_utf8(in_.substr(pos_, len))) return false;
        pos_ += len;
        continue;
      }
      ++pos_;
    }
    return false;
  }

  static bool hex4(std::string_view raw, std::size_t at, unsigned& value) {
    if (at + 4 > raw.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const int d = hex_digit(raw[i]);
      if (d < 0) return false;
      value = value * 16 + static_cast<unsigned>(d);
    }
    return true;
  }

  // The string's text with its escapes read, as the general reader reads them.
  static bool unescape(std::string_view raw, std::string& out) {
    out.clear();
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
      const std::size_t next = raw.find('\\', i);
      out.append(raw.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i));
      if (next == std::string_view::npos) break;
      i = next + 1;
      if (i >= raw.size()) return false;
      const char letter = raw[i++];
      if (const auto plain = json::short_escape(letter)) {
        out += *plain;
        continue;
      }
      switch (letter) {
        case 'u': {
          unsigned cp = 0;
          if (!hex4(raw, i, cp)) return false;
          i += 4;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low = 0;
            if (raw.substr(i, 2) != "\\u" || !hex4(raw, i + 2, low) || low < 0xDC00 || low > 0xDFFF) return false;
            i += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          text::append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default: return false;
      }
    }
    return true;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::string scratch_;  // unescaped skipped strings, only to check them
};

// One item's members into the record; "deleted" read when `deleted` is given.
bool read_item(PageWalk& walk, int depth, GoogleTaskItem& item, bool* deleted) {
  bool has_id = false;
  std::optional<std::string> id;
  const bool read = walk.object(depth, [&](std::string_view name) {
    switch (name.size()) {
      case 2:
        if (name == "id") {
          if (!walk.optional_text(id)) return false;
          has_id = id.has_value();
          return true;
        }
        break;
      case 3:
        if (name == "due") return walk.optional_text(item.due);
        break;
      case 5:
        if (name == "title") return walk.optional_text(item.title);
        if (name == "notes") return walk.optional_text(item.notes);
        break;
      case 6:
        if (name == "status") return walk.optional_text(item.status);
        if (name == "parent") return walk.optional_text(item.parent);
        break;
      case 7:
        if (name == "updated") return walk.optional_text(item.updated);
        if (deleted != nullptr && name == "deleted") return walk.optional_bool(*deleted);
        break;
      case 8:
        if (name == "position") return walk.optional_text(item.position);
        break;
      case 9:
        if (name == "completed") return walk.optional_text(item.completed);
        break;
      default: break;
    }
    return walk.skip_value(depth + 1);
  });
  if (!read || !has_id) return false;
  item.id = std::move(*id);
  return true;
}

template <class Page, class ReadItem>
std::optional<Page> read_page(std::string_view body, ReadItem read_one) {
  PageWalk walk(body);
  Page page;
  walk.skip_space();
  const bool read = walk.object(0, [&](std::string_view name) {
    if (name == "items") {
      if (walk.at('n')) return walk.literal("null");
      return walk.array(1, [&] {
        page.items.emplace_back();
        return read_one(walk, page.items.back());
      });
    }
    if (name == "nextPageToken") return walk.optional_text(page.next_page_token);
    if (name == "kind") return walk.optional_text(page.kind);
    return walk.skip_value(1);
  });
  if (!read) return std::nullopt;
  walk.skip_space();
  if (!walk.at_end()) return std::nullopt;
  return page;
}

}  // namespace

std::optional<TasksResponse> read_tasks_page_directly(std::string_view body) {
  return read_page<TasksResponse>(body, [](PageWalk& walk, GoogleTaskItem& item) {
    return read_item(walk, 2, item, nullptr);
  });
}

std::optional<ListedTasksResponse> read_listed_tasks_page_directly(std::string_view body) {
  return read_page<ListedTasksResponse>(body, [](PageWalk& walk, std::pair<GoogleTaskItem, bool>& item) {
    return read_item(walk, 2, item.first, &item.second);
  });
}

}  // namespace vornu::google_tasks
