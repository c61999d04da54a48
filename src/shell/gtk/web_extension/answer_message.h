#pragma once
// The message that carries a large answer from the program to its page's web process,
// where the extension (answer_extension.cpp) hands it to the page's bridge. Shared by
// both ends; it has no dependencies, as the extension links none of ours.

namespace vornu::shell::gtk {

// The message's name; the reply has the same name and a boolean: whether the bridge
// took the answer.
inline constexpr const char* kAnswerMessage = "vornu-answer";

// Its parameters: the bridge's page id, the answer's id, the answer's JSON text
// (ASCII), the reusable document's digest ("" without one), the document's path (the
// object members that lead to it), and whether the text leaves the document out.
inline constexpr const char* kAnswerParameters = "(ssssasb)";

// The folder beside the executable that holds the extension, and the extension's file.
inline constexpr const char* kWebExtensionFolder = "web-extensions";
inline constexpr const char* kAnswerExtensionFile = "libvornu_answer_extension.so";

}  // namespace vornu::shell::gtk
