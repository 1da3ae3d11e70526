// The player's switches: what ParseSwitches takes from the option text, and the output size.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "programs/vornplay/screensaver.h"

namespace vornplay {

// A display mode asked for with /D (width, height and a depth or depth code), 0 when none.
struct DisplayMode {
  uint32_t width = 0, height = 0, depth = 0;
  bool operator==(const DisplayMode&) const = default;
};

struct PlayerOptions {
  int32_t loop_count = 1;        // 0 = endless
  uint64_t parent_window = 0;    // /#, 0 = none
  int32_t rate_num = -1, rate_den = -1;  // -1 = unset
  int32_t track_id = 0;          // 0 = none chosen
  int32_t read_rate = 0;         // simulated bytes per second, 0 = off
  int32_t read_buffer_size = -1; // -1 = unset
  int32_t disabled_keys = 0;     // 1 pause and step, 2 skip, 4 quit
  int32_t always_on_top = 0;
  int32_t window_style = 0;      // 0 caption and frame, 2 neither, other frame only
  bool use_wave_out = false;
  bool show_summary = false;
  bool show_statistics = false;
  bool keep_playing_unfocused = false;
  bool black_background = false;
  bool hide_cursor = false;
  int32_t x = -3000, y = -3000;  // -3000 = centre
  int32_t width_num = 0, width_den = 0;    // 0 = the movie's width
  int32_t height_num = 0, height_den = 0;  // 0 = the movie's height
  uint32_t screen_width = 0, screen_height = 0;  // 0 = the display's (/D sets them)
  uint32_t open_flags = 0;
  // The flags handed to SurfaceOpen (style, mode change, stretching); not the Surface's own.
  uint32_t surface_open_flags = 0;
  uint32_t extra_copy_flags = 0;
  DisplayMode display_mode;
  bool operator==(const PlayerOptions&) const = default;
};

inline constexpr int32_t kCentre = -3000;
inline constexpr int kQuickPlayLimit = 256;

struct ParseOutcome {
  // A getter took a value but left bytes glued to it ("/L3.5" leaves ".5"): the text is not
  // what the user meant, so the help is shown rather than opening ".5".
  bool glued_leftover = false;
};

// Takes every switch the player knows out of the text, in the player's order. "/!" appends
// the quick-play options (the function's text, at most 256 characters) after one blank.
ParseOutcome ParseSwitches(std::string& text, const ScreenSaverMode& saver, PlayerOptions& opts,
                           const std::function<std::string()>& quick_play);

// True when the text still holds a switch no getter took, or nothing at all.
bool NeedsHelp(const std::string& text, const ParseOutcome& outcome);

// Output size in pixels from a /W or /H fraction; the stretch bit b (times 8, 4, 2 or 1)
// describes the stretching asked of the surface and is or'ed into *flags.
uint32_t ComputeOutputSize(int32_t num, int32_t den, uint32_t movie_size, uint32_t screen_size,
                           uint32_t bit, uint32_t* flags);

// The playback library's one-shot before-open settings from the switches; set again before
// every file, because each open resets them.
void SetBeforeOpenSettings(const PlayerOptions& opts);

// One file's output size: the stretch bits of the surface flags are recomputed, and a plain
// doubling becomes the movie's own scale mode (1 height, 3 width, 4 both) instead.
struct OutputPlan {
  uint32_t width = 0, height = 0;            // output size
  uint32_t movie_width = 0, movie_height = 0;  // the movie's size fields after doubling
  uint32_t movie_flags = 0;                  // the movie's flags with the scale mode set
  uint32_t surface_open_flags = 0;
};
OutputPlan PlanOutputSize(const PlayerOptions& opts, uint32_t movie_width, uint32_t movie_height,
                          uint32_t movie_flags);

}  // namespace vornplay
