/*
 * Feeds raw bytes to the project's parsers and decoders and checks the properties that tie them
 * together. The driver looks up a target by name, starts from its seeds, mutates them with its
 * dictionary and calls its run function on each result. A rejected input is a normal outcome, so
 * most results are discarded; a finding is a crash, an escaping exception or a failed require().
 * The target functions keep no state between inputs, apart from one fixed base URL.
 */
#include "fuzz/fuzz_targets.h"

#include <cstdlib>
#include <iostream>

#include "common/json.h"
#include "common/url.h"
#include "google_tasks/calendar_commands.h"
#include "google_tasks/calendar_records.h"
#include "google_tasks/credential_entries.h"
#include "google_tasks/login_command.h"
#include "google_tasks/task_records.h"
#include "shell/command_args.h"
#include "sync_engine/diagnostic_log.h"
#include "sync_engine/mutation_inputs.h"

namespace vornu::fuzz {
namespace {

// A property the reader promises; a breach is a finding like a crash.
void require(bool holds, std::string_view what) {
  // Aborts instead of throwing, so no handler on the way out can swallow the breach, and the
  // driver's SIGABRT handler saves the input.
  if (holds) return;
  std::cerr << "property broken: " << what << "\n";
  std::abort();
}

void strict_json(std::string_view input) {
  auto parsed = json::parse(input);
  auto ordered = json::parse_ordered(input);
  // Compared before anything else, so that the rest of the function can speak for both readers by
  // looking at one result.
  require(parsed.has_value() == ordered.has_value(), "both readers agree on what is JSON");
  if (!parsed) {
    require(parsed.error().find(" at line ") != std::string::npos, "a fault names its line and column");
    return;
  }
  // What the reader accepts, the writer writes back as JSON the reader accepts again.
  const std::string written = json::write(*parsed);
  auto again = json::parse(written);
  // has_value() comes first, so a failed second parse is reported as a breach and not
  // dereferenced.
  require(again.has_value() && *again == *parsed, "a written value reads back equal");
}

void url_parser(std::string_view input) {
  auto parsed = url::parse(input);
  // A refused input is no finding. The href may differ from the input; only a second pass through
  // the parser must change nothing.
  if (parsed) {
    // The serialised form is a fixed point of the parser.
    const std::string href = parsed->href();
    auto again = url::parse(href);
    require(again.has_value() && again->href() == href, "a URL's href parses to itself");
    (void)url::parse("../x?y#z", &*parsed);
  }
  // Parsed once and reused for later inputs. It lets text without a scheme, such as the seed
  // "/?a=b+c", reach the code that resolves relative references.
  static const auto base = url::parse("http://127.0.0.1:8080/a/b?c#d");
  (void)url::parse(input, &*base);
  (void)url::parse_form_urlencoded(input);
}

// The command's argument object, as the page sends it.
void command_arguments(std::string_view input) {
  // Text that is not JSON stops here; strict_json covers the parser itself.
  auto args = json::parse(input);
  if (!args) return;
  // The whole value and each member, as every record a command takes.
  auto records = [](const json::Json& value) {
    (void)sync_engine::create_task_input_from_json(value);
    (void)sync_engine::update_task_input_from_json(value);
    (void)sync_engine::move_task_input_from_json(value);
    (void)sync_engine::mutation_options_from_json(value);
    (void)google_tasks::update_calendar_event_input_from_json(value);
  };
  // Each decoder gets the same value whatever its shape, so records meant for one command also
  // test how the others refuse them.
  records(*args);
  if (args->is_object()) {
    // Goes one level down, because seeds such as {"input":{"task_list_id":"L1"}} hold the record
    // under a member. An array at the top is tried only as a whole.
    for (const auto& member : args->items()) records(member.value());
  }
  const shell::Payload payload = shell::Payload::from_json(*args);
  // Reads every key as every kind, so {"enabled":true} is also read as text, number and list, and
  // the readers meet missing and mistyped values.
  for (const char* key : {"label", "url", "enabled", "id", "list", "value"}) {
    (void)shell::read_text(payload, "cmd", key);
    (void)shell::read_optional_text(payload, "cmd", key);
    (void)shell::read_bool(payload, "cmd", key);
    (void)shell::read_u32(payload, "cmd", key);
    (void)shell::read_optional_i32(payload, "cmd", key);
    (void)shell::read_text_list(payload, "cmd", key);
    (void)shell::read_channel_id(payload, "cmd", key);
  }
}

// Google's reply bodies, and the stored texts read back from the cache and queue.
void google_records(std::string_view input) {
  (void)google_tasks::decode_task_lists_response(input);
  // What the direct page reader takes, the general reader takes with the same records.
  require(google_tasks::decode_tasks_response(input) == google_tasks::decode_tasks_response_generally(input),
          "both task page readers agree");
  // Compares whole results and not just success, so a difference in one decoded record is a breach
  // too.
  require(google_tasks::decode_listed_tasks_response(input) ==
              google_tasks::decode_listed_tasks_response_generally(input),
          "both listed task page readers agree");
  (void)google_tasks::decode_google_task_item(input);
  (void)google_tasks::decode_calendar_list_response(input);
  // Conversion needs decoded events, so it runs only on accepted input, with a fixed calendar id,
  // name and colour.
  if (auto events = google_tasks::decode_calendar_events_response(input)) {
    for (auto& item : events->items) (void)google_tasks::convert_calendar_event(item, "cal", "Calendar", std::string("#fff"));
  }
  (void)google_tasks::decode_calendar_event_item(input);
  (void)google_tasks::decode_stored_user_profile(input);
  (void)sync_engine::parse_create_task_payload(input);
  (void)sync_engine::parse_update_task_payload(input);
  (void)sync_engine::parse_move_task_payload(input);
  (void)sync_engine::parse_mutation_analytics(input);
}

void diagnostic_line(std::string_view input) {
  (void)sync_engine::diagnostic_line_timestamp(input);
  if (auto value = json::parse(input)) {
    // Sanitizing may change the value, so the check below asks only that the output parses, not
    // that it equals the input.
    const json::Json sanitized = sync_engine::sanitize_diagnostic_value(*value);
    require(json::parse(json::write(sanitized)).has_value(), "a sanitized value is still JSON");
  }
}

const std::vector<std::string> kJsonWords = {"{", "}", "[", "]", "\"", ":", ",", "null", "true", "false", "\\u0000",
                                             "\\ud800", "\\udc00", "\\\"", "1e5", "-", "0.5", "\xef\xbb\xbf", " "};

}  // namespace

// The table is built on the first call and lives until the process ends, so the driver may hold on
// to its elements. It copies kJsonWords, so it must not be called while another file's globals are
// still being initialised. A new target needs at least one seed, because the driver picks its
// parents from a corpus that starts with them.
const std::vector<Target>& targets() {
  static const std::vector<Target> all = {
      {"json", strict_json,
       {"", "{}", "[]", R"({"a":[1,-2,3.5e2,"x\u00e9",true,false,null]})", R"({"a":1,"a":2})", "18446744073709551615",
        "\"\\ud83d\\ude00\"", "[[[[[[[[]]]]]]]]"},
       kJsonWords},
      {"url", url_parser,
       {"http://127.0.0.1:1/?state=S&code=4%2F0A", "https://user:pw@例え.jp:443/a/../b?c=d#e", "//x/y", "/?a=b+c",
        "http://[::1]:80/", "http://0x7f.1/", "https://a.b/%zz", "http://%41.com/"},
       {"http://", "https://", "//", "/", "?", "#", "%", "%2e", "..", ".", "@", ":", "[", "]", "::", "0x", "&", "=",
        "+", "\\", "\t", "xn--"}},
      {"command_args", command_arguments,
       {R"({"input":{"task_list_id":"L1","title":"Buy milk","notes":null,"due":"2026-12-16T00:00:00.000Z"}})",
        R"({"input":["L1","t","n","2026-01-01",null,null]})",
        R"({"input":{"task_list_id":"L","local_id":"x","title":"a","status":"completed"},"analytics":{"surface":"main"}})",
        R"({"calendarIds":["a","b"],"input":{"calendar_id":"c","event_id":"e","title":null}})",
        R"({"clientIdOverride":" id ","entryPoint":"settings","label":"main","enabled":true,"id":4294967295,"list":["a"]})",
        R"({"value":"__CHANNEL__:18446744073709551615"})"},
       kJsonWords},
      {"google_records", google_records,
       {R"({"items":[{"id":"L1","title":"Inbox","updated":"2026-01-01T00:00:00.000Z"}],"nextPageToken":"p"})",
        R"({"items":[{"id":"t","title":"x","status":"needsAction","due":"2026-12-16T00:00:00.000Z","parent":"p","position":"0001","deleted":true}]})",
        R"({"kind":"tasks#tasks","items":[{"kind":"tasks#task","id":"t","etag":"\"e\"","title":"a\u00e9\ud83d\ude00\n",)"
        R"("links":[{"type":"email","link":"x"}],"hidden":false,"n":-12,"notes":null}],"nextPageToken":"q"})",
        R"({"items":[{"id":"e","summary":"s","start":{"date":"2026-12-16"},"end":{"dateTime":"2026-12-16T10:00:00+01:00"}}]})",
        R"({"name":"n","email":"e@x","picture":null})", R"({"task_list_id":"L1","title":"t"})"},
       kJsonWords},
      {"diagnostic_line", diagnostic_line,
       {R"({"details":{"note":"x","token":"y"},"event":"e","timestamp":"1700000000"})", R"({"timestamp":18446744073709551615})",
        "  {\"timestamp\":\"+12\"}  ", R"({"details":[{"secret":1}],"timestamp":"1"})"},
       kJsonWords},
  };
  return all;
}

}  // namespace vornu::fuzz
