// The public media header compiles as C, and the record keeps the system's field order.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "jex_media.h"
#include "tests/support/c_api_check.h"

namespace {

TEST(GFileHeader, CompilesAsC) {
  const jex::test::ShellResult r = jex::test::CompileAsC("tests/media/gfile_header_check.c");
  EXPECT_EQ(r.status, 0) << r.out;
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
