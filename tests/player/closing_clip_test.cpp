// The closing clip in the program's data: its fixed header and index, and a picture that
// decodes to what it was made from. With JEX_WRITE_CLOSING_CLIP set to a file name, the clip
// is made again with the compressor and written there as the data file's source.
#include "programs/vornplay/closing_clip.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "include/vornmake.h"
#include "vorn/playback/frame_loop.h"
#include "vorn/playback/movie.h"

namespace vornplay {
namespace {

constexpr uint32_t W = kClosingClipWidth, H = kClosingClipHeight;

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// 5 x 7 block letters, bit 4 the leftmost column.
const uint8_t* Glyph(char c) {
  static const uint8_t V[7] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04};
  static const uint8_t O[7] = {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E};
  static const uint8_t R[7] = {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11};
  static const uint8_t N[7] = {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11};
  switch (c) {
    case 'V': return V;
    case 'O': return O;
    case 'R': return R;
    default: return N;
  }
}

// The clip's picture (0xAARRGGBB): "VORN" in white over a dark blue gradient with a gold bar.
std::vector<uint32_t> ClipPicture() {
  std::vector<uint32_t> px(size_t(W) * H);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      uint32_t b = 60 + y * 120 / H;
      px[y * W + x] = 0xFF000000u | (10u << 16) | (20u + x * 20 / W) << 8 | b;
    }
  const char* word = "VORN";
  const int scale = 8, x0 = 2 * 8 - 4, y0 = 70;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* g = Glyph(word[i]);
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (g[row] & (0x10 >> col))
          for (int dy = 0; dy < scale; ++dy)
            for (int dx = 0; dx < scale; ++dx) {
              int x = x0 + (i * 6 + col) * scale + dx, y = y0 + row * scale + dy;
              if (x >= 0 && x < int(W) && y >= 0 && y < int(H)) px[size_t(y) * W + x] = 0xFFFFFFFFu;
            }
  }
  for (uint32_t y = 170; y < 186; ++y)
    for (uint32_t x = 24; x < W - 24; ++x) px[y * W + x] = 0xFFE0B020u;
  return px;
}

// Luma of the picture as the decoder's planes hold it (BT.601 studio range).
double Luma(uint32_t p) {
  double r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
  return 16.0 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0;
}

struct Decoded {
  std::vector<uint8_t> luma;  // W x H
};

bool DecodeClip(const uint8_t* bytes, size_t size, Decoded* out) {
  Movie* m = MovieOpen(bytes, MOVIE_OPEN_MEMORY_IMAGE, size);
  if (!m) return false;
  bool ok = MovieDecodeFrame(m) == 0;
  const uint8_t* y = m->plane_sets[m->plane_set_index & 1];
  out->luma.resize(size_t(W) * H);
  for (uint32_t r = 0; r < H; ++r) std::memcpy(&out->luma[size_t(r) * W], y + size_t(r) * m->plane_pitch, W);
  MovieClose(m);
  return ok;
}

double LumaPsnr(const Decoded& d, const std::vector<uint32_t>& px) {
  double se = 0;
  for (size_t i = 0; i < px.size(); ++i) {
    double e = d.luma[i] - Luma(px[i]);
    se += e * e;
  }
  double mse = se / double(px.size());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(ClosingClip, HeaderAndIndexHaveTheFixedForm) {
  const uint8_t* c = ClosingLogoClip;
  EXPECT_EQ(0, std::memcmp(c, "VRNi", 4));
  EXPECT_EQ(kClosingClipSize - 8, Le32(c + 4));
  EXPECT_EQ(1u, Le32(c + 8));       // frames
  EXPECT_EQ(14796u, Le32(c + 12));  // largest frame
  EXPECT_EQ(1u, Le32(c + 16));      // index count
  EXPECT_EQ(W, Le32(c + 20));
  EXPECT_EQ(H, Le32(c + 24));
  EXPECT_EQ(10u, Le32(c + 28));
  EXPECT_EQ(1u, Le32(c + 32));
  EXPECT_EQ(0u, Le32(c + 36));  // no header flags
  EXPECT_EQ(0u, Le32(c + 40));  // no tracks
  EXPECT_EQ(53u, Le32(c + 44));  // the frame at 52, a key frame
  EXPECT_EQ(14848u, Le32(c + 48));
}

TEST(ClosingClip, DecodesToItsPicture) {
  Decoded d;
  ASSERT_TRUE(DecodeClip(ClosingLogoClip, kClosingClipSize, &d)) << MovieLastError();
  std::vector<uint32_t> px = ClipPicture();
  EXPECT_GT(LumaPsnr(d, px), 30.0);
  // The letters stand out: the middle of the V's left stroke is bright, the background dark.
  EXPECT_GT(d.luma[size_t(75) * W + 14], 200);
  EXPECT_LT(d.luma[size_t(10) * W + 10], 80);
}

// Compresses the picture and rewrites the file into the clip's fixed form: the frame padded
// with zero bytes to 14,796 bytes.
std::vector<uint8_t> MakeClip() {
  std::filesystem::path tmp = std::filesystem::temp_directory_path() / ("closing_clip_" + std::to_string(getpid()) + ".vrn");
  std::vector<uint32_t> px = ClipPicture();
  VornMakeJob* job = VornMake(tmp.c_str(), int32_t(W * 4), W, H, 1, 1, 0, 10, 1, 0, nullptr, 2, nullptr);
  if (!job) return {};
  VornMakePutVideo(job, 12000, 14000, 1, px.data());
  if (VornMakeClose(job, 0) == 0) return {};
  std::ifstream in(tmp, std::ios::binary);
  std::vector<uint8_t> made((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(tmp);
  if (made.size() < 52 || made.size() > kClosingClipSize || Le32(&made[44]) != 53) return {};
  made.resize(kClosingClipSize, 0);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) made[at + i] = uint8_t(v >> (8 * i));
  };
  put(4, kClosingClipSize - 8);
  put(12, 14796);
  put(48, kClosingClipSize);
  return made;
}

TEST(ClosingClip, PaddingTheFrameKeepsItsPicture) {
  // The committed clip was made this way; a fresh one, padded, must still show the picture.
  std::vector<uint8_t> clip = MakeClip();
  ASSERT_EQ(kClosingClipSize, clip.size());
  Decoded d;
  ASSERT_TRUE(DecodeClip(clip.data(), clip.size(), &d)) << MovieLastError();
  EXPECT_GT(LumaPsnr(d, ClipPicture()), 30.0);

  const char* out = std::getenv("JEX_WRITE_CLOSING_CLIP");
  if (!out) return;
  std::FILE* f = std::fopen(out, "w");
  ASSERT_NE(nullptr, f);
  std::fprintf(f,
               "// The closing clip's bytes, made with the project's compressor by the closing clip test\n"
               "// (JEX_WRITE_CLOSING_CLIP).\n"
               "#include \"programs/vornplay/closing_clip.h\"\n\nnamespace vornplay {\n\n"
               "alignas(32) const uint8_t ClosingLogoClip[kClosingClipSize] = {\n");
  for (size_t i = 0; i < clip.size(); ++i)
    std::fprintf(f, "%s0x%02x,%s", i % 16 ? " " : "    ", clip[i], i % 16 == 15 || i + 1 == clip.size() ? "\n" : "");
  std::fprintf(f, "};\n\n}  // namespace vornplay\n");
  ASSERT_EQ(0, std::fclose(f));
}

}  // namespace
}  // namespace vornplay
