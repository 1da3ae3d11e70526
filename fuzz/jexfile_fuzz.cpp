// Runs one operation script on two JexFiles over the same content with different buffer
// sizes: every result, position and the final content must agree.
// label: core
// Input: byte 0 and 1 = the two buffer sizes (0..255), byte 2 = initial file length, then
// that many content bytes, then the script: each op is one code byte and one argument byte.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/jexfile.h"

#include "fuzz/fuzz_check.h"

namespace {

struct Handle {
  int fd;
  std::string name;
  JexFile* f;
};

Handle Make(const uint8_t* content, size_t n, int32_t buffer) {
  Handle h{memfd_create("jexfile_fuzz", 0), "", nullptr};
  if (h.fd < 0) return h;
  CHECK(n == 0 || write(h.fd, content, n) == static_cast<ssize_t>(n));
  h.name = "/proc/self/fd/" + std::to_string(h.fd);
  h.f = JexFileOpen(buffer, h.name.c_str(), JEXFILE_READWRITE);
  return h;
}

std::vector<uint8_t> Content(int fd) {
  std::vector<uint8_t> out(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
  CHECK(out.empty() || pread(fd, out.data(), out.size(), 0) == static_cast<ssize_t>(out.size()));
  return out;
}

uint64_t Step(JexFile* f, uint8_t op, uint8_t arg) {
  uint8_t buf[64] = {};
  const uint32_t n = arg % 64;
  switch (op % 14) {
    case 0: return JexFileGetBits(f, arg % 33);
    case 1: JexFilePutBits(f, arg * 0x01010101u, arg % 33); return 0;
    case 2: { const uint32_t got = JexFileGet(f, buf, n); uint64_t h = got; for (uint32_t i = 0; i < got; ++i) h = h * 131 + buf[i]; return h; }
    case 3: for (uint32_t i = 0; i < n; ++i) buf[i] = static_cast<uint8_t>(arg + i); return JexFilePut(f, buf, n);
    case 4: return JexFileGet32(f);
    case 5: return JexFilePut16(f, arg);
    case 6: JexFileByteAlign(f); return 0;
    case 7: return JexFileBitPos(f) == 0 ? JexFileSetPos(f, arg % 80) : 0;
    case 8: JexFileAlign(f, 1 + arg % 16); return 0;
    case 9: return JexFileFlush(f, 0) + 0u;
    case 10: { char line[32]; JexFileGetLine(f, line, arg % 32); return std::string(line).size(); }
    case 11: return JexFileAtEnd(f);
    case 12: return JexFileGet8(f);
    default: return JexFileSize(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t len = data[2] < size - 3 ? data[2] : size - 3;
  static const bool trace = std::getenv("JEX_FUZZ_TRACE") != nullptr;
  Handle a = Make(data + 3, len, data[0]);
  Handle b = Make(data + 3, len, -static_cast<int32_t>(data[1]));
  CHECK(a.f && b.f);
  for (size_t i = 3 + len; i + 1 < size && i < 3 + len + 800; i += 2) {
    // Reads past the end deliver unspecified values: compare only within the data.
    const bool past = JexFileGetPos(a.f) + 8 > JexFileSize(a.f) || JexFileGetPos(b.f) + 8 > JexFileSize(b.f);
    const uint64_t ra = Step(a.f, data[i], data[i + 1]);
    const uint64_t rb = Step(b.f, data[i], data[i + 1]);
    if (trace) {
      std::fprintf(stderr, "op %u arg %u -> %llu %llu  pos %llu.%u %llu.%u\n", data[i] % 14, data[i + 1],
                   static_cast<unsigned long long>(ra), static_cast<unsigned long long>(rb),
                   static_cast<unsigned long long>(JexFileGetPos(a.f)), JexFileBitPos(a.f),
                   static_cast<unsigned long long>(JexFileGetPos(b.f)), JexFileBitPos(b.f));
    }
    CHECK(past || ra == rb);
    CHECK(JexFileGetPos(a.f) == JexFileGetPos(b.f));
    CHECK(JexFileBitPos(a.f) == JexFileBitPos(b.f));
    CHECK(JexFileBitPos(a.f) <= 7);
    CHECK(JexFileGetPos(a.f) <= JexFileSize(a.f));
  }
  CHECK(JexFileClose(a.f) == 0);
  CHECK(JexFileClose(b.f) == 0);
  CHECK(Content(a.fd) == Content(b.fd));
  close(a.fd);
  close(b.fd);
  return 0;
}
