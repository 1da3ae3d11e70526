// AVI write and read of 1080p frames, uncompressed and Motion JPEG, beside plain writes of
// the same bytes to the same kind of file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/avi/avi.h"
#include "platform/file_util.h"

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 8;
// One frame is 1920 * 3 * 1080 = 6220800 bytes. A row of 5760 bytes is a multiple of 4, so it
// needs no padding to meet the row alignment of a device-independent bitmap.
constexpr size_t kFrameBytes = size_t(kW) * 3 * kH;

std::string TempName() {
  char tmpl[] = "/tmp/jexavibenchXXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd >= 0) close(fd);
  return tmpl;
}

// A picture with detail, as a photograph has, so Motion JPEG does real work.
const std::vector<uint8_t>& Picture() {
  // Built by the first call and shared afterwards, so the write and read benchmarks handle
  // identical frames.
  static const std::vector<uint8_t> p = [] {
    std::vector<uint8_t> b(kFrameBytes);
    uint32_t x = 1;
    for (size_t i = 0; i < b.size(); ++i) {
      x = x * 1103515245 + 12345;
      // The two ramps wrap at 256, repeating every 2048 bytes across and 1024 rows down. At byte
      // 80 of row 4 they give 80 / 8 + 4 / 4 = 11, and bits 16 to 19 of the generator add 0 to 15.
      b[i] = uint8_t((i % (kW * 3)) / 8 + (i / (kW * 3)) / 4 + ((x >> 16) & 15));
    }
    return b;
  }();
  return p;
}

void Write(const std::string& name, jex::avi::Codec codec) {
  auto w = jex::avi::Writer::Create(name);
  jex::avi::StreamInfo info;
  info.type = jex::avi::kVideo;
  info.rate = 30;
  info.scale = 1;
  const int v = *(*w)->CreateStream(info);
  std::vector<uint8_t> fmt(40);
  jex::avi::BitmapHeader h;
  h.width = kW;
  h.height = kH;
  h.bit_count = 24;
  jex::avi::StoreBitmapHeader(h, fmt.data());
  (void)(*w)->SetFormat(v, 0, fmt.data(), fmt.size());
  (void)(*w)->SetCompression(v, {codec, 90});
  for (int f = 0; f < kFrames; ++f) {
    (void)(*w)->Write(v, f, 1, Picture().data(), kFrameBytes, jex::avi::kKeyFrame, nullptr);
  }
  // A failed close ends the program, so no time is reported for a file that was not completed.
  if (!(*w)->Close().ok()) std::abort();
}

void BM_AviWrite(benchmark::State& state) {
  const std::string name = TempName();
  const auto codec = jex::avi::Codec(state.range(0));
  for (auto _ : state) Write(name, codec);
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.SetLabel(codec == jex::avi::Codec::kMjpeg ? "Motion JPEG" : "uncompressed");
  unlink(name.c_str());
}
BENCHMARK(BM_AviWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same bytes written plainly, synced and moved into place as the AVI writer does.
void BM_PlainWrite(benchmark::State& state) {
  const std::string name = TempName();
  for (auto _ : state) {
    std::string temp;
    const int fd = jex::CreateTempBeside(name, &temp);
    for (int f = 0; f < kFrames; ++f) jex::WriteFull(fd, Picture().data(), kFrameBytes);
    // Synced before the move and within the timed loop, so the cost of reaching the disk counts
    // here too.
    jex::SyncFd(fd);
    close(fd);
    (void)jex::MoveReplace(temp, name);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  unlink(name.c_str());
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond);

void BM_AviRead(benchmark::State& state) {
  const std::string name = TempName();
  const auto codec = jex::avi::Codec(state.range(0));
  // Written once before the loop; each iteration then times opening the file and fetching all
  // eight frames.
  Write(name, codec);
  for (auto _ : state) {
    auto r = jex::avi::Reader::Open(name);
    for (int f = 0; f < kFrames; ++f) benchmark::DoNotOptimize((*r)->GetFrame(0, f).ok());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.SetLabel(codec == jex::avi::Codec::kMjpeg ? "Motion JPEG" : "uncompressed");
  unlink(name.c_str());
}
BENCHMARK(BM_AviRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PlainRead(benchmark::State& state) {
  const std::string name = TempName();
  // Uncompressed frames make the file at least 8 * 6220800 = 49766400 bytes long, enough for eight
  // full reads. They start at offset 0, headers included, since only the volume of data matters.
  Write(name, jex::avi::Codec::kUncompressed);
  std::vector<uint8_t> buf(kFrameBytes);
  for (auto _ : state) {
    const int fd = open(name.c_str(), O_RDONLY);
    for (int f = 0; f < kFrames; ++f) benchmark::DoNotOptimize(jex::ReadFull(fd, buf.data(), kFrameBytes));
    close(fd);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  unlink(name.c_str());
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
