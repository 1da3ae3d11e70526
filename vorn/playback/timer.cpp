#include "vorn/playback/timer.h"

#include <time.h>

#include <mutex>

namespace jex {
namespace {

// The counter is CLOCK_MONOTONIC in ns. The tick count is CLOCK_MONOTONIC_COARSE in ms: it
// is read from the vDSO without a system call, its few-ms granularity is far below the
// 200 ms drift guard, and it shares the counter's time base, so a suspend or a wall-clock
// change never makes the timer jump while a genuinely wrong counter reading is still caught.
uint64_t SystemFrequency() { return 1000000000u; }

TimerReadings SystemRead() {
  timespec fine{}, coarse{};
  clock_gettime(CLOCK_MONOTONIC, &fine);
  clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse);
  TimerReadings r;
  r.counter = static_cast<uint64_t>(fine.tv_sec) * 1000000000u + static_cast<uint64_t>(fine.tv_nsec);
  r.ticks = static_cast<uint32_t>(static_cast<uint64_t>(coarse.tv_sec) * 1000u +
                                  static_cast<uint64_t>(coarse.tv_nsec) / 1000000u);
  r.system_ms = static_cast<uint32_t>(r.counter / 1000000u);
  return r;
}

const TimerSource kSystemSource{SystemFrequency, SystemRead};

struct Timer {
  std::mutex lock;
  TimerState state;
  TimerSource source = kSystemSource;
};

Timer& GetTimer() {
  static Timer timer;
  return timer;
}

}  // namespace

uint32_t TimerStep(TimerState& s, uint64_t frequency, const TimerReadings& now) {
  if (s.first) {
    s.first = false;
    s.frequency = frequency;
    if (frequency != 0) {
      s.base = now.counter;
      s.last = 0;
      s.tick_ref = now.ticks;
      return 0;
    }
  }
  if (s.frequency == 0) return now.system_ms;
  // 128-bit product: the elapsed counts times 1000 cannot overflow.
  const unsigned __int128 elapsed = static_cast<unsigned __int128>(now.counter - s.base) * 1000u;
  uint32_t t = static_cast<uint32_t>(static_cast<uint64_t>(elapsed / s.frequency)) + s.correction;
  // How far the tick count ran ahead of the counter since the last return.
  const int32_t d = static_cast<int32_t>((now.ticks - s.tick_ref) - (t - s.last));
  if (d > 200 || d < -200) {
    s.correction += static_cast<uint32_t>(d);
    t += static_cast<uint32_t>(d);
  }
  if (t - s.last > 0xC0000000u) return s.last;  // would step backwards
  s.tick_ref = now.ticks;
  s.last = t;
  return t;
}

void TimerSetSourceForTesting(const TimerSource* source) {
  Timer& timer = GetTimer();
  std::lock_guard<std::mutex> hold(timer.lock);
  timer.source = source ? *source : kSystemSource;
  timer.state = TimerState{};
}

}  // namespace jex

extern "C" uint32_t JexTimerRead(void) {
  jex::Timer& timer = jex::GetTimer();
  // Callers read the timer from several threads; the lock keeps the state consistent.
  std::lock_guard<std::mutex> hold(timer.lock);
  const uint64_t frequency = timer.state.first ? timer.source.frequency() : timer.state.frequency;
  return jex::TimerStep(timer.state, frequency, timer.source.read());
}
