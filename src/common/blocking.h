#pragma once
// A command body that may block (SQLite, HTTP) runs on the runtime's blocking pool
// of its application while the caller waits.
#include <type_traits>
#include <utility>

#include "common/app_handle.h"
#include "common/runtime.h"

namespace vornu {

// Runs `body` (returning a Result) on the blocking pool and waits for it; the two
// layers of failure, the body's own text and the runtime's failed-task text, fold
// into the one Result the body returns.
template <class F>
auto run_on_blocking_pool(const AppHandle& app, F body) -> std::invoke_result_t<F> {
  auto outcome = app.runtime->run_blocking(std::move(body));
  if (!outcome) return fail(std::move(outcome.error()));
  return std::move(*outcome);
}

}  // namespace vornu
