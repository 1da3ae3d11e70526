// Coefficient and residue reading: bit-plane coding over a list of index groups.
#include <cstring>
#include <initializer_list>

#include "vorn/playback/video/block_ops.h"
#include "vorn/playback/video/video_tables.h"

namespace {

enum : uint8_t { kMode0 = 0, kMode1 = 1, kMode2 = 2, kMode3 = 3, kCleared = 0xFF };

struct Entry {
  uint8_t index;
  uint8_t mode;
};

// The coded list: entries go to the front or the end. Well-formed or not, a block puts at
// most 64 entries at the front and appends at most 9, so the bounds below always hold.
class CodedList {
 public:
  static constexpr int kFront = 96;
  CodedList(std::initializer_list<Entry> init) {
    head_ = tail_ = kFront;
    for (const Entry& e : init) e_[tail_++] = e;
  }
  void PushFront(uint8_t index, uint8_t mode) {
    if (head_ > 0) e_[--head_] = Entry{index, mode};
  }
  void PushBack(uint8_t index, uint8_t mode) {
    if (tail_ < kSize) e_[tail_++] = Entry{index, mode};
  }
  int head() const { return head_; }
  int tail() const { return tail_; }
  Entry& at(int i) { return e_[i]; }

 private:
  static constexpr int kSize = 192;
  Entry e_[kSize];
  int head_, tail_;
};

// One bit-plane pass over the coded list, shared by coefficients and residues. Its reads and
// those of `found` leave `overrun` to the check after each entry. `found(k)`
// reads the value of coded index k (a lone entry of mode 3, or a 0 bit in a group of four);
// `stop()` ends the pass at once. Returns false when the data ran out.
enum class EndCheck { kPerEntry, kNone };

template <EndCheck kCheck = EndCheck::kPerEntry, class Found, class Stop>
bool WalkPass(CodedList& list, VideoBitReader& r, Found&& found, Stop&& stop) {
  auto group = [&](unsigned index) {
    for (unsigned k = index; k < index + 4 && !stop(); ++k) {
      if (VideoBitsReadUnsynced(r, 1))
        list.PushFront(uint8_t(k), kMode3);
      else
        found(k);
    }
  };
  // Entries appended during the pass are visited in it; those put at the front are not.
  for (int i = list.head(); i < list.tail() && !stop(); ++i) {
    while (!stop() && list.at(i).mode != kCleared) {
      if (!VideoBitsReadUnsynced(r, 1)) break;
      Entry& e = list.at(i);
      const uint8_t index = e.index;
      if (e.mode == kMode0) {
        e = Entry{uint8_t(index + 4), kMode1};
        group(index);
      } else if (e.mode == kMode1) {
        e.mode = kMode2;
        list.PushBack(uint8_t(index + 4), kMode2);
        list.PushBack(uint8_t(index + 8), kMode2);
        list.PushBack(uint8_t(index + 12), kMode2);
      } else if (e.mode == kMode2) {
        e.mode = kCleared;
        group(index);
      } else {
        e.mode = kCleared;
        found(index);
      }
    }
    if constexpr (kCheck == EndCheck::kPerEntry) {
      VideoBitReaderSyncOverrun(r);
      if (r.overrun) return false;
    }
  }
  return true;
}

// Most bits one coefficient block can take, well-formed or not: the 4-bit top level; per
// entry (at most 6 initial + 9 appended + 60 put at the front) a 0 bit in each of up to 15
// passes and three 1 bits over the block; 4 bits for each of at most 15 groups; and up to 15
// bits for each of at most 123 coefficients found. 4 + 75 x 18 + 60 + 123 x 15 = 3259.
constexpr uint64_t kMaxCoeffBlockBits = 3264;

template <EndCheck kCheck>
void DctCoeffsRead(int16_t coeffs[64], VideoBitReader& r) {
  const unsigned c = VideoBitsRead(r, 4);
  if (c == 0) return;
  CodedList list{{4, kMode0}, {24, kMode0}, {44, kMode0}, {1, kMode3}, {2, kMode3}, {3, kMode3}};
  for (int b = int(c) - 1; b >= 0; --b) {
    const int mask = 1 << b;
    auto found = [&](unsigned k) {
      // b bits of magnitude below the mask, then the sign bit, taken in one read.
      const uint32_t bits = VideoBitsReadUnsynced(r, unsigned(b) + 1);
      const int m = mask + int(bits & uint32_t(mask - 1));
      if (k < 64) coeffs[VideoCoeffScan[k]] = int16_t((bits >> b) ? -m : m);
    };
    if (!WalkPass<kCheck>(list, r, found, [] { return false; })) return;
  }
}

void ResidueRead(int8_t residue[64], VideoBitReader& r, uint32_t n) {
  const unsigned c = VideoBitsRead(r, 3);
  CodedList list{{4, kMode0}, {24, kMode0}, {44, kMode0}, {0, kMode2}};
  int value[64] = {};
  uint8_t found[64];
  unsigned found_count = 0;
  const uint32_t limit = (n & 127) + 1;
  uint32_t updates = 0;
  bool done = false;
  for (int level = int(c); level >= 0 && !done; --level) {
    const int mask = 1 << level;
    const unsigned before = found_count;
    for (unsigned j = 0; j < before && !done; ++j) {
      if (VideoBitRead(r)) {
        int& v = value[found[j]];
        v += v > 0 ? mask : -mask;
        done = ++updates >= limit;
      }
    }
    auto discover = [&](unsigned k) {
      if (k < 64 && found_count < 64) {
        value[k] = VideoBitsReadUnsynced(r, 1) ? -mask : mask;
        found[found_count++] = uint8_t(k);
      }
      done = ++updates >= limit;
    };
    if (!WalkPass(list, r, discover, [&] { return done; })) done = true;
  }
  // Values are signed bytes; level 7 gives -128, and anything beyond wraps modulo 256.
  for (unsigned k = 0; k < 64; ++k) residue[k] = int8_t(uint8_t(value[k]));
}

}  // namespace

// Both readers work on a copy of the reader that can stay in registers: the coded list's byte
// stores could otherwise alias its fields.
void VideoDctCoeffsRead(int16_t coeffs[64], VideoBitReader& r) {
  VideoBitReader local = r;
  // Far enough from the end of the data, the block cannot run past it: no checks at all.
  const uint64_t taken = local.next * 8 - local.bits_left;
  if (taken <= local.whole_end && local.whole_end - taken >= kMaxCoeffBlockBits)
    DctCoeffsRead<EndCheck::kNone>(coeffs, local);
  else
    DctCoeffsRead<EndCheck::kPerEntry>(coeffs, local);
  r = local;
}

void VideoResidueRead(int8_t residue[64], VideoBitReader& r, uint32_t n) {
  VideoBitReader local = r;
  ResidueRead(residue, local, n);
  r = local;
}

void VideoResidueAdd(uint8_t* dst, const uint8_t pred[64], ptrdiff_t pitch, VideoBitReader& r, uint32_t n) {
  int8_t residue[64] = {};
  VideoResidueRead(residue, r, n);
  uint8_t out[64];
  for (unsigned k = 0; k < 64; ++k) out[k] = pred[k];
  for (unsigned k = 0; k < 64; ++k) {
    const unsigned pos = VideoCoeffScan[k];
    out[pos] = uint8_t(out[pos] + uint8_t(residue[k]));
  }
  for (unsigned row = 0; row < 8; ++row) std::memcpy(dst + row * pitch, out + row * 8, 8);
}
