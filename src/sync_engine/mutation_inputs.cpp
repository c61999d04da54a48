#include "sync_engine/mutation_inputs.h"

#include <array>
#include <cstddef>
#include <utility>

#include "common/json_forms.h"

namespace vornu::sync_engine {
namespace {

using json::Json;

std::string quote_name(std::string_view name) { return "\"" + std::string(name) + "\""; }

// One text field of a task input, by key or by array position.
struct FieldReader {
  const Json& value;
  std::string_view record;

  // The member or element, nullptr when an object lacks it.
  const Json* find(std::string_view key, std::size_t index) const {
    if (value.is_array()) return &value[index];
    auto it = value.find(std::string(key));
    return it == value.end() ? nullptr : &*it;
  }

  Result<std::string> required(std::string_view key, std::size_t index) const {
    const Json* member = find(key, index);
    if (member == nullptr) return fail("missing field " + quote_name(key));
    if (!member->is_string()) {
      return fail("invalid type for field " + quote_name(key) + ": found " + std::string(json::kind_name(*member)) +
                  ", expected a string");
    }
    return member->get<std::string>();
  }

  Result<std::optional<std::string>> optional(std::string_view key, std::size_t index) const {
    const Json* member = find(key, index);
    if (member == nullptr || member->is_null()) return std::optional<std::string>();
    if (!member->is_string()) {
      return fail("invalid type for field " + quote_name(key) + ": found " + std::string(json::kind_name(*member)) +
                  ", expected a string or null");
    }
    return std::optional<std::string>(member->get<std::string>());
  }
};

// Checks the outer shape: an object, or an array of exactly `fields` elements.
Result<FieldReader> record_reader(const Json& value, std::string_view record, std::size_t fields) {
  if (value.is_array()) {
    if (value.size() != fields) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected " + std::string(record) +
                  " as a sequence of " + std::to_string(fields) + " elements");
    }
  } else if (!value.is_object()) {
    return fail("invalid type: found " + std::string(json::kind_name(value)) + ", expected " + std::string(record) +
                " as a map");
  }
  return FieldReader{value, record};
}

#define VORNU_TRY_ASSIGN(target, expr)            \
  do {                                            \
    auto vornu_try_value = (expr);                \
    if (!vornu_try_value) return fail(vornu_try_value.error()); \
    target = std::move(*vornu_try_value);         \
  } while (false)

// Where reading of a stored text stopped: its end.
std::string end_position(std::string_view text) { return json::fault_at_end_of("", text); }

template <class T, class Decode>
Result<T> parse_stored(std::string_view text, Decode decode) {
  auto value = json::parse(text);
  if (!value) return fail(value.error());
  auto decoded = decode(*value);
  if (!decoded) return fail(decoded.error() + end_position(text));
  return decoded;
}


}  // namespace

Result<CreateTaskInput> create_task_input_from_json(const Json& value) {
  auto reader = record_reader(value, "CreateTaskInput", 6);
  if (!reader) return fail(reader.error());
  CreateTaskInput input;
  VORNU_TRY_ASSIGN(input.task_list_id, reader->required("task_list_id", 0));
  VORNU_TRY_ASSIGN(input.title, reader->required("title", 1));
  VORNU_TRY_ASSIGN(input.notes, reader->optional("notes", 2));
  VORNU_TRY_ASSIGN(input.due, reader->optional("due", 3));
  VORNU_TRY_ASSIGN(input.parent, reader->optional("parent", 4));
  VORNU_TRY_ASSIGN(input.previous, reader->optional("previous", 5));
  return input;
}

Result<UpdateTaskInput> update_task_input_from_json(const Json& value) {
  auto reader = record_reader(value, "UpdateTaskInput", 6);
  if (!reader) return fail(reader.error());
  UpdateTaskInput input;
  VORNU_TRY_ASSIGN(input.task_list_id, reader->required("task_list_id", 0));
  VORNU_TRY_ASSIGN(input.task_id, reader->required("task_id", 1));
  VORNU_TRY_ASSIGN(input.title, reader->optional("title", 2));
  VORNU_TRY_ASSIGN(input.notes, reader->optional("notes", 3));
  VORNU_TRY_ASSIGN(input.due, reader->optional("due", 4));
  VORNU_TRY_ASSIGN(input.status, reader->optional("status", 5));
  return input;
}

Result<MoveTaskInput> move_task_input_from_json(const Json& value) {
  auto reader = record_reader(value, "MoveTaskInput", 4);
  if (!reader) return fail(reader.error());
  MoveTaskInput input;
  VORNU_TRY_ASSIGN(input.task_list_id, reader->required("task_list_id", 0));
  VORNU_TRY_ASSIGN(input.task_id, reader->required("task_id", 1));
  VORNU_TRY_ASSIGN(input.parent, reader->optional("parent", 2));
  VORNU_TRY_ASSIGN(input.previous, reader->optional("previous", 3));
  return input;
}

Result<MutationAnalytics> mutation_analytics_from_json(const Json& value) {
  auto reader = record_reader(value, "MutationAnalytics", 4);
  if (!reader) return fail(reader.error());
  MutationAnalytics context;
  VORNU_TRY_ASSIGN(context.epoch, reader->optional("epoch", 0));
  VORNU_TRY_ASSIGN(context.entry_point, reader->required("entry_point", 1));
  VORNU_TRY_ASSIGN(context.task_kind, reader->required("task_kind", 2));
  VORNU_TRY_ASSIGN(context.surface, reader->required("surface", 3));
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
  return parse_stored<CreateTaskInput>(text, create_task_input_from_json);
}

Result<UpdateTaskInput> parse_update_task_payload(std::string_view text) {
  return parse_stored<UpdateTaskInput>(text, update_task_input_from_json);
}

Result<MoveTaskInput> parse_move_task_payload(std::string_view text) {
  return parse_stored<MoveTaskInput>(text, move_task_input_from_json);
}

Result<MutationAnalytics> parse_mutation_analytics(std::string_view text) {
  return parse_stored<MutationAnalytics>(text, mutation_analytics_from_json);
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
  out["epoch"] = context.epoch ? json::OrderedJson(*context.epoch) : json::OrderedJson(nullptr);
  out["entry_point"] = context.entry_point;
  out["task_kind"] = context.task_kind;
  out["surface"] = context.surface;
  return json::write(out);
}

}  // namespace vornu::sync_engine
