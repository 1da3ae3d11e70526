/*
 * Reads the fixed part of a movie file, derives plane sizes and revision flags from it, and turns
 * away files whose numbers do not fit together. The two checks build on each other:
 * CheckMovieHeader bounds the counts, and CheckMovieTables then walks the index relying on frames
 * not exceeding index_count. Nothing is kept between calls; both checks answer with a constant
 * text, or null when the file is accepted.
 */
#include "vorn/playback/container.h"

#include <cstring>

#include "vorn/playback/movie.h"

void ParseMovieHeader(const uint8_t* b, MovieFileHeader* h) {
  std::memcpy(h->magic, b, 4);
  h->size = ReadLe32(b + 4);
  h->frames = ReadLe32(b + 8);
  h->largest_frame = ReadLe32(b + 12);
  h->index_count = ReadLe32(b + 16);
  h->width = ReadLe32(b + 20);
  h->height = ReadLe32(b + 24);
  h->rate_num = ReadLe32(b + 28);
  h->rate_den = ReadLe32(b + 32);
  h->header_flags = ReadLe32(b + 36);
  h->tracks = ReadLe32(b + 40);
}

char MovieRevision(const MovieFileHeader& h) {
  if (h.magic[0] != 'V' || h.magic[1] != 'R' || h.magic[2] != 'N') return 0;
  return (h.magic[3] >= 'f' && h.magic[3] <= 'i') ? char(h.magic[3]) : 0;
}

uint32_t RevisionFlags(char revision) {
  switch (revision) {
    case 'f':
    case 'g':
      return MOVIE_NO_PLANE_SIZES | MOVIE_SWAPPED_CHROMA;
    case 'h':
      return MOVIE_NO_PLANE_SIZES;
    default:
      return 0;
  }
}

MovieGeometry ComputeMovieGeometry(uint32_t width, uint32_t height) {
  MovieGeometry g;
  // Chroma sides are rounded up to 8 so that the doubled plane sides are multiples of 16: width
  // 100 gives 50, then 56, a pitch of 112 and 7 cells across.
  g.chroma_pitch = ((width + 1) / 2 + 7) & ~7u;
  g.chroma_rows = ((height + 1) / 2 + 7) & ~7u;
  g.plane_pitch = 2 * g.chroma_pitch;
  g.plane_rows = 2 * g.chroma_rows;
  g.cells_across = g.plane_pitch / 16;
  g.cells = g.cells_across * (g.plane_rows / 16);
  g.quarter_cells = g.cells / 4;
  return g;
}

uint64_t MovieTablesEnd(const MovieFileHeader& h) {
  // The index has one entry more than index_count: one track and a count of 100 give 44 + 12 + 404
  // = 460.
  return kMovieHeaderBytes + 12ull * h.tracks + 4ull * (uint64_t(h.index_count) + 1);
}

const char* CheckMovieHeader(const MovieFileHeader& h, uint64_t available) {
  static const char* const kNotVorn = "Not a Vorn file.";
  if (h.frames == 0) return "The file doesn't contain any compressed frames yet.";
  uint64_t file_size = uint64_t(h.size) + 8;
  if (h.width == 0 || h.height == 0 || h.width > kMovieMaxDimension ||
      h.height > kMovieMaxDimension)
    return kNotVorn;
  // Has to come before the rate test, which divides by it.
  if (h.rate_den == 0) return kNotVorn;
  // The history rings hold one second of frames: a rate beyond this is no movie.
  if ((uint64_t(h.rate_num) + h.rate_den / 2) / h.rate_den > kMovieMaxRate) return kNotVorn;
  if (h.tracks > kMovieMaxTrackCount) return kNotVorn;
  // Every frame needs its index entry and the entry after the last frame.
  if (h.frames > h.index_count) return kNotVorn;
  if (MovieTablesEnd(h) > file_size) return kNotVorn;
  if (h.largest_frame > file_size) return kNotVorn;
  // A file cut short (a broken download) plays the frames it has; its tables must be there.
  if (MovieTablesEnd(h) > available) return kMovieReadErrorText;
  return nullptr;
}

const char* CheckMovieTables(const MovieFileHeader& h, const uint32_t* index,
                             const uint32_t* track_format) {
  static const char* const kBadTables = kMovieReadErrorText;
  uint64_t file_size = uint64_t(h.size) + 8;
  uint64_t previous = MovieTablesEnd(h);
  for (uint32_t k = 0; k <= h.frames; ++k) {
    // Bit 0 of an entry marks a key frame and is not part of the offset.
    uint64_t at = index[k] & ~1u;
    if (at < previous || at > file_size) return kBadTables;
    // Entry 0 is left out because the space between the tables and the first frame is not a frame.
    if (k > 0 && at - previous > h.largest_frame) return kBadTables;
    previous = at;
  }
  for (uint32_t t = 0; t < h.tracks; ++t) {
    uint32_t f = track_format[t];
    if ((f & (TRACK_RDFT | TRACK_DCT)) && (f & TRACK_RATE_MASK) == 0) return kBadTables;
  }
  return nullptr;
}

uint32_t AudioBlockBytes(uint32_t rate, uint32_t channels) {
  // The block grows with the rate: 22050 Hz stereo gives 2 * 1024 * 2 = 4096 bytes.
  uint32_t d = rate < 22050 ? 512 : rate < 44100 ? 1024 : 2048;
  return channels * d * 2;
}
