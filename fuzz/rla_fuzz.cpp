// The RLA reader on a file in memory (through a memfd): open, then decode into a buffer
// of exactly the size the record asks for.
// label: media
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "media/rla.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("rla_fuzz", 0);
  if (fd < 0) return 0;
  CHECK(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size));
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  if (RLAFile* r = RLAFileOpen(name.c_str())) {
    CHECK(r->width >= 1 && r->width <= 4096 && r->height >= 1 && r->height <= 4096);
    CHECK(r->rowWidth == r->width || r->rowWidth == 3 * r->width || r->rowWidth == 4 * r->width);
    const uint32_t pitch = r->rowWidth * 4;
    if (uint64_t{pitch} * r->height <= (uint64_t{1} << 24)) {
      std::vector<uint8_t> buf(uint64_t{pitch} * r->height);
      RLAFileGet(r, buf.data(), pitch, buf.size());
    }
    RLAFileClose(r);
  }
  close(fd);
  return 0;
}
