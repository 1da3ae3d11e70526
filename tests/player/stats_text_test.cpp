// The statistics line and the summary text, against answers worked out by hand.
#include "programs/vornplay/stats_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vornplay {
namespace {

TEST(StatisticsLine, KnownAnswers) {
  struct {
    LiveStats st;
    const char* text;
  } cases[] = {
      // 25 frames in 1000 ms: 25.0 fps; fill 49 of 99 wanted: (50*1000/100 + 5)/10 = 50%.
      {{/*frame*/ 40, 25, 1, /*frames*/ 25, /*ms*/ 1000, /*video*/ 123, /*audio*/ 50, /*frame read*/ 30,
        /*idle*/ 20, /*busy*/ 10, /*wait*/ 400, /*wanted*/ 99, /*fill*/ 49, /*rate*/ 150000},
       "Fr: 40, FPS: 25.0, Buf: 50%, Vid: 12%, Aud: 5%, Blit: 40%, Read: 5%, Back: 1%, Rate: 150000"},
      // 7 frames in 300 ms: 70000/300 = 233 -> 23.3; fill 0 of 0: 1000/1 -> 100%.
      {{1, 0, 0, 7, 300, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "Fr: 1, FPS: 23.3, Buf: 100%, Vid: 0%, Aud: 0%, Blit: 0%, Read: 0%, Back: 0%, Rate: 0"},
      // Rounding of the buffer: (2*1000/3 + 5)/10 = (666 + 5)/10 = 67.
      {{2, 0, 0, 1, 1000, 0, 0, 0, 0, 0, 0, 2, 1, 0},
       "Fr: 2, FPS: 1.0, Buf: 67%, Vid: 0%, Aud: 0%, Blit: 0%, Read: 0%, Back: 0%, Rate: 0"},
      // Large counts do not wrap: 500000 frames * 10000 exceeds 32 bits.
      {{9, 0, 0, 500000, 1000, 0, 0, 0, 0, 0, 0, 0, 4000000000u, 0},
       "Fr: 9, FPS: 500000.0, Buf: 400000000100%, Vid: 0%, Aud: 0%, Blit: 0%, Read: 0%, Back: 0%, Rate: 0"},
      // An empty history counts as 1 ms rather than dividing by zero.
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "Fr: 0, FPS: 0.0, Buf: 100%, Vid: 0%, Aud: 0%, Blit: 0%, Read: 0%, Back: 0%, Rate: 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, FormatStatisticsLine(c.st));
}

TEST(StatisticsLine, SampleIsTheWidestLineShape) {
  EXPECT_EQ(100u, std::string(kStatisticsSample).size());
}

PlaybackSummary TwoSecondsOfFifty() {
  PlaybackSummary s{};
  s.width = 320;
  s.height = 240;
  s.total_time = 2000;
  s.file_rate_num = 25;
  s.file_rate_den = 1;
  s.rate_num = 30000;
  s.rate_den = 1001;
  s.open_time = 65000;
  s.frames = 100;
  s.frames_decoded = 50;
  s.skipped_frames = 3;
  s.underruns = 1;
  s.wait_total = 250;
  s.frame_read_time = 10;
  s.video_decode_time = 1234;
  s.audio_decode_time = 1;
  s.idle_read_time = 2000;
  s.busy_read_time = 0;
  s.read_rate = 1000000;
  s.longest_gap = 120;
  s.second_gap = 80;
  s.longest_gap_frame = 17;
  s.second_gap_frame = 33;
  s.data_rate = 150000;
  s.average_frame = 6000;
  s.memory = 1500000;
  s.ring_size = 800000;
  s.highest_fill = 700000;
  s.largest_span = 190000;
  s.span_start = 5;
  return s;
}

TEST(PlaybackSummaryText, WholeTextKnownAnswer) {
  SummaryDisplay d{"DIB Section", 1280, 1024, 32};
  std::optional<std::string> t = BuildPlaybackSummary(TwoSecondsOfFifty(), d);
  ASSERT_TRUE(t);
  EXPECT_EQ(
      "Video: 320 x 240 at 25.0 frames/sec\n"
      "Total frames: 100\n\n"
      "Total frames played: 50\n"
      "Frame rate played: 29.9 frames/sec\n"
      "Frame rate obtained: 25.0 frames/sec\n"
      "Skipped frames: 0\n"
      "Skipped blits: 3\n"
      "Sound skips: 1\n\n"
      "Percentage spent decompressing video: 61.7\n"
      "Percentage spent decompressing audio: 0.0\n"
      "Percentage spent blitting: 12.5\n"
      "Percentage spent reading: 0.5\n"
      "Percentage spent reading while idle: 100.0\n"
      "Percentage spent reading in background: 0.0\n"
      "Speed of playback device: 1000000 bytes/sec\n\n"
      "Total playback time: 2 seconds\n"
      "Total open time: 1 minute 5 seconds\n"
      "Slowest frame: 17 (8.3 frames/sec)\n"  // 10000 / 120 ms = 83 tenths
      "Second slowest frame: 33 (12.5 frames/sec)\n\n"
      "Average data rate: 150000\n"
      "Average frame size: 6000\n"
      "Peak data rate: 190000 bytes/sec (frame: 5)\n\n"
      "Total memory used: 1500000\n"
      "Total input memory: 800000\n"
      "Highest input memory used: 700000\n\n"
      "Blitting style: DIB Section\n"
      "Video mode: 1280 x 1024 at 32 bits\n",
      *t);
}

TEST(PlaybackSummaryText, EdgeCases) {
  SummaryDisplay d{"DIB Section", 640, 480, 32};
  PlaybackSummary s = TwoSecondsOfFifty();

  // No decoded frame: no summary at all.
  s.frames_decoded = 0;
  EXPECT_FALSE(BuildPlaybackSummary(s, d));

  // One frame: no second-slowest line; a gap of 0 counts as 1 ms (10000 -> 1000.0).
  s.frames_decoded = 1;
  s.longest_gap = 0;
  std::string one = *BuildPlaybackSummary(s, d);
  EXPECT_EQ(std::string::npos, one.find("Second slowest"));
  EXPECT_NE(std::string::npos, one.find("Slowest frame: 17 (1000.0 frames/sec)\n\nAverage data rate"));

  // A rate part of 0 plays as fast as possible.
  s = TwoSecondsOfFifty();
  s.rate_num = 0;
  s.rate_den = 0;
  EXPECT_NE(std::string::npos, BuildPlaybackSummary(s, d)->find("Frame rate played: As fast as possible\n"));

  // About five hours at 30 fps: frames x 10000 and times x 1000 pass 32 bits and must not wrap.
  s = TwoSecondsOfFifty();
  s.total_time = 18000000;
  s.frames_decoded = 540000;
  s.video_decode_time = 9000000;
  std::string big = *BuildPlaybackSummary(s, d);
  EXPECT_NE(std::string::npos, big.find("Frame rate obtained: 30.0 frames/sec\n")) << big;
  EXPECT_NE(std::string::npos, big.find("decompressing video: 50.0\n")) << big;
  EXPECT_NE(std::string::npos, big.find("Total playback time: 5 hours 0 minutes\n")) << big;

  // A summary taken within the first millisecond divides by 1 rather than 0: 50 x 10000.
  s = TwoSecondsOfFifty();
  s.total_time = 0;
  s.file_rate_den = 0;
  std::string zero = *BuildPlaybackSummary(s, d);
  EXPECT_NE(std::string::npos, zero.find("Frame rate obtained: 50000.0 frames/sec\n")) << zero;
}

}  // namespace
}  // namespace vornplay
