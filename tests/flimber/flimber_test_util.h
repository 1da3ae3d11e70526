// Helpers of the Flimber tests: readers opened from bytes, and an LSB-first bit writer for
// byte arrays derived by hand (independent of the shipped encoder).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flimber/flimber_audio.h"
#include "flimber/flimber_reader.h"
#include "flimber/flimber_video.h"
#include "tests/support/flimber_builder.h"

struct ReaderClose {
  void operator()(FlimbReader* r) const { FlimbClose(r); }
};
using ReaderPtr = std::unique_ptr<FlimbReader, ReaderClose>;

// Opens bytes written to a temporary file; null (and the message in *error) on refusal.
inline ReaderPtr OpenBytes(const std::vector<uint8_t>& bytes, std::string* error = nullptr, uint32_t io = 0) {
  const std::string path = flimber_builder::WriteTemp(bytes, "movie");
  auto r = FlimbOpen(FlimbSource::Name(path.c_str()), io);
  if (!r) {
    if (error) *error = r.status().message();
    return nullptr;
  }
  return ReaderPtr(*r);
}

// LSB-first bits: bit 0 of byte 0 first.
class Bits {
 public:
  Bits& put(uint32_t value, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i, ++bit_) {
      if (bit_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= uint8_t(1u << (bit_ % 8));
    }
    return *this;
  }
  // A string of '0'/'1' in stream order; other characters are ignored.
  Bits& seq(const char* s) {
    for (; *s; ++s)
      if (*s == '0' || *s == '1') put(*s == '1', 1);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  uint64_t bits() const { return bit_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t bit_ = 0;
};

// Byte tree body of one leaf (0, the symbol, 0).
inline void OneLeafByteTree(Bits& b, uint8_t symbol) {
  b.put(0, 1).put(symbol, 8).put(0, 1);
}

// A 16-bit tree of one leaf: present, both byte trees one leaf, escapes, main body 0,(0 bits),0.
inline void OneLeafTree16(Bits& b, uint16_t value, uint16_t e0 = 0xFFFF, uint16_t e1 = 0xFFFE, uint16_t e2 = 0xFFFD) {
  b.put(1, 1);
  b.put(1, 1);
  OneLeafByteTree(b, uint8_t(value));
  b.put(1, 1);
  OneLeafByteTree(b, uint8_t(value >> 8));
  b.put(e0, 16).put(e1, 16).put(e2, 16);
  b.put(0, 1).put(0, 1);  // leaf (its bytes take no bits), closing bit
}
