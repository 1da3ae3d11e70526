/*
 * Checks the arithmetic and the guards applied to a movie file before its frames are used.
 * ParseMovieHeader turns raw bytes into a header, CheckMovieHeader weighs it against the bytes
 * available, and CheckMovieTables checks the index and track formats against that header. Both
 * checks return null to accept or an error text to refuse. Plane sizes and the largest span of
 * frames are calculations compared with results worked out by hand.
 */
#include "vorn/playback/container.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vorn/playback/movie.h"

namespace {

TEST(ContainerGeometry, SizesDerivedByHand) {
  // Chroma sizes are half the movie's, rounded up, then raised to a multiple of 8; the plane is
  // twice that, and a cell covers 16 x 16. For 17 x 33 that gives 2 x 3 = 6 cells, and
  // quarter_cells, an integer division, is 1.
  struct Case {
    uint32_t w, h;
    uint32_t chroma_pitch, chroma_rows, plane_pitch, plane_rows, across, cells;
  } cases[] = {
      // (100 + 1) / 2 = 50 -> 56; (50 + 1) / 2 = 25 -> 32.
      {100, 50, 56, 32, 112, 64, 7, 28},
      {16, 16, 8, 8, 16, 16, 1, 1},
      {1, 1, 8, 8, 16, 16, 1, 1},
      // 160 and 120 are already multiples of 8.
      {320, 240, 160, 120, 320, 240, 20, 300},
      // 17 -> 9 -> 16; 33 -> 17 -> 24: plane 32 x 48.
      {17, 33, 16, 24, 32, 48, 2, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    MovieGeometry g = ComputeMovieGeometry(c.w, c.h);
    EXPECT_EQ(g.chroma_pitch, c.chroma_pitch);
    EXPECT_EQ(g.chroma_rows, c.chroma_rows);
    EXPECT_EQ(g.plane_pitch, c.plane_pitch);
    EXPECT_EQ(g.plane_rows, c.plane_rows);
    EXPECT_EQ(g.cells_across, c.across);
    EXPECT_EQ(g.cells, c.cells);
    EXPECT_EQ(g.quarter_cells, c.cells / 4);
  }
}

TEST(ContainerRevision, AcceptsFToIAndNothingElse) {
  struct Case {
    const char* magic;
    char revision;
    uint32_t flags;
  } cases[] = {
      {"VRNf", 'f', MOVIE_NO_PLANE_SIZES | MOVIE_SWAPPED_CHROMA},
      {"VRNg", 'g', MOVIE_NO_PLANE_SIZES | MOVIE_SWAPPED_CHROMA},
      {"VRNh", 'h', MOVIE_NO_PLANE_SIZES},
      {"VRNi", 'i', 0},
      {"VRNe", 0, 0},
      {"VRNj", 0, 0},
      {"VRNI", 0, 0},
      {"vRNi", 0, 0},
      {"VRMi", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.magic);
    uint8_t bytes[kMovieHeaderBytes] = {};
    std::memcpy(bytes, c.magic, 4);
    MovieFileHeader h;
    ParseMovieHeader(bytes, &h);
    EXPECT_EQ(MovieRevision(h), c.revision);
    // A refused magic gives revision 0, and the flags in its row are then not compared. Letter
    // case counts, so "VRNI" is refused.
    if (c.revision) {
      EXPECT_EQ(RevisionFlags(c.revision), c.flags);
    }
  }
}

TEST(ContainerHeader, FieldsAreLittleEndianAtTheirOffsets) {
  uint8_t b[kMovieHeaderBytes] = {'V', 'R', 'N', 'i'};
  // The low byte differs from field to field, which exposes swapped fields. The byte order shows
  // too: 0x01020301 read the other way round would be 0x01030201.
  for (uint32_t k = 1; k < 11; ++k) WriteLe32(b + 4 * k, 0x01020300u + k);
  MovieFileHeader h;
  ParseMovieHeader(b, &h);
  EXPECT_EQ(h.size, 0x01020301u);
  EXPECT_EQ(h.frames, 0x01020302u);
  EXPECT_EQ(h.largest_frame, 0x01020303u);
  EXPECT_EQ(h.index_count, 0x01020304u);
  EXPECT_EQ(h.width, 0x01020305u);
  EXPECT_EQ(h.height, 0x01020306u);
  EXPECT_EQ(h.rate_num, 0x01020307u);
  EXPECT_EQ(h.rate_den, 0x01020308u);
  EXPECT_EQ(h.header_flags, 0x01020309u);
  EXPECT_EQ(h.tracks, 0x0102030Au);
}

// A sane header: 2 frames, 1 track, index of 3 entries; tables end at 44 + 12 + 12 = 68.
MovieFileHeader SaneHeader() {
  MovieFileHeader h{};
  std::memcpy(h.magic, "VRNi", 4);
  // size leaves out the first 8 bytes, so this header describes a file of 200.
  h.size = 200 - 8;
  h.frames = 2;
  h.largest_frame = 100;
  h.index_count = 2;
  h.width = 32;
  h.height = 16;
  h.rate_num = 25;
  h.rate_den = 1;
  h.tracks = 1;
  return h;
}

TEST(ContainerHeader, RefusesDamagedHeaders) {
  const char* kNot = "Not a Vorn file.";
  // A row changes at most one field of a fresh SaneHeader, or shortens available. The huge counts
  // catch 32-bit wrapping: with index_count 0x40000000 the index would shrink to 4 bytes and the
  // tables seem to end at 44 + 4 + 12 = 60. The file cut at 68 bytes passes with largest_frame at
  // 100, so that limit doesn't come from available.
  struct Case {
    const char* name;
    void (*damage)(MovieFileHeader&);
    uint64_t available;
    const char* error;
  } cases[] = {
      {"sane", [](MovieFileHeader&) {}, 200, nullptr},
      {"no frames", [](MovieFileHeader& h) { h.frames = 0; }, 200,
       "The file doesn't contain any compressed frames yet."},
      {"rate denominator 0", [](MovieFileHeader& h) { h.rate_den = 0; }, 200, kNot},
      {"width 0", [](MovieFileHeader& h) { h.width = 0; }, 200, kNot},
      {"absurd height", [](MovieFileHeader& h) { h.height = 0x80000000u; }, 200, kNot},
      {"more frames than index entries", [](MovieFileHeader& h) { h.frames = 3; }, 200, kNot},
      {"index beyond the file", [](MovieFileHeader& h) { h.index_count = 0x40000000; }, 200, kNot},
      {"absurd track count", [](MovieFileHeader& h) { h.tracks = 0xFFFFFFFFu; }, 200, kNot},
      {"file cut after its tables (a broken download)", [](MovieFileHeader&) {}, 68, nullptr},
      {"file cut inside its tables", [](MovieFileHeader&) {}, 67, "Error reading Vorn header."},
      {"largest frame beyond the file", [](MovieFileHeader& h) { h.largest_frame = 201; }, 200,
       kNot},
      {"absurd rate", [](MovieFileHeader& h) { h.rate_num = 0xFFFFFFFFu; }, 200, kNot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovieFileHeader h = SaneHeader();
    c.damage(h);
    const char* e = CheckMovieHeader(h, c.available);
    if (c.error)
      EXPECT_STREQ(e, c.error);
    else
      EXPECT_EQ(e, nullptr);
  }
}

TEST(ContainerTables, RefusesBadIndexAndTracks) {
  const char* kBad = "Error reading Vorn header.";
  // Bit 0 of an index entry is the key flag and not part of the offset, so the row beyond the file
  // needs 202: 201 would still mean 200. Its last frame is 82 bytes, within largest_frame, which
  // leaves the file's end as the reason to refuse. From 68 to 170 is 102 bytes, over the limit of
  // 100.
  struct Case {
    const char* name;
    std::vector<uint32_t> index;
    uint32_t format;
    const char* error;
  } cases[] = {
      {"sane", {68 | 1, 120, 200}, TRACK_RDFT | 22050, nullptr},
      {"key bits are not offsets", {69, 121, 200}, TRACK_DCT | 8000, nullptr},
      {"decreasing", {68, 150, 120}, 0, kBad},
      {"before the tables end", {60, 120, 200}, 0, kBad},
      {"beyond the file", {68, 120, 202}, 0, kBad},
      {"frame larger than the largest", {68, 170, 200}, 0, kBad},
      {"playable track with rate 0", {68, 120, 200}, TRACK_DCT | TRACK_STEREO, kBad},
      {"unplayable track with rate 0", {68, 120, 200}, TRACK_16BIT, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovieFileHeader h = SaneHeader();
    const char* e = CheckMovieTables(h, c.index.data(), &c.format);
    if (c.error)
      EXPECT_STREQ(e, c.error);
    else
      EXPECT_EQ(e, nullptr);
  }
}

TEST(LargestFrameSpan, UsesTheAverageWhenTooFewFrames) {
  // 10 frames at a history of 30: (1100 - 100) x 30 / 10.
  std::vector<uint32_t> index;
  for (uint32_t k = 0; k <= 10; ++k) index.push_back(100 + 100 * k);
  // Both outputs start with values the answer can't have, so one left unwritten shows.
  uint32_t start = 99, key = 9;
  EXPECT_EQ(LargestFrameSpan(index.data(), 10, 30, &start, &key), 3000u);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(key, 0u);
}

TEST(LargestFrameSpan, ComparesOnlyStartsBeforeFramesMinusK) {
  // 26 frames, k = 25: only start 0 is compared, although the window at start 1 is larger.
  std::vector<uint32_t> index;
  uint32_t at = 1000;
  for (uint32_t k = 0; k <= 26; ++k) {
    index.push_back(at | 1);
    // Only the last frame is large: the window at start 1 spans 5240 bytes, against 250 at start
    // 0.
    at += k == 25 ? 5000 : 10;
  }
  uint32_t start = 99, key = 0;
  EXPECT_EQ(LargestFrameSpan(index.data(), 26, 25, &start, &key), 250u);
  EXPECT_EQ(start, 0u);
  // key is the low bit of the entry at the chosen start, which the loop above set in all of them.
  EXPECT_EQ(key, 1u);
}

TEST(LargestFrameSpan, KeepsTheFirstLargestWindow) {
  // Sizes 10, 50, 10, 10, 80 with k = 2: starts 0..2 give 60, 60, 20.
  std::vector<uint32_t> index = {100, 110, 160, 170, 180, 260};
  uint32_t start = 99, key = 0;
  // A tie must not move the start, so a later window has to be strictly larger. Start 3 would give
  // 90 but isn't compared, since 3 is not below 5 - 2.
  EXPECT_EQ(LargestFrameSpan(index.data(), 5, 2, &start, &key), 60u);
  EXPECT_EQ(start, 0u);
}

}  // namespace
