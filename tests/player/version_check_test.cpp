/*
 * Tests when the player asks about a new version and what follows the answer. The cases set up an
 * in-memory host with a date, a stored last check, a site and canned answers, pass it with a build
 * to CheckForNewVersion, and then read back what the host recorded. A true result goes with the
 * page opened and the owner destroyed; a refusal, a page that fails to open or an unusable site
 * gives false. Dates are compared as year-month-day text, which sorts in calendar order because
 * the fields have fixed widths, so the date helpers are tested first on their own.
 */
#include "programs/vornplay/version_check.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vornplay {
namespace {

// Records what the check does; the answer and the browser's result are set per case.
class FakeHost : public VersionCheckHost {
 public:
  LocalDate today{};
  std::map<std::string, std::string> profile;
  bool answer_yes = false;
  bool url_opens = true;
  std::string site = "https://example.test";
  int asked = 0;
  std::vector<std::string> urls;
  bool destroyed = false;
  int slept = 0;

  LocalDate Today() override { return today; }
  // A key not in the map gives nullopt, while a stored empty string comes back as a value, so both
  // starting states can be set up.
  std::optional<std::string> ReadProfile(const char* key) override {
    auto it = profile.find(key);
    if (it == profile.end()) return std::nullopt;
    return it->second;
  }
  void WriteProfile(const char* key, const std::string& value) override { profile[key] = value; }
  // The wording is checked inside the fake, so a test that reaches the question also checks its
  // caption and text.
  bool AskYesNo(const char* caption, const char* text) override {
    ++asked;
    EXPECT_STREQ("New version check...", caption);
    EXPECT_EQ(kVersionCheckQuestion, std::string(text));
    return answer_yes;
  }
  std::string SiteAddress() override { return site; }
  bool OpenUrl(const std::string& url) override {
    urls.push_back(url);
    return url_opens;
  }
  // Adds the time up instead of waiting, so the 250 ms pause costs the tests nothing.
  void SleepMs(int ms) override { slept += ms; }
  void DestroyOwner() override { destroyed = true; }
};

TEST(VersionCheck, DateArithmetic) {
  // The week column borrows 30 days when the day drops to zero or below: 3 March gives 3 - 7 + 30
  // = 26 February and 7 May gives 0 + 30 = 30 April, while 8 May stays in its month as 1 May.
  struct DateCase {
    LocalDate today;
    const char* two_months;
    const char* week;
  };
  const DateCase cases[] = {
      {{2005, 2, 9}, "2004-12-09", "2005-02-02"},
      {{2005, 2, 11}, "2004-12-11", "2005-02-04"},
      {{2005, 3, 3}, "2005-01-03", "2005-02-26"},
      {{2005, 1, 3}, "2004-11-03", "2004-12-26"},
      {{2005, 4, 30}, "2005-02-30", "2005-04-23"},  // a day February lacks: only compared as text
      {{2005, 5, 7}, "2005-03-07", "2005-04-30"},
      {{2005, 5, 8}, "2005-03-08", "2005-05-01"},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(FormatDate(c.today));
    EXPECT_EQ(c.two_months, FormatDate(TwoMonthsAgo(c.today)));
    EXPECT_EQ(c.week, FormatDate(WeekAgo(c.today)));
  }
}

// Whether the player (build 2004-12-10) asks, by today's date and the stored last check.
TEST(VersionCheck, WhenItAsks) {
  // Two conditions must both hold to ask: two months before today is later than the build date,
  // and the last check is earlier than a week before today. On 2005-02-11 these limits are
  // 2004-12-11 and 2005-02-04.
  struct AskCase {
    LocalDate today;
    const char* last;  // null: key missing
    bool asks;
  };
  const AskCase cases[] = {
      {{2005, 2, 9}, nullptr, false},       // two months ago is before the build
      {{2005, 2, 10}, nullptr, false},      // the same day as the build
      {{2005, 2, 11}, nullptr, true},       // the build date counts as the last check
      {{2005, 2, 11}, "2005-02-03", true},  // over a week ago
      {{2005, 2, 11}, "2005-02-04", false}, // exactly a week ago
      {{2005, 2, 11}, "2005-02-10", false},
      {{2026, 1, 3}, "2025-12-25", true},
      {{2026, 1, 3}, "2025-12-26", false},
      {{2026, 1, 3}, "", true},
      {{2026, 1, 3}, "9999-99-99 and more", false},  // read as at most 15 characters
  };
  for (const AskCase& c : cases) {
    SCOPED_TRACE(testing::Message() << FormatDate(c.today) << " last " << (c.last ? c.last : "(none)"));
    FakeHost host;
    host.today = c.today;
    if (c.last) host.profile[kVersionCheckKey] = c.last;
    // The fake answers no by default, so the result is false whether or not the question came up.
    EXPECT_FALSE(CheckForNewVersion(host, kPlayerBuild));
    EXPECT_EQ(c.asks ? 1 : 0, host.asked);
    // Asking stores today's date first, so a refusal counts as a check.
    if (c.asks) {
      EXPECT_EQ(FormatDate(c.today), host.profile[kVersionCheckKey]);
    }
    EXPECT_TRUE(host.urls.empty());
    EXPECT_FALSE(host.destroyed);
  }
}

TEST(VersionCheck, NoComesBackAfterAWeek) {
  FakeHost host;
  host.today = {2026, 3, 10};
  EXPECT_FALSE(CheckForNewVersion(host, kPlayerBuild));
  EXPECT_EQ(1, host.asked);
  // A week back is 2026-03-09, before the 2026-03-10 stored by the first refusal, so no question
  // comes.
  host.today = {2026, 3, 16};
  EXPECT_FALSE(CheckForNewVersion(host, kPlayerBuild));
  EXPECT_EQ(1, host.asked);
  // A week back is now 2026-03-11, later than the stored date, so it asks again.
  host.today = {2026, 3, 18};
  EXPECT_FALSE(CheckForNewVersion(host, kPlayerBuild));
  EXPECT_EQ(2, host.asked);
}

TEST(VersionCheck, YesOpensThePageAndClosesTheOwner) {
  FakeHost host;
  host.today = {2026, 3, 10};
  host.answer_yes = true;
  EXPECT_TRUE(CheckForNewVersion(host, kPlayerBuild));
  ASSERT_EQ(1u, host.urls.size());
  EXPECT_EQ("https://example.test/scripts/vornver.asp?ver=1.7c", host.urls[0]);
  EXPECT_EQ(250, host.slept);
  EXPECT_TRUE(host.destroyed);
  EXPECT_EQ("2026-03-10", host.profile[kVersionCheckKey]);

  // A second build with its own date and version shows that the query takes its version from the
  // build passed in.
  const VersionBuild front_end{"2005-01-08", "1.7d"};
  FakeHost other;
  other.today = {2026, 3, 10};
  other.answer_yes = true;
  EXPECT_TRUE(CheckForNewVersion(other, front_end));
  EXPECT_EQ("https://example.test/scripts/vornver.asp?ver=1.7d", other.urls.at(0));
}

TEST(VersionCheck, APageThatDoesNotOpenKeepsTheProgram) {
  FakeHost host;
  host.today = {2026, 3, 10};
  host.answer_yes = true;
  host.url_opens = false;
  // The result depends on OpenUrl: the page is tried once, and when that fails the owner stays.
  EXPECT_FALSE(CheckForNewVersion(host, kPlayerBuild));
  EXPECT_EQ(1u, host.urls.size());
  EXPECT_FALSE(host.destroyed);
}

TEST(VersionCheck, NoUsableSiteNoCheck) {
  for (const char* site : {"", "http://example.test", "file:///etc/passwd", "https://", "https://a b",
                           "-https://x", "https://x\"y"}) {
    SCOPED_TRACE(site);
    FakeHost host;
    host.today = {2026, 3, 10};
    host.site = site;
    // The date and the answer would both let the check go ahead, so only the site can stop it.
    host.answer_yes = true;
    EXPECT_FALSE(CheckForNewVersion(host, kPlayerBuild));
    EXPECT_EQ(0, host.asked);
    // No date is stored either, so an unusable site does not use up the week's check.
    EXPECT_TRUE(host.profile.empty());
    // Called directly as well, because it must turn the site down itself without relying on the
    // check.
    EXPECT_FALSE(OpenVersionPage(host, kPlayerBuild));
    EXPECT_TRUE(host.urls.empty());
  }
  // A trailing "/" of the site is not doubled.
  FakeHost host;
  host.today = {2026, 3, 10};
  host.site = "https://example.test/";
  host.answer_yes = true;
  EXPECT_TRUE(CheckForNewVersion(host, kPlayerBuild));
  EXPECT_EQ("https://example.test/scripts/vornver.asp?ver=1.7c", host.urls.at(0));
}

}  // namespace
}  // namespace vornplay
