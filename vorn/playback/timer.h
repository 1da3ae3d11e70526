// The system's millisecond clock: 0 at the first call, never steps backwards.
#pragma once

#include <cstdint>

#include "jex_export.h"

extern "C" JEX_API uint32_t JexTimerRead(void);
