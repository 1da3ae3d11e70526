// Putting a decoded frame on the display surface: the copy into the surface's memory and the
// present of what changed.
#pragma once

#include <cstdint>

struct Movie;
struct Surface;

namespace vornplay {

struct FrameShown {
  bool skipped = false;  // the skip rule dropped the frame: nothing was locked or presented
  bool copied = false;
  int presented = 0;  // rectangles presented
};

// After a decode: `fresh` when the decode brought a new frame. A frame that brought nothing
// new is copied again only when *extra_copy_flags or the surface asks for a full copy (which
// the copy then clears from *extra_copy_flags).
FrameShown ShowDecodedFrame(Movie* movie, Surface* surface, bool fresh, uint32_t* extra_copy_flags);

}  // namespace vornplay
