// Two-pass separable resampler with cubic, triangle and box kernels, and the plan of the
// smoothing and scaling stages of a frame.
#pragma once

#include <cstdint>

#include "media/filter/pixel.h"

namespace jexmedia {

// Bytes of source-row sums one strip of output columns keeps (the strip narrows when the
// rows an output row reads would need more).
inline constexpr uint64_t kResampleWindowBytes = 512 * 1024;

enum ScalingType : uint32_t { kScaleCubic = 0, kScaleTriangle = 1, kScaleBox = 2 };

using ResampleKernel = double (*)(double x);
double ResampleFilterCubic(double x);     // Mitchell-Netravali, B = C = 1/3, support 2
double ResampleFilterTriangle(double x);  // support 1
double ResampleFilterBox(double x);       // 1 on (-0.5, 0.5], support 0.5

struct ResampleTap {
  double weight;
  int32_t index;
};

// Contributions of one axis: per output sample `counts[i]` taps at taps[i * room], then
// taps of weight 0 up to `most` (the largest count), on an index of the sample's own.
struct ResampleAxis {
  uint32_t out_count = 0, in_count = 0, room = 0, most = 0;
  uint32_t* counts = nullptr;
  ResampleTap* taps = nullptr;
};

// One aligned block: the header, both axes' tables and the window of row sums.
// Output is made in strips of `strip` columns; within a strip, output rows go top to bottom
// and each source row's horizontal sums are made once into a ring of `span` rows (the most
// source rows one output row reads), so the cost follows the pixels whatever the shape.
struct Resampler {
  uint32_t out_width, out_height, in_width, in_height;
  uint32_t type;
  ResampleAxis x, y;
  uint32_t span, strip;
  double* window;       // span rows x strip columns x 4 channel sums
  const double** rows;  // y.room row pointers of the output row being made
};

// Tap room per output sample for one axis (0 when the sizes are 0).
uint32_t ResampleRoom(uint32_t out_count, uint32_t in_count, double support);
// Fills counts and taps (room per sample, from ResampleRoom) for one axis; weights are
// normalised to sum 1 and indices mirrored into the input.
void ResampleBuildContributions(uint32_t out_count, uint32_t in_count, ResampleKernel kernel,
                                double support, uint32_t room, uint32_t* counts,
                                ResampleTap* taps);

// Null for a zero size, an unknown type, tables beyond kResamplerMaxBytes or no memory.
inline constexpr uint64_t kResamplerMaxBytes = uint64_t{1} << 30;
Resampler* ResamplerCreate(uint32_t type, uint32_t in_height, uint32_t out_width,
                           uint32_t out_height, uint32_t in_width);
void ResamplerFree(Resampler* r);

// Resamples src (in_width x in_height, any fetchable depth) into dst (32-bit,
// out_width x out_height). False when the depth cannot be read.
bool ResamplerApply(const Resampler* r, const FrameOut& dst, const FrameRef& src);

// Kernels of the 32-bit path, one table filled once: plain, then AVX2 where available.
// Both give the same bytes (products and sums in the same order, no fused multiply-add; the
// padding taps of weight 0 a kernel may add change no sum).
struct ResampleKernels {
  // Horizontal sums of `nb` output columns over one source row of 32-bit pixels: for column b,
  // counts[b] taps at taps + b x room, padded with taps of weight 0 up to `most`; out gets
  // nb x 4 doubles (channels low byte first).
  void (*row)(const uint8_t* row, const ResampleTap* taps, uint32_t room, const uint32_t* counts, uint32_t most,
              uint32_t nb, double* out);
  // The same for two source rows at once (row a into out_a, row b into out_b), sharing the taps.
  void (*row2)(const uint8_t* row_a, const uint8_t* row_b, const ResampleTap* taps, uint32_t room,
               const uint32_t* counts, uint32_t most, uint32_t nb, double* out_a, double* out_b);
  // One output row of `nb` pixels from n rows of sums (rows[k] for tap k, 4 doubles per
  // column) with the n vertical taps' weights.
  void (*column)(const double* const* rows, const ResampleTap* taps, uint32_t n, uint32_t nb, uint32_t* out);
};
const ResampleKernels& ResampleKernelsForCpu();
// ResamplerApply's 32-bit path through one kernel table (false for other depths).
bool ResamplerApplyWith(const ResampleKernels& k, const Resampler* r, const FrameOut& dst, const FrameRef& src);
const ResampleKernels& ResampleKernelsPlain();
// Null when this processor (or the feature mask) lacks AVX2.
const ResampleKernels* ResampleKernelsAvx2();
namespace resample_detail {
extern const ResampleKernels kAvx2;
}

// Keeps *stage when it already maps in -> out, else frees it and makes it anew with `type`.
// False when it cannot be made (out of memory); *stage is then null.
bool ResamplerUpdate(Resampler** stage, uint32_t type, uint32_t in_w, uint32_t in_h,
                     uint32_t out_w, uint32_t out_h);

// Sizes of the smoothing stage (source -> smooth) and the scaling stage (smooth -> scaled).
struct ScalerPlan {
  bool smooth = false, scale = false;
  uint32_t smooth_w = 0, smooth_h = 0;  // output of the smoothing stage
};
// smooth: horizontal amount in the low 16 bits, vertical in the high 16, in 1/25600 of the
// size; deinterlace: the record's de-interlace mode (exactly 8 forces a vertical halving).
ScalerPlan PlanScalers(uint32_t smooth, uint32_t src_w, uint32_t src_h, uint32_t scaled_w,
                       uint32_t scaled_h, uint32_t deinterlace);

}  // namespace jexmedia
