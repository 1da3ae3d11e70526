/*
 * Exercises the C interface of the utility library from three sides: the header compiled as C, the
 * symbols of the built shared object, and the functions called directly. The paths come from the
 * environment variables JEX_SOURCE_DIR and JEX_BINARY_DIR, which have to be set for the library
 * tests to find their files.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "jexutil.h"
#include "tests/support/c_api_check.h"
#include "core/jexfile.h"  // must agree with the public declarations
#include "core/switches.h"

namespace {

// An unset variable becomes an empty string, because building a std::string from a null pointer is
// undefined.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

TEST(CApiTest, HeaderCompilesAsC) {
  const jex::test::ShellResult r = jex::test::CompileAsC("tests/core/jexutil_header_check.c");
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(CApiTest, LibraryExportsExactlyTheList) {
  const std::string src = Env("JEX_SOURCE_DIR");
  std::set<std::string> listed;
  std::ifstream list(src + "/media/lib/exports.txt");
  for (std::string line; std::getline(list, line);) {
    if (!line.empty() && line[0] != '#') listed.insert(line);
  }
  // An unreadable list yields no lines and no error, so an empty set has to stop the test here.
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(jex::test::DynamicSymbols("lib/libjexutil.so"), listed);
}

TEST(CApiTest, SharedLibraryLoadsAndWorks) {
  const std::string lib = Env("JEX_BINARY_DIR") + "/lib/libjexutil.so";
  // RTLD_NOW resolves function references at load time, so an unresolved one fails here and not at
  // the first call.
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  auto gcd_nums = reinterpret_cast<void (*)(uint32_t*, uint32_t*)>(dlsym(h, "GCDNums"));
  auto comma = reinterpret_cast<char* (*)(char*, uint64_t, uint32_t)>(dlsym(h, "CommaNum"));
  ASSERT_NE(gcd_nums, nullptr);
  ASSERT_NE(comma, nullptr);
  EXPECT_EQ(dlsym(h, "gcd"), nullptr);  // internal
  uint32_t n = 100, d = 25;
  gcd_nums(&n, &d);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(d, 1u);
  char buf[32];
  EXPECT_STREQ(comma(buf, 1234567, sizeof buf), "1,234,567");
  dlclose(h);
}

TEST(CApiTest, BuffersAreCheckedAgainstTheirSize) {
  char text[64] = "  longtoken rest";
  char small[5] = "zzzz";
  // A token that doesn't fit stays in the text, so the caller can retry with a larger buffer.
  GetAndRemoveFirst(small, text, sizeof small);  // "longtoken" does not fit
  EXPECT_STREQ(small, "");
  EXPECT_STREQ(text, "  longtoken rest");
  char big[16];
  GetAndRemoveFirst(big, text, sizeof big);
  EXPECT_STREQ(big, "longtoken");
  EXPECT_STREQ(text, "rest");

  char sw[64] = "/O\"a b c\" /L5 \"/x/y\"";
  char val[4];
  // "a b c" needs 6 bytes with its terminator, and a refused switch is not removed from the
  // string.
  EXPECT_EQ(GetSwitchStr(sw, 'O', val, "d", sizeof val), 0);
  EXPECT_STREQ(sw, "/O\"a b c\" /L5 \"/x/y\"");
  char val2[8];
  EXPECT_EQ(GetSwitchStr(sw, 'O', val2, "d", sizeof val2), 1);
  EXPECT_STREQ(val2, "a b c");
  EXPECT_EQ(GetSwitchNum(sw, 'L', 0), 5);
  EXPECT_EQ(GetSwitch(sw, 'X'), 0);
  // The two blanks are the separators left where /O and /L5 were cut out.
  EXPECT_STREQ(sw, "  \"/x/y\"");

  char path[8] = "abcdef";
  EXPECT_EQ(AddBackslash(path, 7), 0);  // "abcdef/" needs 8 bytes
  EXPECT_STREQ(path, "abcdef");
  EXPECT_EQ(AddBackslash(path, 8), 1);
  EXPECT_STREQ(path, "abcdef/");

  char t[32];
  // The time is in milliseconds: 3660000 ms is 3660 s, one hour and one minute.
  EXPECT_STREQ(GetElapsedTime(t, 3660000, sizeof t), "1 hour 1 minute");
  EXPECT_STREQ(GetElapsedTime(t, 1, 8), "");
  char name[12];
  EXPECT_STREQ(GetTempName(name, "/tmp/", "vm", 1, sizeof name), "");
  char name2[32];
  // The hex digits 6 5 4 3 2 1 become G F E D C B, lowest first, and zeros become A; the low byte
  // 0x78 doesn't show.
  EXPECT_STREQ(GetTempName(name2, "/tmp/", "vm", 0x12345678u, sizeof name2), "/tmp/vmGFEDCB.AAA");
  const char* p = "dir.d/a.b";
  // Index 7 is the dot in the last path part; the dot in the folder name doesn't count.
  EXPECT_EQ(HasExtension(p), p + 7);
  EXPECT_EQ(HasExtension("dir.d/ab"), nullptr);
  char q[16] = " \"x\" ";
  RemoveQuotes(q);
  EXPECT_STREQ(q, "x");
  char minus[32] = "/L1 /-L /L2";
  RemoveMinusSwitches(minus);
  // /-L removes itself and the /L1 before it, while the later /L2 stays.
  EXPECT_STREQ(minus, "  /L2");
}

}  // namespace
