// FLIC: the writer's files read back frame by frame by our reader and by GStreamer's FLIC
// decoder, hand-built FLI and FLC files of every chunk type, frame periods, rewinding,
// padding, and damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "media/flic.h"
#include "tests/core/temp_folder.h"
#include "tests/support/media_tools.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Frame {
  Bytes pixels;   // width x height
  Bytes palette;  // 768 RGB bytes, or empty for no change
};

Bytes ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void WriteFile(const std::string& name, const Bytes& b) {
  std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
uint32_t Le16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t Le32(const Bytes& b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

Bytes Ramp(int seed) {
  Bytes p(768);
  for (int i = 0; i < 768; ++i) p[i] = static_cast<uint8_t>(i * seed + i / 3);
  return p;
}

// A sequence exercising every coding choice: a first frame, small moving changes (deltas),
// an identical frame, a palette change, noise (uncompressed) and flat areas (runs).
std::vector<Frame> Sequence(uint32_t w, uint32_t h, bool noise_frame = true) {
  std::vector<Frame> out;
  std::mt19937 rng(7);
  Bytes base(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) base[y * w + x] = static_cast<uint8_t>((x / 8 + y / 4) % 40);
  out.push_back({base, Ramp(3)});
  for (uint32_t f = 1; f < 5; ++f) {
    Bytes p = out.back().pixels;
    for (uint32_t y = h / 4; y < h / 4 + 5 && y < h; ++y)
      for (uint32_t x = f * 3; x < f * 3 + 9 && x < w; ++x) p[y * w + x] = static_cast<uint8_t>(200 + f);
    p[size_t{h - 1} * w + w - 1] = static_cast<uint8_t>(f);  // the last pixel of the last row
    out.push_back({p, {}});
  }
  out.push_back({out.back().pixels, {}});  // identical
  Bytes pal = Ramp(3);
  for (int i = 10; i < 20; ++i) pal[i * 3] = 255;
  pal[255 * 3 + 2] = 1;
  out.push_back({out.back().pixels, pal});  // palette only
  Bytes noise(size_t{w} * h);
  for (size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<uint8_t>(noise_frame ? rng() : (i % w) / 4 + i / w);
  out.push_back({noise, Ramp(5)});
  Bytes flat(size_t{w} * h, 9);
  for (uint32_t x = 0; x < w; x += 16) flat[x] = 1;
  out.push_back({flat, {}});
  Bytes partial = flat;  // every other word of the upper half changes: long literal packets
  for (size_t i = 0; i < partial.size() / 2; i += 4) partial[i] = static_cast<uint8_t>(i);
  out.push_back({partial, {}});
  return out;
}

std::string WriteSequence(const std::string& dir, uint32_t w, uint32_t h, const std::vector<Frame>& frames, int32_t period) {
  const std::string name = dir + "/seq.flc";
  JexOFlic* o = JexOFlicCreate(name.c_str(), w, h, period);
  EXPECT_NE(o, nullptr);
  if (!o) return name;
  for (const Frame& f : frames) EXPECT_EQ(JexOFlicPutNext(o, f.pixels.data(), f.palette.empty() ? nullptr : f.palette.data()), 1);
  const uint32_t size = JexOFlicClose(o);
  EXPECT_EQ(size, std::filesystem::file_size(name));
  return name;
}

// The frames and palettes our reader decodes, in width x height.
struct Decoded {
  std::vector<Bytes> pixels, palettes;
  std::vector<int32_t> results;
};

Decoded ReadAll(const std::string& name, uint32_t count) {
  Decoded d;
  jex::FlicReaderPtr f(JexFlicOpen(name.c_str()));
  EXPECT_NE(f, nullptr);
  if (!f) return d;
  Bytes buf(jex::FlicFrameBytes(*f));
  for (uint32_t i = 0; i < count; ++i) {
    d.results.push_back(jex::FlicGetNextChecked(f.get(), buf.data(), buf.size()));
    Bytes px(size_t{f->width} * f->height);
    for (uint32_t y = 0; y < f->height; ++y) std::memcpy(&px[y * f->width], &buf[y * f->pitch], f->width);
    d.pixels.push_back(px);
    d.palettes.emplace_back(f->palette, f->palette + 768);
  }
  return d;
}

class FlicTest : public ::testing::TestWithParam<std::pair<uint32_t, uint32_t>> {
 protected:
  TempFolder dir_;
};

TEST_P(FlicTest, WriterOutputReadsBackFrameByFrame) {
  const auto [w, h] = GetParam();
  const std::vector<Frame> frames = Sequence(w, h);
  const std::string name = WriteSequence(dir_.path(), w, h, frames, -3333);
  const Bytes file = ReadFile(name);
  ASSERT_GE(file.size(), 128u);
  EXPECT_EQ(Le32(file, 0), file.size());
  EXPECT_EQ(Le16(file, 4), 0xAF12u);
  EXPECT_EQ(Le16(file, 6), frames.size());
  // The identical sixth frame is 16 bytes without chunks.
  size_t at = 128;
  for (int i = 0; i < 5; ++i) at += Le32(file, at);
  EXPECT_EQ(Le32(file, at), 16u);
  EXPECT_EQ(Le16(file, at + 6), 0u);
  EXPECT_EQ(Le32(file, 84), 128 + Le32(file, 128));  // the second frame's offset

  // Two passes: after the last frame the reader starts again at the first.
  const Decoded d = ReadAll(name, static_cast<uint32_t>(frames.size() * 2));
  Bytes palette = frames[0].palette;
  for (size_t i = 0; i < d.pixels.size(); ++i) {
    const Frame& f = frames[i % frames.size()];
    const bool changes = !f.palette.empty() && (i % frames.size() == 0 || f.palette != palette);
    if (!f.palette.empty()) palette = f.palette;
    ASSERT_EQ(d.pixels[i], f.pixels) << "frame " << i;
    EXPECT_EQ(d.palettes[i], palette) << "frame " << i;
    EXPECT_EQ(d.results[i], changes ? 2 : 1) << "frame " << i;
  }
}

// GStreamer's FLIC decoder reads the writer's files to the same pictures.
TEST_P(FlicTest, GStreamerDecodesTheWriterOutput) {
  const auto [w, h] = GetParam();
  if (jex::test::FindTool("gst-launch-1.0").empty()) GTEST_SKIP() << "gst-launch-1.0 is not installed";
  // Without the noise frame, which would be stored uncompressed (see below).
  const std::vector<Frame> frames = Sequence(w, h, false);
  const std::string name = WriteSequence(dir_.path(), w, h, frames, -4000);
  const std::string raw = dir_.path() + "/frames.rgb";
  std::string err;
  if (!jex::test::RunTool("gst-inspect-1.0", {"flxdec"}, dir_.path())) GTEST_SKIP() << "no flxdec element";
  // flxdec wants the header in a buffer of its own (with one buffer for a whole small file
  // it decodes nothing), and it gives no picture for a frame without chunks.
  ASSERT_TRUE(jex::test::RunTool("gst-launch-1.0",
                                 {"-q", "filesrc", "location=" + name, "blocksize=128", "!", "flxdec", "!", "videoconvert", "!",
                                  "video/x-raw,format=RGB", "!", "filesink", "location=" + raw},
                                 dir_.path(), &err))
      << err;
  const Bytes out = ReadFile(raw);
  const size_t stride = (size_t{w} * 3 + 3) & ~size_t{3}, frame = stride * h;
  // flxdec shows one picture per frame that has chunks (the ring frame last, leading back
  // to the first frame). It ignores uncompressed copy chunks, so a picture is compared only
  // when no copy chunk came since the last frame coded in full (byte run).
  const Bytes file = ReadFile(name);
  std::vector<std::pair<const Frame*, bool>> shown;  // frame, skipped
  size_t at = 128;
  bool stale = false;
  for (size_t i = 0; i <= frames.size() && at + 16 <= file.size(); ++i) {
    const uint32_t size = Le32(file, at), chunks = Le16(file, at + 6);
    for (size_t c = at + 16, k = 0; k < chunks; ++k, c += Le32(file, c)) {
      if (Le16(file, c + 4) == 16) stale = true;
      if (Le16(file, c + 4) == 15) stale = false;
    }
    if (chunks > 0) shown.emplace_back(&frames[i % frames.size()], stale);
    at += size;
  }
  ASSERT_EQ(out.size(), frame * shown.size());
  Bytes palette;
  size_t compared = 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    const Frame& f = *shown[i].first;
    if (!f.palette.empty()) palette = f.palette;
    if (shown[i].second) continue;
    ++compared;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* got = &out[i * frame + y * stride + x * 3];
        const uint8_t* want = &palette[f.pixels[y * w + x] * 3];
        ASSERT_EQ(std::memcmp(got, want, 3), 0) << "picture " << i << " at " << x << "," << y;
      }
  }
  if (w > 2) {
    EXPECT_EQ(compared, shown.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FlicTest,
                         ::testing::Values(std::make_pair(320u, 200u), std::make_pair(64u, 48u), std::make_pair(2u, 1u),
                                           std::make_pair(258u, 37u)),
                         [](const auto& i) { return std::to_string(i.param.first) + "x" + std::to_string(i.param.second); });

// ---- hand-built files ----------------------------------------------------------------------

struct FlicBuilder {
  Bytes b = Bytes(128, 0);
  uint32_t frames = 0;
  FlicBuilder(uint32_t magic, uint32_t w, uint32_t h, uint32_t speed, int32_t creator = 0) {
    Put16(4, magic), Put16(8, w), Put16(10, h), Put16(12, 8), Put32(16, speed), Put32(26, static_cast<uint32_t>(creator));
    Put32(80, 128);
  }
  void Put16(size_t at, uint32_t v) { b[at] = static_cast<uint8_t>(v), b[at + 1] = static_cast<uint8_t>(v >> 8); }
  void Put32(size_t at, uint32_t v) { Put16(at, v & 0xFFFF), Put16(at + 2, v >> 16); }
  // A frame of chunks, each given as (type, data).
  void AddFrame(const std::vector<std::pair<uint32_t, Bytes>>& chunks) {
    const size_t at = b.size();
    b.resize(at + 16);
    for (const auto& [type, data] : chunks) {
      const size_t c = b.size();
      b.resize(c + 6);
      Put32(c, static_cast<uint32_t>(6 + data.size()));
      Put16(c + 4, type);
      b.insert(b.end(), data.begin(), data.end());
    }
    Put32(at, static_cast<uint32_t>(b.size() - at));
    Put16(at + 4, 0xF1FA);
    Put16(at + 6, static_cast<uint32_t>(chunks.size()));
    Put16(6, ++frames);
    Put32(0, static_cast<uint32_t>(b.size()));
  }
};

TEST(FlicReader, FramePeriods) {
  TempFolder dir;
  struct Case {
    uint32_t magic, speed;
    int32_t creator, period;
  };
  const Case cases[] = {
      {0xAF11, 5, 0, -7142},     {0xAF11, 0, 0, -20000},     {0xAF12, 0, 0, -20000},      {0xAF12, 40000, 0, -20000},
      {0xAF12, 33, -3333, -3333}, {0xAF12, 33, -3400, -3300}, {0xAF12, 40, 0, -4000},       {0xAF12, 30000, 0, -3000000},
  };
  for (const Case& c : cases) {
    FlicBuilder f(c.magic, 4, 2, c.speed, c.creator);
    f.AddFrame({});
    WriteFile(dir.path() + "/p.flc", f.b);
    jex::FlicReaderPtr r(JexFlicOpen((dir.path() + "/p.flc").c_str()));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->period, c.period) << c.magic << " speed " << c.speed << " creator " << c.creator;
  }
  // The writer's header carries a period exactly through the creator field.
  for (int32_t period : {-3333, -4167, 40}) {
    const std::string name = dir.path() + "/w";
    JexOFlic* o = JexOFlicCreate(name.c_str(), 2, 2, period);
    ASSERT_NE(o, nullptr);
    const uint8_t px[4] = {};
    ASSERT_EQ(JexOFlicPutNext(o, px, nullptr), 1);
    ASSERT_GT(JexOFlicClose(o), 0u);
    jex::FlicReaderPtr r(JexFlicOpen(name.c_str()));  // finds w.flc
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->period, period > 0 ? -100 * period : period);
    char got[128];
    EXPECT_EQ(std::string(JexFlicGetName(r.get(), got)), name + ".flc");
    EXPECT_STREQ(got, (name + ".flc").c_str());
  }
}

// Every chunk type with pixels worked out by hand, in a 6 x 3 FLI and a 321-wide FLC.
TEST(FlicReader, ChunkTypesDecodeToKnownPixels) {
  TempFolder dir;
  FlicBuilder f(0xAF11, 6, 3, 5);
  // 64-level palette: entries 1 and 2 (skip 1), then entry 255 alone (skip 252).
  f.AddFrame({{11, {2, 0, 1, 2, 63, 0, 1, 1, 2, 3, 252, 1, 10, 20, 30}},
              // byte run: row 0 = 7 x4, 1, 2 (literal); row 1 = 5 x6; row 2 = literal 1..6
              {15, {0, 4, 7, 0xFE, 1, 2, 0, 6, 5, 0, 0xFA, 1, 2, 3, 4, 5, 6}}});
  // byte line delta from line 1, 2 lines: line 1 skip 2, literal 9 9; line 2 skip 0, run 3 x 8
  f.AddFrame({{12, {1, 0, 2, 0, 1, 2, 2, 9, 9, 1, 0, 0xFD, 8}}});
  f.AddFrame({{13, {}}});                                              // black
  f.AddFrame({{16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}}});  // copy
  WriteFile(dir.path() + "/a.fli", f.b);
  const Decoded d = ReadAll(dir.path() + "/a.fli", 4);
  ASSERT_EQ(d.pixels.size(), 4u);
  EXPECT_EQ(d.results, (std::vector<int32_t>{2, 1, 1, 1}));
  EXPECT_EQ(d.pixels[0], (Bytes{7, 7, 7, 7, 1, 2, 5, 5, 5, 5, 5, 5, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(d.pixels[1], (Bytes{7, 7, 7, 7, 1, 2, 5, 5, 9, 9, 5, 5, 8, 8, 8, 4, 5, 6}));
  EXPECT_EQ(d.pixels[2], Bytes(18, 0));
  EXPECT_EQ(d.pixels[3][17], 18);
  const Bytes& pal = d.palettes[0];
  EXPECT_EQ((Bytes{pal[3], pal[4], pal[5], pal[6], pal[7], pal[8]}), (Bytes{252, 0, 4, 4, 8, 12}));
  EXPECT_EQ((Bytes{pal[765], pal[766], pal[767]}), (Bytes{40, 80, 120}));

  // FLC 321 x 2: pitch 324; the word delta writes the last pixel of the row through its
  // 0x8000 word; the three padding bytes of each row are 0 after the first frame.
  FlicBuilder c(0xAF12, 321, 2, 10);
  Bytes brun;
  for (int y = 0; y < 2; ++y) {
    brun.push_back(0);
    for (int run = 0; run < 3; ++run) brun.insert(brun.end(), {107, static_cast<uint8_t>(run + 1)});
  }
  c.AddFrame({{4, {1, 0, 0, 0}}, {15, brun}});  // palette packet of 256 entries would need data: cut short
  // word delta: 1 line; skip 1 line (0xFFFF), last pixel 0x80 77, 1 packet: skip 4 bytes, 2 literal words
  c.AddFrame({{7, {1, 0, 0xFF, 0xFF, 77, 0x80, 1, 0, 4, 2, 0xA, 0xB, 0xC, 0xD}}});
  WriteFile(dir.path() + "/w.flc", c.b);
  jex::FlicReaderPtr r(JexFlicOpen((dir.path() + "/w").c_str()));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->pitch, 324u);
  EXPECT_EQ(r->rows, 4u);
  Bytes buf(jex::FlicFrameBytes(*r), 0xEE);
  EXPECT_GE(JexFlicGetNext(r.get(), buf.data()), 1);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = (y < 2 ? 321 : 0); x < 324; ++x) ASSERT_EQ(buf[y * 324 + x], 0) << x << "," << y;
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[320], 3);
  EXPECT_EQ(JexFlicGetNext(r.get(), buf.data()), 1);
  EXPECT_EQ(buf[324 + 320], 77);
  EXPECT_EQ((Bytes{buf[324 + 4], buf[324 + 5], buf[324 + 6], buf[324 + 7]}), (Bytes{0xA, 0xB, 0xC, 0xD}));
  EXPECT_EQ(buf[324 + 8], 1);
}

TEST(FlicReader, GotoAndRewind) {
  TempFolder dir;
  std::vector<Frame> frames = Sequence(64, 48);
  const std::string name = WriteSequence(dir.path(), 64, 48, frames, -4000);
  const Decoded all = ReadAll(name, static_cast<uint32_t>(frames.size()));
  jex::FlicReaderPtr r(JexFlicOpen(name.c_str()));
  ASSERT_NE(r, nullptr);
  Bytes buf(jex::FlicFrameBytes(*r));
  auto frame = [&](uint32_t k) {
    Bytes px(64 * 48);
    for (uint32_t y = 0; y < 48; ++y) std::memcpy(&px[y * 64], &buf[y * r->pitch], 64);
    return px == all.pixels[k - 1];
  };
  EXPECT_EQ(JexFlicGoto(r.get(), 7, buf.data()), 2);  // frame 7 changes the palette on the way
  EXPECT_EQ(r->frameCounter, 7u);
  EXPECT_TRUE(frame(7));
  EXPECT_EQ(JexFlicGoto(r.get(), 3, buf.data()), 2);  // backwards: from the first frame again
  EXPECT_TRUE(frame(3));
  EXPECT_EQ(JexFlicGoto(r.get(), 5, buf.data()), 1);
  EXPECT_TRUE(frame(5));
  EXPECT_EQ(JexFlicGoto(r.get(), 1000, buf.data()), 2);  // clamped to the last frame
  EXPECT_EQ(r->frameCounter, frames.size());
  EXPECT_TRUE(frame(static_cast<uint32_t>(frames.size())));
  buf.assign(buf.size(), 0x55);
  EXPECT_EQ(JexFlicGoto(r.get(), 0, buf.data()), 1);  // rewinds without decoding
  EXPECT_EQ(r->frameCounter, 0u);
  EXPECT_EQ(buf[0], 0x55);
  EXPECT_EQ(JexFlicGetNext(r.get(), buf.data()), 2);
  EXPECT_TRUE(frame(1));
}

TEST(FlicReader, RefusesWhatItCannotRead) {
  TempFolder dir;
  const std::string name = dir.path() + "/h.flc";
  struct Case {
    uint32_t magic, w, h, depth;
  };
  for (const Case& c : {Case{0xAF12, 8193, 2, 8}, Case{0xAF12, 4, 2, 16}, Case{0xAF13, 4, 2, 8}, Case{0xAF11, 0, 2, 8},
                        Case{0xAF11, 65535, 65535, 8}, Case{0xAF12, 4, 0, 8}}) {
    FlicBuilder f(c.magic, c.w, c.h, 5);
    f.Put16(12, c.depth);
    WriteFile(name, f.b);
    EXPECT_EQ(JexFlicOpen(name.c_str()), nullptr) << c.magic << " " << c.w << "x" << c.h;
  }
  FlicBuilder f(0xAF12, 4, 2, 5);
  WriteFile(name, Bytes(f.b.begin(), f.b.begin() + 100));
  EXPECT_EQ(JexFlicOpen(name.c_str()), nullptr);
  EXPECT_EQ(JexFlicOpen((dir.path() + "/none").c_str()), nullptr);
  EXPECT_EQ(JexFlicOpen(nullptr), nullptr);
  EXPECT_EQ(JexFlicGetNext(nullptr, nullptr), 0);
  EXPECT_EQ(JexFlicGetName(nullptr, nullptr), nullptr);
  JexFlicClose(nullptr);
}

// A header count the file cannot hold is cut to what it can (16 bytes a frame at least);
// the frames that are there decode as before, and a whole file keeps its count.
TEST(FlicReader, FrameCountIsBoundedByTheFile) {
  TempFolder dir;
  FlicBuilder f(0xAF12, 4, 2, 5);
  f.AddFrame({{16, {1, 2, 3, 4, 5, 6, 7, 8}}});  // 30 bytes each: 60 bytes hold at most 3 frames
  f.AddFrame({{16, {9, 9, 9, 9, 8, 8, 8, 8}}});
  f.Put16(6, 65535);
  WriteFile(dir.path() + "/a.flc", f.b);
  jex::FlicReaderPtr r(JexFlicOpen((dir.path() + "/a.flc").c_str()));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->frameCount, 3u);
  Bytes buf(jex::FlicFrameBytes(*r));
  EXPECT_EQ(JexFlicGetNext(r.get(), buf.data()), 1);
  EXPECT_EQ((Bytes{buf[0], buf[3], buf[4], buf[7]}), (Bytes{1, 4, 5, 8}));
  EXPECT_EQ(JexFlicGetNext(r.get(), buf.data()), 1);
  EXPECT_EQ((Bytes{buf[0], buf[3], buf[4], buf[7]}), (Bytes{9, 9, 8, 8}));
  EXPECT_EQ(JexFlicGetNext(r.get(), buf.data()), 0);  // no third frame header
  EXPECT_EQ(JexFlicGoto(r.get(), 1, buf.data()), 1);
  EXPECT_EQ(buf[0], 1);

  const std::vector<Frame> frames = Sequence(64, 48);
  const std::string name = WriteSequence(dir.path(), 64, 48, frames, -4000);
  jex::FlicReaderPtr whole(JexFlicOpen(name.c_str()));
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->frameCount, frames.size());
}

// Damaged files: frames whose sizes, chunk sizes and counts lie, cut files and changed
// bytes. The reader returns 0 or a frame, never writes outside pitch x rows (ASan), and
// never loops without end.
TEST(FlicReader, DamagedFilesNeverCrash) {
  TempFolder dir;
  const std::vector<Frame> frames = Sequence(66, 20);
  const Bytes good = ReadFile(WriteSequence(dir.path(), 66, 20, frames, -4000));
  std::mt19937 rng(99);
  const std::string name = dir.path() + "/d.flc";
  for (int round = 0; round < 400; ++round) {
    Bytes b = good;
    if (round % 4 == 0) {
      b.resize(128 + rng() % (b.size() - 128));
    } else {
      for (int i = 0; i < 1 + round % 8; ++i) b[128 + rng() % (b.size() - 128)] = static_cast<uint8_t>(round % 3 ? rng() : 0xFF);
    }
    WriteFile(name, b);
    jex::FlicReaderPtr r(JexFlicOpen(name.c_str()));
    ASSERT_NE(r, nullptr);
    Bytes buf(jex::FlicFrameBytes(*r));
    for (size_t i = 0; i < frames.size() + 2; ++i) JexFlicGetNext(r.get(), buf.data());
  }
  // A frame claiming 4 GB and one claiming fewer than 16 bytes.
  for (uint32_t size : {0xFFFFFFFFu, 3u}) {
    Bytes b = good;
    b[128] = static_cast<uint8_t>(size), b[129] = static_cast<uint8_t>(size >> 8);
    b[130] = static_cast<uint8_t>(size >> 16), b[131] = static_cast<uint8_t>(size >> 24);
    WriteFile(name, b);
    jex::FlicReaderPtr r(JexFlicOpen(name.c_str()));
    ASSERT_NE(r, nullptr);
    Bytes buf(jex::FlicFrameBytes(*r));
    EXPECT_GE(JexFlicGetNext(r.get(), buf.data()), 1);
    EXPECT_EQ(JexFlicGetNext(r.get(), buf.data()), size == 3 ? 1 : 0);
  }
  // The checked entry refuses a buffer of the frame's width x height.
  jex::FlicReaderPtr r(JexFlicOpen((dir.path() + "/seq.flc").c_str()));
  ASSERT_NE(r, nullptr);
  Bytes small(66 * 20);
  EXPECT_EQ(jex::FlicGetNextChecked(r.get(), small.data(), small.size()), 0);
}

TEST(FlicWriter, RefusalsAndLimits) {
  TempFolder dir;
  const std::string name = dir.path() + "/x.flc";
  EXPECT_EQ(JexOFlicCreate(name.c_str(), 3, 2, 40), nullptr);  // odd width
  EXPECT_EQ(JexOFlicCreate(name.c_str(), 0, 2, 40), nullptr);
  EXPECT_EQ(JexOFlicCreate(name.c_str(), 4, 0, 40), nullptr);
  EXPECT_EQ(JexOFlicCreate(name.c_str(), 8194, 2, 40), nullptr);
  EXPECT_EQ(JexOFlicCreate((dir.path() + "/no/x.flc").c_str(), 4, 2, 40), nullptr);
  EXPECT_EQ(JexOFlicPutNext(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(JexOFlicClose(nullptr), 0u);

  // An existing file stays as it was until the new one is complete, and after a writer
  // closed without frames.
  WriteFile(name, Bytes{1, 2, 3});
  JexOFlic* o = JexOFlicCreate(name.c_str(), 4, 2, 40);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(ReadFile(name), (Bytes{1, 2, 3}));
  EXPECT_EQ(JexOFlicClose(o), 0u);
  EXPECT_EQ(ReadFile(name), (Bytes{1, 2, 3}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  // The header counts frames in 16 bits: the 65536th frame is refused and the file keeps
  // the 65535 before it.
  o = JexOFlicCreate(name.c_str(), 2, 1, -100);
  ASSERT_NE(o, nullptr);
  uint8_t px[2] = {0, 0};
  for (uint32_t i = 0; i < 65535; ++i) {
    px[0] = static_cast<uint8_t>(i);
    ASSERT_EQ(JexOFlicPutNext(o, px, nullptr), 1) << i;
  }
  EXPECT_EQ(JexOFlicPutNext(o, px, nullptr), 0);
  EXPECT_GT(JexOFlicClose(o), 0u);
  jex::FlicReaderPtr r(JexFlicOpen(name.c_str()));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->frameCount, 65535u);
  Bytes buf(jex::FlicFrameBytes(*r));
  EXPECT_EQ(JexFlicGoto(r.get(), 65535, buf.data()), 2);  // the first frame brings a palette
  EXPECT_EQ(buf[0], static_cast<uint8_t>(65534));
}

}  // namespace
