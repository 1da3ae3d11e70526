/*
 * Plays movie files in a window, one at a time, and ends the program. PlayFile opens a movie,
 * plans its output size, opens a surface and places the window, then runs RunLoop until the file
 * ends, the user quits or the data proves unreadable. RunLoop alternates between window events,
 * which Dispatch turns into messages for PlayerWindowProc, and frames, which PlayFrame decodes and
 * shows. PlayerWindowProc answers through the WindowHost methods at the end, and both sides share
 * the session's options and state. CreatePlayerWindow has to come before PlayFile, and Finish
 * comes last, since Exit releases the movie, surface and window.
 */
#include "programs/vornplay/play_loop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/sdl/player_window.h"
#include "vorn/playback/blit/movie_copy.h"
#include "vorn/playback/container.h"
#include "vorn/playback/frame_loop.h"
#include "vorn/playback/io_provider.h"
#include "vorn/playback/movie.h"
#include "vorn/playback/output/display_layer.h"
#include "vorn/playback/output/sound_dsound.h"
#include "vorn/playback/output/sound_waveout.h"
#include "vorn/playback/output/surface.h"
#include "vorn/playback/timer.h"
#include "programs/vornplay/closing_clip.h"
#include "programs/vornplay/frame_show.h"
#include "programs/vornplay/player_icon.h"
#include "programs/vornplay/stats_text.h"

namespace vornplay {
namespace {

// How long a saver preview holds off playing, counted from st.preview_start.
constexpr uint32_t kPreviewQuietMs = 500;
// The longest wait while the library makes progress it cannot time (the sound starting).
constexpr int32_t kUntimedWaitMs = 10;

void SleepMs(int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A read error latched before any frame was decoded (a file cut inside its first frame): no
// frame will be, since the error stays.
bool NothingToShow(const Movie* m) {
  return m->frames_decoded == 0 && (m->read_error || IoLoad(m->io.read_error));
}

}  // namespace

WindowBackend::WindowBackend(PlayerHost& host) : host_(host) {}

// The body runs before the members are destroyed, so the movie is closed while handle_ is still
// open and the surface while window_ still exists.
WindowBackend::~WindowBackend() {
  if (movie_) MovieClose(movie_);
  if (surface_) ::SurfaceClose(surface_);
}

bool WindowBackend::CreatePlayerWindow(PlayerSession& session) {
  session_ = &session;
  PlayerOptions& o = session.options;
  jex::PlayerWindowStyle style;
  style.title = kPlayerCaption;
  // The caption needs both conditions: /R gives neither, as it sets window_style 2 and the black
  // background together.
  style.caption = o.window_style == 0 && !o.black_background;
  style.always_on_top = o.always_on_top != 0;
  style.hide_cursor = o.hide_cursor;
  // A preview draws into the window the saver was given, so the /# window is used only outside a
  // preview.
  if (session.state.saver.kind == SaverKind::kPreview)
    style.foreign_window = session.state.saver.preview_window;
  else
    style.owner_window = o.parent_window;
  // Keeps Paint from filling the window with black before there is a picture; PlayFrame clears it
  // with the first frame.
  session.state.skip_black_fill = true;
  std::string error;
  window_ = jex::PlayerWindow::Create(style, &error);
  if (!window_) {
    if (!error.empty()) std::fprintf(stderr, "%s: %s\n", kPlayerCaption, error.c_str());
    return false;
  }
  window_->SetIcon(PlayerIconPixels(), kPlayerIconSize);
  if (window_->ShowsNothingUnasked())
    std::fprintf(stderr, "%s: No display was found: the picture cannot be shown (the sound still plays).\n",
                 kPlayerCaption);

  // These are zero without /D. They are set here because each later SurfaceOpen may need them for
  // SURFACE_CHANGE_MODE.
  SurfaceDisplayMode[0] = o.display_mode.width;
  SurfaceDisplayMode[1] = o.display_mode.height;
  SurfaceDisplayMode[2] = o.display_mode.depth;
  // A size from /D wins over the display's. If no backend answers, the size stays 0, and
  // ComputeOutputSize then falls back to the movie's own size for a full-screen request (-1/1).
  if (o.screen_width == 0 || o.screen_height == 0) {
    if (jex::DisplayBackend* b = DisplayBackendInUse()) {
      jex::ScreenInfo s = b->Screen();
      o.screen_width = s.width;
      o.screen_height = s.height;
    }
  }
  SetSoundOutput(o.use_wave_out ? WaveOutProvider : DirectSoundProvider, nullptr);
  return true;
}

FileOutcome WindowBackend::PlayFile(PlayerSession& session, const MovieName& name, MovieHandle handle) {
  session_ = &session;
  PlayerOptions& o = session.options;
  PlayerState& st = session.state;

  // The previous file's movie stays open until the next one is due.
  if (movie_) MovieClose(movie_);
  movie_ = nullptr;
  // Replaced only after the previous movie is closed, so that movie never loses the file it reads
  // from. As a member, the handle stays open as long as the new movie needs it.
  handle_ = std::move(handle);

  if (handle_.is_open()) {
    int fd = handle_.fd();
    movie_ = MovieOpen(&fd, o.open_flags | MOVIE_OPEN_WIN32_HANDLE);
  } else {
    movie_ = MovieOpen(name.path.c_str(), o.open_flags);
  }
  if (!movie_) return {FileOutcome::kFailed, MovieLastError()};
  if (NothingToShow(movie_)) {
    MovieClose(movie_);
    movie_ = nullptr;
    return {FileOutcome::kFailed, kMovieReadErrorText};
  }

  // Planned before the surface is opened, because a plain doubling changes the size the surface
  // must have. For a 320x240 movie with no scale mode and both fractions at -2/1, the output is
  // 640x480: the movie's size fields become 640x480, scale mode 4 is set and the stretch bits are
  // dropped.
  OutputPlan plan = PlanOutputSize(o, movie_->width, movie_->height, movie_->flags);
  movie_->width = plan.movie_width;
  movie_->height = plan.movie_height;
  movie_->flags = plan.movie_flags;
  st.output_width = plan.width;
  st.output_height = plan.height;
  file_surface_flags_ = plan.surface_open_flags;

  if (o.black_background || o.show_statistics) st.skip_black_fill = false;

  // The new surface is opened while the previous file's is still there, so the old one goes only
  // when its successor has been tried. If that fails, the old one may be what stands in the way,
  // so it is closed and the open is tried once more.
  Surface* s = ::SurfaceOpen(window_->handle(), movie_->width, movie_->height, file_surface_flags_);
  if (surface_) {
    ::SurfaceClose(surface_);
    surface_ = nullptr;
    if (!s) s = ::SurfaceOpen(window_->handle(), movie_->width, movie_->height, file_surface_flags_);
  }
  // The window may still be visible from an earlier file, so it is hidden before the failure is
  // reported. The error text is fetched before MovieClose, ahead of any further library call.
  if (!s) {
    window_->Hide();
    std::string error = SurfaceLastError();
    MovieClose(movie_);
    movie_ = nullptr;
    return {FileOutcome::kFailed, error};
  }
  surface_ = s;
  ::SurfaceSetScale(st.output_width, s, st.output_height);

  // Signed 64-bit, so that subtracting the unsigned window sizes can go below zero instead of
  // wrapping.
  const int64_t screen_w = s->screen_width, screen_h = s->screen_height;
  int32_t x = o.x, y = o.y;
  // A window wider than the screen is shifted so that its client area starts at the screen's left
  // edge. Otherwise it is centred and rounded down to a multiple of 4: a 646-pixel window on a
  // 1920-pixel screen gives 637, then 636.
  if (x == kCentre)
    x = int64_t(s->window_width) > screen_w ? -s->client_offset_x : int32_t(((screen_w - s->window_width) / 2) & ~int64_t(3));
  if (y == kCentre)
    y = int64_t(s->window_height) > screen_h ? -s->client_offset_y : int32_t((screen_h - s->window_height) / 2);
  int32_t wx, wy, ww, wh;
  // With a black background the window covers the whole screen, its frame pushed outside, and the
  // wanted position becomes the picture's place inside it. Otherwise the window itself takes the
  // position and the picture starts at 0, 0.
  if (o.black_background) {
    ::SurfaceAlignPosition(&x, s, &y);
    wx = -s->client_offset_x;
    wy = -s->client_offset_y;
    ww = int32_t(screen_w + s->nonclient_width);
    wh = int32_t(screen_h + s->nonclient_height);
    st.video_x = x;
    st.video_y = y;
  } else {
    wx = x;
    wy = y;
    ww = int32_t(s->window_width);
    wh = int32_t(s->window_height);
    st.video_x = 0;
    st.video_y = 0;
  }
  // Has to run before the surface position is set below, because the statistics line can move
  // st.video_x and st.video_y.
  SizePlayerWindow(ww, wx, wy, wh);
  window_->Show();
  // Showing a window gives it the focus.
  st.has_focus = true;
  ::SurfaceSetPosition(st.video_x, s, st.video_y);

  uint32_t scale = (movie_->flags & MOVIE_SCALE_MASK) >> MOVIE_SCALE_SHIFT;
  if (scale == 2 || scale == 5 || scale == 6) st.skip_black_fill = false;
  Paint();

  // On a normal end or a quit the movie and surface stay open: the next PlayFile, ShowClosingLogo
  // or Exit closes them.
  LoopEnd end = RunLoop();
  if (end == LoopEnd::kQuit) return {FileOutcome::kQuit, ""};
  if (end == LoopEnd::kUnreadable) {
    window_->Hide();
    MovieClose(movie_);
    movie_ = nullptr;
    return {FileOutcome::kFailed, kMovieReadErrorText};
  }
  // Carries the window's present position over to the next file, so a window the user has moved
  // stays there; this also replaces the centre value. A full-screen black window keeps the
  // requested position instead.
  if (!o.black_background) window_->OuterPosition(&o.x, &o.y);
  return {st.no_more_files ? FileOutcome::kQuit : FileOutcome::kDone, ""};
}

WindowBackend::LoopEnd WindowBackend::RunLoop() {
  PlayerOptions& o = session_->options;
  PlayerState& st = session_->state;
  for (;;) {
    jex::UiEvent e;
    // The queue is emptied before any frame is played, and a quit stops it at once, so later
    // events are not dispatched to a window that is going away.
    while (window_ && window_->Poll(&e)) {
      Dispatch(e);
      if (quit_posted_) return LoopEnd::kQuit;
    }
    // Catches a quit posted outside event handling, such as by DestroyWindowNow at the end of the
    // previous pass.
    if (quit_posted_) return LoopEnd::kQuit;

    ++loop_counts_.iterations;
    if (int sig = host_.TakeTerminationSignal()) {
      // Ended from outside: at once, without the closing clip or the summary, with the
      // window, the sound and any display mode given back on the way out.
      end_signal_ = sig;
      if (window_) window_->Hide();
      // Either of these two flags keeps Finish from starting the closing clip, and end_signal_
      // makes Exit leave out the summary.
      st.window_gone = true;
      quit_posted_ = true;
      return LoopEnd::kQuit;
    }
    // Zero means no delay is pending. The unsigned difference stays right when the timer wraps,
    // and going round the loop keeps events and signals served during the delay.
    if (st.preview_start) {
      const uint32_t quiet = JexTimerRead() - st.preview_start;
      if (quiet < kPreviewQuietMs) {
        Wait(int32_t(kPreviewQuietMs - quiet));
        continue;
      }
      st.preview_start = 0;
    }

    int wait = movie_ ? MovieNeedsWait(movie_) : 1;
    bool idle = false;
    // An advance request of 1 overrides the wait for the frame's time. Once closing is set no more
    // frames are played, and the loop only waits for the quit.
    const bool waiting = (wait && st.advance_request != 1) || st.closing;
    if (!waiting) {
      // A file leaves the loop here both at its natural end and on request. The closing clip does
      // not: its deadline ends it.
      if (st.movie_ended || st.advance_request == 1) {
        if (movie_) MoviePause(movie_, 1);
        st.movie_ended = false;
        st.advance_request = 0;
        if (!st.clip_active) return LoopEnd::kNextFile;
      }
      // A frame that is due but brings nothing new (the one-frame closing clip repeating
      // until its deadline) is waited out like a frame that is not due yet.
      if (movie_) {
        idle = !PlayFrame();
        if (!st.clip_active && NothingToShow(movie_)) return LoopEnd::kUnreadable;
      }
    }

    // Nothing to do before the next frame, the clip's end or an event: sleep until then.
    if (waiting || idle)
      Wait(NextDueIn(idle));
    else if (st.paused || (!st.has_focus && !o.keep_playing_unfocused))
      Wait(5);

    // The clip ends at its deadline, when it could not be opened, or on request 2. Reading the
    // difference as signed copes with timer wrap: now 0xFFFFFFF0 against deadline 0x10 gives -32,
    // so not yet. The test of st.closing makes the window go only once.
    if (st.clip_active && !st.closing &&
        (int32_t(JexTimerRead() - st.clip_deadline) >= 0 || !movie_ || st.advance_request == 2)) {
      st.closing = true;
      DestroyWindowNow();
    }
  }
}

void WindowBackend::Dispatch(const jex::UiEvent& e) {
  PlayerOptions& o = session_->options;
  PlayerState& st = session_->state;
  // The last field is false here; only the kMoved case sets it, because it proposes a position and
  // reads back the answer.
  auto send = [&](WindowMessage m, uint32_t w = 0, int32_t x = 0, int32_t y = 0) {
    return PlayerWindowProc(WindowEvent{m, w, x, y, false}, o, st, *this);
  };
  switch (e.kind) {
    case jex::UiEvent::kNone:
      break;
    case jex::UiEvent::kClose:
      // PlayerWindowProc hears of the close first and may deal with it itself; the window is
      // destroyed only when it asks for the default handling.
      if (send(WindowMessage::kSysCommand, SC_CLOSE).default_handling) DestroyWindowNow();
      break;
    case jex::UiEvent::kFocusGained:
      send(WindowMessage::kActivateApp, 1);
      send(WindowMessage::kSetFocus);
      break;
    case jex::UiEvent::kFocusLost:
      send(WindowMessage::kKillFocus);
      send(WindowMessage::kActivateApp, 0);
      break;
    case jex::UiEvent::kActivated:
      send(WindowMessage::kActivateApp, uint32_t(e.code));
      break;
    // The position is offered to PlayerWindowProc, which may return a corrected one. The window is
    // placed again only if the answer differs, and only with a size known from the surface, since
    // Place needs both.
    case jex::UiEvent::kMoved: {
      WindowAnswer a = PlayerWindowProc(WindowEvent{WindowMessage::kWindowPosChanging, 0, e.x, e.y, true}, o, st, *this);
      if (a.x != e.x || a.y != e.y) {
        int32_t w = 0, h = 0;
        if (surface_) {
          w = int32_t(surface_->window_width);
          h = int32_t(surface_->window_height);
        }
        if (w > 0 && h > 0) window_->Place(a.x, a.y, w, h);
      }
      send(WindowMessage::kWindowPosChanged);
      break;
    }
    case jex::UiEvent::kPlaced:
      send(WindowMessage::kWindowPosChanged);
      break;
    case jex::UiEvent::kExposed:
      send(WindowMessage::kPaint);
      break;
    case jex::UiEvent::kKeyDown:
      send(WindowMessage::kKeyDown);
      // A key that yields no character has code 0 and sends only the key-down message.
      if (e.code) send(WindowMessage::kChar, uint32_t(e.code));
      break;
    case jex::UiEvent::kButtonDown:
      send(e.code == 1 ? WindowMessage::kLButtonDown : e.code == 2 ? WindowMessage::kMButtonDown : WindowMessage::kRButtonDown);
      break;
    case jex::UiEvent::kButtonUp:
      if (e.code == 1) send(WindowMessage::kLButtonUp);
      break;
    case jex::UiEvent::kMouseMove:
      send(WindowMessage::kMouseMove, 0, e.x, e.y);
      break;
  }
}

// Also wakes on the host's termination descriptor, so a signal is noticed without waiting out the
// time. With no window there is nothing to wake it, so an unlimited wait is cut to kUntimedWaitMs.
void WindowBackend::Wait(int32_t ms) {
  ++loop_counts_.waits;
  if (window_)
    window_->WaitForEvent(ms, host_.TerminationWakeFd());
  else
    SleepMs(ms < 0 ? kUntimedWaitMs : ms);
}

int32_t WindowBackend::NextDueIn(bool idle) {
  const PlayerState& st = session_->state;
  const uint32_t now = JexTimerRead();
  int64_t due = -1;
  // Keeps the earliest of the times offered, with overdue ones counted as 0, so -1 survives only
  // when none was offered.
  auto take = [&due](int64_t ms) {
    ms = std::max<int64_t>(ms, 0);
    due = due < 0 ? ms : std::min(due, ms);
  };
  if (st.closing) take(kUntimedWaitMs);
  if (st.clip_active && !st.closing) take(int32_t(st.clip_deadline - now));
  // The closing clip's one picture brings nothing new until the clip ends; a paused movie
  // waits for a key.
  if (movie_ && !movie_->paused && !(idle && st.clip_active)) {
    const Movie& m = *movie_;
    // A frame's time can be worked out only once the clock has a base and a rate, and the sound,
    // if there is any, is running. With an ideal time of 400, 370 ms since the base and a sound
    // lag of 20, elapsed is 350 and the wait is 50 ms. Otherwise the loop looks again after a
    // short wait.
    if (m.base_time && m.rate_num && (m.active_tracks == 0 || m.sound_on)) {
      // As MovieNeedsWait tells a due frame.
      int64_t elapsed = int64_t(uint32_t(MovieNow(&m) - m.base_time)) - int64_t(m.sound_lag);
      take(MovieIdealTime(&m) - elapsed);
    } else {
      take(kUntimedWaitMs);
    }
  }
  return int32_t(std::min<int64_t>(due, INT32_MAX));
}

// Decodes, shows and then advances, in that order, so the test for the last frame sees the number
// of the frame just shown.
bool WindowBackend::PlayFrame() {
  PlayerOptions& o = session_->options;
  PlayerState& st = session_->state;
  st.skip_black_fill = false;
  const uint32_t decoded_before = movie_->frames_decoded;
  MovieDecodeFrame(movie_);
  // A latched read error counts as progress: the frames after it are passed at once.
  const bool fresh = movie_->frames_decoded != decoded_before || movie_->read_error;
  // The line goes up with the picture; a frame in which nothing is presented (no block
  // changed) puts it on the screen by itself.
  bool text_changed = o.show_statistics && UpdateStatistics();
  const FrameShown shown = ShowDecodedFrame(movie_, surface_, fresh, &o.extra_copy_flags);
  // A skipped frame presents nothing, not even the line: it goes up with the next frame shown.
  if (text_changed && shown.presented <= 0 && !shown.skipped) {
    if (jex::DisplayBackend* b = DisplayBackendInUse()) b->Flush(window_->handle());
  }

  bool last = movie_->current_frame >= int32_t(movie_->frames);
  if (last) {
    // The count drops at each last frame, and only a count of 1 ends the movie: 3 plays it three
    // times (3, 2, 1). Starting from 0 it goes to -1 and below without ever meeting 1, which makes
    // it endless, and stopping at INT32_MIN keeps it from wrapping round to positive numbers.
    int32_t was = o.loop_count;
    if (was != INT32_MIN) o.loop_count = was - 1;
    if (was == 1)
      st.movie_ended = true;
    else
      MovieAdvance(movie_);
  } else {
    MovieAdvance(movie_);
  }

  // Applied again after the advance, so a frame played while st.paused is set, such as a single
  // step, leaves the movie paused.
  if (st.paused) MoviePause(movie_, 1);
  return fresh;
}

bool WindowBackend::UpdateStatistics() {
  LiveStats stats{};
  MovieGetLiveStats(0, movie_, &stats);
  std::string text = FormatStatisticsLine(stats);
  // Unchanged text is reported as false, which spares PlayFrame a flush for nothing.
  if (text == stats_text_) return false;
  stats_text_ = text;
  window_->SetOverlayText(stats_rect_[0], stats_rect_[1], stats_rect_[2], stats_rect_[3], text);
  return true;
}

void WindowBackend::SizePlayerWindow(int32_t width, int32_t x, int32_t y, int32_t height) {
  PlayerOptions& o = session_->options;
  PlayerState& st = session_->state;
  // Puts the line above the picture. With a text height of 16, a 240-pixel window becomes 256 and
  // the picture moves down by 16. A window narrower than the line is widened, and the picture
  // moves right by half the difference, rounded down to a multiple of 4: from 310 to 400 it moves
  // 44.
  if (o.show_statistics) {
    int32_t tw = 0, th = 0;
    window_->MeasureText(std::string(kStatisticsSample).substr(0, 100), &tw, &th);
    int32_t line = tw + 8;
    stats_rect_[0] = 0;
    stats_rect_[1] = st.video_y;
    stats_rect_[3] = st.video_y + th;
    if (width < line) {
      st.video_x += ((line - width) / 2) & ~3;
      width = line;
    }
    st.video_y += th;
    height += th;
    stats_rect_[2] = width;
  } else {
    window_->ClearOverlayText();
  }
  // Forgetting the old text makes the next UpdateStatistics set the line again in its new place.
  stats_text_.clear();
  window_->Place(x, y, width, height);
}

void WindowBackend::ShowClosingLogo() {
  PlayerOptions& o = session_->options;
  PlayerState& st = session_->state;
  // Must come first, while movie_ is still the user's file and clip_active is false; SaveSummary
  // does nothing otherwise.
  SaveSummary();
  Movie* clip = MovieOpen(ClosingLogoClip, MOVIE_OPEN_MEMORY_IMAGE, kClosingClipSize);
  if (movie_) MovieClose(movie_);
  movie_ = nullptr;
  handle_.Close();
  st.clip_active = true;
  // With clip_active set and no movie, RunLoop goes straight to closing the window.
  if (!clip) {
    st.clip_deadline = 0;
    return;
  }
  movie_ = clip;
  FillBlack();
  // A negative count never reaches 1, so the clip repeats until its deadline.
  o.loop_count = -1;
  st.clip_deadline = JexTimerRead() + kClosingClipMs;
  o.show_statistics = false;
  window_->ClearOverlayText();
  st.paused = false;

  const uint32_t cw = kClosingClipWidth, ch = kClosingClipHeight;
  // A surface at least as large as the clip is reused and cleared. Only a missing or smaller one
  // is replaced.
  if (!surface_ || surface_->width < cw || surface_->height < ch) {
    // The clip does not fit the display mode set by /D, so the mode change is dropped and the old
    // surface closed before a new one is opened. The clip then plays in an ordinary placed window.
    if ((file_surface_flags_ & SURFACE_CHANGE_MODE) && (o.screen_width < cw || o.screen_height < ch)) {
      file_surface_flags_ &= ~SURFACE_CHANGE_MODE;
      if (surface_) ::SurfaceClose(surface_);
      surface_ = nullptr;
      o.black_background = false;
    }
    Surface* s = ::SurfaceOpen(window_->handle(), cw, ch, file_surface_flags_ & ~SURFACE_STRETCH_MASK);
    // Without a surface the clip is given up: a null movie_ makes RunLoop close at once.
    if (!s) {
      MovieClose(movie_);
      movie_ = nullptr;
      return;
    }
    if (surface_) ::SurfaceClose(surface_);
    surface_ = s;
    if (!o.black_background) {
      int32_t x = int32_t((int64_t(s->screen_width) - cw) / 2), y = int32_t((int64_t(s->screen_height) - ch) / 2);
      window_->Place(x, y, int32_t(s->window_width), int32_t(s->window_height));
      st.video_x = 0;
      st.video_y = 0;
    }
  } else {
    ::SurfaceClear(surface_);
  }
  ::SurfaceSetScale(surface_->width, surface_, surface_->height);
  // Centres the clip within the surface, on top of any offset the picture already had. The surface
  // is no smaller than the clip here, so the unsigned differences do not wrap.
  st.video_x += int32_t((surface_->width - cw) / 2);
  st.video_y += int32_t((surface_->height - ch) / 2);
  ::SurfaceSetPosition(st.video_x, surface_, st.video_y);
}

// Fills the client area only, and does nothing when there is no backend, window or geometry to be
// had.
void WindowBackend::FillBlack() {
  jex::DisplayBackend* b = DisplayBackendInUse();
  jex::WindowGeometry g;
  if (!b || !window_ || !b->Geometry(window_->handle(), &g)) return;
  b->Fill(window_->handle(), {g.client_x, g.client_y, g.client_width, g.client_height}, 0);
}

void WindowBackend::DestroyWindowNow() {
  PlayerState& st = session_->state;
  // The window itself goes once the surface is closed; to the user it is gone now.
  if (window_) window_->Hide();
  st.window_gone = true;
  // Sent with window_gone already set, so PlayerWindowProc sees the final state. RunLoop itself
  // leaves only once PostQuit has been called.
  PlayerWindowProc(WindowEvent{WindowMessage::kDestroy}, session_->options, st, *this);
}

void WindowBackend::DestroyPlayerWindow(PlayerSession&) {
  // The surface was opened on the window's handle, so it has to be closed before window_ is reset.
  if (surface_) ::SurfaceClose(surface_);
  surface_ = nullptr;
  if (movie_) MovieClose(movie_);
  movie_ = nullptr;
  window_.reset();
}

int WindowBackend::Finish(PlayerSession& session) {
  session_ = &session;
  // The closing clip needs a window that is still there; after a quit or a destroyed window only
  // Exit remains. RunLoop's result does not matter, as the program ends either way.
  if (!session.state.window_gone && !quit_posted_) {
    ShowClosingLogo();
    RunLoop();
  }
  return Exit();
}

int WindowBackend::Exit() {
  PlayerOptions& o = session_->options;
  PlayerState& st = session_->state;
  std::optional<std::string> summary;
  // The text is built while surface_ is still open, because it reads the style and screen values
  // from it, but the message appears only after the window has gone. Without a surface the display
  // fields keep their defaults.
  if (o.show_summary && st.summary_saved && !end_signal_) {
    SummaryDisplay d;
    if (surface_) {
      const char* name = ::SurfaceStyleName(surface_);
      d.style_name = name ? name : "";
      d.screen_width = surface_->screen_width;
      d.screen_height = surface_->screen_height;
      d.bits = surface_->screen_bits;
    }
    summary = BuildPlaybackSummary(st.saved_summary, d);
  }
  if (movie_) MovieClose(movie_);
  movie_ = nullptr;
  handle_.Close();
  if (surface_) ::SurfaceClose(surface_);
  surface_ = nullptr;
  window_.reset();
  if (summary) {
    SleepMs(10);
    host_.ShowMessage(kSummaryCaption, *summary, BoxIcon::kInformation);
  }
  // The shell's convention for a program ended by a signal.
  return end_signal_ ? 128 + end_signal_ : 0;
}

void WindowBackend::PauseMovie(bool on) {
  if (movie_) MoviePause(movie_, on ? 1 : 0);
}

void WindowBackend::SaveSummary() {
  // Leaves the saved figures alone during the closing clip, so they remain those of the user's
  // last movie.
  if (!movie_ || session_->state.clip_active) return;
  MovieGetSummary(&session_->state.saved_summary, movie_);
  session_->state.summary_saved = true;
}

void WindowBackend::Paint() {
  PlayerState& st = session_->state;
  if (!st.skip_black_fill) FillBlack();
  // Stays in the options until the next ShowDecodedFrame, which is handed these flags, so that
  // frame is asked for whole and not just for its changed parts.
  session_->options.extra_copy_flags |= COPY_FULL_FRAME;
  if (surface_) ::SurfacePresent(surface_, nullptr, 1);
}

// AlignPosition and SetVideoPosition pass surface_ on unchecked, so this is the test to make
// before calling them.
bool WindowBackend::HasSurface() { return surface_ != nullptr; }

void WindowBackend::AlignPosition(int32_t* x, int32_t* y) { ::SurfaceAlignPosition(x, surface_, y); }

void WindowBackend::SetVideoPosition(int32_t x, int32_t y) { ::SurfaceSetPosition(x, surface_, y); }

std::string WindowBackend::SiteAddress() { return host_.SiteAddress(); }

void WindowBackend::OpenUrl(const std::string& url) { host_.OpenUrl(url); }

// Only raises a flag, so the current message is finished before RunLoop sees it. It is never
// lowered again, and a later RunLoop would therefore return kQuit at once.
void WindowBackend::PostQuit() { quit_posted_ = true; }

}  // namespace vornplay
