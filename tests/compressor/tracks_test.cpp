// Track states and audio packets: how much sound each frame's packet carries, padding of short
// deliveries, and the packet's two length words.
#include "vorn/compressor/tracks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tests/compressor/test_frames.h"
#include "tests/compressor/vorn_parse.h"
#include "vorn/compressor/audio_encoder.h"
#include "vorn/compressor/container_writer.h"
#include "vorn/compressor/job.h"

using namespace vorntest;

namespace {

struct Source {
  uint64_t delivered = 0;
  uint64_t asked = 0;
  int mode = 0;  // 0 full tone, 1 nothing, 2 claims more than asked
};

uint32_t Pull(void*, void* user, void* buffer, uint32_t wanted) {
  auto* s = static_cast<Source*>(user);
  s->asked += wanted;
  if (s->mode == 1) return 0;
  auto* pcm = static_cast<int16_t*>(buffer);
  for (uint32_t i = 0; i < wanted / 2; ++i) pcm[i] = int16_t((s->delivered / 2 + i) * 37 % 2000);
  s->delivered += wanted;
  return s->mode == 2 ? wanted + 4096 : wanted;
}

class TracksTest : public ::testing::Test {
 protected:
  // Writes `frames` packets of one track into a file and parses them back.
  std::vector<Packet> Write(VornMakeTrackDesc desc, uint32_t declared, uint32_t frames,
                            VornMakeTrackState* state) {
    EXPECT_TRUE(InitTrackState(&desc, state, declared, 25, 1));
    std::string temp;
    std::unique_ptr<ContainerFile> f(ContainerFile::CreateBeside(dir / "a", 4096, &temp));
    EXPECT_TRUE(f);
    std::vector<uint64_t> starts;
    for (uint32_t c = 0; c < frames; ++c) {
      starts.push_back(f->Position());
      WriteAudioPacket(f.get(), state, c, 25, 1, nullptr);
    }
    starts.push_back(f->Position());
    EXPECT_TRUE(f->Close());
    FreeTrackState(state);
    std::vector<uint8_t> b = ReadAll(temp);
    std::vector<Packet> out;
    for (uint32_t c = 0; c < frames; ++c) {
      Packet p;
      p.bytes.assign(b.begin() + long(starts[c]), b.begin() + long(starts[c + 1]));
      EXPECT_EQ(U32(p.bytes, 0) + 4, p.bytes.size()) << c;  // the length word
      p.decoded = p.bytes.size() > 4 ? U32(p.bytes, 4) : 0;
      out.push_back(p);
    }
    return out;
  }
  TempDir dir;
  Source src;
};

TEST_F(TracksTest, FormatWordAndState) {
  struct Case {
    VornMakeTrackDesc d;
    uint32_t format;
  };
  const Case cases[] = {
      {{7, 44100, 16, 2, 50, nullptr, nullptr}, 44100 | TRACK_16BIT | TRACK_STEREO | TRACK_DCT},
      {{7, 22050, 8, 1, 150, nullptr, nullptr}, 22050 | TRACK_RDFT},
      {{7, 8000, 16, 1, 99, nullptr, nullptr}, 8000 | TRACK_16BIT | TRACK_DCT},
      {{7, 65535, 8, 2, 100, nullptr, nullptr}, 65535 | TRACK_STEREO | TRACK_RDFT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrackFormat(&c.d), c.format);
    VornMakeTrackState s;
    ASSERT_TRUE(InitTrackState(&c.d, &s, 10, 30000, 1001));
    EXPECT_EQ(s.bytes_per_second, c.d.sample_rate * c.d.channels * 2);
    EXPECT_EQ(s.lead_bytes, s.bytes_per_second * 3 / 4);
    // 10 frames at 30000/1001: bytes x 10 x 1001 / 30000, plus 3, down to a multiple of 4.
    EXPECT_EQ(s.pcm_expected, (uint64_t(s.bytes_per_second) * 10 * 1001 / 30000 + 3) & ~3ull);
    EXPECT_EQ(s.quality, c.d.compression % 100);
    EXPECT_EQ(s.pcm_total, 45u);
    EXPECT_EQ(s.coded_total, 10u);
    FreeTrackState(&s);
  }
}

// Absurd but accepted rates must not wrap the 64-bit sound sizes: 2^17 bytes a second over
// 2^28 frames of 2^31 seconds each is 2^76 bytes, which wrapped would be none at all.
TEST(SoundBytes, ProductsBeyond64BitsSaturateInsteadOfWrapping) {
  struct Case {
    uint64_t count;
    uint32_t bps, num, den;
    uint64_t bytes;
  };
  const Case cases[] = {
      {10, 176400, 25, 1, 70560},                          // 10 x 176400 / 25
      {7, 44100, 30000, 1001, 10300},                      // 7 x 44100 x 1001 / 30000 = 10300.2
      {uint64_t{1} << 28, 1u << 17, 1, 1u << 31, kSoundBytesCap},  // 2^76
      {uint64_t{1} << 16, 1u << 17, 1, 1u << 31, kSoundBytesCap},  // 2^64 exactly
      {uint64_t{1} << 14, 1u << 17, 1, 1u << 31, uint64_t{1} << 62},  // still exact
      {5, 176400, 0, 1, 0},                                // no rate: no sound
  };
  for (const Case& c : cases)
    EXPECT_EQ(SoundBytes(c.count, c.bps, c.num, c.den), c.bytes) << c.count << " " << c.den;

  // The expected total of such a track is the cap, not a wrapped 0 that would drop its sound.
  VornMakeTrackDesc d = {1, 32768, 16, 2, 50, nullptr, nullptr};
  VornMakeTrackState s;
  ASSERT_TRUE(InitTrackState(&d, &s, 1u << 28, 1, 1u << 31));
  EXPECT_EQ(s.pcm_expected, kSoundBytesCap);
  FreeTrackState(&s);
}

TEST_F(TracksTest, PacketsCarryTheLeadAndOneFrameEach) {
  VornMakeTrackState s;
  VornMakeTrackDesc d = {1, 44100, 16, 2, 50, &src, Pull};
  auto packets = Write(d, 100, 3, &s);
  // 2048-sample stereo blocks consume 8192 - 512 = 7680 bytes each. Frame 0 needs three
  // quarters of a second (132300 bytes): 18 blocks; frame 1 needs 7056 more (139356): 1 block.
  EXPECT_EQ(packets[0].decoded, 18u * 7680);
  EXPECT_EQ(packets[1].decoded, 7680u);
  // Frame 2: due 146412, taken 145920: one more block.
  EXPECT_EQ(packets[2].decoded, 7680u);
  EXPECT_EQ(s.largest_decoded, 18u * 7680);
  EXPECT_EQ(s.pcm_taken, 20u * 7680);
}

TEST_F(TracksTest, NoSoundDueGivesAnEmptyPacket) {
  VornMakeTrackState s;
  // One declared frame: 7056 bytes expected, all taken by frame 0's packet.
  VornMakeTrackDesc d = {1, 44100, 16, 2, 50, &src, Pull};
  auto packets = Write(d, 1, 3, &s);
  EXPECT_EQ(packets[0].decoded, 7056u);
  EXPECT_EQ(packets[1].bytes, (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(packets[2].bytes, (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(TracksTest, SilentCallbackIsPaddedToTheExpectedTotal) {
  src.mode = 1;
  VornMakeTrackState s;
  VornMakeTrackDesc d = {1, 22050, 16, 1, 50, &src, Pull};
  const uint32_t frames = 40;
  auto packets = Write(d, frames, frames + 2, &s);
  uint64_t total = 0;
  for (auto& p : packets) total += p.decoded;
  const uint64_t expected = (44100ull * frames / 25 + 3) & ~3ull;
  EXPECT_EQ(total, expected);
  EXPECT_EQ(s.pcm_expected, 0u);
  EXPECT_EQ(packets.back().bytes.size(), 4u);
}

TEST_F(TracksTest, TotalsOverAWholeTrackAreExact) {
  struct Case {
    uint32_t rate, channels, frames;
  };
  const Case cases[] = {{44100, 2, 30}, {11025, 1, 7}, {32000, 2, 1}, {8000, 1, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    src = Source();
    VornMakeTrackState s;
    VornMakeTrackDesc d = {1, c.rate, 16, c.channels, 30, &src, Pull};
    auto packets = Write(d, c.frames, c.frames, &s);
    uint64_t total = 0;
    for (auto& p : packets) total += p.decoded;
    EXPECT_EQ(total, (uint64_t(c.rate) * c.channels * 2 * c.frames / 25 + 3) & ~3ull);
  }
}

TEST_F(TracksTest, EightBitTracksCountHalfAndOversizedDeliveriesAreClamped) {
  VornMakeTrackState s8;
  VornMakeTrackDesc d8 = {1, 22050, 8, 1, 50, &src, Pull};
  Write(d8, 10, 1, &s8);
  EXPECT_EQ(s8.format & TRACK_16BIT, 0u);
  EXPECT_EQ(s8.pcm_total, 45 + src.asked / 2);

  src = Source();
  src.mode = 2;
  VornMakeTrackState s;
  VornMakeTrackDesc d = {1, 22050, 16, 1, 50, &src, Pull};
  Write(d, 10, 1, &s);
  EXPECT_EQ(s.pcm_total, 45 + src.asked);
}

}  // namespace
