#pragma once
// The application/x-www-form-urlencoded byte serializer: the one encoder for path
// ids, query names and values, token form bodies and the authorization URL.
// ASCII letters, digits and "*-._" stay; a space becomes "+"; every other byte
// becomes "%XX" with upper-case hex. Never use curl's own escaping instead.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vornu::google_tasks {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// One name, value or path id, byte by byte: "a b/c" gives "a+b%2Fc".
std::string form_encode(std::string_view bytes);

// "name=value" pairs in the given order, each side encoded, joined by "&".
std::string form_encode_pairs(const FormPairs& pairs);

}  // namespace vornu::google_tasks
