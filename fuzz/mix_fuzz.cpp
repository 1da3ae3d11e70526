// Re-mixes an arbitrary input file's sound tracks; whatever VornMix accepts it must write as a
// whole file whose header size field matches the size it returns.
// label: compressor
// Input: byte 0 = what to do (bits 0-1 descriptor kind, bit 2 new rate, bits 3-4 delay,
// bit 5 a pull callback that claims more than asked), then the input file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "vornmake.h"

#include "fuzz/fuzz_check.h"

namespace {

uint32_t Tone(void*, void* user, void* buffer, uint32_t wanted) {
  const bool greedy = user != nullptr;
  auto* p = static_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i < wanted; ++i) p[i] = static_cast<uint8_t>(i * 37);
  return greedy ? wanted + 64 : wanted;
}

// Each progress report stands for one frame or for at most 256 kB of new sound coded inside
// one: cancelling after a few bounds the work of any input, however slow its frame rate.
int g_reports = 0;
int32_t Quiet(int32_t type, void*, const char*) { return type == 1 && ++g_reports > 12 ? 1 : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t control = data[0];
  const uint32_t num = (control & 4) ? 30 : 0;
  g_reports = 0;
  // The two movies live in the process's scratch folder, which goes away with the process.
  const std::string in = ScratchFolder() + "/in.vrn";
  const std::string out = ScratchFolder() + "/out.vrn";
  int fd = ::open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  CHECK(fd >= 0);
  CHECK(::write(fd, data + 1, size - 1) == static_cast<ssize_t>(size - 1));
  ::close(fd);

  void* greedy = (control & 0x20) ? reinterpret_cast<void*>(uintptr_t{1}) : nullptr;
  VornMakeTrackDesc desc[2] = {};
  desc[0] = {1, 8000, 16, 1, 50, greedy, Tone};       // replaces track 1 (or is appended)
  desc[1] = {7, 11025, 8, 2, 150, greedy, Tone};      // appended
  switch (control & 3) {
    case 1: desc[0].callback = nullptr; break;        // removes track 1
    case 2: desc[1].callback = nullptr; break;        // discarded
    case 3: desc[0].track_id = 7; break;              // two descriptors for one id
  }
  const int32_t delays[4] = {0, 3, -500, 1};
  const uint32_t result = VornMix(in.c_str(), out.c_str(), 0, num, num ? 1 : 0,
                                  delays[(control >> 3) & 3], 2, desc, Quiet);
  struct stat st;
  if (result != 0) {
    CHECK(::stat(out.c_str(), &st) == 0);
    CHECK(static_cast<uint64_t>(st.st_size) == result);
    unsigned char head[8];
    fd = ::open(out.c_str(), O_RDONLY);
    CHECK(fd >= 0);
    CHECK(::read(fd, head, 8) == 8);
    ::close(fd);
    CHECK(std::memcmp(head, "VRN", 3) == 0);
    const uint32_t field = head[4] | head[5] << 8 | head[6] << 16 | uint32_t{head[7]} << 24;
    CHECK(uint64_t{field} + 8 == result);
  } else {
    CHECK(::stat(out.c_str(), &st) != 0);  // a refused input leaves no output
  }
  ::unlink(out.c_str());
  ::unlink(in.c_str());
  CHECK(::stat((out + ".tmp").c_str(), &st) != 0);  // nor a temporary file
  return 0;
}
