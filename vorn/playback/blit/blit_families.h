// The family descriptors behind the entries.
#pragma once

#include "vorn/playback/blit/blit_core.h"

namespace vorn::blit {

enum class FamilyId { k32, k32R, k32A, k32RA, k24, k24R, k16, k4444, k5551, kYuy2, kUyvy, kCount };

BlitFamily& Family(FamilyId id);

}  // namespace vorn::blit
