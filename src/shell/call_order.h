#pragma once
// Puts each page's IPC calls back in the order the page made them. The bridge numbers
// every call of a page load from 0 (X-Vornu-Seq) and names the load (X-Vornu-Page);
// fetches may reach the shell out of order, so a call waits here until every earlier
// call of its page has been handed on. A call that never arrives (an aborted fetch)
// must not stall its page for good: once the later ones have waited for it for a gap,
// they are handed on without it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace vornu::shell {

class CallOrder {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDefaultGap{1000};

  explicit CallOrder(std::chrono::milliseconds gap = kDefaultGap) : gap_(gap) {}

  // Runs `deliver` once every call numbered below `seq` of `page` has been delivered,
  // then any later calls that were waiting for it, in order; a number seen already is
  // handed on at once rather than lost. Deliveries run on the calling thread, one at a
  // time (they must not submit to this order). True when calls now wait and no check
  // is due: the caller then calls release_stalled() after gap().
  bool submit(const std::string& page, std::uint64_t seq, std::function<void()> deliver,
              Clock::time_point now = Clock::now());
  // Hands on the waiting calls of every page whose missing call has been awaited for a
  // gap, skipping the missing ones. True while calls still wait: check again after gap().
  bool release_stalled(Clock::time_point now = Clock::now());

  // Calls of `page` that wait for an earlier one.
  std::size_t waiting(const std::string& page) const;
  std::chrono::milliseconds gap() const { return gap_; }

 private:
  struct Page {
    std::uint64_t next = 0;
    std::map<std::uint64_t, std::function<void()>> pending;
    Clock::time_point gap_since{};
  };
  static void run_ready(Page& page, Clock::time_point now);
  bool any_waiting() const;

  const std::chrono::milliseconds gap_;
  mutable std::mutex mutex_;
  std::map<std::string, Page> pages_;
  bool check_due_ = false;
};

}  // namespace vornu::shell
