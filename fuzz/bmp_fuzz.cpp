// The kit's own still readers (BMP, PCX, TGA) on a file in memory: information and
// decoding agree on the size, and nothing reads or writes outside its buffers.
// label: media
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "media/image/kit.h"

namespace {

template <typename InfoFn, typename DecodeFn>
void Run(jex::kit::Bytes file, InfoFn info_fn, DecodeFn decode_fn) {
  KitImageInfo info{};
  if (info_fn(file, &info) != KIT_OK) return;
  CHECK(info.width > 0 && info.height > 0);
  const jex::kit::Decoded d = decode_fn(file);
  if (d.code != KIT_OK) return;
  CHECK(d.picture.width == static_cast<uint32_t>(info.width));
  CHECK(d.picture.height == static_cast<uint32_t>(info.height));
  CHECK(d.picture.bits == (info.bits <= 8 ? 8u : 24u));
  CHECK(d.picture.pixels.size() == d.picture.row_bytes() * d.picture.height);
  CHECK(d.picture.bits == 24 || d.picture.palette.size() <= 256 * 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const jex::kit::Bytes file(data, size);
  Run(file, jex::kit::BmpInfo, jex::kit::BmpDecode);
  Run(file, jex::kit::PcxInfo, jex::kit::PcxDecode);
  Run(file, jex::kit::TgaInfo, [](jex::kit::Bytes b) { return jex::kit::TgaDecode(b, true); });
  return 0;
}
