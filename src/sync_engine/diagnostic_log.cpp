#include "sync_engine/diagnostic_log.h"

#include "common/secret_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/text.h"
#include "platform/app_paths.h"
#include "platform/files.h"
#include "sync_engine/cache_database.h"

namespace vornu::sync_engine {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> kFilterWords = {"note", "token", "secret", "credential", "authorization"};

// The bytes up to and including the first line feed (all of them when there is
// none); nullopt when the file cannot be read.
std::optional<std::string> read_first_line(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  char c = 0;
  while (in.get(c)) {
    line.push_back(c);
    if (c == '\n') break;
  }
  if (in.bad()) return std::nullopt;
  return line;
}

// The lines whose timestamp is at or after the cutoff, each ended by one line feed.
std::string kept_lines(std::string_view content, std::uint64_t cutoff) {
  std::string kept;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = content.substr(start);
      start = content.size();
    } else {
      line = content.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    const auto stamp = diagnostic_line_timestamp(line);
    if (stamp && *stamp >= cutoff) {
      kept.append(line);
      kept.push_back('\n');
    }
  }
  return kept;
}

void apply_retention(const fs::path& dir, const fs::path& log, std::uint64_t now) {
  std::error_code ec;
  if (!fs::exists(log, ec) || ec) return;
  const std::uint64_t cutoff = now >= kDiagnosticRetentionSeconds ? now - kDiagnosticRetentionSeconds : 0;
  const auto first = read_first_line(log);
  if (!first || !text::is_valid_utf8(*first)) return;
  const auto stamp = diagnostic_line_timestamp(text::trim(*first));
  if (stamp && *stamp >= cutoff) return;
  const auto content = platform::read_whole_file(log);
  if (!content || !*content || !text::is_valid_utf8(**content)) return;
  // Renamed over the log, so that a process that dies during the rewrite leaves the
  // old log whole; any failure leaves the log as it was.
  (void)platform::write_file_atomically(log, kept_lines(**content, cutoff), dir / kDiagnosticLogTempFileName);
}

// Whether the file's last byte is a line feed (an empty file counts as ended).
bool ends_with_line_feed(int fd, off_t size) {
  if (size <= 0) return true;
  char last = 0;
  return ::pread(fd, &last, 1, size - 1) == 1 && last == '\n';
}

// One record per line, whole or not at all: a write that comes up short (a full disk)
// is cut back to the size before it, so that the next record does not land glued to a
// torn one. A record left torn by a process that died mid-write starts the next one
// on a line of its own.
void append_line(const fs::path& log, std::string_view line) {
  const int fd = ::open(log.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)::fchmod(fd, 0600);  // a log left by an older version may be readable by others
  struct stat before {};
  if (::fstat(fd, &before) == 0) {
    std::string record;
    if (!ends_with_line_feed(fd, before.st_size)) record.push_back('\n');
    record.append(line);
    if (!platform::write_all(fd, record)) (void)::ftruncate(fd, before.st_size);
  }
  (void)::close(fd);
}

}  // namespace

void record_diagnostic_event(const AppHandle& app, std::string_view event, json::Json details) {
  auto guard = app.locks->diagnostic_log.lock();
  if (!guard) return;
  if (!app.paths) return;
  auto dir = app.paths->app_data_dir();
  if (!dir) return;
  if (!platform::ensure_private_folder(*dir)) return;

  const std::int64_t seconds = app_clock(app).unix_seconds();
  const std::uint64_t now = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
  const fs::path log = *dir / kDiagnosticLogFileName;
  apply_retention(*dir, log, now);
  std::error_code ec;
  fs::remove(*dir / kDiagnosticLogOldFileName, ec);

  json::Json record = json::Json::object();
  record["details"] = sanitize_diagnostic_value(std::move(details));
  record["event"] = std::string(event);
  record["timestamp"] = std::to_string(now);
  append_line(log, json::write(record) + "\n");
}

json::Json sanitize_diagnostic_value(json::Json value) {
  if (value.is_string()) {
    // Secrets in a text (a Google error quoting a token, say) go before it is cut, so
    // that none survives half-cut.
    std::string s = redact_secret_text(value.get_ref<const std::string&>());
    if (text::count_scalars(s) > kDiagnosticTextLimit) {
      return json::Json(std::string(text::take_scalars(s, kDiagnosticTextLimit)) + "\u2026");
    }
    return json::Json(std::move(s));
  }
  if (value.is_array()) {
    for (auto& element : value) element = sanitize_diagnostic_value(std::move(element));
    return value;
  }
  if (value.is_object()) {
    json::Json out = json::Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto member = redact_diagnostic_keys(it.key(), std::move(it.value()));
      if (member) out[member->first] = std::move(member->second);
    }
    return out;
  }
  return value;
}

std::optional<std::pair<std::string, json::Json>> redact_diagnostic_keys(std::string key, json::Json value) {
  const std::string lower = text::ascii_lower(key);
  for (std::string_view word : kFilterWords) {
    if (lower.find(word) != std::string::npos) return std::nullopt;
  }
  return std::make_pair(std::move(key), sanitize_diagnostic_value(std::move(value)));
}

std::optional<std::uint64_t> diagnostic_line_timestamp(std::string_view line) {
  auto value = json::parse(line);
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("timestamp");
  if (it == value->end()) return std::nullopt;
  if (it->is_string()) return parse_unsigned_decimal(it->get_ref<const std::string&>());
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  return std::nullopt;
}

}  // namespace vornu::sync_engine
