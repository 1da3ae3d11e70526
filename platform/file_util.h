// File helpers over POSIX file descriptors: whole reads and writes, positioned I/O,
// temporary files beside a target, durable moves and moves that never replace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace jex {

// Reads up to n bytes, retrying after signals and partial reads; stops at the end of the
// data. Returns the bytes read, or -1 when the first read failed.
int64_t ReadFull(int fd, void* dest, size_t n);
// Writes n bytes, retrying after signals and partial writes. Returns the bytes written
// (fewer than n only on an error such as a full disk).
size_t WriteFull(int fd, const void* src, size_t n);
// The same at a given offset (pread/pwrite): the descriptor's position is not used.
int64_t ReadFullAt(int fd, void* dest, size_t n, uint64_t offset);
size_t WriteFullAt(int fd, const void* src, size_t n, uint64_t offset);

// Opens a new, unique file beside `target` (same folder, O_EXCL | O_NOFOLLOW, mode 0666
// less the umask). The name goes to *temp_name. Returns the descriptor or -1.
int CreateTempBeside(const std::string& target, std::string* temp_name);

// Outcome of a move that must not replace an existing target.
enum class MoveResult { kMoved, kSourceMissing, kTargetExists, kFailed };
// Moves `from` to `to` unless `to` exists: renameat2(RENAME_NOREPLACE), or link + unlink
// where the file system lacks it.
MoveResult MoveNoReplace(const std::string& from, const std::string& to);
// Replaces `to` with `from` atomically (rename), then syncs the folder.
Status MoveReplace(const std::string& from, const std::string& to);

// Writes `bytes` to a temporary file beside `target`, syncs it and moves it over the
// target; on any failure the old target stays and the temporary file is removed.
Status WriteFileAtomic(const std::string& target, std::string_view bytes);
// Reads a whole file.
Result<std::string> ReadWholeFile(const std::string& name);

// Opens an existing regular file (flags O_RDONLY or O_RDWR) without blocking on FIFOs or
// devices: anything else than a regular file is refused (errno EINVAL for those). The
// descriptor is close-on-exec and blocking. Returns it, or -1 with errno set.
int OpenRegularFile(const std::string& name, int flags);

// fsync that retries after signals; true on success.
bool SyncFd(int fd);

}  // namespace jex
