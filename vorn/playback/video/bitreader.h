// Bit reader of the Vorn video planes: little-endian 32-bit words, bits taken from the
// least significant bit upward. The reader has an end: past it it delivers zeros and sets
// `overrun`, which the plane decoder checks to reject the plane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct VideoBitReader {
  uint64_t cache;      // loaded bits not yet taken, next bit in bit 0
  uint32_t bits_left;  // valid bits in cache, 0 to 63
  const uint8_t* data; // the frame's coded data
  uint64_t next;       // byte offset of the next byte to load
  uint64_t size;       // bytes of data
  uint64_t start;      // byte offset where reading began
  uint64_t whole_end;  // end of the last whole word of the data, in bits
  bool overrun;        // a bit past the end of the data was taken
};

// Starts reading at byte `offset` of `data` (size bytes).
inline void VideoBitReaderInit(VideoBitReader* r, const uint8_t* data, uint64_t size, uint64_t offset) {
  r->cache = 0;
  r->bits_left = 0;
  r->data = data;
  r->next = offset;
  r->size = size;
  r->start = offset;
  // Bits of the words that lie wholly inside the data; a bit beyond is an overrun.
  r->whole_end = (offset <= size ? offset + ((size - offset) & ~uint64_t(3)) : offset) * 8;
  r->overrun = false;
}

// Loads more bits behind the cached ones (bytes beyond the data read as zero). Where eight
// bytes remain it tops the cache up to at least 56 bits with one load: the bits it places above
// `bits_left` are the stream's own following bits, so a later load that puts them there again
// changes nothing. Near the end it loads one word, as the format describes.
inline void VideoBitReaderLoad(VideoBitReader& r) {
  if (r.next <= r.size && r.size - r.next >= 8) {
    uint64_t w;
    std::memcpy(&w, r.data + r.next, 8);  // the format is little-endian, as is the host
    r.cache |= w << r.bits_left;
    const uint32_t bytes = (63 - r.bits_left) >> 3;
    r.next += bytes;
    r.bits_left += 8 * bytes;
    return;
  }
  uint32_t w = 0;
  for (uint64_t i = 0; i < 4; ++i)
    if (r.next + i < r.size) w |= uint32_t(r.data[r.next + i]) << (8 * i);
  r.cache |= uint64_t(w) << r.bits_left;
  r.bits_left += 32;
  r.next += 4;
}

// Looks ahead n bits (1 to 16) without taking them.
inline uint32_t VideoBitsPeek(VideoBitReader& r, unsigned n) {
  if (r.bits_left < n) VideoBitReaderLoad(r);
  return uint32_t(r.cache) & ((1u << n) - 1);
}

// Takes n bits (0 to 16), the first one as the least significant bit of the result.
inline uint32_t VideoBitsRead(VideoBitReader& r, unsigned n) {
  if (r.bits_left < n) VideoBitReaderLoad(r);
  const uint32_t v = uint32_t(r.cache) & ((1u << n) - 1);
  r.cache >>= n;
  r.bits_left -= n;
  if (r.next * 8 > r.whole_end && r.next * 8 - r.bits_left > r.whole_end) r.overrun = true;
  return v;
}

inline uint32_t VideoBitRead(VideoBitReader& r) { return VideoBitsRead(r, 1); }

// For inner loops that look at `overrun` only at points of their own: takes n bits (0 to 16)
// without updating it; VideoBitReaderSyncOverrun brings it up to date before it is looked at.
// Bits past the end read as zero all the same.
inline uint32_t VideoBitsReadUnsynced(VideoBitReader& r, unsigned n) {
  if (r.bits_left < n) VideoBitReaderLoad(r);
  const uint32_t v = uint32_t(r.cache) & ((1u << n) - 1);
  r.cache >>= n;
  r.bits_left -= n;
  return v;
}

inline void VideoBitReaderSyncOverrun(VideoBitReader& r) {
  if (r.next * 8 > r.whole_end && r.next * 8 - r.bits_left > r.whole_end) r.overrun = true;
}

// Takes n bits (0 to 16) that were looked ahead.
inline void VideoBitsSkip(VideoBitReader& r, unsigned n) { (void)VideoBitsRead(r, n); }

// Byte offset of the word after the last word from which a bit was taken: where the next
// plane starts when no length word says otherwise.
inline uint64_t VideoBitReaderEnd(const VideoBitReader& r) {
  const uint64_t taken = (r.next - r.start) * 8 - r.bits_left;
  return r.start + (taken + 31) / 32 * 4;
}
