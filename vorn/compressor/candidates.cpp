#include "vorn/compressor/candidates.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <emmintrin.h>

#include "platform/cpu.h"
#include "vorn/compressor/coeffs.h"
#include "vorn/compressor/fdct.h"
#include "vorn/compressor/quant.h"
#include "vorn/compressor/rd_alloc.h"
#include "vorn/compressor/sad.h"
#include "vorn/playback/video/block_ops.h"
#include "vorn/playback/video/video_tables.h"

namespace {

constexpr int kListCapacity = 1024;

struct List {
  BlockCandidate c[kListCapacity];
  int n = 0;
  void Add(uint32_t rate, uint32_t distortion, uint32_t parameter, uint8_t type) {
    if (n < kListCapacity) c[n++] = {rate, distortion, static_cast<uint16_t>(parameter), type};
  }
};

inline uint32_t Abs(int v) { return static_cast<uint32_t>(v < 0 ? -v : v); }

// 16 lanes set, then 16 clear: from kLead + 16 - n, a mask of the first n lanes.
constexpr uint8_t kLead[32] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};

inline __m128i Lead(int n) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLead + 16 - n)); }

// Counting sort of n <= 256 values, visiting only the values present.
void SortBytes(uint8_t* v, int n) {
  uint16_t count[256] = {};
  uint64_t present[4] = {};
  for (int i = 0; i < n; ++i) {
    ++count[v[i]];
    present[v[i] >> 6] |= uint64_t{1} << (v[i] & 63);
  }
  int o = 0;
  for (int w = 0; w < 4; ++w)
    for (uint64_t bits = present[w]; bits; bits &= bits - 1) {
      const int b = 64 * w + std::countr_zero(bits);
      for (int k = count[b]; k > 0; --k) v[o++] = static_cast<uint8_t>(b);
    }
}

// Colours of the two-colour block of sorted values s (64 of them): low + 256 x high, or -1
// when all values are equal.
int PatternColours(const uint8_t s[64]) {
  int i = 1;
  while (i < 64 && s[i] == s[0]) ++i;
  if (i == 64) return -1;
  __m128i sorted[4];
  for (int c = 0; c < 4; ++c) sorted[c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * c));
  int best = -1;
  uint32_t best_cost = UINT32_MAX;
  int prev_low = -1, prev_high = -1;
  uint32_t cost = 0;
  for (; i < 64;) {
    int low, high;
    const int hm = i + (63 - i) / 2;
    if (i & 1) {
      low = (s[i / 2] + s[i / 2 + 1]) >> 1;
      high = s[hm];
    } else {
      low = s[i / 2];
      high = (s[hm] + s[hm + 1]) >> 1;
    }
    if (low != prev_low || high != prev_high) {
      // The values below i against low, the others against high.
      const __m128i lo = _mm_set1_epi8(static_cast<char>(low)), hi = _mm_set1_epi8(static_cast<char>(high));
      __m128i sum = _mm_setzero_si128();
      for (int c = 0; c < 4; ++c) {
        const __m128i below = Lead(std::clamp(i - 16 * c, 0, 16));
        const __m128i colour = _mm_or_si128(_mm_and_si128(below, lo), _mm_andnot_si128(below, hi));
        sum = _mm_add_epi64(sum, _mm_sad_epu8(sorted[c], colour));
      }
      cost = static_cast<uint32_t>(_mm_cvtsi128_si32(sum) + _mm_extract_epi16(sum, 4));
      prev_low = low;
      prev_high = high;
    }
    if (cost < best_cost) {
      best_cost = cost;
      best = low + 256 * high;
      if (cost == 0) break;
    }
    const uint8_t v = s[i];
    while (i < 64 && s[i] == v) ++i;
  }
  return best;
}

// Median of len values (at most 16): the middle one, or the mean of the two middle ones.
uint8_t Median(const uint8_t* v, int len) {
  uint8_t seg[16];
  for (int i = 0; i < len; ++i) {  // insertion sort
    const uint8_t x = v[i];
    int j = i;
    for (; j > 0 && seg[j - 1] > x; --j) seg[j] = seg[j - 1];
    seg[j] = x;
  }
  return (len & 1) ? seg[len / 2] : static_cast<uint8_t>((seg[len / 2 - 1] + seg[len / 2]) >> 1);
}

// Length of the segment at a for threshold t (at most 16 values whose spread stays within
// t); *ended receives the spread that ended it, or 256 when the limit or the end did.
int Segment(const uint8_t p[64], int a, int t, int* ended) {
  int lo = p[a], hi = p[a], len = 1;
  *ended = 256;
  while (len < 16 && a + len < 64) {
    const int v = p[a + len];
    const int nlo = std::min(lo, v), nhi = std::max(hi, v);
    if (nhi - nlo > t) {
      *ended = nhi - nlo;
      break;
    }
    lo = nlo;
    hi = nhi;
    ++len;
  }
  return len;
}

// Fills the scanned values p in segments, each with its median. Returns the smallest spread
// that ended a segment, or 256 when none did.
int RunSegments(const uint8_t p[64], int t, uint8_t out[64]) {
  int next = 256;
  for (int a = 0; a < 64;) {
    int ended;
    const int len = Segment(p, a, t, &ended);
    next = std::min(next, ended);
    memset(out + a, Median(p + a, len), static_cast<size_t>(len));
    a += len;
  }
  return next;
}

// The run blocks of one scanned block for rising thresholds, with their rate and distortion.
// The segments are kept as a chain of starts. A segment whose ending spread stays above the
// threshold keeps its length, so a new threshold walks again only from the segments it ended,
// each until the walk lands on the start of a segment that stays. Segment lengths come from a
// table of spreads by start and length. A start's segment only grows with the threshold, so
// each start keeps its values sorted as far as its segment has reached, with the median and
// distortion of its last segment. The run and literal parse of the rate is kept as tokens by
// start and parsed again only around the values that changed.
class RunWalker {
 public:
  // p: the scanned block. area: the 16 x 16 source (pitch 16) when the block stands for an
  // area doubled both ways, else null (distortion against p). scan: p's scan.
  RunWalker(const uint8_t p[64], const uint8_t* area, int scan, uint32_t colour, uint32_t run)
      : area_(area != nullptr), colour_(colour), run_(run) {
    memcpy(p_, p, 64);
    memset(p_ + 64, 0, sizeof p_ - 64);
    memset(sorted_, 0xFF, sizeof sorted_);
    for (int a = 0; a < 64; ++a) {
      sorted_[a][0] = p[a];
      memo_len_[a] = 0;
      // Running max and min of the 16 values from a, in four doubling steps.
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + a));
      __m128i hi = v, lo = v;
      hi = _mm_max_epu8(hi, _mm_slli_si128(hi, 1));
      lo = _mm_min_epu8(lo, _mm_or_si128(_mm_slli_si128(lo, 1), Lead(1)));
      hi = _mm_max_epu8(hi, _mm_slli_si128(hi, 2));
      lo = _mm_min_epu8(lo, _mm_or_si128(_mm_slli_si128(lo, 2), Lead(2)));
      hi = _mm_max_epu8(hi, _mm_slli_si128(hi, 4));
      lo = _mm_min_epu8(lo, _mm_or_si128(_mm_slli_si128(lo, 4), Lead(4)));
      hi = _mm_max_epu8(hi, _mm_slli_si128(hi, 8));
      lo = _mm_min_epu8(lo, _mm_or_si128(_mm_slli_si128(lo, 8), Lead(8)));
      _mm_store_si128(reinterpret_cast<__m128i*>(spread_[a]), _mm_sub_epi8(hi, lo));
    }
    if (area_) {
      for (int k = 0; k < 64; ++k) {
        const int r = VideoRunScans[scan][k];
        const uint8_t* s = area + 32 * (r >> 3) + 2 * (r & 7);
        uint8_t* out = area_scan_ + 4 * k;
        out[0] = s[0];
        out[1] = s[1];
        out[2] = s[16];
        out[3] = s[17];
      }
      memset(area_scan_ + 256, 0, sizeof area_scan_ - 256);
    }
  }
  // Sets the run block for threshold t, t rising from call to call (the first call builds it
  // whole); *next receives the next threshold, or 256; *rate the estimated rate of coding it as
  // runs and literals, *distortion its sum of absolute differences against the source.
  void Walk(int t, int* next, uint32_t* rate, uint32_t* distortion) {
    if (!chain_) {
      if (t == 0) {
        FirstWalk();
      } else {
        Rewalk(0, t);
      }
      Parse(0, 64);
    } else {
      int changed = 64, written_end = 0;
      while (by_end_[t]) {
        const int a = std::countr_zero(by_end_[t]);
        changed = std::min(changed, a);
        written_end = std::max(written_end, Rewalk(a, t));
      }
      Parse(changed, written_end);
    }
    *next = 256;
    for (int w = 0; w < 4; ++w)
      if (ends_[w]) {
        *next = 64 * w + std::countr_zero(ends_[w]);
        break;
      }
    *rate = rate_;
    *distortion = distortion_;
  }

 private:
  static uint64_t Bit(int i) { return uint64_t{1} << i; }
  static uint64_t Below(int n) { return n >= 64 ? ~uint64_t{0} : Bit(n) - 1; }

  // The walk of threshold 0 from nothing: its segments are the runs of equal values (at most
  // 16), each its own median, so the run block is the scanned block.
  void FirstWalk() {
    const uint64_t equal = EqualPairs(p_);
    for (int a = 0; a < 64;) {
      const int len = std::min({16, 64 - a, 1 + std::countr_one(equal >> a)});
      const int ended = len < 16 && a + len < 64 ? spread_[a][len] : 256;
      const __m128i keep = Lead(len);
      _mm_store_si128(reinterpret_cast<__m128i*>(sorted_[a]),
                      _mm_or_si128(_mm_and_si128(keep, _mm_set1_epi8(static_cast<char>(p_[a]))),
                                   _mm_andnot_si128(keep, _mm_set1_epi8(-1))));
      memo_len_[a] = static_cast<uint8_t>(len);
      median_[a] = p_[a];
      dist_[a] = area_ ? Distance(area_scan_ + 4 * a, 4 * len, p_[a]) : 0;
      chain_ |= Bit(a);
      ended_[a] = static_cast<int16_t>(ended);
      Track(ended, a);
      distortion_ += dist_[a];
      a += len;
    }
    memcpy(q_, p_, 64);
  }

  // Segments from a for threshold t until the walk reaches the end or the start of a kept
  // segment; segments it covers leave the chain. Returns where it stopped.
  int Rewalk(int a, int t) {
    do {
      int ended;
      const int len = Grow(a, t, &ended);
      for (uint64_t covered = chain_ & Below(a + len) & ~Below(a); covered; covered &= covered - 1)
        Remove(std::countr_zero(covered));
      Fill(a, len, MedianAt(a, len));
      chain_ |= Bit(a);
      ended_[a] = static_cast<int16_t>(ended);
      Track(ended, a);
      distortion_ += dist_[a];
      a += len;
    } while (a < 64 && !((chain_ >> a & 1) && ended_[a] > t));
    return a;
  }

  // Length of the segment at a for threshold t; *ended receives the spread that ended it, or
  // 256 when the limit or the end did.
  int Grow(int a, int t, int* ended) {
    const __m128i limit = _mm_set1_epi8(static_cast<char>(t));
    const __m128i spread = _mm_load_si128(reinterpret_cast<const __m128i*>(spread_[a]));
    // Spreads rise with the length, so those within t are the first ones.
    const uint32_t within = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(spread, limit), limit)));
    const int len = std::min(std::countr_zero(~within), 64 - a);
    *ended = len < 16 && a + len < 64 ? spread_[a][len] : 256;
    return len;
  }

  // Median of the segment at a of len values (sets dist_[a] to its distortion): the values
  // from a are kept sorted as far as the segment has grown (unused lanes 0xFF), so each is
  // inserted once.
  uint8_t MedianAt(int a, int len) {
    if (memo_len_[a] == len) return median_[a];
    __m128i seg = _mm_load_si128(reinterpret_cast<const __m128i*>(sorted_[a]));
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    for (int i = std::max<int>(memo_len_[a], 1); i < len; ++i) {
      // The lanes above x move up one; x goes into the lowest of them.
      const __m128i x = _mm_set1_epi8(static_cast<char>(p_[a + i]));
      const __m128i above = _mm_cmpgt_epi8(_mm_xor_si128(seg, bias), _mm_xor_si128(x, bias));
      const __m128i from_below = _mm_slli_si128(above, 1);
      const __m128i moved = _mm_or_si128(_mm_and_si128(from_below, _mm_slli_si128(seg, 1)),
                                         _mm_andnot_si128(from_below, x));
      seg = _mm_or_si128(_mm_and_si128(above, moved), _mm_andnot_si128(above, seg));
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(sorted_[a]), seg);
    const uint8_t* v = sorted_[a];
    const uint8_t m = (len & 1) ? v[len / 2] : static_cast<uint8_t>((v[len / 2 - 1] + v[len / 2]) >> 1);
    memo_len_[a] = static_cast<uint8_t>(len);
    median_[a] = m;
    dist_[a] = area_ ? Distance(area_scan_ + 4 * a, 4 * len, m) : Distance(p_ + a, len, m);
    return m;
  }

  // Sum of absolute differences of n values from v (reading 16 at a time) against m.
  static uint32_t Distance(const uint8_t* v, int n, uint8_t m) {
    const __m128i mm = _mm_set1_epi8(static_cast<char>(m));
    __m128i sum = _mm_setzero_si128();
    for (int c = 0; c < n; c += 16) {
      const __m128i keep = Lead(std::min(16, n - c));
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + c));
      sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_or_si128(_mm_and_si128(keep, x), _mm_andnot_si128(keep, mm)), mm));
    }
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum) + _mm_extract_epi16(sum, 4));
  }

  void Track(int ended, int a) {
    by_end_[ended] |= Bit(a);
    ends_[ended >> 6] |= Bit(ended & 63);
  }

  void Remove(int a) {
    chain_ &= ~Bit(a);
    distortion_ -= dist_[a];
    const int e = ended_[a];
    if (!(by_end_[e] &= ~Bit(a))) ends_[e >> 6] &= ~Bit(e & 63);
  }

  // Sets q_[a, a + len) to m (len <= 16).
  void Fill(int a, int len, uint8_t m) {
    __m128i* at = reinterpret_cast<__m128i*>(q_ + a);
    const __m128i keep = Lead(len);
    _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(keep, _mm_set1_epi8(static_cast<char>(m))),
                                      _mm_andnot_si128(keep, _mm_loadu_si128(at))));
  }

  // Parses q_ again as runs and literals, given that only values in [changed, written_end)
  // differ from the last parse: from the last token starting before `changed` (a token reads
  // up to the value after it) until a token start of the last parse at or past written_end,
  // from which the last parse stands.
  void Parse(int changed, int written_end) {
    const uint64_t heads = tokens_ & Below(changed);
    const int from = heads ? 63 - std::countl_zero(heads) : 0;
    const uint64_t old = tokens_;
    struct Token {
      uint8_t start;
      uint32_t cost;
    } fresh[64];
    int nfresh = 0;
    uint32_t added = 0;
    const uint64_t equal = EqualPairs(q_);
    int i = from;
    while (i < 64) {
      if (i > from && i >= written_end && (old >> i & 1)) break;
      int len;
      uint32_t cost;
      if (i == 63) {  // a single value left at the end: its colour only
        len = 1;
        cost = colour_;
      } else if (equal >> i & 1) {  // a run: the value and the equal ones after it
        len = std::min(16, 1 + std::countr_one(equal >> i));
        cost = colour_ + run_ + 256;
      } else {  // a literal: then every value unequal to the one after it (the last always)
        len = std::min({16, 64 - i, 1 + std::countr_zero(equal >> (i + 1))});
        cost = colour_ * static_cast<uint32_t>(len) + run_ + 256;
      }
      fresh[nfresh++] = {static_cast<uint8_t>(i), cost};
      added += cost;
      i += len;
    }
    const uint64_t span = Below(i) & ~Below(from);
    uint32_t removed = 0;
    for (uint64_t gone = old & span; gone; gone &= gone - 1) removed += token_cost_[std::countr_zero(gone)];
    tokens_ &= ~span;
    for (int k = 0; k < nfresh; ++k) {
      tokens_ |= Bit(fresh[k].start);
      token_cost_[fresh[k].start] = fresh[k].cost;
    }
    rate_ += added - removed;
  }

  // Bit j set where v[j] equals v[j + 1] (j < 63); v has room for 16-byte reads past 64.
  static uint64_t EqualPairs(const uint8_t* v) {
    uint64_t m = 0;
    for (int c = 0; c < 4; ++c) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 16 * c));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 16 * c + 1));
      m |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)))} << (16 * c);
    }
    return m & ~Bit(63);
  }

  uint8_t p_[80];  // the scanned block, then zeros for 16-byte reads
  const bool area_;
  const uint32_t colour_, run_;
  // With an area: its four pixels of each scanned value, in scan order (then zeros).
  uint8_t area_scan_[272];
  uint8_t q_[80] = {};  // then room for 16-byte reads and writes
  // By start: the spread of its first 1 to 16 values (past the block of zeros after it), and
  // the memo of its last segment.
  alignas(16) uint8_t spread_[64][16];
  alignas(16) uint8_t sorted_[64][16];
  uint8_t memo_len_[64], median_[64];
  uint32_t dist_[64];
  // The chain: its starts, by start the spread that ended the segment, by spread its starts.
  uint64_t chain_ = 0;
  int16_t ended_[64];
  uint64_t by_end_[257] = {};
  uint64_t ends_[5] = {};  // the spreads with starts in by_end_
  uint32_t distortion_ = 0;
  // The parse: token starts and by start the token's rate; their sum.
  uint64_t tokens_ = 0;
  uint32_t token_cost_[64];
  uint32_t rate_ = 0;
};

void Scanned(const uint8_t block[64], int scan, uint8_t p[64]) {
  for (int k = 0; k < 64; ++k) p[k] = block[VideoRunScans[scan][k]];
}

void Unscan(const uint8_t p[64], int scan, uint8_t block[64]) {
  for (int k = 0; k < 64; ++k) block[VideoRunScans[scan][k]] = p[k];
}

// Distortion of an 8 x 8 result: against the 8 x 8 source, or doubled against a 16 x 16 area.
struct Measure {
  const uint8_t* source;
  bool area;
  uint32_t operator()(const uint8_t block[64]) const {
    return area ? Sad().sad16_doubled(source, 16, block) : Sad().sad8(source, 8, block, 8);
  }
};

// The run candidate of every threshold at which the run block changes, in rising order.
int ListRuns(const uint8_t block[64], const uint8_t* area, const uint32_t costs[8],
             BlockCandidate runs[257]) {
  const int scan = ChooseRunScan(block);
  uint8_t p[64];
  Scanned(block, scan, p);
  int n = 0;
  RunWalker walker(p, area, scan, costs[kCostColour], costs[kCostRun]);
  for (int t = 0; t <= 255 && n < 257;) {
    int next;
    uint32_t rate, distortion;
    walker.Walk(t, &next, &rate, &distortion);
    runs[n++] = {rate + 1024, distortion, static_cast<uint16_t>(scan * 256 + t), kBlockRun};
    if (next > 255) break;
    t = next;
  }
  return n;
}

void AddRunCandidates(List& list, const uint8_t block[64], const Measure& measure,
                      const uint32_t costs[8]) {
  BlockCandidate runs[257];
  int n = ListRuns(block, measure.area ? measure.source : nullptr, costs, runs);
  n = LowerHull(runs, n);
  for (int k = 0; k < n; ++k) list.Add(runs[k].rate, runs[k].distortion, runs[k].parameter, kBlockRun);
}

void AddIntraCandidates(List& list, const uint8_t block[64], const Measure& measure,
                        const uint32_t costs[8]) {
  int32_t coeffs[64];
  ForwardDct8(block, coeffs);
  for (int level = 0; level < 16; ++level) {
    int16_t q[64];
    QuantizeBlock(level, q, coeffs);
    if (AcAllZero(q)) break;
    uint8_t rec[64];
    VideoIdctPut(q, VideoIntraQuant[level], rec, 8);
    list.Add(costs[kCostIntraDc] + EstimateCoefficientBits(q) * 256 + 1024, measure(rec),
             static_cast<uint32_t>(level), kBlockIntra);
  }
}

// sorted: the block's values sorted.
void AddPatternCandidate(List& list, const uint8_t block[64], const uint8_t sorted[64],
                         const Measure& measure, const uint32_t costs[8]) {
  const int colours = PatternColours(sorted);
  if (colours < 0) return;
  uint8_t two[64];
  BuildPatternBlock(block, static_cast<uint32_t>(colours), two);
  list.Add(costs[kCostPattern] + 2 * costs[kCostColour], measure(two),
           static_cast<uint32_t>(colours), kBlockPattern);
}

void Store(BlockRecord* r, const BlockCandidate* c, int n, uint32_t extra) {
  r->count = static_cast<uint8_t>(n);
  r->current = 0;
  r->step_rate = 0;
  for (int k = 0; k < n; ++k) {
    r->types[k] = c[k].type;
    r->parameters[k] = c[k].parameter;
    r->rates[k] = c[k].rate + extra;
    r->distortions[k] = c[k].distortion;
  }
}

}  // namespace

int RunCandidates(const uint8_t block[64], const uint8_t* area, const uint32_t costs[8],
                  BlockCandidate runs[257]) {
  return ListRuns(block, area, costs, runs);
}

// Scan of the run block: the one whose neighbouring pixels differ least.
int ChooseRunScanPlain(const uint8_t source[64]) {
  int best = 0;
  uint32_t best_cost = UINT32_MAX;
  for (int s = 0; s < 16; ++s) {
    const uint8_t* scan = VideoRunScans[s];
    uint32_t cost = 1;
    for (int k = 0; k < 63; ++k) {
      int d = source[scan[k + 1]] - source[scan[k]];
      cost += Abs(d) + (d != 0);
    }
    if (cost < best_cost) {
      best_cost = cost;
      best = s;
    }
  }
  return best;
}

int ChooseRunScan(const uint8_t source[64]) {
  static const auto k = (jex::cpu_features() & jex::kCpuAvx2) ? ChooseRunScanAvx2 : ChooseRunScanPlain;
  return k(source);
}

void BuildPatternBlock(const uint8_t source[64], uint32_t parameter, uint8_t out[64]) {
  const int lo = static_cast<int>(parameter & 255), hi = static_cast<int>(parameter >> 8);
  for (int i = 0; i < 64; ++i)
    out[i] = static_cast<uint8_t>(Abs(lo - source[i]) < Abs(hi - source[i]) ? lo : hi);
}

void BuildRunBlock(const uint8_t source[64], int scan, int threshold, uint8_t out[64]) {
  uint8_t p[64], q[64];
  Scanned(source, scan & 15, p);
  RunSegments(p, threshold, q);
  Unscan(q, scan & 15, out);
}

void ReduceArea(const uint8_t* origin, ptrdiff_t pitch, uint8_t out[64]) {
  for (int r = 0; r < 8; ++r) {
    const uint8_t* s0 = origin + 2 * r * pitch;
    const uint8_t* s1 = s0 + pitch;
    for (int c = 0; c < 8; ++c) {
      int a = s0[2 * c], b = s1[2 * c + 1];  // one diagonal
      int x = s0[2 * c + 1], y = s1[2 * c];  // the other
      if (a > b) std::swap(a, b);
      if (x > y) std::swap(x, y);
      out[8 * r + c] = static_cast<uint8_t>((std::max(a, x) + std::min(b, y)) >> 1);
    }
  }
}

void DoubleBlock(const uint8_t in[64], uint8_t* out, ptrdiff_t pitch) {
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) out[r * pitch + c] = in[8 * (r >> 1) + (c >> 1)];
}

int BlockCandidates8(FrameKind kind, const uint8_t source[64], const int8_t diff[64],
                     const uint8_t prediction[64], const uint8_t reference[64],
                     BlockRecord* record, const uint32_t costs[8]) {
  static thread_local List list;
  list.n = 0;
  const SadKernels& sad = Sad();
  const Measure measure{source, false};
  const bool inter = kind == FrameKind::kInter;
  auto finish = [&]() {
    int n = LowerHullSlopes(list.c, list.n);
    n = ReducePoints(n, list.c, 32);
    Store(record, list.c, n, costs[kCostType]);
    return n;
  };
  if (inter) {
    const uint32_t d = sad.sad8(reference, 8, source, 8);
    list.Add(0, d, 0, kBlockSkip);
    if (d == 0) return finish();
  }
  uint8_t sorted[64];
  memcpy(sorted, source, 64);
  SortBytes(sorted, 64);
  {
    const uint8_t v = static_cast<uint8_t>((sorted[31] + sorted[32]) >> 1);
    const uint32_t d = sad.sad8_const(source, 8, v);
    list.Add(costs[kCostColour], d, v, kBlockFill);
    if (d == 0) return finish();
  }
  AddPatternCandidate(list, source, sorted, measure, costs);
  AddRunCandidates(list, source, measure, costs);
  AddIntraCandidates(list, source, measure, costs);
  if (inter) {
    const uint32_t motion = costs[kCostMotion];
    // Motion + residue: one candidate per update of the decoded residue.
    ResidueStep steps[1024];
    const int nsteps = ResidueSteps(diff, steps, 1024);
    uint8_t rec[64];
    memcpy(rec, prediction, 64);
    uint32_t d = sad.sad8(prediction, 8, source, 8);
    for (int k = 0; k < nsteps && k < 128; ++k) {
      const int pos = steps[k].position;
      const uint8_t now = static_cast<uint8_t>(prediction[pos] + steps[k].value);
      d = d - Abs(rec[pos] - source[pos]) + Abs(now - source[pos]);
      rec[pos] = now;
      list.Add((7 + steps[k].bits) * 256u + motion, d, static_cast<uint32_t>(k), kBlockResidue);
      if (d == 0) break;
    }
    // Motion + inter DCT.
    int32_t coeffs[64];
    ForwardDctResidue8(diff, coeffs);
    for (int level = 0; level < 16; ++level) {
      int16_t q[64];
      QuantizeBlockInter(level, q, coeffs);
      q[0] = ClampInterDc(q[0]);
      memcpy(rec, prediction, 64);
      VideoIdctAdd(q, static_cast<uint32_t>(level), rec, 8, prediction);
      list.Add(costs[kCostInterDc] + EstimateCoefficientBits(q) * 256 + motion + 1024,
               sad.sad8(rec, 8, source, 8), static_cast<uint32_t>(level), kBlockInter);
      if (AcAllZero(q)) break;
    }
    list.Add(motion, sad.sad8(prediction, 8, source, 8), 0, kBlockMotion);
  }
  list.Add(64 * costs[kCostColour], 0, 0, kBlockRaw);
  return finish();
}

int BlockCandidates16(FrameKind kind, const uint8_t source[256], const uint8_t half[64],
                      const uint8_t reference[256], BlockRecord* record,
                      const uint32_t costs[8]) {
  static thread_local List list;
  list.n = 0;
  const SadKernels& sad = Sad();
  const Measure measure{source, true};
  record->motion_x = 0;
  record->motion_y = 0;
  const uint32_t extra = 2 * costs[kCostType] + costs[kCostSubType];
  auto finish = [&]() {
    int n = LowerHull(list.c, list.n);
    n = ReducePoints(n, list.c, 31);
    Store(record, list.c, n, extra);
    return n;
  };
  if (kind == FrameKind::kInter && sad.sad16_doubled(reference, 16, half) == 0) return finish();
  {
    uint8_t sorted[256];
    memcpy(sorted, source, 256);
    SortBytes(sorted, 256);
    const uint8_t v = static_cast<uint8_t>((sorted[127] + sorted[128]) >> 1);
    uint32_t d = 0;
    for (int i = 0; i < 256; ++i) d += Abs(source[i] - v);
    list.Add(costs[kCostColour], d, v, kBlockFill);
    if (d == 0) return finish();
  }
  uint8_t sorted_half[64];
  memcpy(sorted_half, half, 64);
  SortBytes(sorted_half, 64);
  AddPatternCandidate(list, half, sorted_half, measure, costs);
  AddRunCandidates(list, half, measure, costs);
  AddIntraCandidates(list, half, measure, costs);
  list.Add(64 * costs[kCostColour], measure(half), 0, kBlockRaw);
  return finish();
}
