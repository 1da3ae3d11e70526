/*
 * Wraps POSIX descriptor calls so that callers get whole transfers, targets replaced in one step,
 * and opens that refuse anything but regular files. The four transfer functions share one retry
 * loop and differ in the system call they hand it. An atomic write has a fixed order: create a
 * temporary file in the target's folder, write, sync, close, rename over the target, sync the
 * folder. Staying in that folder matters because a rename cannot cross file systems.
 */
#include "platform/file_util.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>

namespace jex {

namespace {

// Repeats `op(at, n)` (a read or write of up to n bytes at byte `at` of the request) until all
// n bytes are done, retrying after signals; stops at the end of the data or an error.
template <typename Op>
int64_t Repeat(size_t n, Op op) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = op(done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      // Progress wins over the error: failing after 4 of 10 bytes returns 4, failing on the first
      // call returns -1.
      return done == 0 ? -1 : static_cast<int64_t>(done);
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(done);
}

// Turns the -1 of a failed first write into 0, so writers report a plain count and callers detect
// failure by comparing it with n.
size_t AtLeastZero(int64_t n) { return n < 0 ? 0 : static_cast<size_t>(n); }

}  // namespace

int64_t ReadFull(int fd, void* dest, size_t n) {
  auto* p = static_cast<unsigned char*>(dest);
  return Repeat(n, [&](size_t at, size_t k) { return ::read(fd, p + at, k); });
}

size_t WriteFull(int fd, const void* src, size_t n) {
  const auto* p = static_cast<const unsigned char*>(src);
  return AtLeastZero(Repeat(n, [&](size_t at, size_t k) { return ::write(fd, p + at, k); }));
}

int64_t ReadFullAt(int fd, void* dest, size_t n, uint64_t offset) {
  auto* p = static_cast<unsigned char*>(dest);
  return Repeat(n, [&](size_t at, size_t k) {
    // The offset moves on with the bytes done: after 4 bytes at offset 100, the next call reads at
    // 104.
    return ::pread(fd, p + at, k, static_cast<off_t>(offset + at));
  });
}

size_t WriteFullAt(int fd, const void* src, size_t n, uint64_t offset) {
  const auto* p = static_cast<const unsigned char*>(src);
  return AtLeastZero(Repeat(n, [&](size_t at, size_t k) {
    return ::pwrite(fd, p + at, k, static_cast<off_t>(offset + at));
  }));
}

bool SyncFd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

namespace {

// "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A rename changes the folder's entries, not the file's data, so the folder needs its own sync for
// the new name to survive a crash.
void SyncFolder(const std::string& path) {
  const int dfd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)SyncFd(dfd);
    ::close(dfd);
  }
}

}  // namespace

int CreateTempBeside(const std::string& target, std::string* temp_name) {
  static std::atomic<uint32_t> counter{0};
  std::random_device rd;
  const size_t slash = target.rfind('/');
  // The folder keeps its trailing slash, so "/x/a.txt" becomes "/x/.a.txt." plus 12 hex digits and
  // ".tmp"; a target without a slash gives a name relative to the current folder.
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tag[32];
    std::snprintf(tag, sizeof tag, ".%08x%04x.tmp", rd(), counter.fetch_add(1) & 0xFFFFu);
    std::string name = folder + "." + base + tag;
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (temp_name) *temp_name = std::move(name);
      return fd;
    }
    // Only a name already taken is worth another tag; any other error would come back on each
    // attempt.
    if (errno != EEXIST) return -1;
  }
  return -1;
}

MoveResult MoveNoReplace(const std::string& from, const std::string& to) {
  struct stat st{};
  if (::lstat(from.c_str(), &st) != 0) return errno == ENOENT ? MoveResult::kSourceMissing : MoveResult::kFailed;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return MoveResult::kMoved;
  const int err = errno;
  if (err == EEXIST) return MoveResult::kTargetExists;
  // ENOENT can mean that the source vanished since the first look or that the target's folder is
  // missing; looking at the source again tells them apart.
  if (err == ENOENT) return ::lstat(from.c_str(), &st) != 0 ? MoveResult::kSourceMissing : MoveResult::kFailed;
  // These three codes say that the no-replace flag is unsupported here, and only they lead to the
  // fallback.
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return MoveResult::kFailed;
  // The file system cannot refuse atomically: a hard link can.
  if (::link(from.c_str(), to.c_str()) != 0) return errno == EEXIST ? MoveResult::kTargetExists : MoveResult::kFailed;
  // Between link and unlink the file has both names. If the old name cannot go, the new one is
  // taken back, so a failed move leaves the source where it was.
  if (::unlink(from.c_str()) != 0) {
    ::unlink(to.c_str());
    return MoveResult::kFailed;
  }
  return MoveResult::kMoved;
}

Status MoveReplace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Status::Fail("Cannot move " + from + " to " + to + ": " + std::strerror(errno));
  }
  SyncFolder(to);
  return Status::Ok();
}

Status WriteFileAtomic(const std::string& target, std::string_view bytes) {
  std::string temp;
  const int fd = CreateTempBeside(target, &temp);
  if (fd < 0) return Status::Fail("Cannot create a file beside " + target + ": " + std::strerror(errno));
  const bool written = WriteFull(fd, bytes.data(), bytes.size()) == bytes.size();
  const int err = errno;
  // The data must reach the disk before the rename; otherwise a crash could leave the target's
  // name on an incomplete file.
  const bool synced = written && SyncFd(fd);
  const bool closed = ::close(fd) == 0;
  if (!written || !synced || !closed) {
    ::unlink(temp.c_str());
    return Status::Fail("Cannot write " + target + ": " + std::strerror(written ? errno : err));
  }
  Status moved = MoveReplace(temp, target);
  if (!moved.ok()) ::unlink(temp.c_str());
  return moved;
}

Result<std::string> ReadWholeFile(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Status::Fail("Cannot open " + name + ": " + std::strerror(errno));
  std::string out;
  char chunk[65536];
  for (;;) {
    const int64_t r = ReadFull(fd, chunk, sizeof chunk);
    if (r < 0) {
      // Kept before close, which may change errno.
      const int err = errno;
      ::close(fd);
      return Status::Fail("Cannot read " + name + ": " + std::strerror(err));
    }
    out.append(chunk, static_cast<size_t>(r));
    if (static_cast<size_t>(r) < sizeof chunk) break;
  }
  ::close(fd);
  return out;
}

int OpenRegularFile(const std::string& name, int flags) {
  // O_NONBLOCK only for the open itself: a FIFO without a writer must not hang it.
  const int fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st{};
  const int fl = ::fcntl(fd, F_GETFL);
  // The test looks at the open descriptor rather than the name, so it concerns the very file that
  // is returned. The last step clears only O_NONBLOCK and keeps the other status flags.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fl < 0 ||
      ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    errno = S_ISREG(st.st_mode) ? err : EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace jex
