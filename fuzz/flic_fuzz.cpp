// The FLIC reader on a file in memory (a memfd reached through a link named .flc, as the
// reader adds an extension to bare names): every frame twice round and a few jumps, into
// a buffer of exactly pitch x rows bytes.
// label: media
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "media/flic.h"

namespace {

// One memfd and one link to it, in the process's scratch folder, for the whole run.
int Input(std::string* name) {
  static int fd = -1;
  static std::string link;
  if (fd < 0) {
    fd = memfd_create("flic_fuzz", 0);
    CHECK(fd >= 0);
    link = ScratchFolder() + "/in.flc";
    CHECK(symlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link.c_str()) == 0);
  }
  *name = link;
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string name;
  const int fd = Input(&name);
  CHECK(ftruncate(fd, 0) == 0);
  CHECK(size == 0 || pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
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
  return 0;
}
