/*
 * Picks a prefix code for sixteen symbol values from a set of sixteen shapes and writes its
 * description to a bit stream. A shape gives each slot a code length, and a permutation says which
 * symbol sits in which slot. CodeSymbols16 starts from the flat 4-bit cost of shape 0, then prices
 * the other shapes with two ways of describing the permutation and keeps the cheapest. The codes
 * come from one table built on first use, with the first digit in bit 0 because PutBits sends that
 * bit first. Only the description is written here; the symbols are left to the caller.
 */
#include "vorn/compressor/coder16.h"

#include <algorithm>

#include "vorn/playback/video/video_tables.h"

namespace {

struct ShapeCodes {
  uint8_t codes[16][16];
  ShapeCodes() {
    for (int slot = 0; slot < 16; ++slot) codes[0][slot] = static_cast<uint8_t>(slot);
    // Shape 1: 0 for slot 0; 1 and a 3-bit u (u = 0: slot 1); else 1, u and b, slot 1 + u + 7b.
    codes[1][0] = 0;
    codes[1][1] = 1;
    // Slots 2 to 8 have b = 0 and slots 9 to 15 have b = 1, with u from 1 to 7 in both. Slot 9
    // gives u = 9 - 1 - 7 = 1, so its code is 1 + 2 + 16 = 19.
    for (int slot = 2; slot < 16; ++slot) {
      int b = slot >= 9 ? 1 : 0;
      int u = slot - 1 - 7 * b;
      codes[1][slot] = static_cast<uint8_t>(1 | (u << 1) | (b << 4));
    }
    // Canonical codes, read most significant digit first.
    for (int s = 2; s < 16; ++s) {
      int order[16];
      for (int k = 0; k < 16; ++k) order[k] = k;
      // The sort must be stable: slots of equal length take their codes in slot order.
      std::stable_sort(order, order + 16, [&](int a, int b) {
        return VideoShapeLengths[s][a] < VideoShapeLengths[s][b];
      });
      uint32_t code = 0;
      int prev_len = VideoShapeLengths[s][order[0]];
      for (int k = 0; k < 16; ++k) {
        int slot = order[k];
        int len = VideoShapeLengths[s][slot];
        // Lengths rise along the order, so the shift is never negative. Lengths 1, 2, 3, 3 give 0,
        // 10, 110, 111.
        if (k > 0) code = (code + 1) << (len - prev_len);
        prev_len = len;
        uint32_t rev = 0;
        for (int i = 0; i < len; ++i) rev |= ((code >> (len - 1 - i)) & 1u) << i;
        codes[s][slot] = static_cast<uint8_t>(rev);
      }
    }
  }
};

const ShapeCodes& Codes() {
  static const ShapeCodes c;
  return c;
}

struct MergeResult {
  uint8_t perm[16];
  // At most 8 pair bits and 12, 14 and 15 merge decisions are recorded, 49 in all.
  uint8_t bits[16 + 8 + 7 * 2 + 15];  // pair bits, then merge decisions level by level
  int nbits;
  int depth;
};

// Merges a and b (equal lengths) by code length: shorter first; on a tie the list with fewer
// elements left, the first list when both have as many.
void MergeRuns(const uint8_t* a, const uint8_t* b, int n, const uint8_t* len, uint8_t* out,
               MergeResult& r) {
  int i = 0, j = 0, o = 0;
  while (i < n && j < n) {
    bool take_b;
    if (len[a[i]] != len[b[j]]) {
      take_b = len[b[j]] < len[a[i]];
    } else {
      take_b = (n - j) < (n - i);
    }
    r.bits[r.nbits++] = take_b;
    out[o++] = take_b ? b[j++] : a[i++];
  }
  while (i < n) out[o++] = a[i++];
  while (j < n) out[o++] = b[j++];
}

uint64_t SlotCost(const uint8_t* lengths, const uint8_t* perm, const uint32_t counts[16]) {
  uint64_t c = 0;
  for (int k = 0; k < 16; ++k) c += static_cast<uint64_t>(lengths[k]) * counts[perm[k]];
  return c;
}

}  // namespace

const uint8_t (&VideoShapeCodes)[16][16] = Codes().codes;

uint64_t CodeSymbols16(VideoBitWriter* w, const uint32_t counts[16], uint32_t codes[16],
                       uint8_t lengths[16]) {
  uint8_t order[16];
  for (int k = 0; k < 16; ++k) order[k] = static_cast<uint8_t>(k);
  // Most frequent first; symbols with equal counts stay in rising value, which keeps the output
  // deterministic.
  std::stable_sort(order, order + 16, [&](uint8_t a, uint8_t b) { return counts[a] > counts[b]; });

  uint64_t total = 0;
  for (int k = 0; k < 16; ++k) total += counts[k];
  uint64_t best_cost = 4 * total;
  int best_shape = 0;
  bool best_explicit = false;
  int best_n = 0;
  MergeResult best_merge{};
  uint8_t best_perm[16];
  for (int k = 0; k < 16; ++k) best_perm[k] = static_cast<uint8_t>(k);

  for (int s = 1; s < 16; ++s) {
    const uint8_t* L = VideoShapeLengths[s];
    // Explicit list.
    uint64_t ex_cost = UINT64_MAX;
    int ex_n = 0;
    uint8_t ex_perm[16];
    for (int n = 0; n < 8; ++n) {
      uint8_t perm[16];
      bool listed[16] = {};
      for (int k = 0; k <= n; ++k) {
        perm[k] = order[k];
        listed[order[k]] = true;
      }
      // Symbols not listed fill the remaining slots in rising value, so they need no bits. With n
      // = 0 and symbol 5 listed the order is 5, 0, 1, 2, 3, 4, 6 and so on.
      int p = n + 1;
      for (int v = 0; v < 16; ++v)
        if (!listed[v]) perm[p++] = static_cast<uint8_t>(v);
      // The 3-bit n and n + 1 symbols of 4 bits make 7 + 4n: n = 2 costs 15 bits before any
      // symbol.
      uint64_t c = 7 + 4 * static_cast<uint64_t>(n) + SlotCost(L, perm, counts);
      if (c < ex_cost) {
        ex_cost = c;
        ex_n = n;
        std::copy(perm, perm + 16, ex_perm);
      }
    }
    // Merge description.
    uint8_t len[16];
    // The symbol of rank k aims for the length of slot k; the merges then sort symbols by these
    // lengths.
    for (int k = 0; k < 16; ++k) len[order[k]] = L[k];
    MergeResult m{};
    uint8_t level[16];
    for (int i = 0; i < 8; ++i) {
      uint8_t a = static_cast<uint8_t>(2 * i), b = static_cast<uint8_t>(2 * i + 1);
      bool swap = len[b] < len[a];
      m.bits[m.nbits++] = swap;
      level[2 * i] = swap ? b : a;
      level[2 * i + 1] = swap ? a : b;
    }
    uint64_t mg_cost = UINT64_MAX;
    MergeResult mg{};
    for (int d = 0; d <= 3; ++d) {
      if (d > 0) {
        int run = 2 << d;  // length of each merged run
        uint8_t next[16];
        for (int r = 0; r < 16; r += run) MergeRuns(level + r, level + r + run / 2, run / 2, len, next + r, m);
        std::copy(next, next + 16, level);
      }
      uint64_t c = 2 + static_cast<uint64_t>(m.nbits) + SlotCost(L, level, counts);
      if (c < mg_cost) {
        mg_cost = c;
        // m keeps growing with each depth, so the copy freezes the decisions made up to this one.
        mg = m;
        mg.depth = d;
        std::copy(level, level + 16, mg.perm);
      }
    }
    bool use_explicit = ex_cost < mg_cost;
    uint64_t cost = use_explicit ? ex_cost : mg_cost;
    // A tie keeps the earlier shape, so with all counts zero shape 0 stays and the description is
    // just its 4 bits.
    if (cost < best_cost) {
      best_cost = cost;
      best_shape = s;
      best_explicit = use_explicit;
      if (use_explicit) {
        best_n = ex_n;
        std::copy(ex_perm, ex_perm + 16, best_perm);
      } else {
        best_merge = mg;
        std::copy(mg.perm, mg.perm + 16, best_perm);
      }
    }
  }

  PutBits(w, static_cast<uint32_t>(best_shape), 4);
  if (best_shape != 0) {
    if (best_explicit) {
      PutBits(w, 1, 1);
      PutBits(w, static_cast<uint32_t>(best_n), 3);
      for (int k = 0; k <= best_n; ++k) PutBits(w, best_perm[k], 4);
    } else {
      PutBits(w, 0, 1);
      PutBits(w, static_cast<uint32_t>(best_merge.depth), 2);
      for (int i = 0; i < best_merge.nbits; ++i) PutBits(w, best_merge.bits[i], 1);
    }
  }
  const ShapeCodes& sc = Codes();
  for (int slot = 0; slot < 16; ++slot) {
    // best_perm maps slot to symbol, while the results are indexed by symbol.
    codes[best_perm[slot]] = sc.codes[best_shape][slot];
    lengths[best_perm[slot]] = VideoShapeLengths[best_shape][slot];
  }
  return best_cost;
}
