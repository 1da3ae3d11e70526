// The system's millisecond clock: 0 at the first call, never steps backwards.
#pragma once

#include <cstdint>

#include "jex_export.h"

extern "C" JEX_API uint32_t JexTimerRead(void);

namespace jex {

// One set of readings of the clocks behind the timer.
struct TimerReadings {
  uint64_t counter = 0;    // high-resolution counter
  uint32_t ticks = 0;      // coarse system tick count, ms
  uint32_t system_ms = 0;  // system milliseconds, used when there is no counter
};

// The timer's state. frequency 0 means the system has no high-resolution counter.
struct TimerState {
  bool first = true;
  uint64_t frequency = 0;
  uint64_t base = 0;
  uint32_t last = 0;
  uint32_t tick_ref = 0;
  uint32_t correction = 0;
};

// One step of the timer over injected readings: the drift and backwards guards.
// `frequency` is the counter frequency offered on the first step (0: no counter).
uint32_t TimerStep(TimerState& state, uint64_t frequency, const TimerReadings& now);

// Where the timer gets its readings from.
struct TimerSource {
  uint64_t (*frequency)();  // 0 when there is no counter
  TimerReadings (*read)();
};

// Tests only: replaces the time source and restarts the timer (null: the system's).
void TimerSetSourceForTesting(const TimerSource* source);

}  // namespace jex
