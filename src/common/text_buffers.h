#pragma once
// Buffers for answers of megabytes (the whole-account snapshot, its copies on the way
// to the page), kept between answers. A block that size gets pages of its own from
// the system (see set_allocator_limits), and every fresh page is faulted in one by one
// as the text is written: on some machines that costs more than writing the text. A
// kept buffer's pages are already there. Safe from any thread: two answers written at
// once each get a buffer of their own.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>

namespace vornu::text_buffers {

// From this size on a text's buffer is worth keeping.
inline constexpr std::size_t kKeptFrom = 1 << 20;
// How many buffers are kept at most: an answer's text and its copy for the page, for
// two answers at once.
inline constexpr std::size_t kKeptAtMost = 4;

// An empty text with room for at least `room` bytes: a kept buffer when one is there
// (the roomiest one), else a fresh one.
std::string take(std::size_t room);
// Keeps the buffer of a text no longer needed for the next take(); one under
// kKeptFrom, or beyond kKeptAtMost, is freed.
void give_back(std::string&& text);
// Frees the buffers kept and not taken again for `unused` or longer (all with zero):
// between bursts of large answers their memory is the system's again.
void release_unused(std::chrono::steady_clock::duration unused);
// The bytes of room kept now.
std::size_t kept_bytes();

}  // namespace vornu::text_buffers

namespace vornu {
// The allocator settings of the program's process (its main calls this first).
void set_allocator_limits();
// Asks for huge pages for the whole 2 MB pages inside [data, data + bytes), not yet
// written: a block of tens of megabytes then costs a few dozen page faults instead of one
// for every 4 KB. Nothing where the system gives none.
void advise_huge_pages(const void* data, std::size_t bytes);
// Room for `more` elements in `v`, doubling as push_back would, the new block advised
// as above (the records of a large list, a pass's whole download).
template <typename Vector>
void reserve_advised(Vector& v, std::size_t more) {
  if (v.size() + more <= v.capacity()) return;
  v.reserve(std::max(v.size() + more, 2 * v.capacity()));
  advise_huge_pages(v.data(), v.capacity() * sizeof(*v.data()));
}
}  // namespace vornu
