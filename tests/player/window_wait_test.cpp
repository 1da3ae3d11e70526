// The player window's wait under SDL's dummy video driver: it sleeps until an event is queued
// (from any thread), the wake descriptor is readable or the time is over, never longer.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/sdl/player_window.h"

namespace jex {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

class WindowWait : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    window = PlayerWindow::Create(PlayerWindowStyle{}, &error);
    ASSERT_NE(window, nullptr) << error;
    UiEvent e;
    while (window->Poll(&e)) {
    }
  }
  void TearDown() override {
    if (helper.joinable()) helper.join();
    window.reset();
  }
  std::unique_ptr<PlayerWindow> window;
  std::thread helper;
};

TEST_F(WindowWait, EndsWhenTheTimeIsOver) {
  auto t0 = Clock::now();
  window->WaitForEvent(60, -1);
  EXPECT_GE(MsSince(t0), 59);
}

TEST_F(WindowWait, EndsForAnEventQueuedByAnotherThread) {
  // Each case: the wake descriptor (or none), what the helper does.
  for (bool by_fd : {false, true}) {
    SCOPED_TRACE(by_fd ? "wake descriptor" : "queued key");
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    helper = std::thread([by_fd, fd] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (by_fd) {
        uint64_t one = 1;
        ASSERT_EQ(write(fd, &one, sizeof one), ssize_t(sizeof one));
      } else {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = SDLK_SPACE;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
      }
    });
    auto t0 = Clock::now();
    window->WaitForEvent(-1, fd);  // no limit: only the helper ends it
    EXPECT_GE(MsSince(t0), 40);
    helper.join();
    UiEvent e;
    EXPECT_EQ(window->Poll(&e), !by_fd);
    if (!by_fd) {
      EXPECT_EQ(e.code, 32);
    }
    close(fd);
  }
}

TEST_F(WindowWait, AWaitingEventEndsTheWaitAtOnce) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = SDLK_ESCAPE;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  auto t0 = Clock::now();
  window->WaitForEvent(60000, -1);
  EXPECT_LT(MsSince(t0), 30000);
  UiEvent got;
  ASSERT_TRUE(window->Poll(&got));
  EXPECT_EQ(got.code, 27);
}

}  // namespace
}  // namespace jex
