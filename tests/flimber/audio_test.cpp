// Sound chunks: raw PCM, DPCM bodies of every format (round trips through the shipped tree
// encoder and hand-derived bodies), and AudioBlock tracks made with the compressor's audio
// encoder, decoded to exactly the PCM a direct AudioBlock decode gives.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "core/alloc.h"
#include "tests/flimber/flimber_test_util.h"
#include "vorn/playback/audio/audio_decoder.h"

using namespace flimber_builder;

namespace {

// A movie of `frames` solid frames whose track 0 carries the given chunks (null: none).
ReaderPtr AudioMovie(uint32_t track_word, const std::vector<std::optional<std::vector<uint8_t>>>& chunks,
                     uint32_t track = 0) {
  VideoCoder coder(8, 4, false);
  File f;
  f.track_words[track] = track_word;
  for (size_t k = 0; k < chunks.size(); ++k) {
    coder.Add(std::vector<uint8_t>(32, 1), nullptr);
    f.frames.emplace_back();
    f.frames.back().audio[track] = chunks[k];
  }
  std::vector<std::vector<uint8_t>> videos;
  coder.Finish(&f, &videos);
  for (size_t k = 0; k < chunks.size(); ++k) f.frames[k].video = videos[k];
  return OpenBytes(Build(f));
}

std::vector<uint8_t> ReadTrack(FlimbReader* r, uint32_t track = 0) {
  const uint64_t room = FlimbTrackAudioRoom(r, FlimbTrackBit(track));
  std::vector<uint8_t> pcm(room + 16, 0xA5);
  const uint32_t n = FlimbReadTrackAudio(FlimbTrackBit(track), r, pcm.data(), room);
  for (size_t i = room; i < pcm.size(); ++i) EXPECT_EQ(pcm[i], 0xA5) << "written past the room";
  pcm.resize(n);
  return pcm;
}

std::vector<uint8_t> RandomPcm(std::mt19937& rng, size_t bytes, bool smooth) {
  std::vector<uint8_t> pcm(bytes);
  uint8_t v = 128;
  for (auto& b : pcm) b = smooth ? (v = uint8_t(v + rng() % 7 - 3)) : uint8_t(rng());
  return pcm;
}

TEST(AudioTest, RawChunksReturnTheirBytesWithPadding) {
  std::mt19937 rng(1);
  for (uint32_t fmt : {0u, FLIMB_TRACK_STEREO, FLIMB_TRACK_16BIT, FLIMB_TRACK_16BIT | FLIMB_TRACK_STEREO}) {
    std::vector<std::vector<uint8_t>> pcm;
    std::vector<std::optional<std::vector<uint8_t>>> chunks;
    for (int k = 0; k < 4; ++k) {
      pcm.push_back(RandomPcm(rng, 4 * (1 + rng() % 300), false));
      chunks.push_back(RawChunk(pcm.back()));
    }
    chunks.push_back(std::nullopt);
    ReaderPtr r = AudioMovie(22050 | fmt, chunks, 3);
    ASSERT_TRUE(r);
    for (int k = 0; k < 5; ++k, FlimbAdvance(r.get())) {
      uint8_t dummy[4];
      EXPECT_EQ(FlimbReadTrackAudio(FlimbTrackBit(2), r.get(), dummy, 4), 0u) << "a track without chunks";
      if (k == 4) {
        EXPECT_EQ(FlimbReadTrackAudio(FlimbTrackBit(3), r.get(), dummy, 4), 0u) << "a frame without the chunk";
        continue;
      }
      EXPECT_EQ(ReadTrack(r.get(), 3), pcm[k]) << fmt << " frame " << k;
    }
  }
  // 9 data bytes: a chunk of 16 whose 12 bytes after the length word are all returned.
  const std::vector<uint8_t> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ReaderPtr r = AudioMovie(8000, {RawChunk(nine)});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->trackChunkSizes[0], 16u);
  std::vector<uint8_t> want = nine;
  want.resize(12, 0);
  EXPECT_EQ(ReadTrack(r.get()), want);
  // The lowest track bit selects; no track bit reads nothing.
  uint8_t out[32];
  EXPECT_EQ(FlimbReadTrackAudio(FlimbTrackBit(0) | FlimbTrackBit(1), r.get(), out, sizeof out), 12u);
  EXPECT_EQ(FlimbReadTrackAudio(0x1000, r.get(), out, sizeof out), 0u);
  EXPECT_EQ(FlimbReadTrackAudio(FlimbTrackBit(0), nullptr, out, sizeof out), 0u);
}

TEST(AudioTest, DpcmRoundTripsInEveryFormat) {
  std::mt19937 rng(2);
  for (bool stereo : {false, true}) {
    for (bool sixteen : {false, true}) {
      const uint32_t fb = (stereo ? 2 : 1) * (sixteen ? 2 : 1);
      const uint32_t word = 44100 | FLIMB_TRACK_COMPRESSED | (stereo ? FLIMB_TRACK_STEREO : 0) |
                            (sixteen ? FLIMB_TRACK_16BIT : 0);
      std::vector<std::vector<uint8_t>> pcm;
      std::vector<std::optional<std::vector<uint8_t>>> chunks;
      const size_t frames_per_chunk[] = {1, 2, 700, 333, 4000};
      for (size_t k = 0; k < 5; ++k) {
        pcm.push_back(RandomPcm(rng, frames_per_chunk[k] * fb, k % 2 == 0));
        chunks.push_back(CompressedChunk(uint32_t(pcm.back().size()), DpcmBody(pcm.back(), stereo, sixteen)));
      }
      ReaderPtr r = AudioMovie(word, chunks);
      ASSERT_TRUE(r);
      for (size_t k = 0; k < 5; ++k, FlimbAdvance(r.get()))
        EXPECT_EQ(ReadTrack(r.get()), pcm[k]) << "stereo " << stereo << " 16-bit " << sixteen << " chunk " << k;
    }
  }
}

TEST(AudioTest, DpcmBodiesByHand) {
  std::vector<uint8_t> out(16, 0xA5);
  {
    // 8-bit mono, one sample: flags 1 0 0, no tree (bit 0), sample 0x5C; no delta is read.
    Bits b;
    b.seq("100 0").put(0x5C, 8);
    EXPECT_EQ(FlimbDecodeAudio(b.bytes().data(), b.bytes().size(), 1, 0, out.data(), out.size()), 1u);
    EXPECT_EQ(out[0], 0x5C);
    EXPECT_EQ(out[1], 0xA5);
  }
  {
    // 16-bit mono from 0x00FF with deltas low 0x01, high 0x00: 0x0100.
    Bits b;
    b.seq("101");
    b.seq("1");
    OneLeafByteTree(b, 0x01);
    b.seq("1");
    OneLeafByteTree(b, 0x00);
    b.put(0x00, 8).put(0xFF, 8);  // high byte, then low byte
    EXPECT_EQ(FlimbDecodeAudio(b.bytes().data(), b.bytes().size(), 4, 0, out.data(), out.size()), 4u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0x01}));
  }
  {
    // 8-bit stereo: first bytes 0x10 then 0x20 give left 0x20, right 0x10; deltas +1 / -1.
    Bits b;
    b.seq("110");
    b.seq("1");
    OneLeafByteTree(b, 0x01);
    b.seq("1");
    OneLeafByteTree(b, 0xFF);
    b.put(0x10, 8).put(0x20, 8);
    EXPECT_EQ(FlimbDecodeAudio(b.bytes().data(), b.bytes().size(), 5, 0, out.data(), out.size()), 4u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>{0x20, 0x10, 0x21, 0x0F}));
  }
  {
    // Body marked empty: silence of the track's format, the decoded size returned.
    Bits b;
    b.seq("0");
    std::fill(out.begin(), out.end(), 0xA5);
    EXPECT_EQ(FlimbDecodeAudio(b.bytes().data(), b.bytes().size(), 6, 0, out.data(), out.size()), 6u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 7), (std::vector<uint8_t>{128, 128, 128, 128, 128, 128, 0xA5}));
    EXPECT_EQ(FlimbDecodeAudio(b.bytes().data(), b.bytes().size(), 6, FLIMB_TRACK_16BIT, out.data(), out.size()), 6u);
    EXPECT_EQ(out[0], 0);
  }
  {
    // Data that ends early: the rest is silence, nothing is read past the body.
    Bits b;
    b.seq("100 1 1 0").put(0x00, 8).seq("0").put(0x01, 8).seq("0");  // tree: node, leaf 0, leaf 1
    b.put(0x80, 8).put(0xFF, 8);  // first sample, then 8 deltas of +1: exactly 5 bytes
    const std::vector<uint8_t>& body = b.bytes();
    auto exact = std::make_unique<uint8_t[]>(body.size());
    std::memcpy(exact.get(), body.data(), body.size());
    std::vector<uint8_t> pcm(64, 0xA5);
    EXPECT_EQ(FlimbDecodeAudio(exact.get(), body.size(), 20, 0, pcm.data(), pcm.size()), 20u);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(pcm[i], 0x80 + i);
    for (int i = 9; i < 20; ++i) EXPECT_EQ(pcm[i], 128) << i;
    EXPECT_EQ(pcm[20], 0xA5);
  }
}

TEST(AudioTest, MalformedChunkSizesGiveNothing) {
  std::vector<uint8_t> tiny = {3, 0, 0, 0};      // length below 4
  std::vector<uint8_t> huge = CompressedChunk(0xFFFFFFFF, {0xFF, 0xFF});
  ReaderPtr r = AudioMovie(11025 | FLIMB_TRACK_COMPRESSED, {tiny, huge});
  ASSERT_TRUE(r);
  uint8_t out[64];
  EXPECT_EQ(FlimbReadTrackAudio(FlimbTrackBit(0), r.get(), out, sizeof out), 0u);
  FlimbAdvance(r.get());
  EXPECT_EQ(FlimbTrackAudioRoom(r.get(), FlimbTrackBit(0)), 0u);
  EXPECT_EQ(FlimbReadTrackAudio(FlimbTrackBit(0), r.get(), out, sizeof out), 0u);
}

struct BlockCase {
  uint32_t rate, channels;
  uint32_t variant_bits;  // bit 26 (DCT) and/or bit 27
};

class AudioBlockTrack : public ::testing::TestWithParam<BlockCase> {};

TEST_P(AudioBlockTrack, ChunksDeliverTheDirectDecodeExactly) {
  const BlockCase c = GetParam();
  const bool dct = c.variant_bits & FLIMB_TRACK_DCT_VARIANT;
  const uint32_t fb = 2 * c.channels;
  const uint32_t yield = AudioBlockYield(c.rate, c.channels, dct);
  ASSERT_GT(yield, 0u);
  std::mt19937 rng(c.rate + c.channels);
  // Decoded sizes per frame: some below one block's yield, some above several.
  std::vector<uint32_t> sizes;
  for (int k = 0; k < 9; ++k) sizes.push_back(fb * uint32_t(1 + rng() % (k % 3 == 0 ? 300 : 3 * yield / fb)));
  const std::vector<uint32_t> per_chunk = BlocksPerChunk(sizes, yield);
  uint32_t total_blocks = 0;
  for (uint32_t n : per_chunk) total_blocks += n;
  std::vector<uint8_t> pcm(size_t(total_blocks) * yield + 4096);
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    const int16_t s = int16_t(8000 * std::sin(double(i) * 0.003) + int(rng() % 200));
    pcm[i] = uint8_t(s), pcm[i + 1] = uint8_t(uint16_t(s) >> 8);
  }
  const auto blocks = EncodeAudioBlocks(c.rate, c.channels, dct, pcm, total_blocks);
  ASSERT_EQ(blocks.size(), total_blocks);
  // The oracle: every block decoded in order by an AudioBlock decoder of its own.
  std::vector<uint8_t> expect;
  {
    AudioDecoder* d = AudioDecoderOpen(c.rate, c.channels, dct ? AUDIO_DECODER_DCT : 0);
    ASSERT_NE(d, nullptr);
    for (const auto& b : blocks) {
      const int16_t* s = nullptr;
      uint32_t n = 0;
      ASSERT_TRUE(AudioDecoderDecode(d, &s, &n, b.data(), b.data() + b.size(), nullptr));
      const auto* p = reinterpret_cast<const uint8_t*>(s);
      expect.insert(expect.end(), p, p + n);
    }
    AlignedFree(d);
  }
  std::vector<std::optional<std::vector<uint8_t>>> chunks;
  size_t next = 0;
  for (size_t k = 0; k < sizes.size(); ++k) {
    std::vector<uint8_t> data;
    for (uint32_t i = 0; i < per_chunk[k]; ++i, ++next) data.insert(data.end(), blocks[next].begin(), blocks[next].end());
    chunks.push_back(CompressedChunk(sizes[k], data));
  }
  const uint32_t word = c.rate | c.variant_bits | FLIMB_TRACK_16BIT | FLIMB_TRACK_COMPRESSED |
                        (c.channels == 2 ? FLIMB_TRACK_STEREO : 0);
  ReaderPtr r = AudioMovie(word, chunks);
  ASSERT_TRUE(r);
  for (int pass = 0; pass < 2; ++pass) {  // the second pass wraps to frame 0: the stream starts again
    size_t at = 0;
    for (size_t k = 0; k < sizes.size(); ++k, FlimbAdvance(r.get())) {
      const std::vector<uint8_t> got = ReadTrack(r.get());
      ASSERT_EQ(got.size(), sizes[k]) << "pass " << pass << " frame " << k;
      ASSERT_EQ(0, std::memcmp(got.data(), expect.data() + at, got.size())) << "pass " << pass << " frame " << k;
      at += got.size();
    }
    EXPECT_EQ(r->currentFrame, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, AudioBlockTrack,
                         ::testing::Values(BlockCase{22050, 1, FLIMB_TRACK_DCT_VARIANT},
                                           BlockCase{44100, 2, FLIMB_TRACK_DCT_VARIANT},
                                           BlockCase{11025, 2, 0x08000000},
                                           BlockCase{32000, 1, 0x0C000000}));

}  // namespace
