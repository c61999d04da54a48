/*
 * Runs a table of shortcut texts through gtk_accelerator, expecting modifiers in angle brackets
 * before the key, or nullopt where a modifier or key is not accepted.
 */
#include "shell/accelerator.h"

#include <gtest/gtest.h>

namespace vornu::shell {
namespace {

TEST(GtkAccelerator, WritesThePagesAcceleratorsInGtksForm) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Ctrl+Alt+N", "<Ctrl><Alt>N"},
      {"CommandOrControl+Shift+k", "<Ctrl><Shift>K"},
      {"Super+Alt+Space", "<Super><Alt>space"},
      {"F9", "F9"},
      {"Alt+F12", "<Alt>F12"},
      {"<Ctrl><Alt>N", "<Ctrl><Alt>N"},
      {"Ctrl+", std::nullopt},
      {"Hyper+N", std::nullopt},
      {"Ctrl+Comma", std::nullopt},
      {"Ctrl+F25", std::nullopt},
      {"", std::nullopt},
  };
  // The input is printed on failure, since every row shares this one line.
  for (const auto& [text, expected] : cases) EXPECT_EQ(gtk_accelerator(text), expected) << text;
}

}  // namespace
}  // namespace vornu::shell
