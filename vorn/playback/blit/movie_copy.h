// The copy and the dirty rectangles on the Movie record.
#pragma once

#include <cstdint>

struct Movie;

// 0 when the frame was copied on time (or for a null movie or destination), 1 when it is late
// (skipped, or shown late with MOVIE_OPEN_SHOW_ALL_FRAMES). Pitch in bytes, negative for a
// bottom-up destination; the source rectangle in output pixels.
int MovieCopyToSurface(Movie* movie, uint8_t* destination, int32_t dest_pitch, int32_t dest_height,
                       int32_t dest_x, int32_t dest_y, uint32_t src_x, uint32_t src_y, uint32_t src_width,
                       uint32_t src_height, uint32_t flags);

// The copy's skip rule for the frame decoded last, taken before any memory is locked: 1 when
// the frame is to be skipped (a copy of it writes nothing and returns 1; nothing is to be
// presented), 0 when it is to be copied. The copy of that frame follows this answer.
int MovieCopyDecideSkip(Movie* movie, uint32_t flags);

// Number of rectangles (0-8) left in movie->dirty_rects, sorted by y then x.
int MovieGetDirtyRects(uint32_t surface_flags, Movie* movie);

// The utility library's build serves only types 3 and 5, always converting the whole frame.
void MovieCopySetUtilityBuild(bool on);
