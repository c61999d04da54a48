#include "shell/gtk/answer_reuse.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "common/json.h"

namespace vornu::shell::gtk {
namespace {

const std::string kTasks = R"([{"id":"t1","title":"a \"b\""},{"id":"t2","title":"收件箱"}])";

json::Text pass_answer(const std::string& tasks) {
  const std::string head = R"({"status":"ok","message":"同步完成","snapshot":{"task_lists":[],"tasks":)";
  return json::Text{head + tasks + R"(,"offline":true},"summary":{"result":"success"}})",
                    json::ReusableSpan{{"snapshot", "tasks"}, head.size(), tasks.size()}};
}

// The text without its document, with the document's value put back where the bridge
// puts it, is the whole text's value, members in the same order.
TEST(AnswerReuse, TheTextWithoutItsDocumentComposesBackToTheWholeAnswer) {
  const json::Text member = pass_answer(kTasks);
  const json::Text root{kTasks, json::ReusableSpan{{}, 0, kTasks.size()}};
  const auto document = json::parse_ordered(kTasks);
  ASSERT_TRUE(document.has_value());
  for (const json::Text* answer : {&member, &root}) {
    const std::string reduced = without_document(answer->text, *answer->reusable);
    auto value = json::parse_ordered(reduced);
    ASSERT_TRUE(value.has_value()) << reduced;
    json::OrderedJson* at = &*value;
    for (const std::string& key : answer->reusable->path) at = &at->at(key);
    ASSERT_TRUE(at->is_null());
    *at = *document;
    EXPECT_EQ(json::write(*value), answer->text);
  }
  EXPECT_EQ(path_text(*member.reusable), R"(["snapshot","tasks"])");
  EXPECT_EQ(path_text(*root.reusable), "[]");
}

// The digest is over exactly the span's bytes: one byte changed inside it changes it,
// the rest of the answer does not; a span outside the text gives none.
TEST(AnswerReuse, TheDigestIsThatOfTheDocumentsBytes) {
  const auto digest = reusable_digest(pass_answer(kTasks));
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(digest->size(), 64u);

  std::string edited = kTasks;
  edited[edited.find("a \\\"b")] = 'c';
  EXPECT_NE(reusable_digest(pass_answer(edited)), digest);
  json::Text other_status = pass_answer(kTasks);
  other_status.text.replace(other_status.text.find("true"), 4, "false");
  EXPECT_EQ(reusable_digest(other_status), digest);
  EXPECT_EQ(reusable_digest(json::Text{kTasks, json::ReusableSpan{{}, 0, kTasks.size()}}), digest);

  EXPECT_FALSE(reusable_digest(json::Text{kTasks}).has_value());
  for (json::ReusableSpan outside : {json::ReusableSpan{{}, 0, kTasks.size() + 1}, json::ReusableSpan{{}, 3, 0},
                                     json::ReusableSpan{{}, kTasks.size() + 1, 0},
                                     json::ReusableSpan{{}, 2, static_cast<std::size_t>(-1)}}) {
    EXPECT_FALSE(reusable_digest(json::Text{kTasks, outside}).has_value());
  }
}

TEST(AnswerReuse, OnlyTheSamePageHoldingTheSameDigestGoesWithoutTheDocument) {
  const HeldDocument held{"page-1", "d1"};
  struct Case {
    const HeldDocument* held;
    std::string page;
    std::string digest;
    bool holds;
  };
  for (const Case& c : {Case{&held, "page-1", "d1", true}, Case{nullptr, "page-1", "d1", false},
                        Case{&held, "page-2", "d1", false}, Case{&held, "page-1", "d2", false},
                        Case{&held, "page-1", "", false}}) {
    EXPECT_EQ(page_holds(c.held, c.page, c.digest), c.holds) << c.page << " " << c.digest;
  }
}

// Every character beyond ASCII becomes its escape (a surrogate pair beyond the first
// plane); everything else, escapes already in the text included, stays as it was.
TEST(AnswerReuse, TheHandedOverTextIsAsciiWithTheSameValue) {
  const struct {
    std::string text;
    std::string ascii;
  } cases[] = {
      {R"({"a":"plain \"quoted\" \u00e9"})", R"({"a":"plain \"quoted\" \u00e9"})"},
      {"\"é\"", R"("\u00e9")"},
      {"\"收件箱\"", R"("\u6536\u4ef6\u7bb1")"},
      {"\"a😀b\"", R"("a\ud83d\ude00b")"},
      {"\"\xEF\xBF\xBF\"", R"("\uffff")"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_json(c.text), c.ascii) << c.text;

  const json::Text answer = pass_answer(kTasks);
  const std::string ascii = ascii_json(answer.text);
  EXPECT_TRUE(std::all_of(ascii.begin(), ascii.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  const auto before = json::parse_ordered(answer.text);
  const auto after = json::parse_ordered(ascii);
  ASSERT_TRUE(before.has_value() && after.has_value());
  EXPECT_EQ(json::write(*after), json::write(*before));
}

}  // namespace
}  // namespace vornu::shell::gtk
