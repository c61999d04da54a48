#include "common/random_id.h"

#include <sodium.h>

#include <cstdlib>
#include <stdexcept>

namespace vornu {
namespace {

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();  // no OS randomness: nothing secure can be made
}

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

std::string random_alphanumeric(std::size_t length) {
  ensure_sodium();
  std::string out;
  out.reserve(length);
  while (out.size() < length) {
    // 62 * 4 = 248: bytes at or above it are rejected so every character is equally likely.
    unsigned char buf[64];
    randombytes_buf(buf, sizeof buf);
    for (unsigned char b : buf) {
      if (b >= 248) continue;
      out += kAlphabet[b % 62];
      if (out.size() == length) break;
    }
  }
  return out;
}

std::string random_bytes(std::size_t length) {
  ensure_sodium();
  std::string out(length, '\0');
  randombytes_buf(out.data(), length);
  return out;
}

}  // namespace vornu
