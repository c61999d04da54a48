#pragma once
// Puts each page's IPC calls back in the order the page made them. The bridge numbers
// every call of a page load from 0 (X-Vornu-Seq) and names the load (X-Vornu-Page);
// fetches may reach the shell out of order, so a call waits here until every earlier
// call of its page has been handed on.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace vornu::shell {

class CallOrder {
 public:
  // Runs `deliver` once every call numbered below `seq` of `page` has been delivered,
  // then any later calls that were waiting for it, in order. Deliveries run on the
  // thread whose call completed the run, one at a time.
  void submit(const std::string& page, std::uint64_t seq, std::function<void()> deliver);
  // Calls of `page` that wait for an earlier one.
  std::size_t waiting(const std::string& page) const;

 private:
  struct Page {
    std::uint64_t next = 0;
    std::map<std::uint64_t, std::function<void()>> pending;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Page> pages_;
};

}  // namespace vornu::shell
