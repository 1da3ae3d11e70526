// RLA and RPF still images.
#include "media/rla.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/alloc.h"

namespace {

// Turns a run-length coded still image into 32-bit pixels. RLAFileOpen checks the header and puts
// the scanline offsets in output order. RLAFileGet then loads all the data and decodes each row
// through DecodeChannel, one channel after another, since a channel's start is known only from the
// end of the one before. PlanesOf and the plane numbers used in RLAFileGet have to agree, or
// pixels would land outside the row.
constexpr uint32_t kHeaderBytes = 740;
constexpr int64_t kMaxSide = 4096;
constexpr char kLetters[] = "ZEOUNRCBIGTVWM";
// Byte planes stored per letter of kLetters, in the same order. The largest value, 8, sets the
// size of the plane buffer in RLAFileGet.
constexpr uint32_t kPlanes[14] = {4, 1, 2, 8, 4, 4, 1, 3, 2, 3, 3, 8, 3, 2};
constexpr uint32_t kZ = 1u << 0, kU = 1u << 3, kN = 1u << 4;

int32_t Be16s(const uint8_t* p) { return static_cast<int16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Normals take planes 2 to 4. Texture coordinates take two planes, which move up by one when depth
// holds plane 2, so depth and coordinates together need 4.
uint32_t PlanesOf(uint32_t aux) {
  const bool z = aux & kZ, u = aux & kU;
  if ((aux & kN) || (z && u)) return 4;
  if (z != u) return 3;
  return 1;
}

// Maps x from a (byte 0) to b (byte 255), clamped; in single precision, ties to even.
uint8_t MapFloat(float x, float a, float b) {
  // NaN fails the comparisons below and would reach the integer cast, which is undefined for it.
  if (std::isnan(x)) return 0;
  const bool up = b > a;
  if (up ? x <= a : x >= a) return 0;
  if (up ? x >= b : x <= b) return 255;
  // Depth -500 with a = 0 and b = -1000 gives 127.5 + 0.5 = 128. Just short of b the sum can round
  // to 256, hence the cap.
  const float s = std::nearbyint((x - a) * 255.0f / (b - a) + 0.5f);
  return static_cast<uint8_t>(s > 255.0f ? 255.0f : s);
}

// Decodes one channel row starting at *at into every `stride`-th byte of out (width
// values) and moves *at to the next channel row; false when the data ends first.
bool DecodeChannel(const uint8_t* data, uint64_t size, uint64_t* pos, uint8_t* out, uint32_t width, uint32_t stride) {
  uint64_t at = *pos;
  if (at + 2 > size) return false;
  const uint64_t count = uint64_t{data[at]} << 8 | data[at + 1];
  at += 2;
  const uint64_t end = at + count;
  if (end > size) return false;
  uint32_t x = 0;
  while (at < end) {
    // A negative count copies that many bytes as they are, any other repeats the next byte count +
    // 1 times: FD 10 20 30 gives 10 20 30, and 02 7F gives 7F three times. Values past the width
    // are read but dropped.
    const int32_t c = static_cast<int8_t>(data[at++]);
    if (c < 0) {
      for (int32_t i = 0; i < -c && at < end; ++i, ++at)
        if (x < width) out[size_t{x++} * stride] = data[at];
    } else {
      if (at >= end) break;
      const uint8_t v = data[at++];
      for (int32_t i = 0; i <= c; ++i)
        if (x < width) out[size_t{x++} * stride] = v;
    }
  }
  *pos = end;
  return true;
}

}  // namespace

extern "C" {

uint32_t RLAChannelBits(const char* text) {
  if (!text) return 0;
  const char* p = std::strchr(text, '(');
  if (!p) return 0;
  uint32_t bits = 0;
  // The scan runs to the end of the text and passes over other characters: "(ZN)" sets bits 0 and
  // 4, which is 0x11.
  for (++p; *p; ++p)
    for (uint32_t i = 0; i < 14; ++i)
      if (*p == kLetters[i]) bits |= 1u << i;
  return bits;
}

RLAFile* RLAFileOpen(const char* name) {
  if (!name) return nullptr;
  JexFile* file = JexFileOpen(4096, name, JEXFILE_READ);
  if (!file) return nullptr;
  uint8_t h[kHeaderBytes];
  auto fail = [&]() -> RLAFile* {
    JexFileClose(file);
    return nullptr;
  };
  if (JexFileGet(file, h, kHeaderBytes) != kHeaderBytes) return fail();
  const int64_t left = Be16s(h + 8), right = Be16s(h + 10), bottom = Be16s(h + 12), top = Be16s(h + 14);
  const int64_t width = std::llabs(right - left) + 1, height = std::llabs(bottom - top) + 1;
  const int32_t revision = Be16s(h + 26);
  if (width > kMaxSide || height > kMaxSide || Be16s(h + 20) != 3 || Be16s(h + 658) != 8 || Be16s(h + 662) != 8 ||
      (revision != -2 && revision != -3))
    return fail();
  const uint64_t file_size = JexFileSize(file);
  const uint64_t data_start = kHeaderBytes + 4 * static_cast<uint64_t>(height);
  if (file_size < data_start) return fail();
  std::vector<uint8_t> table(4 * static_cast<size_t>(height));
  if (JexFileGet(file, table.data(), static_cast<uint32_t>(table.size())) != table.size()) return fail();
  RLAFile* r = nullptr;
  GroupAlloc group;
  uint32_t* offsets = nullptr;
  group.Add(&offsets, table.size());
  r = static_cast<RLAFile*>(group.Commit(sizeof(RLAFile)));
  if (!r) return fail();
  std::memset(r, 0, sizeof *r);
  r->offsets = offsets;
  for (uint32_t i = 0; i < height; ++i) {
    const uint64_t o = Be32(&table[i * 4]);
    // Offsets before the data are kept as a value past it, which the decoder refuses.
    r->offsets[i] = o >= data_start ? static_cast<uint32_t>(o - data_start) : 0xFFFFFFFFu;
  }
  // Turns the table around so that entry 0 is the top scanline; RLAFileGet fills row y from
  // offsets[y] and does no flip of its own.
  if (bottom < top)
    for (uint32_t i = 0, j = static_cast<uint32_t>(height) - 1; i < j; ++i, --j) std::swap(r->offsets[i], r->offsets[j]);
  char program[65] = {};
  std::memcpy(program, h + 400, 64);
  r->auxFlags = RLAChannelBits(program);
  r->width = static_cast<uint32_t>(width);
  r->height = static_cast<uint32_t>(height);
  r->rowWidth = r->width * PlanesOf(r->auxFlags);
  r->hasMatte = Be16s(h + 22) != 0;
  // The record owns the file from here on; the failures above close it through fail().
  r->file = file;
  r->fileSize = file_size;
  r->dataStart = data_start;
  r->dataBytes = file_size - data_start;
  return r;
}

bool RLAFileGet(RLAFile* r, uint8_t* buffer, uint32_t pitch, uint64_t buffer_size) {
  if (!r || !r->file || !buffer) return false;
  // The last row needs only its pixels, not a full pitch: 10 rows of 1000 pixels at pitch 4096
  // need 9 x 4096 + 4000 = 40864 bytes.
  if (pitch < uint64_t{r->rowWidth} * 4 || buffer_size < uint64_t{pitch} * (r->height - 1) + uint64_t{r->rowWidth} * 4)
    return false;
  std::vector<uint8_t> data;
  // The read takes a 32-bit count. The limit also keeps the 0xFFFFFFFF mark of a refused offset at
  // or beyond size, so the test in the row loop catches it.
  if (r->dataBytes > 0xFFFFFFFFu) return false;
  try {
    data.resize(static_cast<size_t>(r->dataBytes));
  } catch (const std::bad_alloc&) {
    return false;
  }
  JexFileSetPos(r->file, r->dataStart);
  if (JexFileGet(r->file, data.data(), static_cast<uint32_t>(data.size())) != data.size()) return false;
  const uint8_t* d = data.data();
  const uint64_t size = data.size();
  const uint32_t w = r->width;
  std::vector<uint8_t> planes(size_t{w} * 8);
  bool ok = true;
  for (uint32_t y = 0; y < r->height; ++y) {
    uint8_t* row = buffer + size_t{y} * pitch;
    std::memset(row, 0, size_t{r->rowWidth} * 4);
    uint64_t at = r->offsets[y];
    if (at >= size) {
      ok = false;
      continue;
    }
    static const int kColourByte[3] = {2, 1, 0};  // stored red, green, blue
    bool row_ok = true;
    for (int c = 0; c < 3 && row_ok; ++c) row_ok = DecodeChannel(d, size, &at, row + kColourByte[c], w, 4);
    if (row_ok && r->hasMatte) row_ok = DecodeChannel(d, size, &at, row + 3, w, 4);
    auto plane = [&](uint32_t k) { return row + size_t{k - 1} * w * 4; };  // planes count from 1
    for (uint32_t bit = 0; bit < 14 && row_ok; ++bit) {
      if (!(r->auxFlags & (1u << bit))) continue;
      const uint32_t n = kPlanes[bit];
      std::memset(planes.data(), 0, planes.size());
      // Channels that are not shown are decoded too, as only that moves `at` to the next one.
      for (uint32_t k = 0; k < n && row_ok; ++k) row_ok = DecodeChannel(d, size, &at, planes.data() + size_t{k} * w, w, 1);
      if (!row_ok) break;
      auto word = [&](uint32_t first, uint32_t x) {
        const uint8_t* p = planes.data();
        return static_cast<uint32_t>(p[size_t{first} * w + x]) << 24 | p[size_t{first + 1} * w + x] << 16 |
               p[size_t{first + 2} * w + x] << 8 | p[size_t{first + 3} * w + x];
      };
      auto as_float = [](uint32_t v) {
        float f;
        std::memcpy(&f, &v, 4);
        return f;
      };
      const bool z = r->auxFlags & kZ;
      for (uint32_t x = 0; x < w; ++x) {
        if (1u << bit == kZ) {
          plane(2)[x * 4 + 3] = MapFloat(as_float(word(0, x)), 0.0f, -1000.0f);
        } else if (1u << bit == kU) {
          const uint8_t u = MapFloat(as_float(word(0, x)), 0.0f, 1.0f);
          const uint8_t v = MapFloat(as_float(word(4, x)), 0.0f, 1.0f);
          plane(z ? 3 : 2)[x * 4 + 3] = v;
          plane(z ? 4 : 3)[x * 4 + 3] = u;
        } else if (1u << bit == kN) {
          // Three 10-bit fields, each cut to its top 8 bits by shifts of 22, 12 and 2. The grey
          // goes into bytes 0 to 2, so depth or coordinates can share the plane through byte 3.
          const uint32_t v = word(0, x);
          for (uint32_t k = 0; k < 3; ++k) {
            const uint8_t g = static_cast<uint8_t>(v >> (22 - 10 * k));
            uint8_t* p = plane(2 + k) + x * 4;
            p[0] = p[1] = p[2] = g;
          }
        }
      }
    }
    if (!row_ok) ok = false;
  }
  return ok;
}

void RLAFileClose(RLAFile* r) {
  if (!r || !r->file) return;
  JexFileClose(r->file);
  r->file = nullptr;
  AlignedFree(r);
}

}  // extern "C"
