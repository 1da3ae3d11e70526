// Decodes one plane from arbitrary bytes.
// label: playback
// Input: byte 0 = width in blocks - 1 (low 4 bits), byte 1 = height in blocks (low 4 bits),
// byte 2 = bit 0 older colour coding, bit 1 chroma plane, bit 2 plain kernels; the rest is
// the plane's coded data.
#include <cstdint>
#include <cstring>
#include <vector>

#include "vorn/playback/video/plane_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const unsigned w = 8 * ((data[0] & 15) + 1), h = 8 * (data[1] & 15);
  const unsigned c = (data[2] & 2) ? 2 : 1;
  uint32_t flags = 0;
  if (data[2] & 1) flags |= kVideoNoPlaneSizes;
  if (data[2] & 4) flags |= kVideoDisableSimd;

  // Buffers sized exactly, so that any stray access is caught.
  VideoBundleStorage bundles(w);
  std::vector<uint8_t> dest(size_t(w) * (h ? h : 1), 0), ref(size_t(w) * (h ? h : 1), 0x80);
  const unsigned across = (w * c + 15) / 16, rows = (h * c + 15) / 16;
  std::vector<uint8_t> map(size_t(across) * (rows ? rows : 1), 0);

  VideoPlaneParams p{};
  p.dest = dest.data();
  p.ref = ref.data();
  p.width = w;
  p.height = h;
  p.pitch = w;
  p.chroma_factor = c;
  p.change_map = map.data();
  p.map_across = across;
  p.map_rows = rows;
  p.buffers = &bundles.buffers;
  p.movie_flags = flags;

  std::vector<uint8_t> coded(data + 3, data + size);
  VideoBitReader r;
  VideoBitReaderInit(&r, coded.data(), coded.size(), 0);
  uint32_t unchanged = 0;
  (void)VideoPlaneDecode(r, p, &unchanged);
  return 0;
}
