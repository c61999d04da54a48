#pragma once
// A large answer that repeats a document the page already holds (the pass's closing
// snapshot after the cached one) is handed over without it: the bridge puts the value it
// kept back in its place. The page's value is always that of the whole text.
#include <optional>
#include <string>
#include <string_view>

#include "common/json_text.h"

namespace vornu::shell::gtk {

// The document a web view's page last said it keeps: its bridge's page id (a reload
// changes it) and the digest of the document's bytes.
struct HeldDocument {
  std::string page;
  std::string digest;
};

// The BLAKE2b digest (hex) of the answer's reusable bytes; nothing without a span, or
// when the span is empty or does not lie inside the text.
std::optional<std::string> reusable_digest(const json::Text& answer);

// The text with the span's bytes replaced by null.
std::string without_document(std::string_view text, const json::ReusableSpan& span);

// The span's path as a JSON array of texts, as the bridge reads it.
std::string path_text(const json::ReusableSpan& span);

// The JSON text with every character beyond ASCII written as a \u escape (two for one
// beyond the first plane), the same value once parsed. Outside strings JSON has only
// ASCII, so no other byte changes. Handed over as ASCII, the text becomes an 8-bit
// string in the engine where it would otherwise be widened to two bytes a character,
// twice over (in this process, then in the page's). `text` must be valid UTF-8.
std::string ascii_json(std::string_view text);

// Whether the answer may go without its document: the same page still holds that digest.
bool page_holds(const HeldDocument* held, std::string_view page, std::string_view digest);

}  // namespace vornu::shell::gtk
