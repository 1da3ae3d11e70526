// RLA and RPF: hand-built files (the format's published layout) with pixels from a
// photograph and known auxiliary values; value mapping, scanline order, refusals and
// damaged data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include "media/rla.h"
#include "tests/core/temp_folder.h"
#include "tests/support/media_tools.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Sample of channel c at (x, y) of the picture (y = 0 is the top), c = 0..2 red, green,
// blue, 3 matte, then the auxiliary byte planes in letter order.
using Sampler = std::function<uint8_t(uint32_t x, uint32_t y, uint32_t c)>;

struct RlaSpec {
  uint32_t width = 5, height = 4;
  bool top_first = false;  // active window with bottom above top: scanlines not reversed
  int colour = 3, matte = 1, colour_bits = 8, matte_bits = 8, revision = -2;
  std::string program = "renderer";
  uint32_t aux_planes = 0;
  Sampler sample;
};

void Be16(Bytes& b, size_t at, int v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

// One channel row coded in runs (three or more equal bytes) and literals.
void PutChannel(Bytes& out, const Bytes& row) {
  Bytes coded;
  for (size_t i = 0; i < row.size();) {
    size_t n = 1;
    while (i + n < row.size() && n < 128 && row[i + n] == row[i]) ++n;
    if (n >= 3) {
      coded.push_back(static_cast<uint8_t>(n - 1));
      coded.push_back(row[i]);
      i += n;
      continue;
    }
    n = 1;
    while (i + n < row.size() && n < 128 && !(i + n + 2 < row.size() && row[i + n] == row[i + n + 1] && row[i + n] == row[i + n + 2])) ++n;
    coded.push_back(static_cast<uint8_t>(-static_cast<int>(n)));
    coded.insert(coded.end(), row.begin() + static_cast<long>(i), row.begin() + static_cast<long>(i + n));
    i += n;
  }
  out.push_back(static_cast<uint8_t>(coded.size() >> 8));
  out.push_back(static_cast<uint8_t>(coded.size()));
  out.insert(out.end(), coded.begin(), coded.end());
}

Bytes BuildRla(const RlaSpec& s) {
  Bytes b(740, 0);
  const int right = static_cast<int>(s.width) - 1, top = static_cast<int>(s.height) - 1;
  for (size_t at : {size_t{0}, size_t{8}}) {
    Be16(b, at, 0);
    Be16(b, at + 2, right);
    Be16(b, at + 4, s.top_first ? top : 0);
    Be16(b, at + 6, s.top_first ? 0 : top);
  }
  Be16(b, 20, s.colour);
  Be16(b, 22, s.matte);
  Be16(b, 26, s.revision);
  std::memcpy(&b[400], s.program.data(), std::min<size_t>(s.program.size(), 64));
  Be16(b, 658, s.colour_bits);
  Be16(b, 662, s.matte_bits);
  const size_t table = b.size();
  b.resize(table + 4 * s.height);
  for (uint32_t i = 0; i < s.height; ++i) {
    // Scanlines are stored bottom first unless the window says otherwise.
    const uint32_t y = s.top_first ? i : s.height - 1 - i;
    const uint32_t offset = static_cast<uint32_t>(b.size());
    for (int k = 0; k < 4; ++k) b[table + 4 * i + k] = static_cast<uint8_t>(offset >> (24 - 8 * k));
    const uint32_t channels = 3 + (s.matte ? 1 : 0);
    for (uint32_t c = 0; c < channels + s.aux_planes; ++c) {
      Bytes row(s.width);
      for (uint32_t x = 0; x < s.width; ++x) row[x] = s.sample(x, y, c < channels ? c : 4 + (c - channels));
      PutChannel(b, row);
    }
  }
  return b;
}

void WriteFile(const std::string& name, const Bytes& b) {
  std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct Decoded {
  uint32_t row_width = 0, height = 0;
  std::vector<uint32_t> px;  // row_width x height
  bool ok = false;
  uint32_t at(uint32_t plane, uint32_t x, uint32_t y, uint32_t width) const { return px[y * row_width + plane * width + x]; }
};

Decoded Read(const std::string& name) {
  Decoded d;
  jex::RLAFilePtr r(RLAFileOpen(name.c_str()));
  if (!r) return d;
  d.row_width = r->rowWidth;
  d.height = r->height;
  const uint32_t pitch = r->rowWidth * 4 + 12;  // rows a little apart: the gap stays untouched
  Bytes buf(jex::RLAFrameBytes(*r, pitch), 0xCD);
  d.ok = RLAFileGet(r.get(), buf.data(), pitch, buf.size());
  d.px.resize(size_t{d.row_width} * d.height);
  for (uint32_t y = 0; y < d.height; ++y) {
    std::memcpy(&d.px[y * d.row_width], &buf[y * pitch], d.row_width * 4);
    for (uint32_t k = d.row_width * 4; k < pitch; ++k) EXPECT_EQ(buf[y * pitch + k], 0xCD);
  }
  return d;
}

Bytes FloatBytes(float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  return {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
}

// Colour and matte from a photograph come back as the photograph's pixels. (ImageMagick
// 6.9.11 refuses these files, and every variant of their header tried, as "corrupt image",
// so the photograph itself is the oracle.)
TEST(RlaReader, PhotographComesBackWhole) {
  if (jex::test::FindTool("convert").empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  const auto photos = jex::test::Photographs();
  if (photos.empty()) GTEST_SKIP() << "lomiri-wallpapers is not installed";
  TempFolder dir;
  ASSERT_TRUE(jex::test::RunTool("convert", {photos[0].string(), "-resize", "83x47!", "-depth", "8", "PAM:" + dir.path() + "/p.pam"},
                                 dir.path()));
  jex::test::Rgba photo;
  ASSERT_TRUE(jex::test::ReadPnm(dir.path() + "/p.pam", &photo));
  RlaSpec s;
  s.width = 83;
  s.height = 47;
  s.sample = [&](uint32_t x, uint32_t y, uint32_t c) {
    return c < 3 ? photo.at(x, y)[c] : static_cast<uint8_t>(x * 3 + y);  // matte: a ramp
  };
  WriteFile(dir.path() + "/p.rla", BuildRla(s));
  const Decoded d = Read(dir.path() + "/p.rla");
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.row_width, 83u);
  ASSERT_EQ(d.height, 47u);
  for (uint32_t y = 0; y < 47; ++y)
    for (uint32_t x = 0; x < 83; ++x) {
      const uint32_t v = d.at(0, x, y, 83);
      const uint8_t* p = photo.at(x, y);
      ASSERT_EQ(v, uint32_t{static_cast<uint8_t>(x * 3 + y)} << 24 | uint32_t{p[0]} << 16 | p[1] << 8 | p[2]) << x << "," << y;
    }
}

TEST(RlaReader, ScanlineOrderFollowsTheWindow) {
  TempFolder dir;
  for (bool top_first : {false, true}) {
    RlaSpec s;
    s.top_first = top_first;
    s.sample = [](uint32_t x, uint32_t y, uint32_t c) { return static_cast<uint8_t>(c == 0 ? y * 10 + x : 0); };
    WriteFile(dir.path() + "/o.rla", BuildRla(s));
    const Decoded d = Read(dir.path() + "/o.rla");
    ASSERT_TRUE(d.ok);
    // Bottom 0 and top 3: the table is reversed, the top scanline comes first. Bottom 3 and
    // top 0: the table is taken as it is (its first entry is the top scanline here).
    for (uint32_t y = 0; y < 4; ++y) EXPECT_EQ(d.at(0, 1, y, 5) >> 16, y * 10 + 1) << top_first;
  }
}

TEST(RlaReader, AuxiliaryPlanes) {
  TempFolder dir;
  const float depths[5] = {-500.0f, 5.0f, -2000.0f, 0.0f, -1000.0f};
  // U and V values whose scaled value is exactly 1 and 2 (both give byte 2), and the ends.
  const float uv[5] = {1.0f / 255, 2.0f / 255, 0.5f, -3.0f, 7.0f};
  const uint8_t depth_bytes[5] = {128, 0, 255, 0, 255}, uv_bytes[5] = {2, 2, 128, 0, 255};
  const uint32_t normal = 0x12345678u;
  struct Case {
    const char* program;
    uint32_t planes_in_file, planes;
  };
  // E (1 plane), Z (4), U (8), N (4) in letter order ZEOUN.
  for (const Case& c : {Case{"max (ZU)", 12, 4}, Case{"max (Z)", 4, 3}, Case{"(EZ)", 5, 3}, Case{"(U)", 8, 3}, Case{"(ZEUN)", 17, 4},
                        Case{"no channels", 0, 1}}) {
    SCOPED_TRACE(c.program);
    const uint32_t flags = RLAChannelBits(c.program);
    RlaSpec s;
    s.program = c.program;
    s.aux_planes = c.planes_in_file;
    s.sample = [&](uint32_t x, uint32_t y, uint32_t ch) -> uint8_t {
      if (ch < 4) return static_cast<uint8_t>(ch * 50 + x + y);
      uint32_t k = ch - 4;  // byte plane index in letter order
      for (uint32_t bit = 0; bit < 5; ++bit) {
        if (!(flags & (1u << bit))) continue;
        static const uint32_t n[5] = {4, 1, 2, 8, 4};
        if (k >= n[bit]) {
          k -= n[bit];
          continue;
        }
        if (bit == 0) return FloatBytes(depths[x])[k];
        if (bit == 3) return FloatBytes(k < 4 ? uv[x] : uv[4 - x])[k % 4];  // U, then V reversed
        if (bit == 4) return static_cast<uint8_t>((normal + x) >> (24 - 8 * k));
        return 0xEE;  // E and O: read and dropped
      }
      return 0;
    };
    WriteFile(dir.path() + "/a.rla", BuildRla(s));
    const Decoded d = Read(dir.path() + "/a.rla");
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.row_width, 5 * c.planes);
    const bool z = flags & 1, u = flags & 8, n = flags & 16;
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 5; ++x) {
        EXPECT_EQ(d.at(0, x, y, 5), (uint32_t{static_cast<uint8_t>(150 + x + y)} << 24) | (uint32_t{static_cast<uint8_t>(x + y)} << 16) |
                                        (uint32_t{static_cast<uint8_t>(50 + x + y)} << 8) | static_cast<uint8_t>(100 + x + y));
        uint32_t want[4] = {0, 0, 0, 0};  // planes 2..4
        if (z) want[0] |= uint32_t{depth_bytes[x]} << 24;
        if (u) {
          want[z ? 1 : 0] |= uint32_t{uv_bytes[4 - x]} << 24;  // V
          want[z ? 2 : 1] |= uint32_t{uv_bytes[x]} << 24;      // U
        }
        if (n)
          for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t g = ((normal + x) >> (22 - 10 * k)) & 255;
            want[k] |= g << 16 | g << 8 | g;
          }
        for (uint32_t p = 1; p < c.planes; ++p) EXPECT_EQ(d.at(p, x, y, 5), want[p - 1]) << "plane " << p + 1 << " x " << x;
      }
  }
  EXPECT_EQ(RLAChannelBits("ZU"), 0u);
  EXPECT_EQ(RLAChannelBits("a(b)(ZM"), (1u << 0) | (1u << 13));
  EXPECT_EQ(RLAChannelBits(nullptr), 0u);
}

TEST(RlaReader, RefusesWhatItCannotRead) {
  TempFolder dir;
  const auto sample = [](uint32_t, uint32_t, uint32_t) -> uint8_t { return 1; };
  struct Case {
    const char* what;
    std::function<void(RlaSpec&)> change;
  };
  const Case cases[] = {
      {"16-bit colour", [](RlaSpec& s) { s.colour_bits = 16; }},
      {"16-bit matte", [](RlaSpec& s) { s.matte_bits = 16; }},
      {"four colour channels", [](RlaSpec& s) { s.colour = 4; }},
      {"revision 0", [](RlaSpec& s) { s.revision = 0; }},
      {"4097 wide", [](RlaSpec& s) { s.width = 4097; }},
  };
  for (const Case& c : cases) {
    RlaSpec s;
    s.sample = sample;
    c.change(s);
    WriteFile(dir.path() + "/r.rla", BuildRla(s));
    EXPECT_EQ(RLAFileOpen((dir.path() + "/r.rla").c_str()), nullptr) << c.what;
  }
  RlaSpec s;
  s.sample = sample;
  s.revision = -3;
  Bytes b = BuildRla(s);
  WriteFile(dir.path() + "/r.rla", b);
  jex::RLAFilePtr ok(RLAFileOpen((dir.path() + "/r.rla").c_str()));
  EXPECT_NE(ok, nullptr);
  // Too small a buffer or pitch is refused without writing.
  Bytes small(16, 0xAB);
  EXPECT_FALSE(RLAFileGet(ok.get(), small.data(), 20, small.size()));
  EXPECT_FALSE(RLAFileGet(ok.get(), small.data(), 4, 1000));
  EXPECT_EQ(small, Bytes(16, 0xAB));
  EXPECT_FALSE(RLAFileGet(nullptr, small.data(), 20, 20));
  WriteFile(dir.path() + "/short.rla", Bytes(b.begin(), b.begin() + 750));
  EXPECT_EQ(RLAFileOpen((dir.path() + "/short.rla").c_str()), nullptr);
  EXPECT_EQ(RLAFileOpen((dir.path() + "/none.rla").c_str()), nullptr);
  RLAFileClose(nullptr);
}

TEST(RlaReader, DamagedDataNeverCrash) {
  TempFolder dir;
  RlaSpec s;
  s.width = 40;
  s.height = 9;
  s.program = "(ZUN)";
  s.aux_planes = 16;
  s.sample = [](uint32_t x, uint32_t y, uint32_t c) { return static_cast<uint8_t>((x / 3) * c + y); };
  const Bytes good = BuildRla(s);
  std::mt19937 rng(5);
  const std::string name = dir.path() + "/d.rla";
  int refused = 0;
  for (int round = 0; round < 400; ++round) {
    Bytes b = good;
    if (round % 5 == 0) {
      b.resize(776 + rng() % (b.size() - 776));
    } else {
      // The offset table and the run counts take most of the damage.
      for (int i = 0; i < 1 + round % 6; ++i) {
        const size_t at = round % 2 ? 740 + rng() % 36 : 740 + rng() % (b.size() - 740);
        b[at] = static_cast<uint8_t>(round % 3 ? rng() : 0x7F);
      }
    }
    WriteFile(name, b);
    const Decoded d = Read(name);
    refused += !d.ok;
  }
  EXPECT_GT(refused, 50);  // cut files and wild offsets are reported
}

}  // namespace
