// The texts the player shows about playback: the live statistics line and the summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vorn/playback/frame_loop.h"

namespace vornplay {

// The sample text whose first 100 characters set the width of the statistics line.
inline constexpr char kStatisticsSample[] =
    "Fre: 2000, FPS: 100.0, Buf: 100%, Vid: 55%, Aud: 55%, Blit: 55%, Read: 55%, Back: 55%, Rate: 1000000";
inline constexpr char kSummaryCaption[] = "Vorn Playback Summary";

// "Fr: ..., FPS: ..., Buf: ...%, ..." from the stats of the whole one-second history.
std::string FormatStatisticsLine(const LiveStats& stats);

// What the summary tells of the display surface.
struct SummaryDisplay {
  std::string style_name;
  uint32_t screen_width = 0, screen_height = 0, bits = 0;
};

// The summary text; nothing when no frame was decoded (the box is then not shown).
std::optional<std::string> BuildPlaybackSummary(const PlaybackSummary& s, const SummaryDisplay& display);

}  // namespace vornplay
