// label: media
// Opens arbitrary bytes as a sound file (WAVE first, then the other SFile sources) and reads
// them converted, rewinding once. Input: 4 control bytes, then the file. Byte 0: bits 0-1
// the conversion, bits 2-3 how the start is given (none, milliseconds, a frame number, a
// large frame number: negative values), bits 4-5 the end alike, bit 6 raw PCM, bit 7 a
// bare name (the readers add their extensions). Bytes 1-2 the start and end values (byte 2
// also the raw offset), byte 3 the track (low 4 bits) and the raw format (high 4 bits).
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "jex_sound.h"

namespace {
constexpr uint32_t kMaxOutput = 1u << 20;

// One file per process, rewritten for every input (SFile opens by name and extension), in
// the scratch folder that goes away with the process.
const char* FileName() {
  static const std::string path = ScratchFolder() + "/in.wav";
  return path.c_str();
}

void ReadSome(SFile* s) {
  std::vector<uint8_t> buffer(4099);
  uint32_t total = 0;
  while (total < kMaxOutput) {
    const uint32_t n = SFileGet(s, buffer.data(), uint32_t(buffer.size()));
    if (n == 0) break;
    CHECK(n <= buffer.size() && n % s->outputBlock == 0);
    total += n;
  }
}

// A start or end: none, milliseconds, a 1-based frame number or a large one (negative).
int32_t Position(uint32_t kind, uint8_t v) {
  switch (kind & 3) {
    case 1: return int32_t(v) * 13;
    case 2: return -(int32_t(v % 16) + 1);
    case 3: return v & 1 ? INT32_MIN : -int32_t(v) * 100003;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kControl = 4;
  if (size < kControl) return 0;
  const char* name = FileName();
  const uint8_t* c = data;
  const int fd = open(name, O_WRONLY | O_TRUNC | O_CREAT, 0600);
  if (fd < 0) return 0;
  const bool written = write(fd, data + kControl, size - kControl) == ssize_t(size - kControl);
  close(fd);
  if (!written) return 0;
  static const uint32_t kConversions[4][3] = {{0, 0, 0}, {11025, 8, 1}, {48000, 16, 2}, {8000, 0, 0}};
  // Raw formats: rate << 3 | 2 (16-bit) | 1 (stereo), with rates sound can and cannot have.
  static const uint32_t kRawRates[4] = {8000, 44100, 0, 520101696};
  const auto& conv = kConversions[c[0] & 3];
  const uint32_t raw = c[0] & 64 ? kRawRates[c[3] >> 6] << 3 | (c[3] >> 4 & 3) : 0;
  const uint32_t track = (c[3] & 15) == 15 ? 0xFFFFFFFFu : c[3] & 15;
  std::string open_name = name;
  if (c[0] & 128) open_name.resize(open_name.size() - 4);
  SFile* s = SFileOpen(open_name.c_str(), conv[0], conv[1], conv[2], Position(c[0] >> 2, c[1]),
                       Position(c[0] >> 4, c[2]), track, raw, uint32_t(c[2]) * 3, 0, nullptr);
  if (!s) return 0;
  CHECK(s->outputBlock == s->outputBits / 8 * s->outputChannels);
  ReadSome(s);
  SFileReset(s);
  ReadSome(s);
  SFileClose(s);
  return 0;
}
