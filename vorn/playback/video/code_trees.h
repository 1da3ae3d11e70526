// Code shapes and code trees of the Vorn video bitstream: 4-bit symbols coded with one of
// 16 fixed prefix-code shapes and a permutation of the 16 values.
#pragma once

#include <cstdint>

#include "vorn/playback/video/bitreader.h"

struct VideoTree {
  uint8_t shape;      // 0 to 15
  uint8_t perm[16];   // symbol value of each slot
};

// One entry of a shape's peek table: the slot that the looked-ahead bits start with, and
// the length of its code.
struct VideoShapeEntry {
  uint8_t slot;
  uint8_t length;
};

// The peek table of a shape: 2^VideoShapeMaxLength[shape] entries indexed by the
// looked-ahead bits (first bit least significant).
const VideoShapeEntry* VideoShapeTable(unsigned shape);

// The code of a slot of a shape, as written: `bits` holds the code with its first bit in
// bit 0, `length` its length. For writers (the compressor) and tests.
void VideoShapeCode(unsigned shape, unsigned slot, uint32_t* bits, uint32_t* length);

// Reads one tree description.
void VideoTreeRead(VideoBitReader& r, VideoTree* tree);

// Merges list a with list b (len each) driven by the looked-ahead `bits` (first bit in bit
// 0; 0 takes from a, 1 from b) into out; returns the number of bits consumed.
uint32_t VideoTreeMerge(const uint8_t* a, const uint8_t* b, uint32_t len, uint32_t bits, uint8_t* out);

// The peek tables of all shapes (what VideoShapeTable returns), for the inline decoder.
extern const VideoShapeEntry (*const VideoShapeEntries)[128];

// Decodes one symbol.
inline uint8_t VideoTreeDecode(VideoBitReader& r, const VideoTree& tree) {
  const unsigned s = tree.shape & 15;
  extern const uint8_t VideoShapeMaxLength[16];
  const VideoShapeEntry e = VideoShapeEntries[s][VideoBitsPeek(r, VideoShapeMaxLength[s])];
  VideoBitsSkip(r, e.length);
  return tree.perm[e.slot];
}

// A tree's symbols by one look-ahead, built for a bundle's batches: each entry holds the value
// in its low byte and the bits it takes in its high byte. With `sign` (offsets) a symbol other
// than 0 takes the bit after its code as well, 1 meaning negative, and the value is the signed
// byte.
struct VideoTreeLookup {
  VideoTree source;   // the tree the entries were built from
  bool built;
  bool sign;
  uint8_t bits;       // bits looked ahead: the shape's longest code, plus one with sign
  uint16_t entry[256];
};

// Builds the lookup unless it already holds this tree.
void VideoTreeLookupUpdate(const VideoTree& tree, bool sign, VideoTreeLookup* out);

// Decodes one symbol; like VideoBitsReadUnsynced it leaves `overrun` to the caller's
// VideoBitReaderSyncOverrun.
inline uint8_t VideoTreeLookupDecode(VideoBitReader& r, const VideoTreeLookup& t) {
  const uint32_t e = t.entry[VideoBitsPeek(r, t.bits)];
  const unsigned length = e >> 8;  // the look-ahead made sure the cache holds it
  r.cache >>= length;
  r.bits_left -= length;
  return uint8_t(e);
}
