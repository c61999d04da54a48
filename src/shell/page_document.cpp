#include "shell/page_document.h"

#include "common/text.h"

namespace vornu::shell {
namespace {

// HTML's white space between a tag's name and its attributes.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Where the opening head tag ends (just past its '>'), or npos: "<head" in any case,
// followed by '>' or by attributes, never "<header".
std::size_t end_of_head_tag(std::string_view html) {
  constexpr std::string_view kTag = "<head";
  const std::string lowered = text::ascii_lower(html);
  for (std::size_t at = lowered.find(kTag); at != std::string::npos; at = lowered.find(kTag, at + 1)) {
    const std::size_t after = at + kTag.size();
    if (after >= lowered.size()) break;
    if (lowered[after] != '>' && !is_space(lowered[after])) continue;
    const std::size_t close = lowered.find('>', after);
    return close == std::string::npos ? close : close + 1;
  }
  return std::string::npos;
}

std::string attribute_text(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> document_with_policy(std::string_view html, std::string_view policy) {
  const std::size_t at = end_of_head_tag(html);
  if (at == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(html.size() + policy.size() + 64);
  out.append(html.substr(0, at));
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"";
  out += attribute_text(policy);
  out += "\">";
  out.append(html.substr(at));
  return out;
}

}  // namespace vornu::shell
