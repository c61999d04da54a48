/*
 * Parses http and https URLs into the fields of a Url, writes them back as text, and splits
 * form-encoded strings into pairs. parse decodes the input to code points and runs one state
 * machine over them, which fills the fields from left to right and takes the leading ones from the
 * base when the input is relative. Parts are normalised and percent-encoded as they are stored, so
 * the Url accessors only join strings. Hosts go through parse_host, which hands addresses to the
 * IPv6 or IPv4 parser; an error there ends the whole parse.
 */
#include "common/url.h"

#include <array>

#include "common/text.h"

namespace vornu::url {
namespace {

// Stands for the end of input in both parse and parse_ipv6. It lies above U+10FFFF, so no decoded
// character equals it, and is_alpha, is_digit and is_hex all refuse it.
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_alpha(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char32_t lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
int hex_value(char32_t c) {
  if (is_digit(c)) return static_cast<int>(c - '0');
  return static_cast<int>(lower(c) - 'a' + 10);
}

enum class EncodeSet { kC0, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

bool in_set(char32_t c, EncodeSet set) {
  // Controls, DEL and everything beyond ASCII are encoded whatever the set; the switch only
  // decides about printable ASCII. The sets nest: a character added to kQuery also reaches
  // kSpecialQuery, kPath and, through kPath, kUserinfo. The percent sign is in none of them, so
  // escapes already in the input are kept rather than encoded twice.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return in_set(c, EncodeSet::kQuery) || c == '\'';
    case EncodeSet::kPath:
      return in_set(c, EncodeSet::kQuery) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::kUserinfo:
      return in_set(c, EncodeSet::kPath) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= ']') || c == '|';
  }
  return false;
}

void append_encoded(std::string& out, char32_t c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  text::append_utf8(bytes, c);
  if (!in_set(c, set)) {
    out += bytes;
    return;
  }
  for (const unsigned char b : bytes) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
}

std::string encode_string(std::u32string_view s, EncodeSet set) {
  std::string out;
  for (const char32_t c : s) append_encoded(out, c, set);
  return out;
}

bool is_special_scheme(std::string_view s) { return s == "http" || s == "https"; }
std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// ---- IPv4 ----

// std::nullopt on failure; values above 2^32 saturate (they fail later anyway).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  for (const char ch : s) {
    const auto c = static_cast<char32_t>(static_cast<unsigned char>(ch));
    int digit = -1;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    if (radix == 10 && is_digit(c)) digit = static_cast<int>(c - '0');
    if (radix == 8 && c >= '0' && c <= '7') digit = static_cast<int>(c - '0');
    if (digit < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // The cap keeps the multiplication from overflowing however many digits follow. It stays above
    // 2^32, the highest limit in parse_ipv4, so a capped number is still refused there.
    if (value > (1ull << 40)) value = 1ull << 40;
  }
  return value;
}

// At least one part results, even for empty text, so callers may use back() unchecked. Empty parts
// are kept: a..b gives a, an empty part and b.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      break;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

// Decides whether a host has to be an IPv4 address; one trailing dot is ignored. A last part of
// digits alone counts even when it is no valid number, such as 09, which the octal branch refuses:
// the host then fails in parse_ipv4 instead of passing as a name.
bool ends_in_a_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  }
  // The last number fills all the bytes the others leave. With the parts 1 and 2 the limit is
  // 2^24, the address is 2 + 1 * 2^24, and the bytes come out as 1, 0, 0 and 2.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i > 0) out.push_back('.');
  }
  return out;
}

// ---- IPv6 ----

Result<std::string> parse_ipv6(std::u32string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  // The index of the piece that follows the double colon, or -1 while none was seen. A second one
  // is an error, because the lengths of two gaps could not be told apart.
  int compress = -1;
  size_t p = 0;
  auto at = [&](size_t i) -> char32_t { return i < input.size() ? input[i] : kEof; };
  const auto bad = [] { return fail("invalid IPv6 address"); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return bad();
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return bad();
    if (at(p) == ':') {
      if (compress != -1) return bad();
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    int value = 0;
    int length = 0;
    while (length < 4 && at(p) != kEof && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return bad();
      // The digits just read as hex were the first decimal number of an IPv4 tail, so go back and
      // read them again. The four numbers fill two pieces, which is why piece may be 6 at most.
      p -= static_cast<size_t>(length);
      if (piece > 6) return bad();
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return bad();
          }
        }
        if (!is_digit(at(p))) return bad();
        while (is_digit(at(p))) {
          const int number = static_cast<int>(at(p) - '0');
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return bad();
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return bad();
          ++p;
        }
        address[static_cast<size_t>(piece)] =
            static_cast<std::uint16_t>(address[static_cast<size_t>(piece)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad();
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return bad();
    } else if (at(p) != kEof) {
      return bad();
    }
    address[static_cast<size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces after the gap to the end, last one first. For 1::2 compress is 2 and piece
    // is 3, so swaps is 1 and slots 7 and 2 change places, giving 1, six zeros and 2.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<size_t>(piece)], address[static_cast<size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad();
  }
  // Serialise, compressing the first longest run of two or more zero pieces.
  int best_start = -1;
  // Starting at 1 leaves a single zero piece written out, and the strict comparison below keeps
  // the first of two equal runs.
  int best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[static_cast<size_t>(i)] == 0) continue;
    ignore0 = false;
    if (best_start == i) {
      // In the middle the piece before has already written one colon, so one more makes the pair;
      // at the start both are needed.
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const std::uint16_t v = address[static_cast<size_t>(i)];
    std::string hex;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int d = (v >> shift) & 0xF;
      if (hex.empty() && d == 0 && shift > 0) continue;
      hex.push_back(kHex[d]);
    }
    out += hex;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- hosts ----

bool is_forbidden_domain_code_point(unsigned char c) {
  if (c <= 0x1F || c == 0x7F || c == '%') return true;
  switch (c) {
    case ' ': case '#': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// The order of steps matters. Percent-decoding comes before the checks, so an escaped slash or at
// sign is refused like a plain one, and %2E separates labels as a dot does. On success the result
// is lower-case ASCII or an address written anew in its normal form.
Result<std::string> parse_host(std::u32string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return fail("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  std::string raw;
  for (const char32_t c : input) text::append_utf8(raw, c);
  const std::string decoded = percent_decode(raw);
  // Domain to ASCII: the plain ASCII path only. Anything else needs IDNA mapping,
  // which this parser does not do, so it refuses the host.
  for (const unsigned char c : decoded) {
    if (c >= 0x80) return fail("invalid international domain name");
  }
  std::string ascii;
  for (const char c : decoded) ascii.push_back(static_cast<char>(lower(static_cast<unsigned char>(c))));
  for (const auto label : split_dots(ascii)) {
    if (label.starts_with("xn--")) return fail("invalid international domain name");
  }
  if (ascii.empty()) return fail("empty host");
  for (const unsigned char c : ascii) {
    if (is_forbidden_domain_code_point(c)) return fail("invalid domain character");
  }
  if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

bool is_single_dot(std::string_view s) { return s == "." || text::ascii_lower(s) == "%2e"; }
bool is_double_dot(std::string_view s) {
  const std::string l = text::ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

enum class State {
  kSchemeStart, kScheme, kNoScheme, kSpecialRelativeOrAuthority, kRelative, kRelativeSlash,
  kSpecialAuthoritySlashes, kSpecialAuthorityIgnoreSlashes, kAuthority, kHost, kPort, kPathStart,
  kPath, kQuery, kFragment,
};

}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c1 = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    const auto c2 = i + 2 < s.size() ? static_cast<unsigned char>(s[i + 2]) : 0;
    // Both digits must be there and be hex, so %4 and %zz pass unchanged. Decoding happens once:
    // %2541 gives %41, because the scan goes on after the two digits it used.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(c1) && is_hex(c2)) {
      out.push_back(static_cast<char>(hex_value(c1) * 16 + hex_value(c2)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

Result<Url> parse(std::string_view input_bytes, const Url* base) {
  // Decode, trim C0 controls and spaces, drop tabs and newlines.
  std::u32string all;
  // Bad bytes become U+FFFD one at a time. parse_host refuses a host holding one, while the path,
  // query, fragment and credentials store it as %EF%BF%BD.
  for (size_t pos = 0; pos < input_bytes.size();) all.push_back(text::decode_at(input_bytes, pos));
  size_t begin = 0;
  size_t end = all.size();
  while (begin < end && all[begin] <= 0x20) ++begin;
  while (end > begin && all[end - 1] <= 0x20) --end;
  std::u32string in;
  for (size_t i = begin; i < end; ++i) {
    if (all[i] != '\t' && all[i] != '\n' && all[i] != '\r') in.push_back(all[i]);
  }

  Url url;
  State state = State::kSchemeStart;
  std::u32string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  const long size = static_cast<long>(in.size());
  const auto at = [&](long i) -> char32_t { return (i >= 0 && i < size) ? in[static_cast<size_t>(i)] : kEof; };

  // `p` may step back one (reconsume) or to -1 (start over) before the loop's ++p.
  for (long p = 0;; ++p) {
    const char32_t c = at(p);
    switch (state) {
      case State::kSchemeStart:
        if (is_alpha(c)) {
          buffer.push_back(lower(c));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --p;
        }
        break;
      case State::kScheme:
        if (c != kEof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer.push_back(lower(c));
        } else if (c == ':') {
          std::string scheme;
          for (const char32_t b : buffer) scheme.push_back(static_cast<char>(b));
          if (!is_special_scheme(scheme)) return fail("unsupported URL scheme");
          url.scheme = scheme;
          buffer.clear();
          // With a base of the same scheme, the text after the colon is relative unless two
          // slashes follow. With another base, or none, it has to name a host.
          if (base != nullptr && base->scheme == url.scheme) {
            state = State::kSpecialRelativeOrAuthority;
          } else {
            state = State::kSpecialAuthoritySlashes;
          }
        } else {
          // For a/b the letter a was taken for a scheme until the slash came. The buffer must be
          // emptied, or that letter would turn up again in the first path segment.
          buffer.clear();
          state = State::kNoScheme;
          p = -1;  // start over from the first code point
        }
        break;
      case State::kNoScheme:
        if (base == nullptr) return fail("relative URL without a base");
        state = State::kRelative;
        --p;
        break;
      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;
      case State::kRelative:
        // base is not null here: this state is reached through kNoScheme, which checks it, or
        // after the scheme was found equal to the base's.
        url.scheme = base->scheme;
        if (c == '/' || c == '\\') {
          state = State::kRelativeSlash;
        } else {
          // The base's fragment is not taken over, so empty input gives the base without it. The
          // query copied here survives only when the input is empty or starts with a fragment.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment = "";
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            // The base's last segment gives way to the new one: c against a path of a and b gives
            // a and c.
            if (!url.path.empty()) url.path.pop_back();
            state = State::kPath;
            --p;
          }
        }
        break;
      case State::kRelativeSlash:
        if (c == '/' || c == '\\') {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::kPath;
          --p;
        }
        break;
      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;
      case State::kSpecialAuthorityIgnoreSlashes:
        // Slashes and backslashes are skipped in any number, none included, so the authority
        // starts at the first other character.
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;
      case State::kAuthority:
        if (c == '@') {
          // The at sign before this one turned out to belong to the credentials, so it is put back
          // in encoded form. With u@v@ the user name becomes u%40v; the percent sign is not in
          // kUserinfo and is not encoded again.
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (const char32_t b : buffer) {
            // Only the first colon splits name from password. The flag outlives this loop, so
            // colons after it, even past another at sign, go into the password as %3A.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, b, EncodeSet::kUserinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || c == '\\') {
          if (at_sign_seen && buffer.empty()) return fail("empty host");
          // Only now is it known that the buffered text is host and port, not credentials, so go
          // back to its start. With p at 10 and two characters buffered, p becomes 7 and the
          // loop's ++p makes it 8, the first of them.
          p -= static_cast<long>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          buffer.push_back(c);
        }
        break;
      case State::kHost:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("empty host");
          auto host = parse_host(buffer);
          if (!host) return fail(std::move(host.error()));
          url.host = std::move(*host);
          buffer.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || c == '\\') {
          // Leaves the delimiter to kPathStart. At the end of input this also keeps p below size,
          // so the loop runs on and the path states still get their turn.
          --p;
          if (buffer.empty()) return fail("empty host");
          auto host = parse_host(buffer);
          if (!host) return fail(std::move(host.error()));
          url.host = std::move(*host);
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;
      case State::kPort:
        if (is_digit(c)) {
          buffer.push_back(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || c == '\\') {
          if (!buffer.empty()) {
            std::uint64_t port = 0;
            for (const char32_t d : buffer) {
              port = port * 10 + (d - '0');
              // Tested after each digit, so the sum cannot overflow however long the number is.
              if (port > 65535) return fail("invalid port number");
            }
            // An explicit 443 on https is stored as no port, so href gives the same text as when
            // it is left out.
            if (port == default_port(url.scheme)) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::kPathStart;
          --p;
        } else {
          return fail("invalid port number");
        }
        break;
      case State::kPathStart:
        state = State::kPath;
        // Without a slash the character is read again in kPath. Even a URL that ends after its
        // host passes through there and gets one empty segment, so pathname gives a single slash.
        if (c != '/' && c != '\\') --p;
        break;
      case State::kPath:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          std::string segment = encode_string(buffer, EncodeSet::kPath);
          const bool slash = (c == '/' || c == '\\');
          if (is_double_dot(segment)) {
            // Going up from the root is no error and leaves the path empty. When no slash follows,
            // an empty segment keeps the trailing slash: /a/b/.. becomes /a/, while /a/b/../c
            // becomes /a/c.
            if (!url.path.empty()) url.path.pop_back();
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(segment)) {
            if (!slash) url.path.emplace_back();
          } else {
            url.path.push_back(std::move(segment));
          }
          buffer.clear();
          if (c == '?') {
            // The query must hold a value before kQuery appends to it. Being empty rather than
            // unset, it also makes href keep a question mark with nothing after it.
            url.query = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment = "";
            state = State::kFragment;
          }
        } else {
          buffer.push_back(c);
        }
        break;
      case State::kQuery:
        if (c == '#' || c == kEof) {
          *url.query += encode_string(buffer, EncodeSet::kSpecialQuery);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::kFragment;
          }
        } else {
          buffer.push_back(c);
        }
        break;
      case State::kFragment:
        if (c != kEof) append_encoded(*url.fragment, c, EncodeSet::kFragment);
        break;
    }
    // The end of input is handed to the states as a character of its own. A state that steps back
    // on it keeps the loop going, so the next state sees it too.
    if (p >= size) break;
  }
  return url;
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::host_and_port() const { return port ? host + ":" + std::to_string(*port) : host; }

std::string Url::pathname() const {
  std::string out;
  // Each segment brings its own leading slash, so an empty last segment gives the trailing one: a
  // and an empty segment make /a/.
  for (const auto& segment : path) out += "/" + segment;
  return out;
}

// A query that is present but empty gives nothing here, while href still writes its question mark.
// hash treats the fragment in the same way.
std::string Url::search() const { return (query && !query->empty()) ? "?" + *query : std::string(); }

std::string Url::hash() const { return (fragment && !fragment->empty()) ? "#" + *fragment : std::string(); }

std::string Url::href() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host_and_port();
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  // After the last pair amp is the size of the text, so start becomes size + 1 and the loop ends.
  // A trailing ampersand only adds an empty sequence, which is skipped.
  while (start <= input.size()) {
    auto amp = input.find('&', start);
    if (amp == std::string_view::npos) amp = input.size();
    const auto sequence = input.substr(start, amp - start);
    if (!sequence.empty()) {
      const auto eq = sequence.find('=');
      // Only the first equals sign splits: a=b=c gives a and b=c. Without one eq is npos, so the
      // whole sequence is the name and the value is empty.
      std::string name(sequence.substr(0, eq));
      std::string value(eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1));
      // Plus signs must become spaces before the percent-decoding below, so that an escaped plus,
      // %2B, stays a plus.
      for (auto& ch : name) {
        if (ch == '+') ch = ' ';
      }
      for (auto& ch : value) {
        if (ch == '+') ch = ' ';
      }
      // The repair comes after decoding because escapes can yield bytes that are not UTF-8. Pairs
      // keep their input order, and repeated names are kept.
      out.emplace_back(text::lossy_utf8(percent_decode(name)), text::lossy_utf8(percent_decode(value)));
    }
    start = amp + 1;
  }
  return out;
}

}  // namespace vornu::url
