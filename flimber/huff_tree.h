// Prefix-code tree construction of the Huffman encoder. The merge order is the format's:
// a list ordered by count (largest first) from which the two last entries are merged, the
// last one becoming the right child, and a new entry is inserted after every entry with an
// equal or larger count, except that when every entry after that position has one count, the
// first of them moves to the end instead of everything shifting. Two structures give that same
// order: the literal sorted list (O(n^2) moves) and count groups (O(n log n)).
#pragma once

#include <cstdint>
#include <vector>

// Children below this are symbols; kHuffNodeBase + k is internal node k.
inline constexpr uint32_t kHuffNodeBase = 65536;
inline constexpr uint32_t kHuffMaxDepth = 30;

struct HuffNodes {
  std::vector<uint32_t> left, right;  // per internal node, in order of creation
  uint32_t root = 0;                  // a symbol when there is only one
};

enum class HuffListKind { kSortedList, kCountGroups };

// Builds the tree of `symbols` (rising, distinct) with their counts (non-zero).
void HuffBuildNodes(const std::vector<uint32_t>& symbols, const std::vector<uint64_t>& counts, HuffListKind kind,
                    HuffNodes* out);

// The list after inserting (id, count) pairs in order, first entry first (for tests).
std::vector<uint32_t> HuffListAfterInserts(HuffListKind kind, const std::vector<std::pair<uint32_t, uint64_t>>& inserts);

// Code (first branch in bit 0, 1 = right) and length of every leaf. Returns false when a
// leaf lies deeper than kHuffMaxDepth (codes and lengths are then incomplete).
bool HuffAssignCodes(const HuffNodes& nodes, uint32_t* codes, uint8_t* lengths);

// Internal nodes in the subtree of each internal node.
std::vector<uint32_t> HuffSubtreeNodes(const HuffNodes& nodes);
