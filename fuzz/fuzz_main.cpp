// A corpus-and-mutation fuzzer for the readers of outside input: the strict JSON
// reader, the URL parser, the command-argument decoders, the Google record
// decoders and the diagnostic-log line reader. Built with the sanitizers, so a
// memory fault, undefined behaviour or a thrown exception ends the run with the
// input that caused it. With VORNU_FUZZ_COVERAGE (GCC's -fsanitize-coverage=
// trace-pc) the loop keeps every input that reaches new code, and so is guided by
// coverage; without it, mutations of the seeds alone are tried.
//
//   vornu_fuzz TARGET [--seconds=N] [--seed=N] [--corpus=DIR] [--crash=FILE]
//   vornu_fuzz TARGET --replay=FILE
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_targets.h"

namespace {

namespace fs = std::filesystem;

// ---- coverage -----------------------------------------------------------------

constexpr std::size_t kMapSize = 1 << 16;
// One flag for each slot, set while an input runs and cleared by Coverage::fold(). It is global
// because the compiler's callback takes no argument through which to reach it.
std::array<std::uint8_t, kMapSize> g_edges{};
// Blocks entered since the last fold. It stays 0 in an uninstrumented build, which is how fold()
// and main() tell the two builds apart.
std::size_t g_calls = 0;

}  // namespace

// Called by GCC at every basic block of code built with -fsanitize-coverage=trace-pc.
extern "C" void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  // Folds the return address into 16 bits: 0x401234 ^ 0x40 is 0x401274, which marks slot 0x1274.
  // The mask works because kMapSize is a power of two. Blocks that share a slot count as one.
  g_edges[(pc ^ (pc >> 16)) & (kMapSize - 1)] = 1;
  ++g_calls;
}

namespace {

// Gathers the slots reached over the whole run, while g_edges holds those of one input. fold()
// must follow each input, or the next one would be credited with its blocks.
struct Coverage {
  std::array<std::uint8_t, kMapSize> seen{};
  std::size_t blocks = 0;
  // Folds this run's blocks into what was seen; true when one was new.
  bool fold() {
    if (g_calls == 0) return false;  // not instrumented: nothing to fold
    g_calls = 0;
    bool fresh = false;
    for (std::size_t i = 0; i < kMapSize; ++i) {
      if (g_edges[i] && !seen[i]) {
        seen[i] = 1;
        ++blocks;
        fresh = true;
      }
      // Cleared in the same pass, so the next input starts from an empty map.
      g_edges[i] = 0;
    }
    return fresh;
  }
};

// ---- mutation -------------------------------------------------------------------

class Mutator {
 public:
  Mutator(std::uint64_t seed, std::vector<std::string> dictionary) : random_(seed), dictionary_(std::move(dictionary)) {}

  // Works on a copy, because the caller passes an element of the corpus that must stay unchanged.
  std::string mutate(std::string input, const std::vector<std::string>& corpus) {
    const int rounds = 1 + static_cast<int>(below(4));
    for (int r = 0; r < rounds; ++r) step(input, corpus);
    // The cap applies after the last round, so a step may grow the text past it for a while; the
    // tail is what gets cut.
    if (input.size() > 4096) input.resize(4096);
    return input;
  }

 private:
  // Draws from 0 to n - 1. The test for 0 matters because n - 1 would wrap and allow any size_t.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  void step(std::string& s, const std::vector<std::string>& corpus) {
    static const char kInteresting[] = {0, 1, '\x7f', '\x80', '\xff', '\xc0', '\xed', '\xf4', '"', '\\', '%', '/',
                                        '{', '}', '[', ']', ':', ',', '.', '-', '+', 'e', '\n', '\r', '\t', ' '};
    switch (below(9)) {
      case 0:
        if (!s.empty()) s[below(s.size())] ^= static_cast<char>(1u << below(8));
        break;
      case 1:
        if (!s.empty()) s[below(s.size())] = kInteresting[below(sizeof kInteresting)];
        break;
      case 2:
        // The + 1 makes the end of the text a valid place, so this also appends and works on an
        // empty string.
        s.insert(below(s.size() + 1), 1, kInteresting[below(sizeof kInteresting)]);
        break;
      case 3:
        if (!s.empty()) {
          const std::size_t at = below(s.size());
          // The length is limited to what is left: at position 7 of 10 bytes it erases 1 to 3.
          s.erase(at, 1 + below(std::min<std::size_t>(8, s.size() - at)));
        }
        break;
      case 4:
        if (!dictionary_.empty()) s.insert(below(s.size() + 1), dictionary_[below(dictionary_.size())]);
        break;
      case 5:
        if (!s.empty()) {  // repeat a slice
          const std::size_t at = below(s.size());
          const std::size_t len = 1 + below(std::min<std::size_t>(32, s.size() - at));
          // Copied out first, since the inserts below shift s. Copies land next to the original,
          // so a slice of "[" repeated 16 times gives 17 in a row, which tests nesting depth.
          const std::string slice = s.substr(at, len);
          const std::size_t times = 1 + below(16);
          for (std::size_t i = 0; i < times; ++i) s.insert(at, slice);
        }
        break;
      case 6:
        if (!corpus.empty()) {  // splice with another input
          const std::string& other = corpus[below(corpus.size())];
          // Joins a prefix of this text to a suffix of the other; either part may be empty.
          s = s.substr(0, below(s.size() + 1)) + other.substr(below(other.size() + 1));
        }
        break;
      case 7:
        if (!s.empty()) {  // replace a digit run with an extreme number
          static const char* kNumbers[] = {"0", "-0", "18446744073709551615", "18446744073709551616",
                                           "-9223372036854775809", "1e400", "4294967296", "2147483648", "65536"};
          s.insert(below(s.size() + 1), kNumbers[below(std::size(kNumbers))]);
        }
        break;
      default:
        // The new length is below the old one, so this step always shortens the text.
        if (s.size() > 1) s.resize(below(s.size()));
        break;
    }
  }

  std::mt19937_64 random_;
  std::vector<std::string> dictionary_;
};

// ---- driver ---------------------------------------------------------------------

std::string read_bytes(const fs::path& path) {
  // Binary mode keeps the bytes unaltered, so a saved crash input replays exactly.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Starts at index 2, after the program and target names. The first match wins, and everything
// after the "=" is the value.
std::string option(int argc, char** argv, const std::string& name, const std::string& fallback) {
  const std::string prefix = "--" + name + "=";
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]).starts_with(prefix)) return std::string(argv[i]).substr(prefix.size());
  }
  return fallback;
}

// Set before the handlers are installed. It stays empty during a replay, so keep_current_input()
// then writes nothing.
std::string g_crash_path;
// Borrowed from run_one()'s caller, whose string must stay alive while the target runs.
const std::string* g_current = nullptr;

// Leaves the input being run behind when the process dies on it (a sanitizer's
// report, an abort, a fault); system calls only.
void keep_current_input() {
  if (g_crash_path.empty() || g_current == nullptr) return;
  const int fd = ::open(g_crash_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, g_current->data(), g_current->size());
  ::close(fd);
}

// Saves the input, then raises the signal again with its default action, so the exit status still
// names the original cause.
void on_fatal_signal(int signal) {
  keep_current_input();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void run_one(const vornu::fuzz::Target& target, const std::string& input) {
  g_current = &input;
  try {
    target.run(input);
  } catch (const std::exception& e) {
    std::cerr << "uncaught exception in " << target.name << ": " << e.what() << "\n";
    // Raises SIGABRT, so an exception takes the same path to the crash file as a memory fault.
    std::abort();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto& targets = vornu::fuzz::targets();
  if (argc < 2) {
    std::cerr << "usage: vornu_fuzz TARGET [--seconds=N] [--seed=N] [--corpus=DIR] [--crash=FILE] [--replay=FILE]\n"
                 "targets:";
    for (const auto& t : targets) std::cerr << " " << t.name;
    std::cerr << "\n";
    return 2;
  }
  const auto target = std::find_if(targets.begin(), targets.end(), [&](const auto& t) { return t.name == argv[1]; });
  if (target == targets.end()) {
    std::cerr << "no target " << argv[1] << "\n";
    return 2;
  }
  const fs::path crash = option(argc, argv, "crash", "fuzz-" + target->name + "-crash.bin");
  // Handled before any handler is installed: a replay runs one input and leaves an existing crash
  // file alone.
  if (const std::string replay = option(argc, argv, "replay", ""); !replay.empty()) {
    run_one(*target, read_bytes(replay));
    std::cout << "replayed " << replay << ": no fault\n";
    return 0;
  }
  g_crash_path = crash.string();
  // Needed beside the signal handlers, because a sanitizer can end the process after its report
  // without raising a signal.
  __sanitizer_set_death_callback(&keep_current_input);
  for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(signal, &on_fatal_signal);

  const double seconds = std::stod(option(argc, argv, "seconds", "3"));
  const std::uint64_t seed = std::stoull(option(argc, argv, "seed", "1"));
  std::vector<std::string> corpus = target->seeds;
  const std::string corpus_dir = option(argc, argv, "corpus", "");
  // A directory that does not exist yet is passed over here and created when the first input is
  // kept.
  if (!corpus_dir.empty() && fs::is_directory(corpus_dir)) {
    for (const auto& entry : fs::directory_iterator(corpus_dir)) {
      if (entry.is_regular_file()) corpus.push_back(read_bytes(entry.path()));
    }
  }
  Coverage coverage;
  bool guided = false;
  // The starting inputs run first, so their blocks are already known and a mutation is kept only
  // for reaching something further.
  for (const auto& input : corpus) {
    run_one(*target, input);
    // Must be read before fold(), which sets g_calls back to 0.
    guided = guided || g_calls > 0;
    coverage.fold();
  }

  Mutator mutator(seed, target->dictionary);
  // A second generator for choosing parents. The XOR gives it another seed, as with the same one
  // it would repeat the mutator's raw values.
  std::mt19937_64 pick(seed ^ 0x9e3779b97f4a7c15ull);
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  std::uint64_t runs = 0;
  std::size_t kept = 0;
  while (std::chrono::steady_clock::now() < until) {
    // The clock is read once for 64 inputs, so a run may pass its deadline by up to one batch.
    for (int batch = 0; batch < 64; ++batch) {
      // Needs a corpus that is not empty, or size() - 1 would wrap. The reference goes stale once
      // push_back() below reallocates, so it is taken afresh each time.
      const std::string& parent = corpus[std::uniform_int_distribution<std::size_t>(0, corpus.size() - 1)(pick)];
      std::string input = mutator.mutate(parent, corpus);
      run_one(*target, input);
      ++runs;
      // fold() stands first so that the map is cleared after each run even when the corpus is
      // full.
      if (coverage.fold() && corpus.size() < 20000) {
        corpus.push_back(std::move(input));
        ++kept;
        // Written from corpus.back(), since input has been moved from. A later run given the same
        // directory starts with these files.
        if (!corpus_dir.empty()) {
          fs::create_directories(corpus_dir);
          std::ofstream(fs::path(corpus_dir) / ("kept-" + std::to_string(seed) + "-" + std::to_string(kept)),
                        std::ios::binary)
              << corpus.back();
        }
      }
    }
  }
  // The last mutated input ended with the loop, so a death from here on must not read it.
  g_current = nullptr;
  std::error_code ignored;
  // A completed run removes the crash file an earlier one left at this path.
  fs::remove(crash, ignored);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << target->name << ": " << runs << " inputs in " << took << " s, "
            << (guided ? std::to_string(coverage.blocks) + " blocks reached, " + std::to_string(kept) + " inputs kept"
                       : std::string("not coverage-guided (built without VORNU_FUZZ_COVERAGE)"))
            << ", corpus " << corpus.size() << ", no fault\n";
  return 0;
}
