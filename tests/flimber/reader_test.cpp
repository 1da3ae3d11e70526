// The container reader: refusals, the preload threshold, files at an offset inside a larger
// file, truncation, the ring frame, seeking, palette chunks and row modes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "tests/flimber/flimber_test_util.h"

using namespace flimber_builder;

namespace {

// Frame k is solid colour k + 1 (keyframes: no skipped blocks). Frame sizes are padded to
// `frame_bytes` when given.
File SolidMovie(uint32_t frames, uint32_t flags = 0, uint32_t frame_bytes = 0, uint32_t w = 16, uint32_t h = 16) {
  VideoCoder coder(w, h, false);
  File f;
  f.flags = flags;
  for (uint32_t k = 0; k < frames; ++k) {
    coder.Add(std::vector<uint8_t>(size_t(w) * h, uint8_t(k + 1)), nullptr);
    f.frames.emplace_back();
  }
  std::vector<std::vector<uint8_t>> videos;
  coder.Finish(&f, &videos);
  for (uint32_t k = 0; k < frames; ++k) {
    f.frames[k].video = videos[k];
    if (frame_bytes) f.frames[k].video.resize(frame_bytes, 0);
  }
  return f;
}

// Colour of pixel 0 after decoding the current frame.
int DecodedColour(FlimbReader* r) {
  std::vector<uint8_t> out(size_t(r->header.width) * r->header.height, 0);
  if (!FlimbSetOutputBuffer(r, 0, 0, r->header.width, out.data(), out.size()).ok()) return -1;
  if (!FlimbDecodeFrame(r).ok()) return -2;
  return out[0];
}

TEST(ReaderTest, HostileHeadersAreRefusedWithAMessage) {
  const std::vector<uint8_t> good = Build(SolidMovie(2));
  ASSERT_TRUE(OpenBytes(good));
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> edit;
    const char* message;
  };
  auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  const std::vector<Case> cases = {
      {"magic", [](auto& b) { b[3] = '3'; }, "Wasn't a Flimber file"},
      {"short header", [](auto& b) { b.resize(60); }, "Wasn't a Flimber file"},
      {"no frames", [&](auto& b) { put32(b, 12, 0); }, "no frames"},
      {"tables past the end", [&](auto& b) { put32(b, 12, 0x40000000); }, "tables"},
      {"tables wrap in 32 bits", [&](auto& b) { put32(b, 12, 0xFFFFFFFF); put32(b, 20, 1); }, "tables"},
      {"tree data past the end", [&](auto& b) { put32(b, 52, 0xFFFFFFF0); }, "tree data"},
      {"tree larger than its size", [&](auto& b) { put32(b, 68, 16); }, "larger than its storage"},
      {"tree data ends inside a tree", [&](auto& b) { put32(b, 52, 3); }, "Malformed"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good;
    c.edit(b);
    std::string error;
    EXPECT_FALSE(OpenBytes(b, &error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
  auto missing = FlimbOpen(FlimbSource::Name("/nonexistent/a.flm"));
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().message(), "Couldn't open the Flimber file");
  EXPECT_FALSE(FlimbOpen(FlimbSource::Handle(-1)).ok());
}

TEST(ReaderTest, PreloadThresholdIsFourFifthsOfTheBuffer) {
  // Two frames of 5120 bytes: 10240 plus the low bits of the size words.
  for (uint32_t low : {1u, 2u}) {
    File f = SolidMovie(2, 0, 5120);
    f.frames[0].size_low_bits = low;
    ReaderPtr r = OpenBytes(Build(f));
    ASSERT_TRUE(r);
    EXPECT_EQ((r->openFlags & FLIMB_PRELOADED) != 0, low == 1) << "total " << 10240 + low;
    EXPECT_EQ(r->file < 0, low == 1);
    for (int k = 0; k < 4; ++k, FlimbAdvance(r.get())) EXPECT_EQ(DecodedColour(r.get()), k % 2 + 1);
  }
}

TEST(ReaderTest, DataAtAnOffsetInsideALargerFileReadsAlignedUnits) {
  const std::vector<uint8_t> movie = Build(SolidMovie(5, 0, 6000));
  std::vector<uint8_t> outer(1000 + movie.size() + 500, 0x66);
  std::memset(outer.data(), 0x77, 1000);
  std::memcpy(outer.data() + 1000, movie.data(), movie.size());
  const std::string path = WriteTemp(outer, "outer");
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 1000, SEEK_SET), 1000);
  auto opened = FlimbOpen(FlimbSource::Handle(fd));
  ASSERT_TRUE(opened.ok()) << opened.status().message();
  ReaderPtr r(*opened);
  EXPECT_EQ(r->openFlags & (FLIMB_OPEN_HANDLE | FLIMB_PRELOADED), FLIMB_OPEN_HANDLE);
  for (int k = 0; k < 12; ++k) {
    EXPECT_EQ(DecodedColour(r.get()), k % 5 + 1) << k;
    // What the read buffer holds ends at a multiple of 4096 of the outer file, or at its end.
    const uint64_t end = 1000 + r->filePosition + r->readBuffered;
    EXPECT_TRUE(end % 4096 == 0 || end == outer.size()) << k << ": " << end;
    FlimbAdvance(r.get());
  }
  EXPECT_EQ(r->readError, 0u);
  r.reset();
  EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the caller's descriptor stays open";
  ::close(fd);
}

TEST(ReaderTest, TruncatedFilesSetTheReadError) {
  // Streamed: frames before the cut decode; the cut frame sets readError and then only counts.
  std::vector<uint8_t> bytes = Build(SolidMovie(4, 0, 6000));
  bytes.resize(bytes.size() - 3000);
  ReaderPtr r = OpenBytes(bytes);
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->openFlags & FLIMB_PRELOADED);
  for (int k = 0; k < 3; ++k, FlimbAdvance(r.get())) {
    EXPECT_EQ(r->readError, 0u);
    EXPECT_EQ(DecodedColour(r.get()), k + 1);
  }
  EXPECT_EQ(r->readError, 1u);
  const uint32_t at = r->currentFrame;
  FlimbAdvance(r.get());
  EXPECT_EQ(r->currentFrame, at + 1);
  uint8_t pcm[16];
  EXPECT_EQ(FlimbReadTrackAudio(FlimbTrackBit(0), r.get(), pcm, sizeof pcm), 0u);

  // Preloaded, as far as the file goes: the complete frames decode and the cut one stops
  // the reader.
  for (uint32_t cut : {2u, 40u}) {
    std::vector<uint8_t> small = Build(SolidMovie(3, 0, 64));
    small.resize(small.size() - cut);
    ReaderPtr p = OpenBytes(small);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->openFlags & FLIMB_PRELOADED);
    for (int k = 0; k < 2; ++k, FlimbAdvance(p.get())) {
      EXPECT_EQ(p->readError, 0u) << cut << " " << k;
      EXPECT_EQ(DecodedColour(p.get()), k + 1) << cut << " " << k;
    }
    EXPECT_EQ(p->readError, 1u) << cut;
    EXPECT_EQ(FlimbReadTrackAudio(FlimbTrackBit(0), p.get(), pcm, sizeof pcm), 0u);
  }
}

TEST(ReaderTest, RingFrameLeadsBackToFrameOne) {
  for (uint32_t pad : {0u, 6000u}) {  // preloaded and streamed
    ReaderPtr r = OpenBytes(Build(SolidMovie(4, FLIMB_FLAG_RING, pad)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.frameCount, 3u);
    const uint32_t want[] = {0, 1, 2, 3, 1, 2, 3, 1, 2};
    for (uint32_t k : want) {
      EXPECT_EQ(r->currentFrame, k);
      EXPECT_EQ(DecodedColour(r.get()), int(k + 1));
      FlimbAdvance(r.get());
    }
    // Seeking to the ring frame itself loads it once; the next frame is frame 1.
    r->currentFrame = 3;
    FlimbGotoFrame(r.get());
    FlimbParseFrame(r.get());
    EXPECT_EQ(DecodedColour(r.get()), 4);
    FlimbAdvance(r.get());
    EXPECT_EQ(r->currentFrame, 1u);
    EXPECT_EQ(DecodedColour(r.get()), 2);
    EXPECT_EQ(r->readError, 0u);
  }
}

TEST(ReaderTest, GotoFrameSeeksInBothModes) {
  for (uint32_t pad : {0u, 7000u}) {
    ReaderPtr r = OpenBytes(Build(SolidMovie(9, 0, pad)));
    ASSERT_TRUE(r);
    std::mt19937 rng(pad);
    for (int i = 0; i < 40; ++i) {
      const uint32_t k = rng() % 9;
      r->currentFrame = k;
      const uint32_t read = FlimbGotoFrame(r.get());
      if (pad) {
        EXPECT_EQ(read, r->frameBytes);
      }
      FlimbParseFrame(r.get());
      EXPECT_EQ(DecodedColour(r.get()), int(k + 1)) << k;
      if (rng() % 2) {
        FlimbAdvance(r.get());
        EXPECT_EQ(DecodedColour(r.get()), int((k + 1) % 9 + 1));
      }
    }
    EXPECT_EQ(r->readError, 0u);
  }
}

TEST(ReaderTest, OneFrameFileRebuildsItsPaletteOnEveryPass) {
  File f = SolidMovie(1);
  uint8_t zero[768] = {};
  const std::vector<uint8_t> pal = RandomPalette(5);
  f.frames[0].palette_chunk = PaletteChunk(zero, pal.data());
  ReaderPtr r = OpenBytes(Build(f));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->paletteChanged, 1u);
  EXPECT_EQ(std::memcmp(r->palette, pal.data(), 768), 0);
  ASSERT_EQ(DecodedColour(r.get()), 1);
  std::memset(r->palette, 9, 768);  // shows that the palette is cleared and rebuilt
  FlimbAdvance(r.get());
  EXPECT_EQ(r->currentFrame, 0u);
  EXPECT_EQ(r->paletteChanged, 0u);  // frame 0 was decoded with this palette already
  EXPECT_EQ(std::memcmp(r->palette, pal.data(), 768), 0);
}

TEST(ReaderTest, PaletteRunsByHand) {
  uint8_t pal[768];
  for (int i = 0; i < 768; ++i) pal[i] = uint8_t(i / 3);
  uint8_t want[768];
  std::memcpy(want, pal, 768);
  // Keep 2 (0x81); entry 2 new (1, 2, 63); copy 3 from entry 250 (0x42, 250); keep 120 (0xF7);
  // entries 126.. copied from 200 with a count of 64 (0x7F, 200): 56 copied, 8 left alone;
  // then a keep run of 128 would pass entry 255 and stops there.
  const std::vector<uint8_t> runs = {0x81, 1, 2, 63, 0x42, 250, 0xF7, 0x7F, 200, 0xFF};
  std::vector<uint8_t> chunk(1, 0);
  chunk.insert(chunk.end(), runs.begin(), runs.end());
  chunk.resize(12, 0);
  chunk[0] = 3;
  want[6] = FlimbPaletteMap[1], want[7] = FlimbPaletteMap[2], want[8] = FlimbPaletteMap[63];
  for (int k = 0; k < 3; ++k) std::memcpy(want + 3 * (3 + k), pal + 3 * (250 + k), 3);
  for (int k = 0; k < 56; ++k) std::memcpy(want + 3 * (126 + k), pal + 3 * (200 + k), 3);
  uint8_t got[768];
  std::memcpy(got, pal, 768);
  FlimbApplyPaletteChunk(chunk.data(), chunk.size(), got);
  EXPECT_EQ(std::memcmp(got, want, 768), 0);
  EXPECT_EQ(FlimbPaletteMap[63], 255);
  EXPECT_EQ(FlimbPaletteMap[17], 69);  // 17 * 4 | 17 / 16

  // Runs stop at the chunk's length even when more bytes follow in the frame.
  std::memcpy(got, pal, 768);
  const uint8_t cut[8] = {1, 5, 6, 7, 9, 9, 9, 9};
  FlimbApplyPaletteChunk(cut, 4, got);
  EXPECT_EQ(got[0], FlimbPaletteMap[5]);
  EXPECT_EQ(std::memcmp(got + 3, pal + 3, 765), 0);
}

TEST(ReaderTest, RowModesReportTheDecodedHeight) {
  for (uint32_t flags : {0u, 2u, 4u, 6u}) {
    ReaderPtr r = OpenBytes(Build(SolidMovie(1, flags, 0, 16, 8)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.height, flags == 2 || flags == 4 ? 16u : 8u) << flags;
    EXPECT_EQ(r->openFlags & (FLIMB_INTERLACED | FLIMB_DOUBLED),
              flags == 2 ? FLIMB_INTERLACED : flags == 4 ? FLIMB_DOUBLED : 0u);
  }
}

TEST(ReaderTest, ChunksRunningPastTheFrameAreBounded) {
  File f = SolidMovie(2);
  f.track_words[0] = 8000;
  f.frames[0].audio[0] = std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4};  // length 2 GB
  f.frames[1].palette_chunk = {0xFF, 0x80};  // 1020 bytes claimed
  ReaderPtr r = OpenBytes(Build(f));
  ASSERT_TRUE(r);
  EXPECT_LE(r->trackChunkSizes[0], r->frameLength);
  EXPECT_EQ(r->videoDataSize, 0u);
  std::vector<uint8_t> pcm(64);
  EXPECT_EQ(FlimbReadTrackAudio(FlimbTrackBit(0), r.get(), pcm.data(), pcm.size()), r->trackChunkSizes[0] - 4);
  (void)FlimbDecodeFrame(r.get());
  FlimbAdvance(r.get());
  EXPECT_EQ(r->videoDataSize, 0u);
  (void)FlimbDecodeFrame(r.get());
}

}  // namespace
