/*
 * Reminds the user about updates when the build is old and the last check is not recent. Dates
 * become fixed-width text, so plain string comparison orders them. The site is tested before
 * anything is read, stored or asked, and without a usable one the check has no effect.
 */
#include "programs/vornplay/version_check.h"

#include <cstdio>

namespace vornplay {

std::string FormatDate(const LocalDate& d) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04i-%02i-%02i", d.year, d.month, d.day);
  return buf;
}

LocalDate TwoMonthsAgo(const LocalDate& d) {
  if (d.month <= 2) return {d.year - 1, d.month + 10, d.day};
  return {d.year, d.month - 2, d.day};
}

// Counts the previous month as 30 days, hence - 7 + 30 = + 23: 2005-01-05 becomes 2004-12-28.
LocalDate WeekAgo(const LocalDate& d) {
  if (d.day > 7) return {d.year, d.month, d.day - 7};
  if (d.month == 1) return {d.year - 1, 12, d.day + 23};
  return {d.year, d.month - 1, d.day + 23};
}

namespace {

// Only an https site is ever opened; anything else switches the check off.
std::string CheckedSite(VersionCheckHost& host) {
  std::string site = host.SiteAddress();
  if (site.rfind("https://", 0) != 0 || site.size() <= 8) return "";
  // Unsigned, so that bytes above 0x7F are not taken for negative values below 0x20.
  for (unsigned char c : site)
    if (c <= 0x20 || c == 0x7F || c == '"') return "";
  while (!site.empty() && site.back() == '/') site.pop_back();
  return site;
}

}  // namespace

void StoreVersionCheckDate(VersionCheckHost& host) {
  host.WriteProfile(kVersionCheckKey, FormatDate(host.Today()));
}

bool OpenVersionPage(VersionCheckHost& host, const VersionBuild& build) {
  std::string site = CheckedSite(host);
  if (site.empty()) return false;
  std::string url = site + "/scripts/vornver.asp?ver=" + build.version;
  bool opened = host.OpenUrl(url);
  host.SleepMs(250);
  if (!opened) return false;  // keep the program running: nothing will install an update
  StoreVersionCheckDate(host);
  host.DestroyOwner();
  return true;
}

bool CheckForNewVersion(VersionCheckHost& host, const VersionBuild& build) {
  if (CheckedSite(host).empty()) return false;
  LocalDate today = host.Today();
  // A build of 2004-12-10 stays quiet on 2005-02-10, when both texts are equal, and qualifies from
  // the next day.
  if (std::string(build.build_date) >= FormatDate(TwoMonthsAgo(today))) return false;

  // Without a stored date the build date stands in; it is already over two months old, so the
  // question follows.
  std::string last = host.ReadProfile(kVersionCheckKey).value_or(build.build_date);
  if (last.size() > 15) last.resize(15);
  if (last >= FormatDate(WeekAgo(today))) return false;

  // Stored before asking, so that a refusal also counts as a check.
  StoreVersionCheckDate(host);
  if (!host.AskYesNo(kVersionCheckCaption, kVersionCheckQuestion)) return false;
  return OpenVersionPage(host, build);
}

}  // namespace vornplay
