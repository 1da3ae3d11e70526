#include "programs/vornplay/system_host.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "platform/profile.h"
#include "platform/sdl/message_box.h"
#include "platform/sdl/player_window.h"
#include "platform/url.h"
#include "vorn/playback/timer.h"

// The maker's site for the version check; none is set by default, which keeps it off.
#ifndef JEX_SITE_ADDRESS
#define JEX_SITE_ADDRESS ""
#endif

namespace vornplay {
namespace {

constexpr char kSection[] = "Jex Video Tools";

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// A message box runs its own loop: while it waits, the signals keep their default action,
// which ends the program (nothing else runs then).
class TerminationEndsBox {
 public:
  TerminationEndsBox() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int i = 0; i < 2; ++i) {
      sigaction(kSignals[i], nullptr, &saved_[i]);
      // An ignored signal stays ignored (a background job's SIGINT).
      if (saved_[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &dfl, nullptr);
    }
    sigset_t set = TerminationSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
  ~TerminationEndsBox() {
    sigset_t set = TerminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  }
  TerminationEndsBox(const TerminationEndsBox&) = delete;
  TerminationEndsBox& operator=(const TerminationEndsBox&) = delete;

 private:
  static constexpr int kSignals[2] = {SIGINT, SIGTERM};
  struct sigaction saved_[2] {};
};

}  // namespace

void BlockTerminationSignals() {
  sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  jex::LeaveTerminationSignalsToTheProgram();
}

void SystemHost::ShowMessage(const char* caption, const std::string& text, BoxIcon icon) {
  TerminationEndsBox ends;
  jex::ShowMessageBox(caption, text, icon == BoxIcon::kError ? jex::MessageIcon::kError : jex::MessageIcon::kInformation);
}

int SystemHost::TakeTerminationSignal() {
  sigset_t set = TerminationSignals();
  const timespec now{0, 0};
  int sig = sigtimedwait(&set, nullptr, &now);
  return sig > 0 ? sig : 0;
}

// Readable while a blocked termination signal is pending; TakeTerminationSignal takes it.
int SystemHost::TerminationWakeFd() {
  if (signal_fd_ < 0) {
    sigset_t set = TerminationSignals();
    signal_fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  }
  return signal_fd_;
}

SystemHost::~SystemHost() {
  if (signal_fd_ >= 0) close(signal_fd_);
}

uint32_t SystemHost::TimerRead() { return JexTimerRead(); }

bool SystemHost::PreviewClientSize(uint64_t window, uint32_t* width, uint32_t* height) {
  return jex::ForeignWindowClientSize(window, width, height);
}

LocalDate SystemHost::Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::optional<std::string> SystemHost::ReadProfile(const char* key) {
  // Two different defaults tell a missing key from a stored one.
  std::string a = jex::GetProfileString(kSection, key, "\x01");
  if (a == "\x01" && jex::GetProfileString(kSection, key, "\x02") == "\x02") return std::nullopt;
  return a;
}

void SystemHost::WriteProfile(const char* key, const std::string& value) {
  (void)jex::WriteProfileString(kSection, key, value);
}

bool SystemHost::AskYesNo(const char* caption, const char* text) {
  TerminationEndsBox ends;
  return jex::AskYesNo(caption, text);
}

std::string SystemHost::SiteAddress() { return JEX_SITE_ADDRESS; }

bool SystemHost::OpenUrl(const std::string& url) { return jex::OpenUrl(url).ok(); }

void SystemHost::SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string OwnExecutablePath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, size_t(n));
}

}  // namespace vornplay
