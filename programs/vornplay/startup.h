// Start-up of vornplay: option text, switches, screen-saver modes, help, and the walk over
// the list of names. Showing and playing each movie is the backend's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vorn/playback/frame_loop.h"
#include "programs/vornplay/file_list.h"
#include "programs/vornplay/options.h"
#include "programs/vornplay/screensaver.h"
#include "programs/vornplay/version_check.h"

namespace vornplay {

inline constexpr char kProfileQuickPlay[] = "VornQuickPlay";
inline constexpr char kPlayerCaption[] = "Vorn Video Player";
inline constexpr char kErrorCaption[] = "Vorn Error";
inline constexpr char kNoSettingsText[] = "There are no settings for this screensaver.";

enum class BoxIcon { kInformation, kError, kQuestion };

// The run-time state: what start-up sets, and what the window procedure and the play loop
// share.
struct PlayerState {
  ScreenSaverMode saver;
  uint32_t preview_start = 0;  // timer value with bit 0 set during a preview's first 500 ms
  bool list_mode = false;

  bool paused = false;     // the user's pause (space key)
  bool has_focus = false;
  int advance_request = 0;  // 1 finish the current file now, 2 close at once (closing clip)
  bool movie_ended = false;
  bool closing = false;
  bool no_more_files = false;  // a quit emptied the list
  bool window_gone = false;    // the window was destroyed: the program ends at once
  bool clip_active = false;
  uint32_t clip_deadline = 0;
  bool skip_black_fill = false;
  uint32_t output_width = 0, output_height = 0;
  int32_t video_x = 0, video_y = 0;  // the video's position in the client area

  PlaybackSummary saved_summary{};
  bool summary_saved = false;

  // The screen saver's mouse rule: the last position and the count of different positions.
  bool mouse_known = false;
  int16_t last_mouse_x = 0, last_mouse_y = 0;
  int mouse_moves = 0;
  bool password_verified = false;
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
  // A termination request (SIGINT, SIGTERM) that arrived since the last call, or 0. The play
  // loop asks on every pass and then ends the program as the window's destruction does.
  virtual int TakeTerminationSignal() { return 0; }
  // A descriptor that becomes readable while a termination request waits, so that the loop's
  // waits end for it; -1 when there is none.
  virtual int TerminationWakeFd() { return -1; }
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
