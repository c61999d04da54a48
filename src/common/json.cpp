/*
 * Turns JSON text into nlohmann values under a strict reading of the grammar and writes such
 * values back as compact text. Both parse functions run a fresh Reader over the input; its methods
 * call one another recursively and move one shared cursor forward, without backtracking. A method
 * that fails stores the finished message and returns false, and its callers pass that false
 * straight up to read_document, which makes the failed result. Messages take their position from
 * fault_at_end_of, which counts over the text up to the fault.
 */
#include "common/json.h"
#include "common/json_forms.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include "common/text.h"

namespace vornu::json {
namespace {

// A recursive-descent reader. nlohmann's own parser accepts duplicate keys and
// reports byte offsets; the system's messages need lines and columns and must
// refuse duplicates, so the grammar is read here and only the values are nlohmann's.
template <class J>
class Reader {
 public:
  // Keeps only a view of the text, so the text must outlive the reader. The cursor is never reset:
  // one reader reads one document.
  Reader(std::string_view in, ParseOptions options) : in_(in), options_(options) {}

  // Exactly one value is allowed, with white space around it. Empty or blank input fails in
  // parse_value as an end of input; a value built before a later fault is dropped.
  Result<J> read_document() {
    J value;
    skip_ws();
    if (!parse_value(value, 0)) return fail(error_);
    skip_ws();
    if (pos_ < in_.size()) return fail(at("trailing characters", pos_));
    return value;
  }

 private:
  // Bounds the recursion, so that deeply nested input cannot exhaust the stack. The outermost
  // container has depth 0, so 128 nested ones pass and the 129th is refused.
  static constexpr int kMaxDepth = 128;

  // Chooses the reader by the first byte, so the caller skips white space first. On success the
  // cursor stands just past the value. `depth` is the number of containers around it.
  bool parse_value(J& out, int depth) {
    if (pos_ >= in_.size()) return eof("EOF while parsing a value");
    const char c = in_[pos_];
    switch (c) {
      case '{': return parse_object(out, depth);
      case '[': return parse_array(out, depth);
      case '"': {
        std::string s;
        if (!parse_string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't': return parse_literal("true", J(true), out);
      case 'f': return parse_literal("false", J(false), out);
      case 'n': return parse_literal("null", J(nullptr), out);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
        return error("expected value", pos_);
    }
  }

  // A mismatch is reported at the first differing byte: "trux" gives column 4. What follows the
  // word is left to the caller, so "truex" fails there on the "x".
  bool parse_literal(std::string_view word, J value, J& out) {
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (pos_ + i >= in_.size()) {
        pos_ = in_.size();
        return eof("EOF while parsing a value");
      }
      if (in_[pos_ + i] != word[i]) return error("expected ident", pos_ + i);
    }
    pos_ += word.size();
    out = std::move(value);
    return true;
  }

  bool parse_object(J& out, int depth) {
    if (depth >= kMaxDepth) return error("recursion limit exceeded", pos_);
    ++pos_;  // '{'
    out = J::object();
    std::set<std::string> seen;
    skip_ws();
    if (pos_ < in_.size() && in_[pos_] == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      skip_ws();
      if (pos_ >= in_.size()) return eof("EOF while parsing an object");
      if (in_[pos_] != '"') {
        // An empty object has returned before the loop, so a closing brace here can only follow a
        // comma.
        if (in_[pos_] == '}') return error("trailing comma", pos_);
        return error("key must be a string", pos_);
      }
      // Kept because parse_string moves the cursor: a duplicate is reported at the opening quote
      // of the repeated key.
      const std::size_t key_pos = pos_;
      std::string key;
      if (!parse_string(key)) return false;
      if (!seen.insert(key).second && !options_.repeated_key_keeps_last) return error("duplicate key", key_pos);
      skip_ws();
      if (pos_ >= in_.size()) return eof("EOF while parsing an object");
      if (in_[pos_] != ':') return error("expected `:`", pos_);
      ++pos_;
      skip_ws();
      J member;
      if (!parse_value(member, depth + 1)) return false;
      out[key] = std::move(member);
      skip_ws();
      if (pos_ >= in_.size()) return eof("EOF while parsing an object");
      if (in_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (in_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return error("expected `,` or `}`", pos_);
    }
  }

  bool parse_array(J& out, int depth) {
    if (depth >= kMaxDepth) return error("recursion limit exceeded", pos_);
    ++pos_;  // '['
    out = J::array();
    skip_ws();
    if (pos_ < in_.size() && in_[pos_] == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      skip_ws();
      if (pos_ >= in_.size()) return eof("EOF while parsing a list");
      // As in objects, the empty array is already handled, so this bracket follows a comma.
      if (in_[pos_] == ']') return error("trailing comma", pos_);
      J element;
      if (!parse_value(element, depth + 1)) return false;
      out.push_back(std::move(element));
      skip_ws();
      if (pos_ >= in_.size()) return eof("EOF while parsing a list");
      if (in_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (in_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return error("expected `,` or `]`", pos_);
    }
  }

  // Reads four hex digits, highest first: "20AC" grows through 0x2, 0x20 and 0x20A to 0x20AC. The
  // cursor ends past the last digit, which is why callers report a bad code unit at pos_ - 1.
  bool parse_hex4(unsigned& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= in_.size()) return eof("EOF while parsing a string");
      const char c = in_[pos_];
      unsigned d;
      if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
      else return error("invalid escape", pos_);
      value = value * 16 + d;
      ++pos_;
    }
    return true;
  }

  // Expects the cursor on the opening quote and appends to `out`, so callers pass an empty string.
  // The result is the decoded text, without quotes.
  bool parse_string(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      if (pos_ >= in_.size()) return eof("EOF while parsing a string");
      const unsigned char c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return error("control character (\\u0000-\\u001F) found while parsing a string", pos_);
      if (c == '\\') {
        ++pos_;
        if (pos_ >= in_.size()) return eof("EOF while parsing a string");
        const char e = in_[pos_++];
        if (const auto plain = short_escape(e)) {
          out += *plain;
          continue;
        }
        switch (e) {
          case 'u': {
            unsigned cp;
            if (!parse_hex4(cp)) return false;
            // The second half of a surrogate pair cannot come first.
            if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape", pos_ - 1);
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (pos_ + 1 >= in_.size() || in_[pos_] != '\\' || in_[pos_ + 1] != 'u') {
                if (pos_ >= in_.size()) return eof("EOF while parsing a string");
                return error("unexpected end of hex escape", pos_);
              }
              pos_ += 2;
              unsigned low;
              if (!parse_hex4(low)) return false;
              if (low < 0xDC00 || low > 0xDFFF) return error("lone leading surrogate in hex escape", pos_ - 1);
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            text::append_utf8(out, static_cast<char32_t>(cp));
            break;
          }
          default:
            return error("invalid escape", pos_ - 1);
        }
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      // Multi-byte UTF-8: copy it through only when well formed.
      const std::size_t start = pos_;
      // The lead byte gives the length; a stray continuation byte (0x80 to 0xBF) gets 1 and is
      // refused. A sequence cut off by the end of input counts as an invalid code point, not as an
      // end of input.
      const std::size_t len = (c >= 0xF0) ? 4 : (c >= 0xE0) ? 3 : (c >= 0xC0) ? 2 : 1;
      if (start + len > in_.size() || len == 1 || !text::is_valid_utf8(in_.substr(start, len))) {
        return error("invalid unicode code point", pos_);
      }
      out.append(in_.substr(start, len));
      pos_ += len;
    }
  }

  // Checks the grammar by hand, since the strto functions accept more than JSON does, such as a
  // leading plus or hex. Whole numbers are stored unsigned, or signed after a minus; a fraction or
  // an exponent makes a double, so 1e2 is a float.
  bool parse_number(J& out) {
    const std::size_t start = pos_;
    bool negative = false;
    if (in_[pos_] == '-') {
      negative = true;
      ++pos_;
      if (pos_ >= in_.size()) return eof("EOF while parsing a value");
    }
    // A leading zero must stand alone: "01" fails at column 2.
    if (in_[pos_] == '0') {
      ++pos_;
      if (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') return error("invalid number", pos_);
    } else if (in_[pos_] >= '1' && in_[pos_] <= '9') {
      while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
    } else {
      return error("invalid number", pos_);
    }
    bool is_float = false;
    if (pos_ < in_.size() && in_[pos_] == '.') {
      is_float = true;
      ++pos_;
      if (pos_ >= in_.size()) return eof("EOF while parsing a value");
      if (!(in_[pos_] >= '0' && in_[pos_] <= '9')) return error("invalid number", pos_);
      while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (pos_ >= in_.size()) return eof("EOF while parsing a value");
      if (!(in_[pos_] >= '0' && in_[pos_] <= '9')) return error("invalid number", pos_);
      while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
    }
    // The strto functions need a terminating null, which a view into the text does not have.
    const std::string literal(in_.substr(start, pos_ - start));
    if (!is_float) {
      // Must be cleared first, as success leaves errno untouched. The clamped result of an
      // overflow is also a valid number, so only errno tells them apart: 18446744073709551616 is
      // one too large and goes on to strtod.
      errno = 0;
      char* end = nullptr;
      if (negative) {
        const long long v = std::strtoll(literal.c_str(), &end, 10);
        if (errno == 0) {
          out = static_cast<std::int64_t>(v);
          return true;
        }
      } else {
        const unsigned long long v = std::strtoull(literal.c_str(), &end, 10);
        if (errno == 0) {
          out = static_cast<std::uint64_t>(v);
          return true;
        }
      }
      // Beyond the 64-bit range: read as a float, as the number is still valid JSON.
    }
    errno = 0;
    const double d = std::strtod(literal.c_str(), nullptr);
    // Only overflow fails, as with 1e400, reported at the number's first byte. Underflow may set
    // ERANGE too, but its tiny or zero result is kept.
    if (errno == ERANGE && std::isinf(d)) return error("number out of range", start);
    out = d;
    return true;
  }

  void skip_ws() {
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') ++pos_;
      else break;
    }
  }

  // Line and 1-based column of the byte at `offset` (a line feed there counts as
  // a column of its own line).
  std::string at(std::string_view fault, std::size_t offset) const {
    if (offset >= in_.size()) return fault_at_end_of(fault, in_);
    return fault_at_end_of(fault, std::string(in_.substr(0, offset)) + "x");
  }

  // Returns false so that callers can record the fault and leave in one statement.
  bool error(std::string_view fault, std::size_t offset) {
    error_ = at(fault, offset);
    return false;
  }

  // End of input: the position is the last byte read.
  bool eof(std::string_view fault) {
    error_ = fault_at_end_of(fault, in_);
    return false;
  }

  std::string_view in_;
  ParseOptions options_;
  // The next unread byte; equal to the size of the text at its end.
  std::size_t pos_ = 0;
  std::string error_;
};

// Signed and unsigned share one name, as the difference comes only from the literal's minus sign.
template <class J>
std::string_view kind_of(const J& value) {
  switch (value.type()) {
    case nlohmann::detail::value_t::null: return "null";
    case nlohmann::detail::value_t::boolean: return "boolean";
    case nlohmann::detail::value_t::number_integer:
    case nlohmann::detail::value_t::number_unsigned: return "integer";
    case nlohmann::detail::value_t::number_float: return "float";
    case nlohmann::detail::value_t::string: return "string";
    case nlohmann::detail::value_t::array: return "sequence";
    case nlohmann::detail::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace

Result<Json> parse(std::string_view text, ParseOptions options) { return Reader<Json>(text, options).read_document(); }
Result<OrderedJson> parse_ordered(std::string_view text, ParseOptions options) {
  return Reader<OrderedJson>(text, options).read_document();
}

// An indent of -1 keeps everything on one line, and false leaves non-ASCII text as UTF-8 rather
// than escapes. Invalid UTF-8 in a string is written as U+FFFD, where the default handler would
// throw.
std::string write(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string write(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string_view kind_name(const Json& value) { return kind_of(value); }
std::string_view kind_name(const OrderedJson& value) { return kind_of(value); }

std::string fault_at_end_of(std::string_view fault, std::string_view read) {
  std::size_t line = 1;
  std::size_t column = 0;
  for (const char c : read) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return std::string(fault) + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string fault_at_last_value_byte(std::string_view fault, std::string_view document) {
  std::size_t end = document.size();
  while (end > 0 && (document[end - 1] == ' ' || document[end - 1] == '\t' || document[end - 1] == '\n' ||
                     document[end - 1] == '\r')) {
    --end;
  }
  return fault_at_end_of(fault, document.substr(0, end));
}

}  // namespace vornu::json
