// The screen-saver protocol: a player whose program name ends in "scr" runs as a saver.
#pragma once

#include <cstdint>
#include <string_view>

namespace vornplay {

// Each mode has its own value; the preview carries the window it is shown in.
enum class SaverKind {
  kNotSaver,         // an ordinary player
  kRun,              // a saver started without a saver switch
  kSaver,            // "/s": run as the screen saver
  kConfigure,        // "/c": the settings request
  kPreview,          // "/p N": preview inside window N
  kPreviewNoWindow,  // "/p" without a window number: nothing to do
};

struct ScreenSaverMode {
  SaverKind kind = SaverKind::kNotSaver;
  uint64_t preview_window = 0;

  bool is_saver() const { return kind != SaverKind::kNotSaver; }
  // The modes that fill the screen (not a preview).
  bool full_screen() const {
    return kind == SaverKind::kRun || kind == SaverKind::kSaver || kind == SaverKind::kConfigure;
  }
};

// True when the program's file name (longer than 4 characters, at most 255) ends in "scr"
// in any case, also when a double quote follows it.
bool IsScreenSaverName(std::string_view program_name);

// The mode from the raw command line of a saver: the letter after the first "/" or "-".
ScreenSaverMode GetScreenSaverMode(std::string_view command_line);

}  // namespace vornplay
