// The Huffman encoder as libjexutil.so exports it: the header compiles as C, the symbols are
// exported, and the encoder works through the shared library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "jex_flimber.h"
#include "tests/support/c_api_check.h"

namespace {

// Checks the encoder's C interface from outside in three independent tests: one compiles a C file,
// one compares the library's symbols with kHuffNames, and one loads the library at run time. That
// last test reaches the functions through dlsym alone and takes just the HuffEncoder layout from
// the header.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

const char* const kHuffNames[] = {"HuffOpen",      "HuffSetOutput", "HuffClose",       "HuffInitStats",
                                  "HuffInitLasts", "HuffAddStat",   "HuffStartEncode", "HuffEncode"};

TEST(FlimberCApiTest, HeaderCompilesAsC) {
  const jex::test::ShellResult r = jex::test::CompileAsC("tests/flimber/jex_flimber_header_check.c");
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(FlimberCApiTest, HuffmanEncoderIsExported) {
  const std::set<std::string> exported = jex::test::DynamicSymbols("lib/libjexutil.so");
  // An empty set would let the second loop below pass with nothing checked.
  ASSERT_FALSE(exported.empty());
  for (const char* name : kHuffNames) EXPECT_EQ(exported.count(name), 1u) << name;
  // rfind at position 0 matches a prefix only: "FlimbOpen" gives 0 and fails, "HuffOpen" gives
  // npos and passes.
  for (const std::string& s : exported) EXPECT_NE(s.rfind("Flimb", 0), 0u) << s << ": the reader is internal";
}

TEST(FlimberCApiTest, EncoderWorksThroughTheSharedLibrary) {
  const std::string lib = Env("JEX_BINARY_DIR") + "/lib/libjexutil.so";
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
  // Two equal counts give two leaves of one bit each; 0x5678 takes the 1, leaving 0 for 0x1234.
  EXPECT_EQ(e->codes[0x5678], 1u);
  // HuffClose is code inside the library, so it has to run before dlclose may unmap it.
  close(e);
  dlclose(h);
}

}  // namespace
