// label: media
// Opens arbitrary bytes as a sound file (WAVE first, then the other SFile sources) and reads
// them converted two ways, rewinding once.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "jex_sound.h"

namespace {
constexpr uint32_t kMaxOutput = 1u << 20;

// One file per process, rewritten for every input (SFile opens by name and extension).
char g_path[] = "/tmp/wav_fuzz_XXXXXX.wav";

const char* FileName() {
  static const bool made = [] {
    const int fd = mkstemps(g_path, 4);
    if (fd < 0) return false;
    close(fd);
    std::atexit([] { unlink(g_path); });
    return true;
  }();
  return made ? g_path : nullptr;
}

void ReadSome(SFile* s) {
  std::vector<uint8_t> buffer(4099);
  uint32_t total = 0;
  while (total < kMaxOutput) {
    const uint32_t n = SFileGet(s, buffer.data(), uint32_t(buffer.size()));
    if (n == 0) break;
    total += n;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* name = FileName();
  if (!name) return 0;
  const int fd = open(name, O_WRONLY | O_TRUNC | O_CREAT, 0600);
  if (fd < 0) return 0;
  const bool written = write(fd, data, size) == ssize_t(size);
  close(fd);
  if (!written) return 0;
  const uint32_t conversions[][3] = {{0, 0, 0}, {11025, 8, 1}, {48000, 16, 2}};
  for (const auto& c : conversions) {
    SFile* s = SFileOpen(name, c[0], c[1], c[2], size > 8 ? 7 : 0, 0, 0, 0, 0, 0, nullptr);
    if (!s) continue;
    ReadSome(s);
    SFileReset(s);
    ReadSome(s);
    SFileClose(s);
  }
  return 0;
}
