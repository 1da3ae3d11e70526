// Shared pieces of the imaging kit tests: a folder with a downscaled photograph and the
// kit's loaders run the way the frame source runs them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jex_image.h"
#include "tests/core/temp_folder.h"
#include "tests/support/media_tools.h"

namespace imagetest {

using jex::test::Rgba;
using InfoFn = int32_t (*)(const char*, KitImageInfo*);
using LoadFn = int32_t (*)(const char*, imagedesc*);

// Info, allocimage at the reported depth (8 or 24) one pixel wider, load, and the still's
// pixels as RGBA. The code of the first failing call, KIT_OK otherwise.
inline int32_t KitLoad(const std::string& file, InfoFn info_fn, LoadFn load_fn, Rgba* out, KitImageInfo* info_out = nullptr) {
  KitImageInfo info{};
  if (const int32_t c = info_fn(file.c_str(), &info); c != KIT_OK) return c;
  if (info_out) *info_out = info;
  imagedesc im{};
  const int32_t bits = info.bits <= 8 ? 8 : 24;
  if (const int32_t c = allocimage(&im, info.width + 1, info.height, bits); c != KIT_OK) return c;
  const int32_t c = load_fn(file.c_str(), &im);
  if (c == KIT_OK) *out = jex::test::ImageToRgba(im, static_cast<uint32_t>(info.width), static_cast<uint32_t>(info.height));
  freeimage(&im);
  return c;
}

// A fixture with a temporary folder holding "base.png": a photograph downscaled to an odd
// size so that rows need padding. Skips when ImageMagick or the photographs are missing.
class PhotoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (jex::test::FindTool("convert").empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const auto photos = jex::test::Photographs();
    if (photos.empty()) GTEST_SKIP() << "lomiri-wallpapers is not installed";
    photo_ = photos[0];
    ASSERT_FALSE(dir_.path().empty());
    // The photograph is scaled once per test program.
    static TempFolder cache;  // removed at exit
    const std::string cached = cache.path() + "/base.png";
    if (!std::filesystem::exists(cached)) {
      ASSERT_TRUE(Convert({photo_.string(), "-resize", "97x61!", "-depth", "8", "-type", "TrueColor", cached}));
    }
    std::filesystem::copy_file(cached, Path("base.png"));
  }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  bool Convert(const std::vector<std::string>& args) {
    std::string err;
    const bool ok = jex::test::RunTool("convert", args, dir_.path(), &err);
    EXPECT_TRUE(ok) << err;
    return ok;
  }
  bool Tool(const std::string& tool, const std::vector<std::string>& args, const std::string& stdout_to = "") {
    std::string err;
    const bool ok = jex::test::RunTool(tool, args, dir_.path(), &err);
    EXPECT_TRUE(ok) << tool << ": " << err;
    if (ok && !stdout_to.empty()) std::filesystem::rename(Path("stdout"), Path(stdout_to));
    return ok;
  }
  Rgba Magick(const std::string& name, bool alpha_off = true, const std::vector<std::string>& extra = {}) {
    Rgba r;
    EXPECT_TRUE(jex::test::MagickDecode(Path(name), dir_.path(), alpha_off, &r, extra)) << name;
    return r;
  }
  TempFolder dir_;
  std::filesystem::path photo_;
};

}  // namespace imagetest
