/*
 * Maps one window event to an answer: either a fixed value or a request for the system's default
 * handling. Events change PlayerState and act on the movie, surface and system through WindowHost.
 * User, saver and suspend quits go through QuitPlayer, which only leaves requests in the state;
 * the destroy event alone posts the quit.
 */
#include "programs/vornplay/window_proc.h"

namespace vornplay {
namespace {

bool KeyDisabled(const PlayerOptions& opts, uint32_t bit) { return (uint32_t(opts.disabled_keys) & bit) != 0; }

// Saver run modes (not a preview): "/s", no switch, or the configure mode.
bool SaverRunMode(const PlayerState& state) { return state.saver.full_screen(); }

// In "/s" mode the password check must agree first.
bool SaverMayQuit(PlayerState& state) {
  // The short circuit leaves password_verified untouched in the other run modes.
  return state.saver.kind != SaverKind::kSaver || VerifyScreenSaverPassword(state);
}

WindowAnswer Answer(int64_t value) {
  WindowAnswer a;
  a.value = value;
  return a;
}

WindowAnswer Default() {
  WindowAnswer a;
  a.default_handling = true;
  return a;
}

}  // namespace

bool VerifyScreenSaverPassword(PlayerState& state) {
  state.password_verified = true;
  return true;
}

void QuitPlayer(PlayerState& state, WindowHost& host) {
  state.no_more_files = true;
  if (state.clip_active) {
    state.advance_request = 2;
    return;
  }
  state.advance_request = 1;
  host.SaveSummary();
  // state.paused keeps the user's choice; only the movie itself is resumed.
  host.PauseMovie(false);
}

WindowAnswer PlayerWindowProc(const WindowEvent& e, const PlayerOptions& opts, PlayerState& state,
                              WindowHost& host) {
  switch (e.message) {
    case WindowMessage::kDestroy:
      host.PostQuit();
      return Answer(0);

    case WindowMessage::kSetFocus:
      // Restores the user's own pause, so a movie paused by hand stays paused when focus returns.
      if (!opts.keep_playing_unfocused) host.PauseMovie(state.paused);
      state.has_focus = true;
      return Answer(0);

    case WindowMessage::kKillFocus:
      if (!opts.keep_playing_unfocused) host.PauseMovie(true);
      state.has_focus = false;
      return Answer(0);

    case WindowMessage::kPaint:
      host.Paint();
      return Answer(0);

    case WindowMessage::kEraseBackground:
      // A nonzero answer says the background is erased, so the system does not brush over the
      // video.
      return Answer(1);

    case WindowMessage::kActivateApp:
      if (SaverRunMode(state) && e.wparam == 0 && SaverMayQuit(state)) QuitPlayer(state, host);
      return Default();

    case WindowMessage::kWindowPosChanging: {
      WindowAnswer a = Default();
      a.x = e.x;
      a.y = e.y;
      if (e.moved && host.HasSurface()) {
        int32_t sx = e.x + state.video_x, sy = e.y + state.video_y;
        int32_t ax = sx, ay = sy;
        host.AlignPosition(&ax, &ay);
        // Alignment applies to the video's screen position, so only its shift is carried to the
        // window: with e.x 101 and video_x 10, aligning 111 to 112 gives a.x 102.
        a.x += ax - sx;
        a.y += ay - sy;
      }
      return a;
    }

    case WindowMessage::kWindowPosChanged:
      if (host.HasSurface()) host.SetVideoPosition(state.video_x, state.video_y);
      return Default();

    case WindowMessage::kKeyDown:
    case WindowMessage::kLButtonDown:
    case WindowMessage::kRButtonDown:
    case WindowMessage::kMButtonDown:
      // Holds the movie during the quit check; without a quit, state.paused decides again below.
      host.PauseMovie(true);
      if (SaverRunMode(state) && SaverMayQuit(state)) {
        QuitPlayer(state, host);
        return Answer(1);
      }
      host.PauseMovie(state.paused);
      return Default();

    case WindowMessage::kChar:
      switch (e.wparam) {
        case 13:
          if (!KeyDisabled(opts, kDisablePauseKeys)) host.PauseMovie(false);
          break;
        case 27:
          if (!KeyDisabled(opts, kDisableQuitKey)) QuitPlayer(state, host);
          break;
        case 32:
          if (!KeyDisabled(opts, kDisablePauseKeys)) {
            // Focus and input events restore from this flag, so it must change along with the
            // movie.
            state.paused = !state.paused;
            host.PauseMovie(state.paused);
          }
          break;
        case '.':
          // Ends just the current movie; no_more_files stays as it was.
          if (!KeyDisabled(opts, kDisableSkipKey) && !state.clip_active) state.movie_ended = true;
          break;
        default:
          break;
      }
      return Answer(1);

    case WindowMessage::kSysCommand:
      if (SaverRunMode(state) && (e.wparam == SC_NEXTWINDOW || e.wparam == SC_PREVWINDOW ||
                                  e.wparam == SC_CLOSE || e.wparam == SC_SCREENSAVE))
        return Answer(0);
      return Default();

    case WindowMessage::kMouseMove: {
      if (!SaverRunMode(state)) return Default();
      int16_t x = int16_t(e.x), y = int16_t(e.y);
      // Windows can send a move with an unchanged position; such repeats must not count towards
      // quitting.
      if (state.mouse_known && x == state.last_mouse_x && y == state.last_mouse_y) return Default();
      state.mouse_known = true;
      state.last_mouse_x = x;
      state.last_mouse_y = y;
      // Counting from 0, five new positions pass and the sixth asks to quit. The reset makes a
      // refused check wait for six more.
      if (++state.mouse_moves < 6) return Default();
      state.mouse_moves = 0;
      host.PauseMovie(true);
      if (SaverMayQuit(state))
        QuitPlayer(state, host);
      else
        host.PauseMovie(state.paused);
      return Default();
    }

    case WindowMessage::kLButtonUp: {
      // A click that ended a screen saver also ends here: no page then.
      if (!state.clip_active || state.saver.is_saver()) return Default();
      std::string site = host.SiteAddress();
      if (site.rfind("https://", 0) == 0 && site.size() > 8) host.OpenUrl(site + kSiteQuery);
      return Default();
    }

    case WindowMessage::kPowerBroadcast:
      if (SaverRunMode(state) && e.wparam == PBT_APMQUERYSUSPEND) QuitPlayer(state, host);
      return Default();
  }
  return Default();
}

}  // namespace vornplay
