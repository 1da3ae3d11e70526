// Coefficient and residue reading: bit-plane coding over a list of index groups.
#include <cstring>
#include <initializer_list>
#include <utility>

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
template <class Found, class Stop>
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
    VideoBitReaderSyncOverrun(r);
    if (r.overrun) return false;
  }
  return true;
}

// Most bits one coefficient block can take, well-formed or not: the 4-bit top level; per
// entry (at most 6 initial + 9 appended + 60 put at the front) a 0 bit in each of up to 15
// passes and three 1 bits over the block; 4 bits for each of at most 15 groups; and up to 15
// bits for each of at most 123 coefficients found. 4 + 75 x 18 + 60 + 123 x 15 = 3259.
constexpr uint64_t kMaxCoeffBlockBits = 3264;

// Signed coefficient from b + 1 bits: b bits of magnitude below 2^b, then the sign bit.
inline int16_t CoeffValue(uint32_t bits, unsigned b) {
  const int mask = 1 << b;
  const int m = mask + int(bits & uint32_t(mask - 1));
  const int negative = int(bits >> b);
  return int16_t((m ^ -negative) + negative);
}

// The last pass (values of magnitude 1): a group of four read at once. Per member a flag bit,
// 1 leaving it for later (nothing more to read, as no pass follows), 0 followed by its sign
// bit. Indexed by the next 8 bits: the four values (0 for a member left) and the bits taken.
struct LastPassGroups {
  struct Group {
    int16_t value[4];
    uint8_t bits;
  };
  Group g[256];
  constexpr LastPassGroups() : g() {
    for (unsigned w = 0; w < 256; ++w) {
      unsigned pos = 0;
      for (unsigned k = 0; k < 4; ++k) {
        if ((w >> pos) & 1) {
          g[w].value[k] = 0;
          pos += 1;
        } else {
          g[w].value[k] = ((w >> (pos + 1)) & 1) ? -1 : 1;
          pos += 2;
        }
      }
      g[w].bits = uint8_t(pos);
    }
  }
};
constexpr LastPassGroups kLastPassGroups;

// Passes 1 and 2: two members of a group read at once. Per member a flag bit, 1 putting it at
// the front, 0 followed by b + 1 bits of value. Indexed by the next 2 (b + 2) bits: the two
// values (0 for a member put at the front), the flags and the bits taken.
struct PairStep {
  int16_t value[2];
  uint8_t front[2];
  uint8_t bits;
};
template <unsigned B>
struct PairSteps {
  static constexpr unsigned kIndexBits = 2 * (B + 2);
  PairStep s[1u << kIndexBits];
  constexpr PairSteps() : s() {
    for (unsigned w = 0; w < (1u << kIndexBits); ++w) {
      unsigned pos = 0;
      for (unsigned k = 0; k < 2; ++k) {
        if ((w >> pos) & 1) {
          s[w].value[k] = 0;
          s[w].front[k] = 1;
          pos += 1;
        } else {
          const unsigned bits = (w >> (pos + 1)) & ((2u << B) - 1);
          const int m = int((1u << B) + (bits & ((1u << B) - 1)));
          s[w].value[k] = int16_t((bits >> B) ? -m : m);
          s[w].front[k] = 0;
          pos += B + 2;
        }
      }
      s[w].bits = uint8_t(pos);
    }
  }
};
constexpr PairSteps<1> kPairSteps1;
constexpr PairSteps<2> kPairSteps2;

// Reads a block checking the end of the data after every entry.
unsigned DctCoeffsReadChecked(int16_t coeffs[64], VideoBitReader& r) {
  const unsigned c = VideoBitsRead(r, 4);
  if (c == 0) return 0;
  CodedList list{{4, kMode0}, {24, kMode0}, {44, kMode0}, {1, kMode3}, {2, kMode3}, {3, kMode3}};
  for (int b = int(c) - 1; b >= 0; --b) {
    auto found = [&](unsigned k) {
      const int16_t value = CoeffValue(VideoBitsReadUnsynced(r, unsigned(b) + 1), unsigned(b));
      if (k < 64) coeffs[VideoCoeffScan[k]] = value;
    };
    if (!WalkPass(list, r, found, [] { return false; })) return c;
  }
  return c;
}

// Reads a block that cannot reach the end of the data: no end checks. A pass walks one array
// and writes the entries that stay for the next pass to the other: those it puts at the front
// below kFront, the survivors in order from kFront on. The walked array holds live entries
// only, so a run of z 0 bits passes over the next z entries at once. Entries are 16-bit
// words, index in the low byte and mode in the high byte.
unsigned DctCoeffsReadUnchecked(int16_t coeffs[64], VideoBitReader& reader) {
  const unsigned c = VideoBitsRead(reader, 4);
  if (c == 0) return 0;
  // The reader's fields in locals, out of reach of the list stores; copied one by one, as
  // the caller has just written some of them.
  VideoBitReader r;
  r.cache = reader.cache;
  r.bits_left = reader.bits_left;
  r.data = reader.data;
  r.next = reader.next;
  r.size = reader.size;
  r.start = reader.start;
  r.whole_end = reader.whole_end;
  r.overrun = reader.overrun;
  // A list holds at most 75 entries, of which at most 60 go to the front in a pass (see
  // CodedList); copies run in steps of 16 entries and may pass the end of a run by up to 15.
  constexpr int kFront = 64, kSize = kFront + 75 + 16;
  uint16_t lists[2][kSize];
  uint16_t* cur = lists[0];
  uint16_t* next = lists[1];
  auto entry = [](unsigned index, unsigned mode) { return uint16_t(index | mode << 8); };
  int head = kFront, tail = kFront;
  for (uint16_t init : {entry(4, kMode0), entry(24, kMode0), entry(44, kMode0), entry(1, kMode3), entry(2, kMode3),
                        entry(3, kMode3)})
    cur[tail++] = init;
  auto take = [&](unsigned n) {
    r.cache >>= n;
    r.bits_left -= n;
  };
  // The list starts with a run of lone entries (mode 3): those put at the front in the pass
  // before, then the survivors of the run before that. It is walked without looking at modes.
  int lone = 0;
  for (int b = int(c) - 1; b >= 1; --b) {
    const unsigned value_bits = unsigned(b) + 1;
    const uint32_t value_mask = (2u << b) - 1;
    int next_head = kFront, next_tail = kFront;
    auto keep = [&](int from, unsigned n) {
      std::memcpy(next + next_tail, cur + from, 16 * sizeof(uint16_t));
      for (unsigned j = 16; j < n; j += 16) std::memcpy(next + next_tail + j, cur + from + j, 16 * sizeof(uint16_t));
      next_tail += int(n);
    };
    // Per member a flag bit: 1 puts it at the front, 0 is followed by its value.
    // Passes 1 and 2 read two members per table look-up, without branches. Members put at
    // the front have never had a value: storing their 0 changes nothing.
    auto group_pairs = [&](unsigned index, const PairStep* steps, uint32_t mask) {
      for (unsigned k = index; k < index + 4; k += 2) {
        if (r.bits_left < 16) VideoBitReaderLoad(r);
        const PairStep& s = steps[r.cache & mask];
        coeffs[VideoCoeffScan[k & 63]] = s.value[0];
        coeffs[VideoCoeffScan[(k + 1) & 63]] = s.value[1];
        next[next_head - 1] = entry(k, kMode3);
        next_head -= s.front[0];
        next[next_head - 1] = entry(k + 1, kMode3);
        next_head -= s.front[1];
        take(s.bits);
      }
    };
    auto group = [&](unsigned index) {
      if (b == 1) return group_pairs(index, kPairSteps1.s, (1u << kPairSteps1.kIndexBits) - 1);
      if (b == 2) return group_pairs(index, kPairSteps2.s, (1u << kPairSteps2.kIndexBits) - 1);
      for (unsigned k = index; k < index + 4; ++k) {
        if (r.bits_left < 16) VideoBitReaderLoad(r);
        if (r.cache & 1) {
          take(1);
          next[--next_head] = entry(k, kMode3);
        } else {
          coeffs[VideoCoeffScan[k & 63]] = CoeffValue(uint32_t(r.cache >> 1) & value_mask, unsigned(b));
          take(value_bits + 1);
        }
      }
    };
    int i = head;
    const int lone_end = head + lone;
    while (i < lone_end) {
      if (r.bits_left < 32) VideoBitReaderLoad(r);
      const unsigned zeros = unsigned(__builtin_ctzll(r.cache | (uint64_t(1) << r.bits_left)));
      const unsigned rest = unsigned(lone_end - i);
      if (zeros >= rest) {
        take(rest);
        keep(i, rest);
        i = lone_end;
        break;
      }
      take(zeros);
      keep(i, zeros);
      i += int(zeros);
      if (r.bits_left == 0) continue;  // every loaded bit was 0
      take(1);
      if (r.bits_left < 16) VideoBitReaderLoad(r);
      const unsigned index = cur[i++] & 0xFF;
      coeffs[VideoCoeffScan[index & 63]] = CoeffValue(uint32_t(r.cache) & value_mask, unsigned(b));
      take(value_bits);
    }
    const int lone_kept = next_tail - kFront;
    while (i < tail) {
      if (r.bits_left < 32) VideoBitReaderLoad(r);
      const unsigned zeros = unsigned(__builtin_ctzll(r.cache | (uint64_t(1) << r.bits_left)));
      const unsigned rest = unsigned(tail - i);
      if (zeros >= rest) {
        take(rest);
        keep(i, rest);
        break;
      }
      take(zeros);
      keep(i, zeros);
      i += int(zeros);
      if (r.bits_left == 0) continue;  // every loaded bit was 0
      take(1);
      const unsigned index = cur[i] & 0xFF;
      switch (cur[i] >> 8) {
        case kMode0:
          cur[i] = entry(index + 4, kMode1);
          group(index);
          break;
        case kMode1:
          cur[i] = entry(index, kMode2);
          cur[tail++] = entry(index + 4, kMode2);
          cur[tail++] = entry(index + 8, kMode2);
          cur[tail++] = entry(index + 12, kMode2);
          break;
        case kMode2:
          ++i;
          group(index);
          break;
        default:
          ++i;
          if (r.bits_left < 16) VideoBitReaderLoad(r);
          coeffs[VideoCoeffScan[index & 63]] = CoeffValue(uint32_t(r.cache) & value_mask, unsigned(b));
          take(value_bits);
          break;
      }
    }
    std::swap(cur, next);
    lone = kFront - next_head + lone_kept;
    head = next_head;
    tail = next_tail;
  }

  // The last pass: no pass follows, so nothing is kept or put at the front; a value is its
  // sign bit alone.
  auto last_group = [&](unsigned index) {
    if (r.bits_left < 16) VideoBitReaderLoad(r);
    const LastPassGroups::Group& g = kLastPassGroups.g[r.cache & 0xFF];
    // Members left for later have never had a value: storing their 0 changes nothing.
    for (unsigned k = 0; k < 4; ++k) coeffs[VideoCoeffScan[(index + k) & 63]] = g.value[k];
    take(g.bits);
  };
  int i = head;
  const int lone_end = head + lone;
  while (i < lone_end) {
    if (r.bits_left < 32) VideoBitReaderLoad(r);
    const unsigned zeros = unsigned(__builtin_ctzll(r.cache | (uint64_t(1) << r.bits_left)));
    if (zeros >= unsigned(lone_end - i)) {
      take(unsigned(lone_end - i));
      i = lone_end;
      break;
    }
    take(zeros);
    i += int(zeros);
    if (r.bits_left < 2) continue;  // every loaded bit was 0, or the sign is not loaded yet
    const unsigned index = cur[i++] & 0xFF;
    coeffs[VideoCoeffScan[index & 63]] = int16_t((r.cache & 2) ? -1 : 1);
    take(2);
  }
  while (i < tail) {
    if (r.bits_left < 32) VideoBitReaderLoad(r);
    const unsigned zeros = unsigned(__builtin_ctzll(r.cache | (uint64_t(1) << r.bits_left)));
    const unsigned rest = unsigned(tail - i);
    if (zeros >= rest) {
      take(rest);
      break;
    }
    take(zeros);
    i += int(zeros);
    if (r.bits_left == 0) continue;  // every loaded bit was 0
    take(1);
    const unsigned index = cur[i] & 0xFF;
    switch (cur[i] >> 8) {
      case kMode0:
        cur[i] = entry(index + 4, kMode1);
        last_group(index);
        break;
      case kMode1:
        cur[i] = entry(index, kMode2);
        cur[tail++] = entry(index + 4, kMode2);
        cur[tail++] = entry(index + 8, kMode2);
        cur[tail++] = entry(index + 12, kMode2);
        break;
      case kMode2:
        ++i;
        last_group(index);
        break;
      default:
        ++i;
        if (r.bits_left < 16) VideoBitReaderLoad(r);
        coeffs[VideoCoeffScan[index & 63]] = int16_t((r.cache & 1) ? -1 : 1);
        take(1);
        break;
    }
  }
  reader.next = r.next;
  reader.cache = r.cache;
  reader.bits_left = r.bits_left;
  return c;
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

// Reads a residue that cannot reach the end of the data (see VideoResidueRead): the walk of
// the coefficient reader (live entries only, runs of 0 bits passed at once, survivors copied
// to the other array), stopping as soon as the update limit is reached.
void ResidueReadUnchecked(int8_t residue[64], VideoBitReader& r, uint32_t n) {
  const unsigned c = VideoBitsRead(r, 3);
  int value[64] = {};
  uint8_t found[64];
  unsigned found_count = 0;
  const uint32_t limit = (n & 127) + 1;
  uint32_t updates = 0;
  constexpr int kFront = 64, kSize = kFront + 75 + 16;
  uint16_t lists[2][kSize];
  uint16_t* cur = lists[0];
  uint16_t* next = lists[1];
  auto entry = [](unsigned index, unsigned mode) { return uint16_t(index | mode << 8); };
  int head = kFront, tail = kFront;
  for (uint16_t init : {entry(4, kMode0), entry(24, kMode0), entry(44, kMode0), entry(0, kMode2)}) cur[tail++] = init;
  auto take = [&](unsigned k) {
    r.cache >>= k;
    r.bits_left -= k;
  };
  // Returns true once the limit is reached; nothing more is read then.
  auto walk_level = [&](int level) -> bool {
    const int mask = 1 << level;
    // A bit per value found before: 1 adds the level to its magnitude.
    const unsigned before = found_count;
    for (unsigned j = 0; j < before;) {
      if (r.bits_left < 32) VideoBitReaderLoad(r);
      unsigned zeros = unsigned(__builtin_ctzll(r.cache | (uint64_t(1) << r.bits_left)));
      if (zeros > before - j) zeros = before - j;
      take(zeros);
      j += zeros;
      if (j == before || r.bits_left == 0) continue;
      take(1);
      int& v = value[found[j++]];
      v += v > 0 ? mask : -mask;
      if (++updates >= limit) return true;
    }
    // A member found takes a sign bit.
    auto discover = [&](unsigned k) {
      if (r.bits_left < 16) VideoBitReaderLoad(r);
      if (k < 64 && found_count < 64) {
        value[k] = (r.cache & 1) ? -mask : mask;
        found[found_count++] = uint8_t(k);
      }
      take(1);
      return ++updates >= limit;
    };
    int next_head = kFront, next_tail = kFront;
    auto keep = [&](int from, unsigned count) {
      std::memcpy(next + next_tail, cur + from, 16 * sizeof(uint16_t));
      for (unsigned j = 16; j < count; j += 16)
        std::memcpy(next + next_tail + j, cur + from + j, 16 * sizeof(uint16_t));
      next_tail += int(count);
    };
    auto group = [&](unsigned index) {
      for (unsigned k = index; k < index + 4; ++k) {
        if (r.bits_left < 16) VideoBitReaderLoad(r);
        if (r.cache & 1) {
          take(1);
          next[--next_head] = entry(k, kMode3);
        } else {
          take(1);
          if (discover(k)) return true;
        }
      }
      return false;
    };
    int i = head;
    while (i < tail) {
      if (r.bits_left < 32) VideoBitReaderLoad(r);
      const unsigned zeros = unsigned(__builtin_ctzll(r.cache | (uint64_t(1) << r.bits_left)));
      const unsigned rest = unsigned(tail - i);
      if (zeros >= rest) {
        take(rest);
        keep(i, rest);
        break;
      }
      take(zeros);
      keep(i, zeros);
      i += int(zeros);
      if (r.bits_left == 0) continue;  // every loaded bit was 0
      take(1);
      const unsigned index = cur[i] & 0xFF;
      switch (cur[i] >> 8) {
        case kMode0:
          cur[i] = entry(index + 4, kMode1);
          if (group(index)) return true;
          break;
        case kMode1:
          cur[i] = entry(index, kMode2);
          cur[tail++] = entry(index + 4, kMode2);
          cur[tail++] = entry(index + 8, kMode2);
          cur[tail++] = entry(index + 12, kMode2);
          break;
        case kMode2:
          ++i;
          if (group(index)) return true;
          break;
        default:
          ++i;
          if (discover(index)) return true;
          break;
      }
    }
    std::swap(cur, next);
    head = next_head;
    tail = next_tail;
    return false;
  };
  for (int level = int(c); level >= 0; --level)
    if (walk_level(level)) break;
  // Values are signed bytes; level 7 gives -128, and anything beyond wraps modulo 256.
  for (unsigned k = 0; k < 64; ++k) residue[k] = int8_t(uint8_t(value[k]));
}

}  // namespace

// The readers work on copies of the reader that can stay in registers: the coded list's byte
// stores could otherwise alias its fields.
unsigned VideoDctCoeffsRead(int16_t coeffs[64], VideoBitReader& r) {
  // Far enough from the end of the data, the block cannot run past it: no checks at all.
  const uint64_t taken = r.next * 8 - r.bits_left;
  if (taken <= r.whole_end && r.whole_end - taken >= kMaxCoeffBlockBits) return DctCoeffsReadUnchecked(coeffs, r);
  VideoBitReader local = r;
  const unsigned c = DctCoeffsReadChecked(coeffs, local);
  r = local;
  return c;
}

// A residue takes fewer bits than a coefficient block can: 3 for the top level; over at
// most 8 levels a bit per value found (at most 64) and a 0 bit per live entry (at most 75);
// at most three 1 bits per entry, 4 per group (at most 16) and a sign per value found.
// 3 + 8 x 139 + 225 + 64 + 64 = 1468.
void VideoResidueRead(int8_t residue[64], VideoBitReader& r, uint32_t n) {
  VideoBitReader local = r;
  const uint64_t taken = r.next * 8 - r.bits_left;
  if (taken <= r.whole_end && r.whole_end - taken >= kMaxCoeffBlockBits)
    ResidueReadUnchecked(residue, local, n);
  else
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
