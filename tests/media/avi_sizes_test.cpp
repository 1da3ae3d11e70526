// AVI frames whose format claims a picture far larger than their chunk: the reader refuses
// them before it makes the frame. This binary's operator new counts the largest block asked
// for and refuses blocks above 64 MB, so that a reader that allocates first shows up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/avi/avi.h"
#include "tests/core/temp_folder.h"
#include "tests/support/avi_files.h"

namespace {

std::atomic<size_t> g_largest{0};
constexpr size_t kRefuseAbove = size_t{64} << 20;

void* Allocate(size_t n) {
  size_t seen = g_largest.load();
  while (n > seen && !g_largest.compare_exchange_weak(seen, n)) {
  }
  if (n > kRefuseAbove) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace jex::avi {
namespace {

using Bytes = std::vector<uint8_t>;

void Store(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

TEST(AviSizes, AFrameItsChunkCannotFillIsRefusedBeforeItIsMade) {
  TempFolder dir;
  ASSERT_FALSE(dir.path().empty());
  struct Case {
    const char* what;
    bool mjpeg;
    int32_t width, height;
    bool decodes;
  };
  const Case cases[] = {
      {"plain, as written", false, 8, 8, true},
      {"plain, 16384 x 16384 claimed", false, 16384, 16384, false},
      {"plain, 8 x 9 claimed", false, 8, 9, false},
      {"Motion JPEG, as written", true, 8, 8, true},
      {"Motion JPEG, 16384 x 16384 claimed", true, 16384, 16384, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.path() + "/v.avi";
    Bytes bytes = media_test::OneFrameAvi(path, c.mjpeg);
    ASSERT_FALSE(bytes.empty());
    // The stream format: "strf", its size, then the bitmap header (width at 4, height at 8).
    const uint8_t tag[4] = {'s', 't', 'r', 'f'};
    size_t at = 0;
    while (at + 20 <= bytes.size() && std::memcmp(&bytes[at], tag, 4) != 0) ++at;
    ASSERT_LE(at + 20, bytes.size());
    BitmapHeader bh = ParseBitmapHeader(&bytes[at + 8]);
    bh.width = c.width;
    bh.height = c.height;
    StoreBitmapHeader(bh, &bytes[at + 8]);
    Store(path, bytes);

    auto reader = Reader::Open(path);
    ASSERT_TRUE(reader.ok()) << reader.status().message();
    const int stream = (*reader)->FindStream(kVideo, 0);
    ASSERT_GE(stream, 0);
    g_largest = 0;
    bool ok = false;
    EXPECT_NO_THROW(ok = (*reader)->GetFrame(stream, 0).ok());
    EXPECT_EQ(ok, c.decodes);
    EXPECT_LT(g_largest.load(), size_t{1} << 20);
  }
}

}  // namespace
}  // namespace jex::avi
