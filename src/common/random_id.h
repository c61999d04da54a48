#pragma once
// Random identifiers from the operating system's generator (libsodium).
#include <cstddef>
#include <string>

namespace vornu {

// `length` characters drawn uniformly from A–Z a–z 0–9 (rejection sampling, no bias).
std::string random_alphanumeric(std::size_t length);

// `length` random bytes.
std::string random_bytes(std::size_t length);

}  // namespace vornu
