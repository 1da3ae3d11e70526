// One settings record per tool dialog, with its stored switch text both ways. Edits hold
// text as typed; FromSwitchText fills a record as the dialog's Load does, ToSwitchText
// rebuilds the text in the order the dialog writes it.
#pragma once

#include <string>

namespace jexvideo {

// Profile keys and their defaults.
inline constexpr char kProfileSection[] = "Jex Video Tools";
struct StoredText {
  const char* key;
  const char* def;
};
inline constexpr StoredText kVornCompKey{"VornComp", ""};
inline constexpr StoredText kVornMixKey{"VornMix", ""};
inline constexpr StoredText kFlimbCompKey{"FlimbComp", "/l104"};
inline constexpr StoredText kFlimbMixKey{"FlimbMix", "/l104"};
inline constexpr StoredText kVornPlayKey{"VornPlay", ""};
inline constexpr StoredText kFlimbPlayKey{"FlimbPlay", ""};
inline constexpr StoredText kVornConvKey{"VornConv", "/z"};

// De-interlace controls shared by the compressors and the converter.
struct Deinterlace {
  bool even = false, odd = false, blended = false;
};

// Picture adjustments shared by the compressors and the converter.
struct Adjust {
  std::string contrast, black_clamp, brightness, gamma, smooth;
  bool denoise = false;
  Deinterlace lines;
};

// Crop, output size and frame range.
struct Geometry {
  std::string crop_x, crop_y, crop_w, crop_h, out_w, out_h;
};

struct VornCompSettings {
  bool rate_in_bytes = true;  // "Compress to a data rate (bytes):" else percent
  std::string rate_bytes, rate_percent;
  bool peak_multiple = true;  // "multiple of the overall data rate:" else bytes
  std::string peak_times, peak_bytes;
  bool overwrite = false;
  bool audio = true;
  std::string audio_level;
  std::string preview;
  Adjust adjust;
  std::string force_rate, adjust_rate, key_percent, key_every;
  int scaling_type = 0;  // 0 highest, 1 medium, 2 low quality
  bool alpha = false;
  int scaling = 0;  // "Scaling compression:" entry 0-5
  bool grayscale = false;
  Geometry geometry;
  std::string start, end;
  std::string sound_rate;
  int sound_format = 0;  // 0 none, 1-4: 8/mono, 8/stereo, 16/mono, 16/stereo

  static VornCompSettings FromSwitchText(std::string text);
  std::string ToSwitchText() const;
};

struct FlimbCompSettings {
  int rate_mode = 0;  // 0 bytes, 1 percent, 2 lossless
  std::string rate_bytes, rate_percent;
  bool peak_multiple = true;
  std::string peak_times, peak_bytes;
  bool overwrite = false;
  bool audio = false;
  bool vorn_audio = false;
  std::string audio_level;
  std::string preview;
  std::string force_rate, adjust_rate, key_percent, key_every;
  int scaling = 0;  // 0 none, 1 interlaced, 2 doubled
  Geometry geometry;
  Adjust adjust;
  std::string start, end;
  std::string sound_rate;
  int sound_format = 0;
  std::string pal_use, pal_begin, pal_rotate, pal_every;
  bool palette_from_file = false;
  std::string palette_file;
  int system_colours = 0;  // 0 on new palettes, 1 always, 2 never
  int halftoning = 0;      // 0 on high-colour, 1 always, 2 never
  int eight_bit = 0;       // 0 existing palette, 1 create new, 2 new on changes
  int scaling_type = 0;

  static FlimbCompSettings FromSwitchText(std::string text);
  std::string ToSwitchText() const;
};

struct MixSettings {
  bool flimber = false;
  bool overwrite = false;
  bool loop = false;
  std::string level;  // Vorn: text; Flimber: number
  bool vorn_audio = false;
  std::string track, force_rate, start_frame, rate;
  int convert = 0;  // 0 none, 1-4
  std::string input_rate, input_start, input_end, input_track, skip;
  int treat_as = 0;  // 0 none, 1-5

  static MixSettings FromSwitchText(std::string text, bool flimber);
  std::string ToSwitchText() const;
};

struct ConvSettings {
  bool overwrite = false;
  std::string force_rate, adjust_rate, start, end;
  Geometry geometry;
  Adjust adjust;
  bool video = true;
  std::string input_start_ms, input_end_ms, skip_bytes;
  std::string rate;
  int to_format = 0;  // 0 none, 1-4
  std::string override_rate;
  int as_format = 0;  // 0 none, 1-4
  bool audio = true;
  std::string track;
  std::string pal_use, pal_begin, pal_rotate, pal_every;
  bool palette_from_file = false;
  std::string palette_file;
  int system_colours = 0;
  bool palette = false;  // "Output as 256 colors"
  int halftoning = 0;
  int eight_bit = 0;  // 0 existing, 1 create new, 2 new on changes
  int scaling_type = 0;

  static ConvSettings FromSwitchText(std::string text);
  std::string ToSwitchText() const;
};

// Converter output types (0 default, 1 AVI, 2 WAV, 3 FLC, 4-10 still-image sequences).
inline constexpr int kConvOutputTypes = 11;
// The output kind of a type: type + 2, or for the default AVI unless only audio is converted.
int ConvOutputKind(int type, const ConvSettings& s);
// Choosing a type switches video, audio and 256 colours as that output needs.
void ApplyOutputType(ConvSettings& s, int type);
// The output name for a kind: a leading "New_" dropped, the input's extension given, then
// the output name rule (so "New_" comes back exactly when the extension equals the input's).
std::string ConvOutputName(const std::string& output, const std::string& input, int kind);

struct VornPlaySettings {
  bool loop = false;
  std::string loop_count;
  bool rate = false;
  std::string rate_value;
  bool summary = false, statistics = false, no_skip = false, no_pause = false, preload = false,
       single_thread_io = false, no_fill = false, clear_black = false, hide_cursor = false, wave_out = false;
  int border = 0;  // 0 title and border, 1 thick border, 2 none
  bool on_top = false;
  std::string x, y, w;
  int scaling = 0;  // 0-7
  int planes = 0;   // 0-3
  std::string h, read_ahead, read_speed, track;
  bool key_pause = false, key_skip = false, key_cancel = false;
  int full_screen = 0;  // 0-13
  int depth = 0;        // 0-6
  int blitting = 0;     // 0-10

  static VornPlaySettings FromSwitchText(std::string text);
  std::string ToSwitchText() const;
};

struct FlimbPlaySettings {
  bool loop = false;
  std::string loop_count;
  bool rate = false;
  std::string rate_value;
  bool summary = false, frame_numbers = false, no_skip = false, no_pause = false, preload = false,
       direct_sound = false, sound_only = false, fill_read_ahead = false;
  int border = 0;  // 0 title and border, 1 thick, 2 thin, 3 none
  bool on_top = false, hide_cursor = false;
  std::string x, y, w, h, read_ahead, read_speed, tracks;
  bool key_pause = false, key_skip = false, key_cancel = false;
  int resolution = 0;  // 0-4
  int palette = 0;     // 0-2
  int height_scale = 0;  // 0-3
  int blitting = 0;      // 0-4
  int zoom = 0;          // 0-2
  bool no_acceleration = false;

  static FlimbPlaySettings FromSwitchText(std::string text);
  std::string ToSwitchText() const;
};

}  // namespace jexvideo
