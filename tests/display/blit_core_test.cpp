// Conversion tables by known answers, and the self-tuning choices of the blit core.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/cpu.h"
#include "tests/support/blit_reference.h"
#include "vorn/playback/blit/blit_core.h"
#include "vorn/playback/blit/blit_entries.h"
#include "vorn/playback/blit/blit_families.h"
#include "vorn/playback/blit/blit_tables.h"
#include "vorn/playback/mmx.h"

namespace {

using namespace vorn::blit;

// Planes of 16x16 with every luma sample y[i % n] and neutral or given chroma.
struct TinyPlanes {
  std::vector<uint8_t> data;
  TinyPlanes(std::vector<uint8_t> luma_row, uint8_t u, uint8_t v) : data(16 * 16 * 3 / 2) {
    for (int r = 0; r < 16; ++r)
      for (int x = 0; x < 16; ++x) data[r * 16 + x] = luma_row[x % luma_row.size()];
    std::memset(data.data() + 256, v, 64);       // first chroma plane: V
    std::memset(data.data() + 256 + 64, u, 64);  // second: U
  }
};

std::vector<uint32_t> Blit32(const TinyPlanes& p, uint32_t flags, uint32_t count = 4) {
  std::vector<uint32_t> out(count);
  YUV_init(3);
  YUV_blit_32bpp(reinterpret_cast<uint8_t*>(out.data()), 0, 0, 64, p.data.data(), 0, 0, count, 1, 16, 16, nullptr,
                 flags | 3);
  return out;
}

TEST(BlitTables, ChromaAndLumaTablesHoldTheirRangeEnds) {
  YUV_init(3);
  const Tables& t = tables();
  // (u - 128) * 66120 / 32768 at u = 0 and 255, (v - 128) * 52291 / 32768 likewise.
  EXPECT_EQ(t.chroma.b_from_u[0], -258);
  EXPECT_EQ(t.chroma.b_from_u[255], 256);
  EXPECT_EQ(t.chroma.r_from_v[0], -204);
  EXPECT_EQ(t.chroma.r_from_v[255], 202);
  EXPECT_EQ(t.chroma.g_from_u[0], 50);
  EXPECT_EQ(t.chroma.g_from_v[255], -103);
  EXPECT_EQ(t.luma[0], -18);
  EXPECT_EQ(t.luma[255], 278);
  EXPECT_EQ(t.chroma.b_from_u2[0], 0xFEFEFEFEu);  // -258 in both 16-bit halves
}

struct KnownAnswer {
  uint8_t y, u, v;
  uint32_t plain, simd;  // 32-bit word R << 16 | G << 8 | B
};

// Derived by hand from the formulas.
const KnownAnswer kAnswers[] = {
    {16, 128, 128, 0x000000, 0x000000},
    {235, 128, 128, 0xFFFFFF, 0xFEFEFE},
    {128, 128, 128, 0x828282, 0x828282},
    {81, 128, 128, 0x4C4C4C, 0x4B4B4B},
    {81, 90, 240, 0xFE0000, 0xFD0000},
    // Blue clamps at 0 (-18 - 258); green keeps G-from-U(0) = 50 on top of L(0) = -18 or 0.
    {0, 0, 128, 0x002000, 0x003200},
    // Blue clamps at 255 (278 + 256); green is 278 - 49.
    {255, 255, 128, 0xFFE5FF, 0xFFE5FF},
};

TEST(BlitTables, KnownAnswersPlainAndSimd) {
  for (const auto& k : kAnswers) {
    TinyPlanes p({k.y}, k.u, k.v);
    EXPECT_EQ(Blit32(p, MOVIE_OPEN_DISABLE_MMX)[0], k.plain) << int(k.y) << "," << int(k.u) << "," << int(k.v);
    EXPECT_EQ(Blit32(p, 0)[0], k.simd) << int(k.y) << "," << int(k.u) << "," << int(k.v);
  }
}

// A processor mask without SIMD gives the plain arithmetic even when the flags allow SIMD.
TEST(BlitTables, LoweredProcessorMaskSelectsThePlainSet) {
  TinyPlanes p({235}, 128, 128);
  jex::cpu_set_mask_for_testing(0);
  const uint32_t masked = Blit32(p, 0)[0];
  jex::cpu_set_mask_for_testing(~0u);
  EXPECT_EQ(masked, 0xFFFFFFu);
  EXPECT_EQ(Blit32(p, 0)[0], 0xFEFEFEu);
}

TEST(BlitTables, FourPixelRunWritesTheDocumentedWords) {
  TinyPlanes p({16, 81, 128, 235}, 128, 128);
  EXPECT_EQ(Blit32(p, MOVIE_OPEN_DISABLE_MMX), (std::vector<uint32_t>{0, 0x4C4C4C, 0x828282, 0xFFFFFF}));
}

TEST(BlitTables, SixteenBitGreyFollowsTheLastType) {
  YUV_init(10);
  EXPECT_EQ(tables().grey16[235], 0xFFFFu);
  YUV_init(9);
  EXPECT_EQ(tables().grey16[235], 0x7FFFu);
  // Types 11 and 12 follow the display masks: red 10-15 on top.
  YUV_init(11);
  EXPECT_EQ(Layout16Field(tables(), 2, 255), 0xFC00u);
  EXPECT_EQ(Layout16Field(tables(), 1, 255), 0x03E0u);
  EXPECT_EQ(Layout16Field(tables(), 0, 255), 0x001Fu);
  YUV_init(12);
  EXPECT_EQ(Layout16Field(tables(), 2, 255), 0xFC00u);
  EXPECT_EQ(Layout16Field(tables(), 1, 255), 0x03F0u);
  EXPECT_EQ(Layout16Field(tables(), 0, 255), 0x000Fu);
  // Sums below 0 and above 255 clamp.
  EXPECT_EQ(Layout16Field(tables(), 2, -258), 0u);
  EXPECT_EQ(Layout16Field(tables(), 2, 511), 0xFC00u);
}

TEST(BlitTables, SimdLumaOnly565KeepsTheLowGreenBitClear) {
  TinyPlanes p({235}, 128, 128);
  uint16_t out[4] = {};
  YUV_init(10);
  YUV_blit_16bpp(reinterpret_cast<uint8_t*>(out), 0, 0, 32, p.data.data(), 0, 0, 4, 1, 16, 16, nullptr,
                 10 | MOVIE_OPEN_LUMA_ONLY);
  EXPECT_EQ(out[0], 31u * 0x0841u);  // g = 219 * 9538 >> 16 = 31, times the grey multiplier
  YUV_blit_16bpp(reinterpret_cast<uint8_t*>(out), 0, 0, 32, p.data.data(), 0, 0, 4, 1, 16, 16, nullptr,
                 10 | MOVIE_OPEN_LUMA_ONLY | MOVIE_OPEN_DISABLE_MMX);
  EXPECT_EQ(out[0], 0xFFFFu);
}

TEST(BlitTables, NormalColoursReturnAfterASwappedChromaMovie) {
  TinyPlanes p({81}, 90, 240);
  for (uint32_t arith : {0u, MOVIE_OPEN_DISABLE_MMX}) {
    const uint32_t normal = Blit32(p, arith)[0];
    const uint32_t swapped = Blit32(p, arith | MOVIE_SWAPPED_CHROMA)[0];
    // Red and blue change places against the normal plane order.
    EXPECT_EQ(swapped, (normal & 0xFF) << 16 | (normal & 0xFF00) | normal >> 16);
    EXPECT_EQ(Blit32(p, arith)[0], normal);
  }
}

// A fake time-stamp counter: each read advances by the next step of a repeating pattern.
std::vector<uint64_t> g_steps;
size_t g_read = 0;
uint64_t g_now = 0;
uint64_t FakeCounter() {
  g_now += g_steps[g_read++ % g_steps.size()];
  return g_now;
}

class SelfTuning : public ::testing::Test {
 protected:
  void SetUp() override {
    YUV_init(3);
    ResetBlitTimingForTesting();
    SetTimeStampSourceForTesting(FakeCounter);
    SetTimeStampStateForTesting(1);
    g_read = 0;
  }
  void TearDown() override {
    SetTimeStampSourceForTesting(nullptr);
    SetTimeStampStateForTesting(1);
    ResetBlitTimingForTesting();
  }
  // Plain VORN32 blit of a 32 x rows rectangle; returns the output.
  std::vector<uint8_t> Run(uint32_t mode, uint32_t rows, int32_t dest_x = 0) {
    planes_ = blitref::RandomPlanes(32, 160, false, 5);
    const int32_t pitch = 4 * (2 * 32 + 8);
    std::vector<uint8_t> out(static_cast<size_t>(pitch) * 2 * rows, 0);
    YUV_blit_32bpp(out.data(), dest_x, 0, pitch, planes_.luma(), 0, 0, 32, rows, 32, 160, nullptr,
                   3 | MOVIE_OPEN_DISABLE_MMX | mode << 28);
    return out;
  }
  BlitFamily& family() { return Family(FamilyId::k32); }
  blitref::Planes planes_;
};

TEST_F(SelfTuning, RowWriterChoiceTakesTheFasterWriter) {
  // Reads come in pairs around each timed writer: direct costs 100, buffered 10.
  g_steps = {1, 100, 1, 10};
  auto first = Run(1, 160);
  EXPECT_EQ(family().row_writer_timing[0], 3u + 4 * 0) << "buffered chosen";
  // Decided words count the rows of each later blit, 4 per row.
  Run(1, 160);
  EXPECT_EQ(family().row_writer_timing[0], 3u + 4 * 160);
  // Equal times count for the direct writer.
  ResetBlitTimingForTesting();
  g_steps = {1, 50, 1, 50};
  auto second = Run(1, 160);
  EXPECT_EQ(family().row_writer_timing[0], 1u);
  EXPECT_EQ(first, second);
}

TEST_F(SelfTuning, DecidedWriterIsMeasuredAgainAfter2048Rows) {
  g_steps = {1, 100, 1, 10};
  Run(1, 160);
  ASSERT_EQ(family().row_writer_timing[0], 3u);
  int blits = 0;
  uint32_t reads = 0;
  do {
    reads = static_cast<uint32_t>(g_read);
    Run(1, 160);
    ASSERT_LT(++blits, 20);
  } while (family().row_writer_timing[0] != 3u);
  // 4 x 160 per blit: the word passes 0x2000 after 13 blits; the 14th measures (and, with
  // the same costs, decides) again.
  EXPECT_EQ(blits, 14);
  EXPECT_GT(g_read, reads);
}

TEST_F(SelfTuning, RowStartChoiceTakesTheFasterHead) {
  // Start and end reads of each measured row pair: head A costs 80, head B 20.
  g_steps = {1, 80, 1, 20};
  Run(0, 160, 1);  // destination x 1: head A is 3 pixels, head B 0
  EXPECT_EQ(family().row_start_timing[0], 3u);
  ResetBlitTimingForTesting();
  g_steps = {1, 20, 1, 80};
  Run(0, 160, 1);
  EXPECT_EQ(family().row_start_timing[0], 1u);
}

TEST_F(SelfTuning, WithoutTimeStampCounterNothingIsMeasured) {
  SetTimeStampStateForTesting(-1);
  g_steps = {1, 100, 1, 10};
  auto a = Run(1, 160, 1);
  auto b = Run(0, 160, 1);
  EXPECT_EQ(g_read, 0u);
  EXPECT_EQ(family().row_writer_timing[0], 0u);
  EXPECT_EQ(family().row_start_timing[0] & 7, 0u);
}

}  // namespace
