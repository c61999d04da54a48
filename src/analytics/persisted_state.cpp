/*
 * Converts the analytics record to and from JSON and moves it between memory and disk. Loading
 * separates a missing file from one that cannot be read or decoded, and decoding accepts either an
 * object with named fields or an array that relies on their order. Saving makes sure the folder
 * exists, then hands the encoded text to an atomic write.
 */
#include "analytics/persisted_state.h"

#include <system_error>

#include "common/json.h"
#include "common/json_forms.h"
#include "platform/files.h"

namespace vornu::analytics {

namespace {

using json::OrderedJson;


Status read_bool(const OrderedJson& value, bool& out, const char* key) {
  if (!value.is_boolean()) return fail(std::string("invalid type for ") + key);
  out = value.get<bool>();
  return {};
}

// Null is a valid value here and means absent, whereas read_bool refuses it.
Status read_optional_text(const OrderedJson& value, std::optional<std::string>& out, const char* key) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  if (!value.is_string()) return fail(std::string("invalid type for ") + key);
  out = value.get<std::string>();
  return {};
}

// Accepts null, the array [target, previous] or an object with both names. The output is assigned
// only after both texts have been read, so a failure leaves it untouched.
Status read_pending_update(const OrderedJson& value, std::optional<PendingUpdate>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  PendingUpdate update;
  if (value.is_array()) {
    if (value.size() != 2) return fail("pending_update must hold two values");
    if (!value[0].is_string() || !value[1].is_string()) return fail("invalid type in pending_update");
    update.target = value[0].get<std::string>();
    update.previous = value[1].get<std::string>();
  } else if (value.is_object()) {
    const auto target = value.find("target");
    const auto previous = value.find("previous");
    if (target == value.end() || previous == value.end()) return fail("pending_update misses a field");
    if (!target->is_string() || !previous->is_string()) return fail("invalid type in pending_update");
    update.target = target->get<std::string>();
    update.previous = previous->get<std::string>();
    // Other members are skipped.
  } else {
    return fail("invalid type for pending_update");
  }
  out = std::move(update);
  return {};
}

// One field by its position in the key order.
Status read_field(std::size_t index, const OrderedJson& value, Persisted& record) {
  // The default branch stands for index 4 alone, because the decoder rejects longer arrays and
  // unknown names before calling this.
  switch (index) {
    case 0: return read_bool(value, record.enabled, "enabled");
    case 1: return read_optional_text(value, record.epoch, "epoch");
    case 2: return read_bool(value, record.first_seen, "first_seen");
    case 3: return read_optional_text(value, record.observed_version, "observed_version");
    default: return read_pending_update(value, record.pending_update);
  }
}

// The order must match the cases in read_field, since a key's position here is the index passed
// there.
constexpr const char* kKeys[] = {"enabled", "epoch", "first_seen", "observed_version", "pending_update"};

}  // namespace

// Each of the five keys is written, with null for an absent value, so the output reads back
// through decode_persisted_state.
std::string encode_persisted_state(const Persisted& record) {
  OrderedJson out = OrderedJson::object();
  out["enabled"] = record.enabled;
  out["epoch"] = json::or_null(record.epoch);
  out["first_seen"] = record.first_seen;
  out["observed_version"] = json::or_null(record.observed_version);
  if (record.pending_update) {
    OrderedJson update = OrderedJson::object();
    update["target"] = record.pending_update->target;
    update["previous"] = record.pending_update->previous;
    out["pending_update"] = std::move(update);
  } else {
    out["pending_update"] = nullptr;
  }
  return json::write(out);
}

Result<Persisted> decode_persisted_state(std::string_view text) {
  // The strict reader refuses a byte-order mark, repeated keys and trailing text.
  auto doc = json::parse_ordered(text);
  if (!doc) return fail(doc.error());
  Persisted record;
  if (doc->is_array()) {
    // A shorter array is accepted and the remaining fields keep their defaults: [true, "e1"] sets
    // enabled and epoch, leaving first_seen false and the last two absent.
    if (doc->size() > 5) return fail("too many values in the record");
    for (std::size_t i = 0; i < doc->size(); ++i) {
      if (auto status = read_field(i, (*doc)[i], record); !status) return fail(status.error());
    }
    return record;
  }
  if (!doc->is_object()) return fail("the record must be an object");
  for (const auto& [key, value] : doc->items()) {
    // Five is one past the last valid index and marks a name that was not found.
    std::size_t index = 5;
    for (std::size_t i = 0; i < 5; ++i) {
      if (key == kKeys[i]) index = i;
    }
    // An unknown name at this level fails the whole record, unlike inside pending_update. Missing
    // names are accepted, which lets {"enabled":false} decode as a switched-off record.
    if (index == 5) return fail("unknown field");
    if (auto status = read_field(index, value, record); !status) return fail(status.error());
  }
  return record;
}

LoadedState load_persisted_state(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A missing file may be signalled through the error code too, so that one code goes on to the
  // existence test, while other errors count as unusable rather than missing.
  if (ec && ec != std::errc::no_such_file_or_directory) return {LoadOutcome::unusable, {}};
  if (!std::filesystem::exists(status)) return {LoadOutcome::missing, {}};
  const auto text = platform::read_whole_file(path);
  // The result has two layers: the read can fail, or succeed without holding a text. Both count as
  // unusable, because the file was seen to exist just before.
  if (!text || !*text) return {LoadOutcome::unusable, {}};
  auto record = decode_persisted_state(**text);
  if (!record) return {LoadOutcome::unusable, {}};
  return {LoadOutcome::loaded, std::move(*record)};
}

Status save_analytics_state(const Persisted& record, const std::optional<std::filesystem::path>& path) {
  if (!path) return fail(std::string(kPreferencesUnavailable));
  const std::filesystem::path folder = path->parent_path();
  // A bare file name has no parent path, so there is no folder to prepare and the save is refused.
  if (folder.empty()) return fail(std::string(kPreferencesUnavailable));
  if (!platform::ensure_private_folder(folder)) return fail(std::string(kCouldNotSave));
  std::filesystem::path temporary = *path;
  // Only the extension changes, so analytics-state.json is paired with analytics-state.next in the
  // same folder, which was ensured just above.
  temporary.replace_extension("next");
  if (!platform::write_file_atomically(*path, encode_persisted_state(record), temporary)) {
    return fail(std::string(kCouldNotSave));
  }
  return {};
}

}  // namespace vornu::analytics
