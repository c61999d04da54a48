/*
 * Builds the stored profile of a signed-in account from two sources that go through one decoder.
 * The endpoint's reply and the payload of the ID token both end in decode_user_info, so a change
 * to the accepted members affects both. build_user_profile is the entry that joins them: it reads
 * the claims locally, then makes the request, then merges. Only a failed request with no usable
 * claims leaves the caller without a profile.
 */
#include "google_tasks/user_profile.h"

#include <sodium.h>

#include "common/app_handle.h"
#include "common/json_record.h"
#include "google_tasks/google_request.h"
#include "google_tasks/labels.h"

namespace vornu::google_tasks {
namespace {

using json::Json;

Result<GoogleUserInfo> read_user_info(const Json& value) {
  // The numbers given to optional_text below are positions in this key list, so the list and the
  // three reads must change together.
  auto fields = json::RecordReader::open(value, {.name = "GoogleUserInfo", .arrays = false}, {"name", "email", "picture"});
  if (!fields) return fail(fields.error());
  GoogleUserInfo info;
  VORNU_TRY_ASSIGN(info.name, fields->optional_text(0));
  VORNU_TRY_ASSIGN(info.email, fields->optional_text(1));
  VORNU_TRY_ASSIGN(info.picture, fields->optional_text(2));
  return info;
}

// Strict base64url without padding: "=", other characters, a length of 1 mod 4 and
// non-zero leftover bits are all refused (libsodium checks each).
std::optional<std::string> base64url_decode(std::string_view text) {
  if (sodium_init() < 0) return std::nullopt;
  // Four characters carry three bytes; the extra 3 covers the rounding down and keeps the buffer
  // non-empty for an empty text. Six characters give 6 * 3 / 4 + 3 = 7 bytes of room for 4 decoded
  // ones.
  std::string out(text.size() * 3 / 4 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports success even when it stops at a character outside the
  // alphabet, so the comparison with the end of the text is what refuses such input.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Presence decides, not content: an empty text held in first still wins over the claim. The member
// pointer lets one function serve all three fields.
std::optional<std::string> pick(const std::optional<std::string>& first, const std::optional<GoogleIdTokenClaims>& claims,
                                std::optional<std::string> GoogleIdTokenClaims::*field) {
  if (first) return first;
  if (claims) return (*claims).*field;
  return std::nullopt;
}

}  // namespace

Result<GoogleUserInfo> decode_user_info(std::string_view text) {
  return json::decode_document<GoogleUserInfo>(text, read_user_info);
}

GoogleResult<GoogleUserInfo> fetch_google_user_info(const AppHandle& ctx, HttpClient& client,
                                              const std::string& access_token) {
  const PreparedRequest request = bearer_request("GET", ctx.endpoints.google.userinfo_url, access_token);
  auto text = fetch_reply_text(client, request, label::kUserInfo);
  if (!text) return fail(std::move(text.error()));
  const RecordDecoder<GoogleUserInfo> decoder = decode_user_info;
  return decode_reply<GoogleUserInfo>(*text, label::kUserInfo, decoder);
}

std::optional<GoogleIdTokenClaims> decode_profile_claims(std::string_view id_token) {
  const std::size_t first_dot = id_token.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  std::string_view payload = id_token.substr(first_dot + 1);
  // For "h.p.s" the text after the first dot is "p.s", cut here to "p". Without a second dot find
  // gives npos and the whole rest is kept, so "h.p" yields "p" too.
  payload = payload.substr(0, payload.find('.'));
  auto bytes = base64url_decode(payload);
  if (!bytes) return std::nullopt;
  auto claims = decode_user_info(*bytes);
  // Claims without any of the three fields count as none, so that a failed request then gives no
  // profile instead of an empty one.
  if (!claims || (!claims->name && !claims->email && !claims->picture)) return std::nullopt;
  return *claims;
}

std::optional<StoredUserProfile> build_user_profile(const AppHandle& ctx, HttpClient& client,
                                                    const std::string& access_token,
                                                    const std::optional<std::string>& id_token) {
  const std::optional<GoogleIdTokenClaims> claims = id_token ? decode_profile_claims(*id_token) : std::nullopt;
  auto info = fetch_google_user_info(ctx, client, access_token);
  if (!info) {
    if (!claims) return std::nullopt;
    return StoredUserProfile{claims->name, claims->email, claims->picture};
  }
  // Once the request has succeeded a profile is returned even if neither source fills a field; the
  // three values are then empty.
  return StoredUserProfile{pick(info->name, claims, &GoogleIdTokenClaims::name),
                           pick(info->email, claims, &GoogleIdTokenClaims::email),
                           pick(info->picture, claims, &GoogleIdTokenClaims::picture)};
}

}  // namespace vornu::google_tasks
