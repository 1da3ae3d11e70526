// libjexutil.so without a display: the status goes to stderr and overwrite's question to
// the controlling terminal, where the answer decides; without a terminal the answer is No.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "jex_status.h"
#include "tests/core/temp_folder.h"

namespace {

using InitFn = void* (*)(void*, JexWindow, int32_t);
using OpenFn = int32_t (*)(const char*, const char*, StatusCancelFn);
using SetFn = void (*)(const char*);
using CloseFn = int32_t (*)(int32_t);
using OverwriteFn = int32_t (*)(const char*, int32_t);

// In a child: the library's status calls, then overwrite of `existing`; exits with
// 10 + overwrite's answer.
[[noreturn]] void ChildRun(const std::string& existing) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  const std::string lib = std::string(std::getenv("JEX_BINARY_DIR")) + "/lib/libjexutil.so";
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) _exit(90);
  auto init = reinterpret_cast<InitFn>(dlsym(h, "StatusInit"));
  auto open = reinterpret_cast<OpenFn>(dlsym(h, "StatusOpen"));
  auto set = reinterpret_cast<SetFn>(dlsym(h, "StatusSet"));
  auto close = reinterpret_cast<CloseFn>(dlsym(h, "StatusClose"));
  auto ow = reinterpret_cast<OverwriteFn>(dlsym(h, "overwrite"));
  if (!init || !open || !set || !close || !ow) _exit(91);
  init(nullptr, 0, 0);
  if (!open("Converting", "in.avi", nullptr)) _exit(92);
  set("Frame 1");
  set("Frame 2");
  const int32_t answer = ow(existing.c_str(), 0);
  close(1);  // no one to press "&Done" without a terminal: closes
  _exit(10 + answer);
}

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("JEX_BINARY_DIR")) GTEST_SKIP() << "run through ctest";
    ASSERT_FALSE(tmp_.path().empty());
    existing_ = tmp_.path() + "/out.vrn";
    FILE* f = std::fopen(existing_.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
  }
  TempFolder tmp_;
  std::string existing_;
};

// Reads what comes until `until` appears or the time runs out.
std::string ReadUntil(int fd, const std::string& until, int timeout_ms) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got.find(until) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(Terminal, WithoutATerminalStatusGoesToStderrAndTheAnswerIsNo) {
  int err[2];
  ASSERT_EQ(0, ::pipe(err));
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();  // no controlling terminal
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(err[1], 2);
    ::close(err[0]);
    ChildRun(existing_);
  }
  ::close(err[1]);
  const std::string out = ReadUntil(err[0], "\x01", 60000);  // to the end
  ::close(err[0]);
  EXPECT_EQ(10, WaitExit(pid)) << out;
  EXPECT_NE(std::string::npos, out.find("Converting\nFrame 1\nFrame 2\n")) << out;
  EXPECT_NE(std::string::npos, out.find("Converting: File " + existing_ + " exists, overwrite?\n")) << out;
  EXPECT_NE(std::string::npos, out.find("File " + existing_ + " exists, overwrite? No.\n")) << out;
}

TEST_F(Terminal, TheAnswerOnTheTerminalDecides) {
  const struct {
    const char* typed;
    int exit_code;
  } cases[] = {{"y\n", 11}, {"Yes\n", 11}, {"n\n", 10}, {"\n", 10}, {"what\ny\n", 11}};
  for (const auto& c : cases) {
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) ChildRun(existing_);
    // The question ends with the choices, No being the default.
    const std::string asked = ReadUntil(master, "[y/N] ", 60000);
    EXPECT_NE(std::string::npos, asked.find("File " + existing_ + " exists, overwrite? [y/N] ")) << asked;
    ASSERT_EQ(ssize_t(std::strlen(c.typed)), ::write(master, c.typed, std::strlen(c.typed)));
    const std::string rest = ReadUntil(master, "Enter to close", 60000);
    // Shown on a terminal, the window waits for Enter before it closes.
    EXPECT_NE(std::string::npos, rest.find("Enter to close")) << rest;
    ASSERT_EQ(1, ::write(master, "\n", 1));
    EXPECT_EQ(c.exit_code, WaitExit(pid)) << c.typed;
    ::close(master);
  }
}

}  // namespace
