// Flimber prefix-code trees: byte trees (8-bit symbols) and 16-bit trees with three escape
// leaves that recall recent values. Trees are read from the bit stream once into preorder
// entries plus a lookup table; the decode step resolves up to 12 bits (10 for the type tree)
// with one table access and walks on bit by bit for longer codes.
//
// Entries: an internal node is kFlimbNode | index of its right child (its left child is the
// next entry); a leaf is its value. The node flag is explicit, so all 65536 values can be
// leaves. Each escape leaf is the slot of its recent value: the decoder keeps r_i there.
#pragma once

#include <cstdint>

#include "flimber/flimber_bits.h"
#include "platform/status.h"

inline constexpr uint32_t kFlimbNode = 0x80000000u;
// A lookup table entry with this bit sends the code on to a second-level table of up to
// 8 more bits (its offset in the tree's `sub` words is in bits 5-30).
inline constexpr uint32_t kFlimbSubTable = 0x80000000u;
inline constexpr uint32_t kFlimbSubTableBits = 8;
// Entries of a byte tree: 256 leaves and 255 nodes at most.
inline constexpr uint32_t kFlimbByteTreeEntries = 511;
inline constexpr uint32_t kFlimbByteTableBits = 8;
// Largest decoder storage a 16-bit tree can need (65536 leaves, 65535 nodes, three escape
// slots); header sizes above it are clamped to it.
inline constexpr uint32_t kFlimbMaxTreeBytes = 4 * (2 * 65536 - 1) + 12;

enum FlimbTreeIndex : uint32_t { kFlimbMaskTree = 0, kFlimbColourTree = 1, kFlimbFullTree = 2, kFlimbTypeTree = 3 };

// A byte tree with an 8-bit lookup table.
struct FlimbByteTree {
  uint32_t entries[kFlimbByteTreeEntries];
  uint32_t table[1u << kFlimbByteTableBits];  // (entry index << 5) | bits used
  uint32_t entry_count;
};

// One 16-bit tree of a file.
struct FlimbTree {
  uint32_t* entries;
  uint32_t* table;       // (entry index << 5) | bits used, or a second-level table
  uint32_t table_mask;   // 4095 or 1023
  uint32_t* sub;         // second-level tables: their bit count, then their entries
  uint32_t entry_count;  // leaves and nodes, escape slots not counted
  uint32_t capacity;     // entries the storage holds, escape slots included
  uint32_t slots[3];     // entry holding r0, r1, r2
  uint32_t recent[3];
  bool present;
};

// The four video trees of a file: mask, colour, full-block, type.
struct FlimbTrees {
  FlimbTree tree[4];
  void* block;  // one allocation for the tables and entries
};

// Reads one byte tree body (after its presence bit) and builds its table. Fails on a tree
// that does not close within 511 entries or runs past the data.
jex::Status FlimbReadByteTree(FlimbBitReader& br, FlimbByteTree* tree);

// Builds the four trees from the tree data. sizes are the header's storage sizes (bytes);
// a tree larger than its size, a leaf needing an absent byte tree or data that ends early
// is refused. The result is freed with FlimbFreeTrees.
jex::Result<FlimbTrees*> FlimbBuildTrees(const uint8_t* data, uint64_t size, const uint32_t sizes[4]);
void FlimbFreeTrees(FlimbTrees* trees);

// Sets the recent values of every tree to 0 (start of a frame).
void FlimbResetRecent(FlimbTrees* trees);

// Decode step of a byte tree.
inline uint32_t FlimbDecodeByte(const FlimbByteTree& t, FlimbBitReader& br) {
  if (br.count < 32) br.refill();
  const uint32_t te = t.table[uint32_t(br.acc) & ((1u << kFlimbByteTableBits) - 1)];
  br.skip(te & 31);
  uint32_t idx = te >> 5;
  uint32_t e = t.entries[idx];
  while (e & kFlimbNode) {
    idx = br.bit() ? (e & ~kFlimbNode) : idx + 1;
    e = t.entries[idx];
  }
  return e;
}

// Decode step of a 16-bit tree, with the recent-value rule.
inline uint32_t FlimbDecode16(FlimbTree& t, FlimbBitReader& br) {
  if (br.count < 32) br.refill();
  uint32_t te = t.table[uint32_t(br.acc) & t.table_mask];
  br.skip(te & 31);
  if (te & kFlimbSubTable) [[unlikely]] {
    const uint32_t* sub = t.sub + ((te >> 5) & 0x3FFFFFF);
    te = sub[1 + (uint32_t(br.acc) & ((1u << sub[0]) - 1))];
    br.skip(te & 31);
  }
  uint32_t idx = te >> 5;
  uint32_t e = t.entries[idx];
  if (e & kFlimbNode) [[unlikely]] {
    do {
      idx = br.bit() ? (e & ~kFlimbNode) : idx + 1;
      e = t.entries[idx];
    } while (e & kFlimbNode);
  }
  // Branch-free: whether the value moves the recent values on is hard to predict.
  const bool moves = e != t.recent[0];
  const uint32_t r1 = moves ? t.recent[0] : t.recent[1];
  const uint32_t r2 = moves ? t.recent[1] : t.recent[2];
  t.recent[0] = e;
  t.recent[1] = r1;
  t.recent[2] = r2;
  t.entries[t.slots[2]] = r2;
  t.entries[t.slots[1]] = r1;
  t.entries[t.slots[0]] = e;
  return e;
}
