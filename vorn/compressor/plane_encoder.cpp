/*
 * Codes planes of 8 x 8 blocks into a bitstream in two passes, from records that already name each
 * block's type and parameter. Pass 1 runs over pairs of block rows, on several threads when there
 * is a pool: it turns blocks into values for nine bundles plus loose bit fields, and writes the
 * decoder's picture into recon. Pass 2 joins the rows' values into batches, counts their symbols,
 * and writes the code trees, then row by row the batches that fall due and the row's fields. The
 * trees lead the stream, so all rows of a plane must be done before its pass 2.
 */
#include "vorn/compressor/plane_encoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "vorn/compressor/coder16.h"
#include "vorn/compressor/coeffs.h"
#include "vorn/compressor/fdct.h"
#include "vorn/compressor/quant.h"
#include "vorn/compressor/workers.h"
#include "vorn/playback/video/block_ops.h"
#include "vorn/playback/video/video_tables.h"

namespace {

// 0 has length 0, so a group of equal DC values costs no bits beyond its width field; 5 has length
// 3.
inline int BitLength(uint32_t m) {
  int n = 0;
  while (m) {
    ++n;
    m >>= 1;
  }
  return n;
}

// Width of a batch's count field for the largest count expected. It stops at 15 bits, so
// WritePlane has to check the real batch sizes against it.
inline uint32_t CountWidth(uint32_t v) {
  int n = BitLength(v);
  return static_cast<uint32_t>(n > 15 ? 15 : n);
}

// A growable bit buffer for the blocks' own bit fields.
struct FieldBits {
  std::vector<uint8_t> bytes;
  uint64_t bits = 0;
  void Put(uint32_t v, int n) {
    if (n <= 0) return;
    // Stray high bits would be ORed into the next field. A full word skips the mask, as a shift by
    // 32 is undefined.
    if (n < 32) v &= (1u << n) - 1;
    // One call touches at most 39 bits (32 plus a bit offset of 7), which the 8 spare bytes cover.
    // New bytes arrive as zero, and the OR below relies on that.
    const uint64_t need = ((bits + static_cast<uint64_t>(n)) >> 3) + 8;
    if (bytes.size() < need) bytes.resize(std::max<uint64_t>(need, bytes.size() * 2));
    // Low bits go first: 45 in 6 bits at bit position 5 becomes 0x5A0, so 0xA0 goes into the
    // current byte and 0x05 into the next.
    uint64_t x = static_cast<uint64_t>(v) << (bits & 7);
    for (uint64_t at = bits >> 3; x; ++at, x >>= 8) bytes[at] |= static_cast<uint8_t>(x);
    bits += static_cast<uint64_t>(n);
  }
  // Appends what a VideoBitWriter wrote into a scratch buffer.
  void PutFrom(const uint8_t* data, uint64_t n) {
    VideoBitSource s{data, 0, n};
    for (; n >= 32; n -= 32) Put(SourceBits(&s, 32), 32);
    if (n) Put(SourceBits(&s, static_cast<int>(n)), static_cast<int>(n));
  }
};

// One bundle over the whole plane: the values of all rows end to end, cut into batches by
// batch_ends. In pass 2, remaining counts the values of the last written batch that no row has
// used yet, and finished is set once the closing zero count is out.
struct Writer {
  std::vector<uint16_t> values;
  std::vector<size_t> batch_ends;  // value index one past each closed batch
  uint32_t count_width = 0;
  // Trees.
  uint32_t codes[16] = {}, code_lengths[16] = {};
  // Pass 2.
  size_t next_batch = 0;
  uint64_t remaining = 0;
  bool finished = false;
  uint32_t bits = 0, coded = 0;

  void Add(uint32_t v) { values.push_back(static_cast<uint16_t>(v)); }
  void CloseBatch() {
    size_t start = batch_ends.empty() ? 0 : batch_ends.back();
    // An empty batch is never recorded, because a count of 0 in the stream ends the bundle.
    if (values.size() > start) batch_ends.push_back(values.size());
  }
  size_t BatchStart(size_t b) const { return b == 0 ? 0 : batch_ends[b - 1]; }
};

// Symbols of a types batch under the repeat rule (previous value starts at 0).
template <class Fn>
void TypeSymbols(const uint16_t* v, size_t n, Fn&& emit) {
  uint32_t last = 0;
  for (size_t i = 0; i < n;) {
    if (v[i] != last) {
      last = v[i];
      emit(last);
      ++i;
      continue;
    }
    size_t run = 0;
    while (i + run < n && v[i + run] == last) ++run;
    i += run;
    // Symbols 12, 13, 14 and 15 repeat the last value 4, 8, 12 and 32 times. Each threshold lies
    // one above its length, so one to four plain copies end the run: 45 repeats give 15, 14 and
    // one copy; 32 repeats give 14, 14, 12 and four copies.
    while (run > 32) {
      emit(15);
      run -= 32;
    }
    while (run >= 13) {
      emit(14);
      run -= 12;
    }
    if (run >= 9) {
      emit(13);
      run -= 8;
    }
    if (run >= 5) {
      emit(12);
      run -= 4;
    }
    for (; run; --run) emit(last);
  }
}

// The caller passes the stored form of zero, which is 16 for the biased motion offsets and 0 for
// the other bundles.
bool AllZero(const uint16_t* v, size_t n, uint32_t zero) {
  for (size_t i = 0; i < n; ++i)
    if (v[i] != zero) return false;
  return true;
}

bool AllEqual(const uint16_t* v, size_t n) {
  for (size_t i = 1; i < n; ++i)
    if (v[i] != v[0]) return false;
  return true;
}

// Values one row of blocks gives a bundle.
struct RowValues {
  std::vector<uint16_t> values;
  void Add(uint32_t v) { values.push_back(static_cast<uint16_t>(v)); }
};

// Pass 1 for a pair of block rows (an even row and the odd one below it, which a 16 x 16 block
// of the even row reaches into): the values of each bundle and the blocks' own bit fields, and
// the reconstruction of the rows. Pairs touch disjoint rows, so they can run at once.
struct RowCoder {
  const BlockRecord* blocks;
  // Must not share memory with ref: motion may read ref in rows that another pair is writing here
  // at the same moment.
  uint8_t* recon;
  uint32_t w, h;
  const uint8_t* ref;
  const uint8_t* src;
  RowValues wr[9];
  // Bits that bypass the bundles. They must be queued in block order, since WritePlane copies them
  // unchanged behind the batches that fall due at this row.
  FieldBits fields;
  bool failed = false;

  void Block8(const uint8_t* from, ptrdiff_t pitch, uint8_t out[64]) {
    for (int r = 0; r < 8; ++r) memcpy(out + 8 * r, from + r * pitch, 8);
  }
  void Put8(const uint8_t b[64], uint32_t x, uint32_t y) {
    for (int r = 0; r < 8; ++r) memcpy(recon + size_t{y + r} * w + x, b + 8 * r, 8);
  }
  void Put16(const uint8_t b[64], uint32_t x, uint32_t y) { DoubleBlock(b, recon + size_t{y} * w + x, w); }

  bool Prediction(const BlockRecord& b, uint32_t x, uint32_t y, uint8_t pred[64]) {
    const int dx = b.motion_x, dy = b.motion_y;
    const int64_t px = int64_t{x} + dx, py = int64_t{y} + dy;
    // The displaced block has to lie wholly inside the plane. A bad vector is refused before
    // either offset is queued.
    if (dx < -15 || dx > 15 || dy < -15 || dy > 15 || px < 0 || py < 0 || px + 8 > w || py + 8 > h)
      return false;
    Block8(ref + size_t(py) * w + size_t(px), w, pred);
    // The bias of 16 keeps the stored offsets unsigned, from 1 to 31, with 16 for no motion;
    // WriteBatch takes it off again.
    wr[kWriterOffsetsX].Add(static_cast<uint32_t>(dx + 16));
    wr[kWriterOffsetsY].Add(static_cast<uint32_t>(dy + 16));
    return true;
  }

  // Codes the block as runs along one of 16 scan orders. BuildRunBlock first makes the
  // approximated block in out; the runs are then read from out and not from the source, so the
  // coded pixels and the reconstruction agree.
  void Runs(const uint8_t block[64], uint32_t parameter, uint8_t out[64]) {
    const int scan = static_cast<int>(parameter >> 8) & 15;
    BuildRunBlock(block, scan, static_cast<int>(parameter & 255), out);
    uint8_t p[64];
    for (int k = 0; k < 64; ++k) p[k] = out[VideoRunScans[scan][k]];
    fields.Put(static_cast<uint32_t>(scan), 4);
    int i = 0;
    while (i < 63) {
      int len = 1;
      // A set flag means one colour repeated, a clear flag means len separate colours. Either kind
      // covers at most 16 pixels, so len - 1 fits the 16 symbols of the runs tree.
      if (p[i] == p[i + 1]) {
        while (len < 16 && i + len < 64 && p[i + len] == p[i]) ++len;
        fields.Put(1, 1);
        wr[kWriterColours].Add(p[i]);
        wr[kWriterRuns].Add(static_cast<uint32_t>(len - 1));
      } else {
        // The literal piece stops in front of the next equal pair, which is cheaper as a run. For
        // pixels B C D D it takes B and C (length value 1) and leaves D D to the next turn.
        for (int j = i + 1; len < 16 && j < 64; ++j) {
          if (j == 63 || p[j] != p[j + 1]) {
            ++len;
          } else {
            break;
          }
        }
        fields.Put(0, 1);
        wr[kWriterRuns].Add(static_cast<uint32_t>(len - 1));
        for (int k = 0; k < len; ++k) wr[kWriterColours].Add(p[i + k]);
      }
      i += len;
    }
    // A single pixel left at the end is implied, so it gets a colour but neither flag nor length.
    // When the last piece already reached 64 there is nothing to add.
    if (i == 63) wr[kWriterColours].Add(p[63]);
  }

  void Intra(const uint8_t block[64], uint32_t level, uint8_t out[64]) {
    int32_t c[64];
    int16_t q[64];
    ForwardDct8(block, c);
    QuantizeBlock(static_cast<int>(level & 15), q, c);
    // The first DC of a batch is written in 11 unsigned bits, so the value is held within 0 to
    // 2047 before it is both queued and reconstructed.
    if (q[0] < 0) q[0] = 0;
    if (q[0] > 2047) q[0] = 2047;
    wr[kWriterIntraDc].Add(static_cast<uint16_t>(q[0]));
    PutCoefficients(q, level);
    VideoIdctPut(q, VideoIntraQuant[level & 15], out, 8);
  }

  // Queues the coefficient bits and then the 4-bit level. They are coded into a scratch buffer
  // first, because EncodeDctCoefficients writes to a VideoBitWriter and not to FieldBits.
  void PutCoefficients(const int16_t q[64], uint32_t level) {
    uint8_t buf[1024];  // far more than 63 coefficients can take
    VideoBitWriter bw;
    BitWriterInit(&bw, buf, sizeof buf);
    EncodeDctCoefficients(q, &bw);
    // Taken before the writer is finished, so that only the coefficient bits themselves are
    // copied.
    const uint64_t n = BitWriterBits(&bw);
    BitWriterFinish(&bw);
    failed |= bw.overflow != 0;
    fields.PutFrom(buf, n);
    fields.Put(level & 15, 4);
  }

  // Two-colour block: each pixel takes the nearer of lo and hi, and 8 bytes mark which one, with
  // bit j for column j.
  void Pattern(const uint8_t block[64], uint32_t parameter, uint8_t out[64]) {
    const int lo = static_cast<int>(parameter & 255), hi = static_cast<int>((parameter >> 8) & 255);
    bool is_lo[64];
    int nlo = 0;
    for (int i = 0; i < 64; ++i) {
      const int x = block[i];
      // The comparison is strict, so a tie goes to hi: with lo 10 and hi 20, a pixel of 15 becomes
      // 20.
      is_lo[i] = (lo > x ? lo - x : x - lo) < (hi > x ? hi - x : x - hi);
      nlo += is_lo[i];
      out[i] = static_cast<uint8_t>(is_lo[i] ? lo : hi);
    }
    // Set bits mark the rarer colour, so at most 32 are set. The first colour queued belongs to
    // clear bits and the second to set bits: with 40 lo pixels the order is lo, hi and the 24 hi
    // pixels are marked.
    const bool mark_hi = nlo > 31;
    wr[kWriterColours].Add(static_cast<uint32_t>(mark_hi ? lo : hi));
    wr[kWriterColours].Add(static_cast<uint32_t>(mark_hi ? hi : lo));
    for (int r = 0; r < 8; ++r) {
      uint32_t byte = 0;
      for (int j = 0; j < 8; ++j)
        if (is_lo[8 * r + j] != mark_hi) byte |= 1u << j;
      wr[kWriterPatterns].Add(byte);
    }
  }

  void Raw(const uint8_t block[64], uint8_t out[64]) {
    for (int i = 0; i < 64; ++i) wr[kWriterColours].Add(block[i]);
    memcpy(out, block, 64);
  }

  // Pass 1 for one block; returns false on records the bitstream cannot carry.
  bool CodeBlock(uint32_t bx, uint32_t by, uint32_t* advance) {
    const uint32_t bw = w / 8;
    const BlockRecord& b = blocks[size_t{by} * bw + bx];
    const uint32_t x = 8 * bx, y = 8 * by;
    uint8_t source[64], out[64], pred[64];
    Block8(src + size_t{y} * w + x, w, source);
    *advance = 1;
    uint32_t type = b.chosen_type;
    // Motion, residue and inter blocks predict from the displaced reference (and take their
    // offsets); a residue of zero has no coded form, so such a block is a plain motion block.
    const bool moves = type == kBlockMotion || type == kBlockResidue || type == kBlockInter;
    if (moves && !Prediction(b, x, y, pred)) return false;
    if (type == kBlockResidue && memcmp(source, pred, 64) == 0) type = kBlockMotion;
    wr[kWriterTypes].Add(type);
    switch (type) {
      case kBlockSkip:
        Block8(ref + size_t{y} * w + x, w, out);
        break;
      case kBlockDouble: {
        if (bx + 1 >= bw || x + 16 > w) return false;
        *advance = 2;
        // Only the type is queued for this row. The pixels are already in recon, which holds
        // because a pair codes its even row first.
        if (by & 1) {
          // Lower half of a 16 x 16 block: the upper row wrote it.
          const BlockRecord& above = blocks[size_t{by - 1} * bw + bx];
          if (above.chosen_type != kBlockDouble) return false;
          return true;
        }
        if (y + 16 > h) return false;
        // The record to the right is covered by this block, so its chosen_type carries the sub
        // type, while the parameter still comes from this record.
        const uint32_t sub = blocks[size_t{by} * bw + bx + 1].chosen_type;
        const BlockRecord& below = blocks[size_t{by + 1} * bw + bx];
        // Both rows check each other, since each queues its own type and both must step over the
        // same two columns.
        if (below.chosen_type != kBlockDouble) return false;
        uint8_t half[64];
        // The block is coded at half size: the 16 x 16 source shrinks to 8 x 8, goes through the
        // ordinary block coders, and Put16 doubles the result.
        ReduceArea(src + size_t{y} * w + x, w, half);
        switch (sub) {
          case kBlockRun: Runs(half, b.chosen_parameter, out); break;
          case kBlockIntra: Intra(half, b.chosen_parameter, out); break;
          case kBlockFill: memset(out, static_cast<int>(b.chosen_parameter & 255), 64); wr[kWriterColours].Add(b.chosen_parameter & 255); break;
          case kBlockPattern: Pattern(half, b.chosen_parameter, out); break;
          case kBlockRaw: Raw(half, out); break;
          default: return false;
        }
        wr[kWriterSubTypes].Add(sub);
        Put16(out, x, y);
        return true;
      }
      case kBlockMotion:
        memcpy(out, pred, 64);
        break;
      case kBlockRun:
        Runs(source, b.chosen_parameter, out);
        break;
      case kBlockResidue: {
        int8_t diff[64];
        // Differences wrap modulo 256 and the addition below wraps back: source 250 over
        // prediction 10 gives -16, and 10 - 16 is 250 again as a byte.
        for (int i = 0; i < 64; ++i) diff[i] = static_cast<int8_t>(source[i] - pred[i]);
        uint8_t buf[1024];
        uint32_t ends[1024], updates = 0;
        VideoBitWriter bw8;
        BitWriterInit(&bw8, buf, sizeof buf);
        EncodeResidue(diff, &bw8, ends, &updates);
        const uint32_t n = b.chosen_parameter & 127;
        // The whole residue is encoded, then cut at the bit position recorded for a budget of n
        // updates. With no more than n updates all the bits are kept.
        const uint64_t cut = updates > n ? ends[n] : BitWriterBits(&bw8);
        const size_t used = BitWriterFinish(&bw8);
        if (bw8.overflow) return false;
        fields.Put(n, 7);
        fields.PutFrom(buf, cut);
        VideoBitReader r;
        // The reconstruction comes from reading the bits back with the same budget n, so recon
        // includes the loss caused by the cut.
        VideoBitReaderInit(&r, buf, used, 0);
        int8_t residue[64];
        ReadResidueBlock(residue, r, n);
        for (int i = 0; i < 64; ++i) out[i] = static_cast<uint8_t>(pred[i] + residue[i]);
        break;
      }
      case kBlockIntra:
        Intra(source, b.chosen_parameter, out);
        break;
      case kBlockFill:
        memset(out, static_cast<int>(b.chosen_parameter & 255), 64);
        wr[kWriterColours].Add(b.chosen_parameter & 255);
        break;
      case kBlockInter: {
        int8_t diff[64];
        for (int i = 0; i < 64; ++i) diff[i] = static_cast<int8_t>(source[i] - pred[i]);
        int32_t c[64];
        int16_t q[64];
        ForwardDctResidue8(diff, c);
        QuantizeBlockInter(static_cast<int>(b.chosen_parameter & 15), q, c);
        // Clamped before it is queued and before the inverse transform, so the reconstruction uses
        // the value that is sent.
        q[0] = ClampInterDc(q[0]);
        wr[kWriterInterDc].Add(static_cast<uint16_t>(q[0]));
        PutCoefficients(q, b.chosen_parameter);
        memcpy(out, pred, 64);
        VideoIdctAdd(q, b.chosen_parameter & 15, out, 8, pred);
        break;
      }
      case kBlockPattern:
        Pattern(source, b.chosen_parameter, out);
        break;
      case kBlockRaw:
        Raw(source, out);
        break;
      default:
        return false;
    }
    Put8(out, x, y);
    return true;
  }

};

// Pass 2: the trees and the batches of the whole plane.
struct Encoder {
  Writer wr[9];
  // Colour trees: 16 contexts and the low nibble.
  uint32_t colour_codes[17][16] = {}, colour_lengths[17][16] = {};

  // Histograms of the symbols each tree will code, from the closed batches.
  void Trees(VideoBitWriter* out) {
    // The counts must follow the same choices as WriteBatch: a batch sent in its short form adds
    // no symbols here, or just one colour. If the two drift apart, the trees no longer fit the
    // symbols written.
    uint32_t hist[9][16] = {};
    uint32_t colour_hist[17][16] = {};
    for (int k : {kWriterTypes, kWriterSubTypes}) {
      Writer& x = wr[k];
      for (size_t b = 0; b < x.batch_ends.size(); ++b) {
        const uint16_t* v = x.values.data() + x.BatchStart(b);
        const size_t n = x.batch_ends[b] - x.BatchStart(b);
        if (AllZero(v, n, 0)) continue;
        TypeSymbols(v, n, [&](uint32_t s) { ++hist[k][s]; });
      }
    }
    {
      Writer& x = wr[kWriterColours];
      // The context is the high nibble of the previous coded colour and runs on across batches, as
      // colour_prev does. Colours 0x35 and 0x3A at the start count high nibble 3 under context 0,
      // then 3 under context 3.
      uint32_t prev = 0;
      for (size_t b = 0; b < x.batch_ends.size(); ++b) {
        const uint16_t* v = x.values.data() + x.BatchStart(b);
        const size_t n = x.batch_ends[b] - x.BatchStart(b);
        const size_t m = AllEqual(v, n) ? 1 : n;
        for (size_t i = 0; i < m; ++i) {
          ++colour_hist[prev][v[i] >> 4];
          ++colour_hist[16][v[i] & 15];
          prev = v[i] >> 4;
        }
      }
    }
    // Patterns have no short form, so every value counts, as two nibbles.
    for (uint16_t v : wr[kWriterPatterns].values) {
      ++hist[kWriterPatterns][v & 15];
      ++hist[kWriterPatterns][v >> 4];
    }
    for (int k : {kWriterOffsetsX, kWriterOffsetsY, kWriterRuns}) {
      Writer& x = wr[k];
      const uint32_t zero = k == kWriterRuns ? 0 : 16;
      for (size_t b = 0; b < x.batch_ends.size(); ++b) {
        const uint16_t* v = x.values.data() + x.BatchStart(b);
        const size_t n = x.batch_ends[b] - x.BatchStart(b);
        if (AllZero(v, n, zero)) continue;
        for (size_t i = 0; i < n; ++i) {
          // Only the magnitude has a symbol, as the sign is a separate bit: a stored 13 is offset
          // -3 and counts as 3.
          const int s = k == kWriterRuns ? v[i] : (v[i] >= 16 ? v[i] - 16 : 16 - v[i]);
          ++hist[k][s];
        }
      }
    }
    auto code = [&](const uint32_t counts[16], uint32_t codes[16], uint32_t lengths[16]) {
      uint32_t c[16];
      uint8_t l[16];
      CodeSymbols16(out, counts, c, l);
      for (int s = 0; s < 16; ++s) {
        codes[s] = c[s];
        lengths[s] = l[s];
      }
    };
    // The order of these calls is the order of the trees in the stream. The two DC bundles have no
    // tree, as their values go out as plain bits.
    code(hist[kWriterTypes], wr[kWriterTypes].codes, wr[kWriterTypes].code_lengths);
    code(hist[kWriterSubTypes], wr[kWriterSubTypes].codes, wr[kWriterSubTypes].code_lengths);
    for (int k = 0; k < 17; ++k) code(colour_hist[k], colour_codes[k], colour_lengths[k]);
    for (int k : {kWriterPatterns, kWriterOffsetsX, kWriterOffsetsY, kWriterRuns})
      code(hist[k], wr[k].codes, wr[k].code_lengths);
  }

  uint32_t colour_prev = 0;

  // Writes the next batch of writer k (or the closing zero count).
  void WriteBatch(int k, VideoBitWriter* out) {
    Writer& x = wr[k];
    const uint64_t before = BitWriterBits(out);
    // No batches are left, so a zero count closes the bundle. The finished flag keeps later rows
    // from writing it again.
    if (x.next_batch >= x.batch_ends.size()) {
      PutBits(out, 0, static_cast<int>(x.count_width));
      x.finished = true;
      x.bits += static_cast<uint32_t>(BitWriterBits(out) - before);
      return;
    }
    const size_t start = x.BatchStart(x.next_batch);
    const size_t n = x.batch_ends[x.next_batch] - start;
    const uint16_t* v = x.values.data() + start;
    ++x.next_batch;
    x.remaining = n;
    x.coded += static_cast<uint32_t>(n);
    PutBits(out, static_cast<uint32_t>(n), static_cast<int>(x.count_width));
    auto sym = [&](uint32_t s) { PutBits(out, x.codes[s], static_cast<int>(x.code_lengths[s])); };
    switch (k) {
      case kWriterTypes:
      case kWriterSubTypes:
        // A batch of zeros shrinks to a flag and a 4-bit zero. Otherwise a clear flag comes before
        // the symbols.
        if (AllZero(v, n, 0)) {
          PutBits(out, 1, 1);
          PutBits(out, 0, 4);
        } else {
          PutBits(out, 0, 1);
          TypeSymbols(v, n, sym);
        }
        break;
      case kWriterRuns:
        if (AllZero(v, n, 0)) {
          PutBits(out, 1, 1);
          PutBits(out, 0, 4);
        } else {
          PutBits(out, 0, 1);
          for (size_t i = 0; i < n; ++i) sym(v[i]);
        }
        break;
      case kWriterOffsetsX:
      case kWriterOffsetsY:
        if (AllZero(v, n, 16)) {
          PutBits(out, 1, 1);
          PutBits(out, 0, 4);
        } else {
          PutBits(out, 0, 1);
          for (size_t i = 0; i < n; ++i) {
            const int d = static_cast<int>(v[i]) - 16;
            sym(static_cast<uint32_t>(d < 0 ? -d : d));
            if (d) PutBits(out, d < 0, 1);
          }
        }
        break;
      case kWriterColours: {
        // When all colours of the batch are equal, one colour stands for the whole count, and the
        // context moves on by that one colour only.
        const bool fill = AllEqual(v, n);
        PutBits(out, fill, 1);
        for (size_t i = 0, m = fill ? 1 : n; i < m; ++i) {
          const uint32_t hn = v[i] >> 4, ln = v[i] & 15;
          PutBits(out, colour_codes[colour_prev][hn], static_cast<int>(colour_lengths[colour_prev][hn]));
          PutBits(out, colour_codes[16][ln], static_cast<int>(colour_lengths[16][ln]));
          colour_prev = hn;
        }
        break;
      }
      case kWriterPatterns:
        for (size_t i = 0; i < n; ++i) {
          sym(v[i] & 15);
          sym(v[i] >> 4);
        }
        break;
      case kWriterIntraDc:
      case kWriterInterDc: {
        const bool inter = k == kWriterInterDc;
        // Values are stored as uint16_t, so an inter DC has to pass through int16_t to get its
        // sign back.
        auto value = [&](size_t i) { return inter ? static_cast<int>(static_cast<int16_t>(v[i])) : static_cast<int>(v[i]); };
        const int first = value(0);
        if (inter) {
          PutBits(out, static_cast<uint32_t>(first < 0 ? -first : first), 10);
          if (first) PutBits(out, first < 0, 1);
        } else {
          PutBits(out, static_cast<uint32_t>(first), 11);
        }
        int prev = first;
        // After the first value come differences in groups of up to 8, each group with a 4-bit
        // width. Intra DCs 100, 103, 98 take 11 bits for 100, then width 3 and the differences 3
        // and -5 at 3 bits plus a sign: 23 bits in all. Within the clamped DC ranges a difference
        // needs at most 11 bits, so the width fits its field.
        for (size_t g = 1; g < n; g += 8) {
          const size_t e = g + 8 < n ? g + 8 : n;
          int width = 0;
          int p = prev;
          for (size_t i = g; i < e; ++i) {
            const int d = value(i) - p;
            p = value(i);
            const int l = BitLength(static_cast<uint32_t>(d < 0 ? -d : d));
            if (l > width) width = l;
          }
          PutBits(out, static_cast<uint32_t>(width), 4);
          for (size_t i = g; i < e; ++i) {
            const int d = value(i) - prev;
            prev = value(i);
            // Width 0 means the whole group repeats the previous value and nothing follows.
            if (width) {
              PutBits(out, static_cast<uint32_t>(d < 0 ? -d : d), width);
              if (d) PutBits(out, d < 0, 1);
            }
          }
        }
        break;
      }
    }
    x.bits += static_cast<uint32_t>(BitWriterBits(out) - before);
  }
};

}  // namespace

namespace {

// The rows of one plane after pass 1.
struct PlaneRows {
  std::vector<RowCoder> row;
  bool failed = false;
};

// Pass 2 of one plane: gathers the rows' values into batches and writes the trees, the batches
// and the fields.
int64_t WritePlane(const PlaneJob& job, const std::vector<RowCoder>& row) {
  const uint32_t width = job.width, bw = width / 8, rows = job.height / 8;
  Encoder e{};
  const uint32_t k_per_block[9] = {1, 1, 64, 8, 1, 1, 1, 1, 48};
  // Batches close only at row ends, so one can hold 511 waiting values plus a full row. At width
  // 640 a row has 80 blocks: types reach 80 + 511 = 591 and take 10 bits, colours 5120 + 511 =
  // 5631 and take 13.
  for (int k = 0; k < 9; ++k)
    e.wr[k].count_width = CountWidth(k == kWriterSubTypes ? width / 16 + 511 : bw * k_per_block[k] + 511);
  for (uint32_t by = 0; by < rows; ++by) {
    for (int k = 0; k < 9; ++k) {
      Writer& x = e.wr[k];
      const std::vector<uint16_t>& v = row[by].wr[k].values;
      x.values.insert(x.values.end(), v.begin(), v.end());
      const size_t start = x.batch_ends.empty() ? 0 : x.batch_ends.back();
      // Closing only between rows keeps each row's values of a bundle within one batch, which the
      // loop over rows below depends on.
      if (x.values.size() - start >= 512) x.CloseBatch();
    }
  }
  for (Writer& x : e.wr) x.CloseBatch();
  for (Writer& x : e.wr) {
    // A count too large for its field fails the plane. This matters for wide planes: at width 4096
    // a colour batch may reach 33279 values, while the field stops at 15 bits.
    for (size_t b = 0; b < x.batch_ends.size(); ++b)
      if (x.batch_ends[b] - x.BatchStart(b) >= (size_t{1} << x.count_width)) return -1;
  }

  VideoBitWriter w;
  BitWriterInit(&w, job.out, job.out_capacity);
  e.Trees(&w);
  for (uint32_t by = 0; by < rows; ++by) {
    for (int k = 0; k < 9; ++k) {
      Writer& x = e.wr[k];
      // The next batch is written at the start of the first row after the previous one is used up,
      // even if this row takes nothing from it. A batch that lasts to the final row therefore gets
      // no closing count.
      if (!x.finished && x.remaining == 0) e.WriteBatch(k, &w);
      const size_t taken = row[by].wr[k].values.size();
      if (taken > x.remaining) return -1;
      x.remaining -= taken;
    }
    const FieldBits& f = row[by].fields;
    VideoBitSource s{f.bytes.data(), 0, f.bits};
    AppendBits(&w, &s, f.bits);
    if (w.overflow) return -1;
  }
  const size_t bytes = BitWriterFinish(&w);
  if (w.overflow) return -1;
  if (job.totals) {
    for (int k = 0; k < 9; ++k) {
      job.totals->bits[k] = e.wr[k].bits;
      job.totals->values[k] = e.wr[k].coded;
    }
    job.totals->pattern_bytes = e.wr[kWriterPatterns].coded;
  }
  return static_cast<int64_t>(bytes);
}

// Calls routine(i) for i in [0, count) on the pool (on this thread without one); false when
// memory ran out in a call.
template <class Fn>
bool RunAll(WorkerPool* pool, uint32_t count, Fn&& routine) {
  // Set from any thread. A call that runs out of memory does not stop the others.
  std::atomic<bool> no_memory{false};
  auto guarded = [&](uint32_t i) {
    try {
      // Caught here so that running out of memory does not throw out of the callback into the
      // pool.
      routine(i);
    } catch (const std::bad_alloc&) {
      no_memory.store(true, std::memory_order_relaxed);
    }
  };
  if (pool && count > 1) {
    pool->Run(count, guarded);
  } else {
    for (uint32_t i = 0; i < count; ++i) guarded(i);
  }
  return !no_memory.load();
}

}  // namespace

void EncodePlanes(PlaneJob* jobs, uint32_t count, WorkerPool* pool) {
  std::vector<PlaneRows> planes;
  // Running sum of row pairs: plane p owns the pair numbers from first_pair[p] up to, but not
  // including, first_pair[p + 1].
  std::vector<uint32_t> first_pair(count + 1, 0);
  try {
    planes.resize(count);
    for (uint32_t p = 0; p < count; ++p) {
      PlaneJob& j = jobs[p];
      // Stays in place unless pass 2 stores a size, so the early exits below need no clean-up.
      j.result = -1;
      uint32_t pairs = 0;
      if (!j.out || !j.blocks || !j.recon || !j.reference || !j.source || j.width % 8 ||
          j.height % 8 || !j.width) {
        // A refused plane keeps zero pairs, so pass 1 passes it over while the other planes go on.
        planes[p].failed = true;
      } else {
        planes[p].row.resize(j.height / 8);
        for (RowCoder& r : planes[p].row) {
          r.blocks = j.blocks;
          r.recon = j.recon;
          r.w = j.width;
          r.h = j.height;
          r.ref = j.reference;
          r.src = j.source;
        }
        // An odd last row forms a pair of its own: 5 rows make 3 pairs.
        pairs = (j.height / 8 + 1) / 2;
      }
      first_pair[p + 1] = first_pair[p] + pairs;
    }
  } catch (const std::bad_alloc&) {
    return;
  }
  // Pass 1 of every plane by pairs of rows in one pass; a failed row stops its pair.
  const bool pass1 = RunAll(pool, first_pair[count], [&](uint32_t pair) {
    // Finds the plane of a global pair number. With planes of 5 and 2 rows first_pair is 0, 3, 4,
    // so pair 3 is pair 0 of the second plane. Planes without pairs are stepped over.
    uint32_t p = 0;
    while (pair >= first_pair[p + 1]) ++p;
    pair -= first_pair[p];
    std::vector<RowCoder>& row = planes[p].row;
    const uint32_t rows = jobs[p].height / 8, bw = jobs[p].width / 8;
    // The even row must come first, because it writes the lower halves of its 16 x 16 blocks.
    for (uint32_t by = 2 * pair; by < rows && by < 2 * pair + 2; ++by) {
      RowCoder& r = row[by];
      for (uint32_t bx = 0; bx < bw;) {
        uint32_t advance = 1;
        if (!r.CodeBlock(bx, by, &advance)) r.failed = true;
        if (r.failed) return;
        bx += advance;
      }
    }
  });
  if (!pass1) return;
  // The planes' pass 2 side by side.
  RunAll(pool, count, [&](uint32_t p) {
    // One failed row drops the whole plane, but not the others.
    if (planes[p].failed) return;
    for (const RowCoder& r : planes[p].row)
      if (r.failed) return;
    jobs[p].result = WritePlane(jobs[p], planes[p].row);
  });
}

int64_t EncodePlane(uint8_t* out, size_t out_capacity, const BlockRecord* blocks,
                    uint8_t* recon, uint32_t width, uint32_t height, const uint8_t* reference,
                    const uint8_t* source, PlaneCodingTotals* totals, WorkerPool* pool) {
  PlaneJob job = {out, out_capacity, blocks, recon, width, height, reference, source, totals, -1};
  EncodePlanes(&job, 1, pool);
  return job.result;
}
