// Still decoding of a 1920 x 1080 picture per format, each file written by the kit from a
// crop of a photograph of lomiri-wallpapers (a synthetic picture when it is missing).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "jex_image.h"

namespace {

struct Still {
  const char* file;
  int32_t (*info)(const char*, KitImageInfo*);
  int32_t (*load)(const char*, imagedesc*);
};

const Still kStills[] = {{"s.bmp", bmpinfo, loadbmp}, {"s.pcx", pcxinfo, loadpcx}, {"s.tga", tgainfo, loadtga},
                         {"s.tif", tiffinfo, loadtif}, {"s.jpg", jpeginfo, loadjpg}, {"s.gif", gifinfo, loadgif},
                         {"s.png", KitReadPngHeader, KitReadPng}};

const std::string& Folder() {
  static std::string dir;
  if (!dir.empty()) return dir;
  char tmpl[] = "/tmp/jexstillbenchXXXXXX";
  if (!mkdtemp(tmpl)) return dir;
  dir = tmpl;
  std::atexit([] { std::filesystem::remove_all(dir); });
  imagedesc rgb{}, pal{};
  allocimage(&rgb, 1920, 1080, 24);
  allocimage(&pal, 1920, 1080, 8);
  bool photo = false;
  for (const auto& e : std::filesystem::directory_iterator("/usr/share/backgrounds", std::filesystem::directory_options::skip_permission_denied)) {
    KitImageInfo info{};
    if (e.path().extension() != ".jpg" || jpeginfo(e.path().c_str(), &info) != KIT_OK || info.width < 1920 || info.height < 1080)
      continue;
    imagedesc big{};
    if (allocimage(&big, info.width, info.height, 24) != KIT_OK) continue;
    if (loadjpg(e.path().c_str(), &big) == KIT_OK) {
      for (uint32_t y = 0; y < 1080; ++y)  // the bottom-left 1920 x 1080
        std::memcpy(rgb.ibuff + y * rgb.buffwidth, big.ibuff + y * big.buffwidth, 1920 * 3);
      photo = true;
    }
    freeimage(&big);
    if (photo) break;
  }
  if (!photo)
    for (uint32_t y = 0; y < 1080; ++y)
      for (uint32_t x = 0; x < 1920 * 3; ++x) rgb.ibuff[y * rgb.buffwidth + x] = static_cast<uint8_t>((x ^ y) + x / 7);
  convertrgbtopal(256, &rgb, &pal);
  pal.colors = 256;
  KitWriteBmp((dir + "/s.bmp").c_str(), &rgb, 0);
  KitWritePcx((dir + "/s.pcx").c_str(), &rgb);
  KitWriteTga((dir + "/s.tga").c_str(), &rgb, 1);
  KitWriteTiff((dir + "/s.tif").c_str(), &rgb, 1);
  KitWriteJpeg((dir + "/s.jpg").c_str(), &rgb, 90);
  KitWriteGif((dir + "/s.gif").c_str(), &pal);
  KitWritePng((dir + "/s.png").c_str(), &rgb, 0);
  freeimage(&rgb);
  freeimage(&pal);
  return dir;
}

void BM_StillDecode(benchmark::State& state) {
  const Still& s = kStills[state.range(0)];
  const std::string name = Folder() + "/" + s.file;
  state.SetLabel(s.file + 2);
  KitImageInfo info{};
  imagedesc im{};
  if (s.info(name.c_str(), &info) != KIT_OK || allocimage(&im, info.width + 1, info.height, info.bits <= 8 ? 8 : 24) != KIT_OK) {
    state.SkipWithError("no test picture");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(s.load(name.c_str(), &im));
  freeimage(&im);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t{1920} * 1080 * 3);
}
BENCHMARK(BM_StillDecode)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
