#pragma once
// Failures are values: a function that can fail returns Result<T>, whose error
// is the system's own text, exactly as it reaches the caller or the front end.
#include <expected>
#include <string>
#include <utility>

namespace vornu {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

// Shorthand for `return fail("text");` in a function returning any Result.
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace vornu
