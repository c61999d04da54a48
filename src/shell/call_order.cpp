#include "shell/call_order.h"

namespace vornu::shell {

// The lock is held while delivering, so that two threads cannot hand on neighbouring
// calls in swapped order; a delivery only starts the call.

bool CallOrder::submit(const std::string& page, std::uint64_t seq, std::function<void()> deliver,
                       Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto& p = pages_[page];
  if (seq < p.next) {
    deliver();
    return false;
  }
  const bool was_waiting = !p.pending.empty();
  p.pending.emplace(seq, std::move(deliver));
  if (!was_waiting) p.gap_since = now;
  run_ready(p, now);
  if (p.pending.empty() || check_due_) return false;
  check_due_ = true;
  return true;
}

bool CallOrder::release_stalled(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (auto& [name, page] : pages_) {
    if (page.pending.empty() || now - page.gap_since < gap_) continue;
    page.next = page.pending.begin()->first;
    run_ready(page, now);
  }
  check_due_ = any_waiting();
  return check_due_;
}

void CallOrder::run_ready(Page& page, Clock::time_point now) {
  bool ran = false;
  while (!page.pending.empty() && page.pending.begin()->first == page.next) {
    auto job = std::move(page.pending.begin()->second);
    page.pending.erase(page.pending.begin());
    ++page.next;
    job();
    ran = true;
  }
  // The gap is counted from the last call handed on.
  if (ran && !page.pending.empty()) page.gap_since = now;
}

bool CallOrder::any_waiting() const {
  for (const auto& [name, page] : pages_) {
    if (!page.pending.empty()) return true;
  }
  return false;
}

std::size_t CallOrder::waiting(const std::string& page) const {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(page);
  return it == pages_.end() ? 0 : it->second.pending.size();
}

}  // namespace vornu::shell
