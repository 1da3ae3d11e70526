// Small AVI files made through our AVI writer, for tests of the readers above it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/avi/avi.h"

namespace media_test {

// An AVI of one 8 x 8 frame at 10 frames/s, uncompressed 24-bit or Motion JPEG, written to
// path; its bytes (empty after a failure, which the test then shows).
inline std::vector<uint8_t> OneFrameAvi(const std::string& path, bool mjpeg) {
  using namespace jex::avi;
  auto wr = Writer::Create(path);
  EXPECT_TRUE(wr.ok());
  if (!wr.ok()) return {};
  Writer& out = **wr;
  StreamInfo info;
  info.type = kVideo;
  info.rate = 10;
  info.scale = 1;
  info.right = 8;
  info.bottom = 8;
  const int v = *out.CreateStream(info);
  BitmapHeader bh;
  bh.width = 8;
  bh.height = 8;
  bh.bit_count = 24;
  bh.size_image = 8 * 8 * 3;
  std::vector<uint8_t> format(40);
  StoreBitmapHeader(bh, format.data());
  EXPECT_TRUE(out.SetFormat(v, 0, format.data(), format.size()).ok());
  if (mjpeg) {
    CodecChoice choice;
    choice.codec = Codec::kMjpeg;
    EXPECT_TRUE(out.SetCompression(v, choice).ok());
  }
  std::vector<uint8_t> pixels(8 * 8 * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 3);
  int64_t written = 0;
  EXPECT_TRUE(out.Write(v, 0, 1, pixels.data(), pixels.size(), kKeyFrame, &written).ok());
  EXPECT_TRUE(out.Close().ok());
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace media_test
