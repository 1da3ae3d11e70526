// The Huffman encoder as libjexutil.so exports it: the header compiles as C, the symbols are
// exported, and the encoder works through the shared library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "jex_flimber.h"

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string Shell(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

const char* const kHuffNames[] = {"HuffOpen",      "HuffSetOutput", "HuffClose",       "HuffInitStats",
                                  "HuffInitLasts", "HuffAddStat",   "HuffStartEncode", "HuffEncode"};

TEST(FlimberCApiTest, HeaderCompilesAsC) {
  const std::string src = Env("JEX_SOURCE_DIR");
  ASSERT_FALSE(src.empty());
  int status = -1;
  const std::string out = Shell("cc -std=c11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I'" + src +
                                    "/include' '" + src + "/tests/flimber/jex_flimber_header_check.c' 2>&1",
                                &status);
  EXPECT_EQ(status, 0) << out;
}

TEST(FlimberCApiTest, HuffmanEncoderIsExported) {
  const std::string bin = Env("JEX_BINARY_DIR");
  ASSERT_FALSE(bin.empty());
  int status = -1;
  const std::string out =
      Shell("nm -D --defined-only '" + bin + "/jexutil/libjexutil.so' | awk '{print $3}'", &status);
  ASSERT_EQ(status, 0) << out;
  std::set<std::string> exported;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    if (end > start) exported.insert(out.substr(start, end - start));
    start = end + 1;
  }
  for (const char* name : kHuffNames) EXPECT_EQ(exported.count(name), 1u) << name;
  for (const std::string& s : exported) EXPECT_NE(s.rfind("Flimb", 0), 0u) << s << ": the reader is internal";
}

TEST(FlimberCApiTest, EncoderWorksThroughTheSharedLibrary) {
  const std::string lib = Env("JEX_BINARY_DIR") + "/jexutil/libjexutil.so";
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  auto open = reinterpret_cast<HuffEncoder* (*)(uint8_t)>(dlsym(h, "HuffOpen"));
  auto add = reinterpret_cast<void (*)(HuffEncoder*, uint32_t)>(dlsym(h, "HuffAddStat"));
  auto start = reinterpret_cast<int32_t (*)(HuffEncoder*)>(dlsym(h, "HuffStartEncode"));
  auto close = reinterpret_cast<void (*)(HuffEncoder*)>(dlsym(h, "HuffClose"));
  ASSERT_TRUE(open && add && start && close);
  HuffEncoder* e = open(0);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->lowEncoder, nullptr);
  add(e, 0x1234);
  add(e, 0x5678);
  EXPECT_EQ(start(e), 24);  // no output set: the bits go nowhere
  EXPECT_EQ(e->lengths[0x1234], 1);
  EXPECT_EQ(e->lengths[0x5678], 1);
  EXPECT_EQ(e->codes[0x5678], 1u);
  close(e);
  dlclose(h);
}

}  // namespace
