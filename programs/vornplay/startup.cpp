/*
 * Takes the player from its command to an exit code. The options are gathered and parsed, then
 * adjusted for the saver mode, and only then is the window created, so that the backend finds them
 * complete in the session. After that a loop takes names from the list, opens the special forms
 * itself and hands each movie to the backend. Host and backend are interfaces, and the session is
 * the state they share with this code.
 */
#include "programs/vornplay/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "core/switches.h"
#include "platform/file_util.h"
#include "programs/vornplay/flags.h"
#include "programs/vornplay/help.h"
#include "programs/vornplay/option_text.h"

namespace vornplay {
namespace {

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void SetPreviewSize(PlayerOptions& o, uint64_t window, uint32_t width, uint32_t height) {
  o.width_num = int32_t(width);
  o.width_den = 1;
  o.height_num = int32_t(height);
  o.height_den = 1;
  o.x = 0;
  o.y = 0;
  o.parent_window = window;
}

int RunPlayer(const PlayerCommand& command, PlayerHost& host, PlayerBackend& backend) {
  PlayerSession session;
  session.command = command;
  const std::vector<std::string>& args = command.args;
  PlayerOptions& opts = session.options;
  PlayerState& state = session.state;

  // A screen saver reads its command line only for the saver switch.
  std::string command_text;
  if (IsScreenSaverName(BaseName(command.program_name))) {
    state.saver = GetScreenSaverMode(RawCommandLine(args));
  } else {
    jex::Result<std::string> text = ArgvToOptionText(args);
    if (!text) {
      host.ShowMessage(kErrorCaption, text.status().message(), BoxIcon::kError);
      return 1;
    }
    command_text = *text;
  }
  std::string option_text = JoinOptionText({command.block_text, command_text});

  RemoveMinusSwitches(option_text);
  // The profile is passed as a callable, so it is read only if the parser calls it; a missing key
  // counts as empty text.
  ParseOutcome parsed = ParseSwitches(option_text, state.saver, opts, [&host] {
    return host.ReadProfile(kProfileQuickPlay).value_or("");
  });

  // Runs after parsing so that the saver's values replace those from the switches.
  switch (state.saver.kind) {
    case SaverKind::kNotSaver:
      break;
    case SaverKind::kPreviewNoWindow:
      return 0;
    case SaverKind::kConfigure:
      host.ShowMessage(kPlayerCaption, kNoSettingsText, BoxIcon::kInformation);
      return 0;
    case SaverKind::kRun:
    case SaverKind::kSaver:
      opts.always_on_top = 1;
      opts.disabled_keys = 15;
      break;
    case SaverKind::kPreview: {
      opts.surface_open_flags &= ~SURFACE_CHANGE_MODE;
      // Setting bit 0 keeps the start value from being 0, even when the timer reads 0; a reading
      // of 1000 is stored as 1001.
      state.preview_start = host.TimerRead() | 1;
      opts.track_id = -1;
      opts.open_flags |= MOVIE_OPEN_TRACK_LIST;
      uint32_t w = 0, h = 0;
      // A window that cannot be used leaves nothing to show.
      if (!host.PreviewClientSize(state.saver.preview_window, &w, &h)) return 0;
      SetPreviewSize(opts, state.saver.preview_window, w, h);
      break;
    }
  }

  if (NeedsHelp(option_text, parsed)) {
    host.ShowMessage(kHelpCaption, HelpText(), BoxIcon::kInformation);
    return 1;
  }

  if (!backend.CreatePlayerWindow(session)) {
    host.ShowMessage("Windows", "Error creating window.", BoxIcon::kError);
    return 1;
  }

  FileList files(option_text, opts.loop_count);
  opts.loop_count = files.file_loop_count();
  state.list_mode = files.list_mode();

  std::string token;
  for (;;) {
    // A failed Next ends one round of the list; only a failed NextRound ends the loop.
    if (!files.Next(&token)) {
      if (!files.NextRound()) break;
      continue;
    }
    SetBeforeOpenSettings(opts);
    MovieName name = ParseMovieName(token);
    // The conditions run from left to right, so a saver or an embedded movie never reaches the
    // version question. When the check returns true the program ends with 1 before this movie is
    // opened.
    if (name.form != NameForm::kEmbedded && !state.saver.is_saver() && LauncherIsInstalled(command.executable_path) &&
        CheckForNewVersion(host, kPlayerBuild))
      return 1;

    MovieHandle handle;
    FileOutcome outcome;
    // Plain files are left for the backend to open, so their handle arrives there empty.
    if (name.form != NameForm::kFile) {
      jex::Result<MovieHandle> opened = MovieHandle::Open(name);
      if (opened)
        handle = std::move(*opened);
      else
        outcome = {FileOutcome::kFailed, opened.status().message()};
    }
    // A failed open skips playback but shares the failure box and window cleanup below.
    if (outcome.kind != FileOutcome::kFailed) outcome = backend.PlayFile(session, name, std::move(handle));
    if (outcome.kind == FileOutcome::kFailed) {
      host.ShowMessage(kErrorCaption, outcome.error, BoxIcon::kError);
      backend.DestroyPlayerWindow(session);
      return 1;
    }
    if (outcome.kind == FileOutcome::kQuit) files.Quit();
    // Whatever count the list gave for the first movie, the next pass starts with 1.
    opts.loop_count = 1;
  }
  return backend.Finish(session);
}

// An empty handle means nobody has tried the file yet, so it is opened and closed once just to
// tell an unreadable file from one that cannot be played.
FileOutcome NoPlaybackBackend::PlayFile(PlayerSession&, const MovieName& name, MovieHandle handle) {
  if (!handle.is_open()) {
    int fd = jex::OpenRegularFile(name.path, O_RDONLY);
    if (fd < 0) return {FileOutcome::kFailed, OpenErrorText(name.form)};
    close(fd);
  }
  return {FileOutcome::kFailed, "This build of the player cannot play Vorn movies yet."};
}

}  // namespace vornplay
