#include "common/text_buffers.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

#include <algorithm>
#include <mutex>
#include <vector>

namespace vornu::text_buffers {
namespace {

struct Kept {
  std::string text;
  std::chrono::steady_clock::time_point since;
};

std::mutex& kept_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<Kept>& kept() {
  static std::vector<Kept> buffers;
  return buffers;
}

// A fresh buffer is written from its start: advised before that, its pages are huge
// ones from the first fault.
void advise_fresh(std::string& text) { vornu::advise_huge_pages(text.data(), text.capacity()); }

}  // namespace

std::string take(std::size_t room) {
  std::string out;
  {
    std::lock_guard lock(kept_mutex());
    auto& buffers = kept();
    const auto roomiest = std::max_element(buffers.begin(), buffers.end(), [](const Kept& a, const Kept& b) {
      return a.text.capacity() < b.text.capacity();
    });
    if (roomiest != buffers.end()) {
      out = std::move(roomiest->text);
      buffers.erase(roomiest);
    }
  }
  out.clear();
  const std::size_t had = out.capacity();
  out.reserve(room);
  if (out.capacity() != had) advise_fresh(out);
  return out;
}

void give_back(std::string&& text) {
  if (text.capacity() < kKeptFrom) return;
  Kept buffer{std::move(text), std::chrono::steady_clock::now()};
  buffer.text.clear();
  std::lock_guard lock(kept_mutex());
  auto& buffers = kept();
  if (buffers.size() < kKeptAtMost) {
    buffers.push_back(std::move(buffer));
    return;
  }
  // Full: the smallest one goes.
  const auto smallest = std::min_element(buffers.begin(), buffers.end(), [](const Kept& a, const Kept& b) {
    return a.text.capacity() < b.text.capacity();
  });
  if (smallest->text.capacity() < buffer.text.capacity()) *smallest = std::move(buffer);
}

void release_unused(std::chrono::steady_clock::duration unused) {
  std::vector<Kept> freed;
  {
    std::lock_guard lock(kept_mutex());
    auto& buffers = kept();
    const auto now = std::chrono::steady_clock::now();
    const auto stale = std::partition(buffers.begin(), buffers.end(),
                                      [&](const Kept& b) { return now - b.since < unused; });
    freed.assign(std::make_move_iterator(stale), std::make_move_iterator(buffers.end()));
    buffers.erase(stale, buffers.end());
  }
  // Freed outside the lock: giving pages back to the system takes a while.
}

std::size_t kept_bytes() {
  std::lock_guard lock(kept_mutex());
  std::size_t bytes = 0;
  for (const Kept& buffer : kept()) bytes += buffer.text.capacity();
  return bytes;
}

}  // namespace vornu::text_buffers

namespace vornu {

void advise_huge_pages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHugePage = 2 << 20;
  if (bytes < 2 * kHugePage) return;
  auto begin = reinterpret_cast<std::uintptr_t>(data);
  auto end = begin + bytes;
  begin = (begin + kHugePage - 1) & ~(kHugePage - 1);
  end &= ~(kHugePage - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void set_allocator_limits() {
  // Two allocator arenas: the threads that build large answers otherwise each keep
  // an arena of their own, holding the memory freed after every answer.
  ::mallopt(M_ARENA_MAX, 2);
  // Blocks of a megabyte and more (the text of a large answer, its copies) get pages
  // of their own, returned to the system when freed. By default glibc raises this
  // threshold after the first such block is freed and serves the next ones from the
  // heap, where what they leave behind stays resident. The buffers of large answers
  // are kept on purpose instead (text_buffers), for as long as answers follow.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace vornu
