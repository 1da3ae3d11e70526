/*
 * Turns playback counters into two texts: a short live line and a longer summary. Both work in
 * whole numbers, scaling up before dividing so that a decimal place survives without floating
 * point. Results are cut off, not rounded, except for the buffer percentage. Divisors that may be
 * 0 are replaced by 1 or tested first.
 */
#include "programs/vornplay/stats_text.h"

#include <cstdio>

#include "core/switches.h"

namespace vornplay {
namespace {

// A divisor that is never 0: a summary or history of no measurable time counts as 1 ms.
uint64_t NonZero(uint64_t v) { return v ? v : 1; }

// One decimal place: v / 10 "." v % 10.
std::string Tenths(uint64_t v) { return std::to_string(v / 10) + "." + std::to_string(v % 10); }

// Gives a percentage with one decimal: 250 of 2000 is 250 * 1000 / 2000 = 125, shown as "12.5".
std::string Per1000(uint64_t part, uint64_t total) { return Tenths(part * 1000 / NonZero(total)); }

}  // namespace

std::string FormatStatisticsLine(const LiveStats& st) {
  const uint64_t w = NonZero(st.window_ms);
  // Tenths of a frame per second, from milliseconds: 25 frames in 990 ms give 250000 / 990 = 252,
  // printed as 25.2.
  const uint64_t fps10 = uint64_t(st.window_frames) * 10000 / w;
  // Adding 1 to both sides avoids a division by 0 and makes an empty buffer with no wanted fill
  // read 100%. The + 5 rounds to the nearest percent: fill 1 of wanted 2 gives 2000 / 3 = 666,
  // then 671 / 10 = 67. A fill above the wanted one reads over 100%.
  const uint64_t buffer = ((uint64_t(st.fill) + 1) * 1000 / (uint64_t(st.wanted_fill) + 1) + 5) / 10;
  const uint64_t video = uint64_t(st.video_ms) * 100 / w;
  const uint64_t audio = uint64_t(st.audio_ms) * 100 / w;
  const uint64_t blit = uint64_t(st.wait_ms) * 100 / w;
  // Frame and idle reads are joined here, while the summary lists them apart.
  const uint64_t read = (uint64_t(st.frame_read_ms) + st.idle_read_ms) * 100 / w;
  const uint64_t back = uint64_t(st.busy_read_ms) * 100 / w;
  char text[256];
  // The casts match %llu, because uint64_t is a different type on some platforms.
  std::snprintf(text, sizeof text,
                "Fr: %u, FPS: %llu.%llu, Buf: %llu%%, Vid: %llu%%, Aud: %llu%%, Blit: %llu%%, Read: %llu%%, "
                "Back: %llu%%, Rate: %u",
                st.frame, (unsigned long long)(fps10 / 10), (unsigned long long)(fps10 % 10),
                (unsigned long long)buffer, (unsigned long long)video, (unsigned long long)audio,
                (unsigned long long)blit, (unsigned long long)read, (unsigned long long)back, st.data_rate);
  return text;
}

std::optional<std::string> BuildPlaybackSummary(const PlaybackSummary& s, const SummaryDisplay& d) {
  if (s.frames_decoded == 0) return std::nullopt;
  const uint64_t total = s.total_time;

  // A 0 in either half of the rate means no fixed speed, which also keeps the division from
  // meeting a 0. 30000 / 1001 shows as "29.9".
  std::string played = s.rate_num && s.rate_den ? Tenths(uint64_t(s.rate_num) * 10 / s.rate_den) + " frames/sec"
                                                : "As fast as possible";
  std::string file_rate = Tenths(uint64_t(s.file_rate_num) * 10 / NonZero(s.file_rate_den));
  std::string obtained = Tenths(uint64_t(s.frames_decoded) * 10000 / NonZero(total));
  // The rate this gap alone would give: 40 ms is 10000 / 40 = 250, so "25.0".
  std::string slowest = Tenths(10000 / NonZero(s.longest_gap));
  std::string second;
  // With a single frame there is no second gap; the text stays empty and only the blank line after
  // it is added.
  if (s.frames_decoded >= 2)
    second = "Second slowest frame: " + std::to_string(s.second_gap_frame) + " (" +
             Tenths(10000 / NonZero(s.second_gap)) + " frames/sec)\n";

  auto n = [](uint64_t v) { return std::to_string(v); };
  std::string t;
  t += "Video: " + n(s.width) + " x " + n(s.height) + " at " + file_rate + " frames/sec\n";
  t += "Total frames: " + n(s.frames) + "\n\n";
  t += "Total frames played: " + n(s.frames_decoded) + "\n";
  t += "Frame rate played: " + played + "\n";
  t += "Frame rate obtained: " + obtained + " frames/sec\n";
  // Every frame is decoded, so none is ever skipped.
  t += "Skipped frames: 0\n";
  t += "Skipped blits: " + n(s.skipped_frames) + "\n";
  t += "Sound skips: " + n(s.underruns) + "\n\n";
  t += "Percentage spent decompressing video: " + Per1000(s.video_decode_time, total) + "\n";
  t += "Percentage spent decompressing audio: " + Per1000(s.audio_decode_time, total) + "\n";
  t += "Percentage spent blitting: " + Per1000(s.wait_total, total) + "\n";
  t += "Percentage spent reading: " + Per1000(s.frame_read_time, total) + "\n";
  t += "Percentage spent reading while idle: " + Per1000(s.idle_read_time, total) + "\n";
  t += "Percentage spent reading in background: " + Per1000(s.busy_read_time, total) + "\n";
  t += "Speed of playback device: " + n(s.read_rate) + " bytes/sec\n\n";
  t += "Total playback time: " + GetElapsedTime(s.total_time) + "\n";
  t += "Total open time: " + GetElapsedTime(s.open_time) + "\n";
  t += "Slowest frame: " + n(s.longest_gap_frame) + " (" + slowest + " frames/sec)\n";
  t += second + "\n";
  t += "Average data rate: " + n(s.data_rate) + "\n";
  t += "Average frame size: " + n(s.average_frame) + "\n";
  t += "Peak data rate: " + n(s.largest_span) + " bytes/sec (frame: " + n(s.span_start) + ")\n\n";
  t += "Total memory used: " + n(s.memory) + "\n";
  t += "Total input memory: " + n(s.ring_size) + "\n";
  t += "Highest input memory used: " + n(s.highest_fill) + "\n\n";
  // The display details come from the caller, not from the playback counters.
  t += "Blitting style: " + d.style_name + "\n";
  t += "Video mode: " + n(d.screen_width) + " x " + n(d.screen_height) + " at " + n(d.bits) + " bits\n";
  return t;
}

}  // namespace vornplay
