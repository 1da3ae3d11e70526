// The weekly reminder to look for a newer version, shown when the build is over two months old.
#pragma once

#include <optional>
#include <string>

namespace vornplay {

struct LocalDate {
  int year = 0, month = 0, day = 0;
};

// Build data of the program that runs the check.
struct VersionBuild {
  const char* build_date;  // "YYYY-MM-DD"
  const char* version;     // in the page query
};
inline constexpr VersionBuild kPlayerBuild{"2004-12-10", "1.7c"};

inline constexpr char kVersionCheckKey[] = "LastVersionCheckDate";
inline constexpr char kVersionCheckCaption[] = "New version check...";
inline constexpr char kVersionCheckQuestion[] =
    "It's been a while since you checked for a more recent Vorn version.\n\n"
    "Would you like to check for a newer version of Vorn on the Internet?\n\n"
    "If you choose to check for a new version, Vorn will close to allow the update to install.";

// What the check needs from its program: the clock, the profile, a question box, the browser
// and the owner window.
class VersionCheckHost {
 public:
  virtual ~VersionCheckHost() = default;
  virtual LocalDate Today() = 0;
  virtual std::optional<std::string> ReadProfile(const char* key) = 0;
  virtual void WriteProfile(const char* key, const std::string& value) = 0;
  // Yes/No question with a question icon; true only for Yes.
  virtual bool AskYesNo(const char* caption, const char* text) = 0;
  // The maker's site; empty, or anything but an https address, switches the check off.
  virtual std::string SiteAddress() = 0;
  // Opens the page in the browser; false when it could not be opened.
  virtual bool OpenUrl(const std::string& url) = 0;
  virtual void SleepMs(int ms) = 0;
  virtual void DestroyOwner() = 0;
};

// "%04i-%02i-%02i"; the texts sort like the dates.
std::string FormatDate(const LocalDate& d);
// Two months back with the day kept (may name a day the month lacks).
LocalDate TwoMonthsAgo(const LocalDate& d);
// A week back; days 1-7 become day + 23 of the previous month.
LocalDate WeekAgo(const LocalDate& d);

void StoreVersionCheckDate(VersionCheckHost& host);
// Opens the update page; only when it opened are the date stored and the owner destroyed.
bool OpenVersionPage(VersionCheckHost& host, const VersionBuild& build);
// True when the user chose to check and the page opened (the owner is then being destroyed).
bool CheckForNewVersion(VersionCheckHost& host, const VersionBuild& build);

}  // namespace vornplay
