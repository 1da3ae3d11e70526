// The library's outside: the public header compiles as C on its own, and libvornmake.so
// exports exactly the listed names.
#include "vorn/compressor/job.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <set>
#include <string>

namespace {

std::string Env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

std::set<std::string> Lines(const std::string& command) {
  std::set<std::string> out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char line[512];
  while (fgets(line, sizeof(line), p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (!s.empty()) out.insert(s);
  }
  pclose(p);
  return out;
}

TEST(PublicApi, HeaderCompilesAsC) {
  const std::string src = Env("JEX_SOURCE_DIR");
  ASSERT_FALSE(src.empty());
  std::string cmd =
      "printf '#include \"vornmake.h\"\\nint main(void){VornMakeJob j; (void)j; "
      "return (int)sizeof(VornMixProgress) == 0;}\\n' | cc -std=c99 -Wall -Werror "
      "-pedantic -fsyntax-only -I" +
      src + "/include -x c - 2>&1";
  std::set<std::string> out = Lines(cmd);
  EXPECT_TRUE(out.empty()) << *out.begin();
}

TEST(PublicApi, LibraryExportsExactlyTheListedNames) {
  const std::string src = Env("JEX_SOURCE_DIR"), bin = Env("JEX_BINARY_DIR");
  ASSERT_FALSE(bin.empty());
  std::set<std::string> listed;
  std::ifstream f(src + "/vorn/compressor/exports.txt");
  std::string line;
  while (std::getline(f, line))
    if (!line.empty() && line[0] != '#') listed.insert(line);
  EXPECT_EQ(listed.size(), 7u);
  std::set<std::string> lib = Lines("find " + bin + " -name libvornmake.so | head -1");
  ASSERT_EQ(lib.size(), 1u);
  std::set<std::string> exported =
      Lines("nm -D --defined-only " + *lib.begin() + " | awk '$2 ~ /^[TDBRVW]$/ {print $3}'");
  EXPECT_EQ(exported, listed);
}

TEST(PublicApi, PrivateStateFollowsThePublicRecord) {
  // Callers read the job through the public record: it must be the start of the object.
  VornMakeJobPrivate job{};
  EXPECT_EQ(static_cast<void*>(static_cast<VornMakeJob*>(&job)), static_cast<void*>(&job));
}

}  // namespace
