// LSB-first bit reader of the Flimber trees, video data and sound chunks, with a 64-bit
// accumulator. It never reads outside [start, end): past the end it delivers zero bits, and
// overrun() tells whether any of them was taken.
#pragma once

#include <cstdint>
#include <cstring>

struct FlimbBitReader {
  uint64_t acc = 0;       // bits not yet taken, the next one in bit 0
  uint32_t count = 0;     // valid bits in acc
  uint32_t pad = 0;       // zero bits supplied past the end of the data
  const uint8_t* p = nullptr;
  const uint8_t* end = nullptr;

  FlimbBitReader() = default;
  FlimbBitReader(const uint8_t* data, uint64_t size) : p(data), end(data + size) {}

  // Tops the accumulator up to at least 56 bits.
  inline void refill() {
    if (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);  // little-endian host
      acc |= w << count;
      p += (63 - count) >> 3;
      count |= 56;
    } else {
      refill_tail();
    }
  }
  // Bits beyond the accumulator's count are those of the byte at p (the fast refill's overlap)
  // or zero once p has reached the end, so OR-ing bytes in again is exact.
  void refill_tail() {
    while (count <= 56 && p < end) {
      acc |= uint64_t(*p++) << count;
      count += 8;
    }
    if (count <= 56) {  // at the end: supply zeros
      pad += 63 - count;
      count = 63;
    }
  }
  inline uint32_t peek(uint32_t n) {  // n <= 32
    if (count < n) refill();
    return uint32_t(acc) & uint32_t((uint64_t(1) << n) - 1);
  }
  inline void skip(uint32_t n) {  // n <= count
    acc >>= n;
    count -= n;
  }
  inline uint32_t get(uint32_t n) {  // n <= 32
    const uint32_t v = peek(n);
    skip(n);
    return v;
  }
  inline uint32_t bit() {
    if (count == 0) refill();
    const uint32_t v = uint32_t(acc) & 1;
    acc >>= 1;
    --count;
    return v;
  }
  // True once a bit past the end of the data has been taken.
  bool overrun() const { return pad > count; }
};
