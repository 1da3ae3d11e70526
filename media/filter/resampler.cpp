/*
 * Resizes a frame in two passes, weighing source pixels along rows first and then along columns,
 * and plans the sizes of a frame's smoothing and scaling stages. Creation turns a kernel and four
 * sizes into tap tables for each axis; applying walks those tables and evaluates no kernel. Drive
 * holds the order of work, and the parts that depend on depth or processor reach it as callables
 * sharing one layout, four doubles per column. Sums stay unrounded between the passes and become
 * bytes only in the column step. Padding and the ring's span are read from finished tap tables, so
 * creation builds those first.
 */
#include "media/filter/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/alloc.h"
#include "platform/cpu.h"

namespace jexmedia {

// The two pieces meet at x = 1, where both give 1/18, and the outer one reaches 0 at x = 2. The
// outer piece dips below zero (about -0.035 at 1.5), so weighted sums can leave 0..255 and
// ChannelOf has to clamp them.
double ResampleFilterCubic(double x) {
  x = std::fabs(x);
  if (x < 1.0) return 7.0 / 6.0 * x * x * x - 2.0 * x * x + 8.0 / 9.0;
  if (x < 2.0) return -7.0 / 18.0 * x * x * x + 2.0 * x * x - 10.0 / 3.0 * x + 16.0 / 9.0;
  return 0.0;
}

double ResampleFilterTriangle(double x) {
  x = std::fabs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}

// The half-open interval gives a position midway between two samples to one of them: at c = 0.5,
// sample 0 (distance 0.5) weighs 1 and sample 1 (distance -0.5) weighs 0.
double ResampleFilterBox(double x) { return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0; }

namespace {

struct KernelInfo {
  ResampleKernel fn;
  double support;
};

bool KernelOf(uint32_t type, KernelInfo* k) {
  switch (type) {
    case kScaleCubic: *k = {ResampleFilterCubic, 2.0}; return true;
    case kScaleTriangle: *k = {ResampleFilterTriangle, 1.0}; return true;
    case kScaleBox: *k = {ResampleFilterBox, 0.5}; return true;
    default: return false;
  }
}

// Maps first sample to first and last to last: 5 in and 9 out give 8 / 4 = 2, so output 8 lands on
// input 4. With a single sample on either side that ratio would be zero or divide by zero, so the
// plain size ratio is used. in_count must not be 0.
double AxisScale(uint32_t out_count, uint32_t in_count) {
  if (in_count == 1 || out_count == 1) return static_cast<double>(out_count) / in_count;
  return static_cast<double>(out_count - 1) / (in_count - 1);
}

// Mirror without repeating the edge sample.
int32_t Mirror(int64_t j, uint32_t n) {
  // With n = 5, -1 gives 1 and 5 gives 3. The remainder keeps the result within 0..n-1 even when a
  // wide kernel reaches more than a whole length outside; with n = 1 it is always 0.
  if (j < 0) return static_cast<int32_t>((-j) % n);
  if (j >= n) return static_cast<int32_t>(n - 1 - (j - n + 1) % n);
  return static_cast<int32_t>(j);
}

// s <= 0 gives 0 and s >= 254.5 gives 255; between, s + 0.499999 truncated: the nearest
// integer with halves rounded down.
inline uint32_t ChannelOf(double s) {
  if (s <= 0.0) return 0;
  // Without this case 254.5 would become 254.999999 and truncate to 254. The two limits also keep
  // each channel within its byte when the caller packs four of them.
  if (s >= 254.5) return 255;
  return static_cast<uint32_t>(s + 0.499999);
}

}  // namespace

// An upper bound on the integers within the kernel's reach. Shrinking 8 to 4 with support 2 gives
// d = 3/7 and ceil(10.33) = 11 taps; enlarging with support 2 gives 5.
uint32_t ResampleRoom(uint32_t out_count, uint32_t in_count, double support) {
  if (out_count == 0 || in_count == 0) return 0;
  const double d = AxisScale(out_count, in_count);
  if (d < 1.0) return static_cast<uint32_t>(std::ceil(2.0 * (support / d) + 1.0));
  return static_cast<uint32_t>(std::lround(2.0 * support + 1.0));
}

void ResampleBuildContributions(uint32_t out_count, uint32_t in_count, ResampleKernel kernel,
                                double support, uint32_t room, uint32_t* counts,
                                ResampleTap* taps) {
  const double d = AxisScale(out_count, in_count);
  const bool shrink = d < 1.0;
  // When shrinking, the kernel is stretched to cover 1 / d times as many source samples, so that
  // samples between output positions still contribute.
  const double w = shrink ? support / d : support;
  for (uint32_t i = 0; i < out_count; ++i) {
    const double c = i / d;
    ResampleTap* t = taps + static_cast<uint64_t>(i) * room;
    uint32_t n = 0;
    double sum = 0.0;
    // The range may start below 0 or end past the input; Mirror folds such positions back, so one
    // source index can appear in several taps. Enlarging 3 to 5 with the triangle, output 0 has
    // positions -1, 0, 1 and indices 1, 0, 1.
    const int64_t lo = static_cast<int64_t>(std::ceil(c - w));
    const int64_t hi = static_cast<int64_t>(std::floor(c + w));
    for (int64_t j = lo; j <= hi && n < room; ++j) {
      const double weight = shrink ? d * kernel((c - j) * d) : kernel(c - j);
      t[n].weight = weight;
      t[n].index = Mirror(j, in_count);
      sum += weight;
      ++n;
    }
    if (n == 0 || sum == 0.0) {  // nothing under the kernel: take the nearest sample
      t[0].weight = 1.0;
      t[0].index = Mirror(std::llround(c), in_count);
      n = 1;
      sum = 1.0;
    }
    // Dividing by the sum keeps a flat area at its own value. The fallback above ensures that the
    // sum is not zero and that each count is at least 1, which PadTaps and SpanOf rely on.
    for (uint32_t k = 0; k < n; ++k) t[k].weight /= sum;
    counts[i] = n;
  }
}

namespace {

// Fills the taps after each sample's count with weight 0 on its last index, up to the largest
// count; returns that count.
uint32_t PadTaps(const ResampleAxis& a) {
  uint32_t most = 0;
  for (uint32_t i = 0; i < a.out_count; ++i) most = std::max(most, a.counts[i]);
  for (uint32_t i = 0; i < a.out_count; ++i) {
    ResampleTap* t = a.taps + uint64_t{i} * a.room;
    // The repeated index is a real source position, so a kernel that reads `most` taps for each
    // column still loads a valid pixel. `most` cannot exceed `room`, so padding stays inside the
    // sample's own slots.
    for (uint32_t k = a.counts[i]; k < most; ++k) t[k] = {0.0, t[a.counts[i] - 1].index};
  }
  return most;
}

// The most source rows one output row reads: the widest range of its tap indices.
uint32_t SpanOf(const ResampleAxis& a) {
  uint32_t span = 1;
  for (uint32_t i = 0; i < a.out_count; ++i) {
    const ResampleTap* t = a.taps + uint64_t{i} * a.room;
    // Mirrored taps are not in ascending order (1, 0, 1 for instance), so both ends have to be
    // searched for rather than taken from the first and last tap.
    int32_t lo = t[0].index, hi = t[0].index;
    for (uint32_t k = 1; k < a.counts[i]; ++k) lo = std::min(lo, t[k].index), hi = std::max(hi, t[k].index);
    span = std::max(span, static_cast<uint32_t>(hi - lo) + 1);
  }
  return span;
}

}  // namespace

// Mind the parameter order: in_height comes second and in_width last, all of the same type, so a
// swapped call compiles silently.
Resampler* ResamplerCreate(uint32_t type, uint32_t in_height, uint32_t out_width,
                           uint32_t out_height, uint32_t in_width) {
  KernelInfo k;
  if (!KernelOf(type, &k)) return nullptr;
  if (!in_height || !out_width || !out_height || !in_width) return nullptr;
  const uint32_t xroom = ResampleRoom(out_width, in_width, k.support);
  const uint32_t yroom = ResampleRoom(out_height, in_height, k.support);
  // The products are taken in 64 bits so that large sizes reach the limit check below instead of
  // wrapping past it.
  const uint64_t xtaps = uint64_t{out_width} * xroom, ytaps = uint64_t{out_height} * yroom;
  const uint64_t table_bytes = (xtaps + ytaps) * sizeof(ResampleTap) + (uint64_t{out_width} + out_height) * 4;
  if (table_bytes > kResamplerMaxBytes) return nullptr;
  GroupAlloc g;
  Resampler* r = nullptr;
  ResampleTap *xt = nullptr, *yt = nullptr;
  uint32_t *xc = nullptr, *yc = nullptr;
  const double** rows = nullptr;
  g.Add(&xc, uint64_t{out_width} * 4);
  g.Add(&yc, uint64_t{out_height} * 4);
  g.Add(&xt, xtaps * sizeof(ResampleTap));
  g.Add(&yt, ytaps * sizeof(ResampleTap));
  g.Add(&rows, uint64_t{yroom} * sizeof(double*));
  // The tables and the header become one block, so freeing r releases them together; the window is
  // a separate allocation because its size depends on the finished tables.
  r = static_cast<Resampler*>(g.Commit(sizeof(Resampler)));
  if (!r) return nullptr;
  r->out_width = out_width;
  r->out_height = out_height;
  r->in_width = in_width;
  r->in_height = in_height;
  r->type = type;
  r->x = {out_width, in_width, xroom, 0, xc, xt};
  r->y = {out_height, in_height, yroom, 0, yc, yt};
  r->rows = rows;
  r->window = nullptr;
  ResampleBuildContributions(out_width, in_width, k.fn, k.support, xroom, xc, xt);
  ResampleBuildContributions(out_height, in_height, k.fn, k.support, yroom, yc, yt);
  // `most` was set to 0 above and is known only once the counts are filled in.
  r->x.most = PadTaps(r->x);
  r->y.most = PadTaps(r->y);
  // The window: `span` rows of sums for a strip as wide as fits kResampleWindowBytes.
  r->span = SpanOf(r->y);
  // Bytes one output column takes across the ring. A span of 5 gives 160, so 512 KiB holds 3276
  // columns; an output 1920 wide then needs a single strip. The minimum of 8 columns wins over the
  // window target when the span is very large.
  const uint64_t row_bytes = uint64_t{r->span} * 4 * sizeof(double);
  const uint64_t strip = std::min<uint64_t>(std::max<uint64_t>(kResampleWindowBytes / row_bytes, 8), out_width);
  r->strip = static_cast<uint32_t>(strip);
  // The size test comes first, so an oversized window is never requested. On either failure only r
  // needs freeing.
  if (table_bytes + row_bytes * strip > kResamplerMaxBytes ||
      !(r->window = static_cast<double*>(AlignedAlloc(row_bytes * strip)))) {
    AlignedFree(r);
    return nullptr;
  }
  return r;
}

void ResamplerFree(Resampler* r) {
  if (!r) return;
  // The window goes first, since its pointer is stored in the block freed next.
  AlignedFree(r->window);
  AlignedFree(r);
}

namespace {

// Horizontal sums of nb output columns over one source row, through any fetcher.
template <typename Fetch>
void RowSums(const uint8_t* row, const ResampleTap* taps, uint32_t room, const uint32_t* counts, uint32_t nb,
             double* out, Fetch fetch, const uint8_t* palette) {
  // Stops at the column's own count, so the padding taps are not read here. For depths below 32
  // the fetched top byte is 0, and so is the fourth sum.
  for (uint32_t b = 0; b < nb; ++b, out += 4) {
    const ResampleTap* t = taps + uint64_t{b} * room;
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (uint32_t k = 0; k < counts[b]; ++k) {
      const uint32_t p = fetch(row, static_cast<uint32_t>(t[k].index), palette);
      const double w = t[k].weight;
      s0 += w * (p & 255);
      s1 += w * ((p >> 8) & 255);
      s2 += w * ((p >> 16) & 255);
      s3 += w * (p >> 24);
    }
    out[0] = s0, out[1] = s1, out[2] = s2, out[3] = s3;
  }
}

// Takes `most` only to fit the kernel table's signature; RowSums works from the counts.
void RowPlain(const uint8_t* row, const ResampleTap* taps, uint32_t room, const uint32_t* counts, uint32_t,
              uint32_t nb, double* out) {
  RowSums(row, taps, room, counts, nb, out, FetchPixel32, nullptr);
}

void Row2Plain(const uint8_t* row_a, const uint8_t* row_b, const ResampleTap* taps, uint32_t room,
               const uint32_t* counts, uint32_t most, uint32_t nb, double* out_a, double* out_b) {
  RowPlain(row_a, taps, room, counts, most, nb, out_a);
  RowPlain(row_b, taps, room, counts, most, nb, out_b);
}

// Column b counts from the start of the strip, both in the rows of sums and in `out`. This is
// where values are rounded, once for both passes.
void ColumnPlain(const double* const* rows, const ResampleTap* taps, uint32_t n, uint32_t nb, uint32_t* out) {
  for (uint32_t b = 0; b < nb; ++b) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (uint32_t k = 0; k < n; ++k) {
      const double* c = rows[k] + uint64_t{b} * 4;
      const double w = taps[k].weight;
      s0 += w * c[0];
      s1 += w * c[1];
      s2 += w * c[2];
      s3 += w * c[3];
    }
    out[b] = ChannelOf(s0) | ChannelOf(s1) << 8 | ChannelOf(s2) << 16 | ChannelOf(s3) << 24;
  }
}

const ResampleKernels kPlain = {RowPlain, Row2Plain, ColumnPlain};

ResampleKernels Select() {
  return (jex::cpu_features() & jex::kCpuAvx2) ? resample_detail::kAvx2 : kPlain;
}

// Strip by strip, output rows top to bottom: the sums of each source row an output row reads
// are made into the window when first needed and kept while later rows read them.
// row_sums(y, ox0, nb, out) makes source row y's sums of output columns ox0..ox0+nb-1;
// two_rows(y, ox0, nb, out, out_next) the same for rows y and y + 1.
template <typename RowFn, typename TwoRowFn, typename ColumnFn>
void Drive(const Resampler* r, const FrameOut& dst, RowFn row_sums, TwoRowFn two_rows, ColumnFn column) {
  // `stride` counts doubles, not bytes: four channel sums per strip column. The window and r->rows
  // are written through the const Resampler, so one Resampler can serve only one call at a time.
  const uint32_t span = r->span, stride = r->strip * 4;
  for (uint32_t ox0 = 0; ox0 < r->out_width; ox0 += r->strip) {
    const uint32_t nb = std::min(r->strip, r->out_width - ox0);
    // Each strip starts with an empty window, because the sums held belong to the previous strip's
    // columns.
    uint32_t lo = 0, hi = 0;  // source rows [lo, hi) hold their sums in the window
    for (uint32_t oy = 0; oy < r->out_height; ++oy) {
      const ResampleTap* t = r->y.taps + uint64_t{oy} * r->y.room;
      const uint32_t n = r->y.counts[oy];
      uint32_t first = static_cast<uint32_t>(t[0].index), last = first;
      for (uint32_t k = 1; k < n; ++k) {
        first = std::min(first, static_cast<uint32_t>(t[k].index));
        last = std::max(last, static_cast<uint32_t>(t[k].index));
      }
      // Rows behind or far ahead of the window start it anew; otherwise it slides, and
      // hi - lo stays within span since last - first < span.
      if (first < lo || first > hi) hi = first;
      lo = first;
      // Missing rows are made in pairs, with a last odd one alone. With span 5 and rows [0, 3)
      // held, an output row reading 1..5 makes 3 and 4 together, then 5 into slot 5 % 5 = 0, over
      // row 0, which is no longer needed.
      for (; hi + 1 <= last; hi += 2)
        two_rows(hi, ox0, nb, r->window + uint64_t{hi % span} * stride, r->window + uint64_t{(hi + 1) % span} * stride);
      if (hi == last) row_sums(hi++, ox0, nb, r->window + uint64_t{last % span} * stride);
      // Pointers follow tap order, so rows[k] matches the weight of t[k]; a mirrored index simply
      // gives the same pointer twice.
      for (uint32_t k = 0; k < n; ++k) r->rows[k] = r->window + uint64_t{static_cast<uint32_t>(t[k].index) % span} * stride;
      column(r->rows, t, n, nb, dst.Pixels(oy) + ox0);
    }
  }
}

}  // namespace

const ResampleKernels& ResampleKernelsPlain() { return kPlain; }
// The null result keeps a caller from running AVX2 instructions on a processor that does not have
// them.
const ResampleKernels* ResampleKernelsAvx2() {
  return (jex::cpu_features() & jex::kCpuAvx2) ? &resample_detail::kAvx2 : nullptr;
}
const ResampleKernels& ResampleKernelsForCpu() {
  // Chosen on the first call and kept for the life of the process; later changes to the feature
  // mask have no effect here.
  static const ResampleKernels k = Select();
  return k;
}

bool ResamplerApplyWith(const ResampleKernels& k, const Resampler* r, const FrameOut& dst, const FrameRef& src) {
  // Frame sizes are not compared with the tables: src must cover in_width x in_height and dst
  // out_width x out_height.
  if (!r || !dst.rows || !src.rows || src.depth != 32) return false;
  Drive(
      r, dst,
      [&](uint32_t y, uint32_t ox0, uint32_t nb, double* out) {
        // Taps and counts are advanced to the strip's first column, since the kernels number
        // columns from 0.
        k.row(src.Row(y), r->x.taps + uint64_t{ox0} * r->x.room, r->x.room, r->x.counts + ox0, r->x.most, nb, out);
      },
      [&](uint32_t y, uint32_t ox0, uint32_t nb, double* out, double* out_next) {
        k.row2(src.Row(y), src.Row(y + 1), r->x.taps + uint64_t{ox0} * r->x.room, r->x.room, r->x.counts + ox0,
               r->x.most, nb, out, out_next);
      },
      k.column);
  return true;
}

bool ResamplerApply(const Resampler* r, const FrameOut& dst, const FrameRef& src) {
  if (!r || !dst.rows || !src.rows) return false;
  if (src.depth == 32) return ResamplerApplyWith(ResampleKernelsForCpu(), r, dst, src);
  // The body is instantiated once per depth; an unreadable depth or a missing palette returns
  // false before dst is touched.
  return WithFetcher(src, [&](auto fetch) {
    const auto one = [&](uint32_t y, uint32_t ox0, uint32_t nb, double* out) {
      RowSums(src.Row(y), r->x.taps + uint64_t{ox0} * r->x.room, r->x.room, r->x.counts + ox0, nb, out, fetch,
              src.palette);
    };
    // The column pass sees only sums, whose layout does not depend on the source depth, so the
    // plain one serves here.
    Drive(
        r, dst, one,
        [&](uint32_t y, uint32_t ox0, uint32_t nb, double* out, double* out_next) {
          one(y, ox0, nb, out);
          one(y + 1, ox0, nb, out_next);
        },
        ColumnPlain);
  });
}

bool ResamplerUpdate(Resampler** stage, uint32_t type, uint32_t in_w, uint32_t in_h,
                     uint32_t out_w, uint32_t out_h) {
  Resampler* r = *stage;
  if (r && r->in_width == in_w && r->in_height == in_h && r->out_width == out_w &&
      r->out_height == out_h)
    return true;
  // The old stage is released before the new one is built, so the two never occupy memory
  // together. The assignment that follows replaces the freed pointer even when creation fails.
  ResamplerFree(r);
  *stage = ResamplerCreate(type, in_h, out_w, out_h, in_w);
  return *stage != nullptr;
}

ScalerPlan PlanScalers(uint32_t smooth, uint32_t src_w, uint32_t src_h, uint32_t scaled_w,
                       uint32_t scaled_h, uint32_t deinterlace) {
  ScalerPlan p;
  // Returns the empty plan, with both stages off, and keeps the divisions below from dividing by
  // zero.
  if (!src_w || !src_h || !scaled_w || !scaled_h) return p;
  uint32_t hx = smooth & 0xFFFF, vy = smooth >> 16;
  // The size change in either direction, in the same 1/25600 units as the smoothing amounts: 640
  // to 320 gives 12800.
  const uint64_t dx = (scaled_w > src_w ? scaled_w - src_w : src_w - scaled_w) * uint64_t{25600} / src_w;
  const uint64_t dy = (scaled_h > src_h ? scaled_h - src_h : src_h - scaled_h) * uint64_t{25600} / src_h;
  // Smoothing no stronger than the size change itself is dropped.
  if (hx <= dx) hx = 0;
  // The forced half is applied before the comparison with dy, so a vertical size change of 50 % or
  // more still cancels it.
  if (deinterlace == 8 && vy < 12800) vy = 12800;
  if (vy <= dy) vy = 0;
  // Amounts of 100 % or more shrink to a single sample.
  if (hx > 25600) hx = 25600;
  if (vy > 25600) vy = 25600;
  if (hx || vy) {
    // Smoothing shrinks below the target size and lets the scale stage enlarge again: with source
    // and target both 640 wide and an amount of 12800, the stages go 640 to 320 to 640.
    uint32_t m = static_cast<uint32_t>(uint64_t{scaled_w} * (25600 - hx) / 25600);
    uint32_t o = static_cast<uint32_t>(uint64_t{scaled_h} * (25600 - vy) / 25600);
    if (m < 1) m = 1;
    if (o < 1) o = 1;
    p.smooth_w = m;
    p.smooth_h = o;
    p.smooth = !(m == src_w && o == src_h);
    p.scale = !(m == scaled_w && o == scaled_h);
    if (!p.smooth) {  // the scale stage then reads the source itself
      p.smooth_w = src_w;
      p.smooth_h = src_h;
    }
    return p;
  }
  // With no smoothing left, a plain resize runs as the smoothing stage alone and `scale` stays
  // false; equal sizes leave both stages off.
  if (scaled_w != src_w || scaled_h != src_h) {
    p.smooth = true;
    p.smooth_w = scaled_w;
    p.smooth_h = scaled_h;
  }
  return p;
}

}  // namespace jexmedia
