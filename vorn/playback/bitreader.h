// Bit reader of the Vorn video planes: little-endian 32-bit words, bits taken from the
// least significant bit upward. The reader has an end: past it it delivers zeros and sets
// `overrun`, which the plane decoder checks to reject the plane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct VideoBitReader {
  uint32_t cache;      // bits not yet taken from the current word, next bit in bit 0
  uint32_t bits_left;  // valid bits in cache, 0 to 31
  const uint8_t* data; // the frame's coded data
  uint64_t next;       // byte offset of the next word to load
  uint64_t size;       // bytes of data
  bool overrun;        // a bit past the end of the data was taken
};

// Starts reading at byte `offset` of `data` (size bytes).
inline void VideoBitReaderInit(VideoBitReader* r, const uint8_t* data, uint64_t size, uint64_t offset) {
  r->cache = 0;
  r->bits_left = 0;
  r->data = data;
  r->next = offset;
  r->size = size;
  r->overrun = false;
}

// The word at `off`; bytes beyond the data read as zero. `partial` tells whether it was cut.
inline uint32_t VideoBitReaderWordAt(const VideoBitReader& r, uint64_t off, bool* partial) {
  if (off <= r.size && r.size - off >= 4) {
    uint32_t w;
    std::memcpy(&w, r.data + off, 4);
    return w;  // the format is little-endian, as is the host
  }
  *partial = true;
  uint32_t w = 0;
  for (uint64_t i = 0; i < 4; ++i)
    if (off + i < r.size) w |= uint32_t(r.data[off + i]) << (8 * i);
  return w;
}

// Looks ahead n bits (1 to 16) without taking them.
inline uint32_t VideoBitsPeek(const VideoBitReader& r, unsigned n) {
  const uint32_t mask = (1u << n) - 1;
  if (r.bits_left >= n) return r.cache & mask;
  bool partial = false;
  const uint32_t w = VideoBitReaderWordAt(r, r.next, &partial);
  return (r.cache | (w << r.bits_left)) & mask;
}

// Takes n bits (1 to 16), the first one as the least significant bit of the result.
inline uint32_t VideoBitsRead(VideoBitReader& r, unsigned n) {
  const uint32_t mask = (1u << n) - 1;
  if (r.bits_left >= n) {
    const uint32_t v = r.cache & mask;
    r.cache >>= n;
    r.bits_left -= n;
    return v;
  }
  bool partial = false;
  const uint32_t w = VideoBitReaderWordAt(r, r.next, &partial);
  if (partial) r.overrun = true;
  r.next += 4;
  const uint32_t v = (r.cache | (w << r.bits_left)) & mask;
  const unsigned used = n - r.bits_left;
  r.cache = used >= 32 ? 0 : (w >> used);
  r.bits_left = r.bits_left + 32 - n;
  return v;
}

inline uint32_t VideoBitRead(VideoBitReader& r) { return VideoBitsRead(r, 1); }

// Takes n bits (0 to 16) that were looked ahead.
inline void VideoBitsSkip(VideoBitReader& r, unsigned n) {
  if (n) (void)VideoBitsRead(r, n);
}

// Byte offset of the word after the last word from which a bit was taken: where the next
// plane starts when no length word says otherwise.
inline uint64_t VideoBitReaderEnd(const VideoBitReader& r) { return r.next; }
