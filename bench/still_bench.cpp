// Still decoding of a 1920 x 1080 picture per format, each file written by the kit from a
// crop of a photograph of lomiri-wallpapers (a synthetic picture when it is missing); then
// GFile reading the PNG and JPEG (open, one 32-bit GFileGet, close) beside libpng and
// libjpeg-turbo decoding the same files to 24-bit pixels, in alternated pairs.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/paired_timing.h"
#include "jex_image.h"
#include "jex_media.h"

namespace {

// Times still-picture readers on files that Folder() writes once per run, on first use and outside
// the timed loops. The decode benchmark picks a row of the table below, sizes a picture from what
// the header reader reports, then times only the loader. The peer functions decode the same PNG
// and JPEG into a byte vector that callers keep between calls. Once the registered benchmarks have
// run, main prints the paired comparison, whatever filter was given.
struct Still {
  const char* file;
  int32_t (*info)(const char*, KitImageInfo*);
  int32_t (*load)(const char*, imagedesc*);
};

const Still kStills[] = {{"s.bmp", bmpinfo, loadbmp}, {"s.pcx", pcxinfo, loadpcx}, {"s.tga", tgainfo, loadtga},
                         {"s.tif", tiffinfo, loadtif}, {"s.jpg", jpeginfo, loadjpg}, {"s.gif", gifinfo, loadgif},
                         {"s.png", KitReadPngHeader, KitReadPng}};

// Later calls return the same string. When mkdtemp fails it stays empty, so an empty result means
// there are no pictures, and the next call tries again.
const std::string& Folder() {
  static std::string dir;
  if (!dir.empty()) return dir;
  char tmpl[] = "/tmp/jexstillbenchXXXXXX";
  if (!mkdtemp(tmpl)) return dir;
  dir = tmpl;
  // Registered after the static string is constructed, so at exit this runs before the string's
  // destructor and can still read the path.
  std::atexit([] { std::filesystem::remove_all(dir); });
  imagedesc rgb{}, pal{};
  allocimage(&rgb, 1920, 1080, 24);
  allocimage(&pal, 1920, 1080, 8);
  bool photo = false;
  for (const auto& e : std::filesystem::directory_iterator("/usr/share/backgrounds", std::filesystem::directory_options::skip_permission_denied)) {
    KitImageInfo info{};
    // The tests go from cheap to costly, extension before header, so a full decode is spent only
    // on a JPEG of at least 1920 x 1080.
    if (e.path().extension() != ".jpg" || jpeginfo(e.path().c_str(), &info) != KIT_OK || info.width < 1920 || info.height < 1080)
      continue;
    imagedesc big{};
    if (allocimage(&big, info.width, info.height, 24) != KIT_OK) continue;
    if (loadjpg(e.path().c_str(), &big) == KIT_OK) {
      for (uint32_t y = 0; y < 1080; ++y)  // the bottom-left 1920 x 1080
        std::memcpy(rgb.ibuff + y * rgb.buffwidth, big.ibuff + y * big.buffwidth, 1920 * 3);
      photo = true;
    }
    // Freed after a failed load too. The first photograph that decodes ends the search, and
    // directory order is unspecified, so two machines may measure different pictures.
    freeimage(&big);
    if (photo) break;
  }
  // Here x counts bytes, not pixels, and the cast keeps the low 8 bits: at y = 0, x = 700 the sum
  // is 700 + 100 = 800, stored as 32.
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
  // The header must be read first, because the allocation takes its size and depth from info.
  // Pictures of up to 8 bits get an 8-bit buffer, the others 24 bits.
  if (s.info(name.c_str(), &info) != KIT_OK || allocimage(&im, info.width + 1, info.height, info.bits <= 8 ? 8 : 24) != KIT_OK) {
    state.SkipWithError("no test picture");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(s.load(name.c_str(), &im));
  freeimage(&im);
  state.SetItemsProcessed(state.iterations());
  // Counts 6,220,800 bytes per picture for every format, even when the buffer is 8-bit, so the
  // rates compare pictures and not stored bytes.
  state.SetBytesProcessed(state.iterations() * int64_t{1920} * 1080 * 3);
}
BENCHMARK(BM_StillDecode)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// libpng reading the file into rows of B, G, R bytes.
bool PeerPng(const std::string& name, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  // libpng reports an error by jumping back here, so a failure in the calls below still releases
  // the reader and the file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  png_set_bgr(png);
  png_read_update_info(png, info);
  const size_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  // Allows exactly three bytes per pixel. No transform here strips alpha, expands a palette or
  // reduces 16-bit samples, so the PNG has to be 8-bit RGB.
  out.resize(w * h * 3);
  rows.resize(h);
  for (size_t y = 0; y < h; ++y) rows[y] = out.data() + y * w * 3;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return true;
}

// mgr has to stay the first member: libjpeg hands the error handler a pointer to it, which is cast
// back to the whole struct to reach jump.
struct PeerJpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// libjpeg-turbo reading the file into rows of B, G, R bytes.
bool PeerJpeg(const std::string& name, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return false;
  jpeg_decompress_struct cinfo;
  PeerJpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<PeerJpegError*>(c->err)->jump, 1); };
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  // Has to sit between reading the header, which sets the default output colour space, and
  // starting decompression, which acts on it.
  cinfo.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);
  const size_t pitch = size_t{cinfo.output_width} * 3;
  out.resize(pitch * cinfo.output_height);
  // A call may deliver fewer than 16 rows, so output_scanline measures progress. Pointers past the
  // end are clamped: with 1072 of 1080 rows done, rows[7] to rows[15] all point at row 1079.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[16];
    for (int i = 0; i < 16; ++i)
      rows[i] = out.data() + pitch * std::min<size_t>(cinfo.output_scanline + i, cinfo.output_height - 1);
    jpeg_read_scanlines(&cinfo, rows, 16);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
  return true;
}

// GFile at true colour, the still's own size: open, one frame, close.
bool GFileStill(const std::string& name) {
  GFile* g = GFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0, nullptr, nullptr,
                       nullptr);
  if (!g) return false;
  const bool ok = GFileGet(g, 0, 0, 0, 100, 1.0f, 0) >= 0;
  GFileClose(g);
  return ok;
}

// The same reads one at a time, for profiles: 0 and 1 GFile (PNG, JPEG), 2 and 3 the peers.
void BM_GFileStillVsPeer(benchmark::State& state) {
  const bool jpeg = state.range(0) & 1, peer_side = state.range(0) & 2;
  const std::string name = Folder() + (jpeg ? "/s.jpg" : "/s.png");
  std::vector<uint8_t> peer;
  state.SetLabel(std::string(peer_side ? (jpeg ? "libjpeg-turbo " : "libpng ") : "GFile ") + (jpeg ? "jpg" : "png"));
  for (auto _ : state) {
    const bool ok = peer_side ? (jpeg ? PeerJpeg(name, peer) : PeerPng(name, peer)) : GFileStill(name);
    if (!ok) return state.SkipWithError("cannot be read");
  }
}
BENCHMARK(BM_GFileStillVsPeer)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void PrintGFileRatios() {
  const std::string dir = Folder();
  if (dir.empty()) return;
  std::vector<uint8_t> peer;
  std::printf("\nGFile reading a 1920 x 1080 still vs the library decoding it directly, 15 alternated pairs (best of "
              "3 each), medians [range]; target: GFile takes <= 1.15x as long\n");
  struct Row {
    const char* file;
    const char* peer_name;
    bool (*peer)(const std::string&, std::vector<uint8_t>&);
  };
  for (const Row& row : {Row{"s.png", "libpng", PeerPng}, Row{"s.jpg", "libjpeg-turbo", PeerJpeg}}) {
    const std::string name = dir + "/" + row.file;
    // This untimed pass is the only check, since the timed lambdas drop their results. It also
    // sizes peer, keeping that allocation out of the timing.
    if (!GFileStill(name) || !row.peer(name, peer)) {
      std::printf("  %s: cannot be read\n", row.file);
      continue;
    }
    const auto f = benchpairs::TimePairs(15, 3, [&] { GFileStill(name); }, [&] { row.peer(name, peer); });
    std::printf("  %-6s GFile %7.3f ms  %-13s %7.3f ms  takes %.3fx [%.3f-%.3f]  %s\n", row.file + 2, f.ours * 1e3,
                row.peer_name, f.peer * 1e3, f.ratio, f.ratio_lo, f.ratio_hi, f.ratio <= 1.15 ? "met" : "missed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintGFileRatios();
  return 0;
}
