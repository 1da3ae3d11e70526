// label: media
// Opens an AVI file from arbitrary bytes and reads every stream: formats, frames, sound.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/avi/avi.h"

namespace {
// Pictures above 4194304 pixels are skipped before any frame is requested; 2048 x 2048 still
// passes.
constexpr int64_t kMaxPixels = int64_t(1) << 22;
constexpr int kMaxFrames = 64;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("avi", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) != ssize_t(size)) {
    close(fd);
    return 0;
  }
  // Open takes a path, so the memory file is named through its descriptor, which must stay open
  // while that name is in use.
  auto reader = jex::avi::Reader::Open("/proc/self/fd/" + std::to_string(fd));
  if (reader.ok()) {
    jex::avi::Reader& r = **reader;
    std::vector<uint8_t> buffer(1 << 16);
    for (int s = 0; s < r.stream_count(); ++s) {
      const jex::avi::StreamInfo& info = r.info(s);
      const std::vector<uint8_t> format = r.ReadFormat(s, info.start);
      int64_t bytes = 0, samples = 0;
      if (info.type == jex::avi::kVideo) {
        // ParseBitmapHeader gets a bare pointer and no length, so the size has to be checked
        // first.
        if (format.size() < 40) continue;
        const jex::avi::BitmapHeader h = jex::avi::ParseBitmapHeader(format.data());
        // Widened before negating, so the lowest 32-bit height does not overflow.
        const int64_t height = h.height < 0 ? -int64_t(h.height) : h.height;
        if (int64_t(h.width) * height > kMaxPixels) continue;
        // Results are ignored on purpose: a frame that fails does not stop the later ones.
        for (int f = 0; f < kMaxFrames && f < int64_t(info.length); ++f) {
          (void)r.GetFrame(s, info.start + f);
          (void)r.Read(s, info.start + f, 1, nullptr, 0, &bytes, &samples);
        }
      } else {
        // A read that yields no samples must end the loop, since the position would not advance.
        for (int64_t at = info.start; at < int64_t(info.start) + info.length && at < info.start + 100000;) {
          if (!r.Read(s, at, 4096, buffer.data(), int64_t(buffer.size()), &bytes, &samples).ok() || samples == 0) break;
          at += samples;
        }
      }
    }
  }
  close(fd);
  return 0;
}
