/*
 * The text is cut at each "+", the last piece is read as the key and the pieces before it as
 * modifiers, and the translations are joined in the order written. A piece that translates to
 * nothing makes the whole result nullopt, so a caller never gets half an accelerator.
 */
#include "shell/accelerator.h"

#include <cctype>
#include <vector>

namespace vornu::shell {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast matters: std::tolower is undefined for a negative char, which a non-ASCII byte can
  // be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::string> modifier(std::string_view part) {
  const std::string name = lower(part);
  if (name == "ctrl" || name == "control" || name == "commandorcontrol" || name == "cmdorctrl") return "<Ctrl>";
  if (name == "alt" || name == "option") return "<Alt>";
  if (name == "shift") return "<Shift>";
  if (name == "super" || name == "meta" || name == "cmd" || name == "command") return "<Super>";
  return std::nullopt;
}

std::optional<std::string> key(std::string_view part) {
  if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(part[0]))));
  }
  const std::string name = lower(part);
  if (name == "space") return "space";
  // At most two digits follow the "f", so n stays small; "F05" gives "F5", while "F25" ends as
  // nullopt.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
      n = n * 10 + (name[i] - '0');
    }
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> gtk_accelerator(std::string_view accelerator) {
  if (accelerator.find('<') != std::string_view::npos) return std::string(accelerator);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // `<=` lets a trailing "+" yield an empty last piece: "Ctrl+" sets start to 5, the size, and
  // that piece is refused below.
  while (start <= accelerator.size()) {
    const std::size_t plus = accelerator.find('+', start);
    const std::size_t end = plus == std::string_view::npos ? accelerator.size() : plus;
    parts.push_back(accelerator.substr(start, end - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (parts.empty() || parts.back().empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto m = modifier(parts[i]);
    if (!m) return std::nullopt;
    out += *m;
  }
  auto k = key(parts.back());
  if (!k) return std::nullopt;
  return out + *k;
}

}  // namespace vornu::shell
