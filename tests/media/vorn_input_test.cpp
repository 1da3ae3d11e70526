// The Vorn input additions on movies made by our compressor: key-frame search, seeking
// (checked against plain sequential decoding), whole-frame copy and per-track audio.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "media/vorn_input.h"
#include "tests/support/media_files.h"
#include "tests/support/movie_builder.h"
#include "vorn/playback/frame_loop.h"
#include "vorn/playback/movie.h"
#include "vorn/playback/sound_track.h"

using namespace media_test;

namespace {

constexpr uint32_t kOpen = MOVIE_OPEN_NO_BACKGROUND_READ | MOVIE_OPEN_DECODE_ALPHA;
constexpr uint32_t kW = 32, kH = 16;

// Decodes the current frame and copies it whole as 32-bit pixels.
std::vector<uint8_t> DecodeAndCopy(Movie* m) {
  std::vector<uint8_t> px(size_t(kW) * kH * 4, 0xEE);
  EXPECT_EQ(MovieDecodeFrame(m), 0);
  MovieCopyWholeFrame(m, px.data(), int32_t(kW * 4), int32_t(kH), 0, 0, 5 | 0x80000000u);
  return px;
}

class VornInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    VornSpec s;
    s.width = kW;
    s.height = kH;
    s.frames = 70;
    s.rate_num = 15;
    s.key_frames = {1, 30, 60};
    s.target_bytes = 300;
    SoundSpec t;
    t.id = 9;
    t.rate = 8000;
    s.tracks = {t};
    ASSERT_TRUE(MakeVorn(*dir_ / "keys.vrn", s));
    // Frame k of a sequential decode, the oracle of every seek.
    Movie* m = MovieOpen((*dir_ / "keys.vrn").c_str(), kOpen);
    ASSERT_NE(m, nullptr);
    frames_ = new std::vector<std::vector<uint8_t>>;
    for (uint32_t k = 1; k <= 70; ++k) {
      frames_->push_back(DecodeAndCopy(m));
      MovieAdvance(m);
    }
    MovieClose(m);
  }
  static void TearDownTestSuite() {
    delete frames_;
    delete dir_;
  }
  Movie* Open(uint32_t flags = kOpen) { return MovieOpen((*dir_ / "keys.vrn").c_str(), flags); }
  const std::vector<uint8_t>& Frame(uint32_t k) { return (*frames_)[k - 1]; }

  static TempDir* dir_;
  static std::vector<std::vector<uint8_t>>* frames_;
};
TempDir* VornInput::dir_ = nullptr;
std::vector<std::vector<uint8_t>>* VornInput::frames_ = nullptr;

TEST_F(VornInput, KeyFramesComeWhereTheyWereAsked) {
  Movie* m = Open();
  ASSERT_NE(m, nullptr);
  for (uint32_t k = 1; k <= 70; ++k) EXPECT_EQ(m->frame_index[k - 1] & 1, k == 1 || k == 30 || k == 60 ? 1u : 0u) << k;
  struct Case {
    uint32_t n, mode, result;
  };
  const Case cases[] = {
      {45, 0, 30}, {45, 1, 60}, {45, 2, 30}, {30, 0, 30}, {30, 0x80, 1}, {30, 0x81, 60}, {30, 0x82, 1},
      {2, 0, 1},   {1, 0x80, 1}, {65, 1, 0},  {65, 2, 60}, {44, 2, 30},   {46, 2, 60},   {70, 0, 60},
      {50, 3, 0},  {0, 0, 1},   {31, 0x82, 30},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MovieFindKeyFrame(c.n, c.mode, m), c.result) << "frame " << c.n << " mode " << c.mode;
  EXPECT_EQ(MovieFindKeyFrame(5, 0, nullptr), 0u);
  MovieClose(m);
}

TEST_F(VornInput, SeekGivesTheFrameASequentialDecodeGives) {
  Movie* m = Open();
  ASSERT_NE(m, nullptr);
  // Forward across a key frame, backward, to the last frame, to the same frame again.
  struct Step {
    uint32_t target, flags, frames_decoded;  // frames the seek decodes before the target
  };
  const Step steps[] = {{45, 0, 15}, {50, 0, 4}, {12, 0, 11}, {70, 0, 10}, {31, 0, 1}, {2, 0, 1}, {1, 1, 0}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.target);
    const uint32_t before = m->frames_decoded;
    MovieSeek(m, s.target, s.flags);
    EXPECT_EQ(m->current_frame, int32_t(s.target));
    EXPECT_EQ(m->frames_decoded - before, s.frames_decoded);
    EXPECT_EQ(DecodeAndCopy(m), Frame(s.target));
    MovieAdvance(m);
  }
  // The current frame: nothing happens. Frame 0 means frame 1.
  MovieSeek(m, 10, 0);
  const uint32_t decoded = m->frames_decoded;
  MovieSeek(m, 10, 0);
  EXPECT_EQ(m->frames_decoded, decoded);
  MovieSeek(m, 0, 0);
  EXPECT_EQ(m->current_frame, 1);
  EXPECT_EQ(DecodeAndCopy(m), Frame(1));
  MovieSeek(m, 1000, 0);
  EXPECT_EQ(m->current_frame, 70);
  MovieSeek(nullptr, 5, 0);
  MovieClose(m);
}

TEST_F(VornInput, AJumpWithoutDecodingDoesNotLeaveAStaleReference) {
  Movie* m = Open();
  ASSERT_NE(m, nullptr);
  (void)DecodeAndCopy(m);
  MovieSeek(m, 40, MOVIE_SEEK_KEY | MOVIE_SEEK_NO_PREROLL);  // frame 40 is not a key frame
  EXPECT_EQ(m->current_frame, 40);
  MovieSeek(m, 45, 0);  // must start again at key frame 30, not go on from 40
  EXPECT_EQ(DecodeAndCopy(m), Frame(45));
  MovieClose(m);
}

// A sound back-end that takes the tracks and plays nothing, so that the movie has active
// sound tracks and seeks pre-roll.
int SilentOpen(SoundTrack* t, uint32_t, uint32_t, uint32_t, uint32_t, Movie*) {
  std::memset(static_cast<void*>(t), 0, sizeof *t);
  t->self_fed = 1;
  return 1;
}
SoundTrackOpen SilentProvider(void*) { return SilentOpen; }

TEST_F(VornInput, WithSoundPlayingASeekPrerollsOneSecond) {
  ASSERT_NE(SetSoundOutput(SilentProvider, nullptr), 0);
  const uint32_t ids[] = {9};
  ASSERT_TRUE(SetPendingTrackIds(ids, 1));
  Movie* m = Open(kOpen | MOVIE_OPEN_TRACK_LIST);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->active_tracks, 1u);
  struct Step {
    uint32_t target, flags, from;  // first frame the seek decodes
  };
  // 15 frames per second: one second is 15 frames before the target.
  const Step steps[] = {{45, 0, 30}, {35, 0, 20}, {10, 0, 1}, {65, MOVIE_SEEK_NO_PREROLL, 60}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.target);
    MovieSeek(m, 1, MOVIE_SEEK_KEY | MOVIE_SEEK_NO_PREROLL);
    const uint32_t before = m->frames_decoded;
    MovieSeek(m, s.target, s.flags);
    EXPECT_EQ(m->frames_decoded - before, s.target - s.from);
    EXPECT_EQ(m->decode_video, 1u);
    EXPECT_EQ(DecodeAndCopy(m), Frame(s.target));
  }
  MovieClose(m);
  SetSoundOutput(nullptr, nullptr);
}

TEST_F(VornInput, WholeFrameCopyFollowsTheSource) {
  Movie* m = Open();
  ASSERT_NE(m, nullptr);
  // The copy is close to the compressed source pixels (a lossy codec: a loose bound).
  const std::vector<uint8_t> px = DecodeAndCopy(m);
  uint64_t error = 0;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      const uint32_t s = SourcePixel(0, x, y, false);
      for (int c = 0; c < 3; ++c) error += std::abs(int(px[(y * kW + x) * 4 + c]) - int((s >> (8 * c)) & 0xFF));
    }
  EXPECT_LT(double(error) / (kW * kH * 3), 12.0);
  MovieClose(m);
}

TEST_F(VornInput, TrackReadDeliversEachFramesSound) {
  VornSpec s;
  s.width = 16;
  s.height = 16;
  s.frames = 30;
  s.rate_num = 10;
  SoundSpec t16, t8, stereo;
  t16.id = 1;
  t8.id = 2;
  t8.bits = 8;
  stereo.id = 3;
  stereo.channels = 2;
  stereo.compression = 150;  // real-DFT variant
  s.tracks = {t16, t8, stereo};
  ASSERT_TRUE(MakeVorn(*dir_ / "sound.vrn", s));
  Movie* m = MovieOpen((*dir_ / "sound.vrn").c_str(), kOpen);
  ASSERT_NE(m, nullptr);
  MovieTrack* a = MovieTrackOpen(m, 0);
  MovieTrack* b = MovieTrackOpen(m, 1);
  MovieTrack* c = MovieTrackOpen(m, 2);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->bits, 16u);
  EXPECT_EQ(b->bits, 8u);
  EXPECT_EQ(c->channels, 2u);
  EXPECT_EQ(a->sample_rate, 22050u);
  EXPECT_EQ(MovieTrackOpen(m, 3), nullptr);
  std::vector<int16_t> all16;
  std::vector<uint8_t> all8;
  uint64_t stereo_bytes = 0;
  for (uint32_t f = 1; f <= 30; ++f) {
    std::vector<uint8_t> p16(a->buffer_size + 64, 0xCD), p8(b->buffer_size + 64, 0xCD), ps(c->buffer_size + 64, 0xCD);
    const uint32_t n16 = MovieTrackRead(a, p16.data()), n8 = MovieTrackRead(b, p8.data());
    stereo_bytes += MovieTrackRead(c, ps.data());
    ASSERT_LE(n16, a->buffer_size);
    ASSERT_LE(n8, b->buffer_size);
    EXPECT_EQ(p16[a->buffer_size], 0xCD);  // nothing past the buffer
    EXPECT_EQ(n8 * 2, n16) << "frame " << f;
    for (uint32_t i = 0; i < n16 / 2; ++i) {
      int16_t v;
      std::memcpy(&v, &p16[2 * i], 2);
      all16.push_back(v);
      // The 8-bit track carries the same sound: its sample is the 16-bit sample's high byte
      // minus 128.
      EXPECT_EQ(p8[i], uint8_t((uint16_t(v) >> 8) ^ 0x80)) << "frame " << f << " sample " << i;
    }
    MovieAdvance(m);
  }
  // Three seconds of sound, about as loud as the sine that went in (amplitude 9000).
  EXPECT_NEAR(double(all16.size()), 3.0 * 22050, 22050 * 0.1);
  EXPECT_NEAR(double(stereo_bytes), 3.0 * 22050 * 4, 22050 * 4 * 0.1);
  double energy = 0;
  for (size_t i = all16.size() / 4; i < all16.size(); ++i) energy += double(all16[i]) * all16[i];
  EXPECT_NEAR(std::sqrt(energy / double(all16.size() - all16.size() / 4)), 9000 / std::sqrt(2.0), 900);
  MovieTrackClose(a);
  MovieTrackClose(b);
  MovieTrackClose(c);
  MovieTrackClose(nullptr);
  MovieClose(m);
}

TEST(VornInputPackets, EightBitHalvesTheCountAndAnEmptyPacketGivesNothing) {
  movie_builder::Spec spec;
  spec.tracks = {{1000, 8000 | TRACK_RDFT, 5}, {0, 8000, 6}};
  const std::vector<uint8_t> block = movie_builder::SilentAudioBlock(8000, 1, false);
  std::vector<uint8_t> blocks = block;
  blocks.insert(blocks.end(), block.begin(), block.end());
  spec.frames = movie_builder::PatternFrames(3, 64);
  spec.frames[0].packets = {movie_builder::AudioPacket(1000, blocks)};
  spec.frames[1].packets = {{}};                                          // L = 0
  spec.frames[2].packets = {movie_builder::AudioPacket(0xFFFFFF, blocks)};  // count beyond the track
  const std::string path = movie_builder::WriteTemp(movie_builder::Build(spec), "packets.vrn");
  Movie* m = MovieOpen(path.c_str(), kOpen);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(MovieTrackOpen(m, 1), nullptr);  // neither coding bit: not a sound track
  MovieTrack* t = MovieTrackOpen(m, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->buffer_size, 500u);
  std::vector<uint8_t> out(600, 0x11);
  EXPECT_EQ(MovieTrackRead(t, out.data()), 500u);
  for (uint32_t i = 0; i < 500; ++i) ASSERT_EQ(out[i], 0x80) << i;  // silence
  EXPECT_EQ(out[500], 0x11);
  MovieAdvance(m);
  EXPECT_EQ(MovieTrackRead(t, out.data()), 0u);
  MovieAdvance(m);
  std::fill(out.begin(), out.end(), 0x11);
  EXPECT_LE(MovieTrackRead(t, out.data()), 500u);
  EXPECT_EQ(out[500], 0x11);
  MovieTrackClose(t);
  MovieClose(m);
}

}  // namespace
