/*
 * Builds bitstreams from lists of block descriptions, decodes them and compares the result with
 * pixels worked out by hand, with a direct call of the transform, or with a second decode that has
 * SIMD disabled. PlaneRun drives the plane decoder and FrameRun the frame decoder; both own their
 * planes and change map, so a second Decode on the same object starts from what the first left
 * behind. Destinations start with a marker value and references with a position-dependent pattern,
 * which tells unwritten, copied and displaced pixels apart. Encoder options and decoder flags have
 * to describe the same coding, or the stream is misread.
 */
#include "vorn/playback/video/plane_decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <vector>

#include "tests/support/vorn_bitwriter.h"
#include "vorn/playback/video/block_ops.h"
#include "platform/cpu.h"
#include "vorn/playback/video/idct.h"
#include "vorn/playback/mmx.h"
#include "vorn/playback/video/video_tables.h"

namespace {

using namespace vorntest;

// Number of guard bytes on each side of a plane. A stray write that lands further out than this is
// not noticed by GuardsIntact.
constexpr size_t kGuard = 64;

// Moving by one pixel changes the value by 7 across or 13 down, modulo 256, so a block fetched
// from a slightly wrong place does not match. Example: (8, 8) gives 56 + 104 + 1 = 161.
uint8_t RefPixel(unsigned x, unsigned y) { return uint8_t(x * 7 + y * 13 + 1); }

// A plane with guard bytes before and after it.
struct Plane {
  unsigned pitch, rows;
  std::vector<uint8_t> mem;
  // The members are initialised in declaration order, so pitch and rows have to stay declared
  // before mem. The fill value first covers the whole allocation and the guards are then
  // overwritten with 0xC3.
  Plane(unsigned pitch_, unsigned rows_, uint8_t fill) : pitch(pitch_), rows(rows_), mem(2 * kGuard + pitch_ * rows_, fill) {
    std::memset(mem.data(), 0xC3, kGuard);
    std::memset(mem.data() + kGuard + pitch * rows, 0xC3, kGuard);
  }
  uint8_t* data() { return mem.data() + kGuard; }
  // Unchecked: an x at or beyond pitch reads from the next row.
  uint8_t at(unsigned x, unsigned y) const { return mem[kGuard + y * pitch + x]; }
  // Detects writes only, and not one that happens to store 0xC3 itself. Reads outside the plane
  // leave no trace here.
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (mem[i] != 0xC3 || mem[kGuard + pitch * rows + i] != 0xC3) return false;
    return true;
  }
  // Fills the full pitch and all rows, including padding that lies outside a smaller decoded area.
  void FillRef() {
    for (unsigned y = 0; y < rows; ++y)
      for (unsigned x = 0; x < pitch; ++x) data()[y * pitch + x] = RefPixel(x, y);
  }
};

// Decodes one plane of w x h (pitch w) over a reference filled with RefPixel.
struct PlaneRun {
  unsigned w, h;
  Plane dest, ref;
  std::vector<uint8_t> map;
  // A map cell covers 16 luma pixels each way, and c scales the plane's size to luma. A 24 pixel
  // luma plane needs (24 + 15) / 16 = 2 cells across; a 16 pixel chroma plane with c = 2 needs (32
  // + 15) / 16 = 2.
  unsigned map_across, map_rows;
  uint32_t unchanged = 0;
  jex::Status status;
  uint64_t end = 0;

  // The 0x33 fill of dest marks pixels the decoder did not write; several tests look for it.
  PlaneRun(unsigned w_, unsigned h_, unsigned c = 1)
      : w(w_), h(h_), dest(w_, h_, 0x33), ref(w_, h_, 0), map_across((w_ * c + 15) / 16), map_rows((h_ * c + 15) / 16) {
    ref.FillRef();
    map.assign(map_across * map_rows, 0);
  }
  // The value of c has to match the one given to the constructor, because the map was sized from
  // that. The map, dest and unchanged are not reset, so a test can preset them before the call or
  // inspect them after it.
  jex::Status Decode(const std::vector<uint8_t>& bytes, uint32_t flags = 0, unsigned c = 1, bool same_ref = false) {
    VideoBundleStorage buffers(w);
    // Value-initialised, so p.rows stays 0 in these runs and motion is expected to stay within the
    // plane's own height. The padding test sets rows to widen that.
    VideoPlaneParams p{};
    p.dest = dest.data();
    p.ref = same_ref ? dest.data() : ref.data();
    p.width = w;
    p.height = h;
    p.pitch = w;
    p.chroma_factor = c;
    p.change_map = map.data();
    p.map_across = map_across;
    p.map_rows = map_rows;
    p.buffers = &buffers.buffers;
    p.movie_flags = flags;
    // A fresh copy normally has no spare capacity, so a read past the last byte leaves the
    // allocation, where a memory checker can report it.
    std::vector<uint8_t> exact(bytes);  // exactly the plane's bytes
    VideoBitReader r;
    VideoBitReaderInit(&r, exact.data(), exact.size(), 0);
    status = VideoPlaneDecode(r, p, &unchanged);
    // Has to follow the decode, which advances the reader. It is stored after a failure too, but
    // the tests use it only after a success.
    end = VideoBitReaderEnd(r);
    return status;
  }
  // Encodes and decodes with matching settings: signed_colours in the encoder goes with
  // kVideoNoPlaneSizes in the decoder.
  jex::Status Decode(const std::vector<BlockDesc>& blocks, const PlaneOptions& opt = {}) {
    return Decode(EncodePlaneBytes(w, h, blocks, opt), opt.signed_colours ? kVideoNoPlaneSizes : 0);
  }
};

using Pixels = std::function<int(unsigned x, unsigned y)>;  // expected pixel of the block, -1 = don't care

// One block and a function giving its expected pixels, with x and y relative to the block's own
// corner.
struct BlockCase {
  const char* name;
  BlockDesc block;
  Pixels want;  // over the 8x8 block at (8, 8) of a 24x24 plane
};

// Values wrap at 256. Seq(64, 3, 3) runs from 3 to 3 + 63 * 3 = 192, so it does not wrap.
std::vector<uint8_t> Seq(unsigned n, unsigned start = 0, unsigned step = 1) {
  std::vector<uint8_t> v(n);
  for (unsigned i = 0; i < n; ++i) v[i] = uint8_t(start + i * step);
  return v;
}

// A 24x24 plane has 3 x 3 blocks and the case goes to index 4, the centre. The eight neighbours
// are fills of 5, so writing outside the block, or reading too many or too few values for it,
// shows up as a wrong neighbour.
TEST(VideoPlaneDecode, EveryBlockTypeGivesTheHandDerivedPixels) {
  const std::vector<uint8_t> raw = Seq(64, 3, 3);
  // Indexed by scan order, not by pixel: entry 2 lands on pixel position 8, and entry 16 on
  // position 20.
  std::array<int8_t, 64> residue{};
  residue[0] = 9;    // position 0
  residue[2] = -4;   // position 8: row 1, column 0
  residue[16] = 1;   // position 20: row 2, column 4
  const std::vector<uint8_t> lit = Seq(16, 100);
  // Motion is added to the block's corner: (-8, -3) from (8, 8) reads from (0, 5). In a pattern,
  // bit 0 of a row's byte is the leftmost pixel and a set bit picks the second colour. A DC of 8 *
  // n at q 0 gives the flat level n, so 1024 gives 128.
  const std::vector<BlockCase> cases = {
      {"skip", Skip(), [](unsigned x, unsigned y) { return RefPixel(8 + x, 8 + y); }},
      {"fill", Fill(201), [](unsigned, unsigned) { return 201; }},
      {"motion up-left", Motion(-8, -3), [](unsigned x, unsigned y) { return RefPixel(x, 5 + y); }},
      {"motion down-right", Motion(8, 8), [](unsigned x, unsigned y) { return RefPixel(16 + x, 16 + y); }},
      {"pattern 0x0F rows", Pattern(10, 20, {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F}),
       [](unsigned x, unsigned) { return x < 4 ? 20 : 10; }},
      {"pattern bits by row", Pattern(1, 2, {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}),
       [](unsigned x, unsigned y) { return x == y ? 2 : 1; }},
      {"raw", Raw(raw), [](unsigned x, unsigned y) { return uint8_t(3 + 3 * (8 * y + x)); }},
      {"run ending at 63 takes one more colour",
       vorntest::Run(7,
           {{false, {40}, 16}, {true, lit, 1}, {false, {50}, 16}, {false, {60}, 15}},
           77),
       [](unsigned x, unsigned y) -> int {
         // scan 7: even rows left to right, odd rows right to left
         if (y < 2) return 40;
         // The first eight literals, 100 to 107, go left to right.
         if (y == 2) return 100 + x;
         // The other eight go right to left: x = 7 gets 108 and x = 0 gets 115.
         if (y == 3) return 100 + 8 + (7 - x);
         if (y < 6) return 50;
         if (y == 6) return 60;
         // The segments cover 16 + 16 + 16 + 15 = 63 pixels. Row 7 runs right to left, so the 64th
         // pixel is at x = 0 and takes the extra colour 77.
         return x == 0 ? 77 : 60;
       }},
      {"run reaching 64 takes none",
       vorntest::Run(5, {{false, {1}, 16}, {false, {2}, 16}, {false, {3}, 16}, {false, {4}, 16}}),
       // scan 5: the left 4x8 half row by row, then the right half
       [](unsigned x, unsigned y) { return int(1 + (x >= 4 ? 2 : 0) + (y >= 4 ? 1 : 0)); }},
      {"intra DC 1024 is flat 128", Intra(1024, 0), [](unsigned, unsigned) { return 128; }},
      {"intra DC 8 x 37 at q 0", Intra(8 * 37, 0), [](unsigned, unsigned) { return 37; }},
      {"inter adds a flat level to the displaced block", Inter(-5, 2, 8 * 6, 0),
       [](unsigned x, unsigned y) { return uint8_t(RefPixel(3 + x, 10 + y) + 6); }},
      {"inter with a negative DC", Inter(0, 0, -8 * 3, 0),
       [](unsigned x, unsigned y) { return uint8_t(RefPixel(8 + x, 8 + y) - 3); }},
      {"residue adds in scan order", Residue(1, -1, residue),
       [](unsigned x, unsigned y) {
         // The prediction is displaced by (1, -1), so the block at (8, 8) reads from (9, 7). Its
         // first pixel is 63 + 91 + 1 = 155, and 164 with the residue of 9.
         int v = RefPixel(9 + x, 7 + y);
         if (x == 0 && y == 0) v += 9;
         if (x == 0 && y == 1) v -= 4;
         if (x == 4 && y == 2) v += 1;
         // Sums keep their low byte; they are not clamped to 255.
         return int(uint8_t(v));
       }},
      {"type 10 writes nothing", [] { BlockDesc b; b.type = 10; return b; }(), [](unsigned, unsigned) { return 0x33; }},
  };
  for (const BlockCase& c : cases) {
    PlaneRun run(24, 24);
    std::vector<BlockDesc> blocks = FillPlaneBlocks(24, 24, 5);
    blocks[4] = c.block;
    ASSERT_TRUE(run.Decode(blocks).ok()) << c.name << ": " << run.status.message();
    for (unsigned y = 0; y < 24; ++y)
      for (unsigned x = 0; x < 24; ++x) {
        const bool inside = x >= 8 && x < 16 && y >= 8 && y < 16;
        // The case for type 10 expects 0x33 inside the block, the value dest was created with,
        // while its neighbours must still decode as 5.
        const int want = inside ? c.want(x - 8, y - 8) : 5;
        ASSERT_EQ(run.dest.at(x, y), want) << c.name << " at " << x << "," << y;
      }
    EXPECT_TRUE(run.dest.GuardsIntact()) << c.name;
  }
}

TEST(VideoPlaneDecode, IntraAndInterCoefficientsReachTheTransform) {
  // The same coefficients through the plane decoder and straight through the transform.
  PlaneRun run(16, 8);
  // Pairs of coefficient position and value. The position indexes coeffs directly below, and the
  // DC at position 0 is given separately.
  const std::vector<std::pair<int, int>> ac = {{1, 12}, {8, -7}, {9, 3}, {63, 2}, {18, -1}};
  ASSERT_TRUE(run.Decode({Intra(700, 3, ac), Inter(0, 0, -40, 9, ac)}).ok()) << run.status.message();
  int16_t coeffs[64] = {};
  for (auto [pos, v] : ac) coeffs[pos] = int16_t(v);
  coeffs[0] = 700;
  int32_t intra[64], inter[64];
  VideoIdctPlain(coeffs, VideoIntraQuant[3], intra);
  // Only the DC changes between the two transforms. The AC values from the first call are used
  // again, now with the inter table and its own quantiser index.
  coeffs[0] = -40;
  VideoIdctPlain(coeffs, VideoInterQuant[9], inter);
  for (unsigned y = 0; y < 8; ++y)
    for (unsigned x = 0; x < 8; ++x) {
      // The cast keeps the low byte, so a transform output outside 0 to 255 is expected to wrap.
      ASSERT_EQ(run.dest.at(x, y), uint8_t(intra[8 * y + x]));
      ASSERT_EQ(run.dest.at(8 + x, y), uint8_t(RefPixel(8 + x, y) + inter[8 * y + x]));
    }
}

// Blocks whose DC is their only coefficient take a short path (a fill, or one value added to
// the prediction): the pixels must be those of the whole transform, for every table, DCs over
// the range the bundles carry, and sums with the prediction that wrap. (DCs that wrap are
// checked on the transform's side.)
TEST(VideoPlaneDecode, BlocksWithTheDcAloneMatchTheWholeTransform) {
  const int intra_dcs[] = {0, 1, 8, 777, 1024, 2047};
  const int inter_dcs[] = {0, 1, -1, 300, -300, 1023, -1023};
  for (unsigned q = 0; q < 16; ++q) {
    for (size_t k = 0; k < std::size(inter_dcs); ++k) {
      // There are seven inter DCs and six intra DCs, so the modulo pairs the last inter value,
      // -1023, with intra value 0 again.
      const int intra_dc = intra_dcs[k % std::size(intra_dcs)], inter_dc = inter_dcs[k];
      // Intra at (0, 0), inter moved by (3, 5) at (8, 0); a 16x16 intra at (16, 0).
      PlaneRun run(32, 16);
      // The plane has 4 x 2 block positions but only six descriptions, because the double block
      // takes two positions in each row: the first row is intra, inter, double, and the second is
      // skip, skip, lower half.
      ASSERT_TRUE(run.Decode({Intra(intra_dc, q), Inter(3, 5, inter_dc, q), Double(Intra(intra_dc, q)), Skip(), Skip(),
                              DoubleLower()})
                      .ok())
          << run.status.message();
      int16_t coeffs[64] = {};
      int32_t intra[64], inter[64];
      coeffs[0] = int16_t(intra_dc);
      VideoIdctPlain(coeffs, VideoIntraQuant[q], intra);
      coeffs[0] = int16_t(inter_dc);
      VideoIdctPlain(coeffs, VideoInterQuant[q], inter);
      for (unsigned y = 0; y < 8; ++y)
        for (unsigned x = 0; x < 8; ++x) {
          ASSERT_EQ(run.dest.at(x, y), uint8_t(intra[8 * y + x])) << "q " << q << " dc " << intra_dc;
          // The block at x = 8 moved by (3, 5) reads columns 11 to 18 and rows 5 to 12, which stay
          // inside the 32x16 reference.
          ASSERT_EQ(run.dest.at(8 + x, y), uint8_t(RefPixel(8 + x + 3, y + 5) + inter[8 * y + x]))
              << "q " << q << " dc " << inter_dc;
        }
      for (unsigned y = 0; y < 16; ++y)
        for (unsigned x = 0; x < 16; ++x)
          ASSERT_EQ(run.dest.at(16 + x, y), uint8_t(intra[8 * (y / 2) + x / 2])) << "q " << q << " dc " << intra_dc;
      ASSERT_TRUE(run.dest.GuardsIntact());
    }
  }
}

// Double blocks take the same inner descriptions as single ones, stretched by two each way. In the
// pattern case the first row byte, 0x0F, covers x below 8 in rows 0 and 1, and the last, 0xFF,
// covers rows 14 and 15. The run case has 64 colours for 256 pixels, so its quarters become 8x8.
TEST(VideoPlaneDecode, DoubleSizeSubTypesCoverTheirBand) {
  const std::vector<uint8_t> raw = Seq(64, 0, 2);
  struct Case {
    const char* name;
    BlockDesc inner;
    Pixels want;  // over the 16x16 area
  } cases[] = {
      {"fill", Fill(99), [](unsigned, unsigned) { return 99; }},
      {"pattern", Pattern(7, 9, {0x0F, 0, 0, 0, 0, 0, 0, 0xFF}),
       [](unsigned x, unsigned y) { return (y < 2 && x < 8) || y >= 14 ? 9 : 7; }},
      {"raw", Raw(raw), [](unsigned x, unsigned y) { return int(2 * (8 * (y / 2) + x / 2)); }},
      {"run", vorntest::Run(5, {{false, {1}, 16}, {false, {2}, 16}, {false, {3}, 16}, {false, {4}, 16}}),
       [](unsigned x, unsigned y) { return int(1 + (x >= 8 ? 2 : 0) + (y >= 8 ? 1 : 0)); }},
      {"intra", Intra(8 * 200, 0), [](unsigned, unsigned) { return 200; }},
  };
  for (const Case& c : cases) {
    // 32x16: the 16x16 block at x = 8, fills around it; the lower row repeats type 1 there.
    PlaneRun run(32, 16);
    // Fill, double, fill make up 1 + 2 + 1 = 4 positions, the full width. The second row needs its
    // own entry for the double block although the pixels come from the first.
    std::vector<BlockDesc> blocks = {Fill(5), Double(c.inner), Fill(5), Fill(5), DoubleLower(), Fill(5)};
    ASSERT_TRUE(run.Decode(blocks).ok()) << c.name << ": " << run.status.message();
    for (unsigned y = 0; y < 16; ++y)
      for (unsigned x = 0; x < 32; ++x) {
        const int want = x >= 8 && x < 24 ? c.want(x - 8, y) : 5;
        ASSERT_EQ(run.dest.at(x, y), want) << c.name << " at " << x << "," << y;
      }
    // Cells of both columns the block spans are set in both rows.
    EXPECT_EQ(run.map, (std::vector<uint8_t>{1, 1})) << c.name;
  }
}

// An unknown sub-type is not an error: decoding succeeds and the pixels keep their old value, yet
// the map cell is still marked as changed.
TEST(VideoPlaneDecode, UnknownDoubleSubTypeLeavesTheAreaUnwritten) {
  PlaneRun run(16, 16);
  // Used here just as a ready-made type 1 block whose sub-type can be replaced.
  BlockDesc odd = DoubleLower();
  odd.sub = 4;  // not a sub-type of the format
  ASSERT_TRUE(run.Decode({odd, DoubleLower()}).ok()) << run.status.message();
  for (unsigned y = 0; y < 16; ++y)
    for (unsigned x = 0; x < 16; ++x) ASSERT_EQ(run.dest.at(x, y), 0x33);
  EXPECT_EQ(run.map, (std::vector<uint8_t>{1}));
}

// The whole 8x8 source has to lie inside the plane. Block 2 starts at x = 16, so dx = 8 ends
// exactly at 32 and passes while 9 fails. Block 11 at (24, 16) moved by (-15, -15) reads from (9,
// 1) and passes; block 5 at (8, 8) moved by -15 would start at x = -7 and fails.
TEST(VideoPlaneDecode, MotionMustStayInsideThePlane) {
  struct Case {
    unsigned block;  // index in a 32x24 plane (4 x 3 blocks)
    int dx, dy;
    bool ok;
  } cases[] = {
      {0, 0, 0, true},     {0, -1, 0, false},  {0, 0, -1, false},  {3, 0, 0, true},   {3, 1, 0, false},
      {2, 8, 0, true},     {2, 9, 0, false},   {8, 0, 0, true},    {8, 0, 1, false},  {4, 0, 8, true},
      {4, 0, 9, false},    {11, -15, -15, true}, {5, -15, 0, false}, {1, -8, 0, true}, {1, -9, 0, false},
  };
  for (const Case& c : cases) {
    // These three types carry a motion vector. An empty residue and a DC of 0 add nothing, so the
    // same expected pixel serves for each type.
    for (int type : {2, 4, 7}) {
      PlaneRun run(32, 24);
      std::vector<BlockDesc> blocks = FillPlaneBlocks(32, 24, 5);
      BlockDesc b = type == 2 ? Motion(c.dx, c.dy) : type == 4 ? Residue(c.dx, c.dy, {}) : Inter(c.dx, c.dy, 0, 0);
      blocks[c.block] = b;
      EXPECT_EQ(run.Decode(blocks).ok(), c.ok) << "type " << type << " block " << c.block << " " << c.dx << "," << c.dy;
      EXPECT_TRUE(run.dest.GuardsIntact());
      if (c.ok) {
        const unsigned bx = 8 * (c.block % 4), by = 8 * (c.block / 4);
        EXPECT_EQ(run.dest.at(bx, by), RefPixel(bx + c.dx, by + c.dy));
      }
    }
  }
}

// The limits come from the pitch of 24 and the 16 rows. From the block at (8, 0), dx = 8 ends at
// 24 and passes, 9 ends at 25 and fails, and -9 starts at -1 and fails. Moving down by 8 ends at
// row 16 and passes; 9 does not.
TEST(VideoPlaneDecode, MotionMayReadThePaddingOfTheReferenceBuffer) {
  // A 16x8 decoded area in a buffer of pitch 24 and 16 rows: the block at x = 8 may read the
  // padding the decoder never writes, but nothing outside the buffer.
  struct Case {
    int dx, dy;
    bool ok;
  } cases[] = {{8, 0, true}, {8, 8, true}, {-8, 8, true}, {9, 0, false}, {0, 9, false}, {-9, 0, false}};
  for (const Case& c : cases) {
    Plane dest(24, 16, 0x33), ref(24, 16, 0);
    ref.FillRef();
    std::vector<uint8_t> map(2, 0);
    VideoBundleStorage buffers(16);
    const std::vector<uint8_t> bytes = EncodePlaneBytes(16, 8, {Skip(), Motion(c.dx, c.dy)});
    VideoPlaneParams p{};
    p.dest = dest.data();
    p.ref = ref.data();
    p.width = 16;
    p.height = 8;
    p.pitch = 24;
    // This widens the vertical limit beyond the decoded height of 8; without it the cases with dy
    // = 8 would not be expected to pass.
    p.rows = 16;
    p.chroma_factor = 1;
    p.change_map = map.data();
    p.map_across = 2;
    p.map_rows = 1;
    p.buffers = &buffers.buffers;
    VideoBitReader r;
    VideoBitReaderInit(&r, bytes.data(), bytes.size(), 0);
    uint32_t unchanged = 0;
    EXPECT_EQ(VideoPlaneDecode(r, p, &unchanged).ok(), c.ok) << c.dx << "," << c.dy;
    EXPECT_TRUE(dest.GuardsIntact());
    if (c.ok) {
      EXPECT_EQ(dest.at(8, 0), RefPixel(unsigned(8 + c.dx), unsigned(c.dy)));
    }
  }
}

TEST(VideoPlaneDecode, DoubleBlocksMustLieWhollyInside) {
  // 24x24: a 16x16 block at x = 16 passes the right edge; one in the last band (rows 16 to 31)
  // passes the bottom.
  {
    // Three positions per row: the double block starts in the last one, so its right half would
    // lie at x = 24 to 31.
    PlaneRun run(24, 16);
    EXPECT_FALSE(run.Decode({Fill(1), Fill(1), Double(Fill(2)), Fill(1), Fill(1), DoubleLower()}).ok());
  }
  {
    PlaneRun run(16, 24);
    // Two positions per row, so the fifth entry opens the third band at y = 16, where just 8 rows
    // are left.
    std::vector<BlockDesc> blocks = {Fill(1), Fill(1), Fill(1), Fill(1), Double(Fill(2))};
    EXPECT_FALSE(run.Decode(blocks).ok());
    EXPECT_TRUE(run.dest.GuardsIntact());
    // The marker is still there, so the block was refused before any of its first pixel was
    // written.
    EXPECT_EQ(run.dest.at(0, 16), 0x33);
  }
}

TEST(VideoPlaneDecode, TruncatedOrCorruptDataIsRejectedWithoutStrayAccess) {
  std::vector<BlockDesc> blocks;
  // Odd blocks are raw and even ones are intra with an AC coefficient, so both colour data and
  // coefficient data get cut and corrupted below.
  for (int i = 0; i < 16; ++i) blocks.push_back(i % 2 ? Raw(Seq(64, unsigned(i))) : Intra(500 + i, 2, {{1, 30}}));
  const std::vector<uint8_t> full = EncodePlaneBytes(32, 32, blocks);
  {
    PlaneRun run(32, 32);
    ASSERT_TRUE(run.Decode(full).ok());
    // The reader has to end exactly at the end of the data, which shows that the cuts below remove
    // bytes that are needed.
    EXPECT_EQ(run.end, full.size());
  }
  // Cuts fall on 4-byte steps and begin with an empty input, which must fail as well.
  for (size_t cut = 0; cut < full.size(); cut += 4) {
    PlaneRun run(32, 32);
    std::vector<uint8_t> part(full.begin(), full.begin() + long(cut));
    EXPECT_FALSE(run.Decode(part).ok()) << "cut at " << cut;
    EXPECT_TRUE(run.dest.GuardsIntact());
  }
  // The fixed seed makes a failing trial repeatable by its number.
  std::mt19937 rng(4);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<uint8_t> bad = full;
    // Flips 1 to 8 bits; trial 7 is the first with 8. The status is ignored because some flips,
    // for instance in a colour, still leave a decodable stream.
    for (int k = 0; k < 1 + trial % 8; ++k) bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
    PlaneRun run(32, 32);
    (void)run.Decode(bad);
    ASSERT_TRUE(run.dest.GuardsIntact()) << trial;
  }
}

TEST(VideoPlaneDecode, ChangeMapAndUnchangedCount) {
  // Luma: a cell is 2x2 blocks; a skip counts only while its cell is still clear.
  struct Case {
    const char* name;
    std::vector<int> types;  // 4x4 blocks of a 32x32 plane: 0 skip, 6 fill
    std::vector<uint8_t> map;
    // In "fill first", block 0 marks cell 0, so the skips at 1, 4 and 5 no longer count: 15 - 3 =
    // 12. In "skip before fill", block 0 is counted before block 1 marks the cell, so just 4 and 5
    // drop out: 15 - 2 = 13. In "lower-right" the 15 skips come before the fill and count in full.
    uint32_t unchanged;
  } cases[] = {
      {"all skip", std::vector<int>(16, 0), {0, 0, 0, 0}, 16},
      {"fill first", {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0}, 12},
      {"skip before fill", {0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0}, 13},
      {"lower-right", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}, {0, 0, 0, 1}, 15},
  };
  for (const Case& c : cases) {
    PlaneRun run(32, 32);
    std::vector<BlockDesc> blocks;
    for (int t : c.types) blocks.push_back(t ? Fill(9) : Skip());
    ASSERT_TRUE(run.Decode(blocks).ok()) << c.name;
    EXPECT_EQ(run.map, c.map) << c.name;
    EXPECT_EQ(run.unchanged, c.unchanged) << c.name;
  }
  // Chroma: one block per cell, and a cell set earlier (by another plane) stops the count.
  PlaneRun chroma(16, 16, 2);
  // Cell 1 is already set, so its skip is not counted; the skips in cells 0 and 3 are, which gives
  // 2.
  chroma.map = {0, 1, 0, 0};
  ASSERT_TRUE(chroma.Decode(EncodePlaneBytes(16, 16, {Skip(), Skip(), Fill(3), Skip()}), 0, 2).ok());
  EXPECT_EQ(chroma.map, (std::vector<uint8_t>{0, 1, 1, 0}));
  EXPECT_EQ(chroma.unchanged, 2u);
}

TEST(VideoPlaneDecode, SharedReferenceAndDestination) {
  // With one plane set (every frame a key frame) the reference is the plane being written:
  // skips keep what is there and motion reads the current pixels.
  PlaneRun run(16, 16);
  run.dest.FillRef();
  // Blocks run left to right, then down, so the fill at (0, 0) is written before the motion block
  // at (0, 8) reads it.
  const auto bytes = EncodePlaneBytes(16, 16, {Fill(50), Skip(), Motion(0, -8), Skip()});
  // The last argument points the reference at dest; the separate ref plane is not used.
  ASSERT_TRUE(run.Decode(bytes, 0, 1, true).ok()) << run.status.message();
  EXPECT_EQ(run.dest.at(0, 0), 50);
  EXPECT_EQ(run.dest.at(8, 0), RefPixel(8, 0));
  EXPECT_EQ(run.dest.at(15, 15), RefPixel(15, 15));
  EXPECT_EQ(run.dest.at(3, 12), 50);  // the fill just written above it
}

TEST(VideoPlaneDecode, ZeroHeightReadsTheTreesOnly) {
  BitWriter w;
  EncodePlane(w, 16, 0, {});
  const auto bytes = w.Bytes();
  // Built with a height of 8 so that dest has rows to check; only the height passed to the decoder
  // becomes 0.
  PlaneRun run(16, 8);
  run.h = 0;
  ASSERT_TRUE(run.Decode(bytes).ok());
  // The trees still have to be consumed, or a plane stored after this one would start at the wrong
  // place.
  EXPECT_EQ(run.end, bytes.size());
  for (unsigned x = 0; x < 16; ++x) EXPECT_EQ(run.dest.at(x, 0), 0x33);
}

TEST(VideoPlaneDecode, WidePlanesFillLargeBatches) {
  // 640 pixels of raw blocks: 5120 colours per row through a 13-bit count.
  PlaneRun run(640, 16);
  std::vector<BlockDesc> blocks;
  // 80 blocks per row times 64 colours is 5120, above 4095, so the count needs its 13th bit.
  for (unsigned i = 0; i < 160; ++i) blocks.push_back(Raw(Seq(64, i)));
  ASSERT_TRUE(run.Decode(blocks).ok()) << run.status.message();
  for (unsigned i = 0; i < 160; ++i) {
    const unsigned bx = 8 * (i % 80), by = 8 * (i / 80);
    // The last pixel of a block is entry 63 of its sequence. The largest value is 159 + 63 = 222,
    // so nothing wraps.
    ASSERT_EQ(run.dest.at(bx + 7, by + 7), uint8_t(i + 63));
  }
}

// Draws random code trees for the encoder. The draws come from the caller's generator in a fixed
// order, so adding or moving one changes the later trials too.
PlaneOptions RandomTrees(std::mt19937& rng) {
  PlaneOptions opt;
  for (auto* t : {&opt.trees[0], &opt.trees[1], &opt.trees[2], &opt.trees[3], &opt.trees[4], &opt.trees[5],
                  &opt.trees[8]}) {
    t->shape = rng() % 16;
    // Shape 0 leaves the symbol list as it was.
    if (t->shape) {
      const unsigned n = 1 + rng() % 8;
      std::vector<uint8_t> all = Seq(16);
      std::shuffle(all.begin(), all.end(), rng);
      // A prefix of a shuffled 0 to 15, so the 1 to 8 symbols are distinct.
      t->first.assign(all.begin(), all.begin() + n);
    }
  }
  for (auto& t : opt.colour_high) t.shape = rng() % 16;
  opt.fill_forms = rng() % 2;
  return opt;
}

TEST(VideoPlaneDecode, PlainAndSimdDecodeRandomStreamsIdentically) {
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 40; ++trial) {
    // Sizes are multiples of 8: 16 to 72 wide and 8 to 48 high.
    const unsigned w = 8 * (2 + rng() % 8), h = 8 * (1 + rng() % 6);
    const std::vector<BlockDesc> blocks = RandomBlocks(rng, w, h);
    const PlaneOptions opt = RandomTrees(rng);
    const std::vector<uint8_t> bytes = EncodePlaneBytes(w, h, blocks, opt);
    PlaneRun plain(w, h), simd(w, h);
    ASSERT_TRUE(plain.Decode(bytes, kVideoDisableSimd).ok()) << trial << ": " << plain.status.message();
    ASSERT_TRUE(simd.Decode(bytes, 0).ok()) << trial << ": " << simd.status.message();
    // Compares the whole allocations, guards included, so checking the guards of the plain run
    // alone covers both.
    ASSERT_EQ(plain.dest.mem, simd.dest.mem) << trial;
    EXPECT_EQ(plain.end, bytes.size()) << trial;
    EXPECT_TRUE(plain.dest.GuardsIntact());
  }
}

}  // namespace

namespace {

// A movie's planes for a frame size: two plane sets, alpha planes, change map, buffers.
struct FrameRun {
  unsigned width, height, cp, cr, pitch, rows;
  Plane dest, ref, dest_alpha, ref_alpha;
  std::vector<uint8_t> map;
  VideoBundleStorage buffers;

  // Rounds up to a multiple of 8: 50 gives 56 and 56 stays 56.
  static unsigned Up8(unsigned v) { return (v + 7) & ~7u; }
  // Relies on the declaration order: cp and cr first, then pitch and rows, then the planes. For
  // 100 x 50, cp = 56 and cr = 32, so pitch = 112 and rows = 64. The extra cr rows of each plane
  // set hold both chroma planes, since 2 * 56 * 32 = 112 * 32 bytes. Pitch and rows are multiples
  // of 16, so the map division leaves no remainder.
  FrameRun(unsigned w, unsigned h)
      : width(w), height(h), cp(Up8((w + 1) / 2)), cr(Up8((h + 1) / 2)), pitch(2 * cp), rows(2 * cr),
        dest(pitch, rows + cr, 0x33), ref(pitch, rows + cr, 0), dest_alpha(pitch, rows, 0x44), ref_alpha(pitch, rows, 0),
        map(size_t(rows / 16) * (pitch / 16), 0), buffers(pitch) {
    ref.FillRef();
    ref_alpha.FillRef();
  }
  // The chroma planes follow the luma rows one after the other, with cp as their row length. For
  // 100 x 50 they start at byte 7168 and, 1792 bytes later, at 8960. k is 0 or 1.
  uint8_t* Chroma(Plane& set, unsigned k) { return set.data() + pitch * rows + k * cp * cr; }
  uint8_t ChromaAt(unsigned k, unsigned x, unsigned y) { return Chroma(dest, k)[y * cp + x]; }

  // Returns the number of unchanged cells. header_flags tells whether the data contains alpha,
  // while movie_flags tells whether to decode it, so the two can differ.
  jex::Result<uint32_t> Decode(const std::vector<uint8_t>& data, uint32_t movie_flags, uint32_t header_flags) {
    VideoFrameParams p{};
    p.dest = dest.data();
    p.ref = ref.data();
    p.dest_alpha = dest_alpha.data();
    p.ref_alpha = ref_alpha.data();
    p.pitch = pitch;
    p.rows = rows;
    p.width = width;
    p.height = height;
    p.change_map = map.data();
    std::vector<uint8_t> exact(data);
    p.data = exact.data();
    p.size = exact.size();
    p.buffers = &buffers.buffers;
    p.movie_flags = movie_flags;
    p.header_flags = header_flags;
    return VideoFrameDecode(p);
  }
};

// Has to agree with the revision used for encoding: only 'i' stores plane lengths, and the other
// revisions need the flag.
uint32_t FlagsOf(char revision) { return revision == 'i' ? 0 : kVideoNoPlaneSizes; }

// The width helpers serve for the heights too, as both dimensions are rounded the same way.
FrameDesc FilledFrame(char revision, unsigned w, unsigned h, uint8_t y, uint8_t c1, uint8_t c2) {
  FrameDesc f;
  f.revision = revision;
  f.width = w;
  f.height = h;
  f.y = FillPlaneBlocks(LumaPlaneWidth(w), LumaPlaneWidth(h), y);
  f.c1 = FillPlaneBlocks(ChromaPlaneWidth(w), ChromaPlaneWidth(h), c1);
  f.c2 = FillPlaneBlocks(ChromaPlaneWidth(w), ChromaPlaneWidth(h), c2);
  return f;
}

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) { out.insert(out.end(), more.begin(), more.end()); }
// Least significant byte first: 0x01020304 is stored as 04 03 02 01.
void AppendWord(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

TEST(VideoFrameDecode, PlanesFollowEachOtherByRevision) {
  for (char rev : {'f', 'g', 'h', 'i'}) {
    FrameRun run(40, 24);
    const FrameDesc frame = FilledFrame(rev, 40, 24, 11, 22, 233);  // 233: the older colour coding's upper half
    auto got = run.Decode(EncodeFrame(frame), FlagsOf(rev), 0);
    ASSERT_TRUE(got.ok()) << rev << ": " << got.status().message();
    for (unsigned y = 0; y < 24; ++y)
      for (unsigned x = 0; x < 40; ++x) ASSERT_EQ(run.dest.at(x, y), 11) << rev;
    // Checks the full rounded chroma size: for 40 x 24 that is 24 x 16 and not 20 x 12.
    for (unsigned y = 0; y < run.cr; ++y)
      for (unsigned x = 0; x < run.cp; ++x) {
        ASSERT_EQ(run.ChromaAt(0, x, y), 22) << rev;
        ASSERT_EQ(run.ChromaAt(1, x, y), 233) << rev;
      }
    EXPECT_TRUE(run.dest.GuardsIntact());
    EXPECT_EQ(*got, 0u);  // every cell changed
  }
}

TEST(VideoFrameDecode, RevisionIContinuesAfterTheLengthWord) {
  // The Y length word claims three more words than the plane's bits take.
  FrameRun run(16, 16);
  std::vector<uint8_t> y = EncodePlaneBytes(16, 16, FillPlaneBlocks(16, 16, 70));
  std::vector<uint8_t> data;
  // The length includes its own four bytes. The 12 filler bytes of 0xFF would be read as the first
  // chroma plane if decoding went on where the luma bits end.
  AppendWord(data, uint32_t(4 + y.size() + 12));
  Append(data, y);
  for (int i = 0; i < 12; ++i) data.push_back(0xFF);
  Append(data, EncodePlaneBytes(8, 8, {Fill(80)}));
  Append(data, EncodePlaneBytes(8, 8, {Fill(90)}));
  auto got = run.Decode(data, 0, 0);
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ(run.dest.at(15, 15), 70);
  EXPECT_EQ(run.ChromaAt(0, 7, 7), 80);
  EXPECT_EQ(run.ChromaAt(1, 0, 0), 90);
}

TEST(VideoFrameDecode, OlderRevisionsContinueAtTheWordAfterTheLastBitRead) {
  FrameRun run(16, 16);
  // There is no length word, so the next plane is found purely from where the reader stopped. The
  // colours 129, 130 and 1 lie on both sides of 128, which exercises the signed coding in both
  // halves.
  std::vector<uint8_t> data = EncodePlaneBytes(16, 16, FillPlaneBlocks(16, 16, 129), {.signed_colours = true});
  Append(data, EncodePlaneBytes(8, 8, {Fill(130)}, {.signed_colours = true}));
  Append(data, EncodePlaneBytes(8, 8, {Fill(1)}, {.signed_colours = true}));
  auto got = run.Decode(data, kVideoNoPlaneSizes, 0);
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ(run.dest.at(0, 0), 129);
  EXPECT_EQ(run.ChromaAt(0, 0, 0), 130);
  EXPECT_EQ(run.ChromaAt(1, 0, 0), 1);
}

TEST(VideoFrameDecode, SkipFrameReproducesTheReferenceAndCountsEveryCell) {
  // 100 x 50: chroma pitch 56, rows 32; plane pitch 112, rows 64; 7 x 4 = 28 cells.
  FrameRun run(100, 50);
  ASSERT_EQ(run.pitch, 112u);
  ASSERT_EQ(run.rows, 64u);
  FrameDesc f;
  f.width = 100;
  f.height = 50;
  f.y = SkipPlaneBlocks(104, 56);
  f.c1 = SkipPlaneBlocks(56, 32);
  f.c2 = SkipPlaneBlocks(56, 32);
  auto got = run.Decode(EncodeFrame(f), 0, 0);
  ASSERT_TRUE(got.ok()) << got.status().message();
  // A chroma plane has 7 x 4 = 28 blocks, one per cell. A quarter of the 13 x 7 = 91 luma skips
  // would be 22, so the result is not taken from luma here.
  EXPECT_EQ(*got, 28u);
  for (unsigned y = 0; y < 56; ++y)
    for (unsigned x = 0; x < 104; ++x) ASSERT_EQ(run.dest.at(x, y), RefPixel(x, y));
  // Compared with the reference bytes and not with RefPixel, because FillRef laid its pattern out
  // with a row length of 112 while chroma rows are 56 bytes.
  for (unsigned k = 0; k < 2; ++k)
    for (unsigned y = 0; y < 32; ++y)
      for (unsigned x = 0; x < 56; ++x)
        ASSERT_EQ(run.ChromaAt(k, x, y), run.Chroma(run.ref, k)[y * 56 + x]);
  EXPECT_EQ(run.map, std::vector<uint8_t>(28, 0));
}

TEST(VideoFrameDecode, LumaOnlyReturnsAQuarterOfTheLumaCountAndReadsNoChroma) {
  FrameRun run(32, 32);
  std::vector<BlockDesc> y = SkipPlaneBlocks(32, 32);
  y[0] = Fill(1);  // one cell changed: 12 of 16 skips count
  FrameDesc f;
  f.width = f.height = 32;
  f.y = y;
  f.luma_only = true;  // no chroma data at all
  auto got = run.Decode(EncodeFrame(f), kVideoLumaOnly, 0);
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ(*got, 3u);
  // The marker is still there: the chroma area was left alone.
  EXPECT_EQ(run.ChromaAt(0, 0, 0), 0x33);
}

TEST(VideoFrameDecode, AlphaIsDecodedOrStepped) {
  struct Case {
    bool decode;
    // The alpha plane's marks are in the map before chroma is counted. Cell 1 is marked when alpha
    // is decoded, leaving 3 of 4; when alpha is stepped over the map stays clear and all 4 count.
    uint32_t unchanged;  // chroma all skip: cells the alpha did not mark
  } cases[] = {{true, 3}, {false, 4}};
  for (const Case& c : cases) {
    FrameRun run(32, 32);
    FrameDesc f;
    f.width = f.height = 32;
    f.has_alpha = true;
    f.alpha = SkipPlaneBlocks(32, 32);
    // Block 3 of the first row covers x = 24 to 31, which lies in the second cell.
    f.alpha[3] = Fill(250);  // marks cell (1, 0)
    f.y = SkipPlaneBlocks(32, 32);
    f.c1 = SkipPlaneBlocks(16, 16);
    f.c2 = SkipPlaneBlocks(16, 16);
    // The header flag is set in both cases because the data contains an alpha plane either way; it
    // has to be stepped over even when it is not decoded.
    auto got = run.Decode(EncodeFrame(f), c.decode ? kVideoDecodeAlpha : 0, kVideoHeaderAlpha);
    ASSERT_TRUE(got.ok()) << got.status().message();
    EXPECT_EQ(*got, c.unchanged);
    EXPECT_EQ(run.dest_alpha.at(24, 0), c.decode ? 250 : 0x44);
    EXPECT_EQ(run.dest_alpha.at(0, 0), c.decode ? RefPixel(0, 0) : 0x44);
  }
}

TEST(VideoFrameDecode, BadLengthWordsAndParametersAreRejected) {
  FrameRun run(16, 16);
  const std::vector<uint8_t> good = EncodeFrame(FilledFrame('i', 16, 16, 1, 2, 3));
  // Shows that the unmodified data decodes, so the failures below come from the single change made
  // each time.
  ASSERT_TRUE(run.Decode(good, 0, 0).ok());
  // 0 and 3 are smaller than the length word itself, size + 1 reaches past the data, and the
  // largest value would overflow a 32-bit sum with an offset.
  for (uint32_t len : {0u, 3u, uint32_t(good.size() + 1), 0xFFFFFFFFu}) {
    std::vector<uint8_t> bad = good;
    std::memcpy(bad.data(), &len, 4);
    EXPECT_FALSE(run.Decode(bad, 0, 0).ok()) << len;
  }
  EXPECT_FALSE(run.Decode({1, 0}, 0, 0).ok());
  EXPECT_FALSE(run.Decode(good, 0, kVideoHeaderAlpha).ok());  // the first word is no alpha length
  // Chroma cut off.
  std::vector<uint8_t> cut(good.begin(), good.end() - 4);
  EXPECT_FALSE(run.Decode(cut, 0, 0).ok());
  // A pitch that does not fit the frame.
  FrameRun small(16, 16);
  // Changes only the value handed to the decoder; the planes keep the size they were allocated
  // with.
  small.pitch = 8;
  EXPECT_FALSE(small.Decode(good, 0, 0).ok());
  EXPECT_TRUE(run.dest.GuardsIntact());
}

}  // namespace

namespace {

// The MMX flag outlives a decode call, so it is read straight after each one. The plain frame goes
// first: the flag has to be cleared by it and then come back with the second frame.
TEST(VideoFrameDecode, DisablingMmxGivesTheSameFrameAndClearsTheFlag) {
  std::mt19937 rng(77);
  FrameDesc f;
  f.width = 64;
  f.height = 48;
  f.y = RandomBlocks(rng, 64, 48);
  f.c1 = RandomBlocks(rng, 32, 24);
  f.c2 = RandomBlocks(rng, 32, 24);
  const std::vector<uint8_t> data = EncodeFrame(f);
  FrameRun plain(64, 48), simd(64, 48);
  ASSERT_TRUE(plain.Decode(data, kVideoDisableSimd, 0).ok());
  EXPECT_FALSE(UseMMX());
  ASSERT_TRUE(simd.Decode(data, 0, 0).ok());
  // On a processor that reports no features the flag may stay clear.
  EXPECT_TRUE(UseMMX() || jex::cpu_features() == 0);
  EXPECT_EQ(plain.dest.mem, simd.dest.mem);
  // The maps are compared as well, since a difference in which cells are marked would not show in
  // the pixels.
  EXPECT_EQ(plain.map, simd.map);
}

}  // namespace
