// The FLIC reader on a file in memory (through a memfd): every frame twice round and a
// few jumps, into a buffer of exactly pitch x rows bytes.
// label: media
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "jexutil/media/flic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("flic_fuzz", 0);
  if (fd < 0) return 0;
  CHECK(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size));
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  if (JexFlic* f = JexFlicOpen(name.c_str())) {
    CHECK(f->pitch % 4 == 0 && f->rows % 4 == 0 && f->pitch >= f->width && f->rows >= f->height);
    CHECK(f->period < 0);
    if (jex::FlicFrameBytes(*f) <= (uint64_t{1} << 22)) {
      std::vector<uint8_t> buf(jex::FlicFrameBytes(*f));
      const uint32_t frames = f->frameCount < 64 ? f->frameCount : 64;
      for (uint32_t i = 0; i < 2 * frames + 1; ++i) {
        const int32_t r = JexFlicGetNext(f, buf.data());
        CHECK(r >= 0 && r <= 2);
        if (r == 0) break;
      }
      JexFlicGoto(f, frames / 2, buf.data());
      JexFlicGoto(f, 0, buf.data());
      CHECK(f->frameCounter == 0);
    }
    JexFlicClose(f);
  }
  close(fd);
  return 0;
}
