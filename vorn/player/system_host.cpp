/*
 * Carries out the player's requests to the desktop system: dialogs, clock, stored settings, URLs
 * and sleeping. Most methods forward straight to the platform layer and convert types on the way.
 * Settings reads and writes meet through one shared section name.
 */
#include "vorn/player/system_host.h"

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

// Renaming this makes settings stored under the old name read as missing.
constexpr char kSection[] = "Jex Video Tools";

}  // namespace

void SystemHost::ShowMessage(const char* caption, const std::string& text, BoxIcon icon) {
  // Every icon other than kError is shown as information.
  jex::ShowMessageBox(caption, text, icon == BoxIcon::kError ? jex::MessageIcon::kError : jex::MessageIcon::kInformation);
}

uint32_t SystemHost::TimerRead() { return JexTimerRead(); }

bool SystemHost::PreviewClientSize(uint64_t window, uint32_t* width, uint32_t* height) {
  return jex::ForeignWindowClientSize(window, width, height);
}

LocalDate SystemHost::Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::optional<std::string> SystemHost::ReadProfile(const char* key) {
  // Two different defaults tell a missing key from a stored one.
  std::string a = jex::GetProfileString(kSection, key, "\x01");
  // A stored "\x01" survives: the second read returns it again instead of "\x02".
  if (a == "\x01" && jex::GetProfileString(kSection, key, "\x02") == "\x02") return std::nullopt;
  return a;
}

void SystemHost::WriteProfile(const char* key, const std::string& value) {
  (void)jex::WriteProfileString(kSection, key, value);
}

bool SystemHost::AskYesNo(const char* caption, const char* text) { return jex::AskYesNo(caption, text); }

std::string SystemHost::SiteAddress() { return JEX_SITE_ADDRESS; }

bool SystemHost::OpenUrl(const std::string& url) { return jex::OpenUrl(url).ok(); }

void SystemHost::SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string OwnExecutablePath() {
  char buf[4096];
  // readlink adds no terminator, so the string is built from n; failure gives an empty path.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, size_t(n));
}

}  // namespace vornplay
