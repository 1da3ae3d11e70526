// The question box without a display: the question is written out and the answer is No.
#include "platform/sdl/message_box.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(AskYesNo, WithoutADisplayTheAnswerIsNo) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(jex::AskYesNo("New version check...", "Check now?"));
  EXPECT_EQ("New version check...: Check now? (answered No)\n", testing::internal::GetCapturedStderr());
}
