/*
 * Checks the validator by taking one valid document, changing one thing at a time and comparing
 * the returned code, where no code means that the document passes. Small factories turn each
 * change into a function that builds the body when its row runs: some edit the parsed value,
 * others edit the text for input that a parsed value cannot express. Rows with several faults at
 * once fix which code wins. The shape of the request id is tested separately on its own function.
 */
#include "product_api/feedback_validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace vornu::product_api {
namespace {

using json::OrderedJson;

// Matches app.version in the base document, so version errors arise only in rows that change the
// app object.
constexpr std::string_view kRunningVersion = "0.1.48";

// Parsed anew on each call, so one row's edit cannot leak into another. The ordered type keeps the
// keys in the sequence written here. Every row builds on this document, so it has to stay valid.
OrderedJson base_document() {
  return OrderedJson::parse(R"({
    "schemaVersion": 1,
    "clientRequestId": "3f2c8a1e-9b7d-4c2a-8e1f-0a9b8c7d6e5f",
    "category": "bug",
    "title": "同步停止了",
    "message": "After waking from sleep the list stops syncing.",
    "stepsToReproduce": "Sleep, wake, wait.",
    "app": {"version": "0.1.48", "platform": "windows", "arch": "x64", "locale": "zh-CN"},
    "contact": {"canContact": true, "email": "someone@example.test"}
  })");
}

// The writer's output has no spaces around colons and commas; the search strings given to
// replaced() depend on that.
std::string base_text() { return json::write(base_document()); }

// The base document with one change made to its parsed value.
std::function<std::string()> edited(std::function<void(OrderedJson&)> edit) {
  // `edit` is captured by value because the returned function runs long after edited() has
  // returned.
  return [edit] {
    OrderedJson doc = base_document();
    edit(doc);
    return json::write(doc);
  };
}

// The base document's text with the first `from` replaced by `to`.
std::function<std::string()> replaced(std::string from, std::string to) {
  // Works on text because a parsed object cannot hold a repeated key, and because the spelling of
  // a number such as 1e0 has to reach the validator untouched.
  return [from, to] {
    std::string text = base_text();
    const auto at = text.find(from);
    // A search string that no longer occurs in the base text would leave the row without its
    // change, so the failure names it.
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
}

std::function<std::string()> raw(std::string text) {
  return [text] { return text; };
}

// `size` must be at least the length of the base text, since the subtraction is unsigned. Trailing
// spaces are legal JSON, so only the length of the body changes.
std::function<std::string()> padded_to(std::size_t size) {
  return [size] {
    std::string text = base_text();
    return text + std::string(size - text.size(), ' ');
  };
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// `arch` (any value) nested `depth` arrays deep; the document itself adds two levels.
std::function<std::string()> arch_nested(std::size_t depth) {
  // The document object and `app` are the two outer levels: 126 arrays reach 128 and pass, 127
  // reach 129 and fail. Because `arch` may hold any value, the depth is the only thing that can be
  // refused.
  return replaced(R"("arch":"x64")", R"("arch":)" + repeat("[", depth) + repeat("]", depth));
}

// The suffix is 10 bytes long, so `bytes` must be at least 10; email_of(254) has 244 letters
// before it.
std::string email_of(std::size_t bytes) { return std::string(bytes - 10, 'a') + "@b.example"; }

// `body` is a function, so large or edited texts are built only when the row runs, and `patch`
// names the row in a failure.
struct Case {
  const char* patch;
  std::function<std::string()> body;
  std::optional<std::string_view> code;  // nothing: passes
};

TEST(FeedbackValidation, PatchesOfOneValidDocument) {
  const std::optional<std::string_view> passes;
  // Each of these characters takes two UTF-16 units, so 60 of them make 120 units and pass while
  // 61 make 122 and fail. With 120 的 at one unit each also passing, the title limit is counted in
  // UTF-16 units, not in bytes or code points.
  const std::string astral_60 = repeat("😀", 60);
  // Trimming comes before the length check: "ab" between U+3000 or U+00A0 is too short, but U+200B
  // is not white space and counts, giving four characters. U+0085 is refused inside a message yet
  // passes at its end, where it is trimmed. The message with U+0000 needs its explicit length of
  // 25 (13 + 1 + 11), because a plain literal would stop at the zero. Inside `app`, a wrong
  // version or platform gives INVALID_VERSION, while `arch` and `locale` take any value.
  const std::vector<Case> cases = {
      {"the base document", raw(base_text()), passes},
      {"padded with trailing spaces to 32768 bytes", padded_to(32768), passes},
      {"padded with trailing spaces to 32769 bytes", padded_to(32769), "BODY_TOO_LARGE"},
      {"empty", raw(""), "INVALID_JSON"},
      {"a second value after the first", [] { return base_text() + " {}"; }, "INVALID_JSON"},
      {"a byte-order mark", [] { return "\xEF\xBB\xBF" + base_text(); }, "INVALID_JSON"},
      {"a repeated key", replaced(R"("category":"bug")", R"("category":"bug","category":"bug")"), "INVALID_JSON"},
      {"nesting at the reader's limit of 128", arch_nested(126), passes},
      {"nesting past the reader's limit", arch_nested(127), "INVALID_JSON"},
      {"[]", raw("[]"), "INVALID_FIELDS"},
      {"\"x\"", raw(R"("x")"), "INVALID_FIELDS"},
      {"null", raw("null"), "INVALID_FIELDS"},
      {"{}", raw("{}"), "INVALID_FIELDS"},
      {"key Title added, every other field wrong too", edited([](OrderedJson& d) {
         // Replaces the whole document, so that nearly every known field is wrong or absent; the
         // unknown top-level key is still what gets reported.
         d = OrderedJson{{"schemaVersion", "1"}, {"category", "Bug"}, {"title", 1}, {"app", nullptr},
                         {"contact", nullptr}, {"Title", "Sync stops"}};
       }),
       "UNKNOWN_FIELDS"},
      {"a 2-letter title and an unknown key in app", edited([](OrderedJson& d) {
         // Here the short title wins over the unknown key in `app`, so nested keys are looked at
         // only after the title, unlike unknown keys at the top level.
         d["title"] = "ab";
         d["app"]["build"] = 7;
       }),
       "INVALID_FIELDS"},
      {"an unknown key in app", edited([](OrderedJson& d) { d["app"]["build"] = 7; }), "UNKNOWN_FIELDS"},
      {"no schemaVersion", edited([](OrderedJson& d) { d.erase("schemaVersion"); }), "INVALID_FIELDS"},
      {"schemaVersion 1.0", replaced(R"("schemaVersion":1)", R"("schemaVersion":1.0)"), "INVALID_FIELDS"},
      {"schemaVersion 1e0", replaced(R"("schemaVersion":1)", R"("schemaVersion":1e0)"), "INVALID_FIELDS"},
      {"schemaVersion \"1\"", edited([](OrderedJson& d) { d["schemaVersion"] = "1"; }), "INVALID_FIELDS"},
      {"schemaVersion 2", edited([](OrderedJson& d) { d["schemaVersion"] = 2; }), "INVALID_FIELDS"},
      {"category \"Bug\"", edited([](OrderedJson& d) { d["category"] = "Bug"; }), "INVALID_FIELDS"},
      {"clientRequestId upper-case",
       edited([](OrderedJson& d) { d["clientRequestId"] = "3F2C8A1E-9B7D-4C2A-8E1F-0A9B8C7D6E5F"; }), passes},
      {"clientRequestId in braces (38 bytes)",
       edited([](OrderedJson& d) { d["clientRequestId"] = "{3f2c8a1e-9b7d-4c2a-8e1f-0a9b8c7d6e5f}"; }),
       "INVALID_FIELDS"},
      {"title \"ab\" between U+3000", edited([](OrderedJson& d) { d["title"] = "\u3000ab\u3000"; }), "INVALID_FIELDS"},
      {"title \"ab\" between U+00A0", edited([](OrderedJson& d) { d["title"] = "\u00A0ab\u00A0"; }), "INVALID_FIELDS"},
      {"title \"ab\" between U+200B (not white space)", edited([](OrderedJson& d) { d["title"] = "\u200Bab\u200B"; }),
       passes},
      {"title of 60 characters above U+FFFF", edited([astral_60](OrderedJson& d) { d["title"] = astral_60; }), passes},
      {"title of 61 characters above U+FFFF",
       edited([astral_60](OrderedJson& d) { d["title"] = astral_60 + "😀"; }), "INVALID_FIELDS"},
      {"title of 120 的 (bytes 0x80-0x9F inside characters)",
       edited([](OrderedJson& d) { d["title"] = repeat("的", 120); }), passes},
      {"U+0000 between words of message",
       edited([](OrderedJson& d) { d["message"] = std::string("stops syncing\0after sleep", 25); }), "INVALID_FIELDS"},
      {"U+0085 between words of message",
       edited([](OrderedJson& d) { d["message"] = "stops syncing\u0085after sleep"; }), "INVALID_FIELDS"},
      {"message with tabs and line breaks inside, ending in line feeds",
       edited([](OrderedJson& d) { d["message"] = "stops\tsyncing\r\nafter\nsleep\n\n"; }), passes},
      {"message ending in U+0085", edited([](OrderedJson& d) { d["message"] = "stops syncing after sleep\u0085"; }),
       passes},
      {"message of 9 characters padded with spaces",
       edited([](OrderedJson& d) { d["message"] = "   123456789   "; }), "INVALID_FIELDS"},
      {"stepsToReproduce \"\"", edited([](OrderedJson& d) { d["stepsToReproduce"] = ""; }), passes},
      {"stepsToReproduce null", edited([](OrderedJson& d) { d["stepsToReproduce"] = nullptr; }), "INVALID_FIELDS"},
      {"actualBehavior of 1001 characters", edited([](OrderedJson& d) { d["actualBehavior"] = std::string(1001, 'x'); }),
       "INVALID_FIELDS"},
      {"no app", edited([](OrderedJson& d) { d.erase("app"); }), "INVALID_FIELDS"},
      {"app.version \"v0.1.48\"", edited([](OrderedJson& d) { d["app"]["version"] = "v0.1.48"; }), "INVALID_VERSION"},
      {"app.platform \"Windows\"", edited([](OrderedJson& d) { d["app"]["platform"] = "Windows"; }), "INVALID_VERSION"},
      {"app without platform", edited([](OrderedJson& d) { d["app"].erase("platform"); }), "INVALID_VERSION"},
      {"app.arch 5", edited([](OrderedJson& d) { d["app"]["arch"] = 5; }), passes},
      {"app.locale null", edited([](OrderedJson& d) { d["app"]["locale"] = nullptr; }), passes},
      {"contact null", edited([](OrderedJson& d) { d["contact"] = nullptr; }), "INVALID_FIELDS"},
      {"contact {}", edited([](OrderedJson& d) { d["contact"] = OrderedJson::object(); }), passes},
      {"contact with a key phone", edited([](OrderedJson& d) { d["contact"]["phone"] = "1"; }), "UNKNOWN_FIELDS"},
      {"canContact true without email", edited([](OrderedJson& d) { d["contact"].erase("email"); }), "INVALID_FIELDS"},
      {"canContact \"yes\"", edited([](OrderedJson& d) { d["contact"]["canContact"] = "yes"; }), "INVALID_FIELDS"},
      {"email without @, canContact false", edited([](OrderedJson& d) {
         // The address is checked whenever it is present, even though canContact is false.
         d["contact"] = {{"canContact", false}, {"email", "someone.example.test"}};
       }),
       "INVALID_FIELDS"},
      {"email with a leading space", edited([](OrderedJson& d) { d["contact"]["email"] = " someone@example.test"; }),
       "INVALID_FIELDS"},
      {"email of 254 bytes with @", edited([](OrderedJson& d) { d["contact"]["email"] = email_of(254); }), passes},
      {"email of 255 bytes with @", edited([](OrderedJson& d) { d["contact"]["email"] = email_of(255); }),
       "INVALID_FIELDS"},
      {"a lone @", edited([](OrderedJson& d) { d["contact"]["email"] = "@"; }), passes},
  };
  for (const auto& c : cases) {
    const std::string body = c.body();
    // Both sides are optionals, so a row that should pass also fails when any code is returned.
    EXPECT_EQ(validate_feedback(body, kRunningVersion), c.code) << c.patch;
  }
}

// The shape is 8-4-4-4-12 hexadecimal digits in either case, 36 bytes in all. No version digits
// are demanded, so all zeros pass. Several refused texts are also 36 bytes long, so length alone
// cannot decide: one has "_" for a dash, one a "g", one a dash moved by one place, and the last
// ends in a two-byte character (34 + 2).
TEST(FeedbackValidation, RequestIdShape) {
  EXPECT_TRUE(is_request_id_shape("00000000-0000-0000-0000-000000000000"));
  EXPECT_TRUE(is_request_id_shape("aBcDeF09-AbCd-eF01-2345-6789abcdefAB"));
  for (const char* text : {"", "3f2c8a1e9b7d4c2a8e1f0a9b8c7d6e5f", "3f2c8a1e-9b7d-4c2a-8e1f-0a9b8c7d6e5",
                           "3f2c8a1e-9b7d-4c2a-8e1f-0a9b8c7d6e5f0", "3f2c8a1e-9b7d-4c2a-8e1f_0a9b8c7d6e5f",
                           "3f2c8a1e-9b7d-4c2a-8e1g-0a9b8c7d6e5f", "3f2c8a1e9-b7d-4c2a-8e1f-0a9b8c7d6e5f",
                           "3f2c8a1e-9b7d-4c2a-8e1f-0a9b8c7d6e\xC3\xA9"}) {
    EXPECT_FALSE(is_request_id_shape(text)) << text;
  }
}

}  // namespace
}  // namespace vornu::product_api
