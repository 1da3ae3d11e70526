// The player's services on this system: message boxes, profile, clock, browser.
#pragma once

#include "programs/vornplay/startup.h"

namespace vornplay {

class SystemHost : public PlayerHost {
 public:
  SystemHost() = default;
  ~SystemHost() override;
  SystemHost(const SystemHost&) = delete;
  SystemHost& operator=(const SystemHost&) = delete;

  void ShowMessage(const char* caption, const std::string& text, BoxIcon icon) override;
  uint32_t TimerRead() override;
  bool PreviewClientSize(uint64_t window, uint32_t* width, uint32_t* height) override;
  int TakeTerminationSignal() override;
  int TerminationWakeFd() override;

  LocalDate Today() override;
  std::optional<std::string> ReadProfile(const char* key) override;
  void WriteProfile(const char* key, const std::string& value) override;
  bool AskYesNo(const char* caption, const char* text) override;
  std::string SiteAddress() override;
  bool OpenUrl(const std::string& url) override;
  void SleepMs(int ms) override;
  void DestroyOwner() override {}

 private:
  int signal_fd_ = -1;
};

// Blocks SIGINT and SIGTERM in the calling thread and every thread started after it: call
// first in main. They wait, pending, for the play loop (SystemHost::TakeTerminationSignal);
// while a message box waits for the user they end the program at once.
void BlockTerminationSignals();

// The path of the running executable (its real file).
std::string OwnExecutablePath();

}  // namespace vornplay
