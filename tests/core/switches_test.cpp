/*
 * Checks command-line switch parsing, string trimming and tokenising, number conversion, file name
 * handling and the overwrite prompts against tables of inputs with their expected results. Many of
 * the functions under test edit the string they are given, so the tests work on a fresh copy and
 * compare both the result and the text left behind. Random values from fixed seeds back up the
 * hand-written numeric cases. The file name tests share a fixture that moves the process into a
 * temporary folder, since relative names are resolved against the current folder.
 */
#include "core/switches.h"
#include "tests/core/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>

namespace fs = std::filesystem;

namespace {

enum class Op { kFlag, kNum, kStr, kFrac, kCancel };

// One call on a switch text: value is the result in the text form that Apply builds, and rest is
// what must remain of text once the switch has been cut out.
struct SwitchCase {
  const char* text;
  Op op;
  char letter;
  std::string value;  // flag: "1"/"0"; number; "found:value"; "num/den"; unused for cancel
  std::string rest;
};

// Turns results of different types into one string so a single table can hold them. The fallbacks
// passed here (-99, "def", 7/3) turn up in the value when no usable switch is found: "/L" read as
// a number gives "-99" and stays in the text.
std::string Apply(const SwitchCase& c, std::string& text) {
  switch (c.op) {
    case Op::kFlag:
      return GetSwitch(text, c.letter) ? "1" : "0";
    case Op::kNum:
      return std::to_string(GetSwitchNum(text, c.letter, -99));
    case Op::kStr: {
      std::string v;
      const bool found = GetSwitchStr(text, c.letter, v, "def");
      // The found flag is kept beside the string, because a missing switch still fills v with the
      // fallback: "/O" gives "0:def".
      return (found ? "1:" : "0:") + v;
    }
    case Op::kFrac: {
      int32_t n = 0, d = 0;
      GetSwitchFractional(text, c.letter, &n, &d, 7, 3);
      return std::to_string(n) + "/" + std::to_string(d);
    }
    case Op::kCancel:
      RemoveMinusSwitches(text);
      return "";
  }
  return "";
}

TEST(SwitchesTest, GettersAndCancelRule) {
  // In the cancel rows only the switches are cut and the blanks between them stay, which is why
  // the first one leaves three spaces before /Od. A cancel acts on earlier switches only and takes
  // a single letter, so "/L5 /-L5" leaves " 5". With no letter, as in "/L /-", just the cancel
  // itself goes.
  const SwitchCase cases[] = {
      // number switches
      {"/l5", Op::kNum, 'L', "5", ""},
      {"/L", Op::kNum, 'L', "-99", "/L"},
      {"/L-12x", Op::kNum, 'L', "-12", "x"},
      {"/L3.5 a", Op::kNum, 'L', "3", ".5 a"},
      {"/L- /L4", Op::kNum, 'L', "4", "/L- "},
      {"/L1 /L2", Op::kNum, 'L', "1", " /L2"},
      {"/L4294967297", Op::kNum, 'L', "1", ""},  // wraps like the 32-bit conversion
      // flags
      {"/L", Op::kFlag, 'L', "1", ""},
      {"/L5", Op::kFlag, 'L', "0", "/L5"},
      {"a /l/x", Op::kFlag, 'L', "1", "a /x"},
      {"/!", Op::kFlag, '!', "1", ""},
      {"/L\xC3\xA9", Op::kFlag, 'L', "0", "/L\xC3\xA9"},  // UTF-8 bytes are ordinary text
      {"/\xC3\xA9", Op::kFlag, 'L', "0", "/\xC3\xA9"},
      // quoted spans never hold switches
      {"\"/home/u/a.vrn\" /L", Op::kFlag, 'L', "1", "\"/home/u/a.vrn\" "},
      {"\"dir/l5\" /l7", Op::kNum, 'L', "7", "\"dir/l5\" "},
      {"\"/l\"", Op::kFlag, 'L', "0", "\"/l\""},
      // strings
      {"/Oabc/L", Op::kStr, 'O', "1:abc", "/L"},
      {"/O\"b c\" x", Op::kStr, 'O', "1:b c", " x"},
      {"/O\"open", Op::kStr, 'O', "1:open", ""},
      {"/O /Ox", Op::kStr, 'O', "1:x", "/O "},
      {"/O", Op::kStr, 'O', "0:def", "/O"},
      {"/&\"/x/pal.act\" /L", Op::kStr, '&', "1:/x/pal.act", " /L"},
      {"/O\xC3\xA9t\xC3\xA9.vrn /L", Op::kStr, 'O', "1:\xC3\xA9t\xC3\xA9.vrn", " /L"},
      // fractions
      {"/F29.97 x", Op::kFrac, 'F', "2997/100", " x"},
      {"/f30;1.001", Op::kFrac, 'F', "30000/1001", ""},
      {"/F-2.5", Op::kFrac, 'F', "-5/2", ""},
      {"/F", Op::kFrac, 'F', "7/3", "/F"},
      // cancel switches
      {"/Oa /O\"b c\" /-O /Od", Op::kCancel, 0, "", "   /Od"},
      {"/L /-", Op::kCancel, 0, "", "/L "},
      {"/L5 /-L5", Op::kCancel, 0, "", " 5"},
      {"/l1 /x /-L /L2", Op::kCancel, 0, "", " /x  /L2"},
      {"\"a /-L\" /L", Op::kCancel, 0, "", "\"a /-L\" /L"},
      {"/O\"x /-O\" /-O", Op::kCancel, 0, "", " "},
      {"/Ofoo/L /-o", Op::kCancel, 0, "", "/L "},
      {"//-/x", Op::kCancel, 0, "", "/x"},  // the cancel's own "/" is no earlier switch
      {"/Oa\"b /-c\" /-O", Op::kCancel, 0, "", " \" "},  // a stray quote exposes /-c
  };
  for (const SwitchCase& c : cases) {
    std::string text = c.text;
    // Apply has to run before the next check, as it is what cuts the switch out of text.
    EXPECT_EQ(Apply(c, text), c.value) << "text: " << c.text;
    EXPECT_EQ(text, c.rest) << "text: " << c.text;
  }
}

TEST(SwitchesTest, CancelThenGetterGivesTheLaterValue) {
  std::string text = "/Oa /O\"b c\" /-O /Od";
  RemoveMinusSwitches(text);
  std::string v;
  EXPECT_TRUE(GetSwitchStr(text, 'O', v, ""));
  EXPECT_EQ(v, "d");
  // The getter also removed /Od, so only blanks are left and no switch can be found.
  EXPECT_EQ(FindSwitch(text), std::string::npos);
}

TEST(SwitchesTest, FindSwitchSkipsQuotedSpans) {
  EXPECT_EQ(FindSwitch("\"/a/b\" c"), std::string::npos);
  // The result is a zero-based offset into the whole text: the quoted span fills 0 to 5, the blank
  // is 6 and the slash is 7.
  EXPECT_EQ(FindSwitch("\"/a/b\" /c"), 7u);
  EXPECT_EQ(FindSwitch("x /y"), 2u);
  // The search starts at offset 3, just past the slash at 2.
  EXPECT_EQ(FindSwitch("x /y", 3), std::string::npos);
}

TEST(StringsTest, TrimTokensQuotes) {
  struct {
    const char* in;
    const char* trimmed;
    const char* left;
  } trims[] = {
      {"  a b \t\n", "a b", "a b \t\n"},
      {" \t\r ", "", ""},
      {"", "", ""},
      {"\xE9x\xE9", "\xE9x\xE9", "\xE9x\xE9"},  // 0x80..0xFF are not blanks here
      {"\x01z\x20", "z", "z\x20"},
  };
  for (const auto& t : trims) {
    std::string a = t.in, b = t.in;
    Trim(a);
    TrimL(b);
    EXPECT_EQ(a, t.trimmed) << t.in;
    EXPECT_EQ(b, t.left) << t.in;
  }

  struct {
    bool quoted;
    const char* in;
    const char* token;
    const char* rest;
  } tokens[] = {
      {false, "  a,b c", "a,b", "c"},
      {false, "a , b", "a ,", "b"},
      {false, "a  ", "a", ""},
      {false, "   ", "", ""},
      {false, "\"x y\" z", "\"x", "y\" z"},
      {true, "\"x y\" z ", "x y", "z"},
      {true, "\"x y", "\"x y", ""},
      {true, "plain  rest  ", "plain", "rest"},
      {true, "\"\xC3\xA9 t\" b", "\xC3\xA9 t", "b"},
  };
  for (const auto& t : tokens) {
    // The junk value shows that the token is overwritten even when the text holds nothing but
    // blanks.
    std::string text = t.in, token = "junk";
    // Only the quoted variant treats a quoted span as one token. The plain one splits "x y" at the
    // blank inside it, and an unclosed quote keeps its mark and takes the rest of the text.
    if (t.quoted) {
      GetAndRemoveFirstQuoted(token, text);
    } else {
      GetAndRemoveFirst(token, text);
    }
    EXPECT_EQ(token, t.token) << t.in;
    EXPECT_EQ(text, t.rest) << t.in;
  }

  std::string q = " \"a b\" ";
  // Outer blanks go along with the pair of quotes, while a lone quote is no pair and stays.
  RemoveQuotes(q);
  EXPECT_EQ(q, "a b");
  q = "\"";
  RemoveQuotes(q);
  EXPECT_EQ(q, "\"");
  std::string p = " dir ";
  // Trims the text and appends "/" unless one is already there, so a second call changes nothing.
  // Empty text stays empty and so does not turn into the root folder.
  AddBackslash(p);
  EXPECT_EQ(p, "dir/");
  AddBackslash(p);
  EXPECT_EQ(p, "dir/");
  p = "";
  AddBackslash(p);
  EXPECT_EQ(p, "");
}

// The number after ";" divides the first one and the fraction is reduced: "30;1.001" is 30 /
// (1001/1000) = 30000/1001, and "-0.5;2" is -1/4. A zero or missing divisor leaves the first
// number as it is, though the ";" still counts as read.
TEST(NumbersTest, Atofr) {
  struct {
    const char* text;
    int32_t num, den;
    size_t read;
  } cases[] = {
      {"29.97", 2997, 100, 5},    {"-2.5", -5, 2, 4},   {"5;0", 5, 1, 3},
      {"abc", 0, 1, 0},           {"30;1.001", 30000, 1001, 8},
      {"2.5x", 5, 2, 3},          {".", 0, 1, 1},       {"10;", 10, 1, 3},
      {"100", 100, 1, 3},         {"24;2", 12, 1, 4},   {"-0.5;2", -1, 4, 6},
  };
  for (const auto& c : cases) {
    // Starting from 99 proves that both outputs are written even when nothing can be parsed: "abc"
    // gives 0/1 with no characters read.
    int32_t n = 99, d = 99;
    const char* end = atofr(c.text, &n, &d);
    EXPECT_EQ(n, c.num) << c.text;
    EXPECT_EQ(d, c.den) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.read) << c.text;
  }
}

TEST(NumbersTest, GCDNumsAgainstStdGcd) {
  struct {
    // wn and wd are the expected reduced pair. A pair with a zero in it comes back unchanged.
    uint32_t n, d, wn, wd;
  } fixed[] = {{0, 7, 0, 7}, {7, 0, 7, 0}, {0, 0, 0, 0}, {100, 25, 4, 1}, {12, 18, 2, 3},
               {0xFFFFFFFEu, 2, 0x7FFFFFFFu, 1}};
  for (const auto& c : fixed) {
    uint32_t n = c.n, d = c.d;
    GCDNums(&n, &d);
    EXPECT_EQ(n, c.wn);
    EXPECT_EQ(d, c.wd);
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    const uint32_t g = rng() % 1000 + 1;
    // Multiplying both by g gives the pair a known common factor. The largest product is 100000 *
    // 1000 = 100,000,000, which fits in 32 bits.
    uint32_t n = (rng() % 100000 + 1) * g, d = (rng() % 100000 + 1) * g;
    const uint32_t n0 = n, d0 = d;
    GCDNums(&n, &d);
    EXPECT_EQ(std::gcd(n, d), 1u);
    // Cross-multiplying shows that the reduced fraction still has the same value. It is done in 64
    // bits because the products can pass 32.
    EXPECT_EQ(uint64_t{n} * d0, uint64_t{n0} * d);
    EXPECT_EQ(gcd(n0, d0), std::gcd(n0, d0));
  }
}

TEST(NumbersTest, DecimalTextRoundTrip) {
  std::mt19937 rng(11);
  for (int i = 0; i < 1000; ++i) {
    // The first two rounds pin the most negative value and zero; the others are random.
    const uint32_t v = i == 0 ? 0x80000000u : (i == 1 ? 0u : rng());
    // The value is written as signed, so the longest text is "-2147483648": 11 characters and the
    // terminator.
    char buf[12];
    char* end = U32toa(buf, v);
    EXPECT_EQ(std::string(buf), std::to_string(static_cast<int32_t>(v)));
    EXPECT_EQ(*end, '\0');
    EXPECT_EQ(atoU32(buf), v);
  }
  // Leading blanks are skipped, reading stops at the x, and the negative value wraps to unsigned.
  EXPECT_EQ(atoU32("  -17x"), static_cast<uint32_t>(-17));
  const char* s = "abcb";
  EXPECT_EQ(findchar(s, 'b'), s + 1);
  EXPECT_EQ(findchar(s, 'z'), nullptr);
}

// A positive rate gives 100000 / rate, cut to a whole number but not below 5: 30 gives 3333. A
// negative one down to -1500 gives its size times 100, so -40 gives 4000; from -1501 on the size
// itself is the period. INT32_MIN is capped, as its size does not fit in an int32_t.
TEST(NumbersTest, MakeFrameRate) {
  struct {
    int32_t rate, period;
  } cases[] = {{30, 3333}, {-40, 4000}, {-2000, 2000}, {100000, 5}, {0, 0}, {1, 100000},
               {-1500, 150000}, {-1501, 1501}, {-1, 100}, {INT32_MIN, INT32_MAX}, {INT32_MAX, 5}};
  for (const auto& c : cases) EXPECT_EQ(MakeFrameRate(c.rate), c.period) << c.rate;
}

// Times are cut, not rounded, and show at most two units: 7322000 ms is 2 h 2 min 2 s, and the
// seconds are dropped once there are hours.
TEST(NumbersTest, ElapsedTimeAndCommaNum) {
  struct {
    uint32_t ms;
    const char* text;
  } times[] = {
      {0, "0 milliseconds"},          {1, "1 millisecond"},          {999, "999 milliseconds"},
      {1000, "1 second"},             {59999, "59 seconds"},         {60000, "1 minute 0 seconds"},
      {61000, "1 minute 1 second"},   {120000, "2 minutes 0 seconds"}, {3599999, "59 minutes 59 seconds"},
      {3600000, "1 hour 0 minutes"},  {3660000, "1 hour 1 minute"},  {7322000, "2 hours 2 minutes"},
      {0xFFFFFFFFu, "1193 hours 2 minutes"},
  };
  for (const auto& t : times) EXPECT_EQ(GetElapsedTime(t.ms), t.text) << t.ms;

  struct {
    uint64_t v;
    const char* text;
  } nums[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {100000, "100,000"},
              {UINT64_MAX, "18,446,744,073,709,551,615"}};
  for (const auto& n : nums) EXPECT_EQ(CommaNum(n.v), n.text);
}

// The current folder belongs to the whole process, so it is saved and put back around each test.
// TearDown leaves the temporary folder before the destructor of tmp_ deletes it.
class FileNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path is empty when the folder could not be made; stopping here keeps the test from
    // running in some other folder.
    ASSERT_FALSE(dir_.empty());
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
  }
  // Must stay above dir_: members are initialised in order of declaration, and dir_ reads its path
  // from tmp_.
  TempFolder tmp_;
  const std::string dir_ = tmp_.path();
  fs::path old_cwd_;
};

TEST_F(FileNamesTest, PiecesAgreeWithFilesystem) {
  fs::create_directories(dir_ + "/sub dir/d.x");
  const char* paths[] = {"movie.vrn", "sub dir/clip.final.vrn", "sub dir/../a.b", "noext",
                         "/usr/lib/x.so", "./sub dir/\xC3\xA9t\xC3\xA9.vrn", "sub dir/d.x/inner"};
  for (const char* p : paths) {
    // The expected path is worked out on the text alone, so the files need not exist: "sub
    // dir/../a.b" becomes a.b in the test folder.
    const fs::path full = fs::absolute(p).lexically_normal();
    std::string dir = p, name = p, ext = p, all = p;
    // The first two flags together select the folder with its trailing "/", the third the name and
    // the fourth the extension with its dot.
    GetFilePieces(dir, true, true, false, false);
    GetFilePieces(name, false, false, true, false);
    GetFilePieces(ext, false, false, false, true);
    GetFilePieces(all, true, true, true, true);
    EXPECT_EQ(dir, full.parent_path().string() + "/") << p;
    EXPECT_EQ(name, full.stem().string()) << p;
    EXPECT_EQ(ext, full.extension().string()) << p;
    EXPECT_EQ(all, full.string()) << p;
  }
  // A directory yields itself with a trailing "/" and never a name.
  std::string d = "sub dir/d.x";
  GetFilePieces(d, true, true, true, true);
  EXPECT_EQ(d, dir_ + "/sub dir/d.x/");
  std::string n = "sub dir/d.x";
  // d.x looks like a name with an extension, but it exists as a folder, so both pieces are empty.
  GetFilePieces(n, false, false, true, true);
  EXPECT_EQ(n, "");
}

TEST_F(FileNamesTest, HasExtensionAndTempNames) {
  struct {
    const char* path;
    size_t dot;
  } cases[] = {{"a.b", 1}, {"dir.d/file", std::string::npos}, {"x/y.tar.gz", 7},
               {"/home/u/.hidden", std::string::npos}, {"", std::string::npos}, {"a\\b.c", 3},
               {"c:x.y", 3}};
  // The result is the offset of the last dot, 7 for "x/y.tar.gz". A dot in a folder name or at the
  // start of the file name does not count.
  for (const auto& c : cases) EXPECT_EQ(HasExtension(c.path), c.dot) << c.path;

  // The number becomes eight letters, A to P for 0 to 15, lowest four bits first: 0x12345678 gives
  // IHGFEDCB. The prefix replaces letters from the left, so "vm" leaves GFEDCB, and a long prefix
  // is cut to eight characters.
  EXPECT_EQ(GetTempName("/tmp/", "vm", 0x12345678u), "/tmp/vmGFEDCB.AAA");
  EXPECT_EQ(GetTempName("", "", 0), "AAAAAAAA.AAA");
  EXPECT_EQ(GetTempName("d/", "toolongprefix", 0xFFFFFFFFu), "d/toolongp.AAA");
  EXPECT_EQ(GetTempName("", "", 0xFEDCBA98u), "IJKLMNOP.AAA");
}

TEST_F(FileNamesTest, IsDirectoryExpandsAndCanStay) {
  fs::create_directory(dir_ + "/inner");
  std::ofstream(dir_ + "/file.txt") << "x";
  std::string p = " inner/ ";
  // On success the name is trimmed, made absolute and loses its trailing "/", except for the root.
  // With false the current folder stays where it was.
  EXPECT_TRUE(IsDirectory(p, false));
  EXPECT_EQ(p, dir_ + "/inner");
  EXPECT_EQ(fs::current_path(), fs::path(dir_));
  std::string f = "file.txt";
  EXPECT_FALSE(IsDirectory(f, false));
  std::string m = "missing";
  EXPECT_FALSE(IsDirectory(m, false));
  std::string root = "/";
  EXPECT_TRUE(IsDirectory(root, false));
  EXPECT_EQ(root, "/");
  std::string s = "inner";
  // Passing true also moves the process into the folder, which the ".." below relies on to lead
  // back to dir_.
  EXPECT_TRUE(IsDirectory(s, true));
  EXPECT_EQ(fs::current_path(), fs::path(dir_ + "/inner"));
  std::string e = "..";
  ExpandFileName(e);
  EXPECT_EQ(e, dir_);
  EXPECT_EQ(GetDrive(e), '/');
}

TEST_F(FileNamesTest, OverwriteAndDuplicateChecks) {
  // Static variables can be used in the hooks without a capture. The ask hook stores its question
  // in last_error too, so both kinds of message are read from there.
  static int asked = 0;
  static std::string last_error;
  static bool answer = false;
  OverwriteHooks hooks;
  hooks.ask = [](const std::string& q, int) {
    ++asked;
    last_error = q;
    return answer;
  };
  hooks.error = [](const std::string& t) { last_error = t; };
  SetOverwriteHooks(hooks);

  EXPECT_TRUE(OverwriteAllowed("absent.vrn", 1));
  EXPECT_EQ(asked, 0);
  std::ofstream("locked.vrn") << "data";
  chmod("locked.vrn", 0);  // unreadable still exists
  EXPECT_FALSE(OverwriteAllowed("locked.vrn", 1));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(last_error, "File locked.vrn exists, overwrite?");
  answer = true;
  EXPECT_TRUE(OverwriteAllowed("locked.vrn", 0));

  std::ofstream("in.avi") << "x";
  // Both links lead to the same file as in.avi, so they must be refused as output although the
  // names differ.
  ASSERT_EQ(link("in.avi", "hard.avi"), 0);
  ASSERT_EQ(symlink("in.avi", "soft.avi"), 0);
  last_error.clear();
  EXPECT_FALSE(NamesDiffer("in.avi", "hard.avi"));
  EXPECT_EQ(last_error, "Output filename must be different than the input filename.");
  EXPECT_FALSE(NamesDiffer("in.avi", "soft.avi"));
  EXPECT_FALSE(NamesDiffer("x/../new.vrn", "new.vrn"));  // output missing: text compare
  EXPECT_TRUE(NamesDiffer("in.avi", "IN.avi"));          // names are case-sensitive here
  EXPECT_TRUE(NamesDiffer("in.avi", "out.vrn"));
  // The hooks outlast this test unless cleared. The next check still gets No although answer is
  // true, because the lambda is no longer consulted.
  SetOverwriteHooks(OverwriteHooks{});
  EXPECT_FALSE(OverwriteAllowed("in.avi", 0));  // no one to ask: the default answer is No
}

}  // namespace
