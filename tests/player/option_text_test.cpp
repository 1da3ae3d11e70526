#include "programs/vornplay/option_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vornplay {
namespace {

namespace fs = std::filesystem;

class ArgvRule : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vornplay_argv_" + std::to_string(getpid()));
    fs::create_directories(dir_ / "sub");
    std::ofstream(dir_ / "clip") << "x";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string D(const std::string& rest = "") const { return dir_.string() + rest; }
  // D(rest) in double quotes.
  std::string QD(const std::string& rest = "") const {
    std::string q(1, '"');
    q.append(D(rest)).push_back('"');
    return q;
  }
  fs::path dir_;
};

TEST_F(ArgvRule, NamesAreQuotedAndSwitchesCopied) {
  struct ArgvCase {
    std::vector<std::string> args;
    std::string text;
  };
  const ArgvCase cases[] = {
      {{}, ""},
      {{"a.vrn"}, "\"a.vrn\""},
      {{"/l3"}, "/l3"},
      {{"/S", "a b.vrn", "/L2"}, "/S \"a b.vrn\" /L2"},
      {{"/&/x/pal.act"}, "/&/x/pal.act"},            // no folder "/&/x": a switch
      {{"/&\"pal.act\""}, "/&\"pal.act\""},          // switches may hold quotes
      {{D("/clip")}, QD("/clip")},      // an existing file
      {{D()}, QD()},                    // an existing folder
      {{D("/new.vrn")}, QD("/new.vrn")},  // in an existing folder
      {{D("/sub/")}, QD("/sub/")},
      {{D("/none/a.vrn")}, D("/none/a.vrn")},        // no such folder: a switch
      {{"--", "/l3", "--"}, "\"/l3\" \"--\""},       // everything after "--" is a name
      {{"-s"}, "\"-s\""},
      {{"", "a"}, "\"a\""},                          // empty elements are dropped
      {{"dir/ü.vrn"}, "\"dir/ü.vrn\""},              // UTF-8 passes as it is
  };
  for (const ArgvCase& c : cases) {
    SCOPED_TRACE(c.text);
    jex::Result<std::string> r = ArgvToOptionText(c.args);
    ASSERT_TRUE(r.ok()) << r.status().message();
    EXPECT_EQ(c.text, *r);
  }
}

TEST_F(ArgvRule, NamesThatCannotBeQuotedAreRefused) {
  for (const std::string& bad : std::vector<std::string>{"a\"b.vrn", std::string("a\x01") + "b", "tab\there", "del\x7f"}) {
    SCOPED_TRACE(bad);
    jex::Result<std::string> r = ArgvToOptionText({"/S", bad});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(std::string::npos, r.status().message().find("double quote or a control character"));
    for (unsigned char c : r.status().message()) EXPECT_GE(c, 0x20) << "the message echoes a control byte";
  }
  // After "--" the same holds.
  EXPECT_FALSE(ArgvToOptionText({"--", "x\"y"}).ok());
}

TEST(OptionText, PartsAreJoinedByOneBlank) {
  // Glued together ":5120 /l" and "a.vrn" would read as the switch "/la.vrn".
  EXPECT_EQ(":5120 /l \"a.vrn\"", JoinOptionText({":5120 /l", "\"a.vrn\""}));
  EXPECT_EQ("\"a.vrn\"", JoinOptionText({"", "\"a.vrn\""}));
  EXPECT_EQ(":5120", JoinOptionText({":5120", ""}));
  EXPECT_EQ("", JoinOptionText({"", ""}));
  EXPECT_EQ("/p 1234", RawCommandLine({"/p", "1234"}));
}

TEST(OptionText, BuiltBlockContributesNothing) { EXPECT_EQ("", DefaultOptionsPatch()); }

}  // namespace
}  // namespace vornplay
