#include "product_api/feedback_validation.h"

#include <array>
#include <cstdint>
#include <string>

#include "common/json.h"
#include "common/text.h"

namespace vornu::product_api {
namespace {

constexpr std::string_view kTooLarge = "BODY_TOO_LARGE";
constexpr std::string_view kInvalidJson = "INVALID_JSON";
constexpr std::string_view kInvalidFields = "INVALID_FIELDS";
constexpr std::string_view kUnknownFields = "UNKNOWN_FIELDS";
constexpr std::string_view kInvalidVersion = "INVALID_VERSION";

constexpr std::array<std::string_view, 10> kDocumentKeys = {
    "schemaVersion", "clientRequestId", "category", "title",   "message",
    "stepsToReproduce", "expectedBehavior", "actualBehavior", "contact", "app"};
constexpr std::array<std::string_view, 4> kAppKeys = {"version", "platform", "arch", "locale"};
constexpr std::array<std::string_view, 2> kContactKeys = {"canContact", "email"};
constexpr std::array<std::string_view, 3> kCategories = {"suggestion", "bug", "other"};

struct TextRule {
  std::string_view key;
  std::size_t min_units;
  std::size_t max_units;
};
// Judged in this order; a rule with no minimum may be left out of the document.
constexpr std::array<TextRule, 5> kTextRules = {{
    {"title", 3, 120},
    {"message", 10, 8000},
    {"stepsToReproduce", 0, 2000},
    {"expectedBehavior", 0, 1000},
    {"actualBehavior", 0, 1000},
}};

constexpr std::size_t kMaxEmailBytes = 254;

template <std::size_t N>
bool is_one_of(std::string_view value, const std::array<std::string_view, N>& allowed) {
  for (auto a : allowed) {
    if (a == value) return true;
  }
  return false;
}

template <std::size_t N>
bool has_only_keys(const json::Json& object, const std::array<std::string_view, N>& allowed) {
  for (const auto& [key, value] : object.items()) {
    if (!is_one_of(key, allowed)) return false;
  }
  return true;
}

// The member `key` of an object, or nullptr when it is not present (a null is present).
const json::Json* member(const json::Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_text_equal(const json::Json* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// Tab, line feed and carriage return are ordinary in a multi-line text.
bool is_disallowed_control(char32_t cp) {
  if (cp == U'\t' || cp == U'\n' || cp == U'\r') return false;
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

// Judged on the trimmed text by decoded characters, never by bytes: the bytes 0x80-0x9F
// are also the continuation bytes of ordinary characters such as 的 (e7 9a 84). Lengths
// count UTF-16 units, as the form's own fields do.
bool text_passes(const json::Json& value, const TextRule& rule) {
  if (!value.is_string()) return false;
  const std::string_view trimmed = text::trim(value.get_ref<const std::string&>());
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < trimmed.size();) {
    const char32_t cp = text::decode_at(trimmed, pos);
    if (is_disallowed_control(cp)) return false;
    units += cp > 0xFFFF ? 2 : 1;
  }
  return units >= rule.min_units && units <= rule.max_units;
}

bool email_passes(const json::Json& value) {
  if (!value.is_string()) return false;
  const std::string_view email = value.get_ref<const std::string&>();
  if (email.size() > kMaxEmailBytes || email.find('@') == std::string_view::npos) return false;
  for (std::size_t pos = 0; pos < email.size();) {
    if (text::is_unicode_white_space(text::decode_at(email, pos))) return false;
  }
  return true;
}

std::optional<std::string_view> judge_app(const json::Json* app, std::string_view running_version) {
  if (app == nullptr || !app->is_object()) return kInvalidFields;
  if (!has_only_keys(*app, kAppKeys)) return kUnknownFields;
  if (!is_text_equal(member(*app, "version"), running_version)) return kInvalidVersion;
  // A wire value the server checks, not the name of the host we run on.
  if (!is_text_equal(member(*app, "platform"), "windows")) return kInvalidVersion;
  return std::nullopt;
}

std::optional<std::string_view> judge_contact(const json::Json& contact) {
  if (!contact.is_object()) return kInvalidFields;
  if (!has_only_keys(contact, kContactKeys)) return kUnknownFields;
  const json::Json* can_contact = member(contact, "canContact");
  if (can_contact != nullptr && !can_contact->is_boolean()) return kInvalidFields;
  const json::Json* email = member(contact, "email");
  if (email != nullptr && !email_passes(*email)) return kInvalidFields;
  if (can_contact != nullptr && can_contact->get<bool>() && email == nullptr) return kInvalidFields;
  return std::nullopt;
}

}  // namespace

bool is_request_id_shape(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

std::optional<std::string_view> validate_feedback(std::string_view body, std::string_view running_version) {
  if (body.size() > kMaxFeedbackBytes) return kTooLarge;
  // The strict reader refuses a repeated key: the server might read the copy we did not judge.
  auto parsed = json::parse(body);
  if (!parsed) return kInvalidJson;
  const json::Json& doc = *parsed;
  if (!doc.is_object()) return kInvalidFields;
  if (!has_only_keys(doc, kDocumentKeys)) return kUnknownFields;

  const json::Json* schema = member(doc, "schemaVersion");
  // Only an integer written without fraction or exponent: the reader keeps 1.0 and 1e0 as floats.
  if (schema == nullptr || !schema->is_number_unsigned() || schema->get<std::uint64_t>() != 1) return kInvalidFields;

  const json::Json* category = member(doc, "category");
  if (category == nullptr || !category->is_string() || !is_one_of(category->get_ref<const std::string&>(), kCategories))
    return kInvalidFields;

  const json::Json* request_id = member(doc, "clientRequestId");
  if (request_id == nullptr || !request_id->is_string() ||
      !is_request_id_shape(request_id->get_ref<const std::string&>()))
    return kInvalidFields;

  for (const auto& rule : kTextRules) {
    const json::Json* value = member(doc, rule.key);
    if (value == nullptr && rule.min_units == 0) continue;
    if (value == nullptr || !text_passes(*value, rule)) return kInvalidFields;
  }

  if (auto fault = judge_app(member(doc, "app"), running_version)) return fault;
  if (const json::Json* contact = member(doc, "contact")) {
    if (auto fault = judge_contact(*contact)) return fault;
  }
  return std::nullopt;
}

}  // namespace vornu::product_api
