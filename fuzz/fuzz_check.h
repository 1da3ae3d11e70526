// An assertion for fuzz targets that stays on in every build type, and a scratch folder that
// goes away with the process.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define CHECK(cond)                                                                  \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

namespace fuzz_detail {

// Removes the files of `path` and then the folder; async-signal-safe calls only, for a
// process forked from a threaded one.
inline void RemoveFolder(const char* path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) break;
    alignas(8) char entries[4096];
    long n;
    while ((n = ::syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0) {
      for (long at = 0; at < n;) {
        const auto* e = reinterpret_cast<const struct dirent64*>(entries + at);
        at += e->d_reclen;
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ::unlinkat(dir, e->d_name, 0);
      }
    }
    ::close(dir);
    if (::rmdir(path) == 0 || errno != ENOTEMPTY) break;
  }
}

}  // namespace fuzz_detail

// A folder of this process's own under /tmp, made on first use. libFuzzer ends a process on
// a crash, a time-out or an out-of-memory without running destructors or atexit handlers,
// so a watchdog process removes the folder and its files instead: it waits for the end of
// a pipe whose writing end only this process holds, which comes however the process ends.
inline const std::string& ScratchFolder() {
  static const std::string folder = [] {
    char path[] = "/tmp/jex_fuzz_XXXXXX";
    CHECK(::mkdtemp(path) != nullptr);
    int ends[2];
    CHECK(::pipe2(ends, O_CLOEXEC) == 0);
    const pid_t pid = ::fork();
    CHECK(pid >= 0);
    if (pid == 0) {
      // Out of the caller's process group and deaf to its signals, so that an interrupt
      // ends the fuzzer first; no descriptor of the caller's is kept open.
      (void)::setsid();
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) (void)::sigaction(s, &ignore, nullptr);
      const unsigned keep = unsigned(ends[0]);
      if (keep > 0) (void)::syscall(SYS_close_range, 0u, keep - 1, 0u);
      (void)::syscall(SYS_close_range, keep + 1, ~0u, 0u);
      char byte;
      for (;;) {
        const ssize_t got = ::read(int(keep), &byte, 1);
        if (got == 0 || (got < 0 && errno != EINTR)) break;
      }
      fuzz_detail::RemoveFolder(path);
      ::_exit(0);
    }
    ::close(ends[0]);  // the writing end stays open, never written, until this process ends
    return std::string(path);
  }();
  return folder;
}
