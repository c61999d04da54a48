/*
 * Pins down how task changes pass between JSON and the engine's structs, in both directions.
 * Arguments go through a `_from_json` decoder, which takes either an object read by key or an
 * array read by position. Queued changes are written by a `_payload` function or
 * `mutation_analytics_text` and read back from text by a `parse_` function. Decoded values are
 * compared as whole structs, so two fields swapped by position show up, and so does an empty
 * string confused with an absent value.
 */
#include "sync_engine/mutation_inputs.h"

#include <gtest/gtest.h>

#include "sync_engine/null_ports.h"

namespace vornu::engine_tests {
namespace {

using namespace sync_engine;

// A text that does not parse is recorded as a failure but does not stop the test: the caller goes
// on with a default `Json`.
json::Json args(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(json::Json());
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The decoders give the reason alone; the argument errors that name the command and
// the key, as the page receives them, are in tests/lib/command_table_test.cpp.
TEST(MutationInputs, CreateInputDecoding) {
  // The decoder changes nothing it is given: the spaces around T stay, and "" stays an empty
  // string, while null and the absent "previous" both become nullopt. The keys it does not know,
  // "id" and "completed", are skipped.
  auto full = create_task_input_from_json(
      args(R"({"task_list_id":"L","title":" T ","notes":"","due":null,"parent":"","id":"x","completed":true})"));
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(*full, (CreateTaskInput{"L", " T ", "", std::nullopt, "", std::nullopt}));

  // By position the order is list, title, notes, due, parent, previous, so "p" in sixth place is
  // the previous sibling and not the parent.
  auto array = create_task_input_from_json(args(R"(["L","T",null,"2024-01-01",null,"p"])"));
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(*array, (CreateTaskInput{"L", "T", std::nullopt, "2024-01-01", std::nullopt, "p"}));
}

TEST(MutationInputs, UpdateAndMoveDecoding) {
  auto update = update_task_input_from_json(args(R"(["L","t",null,"",null,"completed"])"));
  ASSERT_TRUE(update.has_value()) << update.error();
  EXPECT_EQ(*update, (UpdateTaskInput{"L", "t", std::nullopt, "", std::nullopt, "completed"}));
  // Without "task_id" there is no task to change, so the decoding fails.
  EXPECT_FALSE(update_task_input_from_json(args(R"({"task_list_id":"L"})")));

  auto move = move_task_input_from_json(args(R"({"task_id":"t","task_list_id":"L","parent":"p"})"));
  ASSERT_TRUE(move.has_value()) << move.error();
  EXPECT_EQ(*move, (MoveTaskInput{"L", "t", "p", std::nullopt}));
  // An object may leave out "previous", but an array has to hold all four places: three elements
  // fail even though the missing one is optional.
  EXPECT_FALSE(move_task_input_from_json(args(R"(["L","t",null])")));
}

TEST(MutationInputs, OptionsDecoding) {
  // Here the empty array is accepted, unlike a short array for a move. An absent "suppress" reads
  // as false.
  const std::pair<const char*, MutationOptions> accepted[] = {
      {R"({})", MutationOptions{}},
      {R"([])", MutationOptions{}},
      {R"({"entry_point":"sidebar"})", MutationOptions{"sidebar", false}},
      {R"({"entry_point":null,"suppress":true})", MutationOptions{std::nullopt, true}},
      {R"(["shortcut",true])", MutationOptions{"shortcut", true}},
  };
  for (const auto& [text, expected] : accepted) {
    auto options = mutation_options_from_json(args(text));
    ASSERT_TRUE(options.has_value()) << text << ": " << options.error();
    EXPECT_EQ(*options, expected) << text;
  }
  // An unknown key is an error here, where the create decoder skips it. The message has to name
  // both accepted keys, so that a misspelt one can be put right.
  auto unknown = mutation_options_from_json(args(R"({"entryPoint":1})"));
  EXPECT_TRUE(contains(unknown.error(), "entry_point") && contains(unknown.error(), "suppress"));

  // Missing, null, empty object and empty array all build the same context.
  NullAnalyticsPort rules;
  AppHandle app;
  const MutationAnalytics plain = rules.build_task_analytics_context(app, "main", std::nullopt, false);
  EXPECT_EQ(rules.build_task_analytics_context(app, "main", MutationOptions{}, false), plain);
  EXPECT_EQ(plain.entry_point, "main_button");
  // The null port does not take over the entry point from the options: "sidebar" still gives
  // "main_button".
  EXPECT_EQ(rules.build_task_analytics_context(app, "main", MutationOptions{"sidebar", false}, false).entry_point,
            "main_button");
  // The surface "quick-add" is recorded with an underscore, and it sets the entry point as well.
  const auto quick = rules.build_task_analytics_context(app, "quick-add", std::nullopt, true);
  EXPECT_EQ(quick, (MutationAnalytics{std::nullopt, "quick_add", "subtask", "quick_add"}));
}

TEST(MutationInputs, StoredForms) {
  // The text is compared exactly: members come in alphabetical order, and each unset optional is
  // written as null instead of being left out.
  EXPECT_EQ(json::write(create_task_input_payload(CreateTaskInput{"L", "T"})),
            R"({"due":null,"notes":null,"parent":null,"previous":null,"task_list_id":"L","title":"T"})");
  // The empty notes and the unset title stay apart in storage, as "" and null.
  EXPECT_EQ(json::write(update_task_input_payload(UpdateTaskInput{"L", "t", std::nullopt, "", "d", std::nullopt})),
            R"({"due":"d","notes":"","status":null,"task_id":"t","task_list_id":"L","title":null})");
  EXPECT_EQ(json::write(move_task_input_payload(MoveTaskInput{"L", "t", std::nullopt, "p"})),
            R"({"parent":null,"previous":"p","task_id":"t","task_list_id":"L"})");
  EXPECT_EQ(mutation_analytics_text(MutationAnalytics{"E1", "main_button", "task", "main"}),
            R"({"epoch":"E1","entry_point":"main_button","task_kind":"task","surface":"main"})");

  // Stored payloads and contexts read back; members in any order, others skipped.
  auto context = parse_mutation_analytics(
      R"( {"surface":"quick_add","x":1,"task_kind":"subtask","entry_point":"shortcut","epoch":null} )");
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(*context, (MutationAnalytics{std::nullopt, "shortcut", "subtask", "quick_add"}));
  EXPECT_EQ(*parse_mutation_analytics(R"(["E","a","b","c"])"), (MutationAnalytics{"E", "a", "b", "c"}));
  auto broken = parse_create_task_payload(R"({"task_list_id":"L"})");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(contains(broken.error(), "title") && contains(broken.error(), "line 1 column")) << broken.error();
  // A repeated member fails the read, though every required one is there; neither "E" nor "F" is
  // chosen.
  EXPECT_FALSE(parse_mutation_analytics(R"({"epoch":"E","epoch":"F","entry_point":"a","task_kind":"b","surface":"c"})"));
  EXPECT_EQ(*parse_move_task_payload(R"({"parent":null,"previous":"p","task_id":"t","task_list_id":"L"})"),
            (MoveTaskInput{"L", "t", std::nullopt, "p"}));
}

// A damaged stored text fails with the reason and where its value ends.
TEST(MutationInputs, StoredFaultTexts) {
  // On success this gives a marker text, so a case that wrongly decodes shows up as a plain
  // mismatch and `error()` is not called on a result that holds a value.
  auto fault = [](const auto& result) { return result ? std::string("(decoded)") : result.error(); };
  auto create = [&](std::string_view t) { return fault(parse_create_task_payload(t)); };
  auto update = [&](std::string_view t) { return fault(parse_update_task_payload(t)); };
  auto move = [&](std::string_view t) { return fault(parse_move_task_payload(t)); };
  auto context = [&](std::string_view t) { return fault(parse_mutation_analytics(t)); };
  const std::pair<std::string, std::string> cases[] = {
      {create(R"({"task_list_id":"L"})"), R"(missing field "title" at line 1 column 20)"},
      {update("{\"task_list_id\":\"L\",\n\"task_id\":5}"),
       R"(invalid type for field "task_id": found integer, expected a string at line 2 column 12)"},
      {move(R"("x")"), "invalid type: found string, expected MoveTaskInput as a map at line 1 column 3"},
      {context(R"([1,"a","b","c"])"),
       R"(invalid type for field "epoch": found integer, expected a string or null at line 1 column 15)"},
      {context(R"(["a"])"), "invalid length 1, expected MutationAnalytics as a sequence of 4 elements at line 1 column 5"},
      // White space after the value is not part of it.
      {create("{\"task_list_id\":\"L\"}\n "), R"(missing field "title" at line 1 column 20)"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace vornu::engine_tests
