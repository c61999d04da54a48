#pragma once
// Files of this user's own: private folders and files, whole-file reads, and
// replacing a file so that a crash or a power loss leaves the old content or the
// new, never a mix or an empty file.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vornu::platform {

// Creates `folder` (and missing parents) and leaves it 0700, tightening an
// existing one whose mode differs (one already 0700 is not touched, so that a
// read-only one passes); the operating system's text on failure.
Status ensure_private_folder(const std::filesystem::path& folder);

// Creates `file` empty as 0600 when missing and tightens an existing one to 0600,
// so that whoever opens it next (SQLite, which gives its side files the main
// file's mode) keeps it private.
Status ensure_private_file(const std::filesystem::path& file);

// Takes an exclusive lock (flock) on `file`, created 0600 when missing, without
// waiting. The lock is held while the returned descriptor stays open (it is not
// inherited by programs the process starts). std::nullopt when another process holds
// it; the operating system's text on any other failure.
Result<std::optional<int>> try_lock_file_exclusively(const std::filesystem::path& file);

// The whole file; std::nullopt when it does not exist; the operating system's
// text when it cannot be read.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

// Replaces `path` with `bytes`: written to `temporary` (beside it, in the same
// folder; a leftover one is overwritten), flushed to disk, renamed over `path`,
// then the folder flushed. The new file is 0600. On failure `path` is as it was
// and the operating system's text is returned; the temporary file is removed,
// unless it was complete and only the rename failed.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             const std::filesystem::path& temporary);

// Writes every byte to `fd`, again after an interrupted write; false on any other
// failure (errno says why).
bool write_all(int fd, std::string_view bytes);

// Called after the temporary file is on disk and before the rename; tests end the
// process there to show that the old file survives. Empty: nothing is called.
void set_atomic_write_hook(std::function<void()> hook);

}  // namespace vornu::platform
