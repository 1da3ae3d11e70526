// The Vorn container: header, track tables and frame index, with the checks made at open.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kMovieHeaderBytes = 44;
// Limits that keep every size computed from a header in range.
inline constexpr uint32_t kMovieMaxDimension = 32768;
inline constexpr uint32_t kMovieMaxTrackCount = 4096;
inline constexpr uint32_t kMovieMaxRate = 1000;  // frames per second
// Decoded sound bytes one frame's packet may carry: a player holds no more of a track at once,
// so a track claiming more per frame (a frame lasting minutes) belongs to no real movie.
inline constexpr uint64_t kMaxPacketPcm = uint64_t{64} << 20;
// The text of a file whose tables, or whose first frame, cannot be read in full (damaged or cut).
inline constexpr char kMovieReadErrorText[] = "Error reading Vorn header.";

struct MovieFileHeader {
  uint8_t magic[4];
  uint32_t size;  // file size minus 8
  uint32_t frames;
  uint32_t largest_frame;
  uint32_t index_count;  // entries minus 1
  uint32_t width, height;
  uint32_t rate_num, rate_den;
  uint32_t header_flags;
  uint32_t tracks;
};

struct MovieGeometry {
  uint32_t chroma_pitch, chroma_rows;
  uint32_t plane_pitch, plane_rows;
  uint32_t cells_across, cells, quarter_cells;
};

inline uint32_t ReadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void WriteLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

void ParseMovieHeader(const uint8_t* bytes, MovieFileHeader* header);
// The revision letter 'f' to 'i', or 0 for any other magic.
char MovieRevision(const MovieFileHeader& header);
// MOVIE_NO_PLANE_SIZES / MOVIE_SWAPPED_CHROMA for a revision.
uint32_t RevisionFlags(char revision);
MovieGeometry ComputeMovieGeometry(uint32_t width, uint32_t height);
// Offset where the frames normally start: after the header, the track tables and the index.
uint64_t MovieTablesEnd(const MovieFileHeader& header);
// Error text for a header the reader cannot take (after the magic was accepted), or null.
// available: bytes the source really has (the image length or the file's size); a source
// shorter than its size field is taken as long as it holds the tables.
const char* CheckMovieHeader(const MovieFileHeader& header, uint64_t available);
// Error text for a frame index or track table the reader cannot take, or null. Entries may
// point past the bytes a cut file has: reading there latches the read error.
const char* CheckMovieTables(const MovieFileHeader& header, const uint32_t* index,
                             const uint32_t* track_format);
// Bytes of one decoded audio block of a track (the ring must hold at least this much).
uint32_t AudioBlockBytes(uint32_t sample_rate, uint32_t channels);
