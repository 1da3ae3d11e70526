// The public media header compiles as C, and the record keeps the system's field order.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "jex_media.h"

namespace {

TEST(GFileHeader, CompilesAsC) {
  const char* src = std::getenv("JEX_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  const std::string command = std::string("cc -std=c11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I'") + src +
                              "/include' '" + src + "/tests/media/gfile_header_check.c' 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << out;
}

TEST(GFileHeader, FieldsKeepTheSystemsOrder) {
  // A few anchors through the record: names first, the fixed-width numbers in order, the
  // embedded kit images last before the library's own pointer.
  EXPECT_EQ(offsetof(GFile, name), 0u);
  EXPECT_EQ(offsetof(GFile, typeName), 128u);
  EXPECT_EQ(offsetof(GFile, trueColor), 256u);
  EXPECT_EQ(offsetof(GFile, keepAlpha), 260u);
  EXPECT_EQ(offsetof(GFile, type), 264u);
  EXPECT_EQ(offsetof(GFile, outputWidth), 268u);
  EXPECT_LT(offsetof(GFile, outputPalette), offsetof(GFile, atEnd));
  EXPECT_LT(offsetof(GFile, message), offsetof(GFile, firstFrame));
  EXPECT_LT(offsetof(GFile, trackFormats), offsetof(GFile, paletteSource));
  EXPECT_LT(offsetof(GFile, movie), offsetof(GFile, trackIds));
  EXPECT_LT(offsetof(GFile, adjustRateDen), offsetof(GFile, imageDesc));
  EXPECT_LT(offsetof(GFile, alphaImageDesc), offsetof(GFile, priv));
  EXPECT_EQ(sizeof(GFile{}.trackFormats) / sizeof(uint32_t), 7u);
  EXPECT_EQ(sizeof(GFile{}.trackIds) / sizeof(uint32_t), 8u);
  EXPECT_EQ(sizeof(GFile{}.repeatName), 256u);
  EXPECT_EQ(sizeof(GFile{}.prefix), 32u);
}

}  // namespace
