#pragma once
// A mutex that is broken for the life of the process when a holder leaves its
// critical section by an exception: the state it guarded may be half changed, so
// every later lock() fails and the caller answers with its own broken-lock text.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

namespace vornu {

class BreakableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(other.owner_), exceptions_(other.exceptions_), lock_(std::move(other.lock_)) {
      other.owner_ = nullptr;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->broken_.store(true);
    }
    // Marks the lock broken without an exception (tests, and holders that fail mid-change).
    void break_lock() { owner_->broken_.store(true); }
    std::unique_lock<std::mutex>& native() { return lock_; }

   private:
    friend class BreakableMutex;
    explicit Guard(BreakableMutex& owner)
        : owner_(&owner), exceptions_(std::uncaught_exceptions()), lock_(owner.mutex_) {}
    BreakableMutex* owner_;
    int exceptions_;
    std::unique_lock<std::mutex> lock_;
  };

  // Waits for the lock; std::nullopt when it is (or, once taken, turns out to be) broken.
  std::optional<Guard> lock() {
    if (broken_.load()) return std::nullopt;
    Guard guard(*this);
    if (broken_.load()) return std::nullopt;
    return std::optional<Guard>(std::move(guard));
  }

  // Waits for the lock and holds it whether or not it is broken (holders that guard
  // no data of their own and must run all the same). The mark stays as it was.
  Guard lock_ignoring_break() { return Guard(*this); }

  bool is_broken() const { return broken_.load(); }
  void mark_broken() { broken_.store(true); }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
};

}  // namespace vornu
