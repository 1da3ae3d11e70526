// GFileCommandLine over a table of switch texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "jex_media.h"

namespace {

// Runs GFileCommandLine over literal switch texts and checks both the values it writes and the
// text it leaves behind. Parse copies a command into a local buffer, passes a pointer for each
// result and returns the results with the remaining text. The tests cover the values without
// switches, a table with the rules of single switches and combinations, null result pointers and a
// palette file name that is too long. Each call starts from fresh results, so the cases share no
// state and can run in any order.
struct Out {
  // 77 marks a result as not written. The checks for defaults then prove that the parser stored a
  // value instead of leaving the caller's.
  uint32_t flags = 77;
  int32_t fn = 77, fd = 77, an = 77, ad = 77, denoise = 77, smooth = 77, contrast = 77, brightness = 77;
  float gamma = 77;
  int32_t black = 77, w = 77, h = 77, x = 77, y = 77, cw = 77, ch = 77, first = 77, last = 77;
  uint32_t interval = 77, pfirst = 77, pcount = 77;
  int32_t rotate = 77;
  uint8_t system = 77, halftone = 77;
  char file[GFILE_NAME_SIZE] = "unset";
  std::string rest;
};

Out Parse(const std::string& command) {
  Out o;
  char text[512];
  // The parser removes switches from the text in place, so it needs a writable copy. Commands have
  // to stay below 512 characters or they are cut here.
  std::snprintf(text, sizeof text, "%s", command.c_str());
  GFileCommandLine(text, &o.flags, &o.fn, &o.fd, &o.an, &o.ad, &o.denoise, &o.smooth, &o.contrast, &o.brightness,
                   &o.gamma, &o.black, &o.w, &o.h, &o.x, &o.y, &o.cw, &o.ch, &o.first, &o.last, &o.interval,
                   &o.pfirst, &o.pcount, &o.rotate, &o.system, &o.halftone, o.file);
  o.rest = text;
  return o;
}

TEST(GFileCommandLine, DefaultsWithoutSwitches) {
  const Out o = Parse("in.vrn out.vrn");
  EXPECT_EQ(o.flags, 0u);
  EXPECT_EQ(o.fn, 0);
  EXPECT_EQ(o.fd, 0);
  EXPECT_EQ(o.an, 0);
  EXPECT_EQ(o.ad, 0);
  EXPECT_EQ(o.w, 0);
  EXPECT_EQ(o.h, 0);
  EXPECT_EQ(o.x, 0);
  EXPECT_EQ(o.y, 0);
  EXPECT_EQ(o.cw, 0);
  EXPECT_EQ(o.ch, 0);
  EXPECT_EQ(o.first, 0);
  EXPECT_EQ(o.last, 0);
  EXPECT_EQ(o.denoise, 0);
  EXPECT_EQ(o.smooth, 0);
  EXPECT_EQ(o.contrast, 0);
  EXPECT_EQ(o.black, 0);
  EXPECT_EQ(o.brightness, 100);
  EXPECT_FLOAT_EQ(o.gamma, 1.0f);
  // The same value that "/U0" and the oversized "/U70000" end up with.
  EXPECT_EQ(o.interval, 0x10000u);
  EXPECT_EQ(o.pcount, 256u);
  EXPECT_EQ(o.pfirst, 0u);
  EXPECT_EQ(o.rotate, 0);
  EXPECT_EQ(o.system, 0);
  EXPECT_EQ(o.halftone, 0);
  EXPECT_STREQ(o.file, "");
  EXPECT_EQ(o.rest, "in.vrn out.vrn");
}

TEST(GFileCommandLine, EachSwitchAndItsRules) {
  struct Case {
    const char* text;
    std::function<void(const Out&)> check;
  };
  // "/Q200" alone centres its range at (256 - 200) / 2 = 28, and with "/I100" the start is capped
  // at 256 - 200 = 56. "/(-0.5" is a factor stored as -(1000 + 500) = -1500. A negative rate is a
  // period: "/F-40" gives 1000 / 40 = 25, the larger "/F-4000" gives 100000 / 4000 = 25, and
  // "/F-0.5" gives 1000 / 0.5 = 2000.
  const Case cases[] = {
      {"/Z1102 /;9",
       [](const Out& o) {
         // The number after "/Z" is read by decimal digits: 1000 keeps alpha, 100 selects bilinear
         // scaling and the last digit is the 2. In "/;9" the 9 is 8 for blending plus 1 for the
         // mode.
         EXPECT_EQ(o.flags, GFILE_KEEP_ALPHA | GFILE_SCALE_BILINEAR | 2u | GFILE_DEINTERLACE_1 |
                                GFILE_DEINTERLACE_BLEND);
       }},
      {"/Z205 /;2", [](const Out& o) { EXPECT_EQ(o.flags, GFILE_SCALE_LOW | 5u | GFILE_DEINTERLACE_2); }},
      {"/Z1", [](const Out& o) { EXPECT_EQ(o.flags, 1u); }},
      {"/Q300 /I100", [](const Out& o) { EXPECT_EQ(o.pcount, 256u); EXPECT_EQ(o.pfirst, 0u); }},
      {"/Q200", [](const Out& o) { EXPECT_EQ(o.pcount, 200u); EXPECT_EQ(o.pfirst, 28u); }},
      {"/Q200 /I100", [](const Out& o) { EXPECT_EQ(o.pfirst, 56u); }},
      {"/Q0 /I10", [](const Out& o) { EXPECT_EQ(o.pcount, 256u); EXPECT_EQ(o.pfirst, 0u); }},
      {"/U0", [](const Out& o) { EXPECT_EQ(o.interval, 0x10000u); }},
      {"/U70000", [](const Out& o) { EXPECT_EQ(o.interval, 0x10000u); }},
      {"/U30", [](const Out& o) { EXPECT_EQ(o.interval, 30u); }},
      {"/(320", [](const Out& o) { EXPECT_EQ(o.w, 320); }},
      {"/(-0.5 /)-1", [](const Out& o) { EXPECT_EQ(o.w, -1500); EXPECT_EQ(o.h, -1); }},
      {"/(-2 /)-0.25", [](const Out& o) { EXPECT_EQ(o.w, -3000); EXPECT_EQ(o.h, -1250); }},
      {"/(-3000000", [](const Out& o) { EXPECT_EQ(o.w, INT32_MIN); }},  // clamped, not wrapped
      {"/F-40", [](const Out& o) { EXPECT_EQ(o.fn, 25); EXPECT_EQ(o.fd, 1); }},
      {"/F-4000", [](const Out& o) { EXPECT_EQ(o.fn, 25); EXPECT_EQ(o.fd, 1); }},
      {"/F-0.5", [](const Out& o) { EXPECT_EQ(o.fn, 2000); EXPECT_EQ(o.fd, 1); }},  // never a negative pair
      {"/F29.97 /A15", [](const Out& o) {
         // The decimals become a fraction, 29.97 = 2997/100, so no precision is lost.
         EXPECT_EQ(o.fn, 2997);
         EXPECT_EQ(o.fd, 100);
         EXPECT_EQ(o.an, 15);
         EXPECT_EQ(o.ad, 1);
       }},
      {"/A-1000", [](const Out& o) { EXPECT_EQ(o.an, 1); EXPECT_EQ(o.ad, 1); }},
      {"/]2.2 /[120 /{50 /}16 /:3 /~2", [](const Out& o) {
         EXPECT_FLOAT_EQ(o.gamma, 2.2f);
         EXPECT_EQ(o.brightness, 120);
         EXPECT_EQ(o.contrast, 50);
         EXPECT_EQ(o.black, 16);
         EXPECT_EQ(o.smooth, 3);
         EXPECT_EQ(o.denoise, 2);
       }},
      {"/X-10 /Y5 /W100 /H50 /S3 /E9 /$20 /D1 /T2", [](const Out& o) {
         EXPECT_EQ(o.x, -10);
         EXPECT_EQ(o.y, 5);
         EXPECT_EQ(o.cw, 100);
         EXPECT_EQ(o.ch, 50);
         EXPECT_EQ(o.first, 3);
         EXPECT_EQ(o.last, 9);
         EXPECT_EQ(o.rotate, 20);
         EXPECT_EQ(o.system, 1);
         EXPECT_EQ(o.halftone, 2);
       }},
      {"/&\"my palette.bmp\"", [](const Out& o) { EXPECT_STREQ(o.file, "my palette.bmp"); }},
      {"/&pal.gif", [](const Out& o) { EXPECT_STREQ(o.file, "pal.gif"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The table's switches stand between a file name and "/K7", a switch the parser does not know,
    // so removing too much on either side is noticed.
    const Out o = Parse(std::string("in.avi ") + c.text + " /K7");
    c.check(o);
    // Every switch consumed is removed; the tool's own stay.
    EXPECT_EQ(o.rest.find("in.avi"), 0u);
    EXPECT_NE(o.rest.find("/K7"), std::string::npos);
    std::string rest = o.rest;
    // "/K7" is taken out first; any slash left after that belongs to a switch that was not
    // consumed.
    rest.erase(rest.find("/K7"), 3);
    EXPECT_EQ(rest.find('/'), std::string::npos) << o.rest;
  }
}

TEST(GFileCommandLine, NullPointersLeaveTheirSwitches) {
  // Only the pointers for "/S" and "/I" are given below, so the other switches have to survive.
  char text[128] = "/S5 /Z2 /;1 /Q100 /I3 /& x";
  int32_t first = 0;
  uint32_t pfirst = 0;
  GFileCommandLine(text, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &first, nullptr, nullptr, &pfirst,
                   nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(first, 5);
  EXPECT_EQ(pfirst, 3u);  // its cap follows "/Q", which stays for the tool
  // A consumed switch goes but the spaces around it stay, hence the leading space and the double
  // one where "/I3" was.
  EXPECT_STREQ(text, " /Z2 /;1 /Q100  /& x");
  GFileCommandLine(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(GFileCommandLine, APaletteFileTooLongForTheRecordIsRefused) {
  // The name comes to 204 characters. The result is an empty name, not a shortened one that could
  // match another file.
  const std::string command = "/&" + std::string(200, 'p') + ".bmp";
  const Out o = Parse(command);
  EXPECT_STREQ(o.file, "");
}

}  // namespace
