// The library's outside: the public header compiles as C on its own, and libvornmake.so
// exports exactly the listed names.
#include "vorn/compressor/job.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <set>
#include <string>

#include "tests/support/c_api_check.h"

namespace {

std::string Env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

TEST(PublicApi, HeaderCompilesAsC) {
  const jex::test::ShellResult r = jex::test::CompileAsC("tests/compressor/vornmake_header_check.c");
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(PublicApi, LibraryExportsExactlyTheListedNames) {
  const std::string src = Env("JEX_SOURCE_DIR");
  std::set<std::string> listed;
  std::ifstream f(src + "/vorn/compressor/exports.txt");
  std::string line;
  while (std::getline(f, line))
    if (!line.empty() && line[0] != '#') listed.insert(line);
  EXPECT_EQ(listed.size(), 7u);
  EXPECT_EQ(jex::test::DynamicSymbols("lib/libvornmake.so"), listed);
}

TEST(PublicApi, PrivateStateFollowsThePublicRecord) {
  // Callers read the job through the public record: it must be the start of the object.
  VornMakeJobPrivate job{};
  EXPECT_EQ(static_cast<void*>(static_cast<VornMakeJob*>(&job)), static_cast<void*>(&job));
}

}  // namespace
