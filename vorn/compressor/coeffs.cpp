/*
 * Writes and reads little-endian bit streams and codes 8 x 8 blocks of DCT coefficients and
 * residues into them. Both block coders put values in scan order and walk an EntryList from the
 * highest bit plane down, asking of each entry whether something in its scope reaches the plane.
 * Coefficients are written whole when they are found; residues are refined by one bit per plane.
 * Output goes through a sink, so the same coder can write, count or only record its steps. The
 * list order and the order of the bits must match what the decoder expects.
 */
#include "vorn/compressor/coeffs.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "platform/cpu.h"
#include "vorn/compressor/coeff_bits.h"
#include "vorn/playback/video/video_tables.h"

void BitWriterInit(VideoBitWriter* w, uint8_t* buffer, size_t capacity) {
  w->pending = 0;
  w->word = buffer;
  w->count = 0;
  w->start = buffer;
  // Only whole words are stored, so a capacity of 10 bytes is used as 8.
  w->end = buffer + (capacity & ~size_t{3});
  w->overflow = 0;
}

static inline void StoreWord(VideoBitWriter* w, uint32_t v) {
  if (w->end - w->word < 4) {
    // word stays where it is, so later words are dropped too and the flag remains set until the
    // next BitWriterInit.
    w->overflow = 1;
    return;
  }
  w->word[0] = static_cast<uint8_t>(v);
  w->word[1] = static_cast<uint8_t>(v >> 8);
  w->word[2] = static_cast<uint8_t>(v >> 16);
  w->word[3] = static_cast<uint8_t>(v >> 24);
  w->word += 4;
}

void PutBits(VideoBitWriter* w, uint32_t v, int n) {
  if (n <= 0) return;
  // A shift by 32 is undefined, so a full word goes without the mask.
  if (n < 32) v &= (1u << n) - 1;
  w->pending |= v << w->count;  // count <= 31
  uint32_t total = w->count + static_cast<uint32_t>(n);
  if (total >= 32) {
    StoreWord(w, w->pending);
    uint32_t used = 32 - w->count;
    // Keeps the bits of v that did not fit. With count = 30 and n = 5, two bits complete the word
    // and v >> 2 leaves three pending. With count = 0 all 32 were used, and shifting by 32 would
    // be undefined.
    w->pending = used < 32 ? v >> used : 0;
    w->count = total - 32;
  } else {
    w->count = total;
  }
}

uint64_t BitWriterBits(const VideoBitWriter* w) {
  return static_cast<uint64_t>(w->word - w->start) * 8 + w->count;
}

size_t BitWriterFinish(VideoBitWriter* w) {
  // The unused high bits of the last word are 0. A second call stores nothing, and later bits
  // start on a new word.
  if (w->count) {
    StoreWord(w, w->pending);
    w->pending = 0;
    w->count = 0;
  }
  return static_cast<size_t>(w->word - w->start);
}

uint32_t SourceBits(VideoBitSource* s, int n) {
  uint32_t v = 0;
  for (int got = 0; got < n;) {
    uint64_t p = s->position;
    if (p >= s->limit) {
      // The position still moves by the full n, as if the missing zero bits had been there.
      s->position += static_cast<uint64_t>(n - got);
      break;
    }
    int bit = static_cast<int>(p & 7);
    // Each step stays within one byte, the request and the limit. Reading 5 bits at position 6
    // takes 2 from the first byte and 3 from the next.
    int take = 8 - bit;
    if (take > n - got) take = n - got;
    if (static_cast<uint64_t>(take) > s->limit - p) take = static_cast<int>(s->limit - p);
    uint32_t bits = (s->data[p >> 3] >> bit) & ((1u << take) - 1);
    v |= bits << got;
    got += take;
    s->position += static_cast<uint64_t>(take);
  }
  return v;
}

void AppendBits(VideoBitWriter* dst, VideoBitSource* src, uint64_t n) {
  for (; n >= 32; n -= 32) PutBits(dst, SourceBits(src, 32), 32);
  if (n) PutBits(dst, SourceBits(src, static_cast<int>(n)), static_cast<int>(n));
}

namespace {

using coeffbits::BitLength;
using coeffbits::BitPlaneMasks;

// The decoder's list of coded entries: an array that grows at both ends.
struct EntryList {
  // Room for entries added in front. A coefficient is deferred to the front at most once, so 64
  // places would do.
  static constexpr int kFront = 96;
  uint8_t index[256];
  uint8_t mode[256];
  bool cleared[256];
  int head = kFront, tail = kFront;
  int live = 0;  // entries not cleared
  // Entries added at the back during a walk are still reached in the same pass.
  void Back(int i, int m) {
    index[tail] = static_cast<uint8_t>(i);
    mode[tail] = static_cast<uint8_t>(m);
    cleared[tail++] = false;
    ++live;
  }
  // Entries added in front lie behind the walk, so they are first asked in the next pass.
  void Front(int i, int m) {
    --head;
    index[head] = static_cast<uint8_t>(i);
    mode[head] = static_cast<uint8_t>(m);
    cleared[head] = false;
    ++live;
  }
  // The entry stays in place, since moving others would upset the position of the walk.
  void Clear(int pos) {
    cleared[pos] = true;
    --live;
  }
};

// A pass in which no entry fires reads one 0 bit per live entry and changes nothing.
template <class Sink>
inline bool QuietPass(Sink& sink, const EntryList& list, uint64_t pending) {
  // pending must leave out values already found, as they still reach every lower plane.
  if (pending) return false;
  for (int n = list.live; n > 0; n -= 32) sink.Put(0, n < 32 ? n : 32);
  return true;
}

// Coefficients an entry speaks for, as a mask of coded indices.
inline uint64_t ScopeMask(int index, int mode) {
  // Modes 0 to 3 are a run of 20, a run of 16, a group of 4 and a single value. Index 24 in mode 0
  // covers 24 to 43.
  static constexpr int kLength[4] = {20, 16, 4, 1};
  return ((uint64_t{1} << kLength[mode]) - 1) << index;
}

// One pass over the entry list at a bit plane. Each live entry tells whether a coefficient it
// speaks for reaches the plane (in `big` and not yet in `done`); one that fires splits (a group
// of 16 into four of 4 and a run of 20 into a group and 16) or codes its coefficients through
// `group` (four at a time) or `single`, which add to `done` as they go.
template <class Sink, class Group, class Single>
void WalkEntries(Sink& sink, EntryList& list, uint64_t big, const uint64_t& done, Group&& group,
                 Single&& single) {
  // The tail is read anew at each step because a splitting run appends to it.
  for (int pos = list.head; pos < list.tail;) {
    if (list.cleared[pos]) {
      ++pos;
      continue;
    }
    const int i = list.index[pos];
    const int mode = list.mode[pos];
    const bool fire = (big & ~done & ScopeMask(i, mode)) != 0;
    sink.Put(fire, 1);
    if (!fire) {
      ++pos;
      continue;
    }
    switch (mode) {
      case 0:
        // The first four are handled now and the entry becomes the run of 16 behind them, which
        // needs its own answer in this pass.
        list.index[pos] = static_cast<uint8_t>(i + 4);
        list.mode[pos] = 1;
        group(i);
        break;  // examine the same entry again
      case 1:
        // The entry becomes the first of the four groups and is asked again at once; the other
        // three wait at the tail.
        list.mode[pos] = 2;
        list.Back(i + 4, 2);
        list.Back(i + 8, 2);
        list.Back(i + 12, 2);
        break;
      case 2:
        list.Clear(pos);
        group(i);
        ++pos;
        break;
      default:
        single(i);
        list.Clear(pos);
        ++pos;
        break;
    }
  }
}

struct WriterSink {
  VideoBitWriter* w;
  void Put(uint32_t v, int n) { PutBits(w, v, n); }
};

template <class Sink>
void CodeCoefficients(const int16_t q[64], Sink& sink) {
  uint32_t mag[64];
  uint8_t neg[64];
  int c = 0;
  // The DC at index 0 is skipped and mag[0] stays unset, so the masks below must start at 1.
  for (int k = 1; k < 64; ++k) {
    int v = q[VideoCoeffScan[k]];
    mag[k] = static_cast<uint32_t>(v < 0 ? -v : v);
    neg[k] = v < 0;
    int len = BitLength(mag[k]);
    if (len > c) c = len;
  }
  if (c > 15) c = 15;
  sink.Put(static_cast<uint32_t>(c), 4);
  if (c == 0) return;
  uint64_t at_least[17];
  BitPlaneMasks(mag, 1, at_least);
  uint64_t coded = 0;
  EntryList list;
  list.Back(4, 0);
  list.Back(24, 0);
  list.Back(44, 0);
  list.Back(1, 3);
  list.Back(2, 3);
  list.Back(3, 3);
  for (int b = c - 1; b >= 0; --b) {
    const uint32_t mask = 1u << b;
    const uint64_t big = at_least[b];
    // Found values need no more bits at lower planes here, so a quiet pass ends the plane.
    if (QuietPass(sink, list, big & ~coded)) continue;
    auto group = [&](int first) {
      for (int k = first; k < first + 4; ++k) {
        if (mag[k] >= mask) {
          // The flag is inverted against the entry bits: 0 means coded now, 1 means deferred as a
          // single entry.
          sink.Put(0, 1);
          // The top bit is implied by the plane. A magnitude of 13 found at b = 3 sends 13 - 8 = 5
          // in 3 bits, then the sign.
          sink.Put(mag[k] - mask, b);
          sink.Put(neg[k], 1);
          coded |= uint64_t{1} << k;
        } else {
          sink.Put(1, 1);
          list.Front(k, 3);
        }
      }
    };
    WalkEntries(sink, list, big, coded, group, [&](int i) {
      sink.Put(mag[i] - mask, b);
      sink.Put(neg[i], 1);
      coded |= uint64_t{1} << i;
    });
  }
}

// Observer of the residue coder: told after each update of the decoded residue.
struct NoSteps {
  void Update(int, int, uint64_t) {}
};

template <class Sink, class Steps>
int CodeResidue(const int8_t residue[64], Sink& sink, Steps& steps) {
  uint32_t mag[64];
  uint8_t neg[64];
  int len = 0;
  for (int k = 0; k < 64; ++k) {
    int v = residue[VideoCoeffScan[k]];
    mag[k] = static_cast<uint32_t>(v < 0 ? -v : v);
    neg[k] = v < 0;
    int l = BitLength(mag[k]);
    if (l > len) len = l;
  }
  if (len == 0) return 0;
  const int c = len - 1;  // 0..7 (7 only for -128)
  uint64_t at_least[17];
  BitPlaneMasks(mag, 0, at_least);
  sink.Put(static_cast<uint32_t>(c), 3);
  steps.Update(-1, 0, 0);
  int value[64] = {};
  uint8_t found[64];
  int nfound = 0;
  uint64_t is_found = 0;
  EntryList list;
  list.Back(4, 0);
  list.Back(24, 0);
  list.Back(44, 0);
  // Unlike the coefficient coder, index 0 is included, so the first four values form a group.
  list.Back(0, 2);
  for (int b = c; b >= 0; --b) {
    const uint32_t mask = 1u << b;
    const int imask = static_cast<int>(mask);
    const uint64_t big = at_least[b];
    // Refinement comes before the quiet test because values found at higher planes need their bit
    // in each plane, even when no entry fires.
    for (int j = 0, n = nfound; j < n; ++j) {
      int k = found[j];
      bool bit = (mag[k] & mask) != 0;
      sink.Put(bit, 1);
      if (bit) {
        // Moves the value away from zero. For -6 it is -4 at plane 2 and -6 at plane 1; the 0 bit
        // at plane 0 makes no update.
        value[k] += value[k] < 0 ? -imask : imask;
        steps.Update(k, value[k], 1);
      }
    }
    auto become_found = [&](int k) {
      sink.Put(neg[k], 1);
      value[k] = neg[k] ? -imask : imask;
      found[nfound++] = static_cast<uint8_t>(k);
      is_found |= uint64_t{1} << k;
      // Must follow the sign's Put, so that an observer sees a bit count that includes it.
      steps.Update(k, value[k], 1);
    };
    auto group = [&](int first) {
      for (int k = first; k < first + 4; ++k) {
        if (mag[k] >= mask) {
          sink.Put(0, 1);
          become_found(k);
        } else {
          sink.Put(1, 1);
          list.Front(k, 3);
        }
      }
    };
    if (QuietPass(sink, list, big & ~is_found)) continue;
    WalkEntries(sink, list, big, is_found, group, become_found);
  }
  return 1;
}

// Counts bits while it writes so that each update knows its bit position.
template <class Sink>
struct CountingSink {
  // The count starts at 0 for each sink, so positions are relative to where the block begins.
  Sink& inner;
  uint64_t bits = 0;
  void Put(uint32_t v, int n) {
    inner.Put(v, n);
    bits += static_cast<uint64_t>(n);
  }
};

struct NullSink {
  void Put(uint32_t, int) {}
};

}  // namespace

uint32_t EstimateCoefficientBitsPlain(const int16_t q[64]) {
  uint32_t largest[16] = {}, nonzero[16] = {};
  for (int k = 1; k < 64; ++k) {
    const int v = q[VideoCoeffScan[k]];
    const uint32_t m = static_cast<uint32_t>(v < 0 ? -v : v);
    largest[k >> 2] = std::max(largest[k >> 2], m);
    nonzero[k >> 2] += m != 0;
  }
  // This closed form must give the bits CodeCoefficients writes, so a change to either needs the
  // same change in the other.
  return coeffbits::BitsOfGroups(largest, nonzero);
}

uint32_t EstimateCoefficientBits(const int16_t q[64]) {
  // The processor is tested once, at the first call, and the choice is kept.
  static const auto k = (jex::cpu_features() & jex::kCpuAvx2) ? EstimateCoefficientBitsAvx2
                                                               : EstimateCoefficientBitsPlain;
  return k(q);
}

void EncodeDctCoefficients(const int16_t q[64], VideoBitWriter* w) {
  WriterSink s{w};
  CodeCoefficients(q, s);
}

int EncodeResidue(const int8_t residue[64], VideoBitWriter* w, uint32_t* update_ends,
                  uint32_t* updates) {
  WriterSink ws{w};
  CountingSink<WriterSink> sink{ws};
  struct Ends {
    CountingSink<WriterSink>* sink;
    uint32_t* ends;
    uint32_t n = 0;
    void Update(int k, int, uint64_t) {
      // Index -1 marks the start level, which is no update.
      if (k < 0) return;
      if (ends) ends[n] = static_cast<uint32_t>(sink->bits);
      ++n;
    }
  } steps{&sink, update_ends};
  int r = CodeResidue(residue, sink, steps);
  if (updates) *updates = steps.n;
  return r;
}

int ResidueSteps(const int8_t residue[64], ResidueStep* out, int max_steps) {
  NullSink ns;
  CountingSink<NullSink> sink{ns};
  struct Rec {
    CountingSink<NullSink>* sink;
    ResidueStep* out;
    int max, n = 0;
    void Update(int k, int v, uint64_t) {
      // Once the list is full, further updates are ignored while the coder runs on to its end.
      if (k < 0 || n >= max) return;
      out[n].position = VideoCoeffScan[k];
      out[n].value = static_cast<int8_t>(v);
      out[n].bits = static_cast<uint16_t>(sink->bits);
      ++n;
    }
  } rec{&sink, out, max_steps};
  CodeResidue(residue, sink, rec);
  return rec.n;
}

#include "vorn/playback/video/block_ops.h"

void ReadResidueBlock(int8_t out[64], VideoBitReader& reader, uint32_t max_count) {
  int8_t coded[64] = {};
  VideoResidueRead(coded, reader, max_count);
  // Undoes the scan that CodeResidue applies; coded starts at zero, so indices the reader leaves
  // alone come out as 0.
  for (int k = 0; k < 64; ++k) out[VideoCoeffScan[k]] = coded[k];
}
