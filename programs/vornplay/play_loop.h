// The player's window backend: the window, the per-file steps that open each movie and its
// display surface, the message and play loop, the closing clip and the end of the program.
#pragma once

#include <memory>
#include <string>

#include "programs/vornplay/startup.h"
#include "programs/vornplay/window_proc.h"

struct Movie;
struct Surface;

namespace jex {
class PlayerWindow;
struct UiEvent;
}

namespace vornplay {

class WindowBackend : public PlayerBackend, private WindowHost {
 public:
  explicit WindowBackend(PlayerHost& host);
  ~WindowBackend() override;

  bool CreatePlayerWindow(PlayerSession& session) override;
  FileOutcome PlayFile(PlayerSession& session, const MovieName& name, MovieHandle handle) override;
  void DestroyPlayerWindow(PlayerSession& session) override;
  int Finish(PlayerSession& session) override;

  // Passes of the play loop and the waits among them, for tests of how the loop waits.
  struct LoopCounts {
    uint64_t iterations = 0, waits = 0;
  };
  const LoopCounts& loop_counts() const { return loop_counts_; }

 private:
  // kUnreadable: the movie's read error came before its first frame.
  enum class LoopEnd { kNextFile, kQuit, kUnreadable };
  LoopEnd RunLoop();
  void Dispatch(const jex::UiEvent& e);
  // Plays the due frame; false when it brought nothing new.
  bool PlayFrame();
  // Waits up to `ms` (-1: no limit) for an event or a termination request.
  void Wait(int32_t ms);
  // Milliseconds until the loop has something to do (the next frame, the closing clip's end);
  // -1 when only an event can bring something. idle: the due frame brought nothing new.
  int32_t NextDueIn(bool idle);
  // Sets the statistics line's text; true when it changed.
  bool UpdateStatistics();
  void SizePlayerWindow(int32_t width, int32_t x, int32_t y, int32_t height);
  void ShowClosingLogo();
  void FillBlack();
  void DestroyWindowNow();
  int Exit();

  // WindowHost
  void PauseMovie(bool on) override;
  void SaveSummary() override;
  void Paint() override;
  bool HasSurface() override;
  void AlignPosition(int32_t* x, int32_t* y) override;
  void SetVideoPosition(int32_t x, int32_t y) override;
  std::string SiteAddress() override;
  void OpenUrl(const std::string& url) override;
  void PostQuit() override;

  PlayerHost& host_;
  PlayerSession* session_ = nullptr;
  std::unique_ptr<jex::PlayerWindow> window_;
  Movie* movie_ = nullptr;
  MovieHandle handle_;
  Surface* surface_ = nullptr;
  uint32_t file_surface_flags_ = 0;  // SurfaceOpen flags of the current file
  bool quit_posted_ = false;
  int end_signal_ = 0;  // the signal that ended the program
  int32_t stats_rect_[4] = {0, 0, 0, 0};
  std::string stats_text_;
  LoopCounts loop_counts_;
};

}  // namespace vornplay
