// Re-muxing sound tracks: kept packets and video stay byte for byte, replaced, removed, delayed
// and added tracks, a new rate, cancel, and damaged input refused.
#include "vorn/compressor/mix.h"
#include "vorn/playback/audio/audio_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/alloc.h"
#include "tests/compressor/test_frames.h"
#include "vorn/compressor/job_internal.h"
#include "vorn/compressor/tracks.h"
#include "tests/compressor/vorn_parse.h"
#include "vornmake.h"

using namespace vorntest;

namespace {

// Runs VornMix over a small movie made afresh for each test and compares the output, parsed back
// into header, index, frames and packets, with the parsed input. The fixture encodes the movie
// with three sound tracks; tests then describe track changes in descriptors and pass them to Mix,
// MixInto or VornMix itself. The mixer reports through Status, which gathers error texts in
// g_errors and hands progress records to g_progress, where a nonzero answer cancels the mix. Both
// globals outlive a test, so SetUp resets them first. Refused or cancelled mixes are checked by
// the old target bytes, which must survive.
std::vector<std::string> g_errors;
// Empty means carry on. A test that stores a lambda here must keep the locals it captures alive
// for as long as a mix can call it.
std::function<int32_t(VornMixProgress*)> g_progress;

// Type 2 carries an error text; other types are taken as progress. VornMake gets this same
// callback in SetUp, where the job pointer need not be a VornMixProgress, so g_progress has to be
// empty while the input is being encoded.
int32_t Status(int32_t type, void* job, const char* text) {
  if (type == 2) {
    g_errors.push_back(text);
    return 0;
  }
  return g_progress ? g_progress(static_cast<VornMixProgress*>(job)) : 0;
}

// A sawtooth source that counts the 16-bit samples it has handed out. Tests read `at` to learn how
// much sound the mixer really asked for: at * 2 is the number of bytes, and 0 means the callback
// was not reached.
struct Tone {
  uint32_t step;
  uint64_t at = 0;
};

// `wanted` counts bytes, so half as many samples are written. Returning the full amount means the
// sound never runs dry, which leaves the length of a track to the mixer. The first sample of a
// fresh tone is 0 - 3000 = -3000, a value other tests look for.
uint32_t PullTone(void*, void* user, void* buffer, uint32_t wanted) {
  auto* t = static_cast<Tone*>(user);
  auto* pcm = static_cast<int16_t*>(buffer);
  for (uint32_t i = 0; i < wanted / 2; ++i, ++t->at)
    pcm[i] = int16_t((t->at * t->step) % 6000 - 3000);
  return wanted;
}

class MixTest : public ::testing::Test {
 protected:
  // Encodes the input with the library's own encoder. The job is opened for 10 frames but gets 7,
  // so the index has unused entries that a mix must carry over as zeros.
  void SetUp() override {
    g_errors.clear();
    g_progress = nullptr;
    input = dir / "in.vrn";
    output = dir / "out.vrn";
    // These live on the stack, which is enough because VornMakeClose ends the job before SetUp
    // returns.
    Tone tones[3] = {{11}, {23}, {37}};
    // Ids 1, 2 and 3 sit at positions 0, 1 and 2 of the file, so an id is one more than its
    // track's place in the parsed arrays. Rates, sample sizes and channel counts differ so that a
    // mixed-up track shows in its format.
    VornMakeTrackDesc tracks[3] = {
        {1, 22050, 16, 1, 40, &tones[0], PullTone},
        {2, 11025, 16, 2, 140, &tones[1], PullTone},
        {3, 8000, 8, 1, 20, &tones[2], PullTone},
    };
    VornMakeJob* job =
        VornMake(input.c_str(), 32 * 4, 32, 16, 10, 4, 0, 25, 1, 3, tracks, 3, Status);
    ASSERT_NE(job, nullptr);
    for (uint32_t n = 0; n < 7; ++n) {
      auto px = DrawFrame(32, 16, n);
      VornMakePutVideo(job, 1500, 6000, 0, px.data());
    }
    ASSERT_GT(VornMakeClose(job, 0), 0u);
    in_bytes = ReadAll(input);
    in = Parse(in_bytes);
    ASSERT_TRUE(in.ok);
    ASSERT_EQ(in.frames, 7u);
  }

  // Takes temporary descriptors, for tests that don't look at them afterwards. The mixer writes to
  // the descriptors, so a test that checks them calls MixInto with its own vector.
  uint32_t Mix(std::vector<VornMakeTrackDesc>&& d, int32_t delay = 0, uint32_t num = 0,
               uint32_t den = 0, uint32_t offset = 0, const std::string& from = "") {
    return MixInto(d, delay, num, den, offset, from);
  }
  // An empty `from` means the fixture's input, and num and den of 0 keep the input's frame rate.
  // The result is the size of the new file, or 0 when nothing was made.
  uint32_t MixInto(std::vector<VornMakeTrackDesc>& d, int32_t delay = 0, uint32_t num = 0,
                   uint32_t den = 0, uint32_t offset = 0, const std::string& from = "") {
    return VornMix((from.empty() ? input : from).c_str(), output.c_str(), offset, num, den, delay,
                   uint32_t(d.size()), d.data(), Status);
  }

  TempDir dir;
  std::string input, output;
  std::vector<uint8_t> in_bytes;
  VornFile in;
  // Sound for new tracks. It starts at 0 in each test but keeps counting across the mixes within
  // one.
  Tone fresh{101};
};

// Each case lists the track ids expected in the output and where each comes from. A replaced track
// stays at its old place and a new one goes to the end, whatever the order of the descriptors: the
// fourth case names 5 before 3, yet the ids come out as 2, 3, 5.
TEST_F(MixTest, ReplaceRemoveAndAddKeepEverythingElseByteForByte) {
  struct Case {
    const char* what;
    std::vector<VornMakeTrackDesc> descs;
    std::vector<uint32_t> ids;    // output track ids
    std::vector<int> from_input;  // per output track: input track copied, or -1 for new sound
  };
  Tone* t = &fresh;
  const Case cases[] = {
      {"replace 2", {{2, 22050, 16, 2, 50, t, PullTone}}, {1, 2, 3}, {0, -1, 2}},
      {"remove 2", {{2, 22050, 16, 2, 50, nullptr, nullptr}}, {1, 3}, {0, 2}},
      {"add 9", {{9, 16000, 16, 1, 50, t, PullTone}}, {1, 2, 3, 9}, {0, 1, 2, -1}},
      {"remove 1, add 5, replace 3, ignore an unused one without sound",
       {{1, 1, 16, 1, 0, nullptr, nullptr},
        {5, 8000, 16, 1, 0, t, PullTone},
        {3, 44100, 16, 2, 120, t, PullTone},
        {6, 8000, 16, 1, 0, nullptr, nullptr}},
       {2, 3, 5},
       {1, -1, -1}},
      // Input tracks are matched by id alone: a removal needs no sample rate.
      {"remove 2 by a descriptor of rate 0", {{2, 0, 16, 1, 0, nullptr, nullptr}}, {1, 3}, {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Mixing changes the sample rates, so it works on a copy and leaves the const case table as it
    // was.
    std::vector<VornMakeTrackDesc> d = c.descs;
    uint32_t size = MixInto(d);
    std::vector<uint8_t> b = ReadAll(output);
    ASSERT_EQ(size, b.size());
    for (auto& x : d) EXPECT_EQ(x.sample_rate, 0u);  // every descriptor is marked used
    VornFile o = Parse(b);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.magic, in.magic);
    // The size field leaves out the first 8 bytes of the file.
    EXPECT_EQ(o.size, b.size() - 8);
    EXPECT_EQ(o.frames, in.frames);
    EXPECT_EQ(o.index_count, in.index_count);
    EXPECT_EQ(o.ids, c.ids);
    EXPECT_EQ(o.rate_num, 25u);
    // Entry `frames` holds the end of the last frame, so the unused ones start one later: with 7
    // frames and room for 10, entries 8 to 10.
    for (uint32_t i = o.frames + 1; i <= o.index_count; ++i) EXPECT_EQ(o.index[i], 0u);
    uint32_t largest = 0;
    for (uint32_t f = 0; f < o.frames; ++f) {
      EXPECT_EQ(o.frame[f].key, in.frame[f].key);
      EXPECT_EQ(o.frame[f].video, in.frame[f].video) << f;
      // Bit 0 of an index entry is not part of the offset and is masked off before two neighbours
      // are subtracted to get a frame's size. The largest size is worked out anew because changed
      // tracks change the frames.
      largest = std::max(largest, (o.index[f + 1] & ~1u) - (o.index[f] & ~1u));
      for (size_t k = 0; k < c.from_input.size(); ++k) {
        if (c.from_input[k] >= 0) {
          EXPECT_EQ(o.frame[f].packets[k].bytes, in.frame[f].packets[c.from_input[k]].bytes);
        }
      }
    }
    EXPECT_EQ(o.largest, largest);
    for (size_t k = 0; k < c.from_input.size(); ++k) {
      if (c.from_input[k] >= 0) {
        EXPECT_EQ(o.formats[k], in.formats[c.from_input[k]]);
        EXPECT_EQ(o.largest_decoded[k], in.largest_decoded[c.from_input[k]]);
      } else {
        // New sound has no counterpart in the input, so its header value is checked against the
        // packets themselves: the largest decoded size of any frame. The total guards against a
        // track that is present but empty.
        uint64_t total = 0;
        uint32_t most = 0;
        for (uint32_t f = 0; f < o.frames; ++f) {
          total += o.frame[f].packets[k].decoded;
          most = std::max(most, o.frame[f].packets[k].decoded);
        }
        EXPECT_EQ(o.largest_decoded[k], most);
        EXPECT_GT(total, 0u);
      }
    }
    EXPECT_TRUE(g_errors.empty());
  }
}

// A positive delay is a frame number counted from 1, so the silence lasts delay - 1 frames; a
// negative one is in milliseconds, so -500 at 176400 bytes a second gives 88200 bytes. Results are
// cut down to whole multiples of 4.
TEST_F(MixTest, SilenceAmountsAndTheWrapper) {
  struct Case {
    int32_t delay;
    uint32_t bps, num, den;
    uint64_t bytes;
  };
  const Case cases[] = {
      {0, 176400, 25, 1, 0},         {1, 176400, 25, 1, 0},  // the first frame is not delayed
      {3, 176400, 25, 1, 14112},                             // 2 x 176400 / 25
      {-500, 176400, 25, 1, 88200},                          // milliseconds
      {2, 44100, 30000, 1001, 1468},  // 44100 x 1001 / 30000 = 1471.47, down to a multiple of 4
      {-1, 22050, 25, 1, 20},         // 22.05 -> 20
      // 2^16 frames of 2^31 seconds at 2^17 bytes a second: 2^64 bytes, capped rather than 0.
      {65537, 1u << 17, 1, 1u << 31, kSoundBytesCap},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DelaySilenceBytes(c.delay, c.bps, c.num, c.den), c.bytes) << c.delay;

  Tone t{1};
  VornMakeTrackState s = {};
  // 10 bytes are five 16-bit samples. A request for 16 bytes therefore crosses from silence into
  // sound within one call, and the remaining 6 bytes take three samples from the tone.
  s.silence_pending = 10;
  s.saved_callback = PullTone;
  s.saved_user_value = &t;
  // Filled with 99 so that the zeros checked below must have been written by the call.
  std::vector<int16_t> buf(8, 99);
  EXPECT_EQ(SilenceThenPull(nullptr, &s, buf.data(), 16), 16u);
  EXPECT_EQ(s.silence_pending, 0u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(buf[i], 0);
  EXPECT_EQ(buf[5], -3000);  // the caller's first sample follows the silence
  EXPECT_EQ(t.at, 3u);
}

TEST_F(MixTest, DelayedTrackStartsWithSilenceAndANewRateIsWritten) {
  // Id 9 is not in the input, so the track is appended and its packets are found at position 3.
  std::vector<VornMakeTrackDesc> d = {{9, 8000, 16, 1, 0, &fresh, PullTone}};
  ASSERT_GT(MixInto(d, -1000, 30, 1), 0u);
  VornFile o = Parse(ReadAll(output));
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.rate_num, 30u);
  EXPECT_EQ(o.rate_den, 1u);
  for (uint32_t f = 0; f < o.frames; ++f) EXPECT_EQ(o.frame[f].video, in.frame[f].video);
  // One second of silence (16000 bytes) comes before any of the caller's sound; the whole
  // track is cut to 7 frames at the new rate: 16000 x 7 / 30 = 3733 -> 3736 bytes.
  uint64_t total = 0;
  for (uint32_t f = 0; f < o.frames; ++f) total += o.frame[f].packets[3].decoded;
  EXPECT_EQ(total, 3736u);
  EXPECT_EQ(fresh.at, 0u);  // never reached: the silence covers the whole track
  // The playback decoder turns the new track back into silence.
  AudioDecoder* dec = AudioDecoderOpen(8000, 1, AUDIO_DECODER_DCT);
  ASSERT_NE(dec, nullptr);
  uint64_t decoded = 0;
  for (uint32_t f = 0; f < o.frames; ++f) {
    const Packet& pk = o.frame[f].packets[3];
    // A packet this short holds no sound. In longer ones the coded sound starts 8 bytes in.
    if (pk.bytes.size() <= 4) continue;
    const uint8_t* at = pk.bytes.data() + 8;
    const uint8_t* end = pk.bytes.data() + pk.bytes.size();
    while (at < end) {
      const int16_t* pcm = nullptr;
      uint32_t n = 0;
      // Each call decodes one piece and moves `at` past it, so a packet can hold several pieces.
      // `n` is in bytes.
      ASSERT_TRUE(AudioDecoderDecode(dec, &pcm, &n, at, end, &at));
      for (uint32_t i = 0; i < n / 2; ++i) ASSERT_EQ(pcm[i], 0) << i;
      decoded += n;
    }
  }
  AlignedFree(dec);
  // The decoder may give out more than the packets' decoded sizes add up to, so this is a lower
  // bound.
  EXPECT_GE(decoded, total);
}

// With no descriptors the mixer returns 0 and creates no file. A mix cancelled at frame 2 also
// returns 0, leaves the old target's bytes alone and removes what it had written so far.
TEST_F(MixTest, NothingToDoAndCancel) {
  EXPECT_EQ(VornMix(input.c_str(), output.c_str(), 0, 0, 0, 0, 0, nullptr, Status), 0u);
  EXPECT_FALSE(std::filesystem::exists(output));
  WriteAll(output, {4, 4});
  g_progress = [](VornMixProgress* p) { return p->frame_number == 2 ? 1 : 0; };
  EXPECT_EQ(Mix({{2, 8000, 16, 1, 0, nullptr, nullptr}}), 0u);
  EXPECT_EQ(ReadAll(output), (std::vector<uint8_t>{4, 4}));
  auto names = dir.Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"in.vrn", "out.vrn"}));
}

TEST_F(MixTest, ANewTrackFromADescriptorOfRate0IsRefused) {
  WriteAll(output, {4});
  // The callback is what makes rate 0 an error here: the same descriptor without one is a plain
  // removal and is accepted.
  std::vector<VornMakeTrackDesc> d = {{2, 0, 16, 1, 0, &fresh, PullTone}};
  EXPECT_EQ(MixInto(d), 0u);
  EXPECT_EQ(g_errors,
            std::vector<std::string>{"A sound track's sample rate must lie between 1 and 65535."});
  EXPECT_EQ(ReadAll(output), std::vector<uint8_t>{4});
  EXPECT_EQ(fresh.at, 0u);
}

// A frame rate whose frames last for ages asks every new track for more sound per frame than
// a packet can carry (2^32 - 1 seconds a frame: about 9 x 10^12 bytes of 8 kHz PCM in frame 1).
TEST_F(MixTest, AFrameRateNoTrackCouldFollowIsRefusedAtOnce) {
  // Bytes 28 and 32 of the header hold the numerator and denominator of the frame rate, so each
  // frame of this copy lasts 2^32 - 1 seconds.
  std::vector<uint8_t> slow = in_bytes;
  PutU32(slow, 28, 1);
  PutU32(slow, 32, 0xFFFFFFFFu);
  const std::string slow_name = dir / "slow.vrn";
  WriteAll(slow_name, slow);
  const std::string refusal =
      "The frame rate is too low for sound: one frame would hold more than 64 MB of it.";
  struct Case {
    const char* what;
    std::string from;
    uint32_t num, den;
  };
  const Case cases[] = {
      {"rate of the input", slow_name, 0, 0},
      {"new rate", input, 1, 0xFFFFFFFFu},
      {"new rate of 262 s a frame at 256 kB/s", input, 1, 262},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_errors.clear();
    WriteAll(output, {4});
    // 65535 samples of 4 bytes make 262140 bytes a second, and 262 seconds of that are 68680680
    // bytes. That puts the last case just above 64 MB, close to the limit, while the other two are
    // far beyond it.
    std::vector<VornMakeTrackDesc> d = {{2, 65535, 16, 2, 0, &fresh, PullTone}};
    EXPECT_EQ(MixInto(d, 0, c.num, c.den, 0, c.from), 0u);
    EXPECT_EQ(g_errors, std::vector<std::string>{refusal});
    EXPECT_EQ(ReadAll(output), std::vector<uint8_t>{4});
    EXPECT_EQ(fresh.at, 0u);
  }
  // Removing a track codes no sound: the slow file mixes.
  g_errors.clear();
  EXPECT_GT(Mix({{2, 0, 16, 1, 0, nullptr, nullptr}}, 0, 0, 0, 0, slow_name), 0u);
  EXPECT_TRUE(g_errors.empty());
}

// Frames of 100 s carry 1.6 MB of 8 kHz sound each: a mix can be cancelled, and stops at the
// index's limit, inside such a frame.
TEST_F(MixTest, CancelAndTheSizeLimitAreCheckedWithinAFrame) {
  // 8000 samples of 2 bytes a second, for 100 seconds: 1600000 bytes. Both halves of the test
  // require less than half of this to have been pulled.
  const uint64_t frame_sound = 16000 * 100;
  {
    WriteAll(output, {4});
    int reports_of_frame_1 = 0;
    // Lets the first report of frame 1 pass and cancels at the second, which can come only if the
    // mixer also reports while it is still coding that frame.
    g_progress = [&](VornMixProgress* p) {
      return p->frame_number == 1 && ++reports_of_frame_1 == 2 ? 1 : 0;
    };
    Tone t{3};
    EXPECT_EQ(Mix({{2, 8000, 16, 1, 0, &t, PullTone}}, 0, 1, 100), 0u);
    EXPECT_EQ(reports_of_frame_1, 2);
    EXPECT_LT(t.at * 2, frame_sound / 2);  // frame 1 was left long before its end
    EXPECT_EQ(ReadAll(output), std::vector<uint8_t>{4});
  }
  {
    // The lambda refers to the counter of the block above, which is gone by now, so it must be
    // dropped before the next mix.
    g_progress = nullptr;
    g_errors.clear();
    const uint64_t saved = g_largest_offset;
    // Leaves room for 20000 bytes beyond the input, which the new sound uses up early in the
    // frame. The limit is a global, so it is put back right after the mix for the tests that
    // follow.
    g_largest_offset = in_bytes.size() + 20000;  // stands in for the 4 GiB of the index
    Tone t{3};
    const uint32_t size = Mix({{2, 8000, 16, 1, 0, &t, PullTone}}, 0, 1, 100);
    g_largest_offset = saved;
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(g_errors, std::vector<std::string>{
                            "The Vorn file would reach 4 GB, which its frame index can't address."});
    EXPECT_LT(t.at * 2, frame_sound / 2);
    EXPECT_EQ(ReadAll(output), std::vector<uint8_t>{4});
  }
  auto names = dir.Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"in.vrn", "out.vrn"}));
}

// Mixing in place keeps the movie's permission bits; a movie its user made read-only is not
// replaced, and the result is kept under the temporary name.
TEST_F(MixTest, AReplacedTargetKeepsItsPermissionsAndAReadOnlyOneStays) {
  // With this mask a file created in the ordinary way would not end up as 0600 by chance: 0666
  // would become 0644. Finding 0600 afterwards shows that the mode was taken over from the old
  // file.
  const mode_t old_mask = umask(022);
  ASSERT_EQ(chmod(input.c_str(), 0600), 0);
  std::vector<VornMakeTrackDesc> d = {{1, 0, 16, 1, 0, nullptr, nullptr}};
  ASSERT_GT(VornMix(input.c_str(), input.c_str(), 0, 0, 0, 0, 1, d.data(), Status), 0u);
  struct stat st;
  ASSERT_EQ(stat(input.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Parse(ReadAll(input)).ids, (std::vector<uint32_t>{2, 3}));

  const std::vector<uint8_t> before = ReadAll(input);
  ASSERT_EQ(chmod(input.c_str(), 0444), 0);
  d = {{2, 0, 16, 1, 0, nullptr, nullptr}};
  // Success and an error report come together here: the size is nonzero because the new movie is
  // complete, and g_errors tells where it was left.
  const uint32_t size = VornMix(input.c_str(), input.c_str(), 0, 0, 0, 0, 1, d.data(), Status);
  umask(old_mask);
  EXPECT_GT(size, 0u);
  EXPECT_EQ(ReadAll(input), before);
  ASSERT_EQ(g_errors.size(), 1u);
  EXPECT_EQ(g_errors[0], "Vorn couldn't overwrite, '" + input +
                             "', so the new Vorn file is called: '" + input + ".tmp'.");
  const std::vector<uint8_t> kept = ReadAll(input + ".tmp");
  EXPECT_EQ(kept.size(), size);
  EXPECT_EQ(Parse(kept).ids, (std::vector<uint32_t>{3}));
}

// A FIFO or a device as input must not block the mixer: it is refused like a missing file. In a
// child with an alarm, so that a hang fails the test instead of stopping the run.
TEST_F(MixTest, AFifoOrADeviceAsInputIsRefusedWithoutBlocking) {
  const std::string fifo = dir / "fifo.vrn";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& from : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(from);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child works on its own copy of the globals and reports through its exit status. It
    // leaves with _exit so that it neither returns into the test runner nor removes the temporary
    // directory the parent still uses.
    if (pid == 0) {
      alarm(60);
      g_errors.clear();
      std::vector<VornMakeTrackDesc> d = {{1, 0, 16, 1, 0, nullptr, nullptr}};
      const uint32_t got = MixInto(d, 0, 0, 0, 0, from);
      _exit(got == 0 && g_errors == std::vector<std::string>{"Couldn't open input Vorn file."}
                ? 0
                : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    // An alarm that goes off kills the child by signal, so it has not exited normally. That tells
    // a hang apart from a wrong answer, which gives status 1.
    ASSERT_TRUE(WIFEXITED(st)) << "the mixer blocked";
    EXPECT_EQ(WEXITSTATUS(st), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(MixTest, ProgressRecordAndAnEmbeddedInput) {
  // The movie starts at byte 100, and that offset is passed to the mixer. Index offsets in the
  // movie count from its own start, so the 0xEE filler would show up in the frames if the offset
  // were left out of a read.
  std::vector<uint8_t> wrapped(100 + in_bytes.size(), 0xEE);
  std::copy(in_bytes.begin(), in_bytes.end(), wrapped.begin() + 100);
  std::string embedded = dir / "player_with_movie";
  WriteAll(embedded, wrapped);
  std::vector<uint32_t> frames_seen;
  g_progress = [&](VornMixProgress* p) {
    frames_seen.push_back(p->frame_number);
    EXPECT_EQ(p->width, 32u);
    EXPECT_EQ(p->height, 16u);
    EXPECT_EQ(p->frame_count, 7u);
    // This is the size of the whole file, with the 100 bytes in front of the movie.
    EXPECT_EQ(p->input_size, wrapped.size());
    EXPECT_STREQ(p->output_name, output.c_str());
    EXPECT_NE(p->first_changed_track, nullptr);
    return 0;
  };
  ASSERT_GT(Mix({{3, 8000, 16, 1, 0, nullptr, nullptr}}, 0, 0, 0, 100, embedded), 0u);
  // One report per frame, counted from 0. Frames this short need no further reports inside them,
  // unlike the 100 s frames above.
  EXPECT_EQ(frames_seen, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
  VornFile o = Parse(ReadAll(output));
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.tracks, 2u);
  for (uint32_t f = 0; f < o.frames; ++f) EXPECT_EQ(o.frame[f].video, in.frame[f].video);
}

// The input is still being read while the output grows, so the new movie has to go elsewhere until
// it is complete. The directory listing at the end shows that no second file stays behind.
TEST_F(MixTest, MixingAFileOntoItself) {
  std::vector<VornMakeTrackDesc> d = {{1, 8000, 16, 1, 0, nullptr, nullptr}};
  ASSERT_GT(VornMix(input.c_str(), input.c_str(), 0, 0, 0, 0, 1, d.data(), Status), 0u);
  VornFile o = Parse(ReadAll(input));
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.ids, (std::vector<uint32_t>{2, 3}));
  for (uint32_t f = 0; f < o.frames; ++f) {
    EXPECT_EQ(o.frame[f].video, in.frame[f].video);
    EXPECT_EQ(o.frame[f].packets[0].bytes, in.frame[f].packets[1].bytes);
  }
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.vrn"});
}

TEST_F(MixTest, DamagedInputIsRefused) {
  // The index follows a 44-byte header and 12 bytes for each track, so with three tracks entry i
  // lies at 80 + 4 * i. The damage below reaches entry 2 at +8 and entry 7, the end of the last
  // frame, at +28.
  const uint32_t tables = 44 + 12 * in.tracks;
  const uint32_t first = in.index[0] & ~1u;
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  // Each entry breaks one rule in a fresh copy, so a refusal can be put down to that rule. The
  // first word of a frame is the length of its first sound packet, which is what the oversized
  // packet case overwrites.
  const Case cases[] = {
      {"revision j", [](auto& b) { b[3] = 'j'; }},
      {"short header", [](auto& b) { b.resize(40); }},
      {"huge track count", [](auto& b) { PutU32(b, 40, 0x40000000); }},
      {"huge index count", [](auto& b) { PutU32(b, 16, 0xFFFFFFFF); }},
      {"more frames than index entries", [](auto& b) { PutU32(b, 8, 11); }},
      {"rate numerator 0", [](auto& b) { PutU32(b, 28, 0); }},
      {"index going backwards", [&](auto& b) { PutU32(b, tables + 8, first); }},
      {"index before the tables", [&](auto& b) { PutU32(b, tables, 8); }},
      {"index past the end", [&](auto& b) { PutU32(b, tables + 28, uint32_t(b.size() + 4)); }},
      {"packet longer than its frame", [&](auto& b) { PutU32(b, first, 0x7FFFFFF0); }},
      {"truncated file", [](auto& b) { b.resize(b.size() - 10); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = in_bytes;
    c.damage(b);
    std::string bad = dir / "bad.vrn";
    WriteAll(bad, b);
    WriteAll(output, {1});
    g_errors.clear();
    EXPECT_EQ(Mix({{2, 8000, 16, 1, 0, nullptr, nullptr}}, 0, 0, 0, 0, bad), 0u);
    EXPECT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(ReadAll(output), std::vector<uint8_t>{1});
    EXPECT_EQ(dir.Names().size(), 3u);  // in, bad, out: no temporary left behind
  }
  g_errors.clear();
  EXPECT_EQ(Mix({{2, 8000, 16, 1, 0, nullptr, nullptr}}, 0, 0, 0, 0, dir / "missing.vrn"), 0u);
  EXPECT_EQ(g_errors, std::vector<std::string>{"Couldn't open input Vorn file."});
}

// Random damage anywhere in the tables or the first frames: the mixer either refuses the file
// or writes one whose container holds together; it never reads or writes out of bounds.
TEST_F(MixTest, RandomDamageNeverEscapes) {
  std::mt19937 rng(77);
  // Ends where frame 3 begins, so hits fall on the header, the tables and frames 0 to 2, and not
  // on later picture data, where damage would tell little about the container.
  const uint32_t region = std::min<uint32_t>(uint32_t(in_bytes.size()), (in.index[3] & ~1u));
  const std::string bad = dir / "rnd.vrn";
  for (int round = 0; round < 150; ++round) {
    std::vector<uint8_t> b = in_bytes;
    const int flips = 1 + int(rng() % 4);
    for (int k = 0; k < flips; ++k) {
      const uint32_t at = rng() % region;
      // One hit in three sets the whole byte, which makes lengths and offsets huge; the others
      // flip a single bit, which gives values that are only slightly wrong. The fixed seed makes a
      // failing round repeatable.
      b[at] = rng() % 3 == 0 ? uint8_t(0xFF) : uint8_t(b[at] ^ (1u << (rng() % 8)));
    }
    WriteAll(bad, b);
    std::vector<VornMakeTrackDesc> d = {{2, 8000, 16, 1, 0, &fresh, PullTone}};
    const uint32_t size = MixInto(d, 0, 0, 0, 0, bad);
    if (size != 0) {
      std::vector<uint8_t> out = ReadAll(output);
      ASSERT_EQ(size, out.size());
      EXPECT_TRUE(Parse(out).ok) << round;
    }
  }
}

}  // namespace
