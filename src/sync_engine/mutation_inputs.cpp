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
    if (value.size() > 0) VORNU_TRY_ASSIGN(options.entry_point, options_entry_point(value[0]));
    if (value.size() > 1) VORNU_TRY_ASSIGN(options.suppress, options_suppress(value[1]));
    return options;
  }
  return fail("invalid type: found " + std::string(json::kind_name(value)) + ", expected MutationOptions as a map");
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

std::string mutation_analytics_text(const MutationAnalytics& context) {
  json::OrderedJson out = json::OrderedJson::object();
  out["epoch"] = json::or_null(context.epoch);
  out["entry_point"] = context.entry_point;
  out["task_kind"] = context.task_kind;
  out["surface"] = context.surface;
  return json::write(out);
}

}  // namespace vornu::sync_engine
