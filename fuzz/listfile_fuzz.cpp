// label: media
// List-file lines and digit patterns: the input is a list file; its entries are read until
// the list ends (at most 2000 calls), every name must fit its buffer and the list must
// start over after its end. The first line is also tried as a pattern name.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "jex_media.h"
#include "core/alloc.h"

namespace {

void Drain(GFile* g) {
  char name[GFILE_NAME_SIZE + 16];
  std::memset(name, 0x5A, sizeof name);
  int ended = 0;
  for (int i = 0; i < 2000 && ended < 2; ++i) {
    uint32_t first = 0, last = 0;
    (void)GFileNextListEntry(name, g, &first, &last);
    CHECK(std::strlen(name) < GFILE_NAME_SIZE);
    CHECK(static_cast<unsigned char>(name[GFILE_NAME_SIZE + 8]) == 0x5A);
    if (!*name) ++ended;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string list = ScratchFolder() + "/in.lst";
  const char* path = list.c_str();
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  CHECK(fd >= 0);
  CHECK(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size));
  close(fd);
  auto* g = static_cast<GFile*>(utilmalloc(sizeof(GFile)));
  CHECK(g);
  std::memset(g, 0, sizeof *g);
  g->listFile = JexFileOpen(4096, path, JEXFILE_READ);
  CHECK(g->listFile);
  Drain(g);
  JexFileClose(g->listFile);
  g->listFile = nullptr;
  // The first line as a name given to GFileOpen (patterns included).
  std::memset(g, 0, sizeof *g);
  size_t n = 0;
  while (n < size && n < GFILE_NAME_SIZE - 1 && data[n] != '\n' && data[n] != 0) ++n;
  std::memcpy(g->name, data, n);
  Drain(g);
  utilfree(g);
  unlink(path);
  return 0;
}
