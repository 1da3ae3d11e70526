/*
 * Fills per-kind value buffers from the bitstream, one batch at a time. VideoBundlesInit points
 * each bundle at its buffer and fixes the width of its batch counts; the trees must be read before
 * the first refill that decodes with them. A refill then reads a count, writes that many values
 * from the buffer's start and leaves `read` and `end` around them; the consumer moves `read` up to
 * `end` before the next refill has any effect. Colours also share a VideoColourContext, whose
 * previous high nibble carries over from one batch to the next.
 */
#include "vorn/playback/video/bundles.h"

#include <cstring>

namespace {

uint32_t Round4Down(uint32_t v) { return v & ~3u; }

// Starts a batch: reads the count, checks it against the buffer. Returns the count, 0 when
// nothing is to be read (bundle not used up, finished, or finished now), or -1 when the
// count breaks the format.
int64_t BeginBatch(VideoBundle& b, VideoBitReader& r, uint32_t value_size) {
  if (b.read != b.end || b.finished) return 0;
  const uint32_t count = VideoBitsRead(r, b.count_width);
  // A zero count is final: `finished` stays set until VideoBundlesInit clears it, so later refills
  // read no bits for this bundle.
  if (count == 0) {
    b.finished = true;
    return 0;
  }
  // Checked before `read` and `end` move, so a rejected batch leaves the bundle empty and its
  // buffer unwritten. A count that exactly fills the buffer is accepted.
  if (uint64_t(count) * value_size > b.capacity) return -1;
  b.read = b.buffer;
  b.end = b.buffer + uint64_t(count) * value_size;
  return count;
}

// Runs a refill on a copy of the reader that can live in registers (the buffer's byte stores
// could otherwise alias the reader's fields and force them through memory on every bit).
template <class Fn>
bool WithLocalReader(VideoBundle& b, VideoBitReader& r, Fn&& fn) {
  // The same test as in BeginBatch, made early so that a refill with nothing to do skips copying
  // the reader out and back.
  if (b.read != b.end || b.finished) return true;
  VideoBitReader local = r;
  const bool ok = fn(local);
  VideoBitReaderSyncOverrun(local);  // the symbol reads leave it to here
  r = local;
  return ok;
}

// The high nibble comes first, from the tree chosen by the previous colour's high nibble, then the
// low one from the bundle's own tree. Nibbles 9 and 3 give 0x93; in sign-magnitude form that is
// 128 - 19 = 109, while 0x13 gives 128 + 19 = 147.
uint8_t ColourValue(VideoBitReader& r, const VideoBundle& b, VideoColourContext& ctx, bool sign_magnitude) {
  const uint8_t h = VideoTreeLookupDecode(r, ctx.lookups[ctx.prev_high & 15]);
  const uint8_t l = VideoTreeLookupDecode(r, b.lookup);
  ctx.prev_high = h;
  const uint32_t v = h * 16u + l;
  if (!sign_magnitude) return uint8_t(v);
  // Older coding: bit 7 sign, bits 0-6 magnitude, around 128 (0 never results, 128 twice).
  return (v & 0x80) ? uint8_t(128 - (v & 127)) : uint8_t(128 + v);
}

bool RefillColours(VideoBundle& b, VideoBitReader& r, VideoColourContext& ctx, bool sign_magnitude) {
  const int64_t count = BeginBatch(b, r, 1);
  if (count <= 0) return count == 0;
  // Any of the 16 trees may be needed within the batch and ColourValue does not build lookups, so
  // all are brought up to date first. Unchanged trees cost just a comparison.
  for (unsigned k = 0; k < 16; ++k) VideoTreeLookupUpdate(ctx.trees[k], false, &ctx.lookups[k]);
  VideoTreeLookupUpdate(b.tree, false, &b.lookup);
  // A set bit means one value fills the batch. It is decoded once, so prev_high also advances
  // once, whatever the count.
  if (VideoBitRead(r)) {
    std::memset(b.buffer, ColourValue(r, b, ctx, sign_magnitude), size_t(count));
  } else {
    for (int64_t i = 0; i < count; ++i) b.buffer[i] = ColourValue(r, b, ctx, sign_magnitude);
  }
  return true;
}

bool RefillTypes(VideoBundle& b, VideoBitReader& r) {
  const int64_t count = BeginBatch(b, r, 1);
  if (count <= 0) return count == 0;
  if (VideoBitRead(r)) {
    std::memset(b.buffer, int(VideoBitsRead(r, 4)), size_t(count));
    return true;
  }
  // Run lengths of symbols 12 to 15; lower symbols stand for themselves. Symbol 5 followed by 13
  // yields nine fives.
  static const uint32_t kRepeat[4] = {4, 8, 12, 32};
  VideoTreeLookupUpdate(b.tree, false, &b.lookup);
  // Starts at 0 in each batch, so a repeat as the first symbol writes zeros and not the previous
  // batch's last type.
  uint8_t last = 0;
  int64_t i = 0;
  while (i < count) {
    const uint8_t sym = VideoTreeLookupDecode(r, b.lookup);
    if (sym < 12) {
      b.buffer[i++] = sym;
      last = sym;
    } else {
      // A repeat never runs past the count; one that would is cut there.
      int64_t n = kRepeat[sym - 12];
      if (n > count - i) n = count - i;
      std::memset(b.buffer + i, last, size_t(n));
      i += n;
    }
  }
  return true;
}

// Coded like the types but without repeats: all sixteen symbols are plain values here.
bool RefillRuns(VideoBundle& b, VideoBitReader& r) {
  const int64_t count = BeginBatch(b, r, 1);
  if (count <= 0) return count == 0;
  if (VideoBitRead(r)) {
    std::memset(b.buffer, int(VideoBitsRead(r, 4)), size_t(count));
    return true;
  }
  VideoTreeLookupUpdate(b.tree, false, &b.lookup);
  for (int64_t i = 0; i < count; ++i) b.buffer[i] = VideoTreeLookupDecode(r, b.lookup);
  return true;
}

// Two symbols make one byte, low nibble first: 5 then 10 gives 0xA5. There is no fill bit in this
// kind of batch.
bool RefillPatterns(VideoBundle& b, VideoBitReader& r) {
  const int64_t count = BeginBatch(b, r, 1);
  if (count <= 0) return count == 0;
  VideoTreeLookupUpdate(b.tree, false, &b.lookup);
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t lo = VideoTreeLookupDecode(r, b.lookup);
    const uint8_t hi = VideoTreeLookupDecode(r, b.lookup);
    b.buffer[i] = uint8_t(lo | (hi << 4));
  }
  return true;
}

bool RefillOffsets(VideoBundle& b, VideoBitReader& r) {
  const int64_t count = BeginBatch(b, r, 1);
  if (count <= 0) return count == 0;
  if (VideoBitRead(r)) {
    // A sign bit follows a non-zero magnitude only. Magnitude 3 with the sign set is stored as
    // 0xFD, the signed byte -3.
    int m = int(VideoBitsRead(r, 4));
    if (m && VideoBitRead(r)) m = -m;
    std::memset(b.buffer, int(uint8_t(int8_t(m))), size_t(count));
    return true;
  }
  // The symbol and its sign bit in one look-ahead.
  VideoTreeLookupUpdate(b.tree, true, &b.lookup);
  for (int64_t i = 0; i < count; ++i) b.buffer[i] = VideoTreeLookupDecode(r, b.lookup);
  return true;
}

// The first value is stored whole and the rest as running differences, in groups of up to eight
// that share one 4-bit width. A count of 20 is one whole value and groups of 8, 8 and 3.
bool RefillDc(VideoBundle& b, VideoBitReader& r) {
  const int64_t count = BeginBatch(b, r, 2);
  if (count <= 0) return count == 0;
  // Values are 16-bit and wrap: an intra DC driven below 0 by a delta becomes a negative
  // coefficient when the block takes it as a signed 16-bit value.
  uint16_t v;
  if (b.is_signed) {
    v = uint16_t(VideoBitsRead(r, 10));
    if (v && VideoBitRead(r)) v = uint16_t(-v);
  } else {
    v = uint16_t(VideoBitsRead(r, 11));
  }
  std::memcpy(b.buffer, &v, 2);
  int64_t i = 1;
  while (i < count) {
    const int64_t group = count - i < 8 ? count - i : 8;
    const unsigned width = VideoBitsRead(r, 4);
    const uint32_t mask = (1u << width) - 1;
    for (int64_t k = 0; k < group; ++k, ++i) {
      // Width 0 means no bits for the group: its values all repeat the last one.
      if (width) {
        // The magnitude and the sign bit after it in one look-ahead; no sign bit after 0.
        const uint32_t bits = VideoBitsPeek(r, width + 1);
        // With width 3 and bits 1101 (binary), m is 5 and the bit above it is set, so the
        // difference is -5. The XOR with all ones plus 1 negates without a branch; for a clear
        // sign both steps change nothing.
        const uint32_t m = bits & mask;
        const uint32_t negative = (bits >> width) & uint32_t(m != 0);
        (void)VideoBitsReadUnsynced(r, width + unsigned(m != 0));
        v = uint16_t(v + ((m ^ (0u - negative)) + negative));
      }
      // Copied as bytes in the machine's byte order, because the buffer is a plain byte array.
      std::memcpy(b.buffer + 2 * i, &v, 2);
    }
    // The unsynced reads do not update `overrun`, so it is settled once per group; a stream that
    // has run out then stops here instead of decoding the whole count.
    VideoBitReaderSyncOverrun(r);
    if (r.overrun) break;
  }
  return true;
}

}  // namespace

// For a plane 640 wide the block types pass 80 + 511 = 591, which needs 10 bits. The cap takes
// effect for colours from width 4040 on, where 505 * 64 + 511 = 32831 would need 16.
uint32_t VideoCountWidth(uint32_t v) {
  uint32_t n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n > 15 ? 15 : n;
}

void VideoBundleSizes(uint32_t plane_width, uint32_t sizes[kVideoBundleCount]) {
  const uint32_t b8 = plane_width / 8;
  // 595 is cut to 592 for width 640, yet a 10-bit count can announce 1023; hence the capacity
  // check in BeginBatch.
  sizes[kBundleBlockTypes] = Round4Down(b8 + 515);
  sizes[kBundleSubTypes] = Round4Down(plane_width / 16 + 515);
  sizes[kBundleColours] = b8 * 64 + 512;
  sizes[kBundlePatterns] = b8 * 8 + 512;
  sizes[kBundleXOffsets] = Round4Down(b8 + 515);
  sizes[kBundleYOffsets] = Round4Down(b8 + 515);
  sizes[kBundleIntraDc] = Round4Down(b8 * 2 + 1027);
  sizes[kBundleInterDc] = Round4Down(b8 * 2 + 1027);
  sizes[kBundleRuns] = b8 * 48 + 512;
}

void VideoBundlesInit(VideoBundle bundles[kVideoBundleCount], const VideoDecoderBuffers& buffers,
                      uint32_t plane_width) {
  const uint32_t b8 = plane_width / 8;
  // Listed in the order of VideoBundleKind, since the loop indexes it by kind. DC entries count
  // values, not bytes.
  const uint32_t from[kVideoBundleCount] = {b8 + 511, plane_width / 16 + 511, b8 * 64 + 511, b8 * 8 + 511,
                                            b8 + 511, b8 + 511, b8 + 511, b8 + 511, b8 * 48 + 511};
  for (uint32_t k = 0; k < kVideoBundleCount; ++k) {
    VideoBundle& b = bundles[k];
    // Also clears `finished` and the lookup's `built`, so nothing of the previous plane survives.
    std::memset(&b, 0, sizeof b);
    b.buffer = buffers.buffer[k];
    // A missing buffer gets capacity 0, which makes BeginBatch reject a non-zero count before
    // anything is written.
    b.capacity = buffers.buffer[k] ? buffers.capacity[k] : 0;
    b.read = b.end = b.buffer;
    b.count_width = VideoCountWidth(from[k]);
    for (uint8_t i = 0; i < 16; ++i) b.tree.perm[i] = i;
  }
  // RefillDc goes by is_signed and has the widths 11 and 10 written into it, so a change of
  // value_bits has to be made there too.
  bundles[kBundleIntraDc].value_bits = 11;
  bundles[kBundleInterDc].value_bits = 10;
  bundles[kBundleInterDc].is_signed = 1;
}

void VideoColourTreesRead(VideoBitReader& r, VideoBundle& colours, VideoColourContext& ctx) {
  for (auto& t : ctx.trees) VideoTreeRead(r, &t);
  VideoTreeRead(r, &colours.tree);
  // The first colour after this uses tree 0. Clearing `built` forces the 16 lookups to be rebuilt
  // without comparing against whatever they held.
  ctx.prev_high = 0;
  for (auto& l : ctx.lookups) l.built = false;
}

bool VideoBundleRefillColours(VideoBundle& b, VideoBitReader& r, VideoColourContext& ctx) {
  return WithLocalReader(b, r, [&](VideoBitReader& l) { return RefillColours(b, l, ctx, false); });
}

bool VideoBundleRefillColoursSigned(VideoBundle& b, VideoBitReader& r, VideoColourContext& ctx) {
  return WithLocalReader(b, r, [&](VideoBitReader& l) { return RefillColours(b, l, ctx, true); });
}

bool VideoBundleRefillTypes(VideoBundle& b, VideoBitReader& r) {
  return WithLocalReader(b, r, [&](VideoBitReader& l) { return RefillTypes(b, l); });
}

bool VideoBundleRefillRuns(VideoBundle& b, VideoBitReader& r) {
  return WithLocalReader(b, r, [&](VideoBitReader& l) { return RefillRuns(b, l); });
}

bool VideoBundleRefillPatterns(VideoBundle& b, VideoBitReader& r) {
  return WithLocalReader(b, r, [&](VideoBitReader& l) { return RefillPatterns(b, l); });
}

bool VideoBundleRefillOffsets(VideoBundle& b, VideoBitReader& r) {
  return WithLocalReader(b, r, [&](VideoBitReader& l) { return RefillOffsets(b, l); });
}

bool VideoBundleRefillDc(VideoBundle& b, VideoBitReader& r) {
  return WithLocalReader(b, r, [&](VideoBitReader& l) { return RefillDc(b, l); });
}
