#include "shell/call_order.h"

namespace vornu::shell {

void CallOrder::submit(const std::string& page, std::uint64_t seq, std::function<void()> deliver) {
  // Held while delivering, so that two threads cannot hand on neighbouring calls in
  // swapped order; a delivery only queues the call to the main thread.
  std::lock_guard lock(mutex_);
  auto& p = pages_[page];
  if (seq < p.next) {
    // A number seen already (a page that reuses one): hand it on rather than lose it.
    deliver();
    return;
  }
  p.pending.emplace(seq, std::move(deliver));
  while (true) {
    auto it = p.pending.find(p.next);
    if (it == p.pending.end()) break;
    auto job = std::move(it->second);
    p.pending.erase(it);
    ++p.next;
    job();
  }
}

std::size_t CallOrder::waiting(const std::string& page) const {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(page);
  return it == pages_.end() ? 0 : it->second.pending.size();
}

}  // namespace vornu::shell
