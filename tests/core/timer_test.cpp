#include "vorn/playback/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/cpu.h"
#include "vorn/playback/mmx.h"

namespace {

using jex::TimerReadings;
using jex::TimerState;
using jex::TimerStep;

constexpr uint64_t kFreq = 1000000000;  // ns counter
constexpr uint64_t kMs = kFreq / 1000;

// Steps the timer with the counter and the tick count both given in milliseconds.
struct Clock {
  TimerState state;
  uint64_t counter_base = 123456789;  // arbitrary start of the counter
  uint32_t tick_base = 4000000000u;   // tick counts wrap; start near the top
  uint32_t Read(uint64_t counter_ms, uint32_t ticks_ms, uint64_t freq = kFreq) {
    TimerReadings r;
    r.counter = counter_base + counter_ms * (freq / 1000);
    r.ticks = tick_base + ticks_ms;
    r.system_ms = 777000 + ticks_ms;
    return TimerStep(state, freq, r);
  }
};

TEST(TimerTest, StartsAtZeroAndFollowsTheCounter) {
  Clock c;
  EXPECT_EQ(c.Read(0, 0), 0u);
  EXPECT_EQ(c.Read(1500, 1500), 1500u);
  EXPECT_EQ(c.Read(1500, 1500), 1500u);
  // Small disagreements (up to 200 ms) leave the counter in charge.
  EXPECT_EQ(c.Read(2000, 2150), 2000u);
  EXPECT_EQ(c.Read(2500, 2450), 2500u);
}

TEST(TimerTest, DriftBeyond200msFollowsTheTickCount) {
  Clock c;
  c.Read(0, 0);
  EXPECT_EQ(c.Read(1000, 1000), 1000u);
  EXPECT_EQ(c.Read(2000, 2500), 2500u);  // ticks ran 500 ms ahead
  EXPECT_EQ(c.Read(2100, 2600), 2600u);  // the correction stays
  EXPECT_EQ(c.Read(5000, 5000), 5000u);  // counter ran 500 ms ahead of the ticks: pulled back
}

TEST(TimerTest, NeverStepsBackwards) {
  Clock c;
  c.Read(0, 0);
  EXPECT_EQ(c.Read(1000, 1000), 1000u);
  EXPECT_EQ(c.Read(950, 1000), 1000u);  // counter went back 50 ms: the last value stands
  EXPECT_EQ(c.Read(990, 1040), 1000u);
  EXPECT_EQ(c.Read(1100, 1150), 1100u);  // moves on once the counter passes it again
}

TEST(TimerTest, NoCounterGivesSystemMilliseconds) {
  Clock c;
  EXPECT_EQ(c.Read(0, 0, 0), 777000u);
  EXPECT_EQ(c.Read(10, 10, 0), 777010u);
  EXPECT_EQ(c.Read(5, 5, 0), 777005u);
}

TEST(TimerTest, LongRunsDoNotOverflow) {
  // A ns counter times 1000 leaves 64 bits after about 213 days; the millisecond value
  // itself wraps every 49.7 days like the system's and keeps moving forward.
  Clock c;
  c.Read(0, 0);
  const uint64_t days250 = 250ull * 24 * 3600 * 1000;
  for (uint64_t ms = 3600000; ms <= days250; ms += 3600000) {
    ASSERT_EQ(c.Read(ms, static_cast<uint32_t>(ms)), static_cast<uint32_t>(ms)) << ms;
  }
  EXPECT_EQ(c.state.correction, 0u);  // the counter alone kept the time: no drift repair
}

// The public timer over a scripted source.
uint64_t g_counter = 0;
uint32_t g_ticks = 0;
uint64_t FakeFrequency() { return kFreq; }
TimerReadings FakeRead() { return TimerReadings{g_counter, g_ticks, 0}; }

TEST(TimerTest, PublicTimerUsesTheInjectedSource) {
  const jex::TimerSource fake{FakeFrequency, FakeRead};
  g_counter = 5 * kMs;
  g_ticks = 100;
  jex::TimerSetSourceForTesting(&fake);
  EXPECT_EQ(JexTimerRead(), 0u);
  g_counter += 1500 * kMs;
  g_ticks += 1500;
  EXPECT_EQ(JexTimerRead(), 1500u);
  g_counter -= 10 * kMs;
  EXPECT_EQ(JexTimerRead(), 1500u);

  jex::TimerSetSourceForTesting(nullptr);  // the system's clocks, restarted
  EXPECT_EQ(JexTimerRead(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_GE(JexTimerRead(), 30u);
}

TEST(TimerTest, ConcurrentReadersSeeNoStepBack) {
  jex::TimerSetSourceForTesting(nullptr);
  auto reader = [] {
    uint32_t last = 0;
    for (int i = 0; i < 20000; ++i) {
      const uint32_t t = JexTimerRead();
      ASSERT_GE(t, last);
      last = t;
    }
  };
  std::thread a(reader), b(reader);
  a.join();
  b.join();
}

TEST(MmxTest, DisableFlagAndTheProcessorTest) {
  const bool simd = (jex::cpu_features() & jex::kCpuSse2) != 0;
  DetectMMX(0);
  EXPECT_EQ(UseMMX(), simd);
  DetectMMX(MOVIE_OPEN_DISABLE_MMX | 1);
  EXPECT_FALSE(UseMMX());
  DetectMMX(0x3FFFF);  // every other flag
  EXPECT_EQ(UseMMX(), simd);
  jex::cpu_set_mask_for_testing(0);  // as JEX_CPU_MASK=0
  DetectMMX(0);
  EXPECT_FALSE(UseMMX());
  jex::cpu_set_mask_for_testing(~0u);
  DetectMMX(0);
  EXPECT_EQ(UseMMX(), simd);
}

}  // namespace
