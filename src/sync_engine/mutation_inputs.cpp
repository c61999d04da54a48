/*
 * Turns JSON into the task mutation inputs and back, and refuses inputs whose content is out of
 * bounds. Decoding looks at shape alone: a RecordReader is opened with a list of field names and
 * then read by index. The refusal functions look at content, such as id lengths and dates, in an
 * input that is already decoded. The payload functions write the stored form and the parse
 * functions read it with the same decoders, so a field added on one side must be added on the
 * other. Everything works on its arguments and shares no changing state.
 */
#include "sync_engine/mutation_inputs.h"

#include <utility>

#include "common/json_forms.h"
#include "common/json_record.h"

namespace vornu::sync_engine {
namespace {

using json::Json;

std::string quote_name(std::string_view name) { return "\"" + std::string(name) + "\""; }

// The task inputs' faults name the field, as the page has always been answered.
constexpr json::RecordForm named(std::string_view record) {
  return {.name = record, .wording = json::Wording::naming_fields};
}

}  // namespace

Result<CreateTaskInput> create_task_input_from_json(const Json& value) {
  // The numbers passed to the reader below are positions in this name list: 0 is task_list_id, 5
  // is previous. Moving or inserting a name without renumbering the reads would put values in the
  // wrong fields.
  auto fields = json::RecordReader::open(value, named("CreateTaskInput"),
                                         {"task_list_id", "title", "notes", "due", "parent", "previous"});
  if (!fields) return fail(fields.error());
  CreateTaskInput input;
  VORNU_TRY_ASSIGN(input.task_list_id, fields->required_text(0));
  VORNU_TRY_ASSIGN(input.title, fields->required_text(1));
  VORNU_TRY_ASSIGN(input.notes, fields->optional_text(2));
  VORNU_TRY_ASSIGN(input.due, fields->optional_text(3));
  VORNU_TRY_ASSIGN(input.parent, fields->optional_text(4));
  VORNU_TRY_ASSIGN(input.previous, fields->optional_text(5));
  return input;
}

Result<UpdateTaskInput> update_task_input_from_json(const Json& value) {
  // Only the two ids are read as required, so a decoded update may hold nothing besides them.
  auto fields = json::RecordReader::open(value, named("UpdateTaskInput"),
                                         {"task_list_id", "task_id", "title", "notes", "due", "status"});
  if (!fields) return fail(fields.error());
  UpdateTaskInput input;
  VORNU_TRY_ASSIGN(input.task_list_id, fields->required_text(0));
  VORNU_TRY_ASSIGN(input.task_id, fields->required_text(1));
  VORNU_TRY_ASSIGN(input.title, fields->optional_text(2));
  VORNU_TRY_ASSIGN(input.notes, fields->optional_text(3));
  VORNU_TRY_ASSIGN(input.due, fields->optional_text(4));
  VORNU_TRY_ASSIGN(input.status, fields->optional_text(5));
  return input;
}

Result<MoveTaskInput> move_task_input_from_json(const Json& value) {
  // parent and previous are 2 and 3 here but 4 and 5 in the create record, so reads cannot be
  // copied from one decoder to the other unchanged.
  auto fields =
      json::RecordReader::open(value, named("MoveTaskInput"), {"task_list_id", "task_id", "parent", "previous"});
  if (!fields) return fail(fields.error());
  MoveTaskInput input;
  VORNU_TRY_ASSIGN(input.task_list_id, fields->required_text(0));
  VORNU_TRY_ASSIGN(input.task_id, fields->required_text(1));
  VORNU_TRY_ASSIGN(input.parent, fields->optional_text(2));
  VORNU_TRY_ASSIGN(input.previous, fields->optional_text(3));
  return input;
}

Result<MutationAnalytics> mutation_analytics_from_json(const Json& value) {
  auto fields = json::RecordReader::open(value, named("MutationAnalytics"),
                                         {"epoch", "entry_point", "task_kind", "surface"});
  if (!fields) return fail(fields.error());
  MutationAnalytics context;
  VORNU_TRY_ASSIGN(context.epoch, fields->optional_text(0));
  VORNU_TRY_ASSIGN(context.entry_point, fields->required_text(1));
  VORNU_TRY_ASSIGN(context.task_kind, fields->required_text(2));
  VORNU_TRY_ASSIGN(context.surface, fields->required_text(3));
  return context;
}

namespace {

// Null counts as an absent entry point. The text is not compared with the known entry points here;
// NullAnalyticsPort, for one, does that when it builds the context.
Result<std::optional<std::string>> options_entry_point(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) {
    return fail("invalid type for field \"entry_point\": found " + std::string(json::kind_name(value)) +
                ", expected a string or null");
  }
  return std::optional<std::string>(value.get<std::string>());
}

Result<bool> options_suppress(const Json& value) {
  if (!value.is_boolean()) {
    return fail("invalid type for field \"suppress\": found " + std::string(json::kind_name(value)) +
                ", expected a boolean");
  }
  return value.get<bool>();
}

}  // namespace

// Follows other rules than the RecordReader records: a missing field keeps its default and an
// array may be shorter than the record. So {} and [] both give no entry point and suppress false,
// while [null, true] changes suppress alone.
Result<MutationOptions> mutation_options_from_json(const Json& value) {
  MutationOptions options;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == "entry_point") {
        VORNU_TRY_ASSIGN(options.entry_point, options_entry_point(it.value()));
      } else if (it.key() == "suppress") {
        VORNU_TRY_ASSIGN(options.suppress, options_suppress(it.value()));
      } else {
        return fail("unknown field " + quote_name(it.key()) + ", expected \"entry_point\" or \"suppress\"");
      }
    }
    return options;
  }
  if (value.is_array()) {
    if (value.size() > 2) {
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected MutationOptions as a sequence of at most 2 elements");
    }
    // Each position is read only when the array reaches it: ["shortcut"] sets the entry point and
    // leaves suppress false.
    if (value.size() > 0) VORNU_TRY_ASSIGN(options.entry_point, options_entry_point(value[0]));
    if (value.size() > 1) VORNU_TRY_ASSIGN(options.suppress, options_suppress(value[1]));
    return options;
  }
  return fail("invalid type: found " + std::string(json::kind_name(value)) + ", expected MutationOptions as a map");
}


namespace {

// Reads exactly count decimal digits starting at position at. Text that ends too early gives
// false, so a caller may ask beyond the end; signs and spaces fail too. In "2024-05", position 5
// with count 2 gives 5. After a false, value may hold a partial number and must not be used.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// The Gregorian rule: 2000 and 2024 are leap years, 1900 and 2023 are not.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The 1024 is written out in this text and again in optional_id_refusal, so both must change
// together with kMaxTaskIdBytes.
constexpr std::string_view kIdReason = "expected a non-empty id of at most 1024 bytes";

std::string field_reason(std::string_view field, std::string_view expected) {
  return "invalid value for field \"" + std::string(field) + "\": " + std::string(expected);
}

// Applies the same test as task_id_refusal but puts the field's name in the reason. The size is in
// bytes, so 1024 ASCII characters pass while 1024 two-byte characters do not.
std::optional<std::string> required_id_refusal(std::string_view field, std::string_view id) {
  if (id.empty() || id.size() > kMaxTaskIdBytes) return field_reason(field, kIdReason);
  return std::nullopt;
}

// A parent or sibling given as the empty text means none.
std::optional<std::string> optional_id_refusal(std::string_view field, const std::optional<std::string>& id) {
  if (id && id->size() > kMaxTaskIdBytes) return field_reason(field, "expected an id of at most 1024 bytes");
  return std::nullopt;
}

std::optional<std::string> due_refusal(const std::optional<std::string>& due) {
  // The empty text clears a due date: the page sends it when the user removes one.
  if (!due || due->empty() || is_rfc3339_date_or_date_time(*due)) return std::nullopt;
  return field_reason("due", "expected an RFC 3339 date or date-time");
}

// Keeps the first reason in argument order: the comma fold runs left to right and skips the rest
// once first is set. The call has already evaluated all the arguments by then, so each check must
// cope with input that another one refuses.
template <class... Refusals>
std::optional<std::string> first_of(Refusals&&... refusals) {
  std::optional<std::string> first;
  ((first ? void() : void(first = std::forward<Refusals>(refusals))), ...);
  return first;
}

}  // namespace

bool is_rfc3339_date_or_date_time(std::string_view text) {
  int year = 0, month = 0, day = 0;
  // The first digits call proves only that four characters exist, so the size test has to stand
  // before text[4] and text[7] are read. The || chain stops at the first failure, which keeps the
  // later indexes in range.
  if (!digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day)) {
    return false;
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  // February gets its extra day in leap years: 2024-02-29 fits within 28 + 1, 2023-02-29 exceeds
  // 28. The month was checked above, so the table index is valid.
  if (day > kDays[month - 1] + (month == 2 && is_leap_year(year) ? 1 : 0)) return false;
  if (text.size() == 10) return true;
  int hour = 0, minute = 0, second = 0;
  // The text is longer than 10 here, so text[10] exists; the size test guards text[13] and
  // text[16] in the same way.
  if ((text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) || text.size() < 19 || text[13] != ':' ||
      !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
    return false;
  }
  if (hour > 23 || minute > 59 || second > 60) return false;  // 60: a leap second
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    // Marks the first position after the dot, so that a dot without digits is noticed: ".Z" leaves
    // at equal to start and is refused, ".5Z" moves on to the Z. The number of digits is not
    // limited.
    const std::size_t start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start) return false;
  }
  if (at == text.size()) return false;  // the offset is required
  // Nothing may follow the Z, not even a space.
  if (text[at] == 'Z' || text[at] == 'z') return at + 1 == text.size();
  if (text[at] != '+' && text[at] != '-') return false;
  int offset_hour = 0, offset_minute = 0;
  // A numeric offset is exactly six characters that end the text, such as +05:30. The length is
  // compared first so that at + 3 is a valid index.
  return at + 6 == text.size() && digits(text, at + 1, 2, offset_hour) && text[at + 3] == ':' &&
         digits(text, at + 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

std::optional<std::string> canonical_due(std::optional<std::string> due) {
  // The check has to come first: in a valid date-time the only letters are the separator and the
  // offset mark, so the loop cannot damage anything else. "2024-05-01t10:00:00z" becomes
  // "2024-05-01T10:00:00Z".
  if (!due || !is_rfc3339_date_or_date_time(*due)) return due;
  for (char& c : *due) {
    if (c == 't' || c == 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return due;
}

std::optional<std::string> task_id_refusal(std::string_view id) {
  if (id.empty() || id.size() > kMaxTaskIdBytes) return std::string(kIdReason);
  return std::nullopt;
}

// The argument order decides which fault is reported: with an empty list id and a bad due, the
// reason names task_list_id. Title and notes are not looked at here; the commands check their
// lengths.
std::optional<std::string> create_task_input_refusal(const CreateTaskInput& input) {
  return first_of(required_id_refusal("task_list_id", input.task_list_id), due_refusal(input.due),
                  optional_id_refusal("parent", input.parent), optional_id_refusal("previous", input.previous));
}

std::optional<std::string> update_task_input_refusal(const UpdateTaskInput& input) {
  std::optional<std::string> status;
  // The comparison is exact, so "Completed" and the empty text are both refused, while an absent
  // status passes.
  if (input.status && *input.status != "needsAction" && *input.status != "completed") {
    status = field_reason("status", "expected \"needsAction\" or \"completed\"");
  }
  return first_of(required_id_refusal("task_list_id", input.task_list_id),
                  required_id_refusal("task_id", input.task_id), due_refusal(input.due), std::move(status));
}

std::optional<std::string> move_task_input_refusal(const MoveTaskInput& input) {
  return first_of(required_id_refusal("task_list_id", input.task_list_id),
                  required_id_refusal("task_id", input.task_id), optional_id_refusal("parent", input.parent),
                  optional_id_refusal("previous", input.previous));
}

Result<CreateTaskInput> parse_create_task_payload(std::string_view text) {
  return json::decode_document<CreateTaskInput>(text, create_task_input_from_json);
}

Result<UpdateTaskInput> parse_update_task_payload(std::string_view text) {
  return json::decode_document<UpdateTaskInput>(text, update_task_input_from_json);
}

Result<MoveTaskInput> parse_move_task_payload(std::string_view text) {
  return json::decode_document<MoveTaskInput>(text, move_task_input_from_json);
}

Result<MutationAnalytics> parse_mutation_analytics(std::string_view text) {
  return json::decode_document<MutationAnalytics>(text, mutation_analytics_from_json);
}

// The member names must match those in create_task_input_from_json, because
// parse_create_task_payload reads the stored text with that decoder.
Json create_task_input_payload(const CreateTaskInput& input) {
  Json out = Json::object();
  out["task_list_id"] = input.task_list_id;
  out["title"] = input.title;
  out["notes"] = json::or_null<Json>(input.notes);
  out["due"] = json::or_null<Json>(input.due);
  out["parent"] = json::or_null<Json>(input.parent);
  out["previous"] = json::or_null<Json>(input.previous);
  return out;
}

// Null and the empty text stay distinct here: an absent due is stored as null, a cleared one as
// "". Merging them would lose the user's removal of a due date.
Json update_task_input_payload(const UpdateTaskInput& input) {
  Json out = Json::object();
  out["task_list_id"] = input.task_list_id;
  out["task_id"] = input.task_id;
  out["title"] = json::or_null<Json>(input.title);
  out["notes"] = json::or_null<Json>(input.notes);
  out["due"] = json::or_null<Json>(input.due);
  out["status"] = json::or_null<Json>(input.status);
  return out;
}

Json move_task_input_payload(const MoveTaskInput& input) {
  Json out = Json::object();
  out["task_list_id"] = input.task_list_id;
  out["task_id"] = input.task_id;
  out["parent"] = json::or_null<Json>(input.parent);
  out["previous"] = json::or_null<Json>(input.previous);
  return out;
}

// Members are written in the order they are assigned, so these lines must keep their sequence. A
// plain Json with its byte order would put entry_point before epoch.
std::string mutation_analytics_text(const MutationAnalytics& context) {
  json::OrderedJson out = json::OrderedJson::object();
  out["epoch"] = json::or_null(context.epoch);
  out["entry_point"] = context.entry_point;
  out["task_kind"] = context.task_kind;
  out["surface"] = context.surface;
  return json::write(out);
}

}  // namespace vornu::sync_engine
