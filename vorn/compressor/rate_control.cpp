/*
 * Shares out the bytes of a look-ahead window among the queued frames in proportion to an entropy
 * estimate of their content. EstimateWindow starts an emission by filling the estimates and the
 * window total; FrameBudget then prices one frame, and BookFrame takes the bytes it really used
 * off the same window, so the next budget sees what is left. What a frame leaves over or
 * overspends collects in the job's signed bank, which opens the next window and is held in range
 * by ClampBank. The rate records supply symbol costs in 1/256 units, and the type costs among them
 * set a floor under the budget.
 */
#include "vorn/compressor/rate_control.h"

#include <string.h>

#include <array>
#include <vector>

#include "vorn/compressor/entropy.h"
#include "vorn/compressor/workers.h"

namespace {

// All four history places get the same pair, so the first GroupRatio gives the seed back: four
// times 17/10 is 68 * 256 / 40 = 435, as is 17 * 256 / 10.
void SeedGroup(RateGroup* g, uint32_t lower, uint32_t upper, uint32_t num, uint32_t den) {
  g->lower = lower;
  g->upper = upper;
  for (int k = 0; k < 4; ++k) {
    g->numerator[k] = num;
    g->denominator[k] = den;
  }
}

// The ratio is the sum of the four numerators over the sum of the denominators, times 256, so
// places with large denominators weigh more. The call also ages the history: place 0 keeps its
// pair after the shift, and unless it is rewritten before the next call that pair counts twice.
uint32_t GroupRatio(RateGroup* g) {
  uint64_t n = 0, d = 0;
  for (int k = 0; k < 4; ++k) {
    n += g->numerator[k];
    d += g->denominator[k];
  }
  // Runs from the oldest place down, so a pair is copied on before it is overwritten.
  for (int k = 3; k > 0; --k) {
    g->numerator[k] = g->numerator[k - 1];
    g->denominator[k] = g->denominator[k - 1];
  }
  // An empty history takes the upper limit, the most cautious cost, and avoids the division by
  // zero.
  uint64_t r = d == 0 ? g->upper : (n * 256) / d;
  if (r < g->lower) r = g->lower;
  if (r > g->upper) r = g->upper;
  return static_cast<uint32_t>(r);
}

// Needs no clamp for the seeds used here, since they all land inside their group's limits; pattern
// 550/10 gives 14080, between 8192 and 16384.
uint32_t InitialRatio(const RateGroup& g) { return g.numerator[0] * 256 / g.denominator[0]; }

}  // namespace

void SeedRateRecords(PlaneRateRecord records[4]) {
  // Numerators per plane (Y, Cr, Cb, alpha) of type, sub-type, pattern, motion, intra DC,
  // inter DC and run.
  static const uint32_t kNum[4][7] = {
      {17, 13, 510, 80, 94, 60, 35},
      {12, 10, 550, 90, 98, 65, 35},
      {12, 10, 550, 90, 98, 65, 35},
      {13, 9, 510, 70, 92, 57, 31},
  };
  for (int p = 0; p < 4; ++p) {
    PlaneRateRecord& r = records[p];
    // Also zeroes the colour count, which makes UpdateColourBias return at once until something
    // has been counted.
    memset(&r, 0, sizeof(r));
    SeedGroup(&r.type, 102, 1024, kNum[p][0], 10);
    SeedGroup(&r.sub_type, 76, 1024, kNum[p][1], 10);
    r.colour.lower = 640;
    r.colour.upper = 2048;
    SeedGroup(&r.pattern, 8192, 16384, kNum[p][2], 10);
    SeedGroup(&r.motion, 1024, 2560, kNum[p][3], 10);
    SeedGroup(&r.intra_dc, 1152, 2816, kNum[p][4], 10);
    SeedGroup(&r.inter_dc, 947, 2816, kNum[p][5], 10);
    SeedGroup(&r.run, 384, 1024, kNum[p][6], 10);
    r.ratio[kRateType] = InitialRatio(r.type);
    r.ratio[kRateSubType] = InitialRatio(r.sub_type);
    // Colour has no pair history, so its ratio starts at the lower limit.
    r.ratio[kRateColour] = r.colour.lower;
    r.ratio[kRatePattern] = InitialRatio(r.pattern);
    r.ratio[kRateMotion] = InitialRatio(r.motion);
    r.ratio[kRateIntraDc] = InitialRatio(r.intra_dc);
    r.ratio[kRateInterDc] = InitialRatio(r.inter_dc);
    r.ratio[kRateRun] = InitialRatio(r.run);
  }
}

// Shifts seven histories as a side effect, so a second call for the same frame would change the
// ratios. The colour ratio is left as it is.
void UpdatePlaneRatios(PlaneRateRecord* r) {
  r->ratio[kRateType] = GroupRatio(&r->type);
  r->ratio[kRateSubType] = GroupRatio(&r->sub_type);
  r->ratio[kRatePattern] = GroupRatio(&r->pattern);
  r->ratio[kRateMotion] = GroupRatio(&r->motion);
  r->ratio[kRateIntraDc] = GroupRatio(&r->intra_dc);
  r->ratio[kRateInterDc] = GroupRatio(&r->inter_dc);
  r->ratio[kRateRun] = GroupRatio(&r->run);
}

namespace {

// Adds to the histogram without clearing it, so a plane can be counted in several half-open
// ranges.
void CountBytes(const uint8_t* plane, uint64_t begin, uint64_t end, uint32_t* hist) {
  for (uint64_t i = begin; i < end; ++i) ++hist[plane[i]];
}

// Counts the bytes that differ from the previous plane by more than the threshold.
void CountChanged(const uint8_t* plane, const uint8_t* previous, uint32_t threshold,
                  uint64_t begin, uint64_t end, uint32_t* hist) {
  for (uint64_t i = begin; i < end; ++i) {
    // Widened to int before subtracting so that a darker byte gives a negative difference instead
    // of wrapping. The comparison below is strict: with threshold 2, a difference of 3 is the
    // first to count, and it is filed under the new byte's value, not under the difference.
    int d = static_cast<int>(plane[i]) - static_cast<int>(previous[i]);
    if (d < 0) d = -d;
    if (static_cast<uint32_t>(d) > threshold) ++hist[plane[i]];
  }
}

// Entropy estimate of a histogram whose bin 256 is still to be filled with its total.
uint32_t EstimateCounted(uint32_t hist[257]) {
  uint32_t n = 0;
  for (int b = 0; b < 256; ++b) n += hist[b];
  hist[256] = n;
  return n ? static_cast<uint32_t>(EstimateEntropyBytes(hist)) : 0;
}

}  // namespace

uint32_t EstimatePlaneBytes(uint32_t byte_count, const uint8_t* plane) {
  uint32_t hist[257] = {};
  CountBytes(plane, 0, byte_count, hist);
  return EstimateCounted(hist);
}

uint32_t EstimateChangedBytes(const uint8_t* plane, uint32_t byte_count, const uint8_t* previous,
                              uint32_t threshold) {
  uint32_t hist[257] = {};
  CountChanged(plane, previous, threshold, 0, byte_count, hist);
  return EstimateCounted(hist);
}

// Collects the coded planes of the new frames as ranges, counts them all in one PieceHistograms
// call, then turns the histograms into estimates in the same frame and plane order. The totals are
// rebuilt over the whole queue because BookFrame has been eating into the old ones.
void EstimateWindow(VornMakeJobPrivate* job, WorkerPool* pool) {
  // A queued frame's estimate depends only on its planes and those of the frame before it, so
  // the frames estimated by the last emission keep theirs.
  const uint32_t from = job->estimated < job->queued ? job->estimated : job->queued;
  struct Range {
    const uint8_t* plane;
    const uint8_t* previous;  // null for a key frame
  };
  // Runs parallel to sizes and hists: index r means the same plane of the same frame in all three.
  std::vector<Range> ranges;
  std::vector<uint64_t> sizes;
  for (uint32_t i = from; i < job->queued; ++i) {
    for (int p = 0; p < 4; ++p) {
      if (!PlaneCoded(job, p)) continue;
      // The oldest queued frame has no slot before it and is compared with the job's saved planes.
      const uint8_t* prev = i == 0 ? job->previous_planes[p] : job->slot_planes[p][i - 1];
      ranges.push_back({job->slot_planes[p][i], job->key_flag[i] ? nullptr : prev});
      sizes.push_back(uint64_t{PlaneWidth(job, p)} * PlaneHeight(job, p));
    }
  }
  // The arrays lie back to back and start at zero, which lets them be passed on as plain rows of
  // 257 counters.
  std::vector<std::array<uint32_t, 257>> hists(ranges.size());
  PieceHistograms(pool, sizes.data(), static_cast<uint32_t>(ranges.size()),
                  [&](uint32_t r, uint64_t begin, uint64_t end, uint32_t* hist) {
                    if (ranges[r].previous)
                      CountChanged(ranges[r].plane, ranges[r].previous, 2, begin, end, hist);
                    else
                      CountBytes(ranges[r].plane, begin, end, hist);
                  },
                  reinterpret_cast<uint32_t(*)[257]>(hists.data()));
  // Must walk the frames and skip uncoded planes exactly as the collecting loop did, or r would
  // drift to another plane's histogram.
  size_t r = 0;
  for (uint32_t i = from; i < job->queued; ++i) {
    uint64_t e = 0;
    for (int p = 0; p < 4; ++p)
      if (PlaneCoded(job, p)) e += EstimateCounted(hists[r++].data());
    // Key frames weigh half as much again: an estimate of 1000 becomes 1500.
    if (job->key_flag[i]) e = e * 3 / 2;
    job->estimates[i] = e;
  }
  job->estimated = job->queued;
  uint64_t total = 0;
  uint64_t targets = 0;
  for (uint32_t i = 0; i < job->queued; ++i) {
    total += job->estimates[i];
    targets += job->target_bytes[i];
  }
  job->estimate_total = total;
  // The bank can be negative after overspending, so the window is signed and can itself fall below
  // zero.
  job->window = static_cast<int64_t>(job->bank) + static_cast<int64_t>(targets);
  job->window_targets = targets > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(targets);
}

// Counts 16 x 16 areas plus 8 x 8 blocks: 640 x 480 gives 1200 + 4800 = 6000. At a type ratio of
// 435, luma alone comes to 2 * 2610000 / 2048 = 2548 bytes, the divisor being 256 fractions times
// 8 bits.
uint32_t BlockCountFloor(const VornMakeJob* job, const PlaneRateRecord records[4]) {
  auto blocks = [](uint32_t w, uint32_t h) { return (w * h) / 256 + (w * h) / 64; };
  uint32_t luma = blocks(job->padded_width, job->padded_height);
  uint32_t s = records[kPlaneY].ratio[kRateType] * luma;
  if (!(job->header_flags & HEADER_LUMA_ONLY))
    s += (records[kPlaneCr].ratio[kRateType] + records[kPlaneCb].ratio[kRateType]) *
         blocks(job->chroma_padded_width, job->chroma_padded_height);
  if (job->header_flags & HEADER_ALPHA) s += records[kPlaneAlpha].ratio[kRateType] * luma;
  return (2 * s) / 2048;
}

// With a window of 100000, a reservation of 10000 and an estimate of 3000 out of 9000, the frame
// gets 90000 / 3 = 30000 bytes. The limits follow in rising priority: a tenth of the target, the
// block floor, then the maximum, which wins even over the floor.
uint32_t ComputeBudget(const BudgetInputs& in) {
  int64_t available = in.window - static_cast<int64_t>(in.reservation);
  uint64_t budget;
  if (available < 0) {
    budget = 0;
  } else if (in.estimate_total == 0) {
    // Without any estimated content the bytes are shared evenly among the frames left.
    budget = in.frames_left ? static_cast<uint64_t>(available) / in.frames_left : 0;
  } else {
    // available < 2^63 and estimates are at most a few bytes per pixel: keep the product exact.
    unsigned __int128 p = static_cast<unsigned __int128>(available) * in.estimate;
    budget = static_cast<uint64_t>(p / in.estimate_total);
  }
  if (budget < in.target / 10) budget = in.target / 10;
  if (budget < in.floor2) budget = in.floor2;
  if (budget > in.maximum) budget = in.maximum;
  return static_cast<uint32_t>(budget);
}

// Keeps back bytes for sound before pricing the picture. With 10 frames left at 30 per second and
// 176400 bytes per second, a track has 58800 PCM bytes to come; if it has coded to a quarter so
// far, 14700 are reserved.
uint32_t FrameBudget(VornMakeJobPrivate* job, uint32_t g) {
  uint64_t reservation = 0;
  for (uint32_t t = 0; t < job->track_count; ++t) {
    const VornMakeTrackState& s = job->track_states[t];
    // Both values are divisors below; a track without PCM so far has no coding ratio to project.
    if (job->rate_numerator == 0 || s.pcm_total == 0) continue;
    uint64_t pcm = static_cast<uint64_t>(job->queued - g) * s.bytes_per_second *
                   job->rate_denominator / job->rate_numerator;
    if (pcm > s.pcm_expected) pcm = s.pcm_expected;
    reservation +=
        static_cast<uint64_t>(static_cast<unsigned __int128>(pcm) * s.coded_total / s.pcm_total);
  }
  // Has to precede BlockCountFloor, which reads the type ratios refreshed here. Since it ages the
  // histories, this function is meant to run once a frame.
  for (int p = 0; p < 4; ++p) UpdatePlaneRatios(&job->rate_records[p]);
  BudgetInputs in;
  in.window = job->window;
  in.reservation = reservation;
  in.estimate = job->estimates[g];
  in.estimate_total = job->estimate_total;
  in.frames_left = job->queued - g;
  in.target = job->target_bytes[g];
  in.maximum = job->maximum_bytes[g];
  in.floor2 = BlockCountFloor(job, job->rate_records);
  job->budget_floor = in.floor2;
  return ComputeBudget(in);
}

// The window already holds the target, so only the spent bytes leave it, while the bank gains the
// target and loses the bytes: bank 500, target 1000 and 1200 bytes written leave 300.
void BookFrame(VornMakeJobPrivate* job, uint32_t g, uint32_t frame_bytes) {
  job->window -= frame_bytes;
  int64_t bank = static_cast<int64_t>(job->bank) + job->target_bytes[g] - frame_bytes;
  if (bank > INT32_MAX) bank = INT32_MAX;
  if (bank < INT32_MIN) bank = INT32_MIN;
  job->bank = static_cast<int32_t>(bank);
  // Subtracts no more than is left, so the unsigned total stops at zero instead of wrapping.
  job->estimate_total -=
      job->estimates[g] <= job->estimate_total ? job->estimates[g] : job->estimate_total;
}

// Relies on budget_floor still being the one FrameBudget set for this frame. Every frame enters
// the overall sums, but the floored sums take only those whose floor lies above the target and
// whose budget did not exceed that floor.
void BookFloor(VornMakeJobPrivate* job, uint32_t g, uint32_t budget, uint32_t frame_bytes) {
  job->targets_written += job->target_bytes[g];
  job->bytes_written_counted += frame_bytes;
  if (job->budget_floor <= job->target_bytes[g] || budget > job->budget_floor) return;
  job->floored_frames += 1;
  job->floored_targets += job->target_bytes[g];
  job->floored_bytes += frame_bytes;
}

// Leaves both outputs untouched when it returns false.
bool FloorOvershoot(const VornMakeJobPrivate* job, uint32_t* target, uint32_t* bytes) {
  const uint64_t n = job->floored_frames;
  if (n == 0 || job->bytes_written_counted <= job->targets_written ||
      job->floored_bytes <= job->floored_targets)
    return false;
  // Means of 32-bit values stay within 32 bits.
  *target = static_cast<uint32_t>(job->floored_targets / n);
  *bytes = static_cast<uint32_t>(job->floored_bytes / n);
  return true;
}

// The limit is capped at INT32_MAX first, so both it and its negative fit the bank.
void ClampBank(VornMakeJobPrivate* job) {
  int64_t limit = job->window_targets;
  if (limit > INT32_MAX) limit = INT32_MAX;
  if (job->bank > limit) job->bank = static_cast<int32_t>(limit);
  if (job->bank < -limit) job->bank = static_cast<int32_t>(-limit);
}

// On entry bias is a sum to be averaged over count; on return it is the distance of that average
// from the current ratio, plus the offset. A bias of 3000 over 1000 is 768, which against 640
// leaves 128 before the offset.
void UpdateColourBias(PlaneRateRecord* r) {
  if (r->colour.count == 0) return;
  r->colour.bias =
      r->colour.bias * 256 / r->colour.count - r->ratio[kRateColour] + r->colour.offset;
}
