// The kit's and the FLIC C headers compile as C on their own, and libjexutil.so exports
// their calls and works through them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "jex_flic.h"
#include "jex_image.h"
#include "tests/support/c_api_check.h"
#include "media/flic.h"
#include "media/image/kit.h"  // must agree with the public declarations

namespace {

// getenv gives null for an unset variable, and building a std::string from null is undefined, so
// the null is replaced before the conversion.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

TEST(ImageCApi, HeadersCompileAsC) {
  const jex::test::ShellResult r = jex::test::CompileAsC("tests/media/image_header_check.c");
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(ImageCApi, SharedLibraryServesTheKitAndFlic) {
  const std::string lib = Env("JEX_BINARY_DIR") + "/lib/libjexutil.so";
  // RTLD_NOW resolves every undefined function at load, so an unresolved one shows up here and not
  // in the middle of a later call.
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) GTEST_SKIP() << "libjexutil.so is not built: " << dlerror();
  for (const char* name : {"allocimage", "freeimage", "bmpinfo", "pcxinfo", "tgainfo", "gifinfo", "tiffinfo", "jpeginfo",
                           "KitReadPngHeader", "KitGifImageCount", "loadbmp", "loadpcx", "loadtga", "loadtif", "loadjpg",
                           "loadgif", "KitReadPng", "KitReadTgaWithAlpha", "KitReadTiffWithAlpha", "KitWriteBmp",
                           "KitWriteJpeg", "KitWriteTga", "KitWriteTiff", "KitWritePcx", "KitWriteGif", "KitWritePng",
                           "convertpaltorgb", "convertrgbtopal", "JexFlicOpen", "JexFlicGetNext", "JexFlicGoto",
                           "JexFlicGetPalette", "JexFlicGetName", "JexFlicClose", "JexOFlicCreate", "JexOFlicPutNext",
                           "JexOFlicClose"})
    EXPECT_NE(dlsym(h, name), nullptr) << name;
  // The mangled name spells out the namespace, function and parameter types, so it has to follow
  // the C++ signature for a null result to mean "not exported".
  EXPECT_EQ(dlsym(h, "_ZN3jex3kit9BmpDecodeESt4spanIKhLm18446744073709551615EE"), nullptr);  // internal
  // Calling through dlsym's pointers runs the library's own code. The cast is unchecked, so its
  // types must match the C declaration.
  auto alloc = reinterpret_cast<int32_t (*)(imagedesc*, int32_t, int32_t, int32_t)>(dlsym(h, "allocimage"));
  auto release = reinterpret_cast<void (*)(imagedesc*)>(dlsym(h, "freeimage"));
  imagedesc im{};
  ASSERT_EQ(alloc(&im, 3, 2, 24), KIT_OK);
  // 3 pixels of 3 bytes make 9, padded to a multiple of 4: 12.
  EXPECT_EQ(im.buffwidth, 12u);
  // The pixels go back before dlclose, since release points into the library.
  release(&im);
  EXPECT_EQ(im.ibuff, nullptr);
  dlclose(h);
}

}  // namespace
