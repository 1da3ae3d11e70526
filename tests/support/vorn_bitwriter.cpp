/*
 * Encodes described test blocks into plane and frame bytes. Small factories such as Fill, Intra
 * and Double make BlockDesc values; EncodePlane writes the code trees, sorts the blocks' values
 * into lists by kind plus in-line bits for each row, then emits both row by row, and EncodeFrame
 * joins the planes. Coefficients and residues share one bit-plane coder, EncodePass. Bits go
 * through BitWriter, lowest first, and a description that breaks a checked rule aborts the process
 * through Misuse.
 */
#include "tests/support/vorn_bitwriter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>

namespace vorntest {

namespace {

// Being noreturn, it can end a function that has to return a value, as in PutSymbol.
[[noreturn]] void Misuse(const char* what) {
  std::fprintf(stderr, "plane builder: %s\n", what);
  std::abort();
}

// Code length in bits by shape and slot. Rows 0 and 1 are not read, as ShapeCodeString builds
// those two shapes by rule before it looks here.
const unsigned kLengths[16][16] = {
    {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {1, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
    {2, 2, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, {2, 3, 3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
    {3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5}, {3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5},
    {2, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5}, {1, 3, 3, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6},
    {1, 2, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6}, {1, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6},
    {2, 2, 3, 4, 4, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6}, {1, 4, 4, 4, 4, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6},
    {2, 2, 2, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6}, {1, 3, 3, 3, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7},
    {1, 3, 3, 3, 5, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, {2, 2, 3, 3, 3, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7},
};

// Maps a coded index to a position in the block: coded index 4 is taken from position 2.
// EncodeCoeffs applies it, while EncodeResidue gets its values in coded order already.
const uint8_t kScan[64] = {0,  1,  8,  9,  2,  3,  10, 11, 4,  5,  12, 13, 6,  7,  14, 15, 20, 21, 28, 29, 22, 23,
                           30, 31, 16, 17, 24, 25, 32, 33, 40, 41, 34, 35, 42, 43, 48, 49, 56, 57, 50, 51, 58, 59,
                           18, 19, 26, 27, 36, 37, 44, 45, 38, 39, 46, 47, 52, 53, 60, 61, 54, 55, 62, 63};

// Bits needed for v: 0 gives 0, 5 gives 3, 8 gives 4.
unsigned BitLength(unsigned v) {
  unsigned n = 0;
  while (v) ++n, v >>= 1;
  return n;
}

// The coded list shared by the coefficient and residue writers.
struct ListEntry {
  int index;
  // The mode sets how many indices the entry covers from its start: 20 for mode 0, 16 for mode 1,
  // 4 for mode 2 and one for mode 3.
  int mode;  // 0 to 3; -1 cleared
};

// Highest coded index an entry stands for.
int ScopeEnd(const ListEntry& e) {
  switch (e.mode) {
    case 0: return e.index + 19;
    case 1: return e.index + 15;
    case 2: return e.index + 3;
    default: return e.index;
  }
}

// One bit-plane pass over the coded list, shared by coefficients and residues: `found(k)`
// writes the value of a newly significant index, `stop()` ends the pass at once.
template <class Significant, class Found, class Stop>
void EncodePass(BitWriter& w, std::deque<ListEntry>& list, Significant&& significant, Found&& found, Stop&& stop) {
  size_t pos = 0;
  // Handles four indices singly. A 0 bit is followed by the value; a 1 bit means not significant
  // yet and leaves a mode 3 entry for the later passes.
  auto group = [&](int index) {
    for (int k = index; k < index + 4 && !stop(); ++k) {
      if (significant(k)) {
        w.PutBit(0);
        found(k);
      } else {
        w.PutBit(1);
        // Inserting at the front moves the entry being worked on up by one, so pos has to move too
        // or list[pos] would name its neighbour.
        list.push_front({k, 3});
        ++pos;  // entries put at the front are not visited in this pass
      }
    }
  };
  for (; pos < list.size() && !stop(); ++pos) {
    // The same entry is tested again after each split, until its bit is 0 or it is cleared. Mode 0
    // at 4 writes 4 to 7 and becomes mode 1 at 8, then mode 2 at 8, with mode 2 entries for 12, 16
    // and 20 queued at the back and reached in this same pass.
    while (!stop() && list[pos].mode >= 0) {
      // A copy, because list[pos] is rewritten below before the old index is used.
      const ListEntry e = list[pos];
      bool sig = false;
      for (int k = e.index; k <= ScopeEnd(e); ++k) sig = sig || significant(k);
      w.PutBit(sig);
      if (!sig) break;
      if (e.mode == 0) {
        list[pos] = {e.index + 4, 1};
        group(e.index);
      } else if (e.mode == 1) {
        list[pos].mode = 2;
        list.push_back({e.index + 4, 2});
        list.push_back({e.index + 8, 2});
        list.push_back({e.index + 12, 2});
      } else if (e.mode == 2) {
        list[pos].mode = -1;
        group(e.index);
      } else {
        list[pos].mode = -1;
        found(e.index);
      }
    }
  }
}

}  // namespace

void BitWriter::Put(uint32_t value, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    // A byte is added when its first bit arrives, so back() is the byte that holds the current
    // bit. Put(6, 3) appends 0, 1, 1.
    if (bits_ % 8 == 0) buf_.push_back(0);
    if ((value >> i) & 1) buf_.back() |= uint8_t(1u << (bits_ % 8));
    ++bits_;
  }
}

void BitWriter::PutBits(std::initializer_list<int> bits) {
  for (int b : bits) PutBit(unsigned(b));
}

void BitWriter::PutShapeCode(unsigned shape, unsigned slot) {
  for (char ch : ShapeCodeString(shape, slot)) PutBit(ch == '1');
}

void BitWriter::AlignWord() {
  while (bits_ % 32) Put(0, 1);
}

void BitWriter::PutBytes(const std::vector<uint8_t>& bytes) {
  // On a word boundary each Put of 8 bits fills exactly one byte, so the bytes appear in the
  // buffer unchanged.
  if (bits_ % 32) Misuse("PutBytes off a word boundary");
  for (uint8_t b : bytes) Put(b, 8);
}

void BitWriter::Append(const BitWriter& other) {
  // Copied bit by bit, since the two writers need not stand at the same place within a byte. The
  // other writer's padding is not carried over.
  for (uint64_t i = 0; i < other.bits_; ++i) PutBit((other.buf_[i / 8] >> (i % 8)) & 1);
}

std::vector<uint8_t> BitWriter::Bytes() const {
  std::vector<uint8_t> out = buf_;
  // Pads a copy, so writing can go on afterwards: 33 bits come back as 8 bytes while the writer
  // stays at bit 33.
  out.resize(((bits_ + 31) / 32) * 4, 0);
  return out;
}

// Returns the code as '0' and '1' characters in the order they enter the stream. Shape 0 is the
// slot number in four bits, lowest first: slot 2 is "0100".
std::string ShapeCodeString(unsigned shape, unsigned slot) {
  std::string s;
  if (shape == 0) {
    for (unsigned i = 0; i < 4; ++i) s += ((slot >> i) & 1) ? '1' : '0';
    return s;
  }
  if (shape == 1) {
    if (slot == 0) return "0";
    if (slot == 1) return "1000";
    // Slots 2 to 8 and 9 to 15 share the middle values 1 to 7 and differ in the last bit: slot 2
    // is "11000", slot 9 is "11001". Middle value 0 belongs to slot 1, whose code stops after four
    // bits.
    const unsigned b = slot >= 9 ? 1 : 0, u = slot - 1 - 7 * b;
    s = "1";
    for (unsigned i = 0; i < 3; ++i) s += ((u >> i) & 1) ? '1' : '0';
    return s + (b ? '1' : '0');
  }
  // Canonical: order by (length, slot); each code is the previous plus one, then padded with
  // zeros to its length; written most significant digit first.
  std::vector<unsigned> order(16);
  for (unsigned i = 0; i < 16; ++i) order[i] = i;
  // The sort must be stable, as slots of equal length take their codes in slot order.
  std::stable_sort(order.begin(), order.end(),
                   [&](unsigned a, unsigned b) { return kLengths[shape][a] < kLengths[shape][b]; });
  // For shape 2, with lengths 2, 2, 4, 4, 5, the codes run "00", "01", "1000", "1001", "10100".
  // Lengths do not fall in this order, so padding after the increment is enough.
  std::string code;
  for (unsigned n = 0; n < 16; ++n) {
    const unsigned len = kLengths[shape][order[n]];
    if (n == 0) {
      code.assign(len, '0');
    } else {
      int i = int(code.size()) - 1;  // binary increment
      while (i >= 0 && code[i] == '1') code[i--] = '0';
      if (i < 0) Misuse("shape code overflow");
      code[i] = '1';
      code.append(len - code.size(), '0');
    }
    if (order[n] == slot) return code;
  }
  return code;
}

// Writes a tree's description and returns the symbol of each slot, the table PutSymbol searches.
// Shape 0 takes 4 bits and keeps the natural order, whatever t.first holds. Other shapes put the
// listed symbols first and the rest in rising order: a list of 3, 1 gives 3, 1, 0, 2, 4 and so on.
std::array<uint8_t, 16> WriteTree(BitWriter& w, const TreeDesc& t) {
  std::array<uint8_t, 16> perm{};
  w.Put(t.shape, 4);
  if (t.shape == 0) {
    for (unsigned i = 0; i < 16; ++i) perm[i] = uint8_t(i);
    return perm;
  }
  std::vector<uint8_t> first = t.first.empty() ? std::vector<uint8_t>{0} : t.first;
  if (first.size() > 8) Misuse("tree list longer than 8");
  w.PutBit(1);
  // The count is stored less one, so 3 bits hold 1 to 8; this is why an empty list was replaced by
  // a lone 0, which leaves the natural order.
  w.Put(unsigned(first.size() - 1), 3);
  bool used[16] = {};
  unsigned n = 0;
  for (uint8_t v : first) {
    // The listed symbols must be distinct and below 16, since perm has exactly one place for each
    // of the 16 symbols.
    w.Put(v, 4);
    used[v] = true;
    perm[n++] = v;
  }
  for (unsigned v = 0; v < 16; ++v)
    if (!used[v]) perm[n++] = uint8_t(v);
  return perm;
}

// Codes the 63 values after position 0 in bit planes, highest first. Position 0 is left out here,
// because CollectCoeffBlock sends the DC through a value list.
void EncodeCoeffs(BitWriter& w, const std::array<int16_t, 64>& by_position) {
  int coded[64] = {};
  int max = 0;
  for (int k = 1; k < 64; ++k) {
    coded[k] = by_position[kScan[k]];
    max = std::max(max, std::abs(coded[k]));
  }
  const unsigned c = BitLength(unsigned(max));
  // The plane count goes into a 4-bit field, so magnitudes up to 32767 fit.
  if (c > 15) Misuse("coefficient too large");
  w.Put(c, 4);
  if (c == 0) return;
  bool done[64] = {};
  // The three mode 0 spans of 20 cover 4 to 63 without a gap, and the single entries cover 1 to 3.
  // Index 0 is in none of them. The list lives on from plane to plane, so its order carries what
  // earlier passes did.
  std::deque<ListEntry> list = {{4, 0}, {24, 0}, {44, 0}, {1, 3}, {2, 3}, {3, 3}};
  for (int b = int(c) - 1; b >= 0; --b) {
    const int mask = 1 << b;
    auto significant = [&](int k) { return k < 64 && !done[k] && std::abs(coded[k]) >= mask; };
    auto put_value = [&](int k) {
      // The plane already tells the top bit, so the remaining bits follow, then the sign. For -11
      // in plane 3 the mask is 8: 3 is written in 3 bits, then a 1.
      w.Put(unsigned(std::abs(coded[k]) - mask), unsigned(b));
      w.PutBit(coded[k] < 0);
      done[k] = true;
    };
    EncodePass(w, list, significant, put_value, [] { return false; });
  }
}

// Counts the set bits of all magnitudes, which is how many updates a full encoding makes: one when
// a value is found and one for each further set bit. Values 5 and -3 give 2 + 2 = 4.
unsigned ResidueUpdates(const std::array<int8_t, 64>& residue) {
  unsigned n = 0;
  for (int8_t v : residue) n += unsigned(__builtin_popcount(unsigned(std::abs(int(v)))));
  return n;
}

// Writes the residue plane by plane and ends as soon as `limit` updates are made. The return value
// is the count for the full residue, even when the limit cut the output short.
unsigned EncodeResidue(BitWriter& w, const std::array<int8_t, 64>& residue, unsigned limit) {
  int mag[64];
  int max = 0;
  for (int k = 0; k < 64; ++k) {
    mag[k] = std::abs(int(residue[k]));
    max = std::max(max, mag[k]);
  }
  const unsigned total = ResidueUpdates(residue);
  // Stores the number of the top plane, not the plane count: a largest magnitude of 20 gives 4,
  // and even 128 gives 7, which fits 3 bits.
  const int c = max ? int(BitLength(unsigned(max))) - 1 : 0;
  w.Put(unsigned(c), 3);
  bool found_flag[64] = {};
  std::vector<int> found;
  // Unlike the coefficient list, this one includes index 0, through the mode 2 entry for 0 to 3.
  std::deque<ListEntry> list = {{4, 0}, {24, 0}, {44, 0}, {0, 2}};
  unsigned updates = 0;
  bool stop = false;
  auto update = [&]() { stop = ++updates >= limit; };
  for (int level = c; level >= 0 && !stop; --level) {
    const int mask = 1 << level;
    // Known values are refined before new ones are looked for, so a value found at this level gets
    // its next bit one level down.
    const size_t before = found.size();
    for (size_t j = 0; j < before && !stop; ++j) {
      const bool bit = (mag[found[j]] & mask) != 0;
      w.PutBit(bit);
      if (bit) update();
    }
    auto significant = [&](int k) { return k < 64 && !found_flag[k] && mag[k] >= mask; };
    auto discover = [&](int k) {
      // The sign goes out before the update is counted, so the value that reaches the limit is
      // still complete.
      w.PutBit(residue[k] < 0);
      found_flag[k] = true;
      found.push_back(k);
      update();
    };
    EncodePass(w, list, significant, discover, [&] { return stop; });
  }
  return total;
}

BlockDesc Skip() { return BlockDesc{}; }

BlockDesc Fill(uint8_t colour) {
  BlockDesc b;
  b.type = 6;
  b.colours = {colour};
  return b;
}

BlockDesc Motion(int dx, int dy) {
  BlockDesc b;
  b.type = 2;
  b.dx = dx;
  b.dy = dy;
  return b;
}

BlockDesc Pattern(uint8_t c1, uint8_t c2, std::array<uint8_t, 8> rows) {
  BlockDesc b;
  b.type = 8;
  b.colours = {c1, c2};
  b.pattern = rows;
  return b;
}

BlockDesc Raw(const std::vector<uint8_t>& colours) {
  if (colours.size() != 64) Misuse("raw block needs 64 colours");
  BlockDesc b;
  b.type = 9;
  b.colours = colours;
  return b;
}

// The pairs are block position and value. Position 0 is not coded from them, so the DC has to come
// in through dc.
BlockDesc Intra(int dc, unsigned q, std::vector<std::pair<int, int>> coeffs) {
  BlockDesc b;
  b.type = 5;
  b.dc = dc;
  b.q = q;
  for (auto [pos, v] : coeffs) b.coeffs[size_t(pos)] = int16_t(v);
  return b;
}

BlockDesc Inter(int dx, int dy, int dc, unsigned q, std::vector<std::pair<int, int>> coeffs) {
  BlockDesc b = Intra(dc, q, std::move(coeffs));
  b.type = 7;
  b.dx = dx;
  b.dy = dy;
  return b;
}

BlockDesc Residue(int dx, int dy, std::array<int8_t, 64> residue_coded, int n) {
  BlockDesc b;
  b.type = 4;
  b.dx = dx;
  b.dy = dy;
  b.residue = residue_coded;
  b.residue_n = n;
  return b;
}

// last_colour matters when the runs stop at 63 pixels; CollectRun then needs it for the final one.
BlockDesc Run(unsigned scan, std::vector<RunOp> runs, int last_colour) {
  BlockDesc b;
  b.type = 3;
  b.scan = scan;
  b.runs = std::move(runs);
  b.last_colour = last_colour;
  return b;
}

// The block's own type moves to sub and type 1 takes its place. EncodePlane then codes the content
// by sub and steps 16 pixels instead of 8.
BlockDesc Double(BlockDesc inner) {
  inner.sub = inner.type;
  inner.type = 1;
  return inner;
}

// Stands for a doubled block in the row below the one that holds its content. With sub at -1,
// EncodePlane writes its type and nothing else, but still steps 16 pixels.
BlockDesc DoubleLower() {
  BlockDesc b;
  b.type = 1;
  b.sub = -1;
  return b;
}

std::vector<BlockDesc> FillPlaneBlocks(unsigned width, unsigned height, uint8_t colour) {
  return std::vector<BlockDesc>(size_t(width / 8) * (height / 8), Fill(colour));
}

std::vector<BlockDesc> SkipPlaneBlocks(unsigned width, unsigned height) {
  return std::vector<BlockDesc>(size_t(width / 8) * (height / 8), Skip());
}

// Rounds up to a multiple of 8: 17 gives 24. Chroma halves first, rounding up, so 17 gives 9 and
// then 16. EncodeFrame uses both for heights as well.
unsigned LumaPlaneWidth(unsigned width) { return (width + 7) & ~7u; }
unsigned ChromaPlaneWidth(unsigned width) { return (((width + 1) / 2) + 7) & ~7u; }

namespace {

// The order here is the order in which a row's batches are written. The two DC kinds have no tree,
// as their values go out as plain bits.
enum { kTypes, kSub, kColours, kPatterns, kX, kY, kIntraDc, kInterDc, kRuns, kKinds };

struct RowData {
  // Values are kept apart by kind because a batch may join several rows, whereas inline_bits is
  // written with its own row.
  std::vector<int> values[kKinds];
  BitWriter inline_bits;
};

// Finds the slot that holds the value. A tree has the symbols 0 to 15, so a larger value, such as
// a motion step of 16, ends in Misuse.
void PutSymbol(BitWriter& w, unsigned shape, const std::array<uint8_t, 16>& perm, unsigned value) {
  for (unsigned slot = 0; slot < 16; ++slot)
    if (perm[slot] == value) return w.PutShapeCode(shape, slot);
  Misuse("symbol not in tree");
}

void CollectRun(const BlockDesc& b, RowData& row) {
  row.inline_bits.Put(b.scan, 4);
  unsigned pos = 0;
  for (const RunOp& op : b.runs) {
    if (op.literal) {
      if (op.colours.empty() || op.colours.size() > 16) Misuse("literal run of 1 to 16 colours");
      row.inline_bits.PutBit(0);
      // Lengths are stored less one, so that 1 to 16 fit a symbol of 0 to 15. The in-line bit
      // tells a literal run (0) from a repeat (1).
      row.values[kRuns].push_back(int(op.colours.size()) - 1);
      for (uint8_t c : op.colours) row.values[kColours].push_back(c);
      pos += unsigned(op.colours.size());
    } else {
      if (op.length < 1 || op.length > 16) Misuse("repeat run of 1 to 16");
      row.inline_bits.PutBit(1);
      row.values[kColours].push_back(op.colours.at(0));
      row.values[kRuns].push_back(int(op.length) - 1);
      pos += op.length;
    }
  }
  // When one pixel remains, its colour is listed alone, without a run length or an in-line bit.
  // Runs that reach 64 leave nothing to add.
  if (pos == 63) {
    if (b.last_colour < 0) Misuse("runs ending at 63 need the last colour");
    row.values[kColours].push_back(b.last_colour);
  } else if (pos != 64) {
    Misuse("runs must reach 63 or 64");
  }
}

void CollectCoeffBlock(const BlockDesc& b, RowData& row, int dc_kind) {
  row.values[dc_kind].push_back(b.dc);
  EncodeCoeffs(row.inline_bits, b.coeffs);
  row.inline_bits.Put(b.q, 4);
}

// The type is passed separately because a doubled block is coded by its sub, not by b.type. Types
// without a case here add no content.
void CollectContent(const BlockDesc& b, int type, RowData& row) {
  switch (type) {
    case 3: CollectRun(b, row); break;
    case 5: CollectCoeffBlock(b, row, kIntraDc); break;
    case 6: row.values[kColours].push_back(b.colours.at(0)); break;
    case 8:
      row.values[kColours].push_back(b.colours.at(0));
      row.values[kColours].push_back(b.colours.at(1));
      for (uint8_t p : b.pattern) row.values[kPatterns].push_back(p);
      break;
    case 9:
      for (uint8_t c : b.colours) row.values[kColours].push_back(c);
      break;
    default: break;
  }
}

struct Batches {
  unsigned count_width[kKinds];
  unsigned capacity[kKinds];  // values
};

// Works out, for a plane width, how many bits a batch count takes and how many values a batch may
// hold. At width 64 types get a 10-bit count (from 519) and 520 values; colours also get 10 bits,
// with room for 1024.
Batches BatchLimits(unsigned w) {
  const unsigned b8 = w / 8;
  const unsigned from[kKinds] = {b8 + 511, w / 16 + 511, b8 * 64 + 511, b8 * 8 + 511, b8 + 511,
                                 b8 + 511, b8 + 511,      b8 + 511,      b8 * 48 + 511};
  const unsigned cap_bytes[kKinds] = {(b8 + 515) & ~3u, (w / 16 + 515) & ~3u, b8 * 64 + 512, b8 * 8 + 512,
                                      (b8 + 515) & ~3u, (b8 + 515) & ~3u,     (b8 * 2 + 1027) & ~3u,
                                      (b8 * 2 + 1027) & ~3u, b8 * 48 + 512};
  Batches b{};
  for (int k = 0; k < kKinds; ++k) {
    b.count_width[k] = std::min(15u, BitLength(from[k]));
    // The sizes above are in bytes and a DC value takes two, hence the division.
    b.capacity[k] = cap_bytes[k] / ((k == kIntraDc || k == kInterDc) ? 2 : 1);
  }
  return b;
}

struct ColourWriter {
  const PlaneOptions& opt;
  std::array<std::array<uint8_t, 16>, 16> high_perm;
  std::array<uint8_t, 16> low_perm;
  // The previous high half picks the tree for the next one. EncodePlane keeps one writer for the
  // whole plane, so this carries over from batch to batch and row to row; resetting it between
  // them would pick other trees.
  unsigned prev_high = 0;

  void Put(BitWriter& w, int stored) {
    unsigned v = unsigned(stored) & 255;
    if (opt.signed_colours) {
      if (v == 0) Misuse("colour 0 cannot be coded in the older form");
      // The older form is a sign bit and a 7-bit magnitude around 128: 200 becomes 72, and 100
      // becomes 0x80 | 28 = 156. Colour 0 would need a magnitude of 128, which 7 bits cannot hold.
      v = v >= 128 ? v - 128 : (0x80 | (128 - v));
    }
    const unsigned h = v >> 4, l = v & 15;
    PutSymbol(w, opt.colour_high[prev_high].shape, high_perm[prev_high], h);
    PutSymbol(w, opt.trees[kColours].shape, low_perm, l);
    prev_high = h;
  }
};

void WriteBatch(BitWriter& w, int kind, const std::vector<int>& v, const PlaneOptions& opt,
                const std::array<std::array<uint8_t, 16>, kKinds>& perms, ColourWriter& colours) {
  // With fill_forms a batch of equal values can shrink to a 1 bit and one value. The batch must
  // not be empty, since v[0] is read; EncodePlane writes a bare count of 0 for a kind that has run
  // out.
  const bool same = opt.fill_forms && std::all_of(v.begin(), v.end(), [&](int x) { return x == v[0]; });
  const unsigned shape = opt.trees[size_t(kind)].shape;
  const auto& perm = perms[size_t(kind)];
  switch (kind) {
    case kTypes:
    case kSub: {
      if (same) {
        w.PutBit(1);
        w.Put(unsigned(v[0]), 4);
        break;
      }
      w.PutBit(0);
      // Starts at 0, so zeros at the head of a batch can go out as a repeat straight away.
      int last = 0;
      size_t i = 0;
      while (i < v.size()) {
        size_t run = 0;
        while (i + run < v.size() && v[i + run] == last) ++run;
        static const unsigned kRep[4] = {32, 12, 8, 4};
        static const unsigned kSym[4] = {15, 14, 13, 12};
        bool repeated = false;
        // Takes the longest repeat that fits. After a value, 45 more of the same become a repeat
        // of 32, one of 12 and a plain symbol.
        for (int r = 0; r < 4 && !repeated; ++r) {
          if (run >= kRep[r]) {
            PutSymbol(w, shape, perm, kSym[r]);
            i += kRep[r];
            repeated = true;
          }
        }
        if (repeated) continue;
        // Symbols 12 to 15 are taken by the repeats, so a plain type has to stay below them.
        if (v[i] >= 12) Misuse("type values must be below 12");
        PutSymbol(w, shape, perm, unsigned(v[i]));
        last = v[i];
        ++i;
      }
      break;
    }
    case kRuns:
      if (same) {
        w.PutBit(1);
        w.Put(unsigned(v[0]), 4);
        break;
      }
      w.PutBit(0);
      for (int x : v) PutSymbol(w, shape, perm, unsigned(x));
      break;
    case kPatterns:
      // Each row byte becomes two symbols, low half first. This kind has no fill form, so no flag
      // bit comes before them.
      for (int x : v) {
        PutSymbol(w, shape, perm, unsigned(x) & 15);
        PutSymbol(w, shape, perm, (unsigned(x) >> 4) & 15);
      }
      break;
    case kX:
    case kY:
      if (same) {
        w.PutBit(1);
        w.Put(unsigned(std::abs(v[0])), 4);
        if (v[0]) w.PutBit(v[0] < 0);
        break;
      }
      w.PutBit(0);
      for (int x : v) {
        // The magnitude is one symbol, which limits motion to -15 to 15. A sign bit follows except
        // after 0, where it would tell nothing.
        PutSymbol(w, shape, perm, unsigned(std::abs(x)));
        if (x) w.PutBit(x < 0);
      }
      break;
    case kColours:
      if (same) {
        w.PutBit(1);
        colours.Put(w, v[0]);
        break;
      }
      w.PutBit(0);
      for (int x : v) colours.Put(w, x);
      break;
    case kIntraDc:
    case kInterDc: {
      // The first value is written whole: intra as 11 bits without a sign, so 0 to 2047, inter as
      // a 10-bit magnitude with a sign when it is not 0.
      if (kind == kIntraDc) {
        w.Put(unsigned(v[0]) & 0x7FF, 11);
      } else {
        w.Put(unsigned(std::abs(v[0])), 10);
        if (v[0]) w.PutBit(v[0] < 0);
      }
      // The rest are steps from the value before, in groups of eight that share a width. After
      // 100, the values 103 and 99 are steps 3 and -4, so the width is 3. Width 0 means the whole
      // group repeats the value and no more bits follow.
      for (size_t i = 1; i < v.size(); i += 8) {
        const size_t end = std::min(v.size(), i + 8);
        unsigned width = 0;
        for (size_t k = i; k < end; ++k) width = std::max(width, BitLength(unsigned(std::abs(v[k] - v[k - 1]))));
        if (width > 15) Misuse("DC step too large");
        w.Put(width, 4);
        if (!width) continue;
        for (size_t k = i; k < end; ++k) {
          const int d = v[k] - v[k - 1];
          w.Put(unsigned(std::abs(d)), width);
          if (d) w.PutBit(d < 0);
        }
      }
      break;
    }
  }
}

}  // namespace

// Blocks are given row by row from the top, and each row must be filled by its own blocks,
// including a DoubleLower under each doubled block. The result is padded to a whole word, so
// planes can be joined as bytes.
void EncodePlane(BitWriter& out, unsigned width, unsigned height, const std::vector<BlockDesc>& blocks,
                 const PlaneOptions& opt) {
  if (width % 8 || height % 8) Misuse("plane sizes must be multiples of 8");
  std::array<std::array<uint8_t, 16>, kKinds> perms{};
  ColourWriter colours{opt, {}, {}, 0};
  perms[kTypes] = WriteTree(out, opt.trees[kTypes]);
  perms[kSub] = WriteTree(out, opt.trees[kSub]);
  // Sixteen trees, one for each possible previous high half; they come before the tree for the low
  // halves.
  for (unsigned i = 0; i < 16; ++i) colours.high_perm[i] = WriteTree(out, opt.colour_high[i]);
  perms[kColours] = colours.low_perm = WriteTree(out, opt.trees[kColours]);
  perms[kPatterns] = WriteTree(out, opt.trees[kPatterns]);
  perms[kX] = WriteTree(out, opt.trees[kX]);
  perms[kY] = WriteTree(out, opt.trees[kY]);
  perms[kRuns] = WriteTree(out, opt.trees[kRuns]);

  // Gather each block row's bundle values and in-line bits.
  std::vector<RowData> rows(height / 8);
  size_t next = 0;
  for (unsigned r = 0; r < rows.size(); ++r) {
    RowData& row = rows[r];
    for (unsigned x = 0; x < width;) {
      if (next >= blocks.size()) Misuse("too few blocks for the plane");
      const BlockDesc& b = blocks[next++];
      row.values[kTypes].push_back(b.type);
      x += b.type == 1 ? 16 : 8;
      switch (b.type) {
        case 1:
          if (b.sub >= 0) {
            row.values[kSub].push_back(b.sub);
            CollectContent(b, b.sub, row);
          }
          break;
        case 2:
        case 4:
        case 7:
          row.values[kX].push_back(b.dx);
          row.values[kY].push_back(b.dy);
          if (b.type == 4) {
            const unsigned total = ResidueUpdates(b.residue);
            // The field holds the number of updates less one in 7 bits, so at most 128 are sent: a
            // residue with 200 stores 127 and is cut after 128. An empty residue stores 0.
            const unsigned n = b.residue_n >= 0 ? unsigned(b.residue_n) : (total ? std::min(total, 128u) - 1 : 0);
            row.inline_bits.Put(n, 7);
            EncodeResidue(row.inline_bits, b.residue, n + 1);
          } else if (b.type == 7) {
            CollectCoeffBlock(b, row, kInterDc);
          }
          break;
        default: CollectContent(b, b.type, row); break;
      }
    }
  }
  if (next != blocks.size()) Misuse("more blocks than the plane holds");

  const Batches lim = BatchLimits(width);
  size_t left[kKinds] = {};
  bool finished[kKinds] = {};
  for (size_t r = 0; r < rows.size(); ++r) {
    for (int k = 0; k < kKinds; ++k) {
      // A new batch is due when the values sent earlier are used up. Until then this kind writes
      // nothing at the row's start, not even a count.
      if (left[k] || finished[k]) continue;
      size_t rest = 0;
      for (size_t j = r; j < rows.size(); ++j) rest += rows[j].values[k].size();
      if (!rest) {
        // No row from here on has values of this kind, so a count of 0 is written once and the
        // kind stays silent for the rest of the plane.
        out.Put(0, lim.count_width[k]);
        finished[k] = true;
        continue;
      }
      // Both the capacity and the count field bound a batch. At width 64 colours have room for
      // 1024, but 10 bits stop at 1023.
      const size_t max = std::min<size_t>(lim.capacity[k], (1u << lim.count_width[k]) - 1);
      std::vector<int> batch;
      for (size_t j = r; j < rows.size(); ++j) {
        const auto& v = rows[j].values[k];
        // Whole rows are joined for as long as they fit, and a row is not split between batches.
        // The values on hand therefore cover each row completely, and the subtraction below cannot
        // pass 0.
        if (batch.size() + v.size() > max) {
          if (j == r) Misuse("one row holds more values than a batch");
          break;
        }
        batch.insert(batch.end(), v.begin(), v.end());
      }
      out.Put(unsigned(batch.size()), lim.count_width[k]);
      WriteBatch(out, k, batch, opt, perms, colours);
      left[k] = batch.size();
    }
    for (int k = 0; k < kKinds; ++k) left[k] -= rows[r].values[k].size();
    // The row's in-line bits come after its batches, so the values they go with have been sent by
    // then.
    out.Append(rows[r].inline_bits);
  }
  out.AlignWord();
}

std::vector<uint8_t> EncodePlaneBytes(unsigned width, unsigned height, const std::vector<BlockDesc>& blocks,
                                      const PlaneOptions& opt) {
  BitWriter w;
  EncodePlane(w, width, height, blocks, opt);
  return w.Bytes();
}

std::vector<uint8_t> EncodeFrame(const FrameDesc& f) {
  const unsigned lw = LumaPlaneWidth(f.width), lh = LumaPlaneWidth(f.height);
  const unsigned cw = ChromaPlaneWidth(f.width), ch = ChromaPlaneWidth(f.height);
  PlaneOptions opt = f.opt;
  // The revision decides the colour form, whatever the caller's options say.
  opt.signed_colours = f.revision != 'i';
  std::vector<uint8_t> out;
  auto with_length = [&](const std::vector<uint8_t>& plane) {
    // The length counts its own four bytes: a plane of 100 bytes stores 104.
    const uint32_t len = uint32_t(plane.size() + 4);
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(len >> (8 * i)));
    out.insert(out.end(), plane.begin(), plane.end());
  };
  if (f.has_alpha) with_length(EncodePlaneBytes(lw, lh, f.alpha, opt));
  const std::vector<uint8_t> y = EncodePlaneBytes(lw, lh, f.y, opt);
  // Revision 'i' puts a length before the luma plane; for the others the plane follows directly.
  // The alpha plane has a length in either case, and the chroma planes have none.
  if (f.revision == 'i')
    with_length(y);
  else
    out.insert(out.end(), y.begin(), y.end());
  if (!f.luma_only) {
    for (const auto* c : {&f.c1, &f.c2}) {
      const std::vector<uint8_t> p = EncodePlaneBytes(cw, ch, *c, opt);
      out.insert(out.end(), p.begin(), p.end());
    }
  }
  return out;
}

// Makes a random mix of blocks that fills a plane of w by h, both multiples of 8, in the order
// EncodePlane expects. Rows are made in pairs, because a doubled block needs its lower half at the
// same x in the next row.
std::vector<BlockDesc> RandomBlocks(std::mt19937& rng, unsigned w, unsigned h) {
  std::vector<std::vector<BlockDesc>> rows(h / 8);
  auto any_colour = [&] { return uint8_t(rng()); };
  auto inner = [&](int type) -> BlockDesc {
    switch (type) {
      case 3: {
        std::vector<RunOp> runs;
        unsigned pos = 0;
        // Ends at 63 or 64 pixels, the two totals CollectRun accepts; the last colour is passed
        // along for the first case.
        while (pos < 63) {
          const unsigned n = std::min(64u - pos, 1u + unsigned(rng() % 16));
          if (rng() % 2) runs.push_back({false, {any_colour()}, n});
          else {
            std::vector<uint8_t> lit(n);
            for (auto& c : lit) c = any_colour();
            runs.push_back({true, lit, 1});
          }
          pos += n;
        }
        return vorntest::Run(rng() % 16, runs, any_colour());
      }
      case 5: {
        std::vector<std::pair<int, int>> ac;
        for (int i = 0; i < int(rng() % 12); ++i) ac.push_back({1 + int(rng() % 63), int(rng() % 200) - 100});
        return Intra(int(rng() % 2048), rng() % 16, ac);
      }
      case 6: return Fill(any_colour());
      case 8: {
        std::array<uint8_t, 8> p;
        for (auto& b : p) b = uint8_t(rng());
        return Pattern(any_colour(), any_colour(), p);
      }
      default: {
        std::vector<uint8_t> c(64);
        for (auto& v : c) v = any_colour();
        return Raw(c);
      }
    }
  };
  std::vector<BlockDesc> out;
  for (unsigned by = 0; by < h / 8; by += 2) {
    std::vector<BlockDesc> upper, lower;
    for (unsigned x = 0; x < w;) {
      const unsigned r = rng() % 11;
      // A doubled block needs 16 pixels to the right and a second row below.
      const bool can_double = x + 16 <= w && by + 1 < h / 8;
      if (r == 1 && can_double) {
        // These are the types that carry content of their own, without motion, so they can also
        // stand inside a doubled block.
        const int subs[5] = {3, 5, 6, 8, 9};
        upper.push_back(Double(inner(subs[rng() % 5])));
        lower.push_back(DoubleLower());
        x += 16;
        continue;
      }
      for (int half = 0; half < 2; ++half) {
        std::vector<BlockDesc>& row = half ? lower : upper;
        const unsigned t = rng() % 10;
        const int dx = int(rng() % 31) - 15, dy = int(rng() % 31) - 15;
        const unsigned y = 8 * (by + half);
        // The 8x8 source must lie wholly inside the plane: at x = 0 a dx of -1 is refused, and the
        // block becomes one with its own content instead.
        const bool motion_ok = int(x) + dx >= 0 && int(x) + dx <= int(w) - 8 && int(y) + dy >= 0 && int(y) + dy <= int(h) - 8;
        if (t == 0) row.push_back(Skip());
        else if ((t == 2 || t == 4 || t == 7) && motion_ok) {
          if (t == 2) row.push_back(Motion(dx, dy));
          else if (t == 7) {
            std::vector<std::pair<int, int>> ac;
            for (int i = 0; i < int(rng() % 6); ++i) ac.push_back({1 + int(rng() % 63), int(rng() % 60) - 30});
            row.push_back(Inter(dx, dy, int(rng() % 400) - 200, rng() % 16, ac));
          } else {
            std::array<int8_t, 64> res{};
            for (int i = 0; i < 6; ++i) res[rng() % 64] = int8_t(int(rng() % 40) - 20);
            row.push_back(Residue(dx, dy, res));
          }
        } else {
          const int types[5] = {3, 5, 6, 8, 9};
          row.push_back(inner(types[rng() % 5]));
        }
      }
      x += 8;
    }
    out.insert(out.end(), upper.begin(), upper.end());
    // With an odd number of rows the last pair has no second row, so the blocks drawn for it are
    // dropped.
    if (by + 1 < h / 8) out.insert(out.end(), lower.begin(), lower.end());
  }
  return out;
}


}  // namespace vorntest
