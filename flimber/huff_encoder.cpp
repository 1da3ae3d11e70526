// The exported Huffman tree encoder: counts, tree building and the Flimber tree format.
#include <cstring>
#include <new>
#include <vector>

#include "jex_flimber.h"
#include "core/alloc.h"
#include "flimber/huff_tree.h"

namespace {

constexpr uint32_t kEscapeMinCount = 32;
constexpr uint8_t kLeftOut = 255;
// The sorted list is quick for small alphabets; count groups give the same tree for large ones.
constexpr size_t kSortedListLimit = 1024;

struct HuffEncoderImpl {
  HuffEncoder pub;  // first: the record callers see
  bool byteSymbols = false;
  uint8_t escapeLength[3] = {kLeftOut, kLeftOut, kLeftOut};
  uint32_t escapeCode[3] = {0, 0, 0};
  HuffNodes nodes;
};

HuffEncoderImpl* Impl(HuffEncoder* e) { return reinterpret_cast<HuffEncoderImpl*>(e); }
uint32_t SymbolCount(const HuffEncoderImpl* e) { return e->byteSymbols ? 256 : 65536; }

void MoveRecent(HuffEncoder* e, uint32_t v) {
  e->recent[2] = e->recent[1];
  e->recent[1] = e->recent[0];
  e->recent[0] = v;
}

void ClearTables(HuffEncoderImpl* e) {
  std::memset(e->pub.codes, 0, size_t(SymbolCount(e)) * 4);
  std::memset(e->pub.lengths, 0, SymbolCount(e));
}

// Builds the tree from the counts table and replaces the counts by codes and lengths. Counts
// are halved (never below 1) until no code is longer than 30 bits.
void BuildTree(HuffEncoderImpl* e) {
  std::vector<uint32_t> symbols;
  std::vector<uint64_t> counts;
  for (uint32_t s = 0; s < SymbolCount(e); ++s) {
    if (e->pub.codes[s]) {
      symbols.push_back(s);
      counts.push_back(e->pub.codes[s]);
    }
  }
  const HuffListKind kind = symbols.size() <= kSortedListLimit ? HuffListKind::kSortedList : HuffListKind::kCountGroups;
  for (;;) {
    HuffBuildNodes(symbols, counts, kind, &e->nodes);
    ClearTables(e);
    if (HuffAssignCodes(e->nodes, e->pub.codes, e->pub.lengths)) break;
    for (uint64_t& c : counts) c = c > 1 ? c / 2 : 1;
  }
}

// Picks the escape symbols: for each, the first value after the previous one's that no symbol
// uses. Escapes taken fewer than 32 times stay out of the tree. An escape with no free value
// left repeats the previous one and stays out; false when not even escape 0 has one.
bool ChooseEscapes(HuffEncoderImpl* e, bool in_tree[3]) {
  HuffEncoder& p = e->pub;
  uint32_t start = 0;
  for (int i = 0; i < 3; ++i) {
    uint32_t v = start;
    while (v < 65536 && p.codes[v] != 0) ++v;
    in_tree[i] = false;
    if (v == 65536) {
      if (i == 0) return false;
      p.escapes[i] = p.escapes[i - 1];
      continue;
    }
    start = v + 1;
    if (p.escapes[i] >= kEscapeMinCount) {
      p.codes[v] = p.escapes[i];
      in_tree[i] = true;
    }
    p.escapes[i] = v;
  }
  return true;
}

void PutSymbol(HuffEncoderImpl* e, uint32_t s) {
  if (e->byteSymbols) {
    (void)JexFilePut8(e->pub.output, s);
  } else {
    HuffEncode(e->pub.lowEncoder, s & 0xFF);
    HuffEncode(e->pub.highEncoder, s >> 8);
  }
}

// The tree body in preorder and its closing bit; returns the decoder storage it needs.
int32_t WriteBody(HuffEncoderImpl* e) {
  JexFile* out = e->pub.output;
  const HuffNodes& n = e->nodes;
  if (n.left.empty()) {
    JexFilePutBits(out, 0, 1);
    PutSymbol(e, n.root);
    JexFilePutBits(out, 0, 1);
    return 20;
  }
  JexFilePutBits(out, 1, 1);
  std::vector<uint32_t> stack;
  const uint32_t root = n.root - kHuffNodeBase;
  stack.push_back(n.right[root]);
  stack.push_back(n.left[root]);
  while (!stack.empty()) {
    const uint32_t id = stack.back();
    stack.pop_back();
    if (id >= kHuffNodeBase) {
      JexFilePutBits(out, 1, 1);
      stack.push_back(n.right[id - kHuffNodeBase]);
      stack.push_back(n.left[id - kHuffNodeBase]);
    } else {
      JexFilePutBits(out, 0, 1);
      PutSymbol(e, id);
    }
  }
  JexFilePutBits(out, 0, 1);
  return int32_t(8 * n.left.size() + 16);
}

// A byte encoder's presence bit and tree, as its own HuffStartEncode writes them.
void WriteByteTree(HuffEncoderImpl* e) {
  JexFilePutBits(e->pub.output, 1, 1);
  (void)WriteBody(e);
  e->pub.symbolBytes = e->pub.bitsWritten = 0;
}

// The decoder keeps node distances in 16 bits of 8-byte units: no left child on the root's
// right edge may root more than 65535 internal nodes.
bool FitsDecoder(const HuffNodes& n) {
  if (n.left.empty()) return true;
  const std::vector<uint32_t> sub = HuffSubtreeNodes(n);
  for (uint32_t id = n.root; id >= kHuffNodeBase;) {
    const uint32_t k = id - kHuffNodeBase;
    if (n.left[k] >= kHuffNodeBase && sub[n.left[k] - kHuffNodeBase] > 65535) return false;
    id = n.right[k];
  }
  return true;
}

int32_t StartEncode(HuffEncoder* enc) {
  HuffEncoderImpl* e = Impl(enc);
  enc->recent[0] = enc->recent[1] = enc->recent[2] = 0;
  enc->tooDeep = 0;
  if (!enc->hasStats) {
    JexFilePutBits(enc->output, 0, 1);
    return 12;
  }
  bool in_tree[3] = {false, false, false};
  HuffEncoderImpl* low = nullptr;
  HuffEncoderImpl* high = nullptr;
  if (!e->byteSymbols) {
    if (!ChooseEscapes(e, in_tree)) return -1;
    low = Impl(enc->lowEncoder);
    high = Impl(enc->highEncoder);
    HuffInitStats(enc->lowEncoder);
    HuffInitStats(enc->highEncoder);
    for (uint32_t s = 0; s < 65536; ++s) {
      if (!enc->codes[s]) continue;
      HuffAddStat(enc->lowEncoder, s & 0xFF);
      HuffAddStat(enc->highEncoder, s >> 8);
    }
    BuildTree(low);
    BuildTree(high);
  }
  BuildTree(e);
  if (!FitsDecoder(e->nodes)) return -1;
  for (int i = 0; i < 3; ++i) {
    e->escapeLength[i] = kLeftOut;
    if (e->byteSymbols) continue;
    const uint32_t v = enc->escapes[i];
    if (in_tree[i]) {
      e->escapeLength[i] = enc->lengths[v];
      e->escapeCode[i] = enc->codes[v];
    } else if (enc->lengths[v] == 0 && enc->codes[v] == 0 && !(e->nodes.left.empty() && e->nodes.root == v)) {
      enc->lengths[v] = kLeftOut;
    }
  }
  // Everything is built and checked: now the bits.
  JexFilePutBits(enc->output, 1, 1);
  if (!e->byteSymbols) {
    WriteByteTree(low);
    WriteByteTree(high);
    for (int i = 0; i < 3; ++i) JexFilePutBits(enc->output, enc->escapes[i], 16);
  }
  const int32_t storage = WriteBody(e);
  enc->symbolBytes = enc->bitsWritten = 0;
  return storage;
}

}  // namespace

extern "C" {

HuffEncoder* HuffOpen(uint8_t byteSymbols) {
  void* mem = AlignedAlloc(sizeof(HuffEncoderImpl));
  if (!mem) return nullptr;
  auto* e = new (mem) HuffEncoderImpl();
  std::memset(&e->pub, 0, sizeof e->pub);
  e->byteSymbols = byteSymbols != 0;
  const uint32_t n = SymbolCount(e);
  auto* tables = static_cast<uint8_t*>(AlignedAlloc(uint64_t(n) * 5));
  if (!tables) {
    HuffClose(&e->pub);
    return nullptr;
  }
  std::memset(tables, 0, size_t(n) * 5);
  e->pub.lengths = tables;
  e->pub.codes = reinterpret_cast<uint32_t*>(tables + n);
  if (!e->byteSymbols) {
    e->pub.lowEncoder = HuffOpen(1);
    e->pub.highEncoder = HuffOpen(1);
    if (!e->pub.lowEncoder || !e->pub.highEncoder) {
      HuffClose(&e->pub);
      return nullptr;
    }
  }
  return &e->pub;
}

void HuffSetOutput(HuffEncoder* enc, JexFile* output) {
  if (!enc) return;
  enc->output = output;
  if (enc->lowEncoder) enc->lowEncoder->output = output;
  if (enc->highEncoder) enc->highEncoder->output = output;
}

void HuffClose(HuffEncoder* enc) {
  if (!enc) return;
  HuffClose(enc->lowEncoder);
  HuffClose(enc->highEncoder);
  AlignedFree(enc->lengths);  // the codes share this block
  HuffEncoderImpl* e = Impl(enc);
  e->~HuffEncoderImpl();
  AlignedFree(e);
}

void HuffInitStats(HuffEncoder* enc) {
  if (!enc) return;
  ClearTables(Impl(enc));
  enc->hasStats = 0;
  for (int i = 0; i < 3; ++i) enc->recent[i] = enc->escapes[i] = 0;
}

void HuffInitLasts(HuffEncoder* enc) {
  if (!enc) return;
  enc->recent[0] = enc->recent[1] = enc->recent[2] = 0;
}

void HuffAddStat(HuffEncoder* enc, uint32_t value) {
  if (!enc) return;
  enc->hasStats = 1;
  if (Impl(enc)->byteSymbols) {
    uint32_t& c = enc->codes[value & 0xFF];
    if (c != 0xFFFFFFFFu) ++c;
    return;
  }
  const uint32_t v = value & 0xFFFF;
  uint32_t& c = enc->codes[v];
  for (int i = 0; i < 3; ++i) {
    if (v == enc->recent[i]) {
      if (c == 0) c = 1;
      if (enc->escapes[i] != 0xFFFFFFFFu) ++enc->escapes[i];
      if (i > 0) MoveRecent(enc, v);
      return;
    }
  }
  MoveRecent(enc, v);
  if (c != 0xFFFFFFFFu) ++c;
}

int32_t HuffStartEncode(HuffEncoder* enc) {
  if (!enc) return -1;
  try {
    return StartEncode(enc);
  } catch (...) {  // no memory for the work lists
    return -1;
  }
}

void HuffEncode(HuffEncoder* enc, uint32_t value) {
  if (!enc) return;
  HuffEncoderImpl* e = Impl(enc);
  uint32_t code, length;
  if (e->byteSymbols) {
    const uint32_t v = value & 0xFF;
    code = enc->codes[v];
    length = enc->lengths[v];
    enc->symbolBytes += 1;
  } else {
    const uint32_t v = value & 0xFFFF;
    code = enc->codes[v];
    length = enc->lengths[v];
    for (int i = 0; i < 3; ++i) {
      if (v == enc->recent[i] && e->escapeLength[i] != kLeftOut && length > e->escapeLength[i]) {
        code = e->escapeCode[i];
        length = e->escapeLength[i];
        break;
      }
    }
    if (v != enc->recent[0]) MoveRecent(enc, v);
    enc->symbolBytes += 2;
  }
  if (length > kHuffMaxDepth) length = 0;  // not a symbol of this tree
  enc->bitsWritten += length;
  JexFilePutBits(enc->output, code, length);
}

}  // extern "C"
