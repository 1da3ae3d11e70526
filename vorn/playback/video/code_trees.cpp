/*
 * Turns prefix codes into 4-bit symbols by table. At static initialisation each of the 16 shapes
 * gets a table from looked-ahead bits to a slot and a code length. VideoTreeRead takes a shape and
 * a permutation from the stream, and the permutation maps slots to symbols. VideoTreeLookupUpdate
 * merges both into one table per tree, so that decoding a symbol takes a single access; it must
 * run after a tree changes and before the next decode through the lookup.
 */
#include "vorn/playback/video/code_trees.h"

#include <cstring>

#include "vorn/playback/video/video_tables.h"

namespace {

struct ShapeTables {
  // 128 entries cover a look-ahead of 7 bits, the longest code assigned below. A shape with a
  // shorter maximum fills just the front of its row.
  VideoShapeEntry entries[16][128];
  uint32_t code[16][16];  // first bit in bit 0
  uint32_t length[16][16];

  ShapeTables() {
    for (unsigned s = 0; s < 16; ++s) {
      for (unsigned slot = 0; slot < 16; ++slot) length[s][slot] = VideoShapeLengths[s][slot];
      if (s == 0) {
        for (unsigned slot = 0; slot < 16; ++slot) code[s][slot] = slot;
      } else if (s == 1) {
        code[1][0] = 0;
        code[1][1] = 1;
        // Slots 2 to 8 and 9 to 15 differ in bit 4 alone. Slot 10 has b = 1 and u = 2, giving
        // 10101 (binary). u is never 0, which keeps these codes apart from slot 1's.
        for (unsigned slot = 2; slot < 16; ++slot) {
          const unsigned b = slot >= 9;
          const unsigned u = slot - 1 - 7 * b;
          code[1][slot] = 1u | (u << 1) | (b << 4);
        }
      } else {
        // Canonical: by increasing length, then slot; the first bit read is the code's most
        // significant digit, so the stored (first bit in bit 0) form is bit-reversed.
        uint32_t value = 0, prev_len = 0;
        bool first = true;
        for (unsigned len = 1; len <= 7; ++len) {
          for (unsigned slot = 0; slot < 16; ++slot) {
            if (VideoShapeLengths[s][slot] != len) continue;
            if (first) {
              value = 0;
              first = false;
            } else {
              // Code 0 of length 1 followed by one of length 3 gives (0 + 1) << 2 = 100 (binary),
              // stored reversed as 001.
              value = (value + 1) << (len - prev_len);
            }
            prev_len = len;
            uint32_t rev = 0;
            for (unsigned i = 0; i < len; ++i)
              if (value & (1u << (len - 1 - i))) rev |= 1u << i;
            code[s][slot] = rev;
          }
        }
      }
      const unsigned max = VideoShapeMaxLength[s];
      for (unsigned slot = 0; slot < 16; ++slot) {
        const unsigned len = length[s][slot];
        // Bits above the code belong to whatever follows, so each combination of them gets the
        // same entry. With max 4, a 2-bit code 01 fills indexes 1, 5, 9 and 13.
        for (unsigned hi = 0; hi < (1u << (max - len)); ++hi) {
          const unsigned idx = code[s][slot] | (hi << len);
          entries[s][idx] = VideoShapeEntry{uint8_t(slot), uint8_t(len)};
        }
      }
    }
  }
};

// Built during static initialisation from constant data (no guard on the decoding path).
const ShapeTables kTables;

const ShapeTables& Tables() { return kTables; }

}  // namespace

// The address is a constant, but the entries are filled by the constructor of kTables, so decoding
// has to wait until static initialisation is over.
const VideoShapeEntry (*const VideoShapeEntries)[128] = kTables.entries;

const VideoShapeEntry* VideoShapeTable(unsigned shape) { return Tables().entries[shape & 15]; }

void VideoShapeCode(unsigned shape, unsigned slot, uint32_t* bits, uint32_t* length) {
  *bits = Tables().code[shape & 15][slot & 15];
  *length = Tables().length[shape & 15][slot & 15];
}

// Once one list runs out the other is copied without using bits, so at most 2 * len - 1 are
// consumed. Merging {0,1} with {2,3} on bits 0,1,1 gives 0,2,3,1. `out` must not overlap the
// inputs.
uint32_t VideoTreeMerge(const uint8_t* a, const uint8_t* b, uint32_t len, uint32_t bits, uint8_t* out) {
  uint32_t ia = 0, ib = 0, used = 0;
  while (ia < len && ib < len) {
    if ((bits >> used) & 1)
      *out++ = b[ib++];
    else
      *out++ = a[ia++];
    ++used;
  }
  while (ia < len) *out++ = a[ia++];
  while (ib < len) *out++ = b[ib++];
  return used;
}

void VideoTreeRead(VideoBitReader& r, VideoTree* tree) {
  tree->shape = uint8_t(VideoBitsRead(r, 4));
  if (tree->shape == 0) {
    for (uint8_t i = 0; i < 16; ++i) tree->perm[i] = i;
    return;
  }
  if (VideoBitRead(r)) {
    // n + 1 values, one to eight, are given explicitly; the others follow in ascending order. The
    // `slot < 16` test matters with duplicates: 5,5 leaves 15 unlisted values for 14 slots.
    const unsigned n = VideoBitsRead(r, 3);
    bool listed[16] = {};
    for (unsigned i = 0; i <= n; ++i) {
      tree->perm[i] = uint8_t(VideoBitsRead(r, 4));
      listed[tree->perm[i]] = true;
    }
    // Duplicates lie outside the format; the unlisted values still fill every slot left.
    unsigned slot = n + 1;
    for (uint8_t v = 0; v < 16 && slot < 16; ++v)
      if (!listed[v]) tree->perm[slot++] = v;
    return;
  }
  // The number of merge rounds, 0 to 3. Pairs are ordered by one bit each, then merged into lists
  // of 4, 8 and 16; at depth 0 the pairs stay in place.
  const unsigned depth = VideoBitsRead(r, 2);
  uint8_t cur[16], next[16];
  for (unsigned i = 0; i < 8; ++i) {
    const unsigned swap = VideoBitRead(r);
    cur[2 * i] = uint8_t(2 * i + swap);
    cur[2 * i + 1] = uint8_t(2 * i + 1 - swap);
  }
  for (unsigned level = 0, len = 2; level < depth; ++level, len *= 2) {
    for (unsigned start = 0; start < 16; start += 2 * len) {
      // Peeks at the most a merge can use, 15 bits in the last round, then skips what it did use.
      const uint32_t bits = VideoBitsPeek(r, 2 * len - 1);
      VideoBitsSkip(r, VideoTreeMerge(cur + start, cur + start + len, len, bits, next + start));
    }
    for (unsigned i = 0; i < 16; ++i) cur[i] = next[i];
  }
  for (unsigned i = 0; i < 16; ++i) tree->perm[i] = cur[i];
}

void VideoTreeLookupUpdate(const VideoTree& tree, bool sign, VideoTreeLookup* out) {
  const unsigned shape = tree.shape & 15;
  // Refills call this for every batch that decodes symbols, so an unchanged tree returns here.
  // `sign` is part of the key because it changes both values and lengths.
  if (out->built && out->sign == sign && out->source.shape == tree.shape &&
      std::memcmp(out->source.perm, tree.perm, 16) == 0)
    return;
  const unsigned max = VideoShapeMaxLength[shape];
  const VideoShapeEntry* table = Tables().entries[shape];
  out->bits = uint8_t(max + (sign ? 1 : 0));
  for (unsigned idx = 0; idx < (1u << out->bits); ++idx) {
    const VideoShapeEntry e = table[idx & ((1u << max) - 1)];
    unsigned value = tree.perm[e.slot], length = e.length;
    // The sign bit sits right after the code. Value 3 with a 2-bit code and bit 2 set becomes 0xFD
    // with length 3, entry 0x03FD. Value 0 has no sign bit, so its length stays as it was.
    if (sign && value) {
      if ((idx >> length) & 1) value = uint8_t(-int(value));
      ++length;
    }
    out->entry[idx] = uint16_t(value | (length << 8));
  }
  out->source = tree;
  out->sign = sign;
  out->built = true;
}
