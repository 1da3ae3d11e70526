// Start-up of vornplay: option text, switches, screen-saver modes, help, and the walk over
// the list of names. Showing and playing each movie is the backend's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vorn/player/file_list.h"
#include "vorn/player/options.h"
#include "vorn/player/screensaver.h"
#include "vorn/player/version_check.h"

namespace vornplay {

inline constexpr char kProfileQuickPlay[] = "VornQuickPlay";
inline constexpr char kPlayerCaption[] = "Vorn Video Player";
inline constexpr char kErrorCaption[] = "Vorn Error";
inline constexpr char kNoSettingsText[] = "There are no settings for this screensaver.";

enum class BoxIcon { kInformation, kError, kQuestion };

// What start-up sets of the run-time state; the play loop adds its own.
struct PlayerState {
  ScreenSaverMode saver;
  uint32_t preview_start = 0;  // timer value with bit 0 set during a preview's first 500 ms
  bool list_mode = false;
};

// What the program was started with.
struct PlayerCommand {
  std::string program_name;     // as started (a saver is recognised by this name)
  std::string executable_path;  // the real file, whose folder may hold the front end
  std::vector<std::string> args;  // without the program name
  std::string block_text;       // the option block's text
};

struct PlayerSession {
  PlayerCommand command;
  PlayerOptions options;
  PlayerState state;
};

// Services of the platform: message boxes, the profile, the clock, the browser.
class PlayerHost : public VersionCheckHost {
 public:
  // A box without an owner window; falls back to stderr when there is no display.
  virtual void ShowMessage(const char* caption, const std::string& text, BoxIcon icon) = 0;
  virtual uint32_t TimerRead() = 0;
  // Client size of a preview window; false when the window cannot be used.
  virtual bool PreviewClientSize(uint64_t window, uint32_t* width, uint32_t* height) = 0;
};

// How one file went.
struct FileOutcome {
  enum Kind { kDone, kQuit, kFailed } kind = kDone;
  std::string error;  // kFailed: the text for the "Vorn Error" box
};

// The window, the movies and the play loop.
class PlayerBackend {
 public:
  virtual ~PlayerBackend() = default;
  // Creates the player window; false shows "Error creating window.".
  virtual bool CreatePlayerWindow(PlayerSession& session) = 0;
  // Opens, shows and plays one file (the before-open settings are made). `handle` is open
  // for the ":" and "|" forms.
  virtual FileOutcome PlayFile(PlayerSession& session, const MovieName& name, MovieHandle handle) = 0;
  // After a failure box: the window goes.
  virtual void DestroyPlayerWindow(PlayerSession& session) = 0;
  // After the last file: the closing clip and the summary. Returns the exit code.
  virtual int Finish(PlayerSession& session) = 0;
};

// Output size of a preview: the preview window's client area at 0, 0, owned by it.
void SetPreviewSize(PlayerOptions& opts, uint64_t window, uint32_t width, uint32_t height);

// Runs the player; returns the exit code (0 after a normal end, 1 after a failure).
int RunPlayer(const PlayerCommand& command, PlayerHost& host, PlayerBackend& backend);

// A backend that cannot show movies yet: every file fails to open ("Error opening file."
// when it cannot be read).
class NoPlaybackBackend : public PlayerBackend {
 public:
  bool CreatePlayerWindow(PlayerSession&) override { return true; }
  FileOutcome PlayFile(PlayerSession& session, const MovieName& name, MovieHandle handle) override;
  void DestroyPlayerWindow(PlayerSession&) override {}
  int Finish(PlayerSession&) override { return 0; }
};

}  // namespace vornplay
