// Frame budgets over the window and the running cost estimates, against hand-worked answers.
#include "vorn/compressor/rate_control.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "vorn/compressor/job.h"

namespace {

TEST(RateControl, ComputeBudgetCases) {
  struct Case {
    const char* what;
    BudgetInputs in;
    uint32_t expect;
  };
  const Case cases[] = {
      // window, reservation, e, E, frames left, target, maximum, floor2
      {"equal shares of five frames", {5000, 0, 7, 35, 5, 1000, 100000, 0}, 1000},
      {"share follows the estimate", {5000, 0, 21, 35, 5, 1000, 100000, 0}, 3000},
      {"no estimates: equal split", {5000, 0, 0, 0, 5, 1000, 100000, 0}, 1000},
      {"sound reserved first", {100000, 7840, 1, 5, 5, 1000, 100000, 0}, 18432},
      {"below target / 10 is raised", {5000, 0, 1, 1000, 5, 1000, 100000, 0}, 100},
      {"overspent window gives the floor", {-300, 0, 1, 5, 5, 1000, 100000, 0}, 100},
      {"block-count floor", {5000, 0, 1, 1000, 5, 1000, 100000, 250}, 250},
      {"maximum caps", {4000, 0, 1, 5, 5, 1000, 500, 0}, 500},
      {"a large window does not overflow",
       {int64_t(3) << 40, 0, 1, 4, 4, 0, 0xFFFFFFFFu, 0},
       0xFFFFFFFFu},
  };
  for (const Case& c : cases) EXPECT_EQ(ComputeBudget(c.in), c.expect) << c.what;
}

TEST(RateControl, SeedsAndRatioUpdates) {
  PlaneRateRecord r[4];
  SeedRateRecords(r);
  EXPECT_EQ(r[kPlaneY].ratio[kRateType], 17u * 256 / 10);       // 435
  EXPECT_EQ(r[kPlaneCr].ratio[kRateType], 12u * 256 / 10);      // 307
  EXPECT_EQ(r[kPlaneCb].ratio[kRatePattern], 550u * 256 / 10);  // 14080
  EXPECT_EQ(r[kPlaneAlpha].ratio[kRateRun], 31u * 256 / 10);    // 793
  EXPECT_EQ(r[kPlaneAlpha].ratio[kRatePattern], 510u * 256 / 10);
  EXPECT_EQ(r[kPlaneY].colour.lower, 640u);
  EXPECT_EQ(r[kPlaneY].colour.upper, 2048u);
  EXPECT_EQ(r[kPlaneY].inter_dc.lower, 947u);

  PlaneRateRecord& y = r[kPlaneY];
  const uint32_t num[4] = {40, 20, 20, 20};
  memcpy(y.type.numerator, num, sizeof(num));
  UpdatePlaneRatios(&y);
  EXPECT_EQ(y.ratio[kRateType], 100u * 256 / 40);  // 640
  const uint32_t shifted[4] = {40, 40, 20, 20};
  EXPECT_EQ(0, memcmp(y.type.numerator, shifted, sizeof(shifted)));
  // Clamped to the group's bounds on both sides.
  for (uint32_t& v : y.sub_type.numerator) v = 1;
  for (uint32_t& v : y.run.numerator) v = 1000;
  UpdatePlaneRatios(&y);
  EXPECT_EQ(y.ratio[kRateSubType], 76u);
  EXPECT_EQ(y.ratio[kRateRun], 1024u);
}

TEST(RateControl, ColourBiasUpdate) {
  PlaneRateRecord r[4];
  SeedRateRecords(r);
  r[0].colour.bias = 1000;
  r[0].colour.count = 11;
  r[0].colour.offset = 50;
  r[0].ratio[kRateColour] = 700;
  UpdateColourBias(&r[0]);
  EXPECT_EQ(r[0].colour.bias, 1000u * 256 / 11 - 700 + 50);
}

// A small luma-only job with hand-filled planes for the window estimate.
struct SmallJob {
  SmallJob() {
    job = std::make_unique<VornMakeJobPrivate>();
    job->padded_width = job->padded_height = 16;
    job->chroma_padded_width = job->chroma_padded_height = 8;
    job->header_flags = HEADER_LUMA_ONLY;
    job->rate_numerator = 25;
    job->rate_denominator = 1;
    for (auto& p : planes) p.assign(256, 0);
    job->previous_planes[kPlaneY] = planes[0].data();
    for (int s = 0; s < 3; ++s) job->slot_planes[kPlaneY][s] = planes[s + 1].data();
    SeedRateRecords(job->rate_records);
  }
  std::unique_ptr<VornMakeJobPrivate> job;
  std::vector<uint8_t> planes[4];
};

TEST(RateControl, WindowEstimateWeighsKeyFramesAndChanges) {
  SmallJob s;
  VornMakeJobPrivate* job = s.job.get();
  // Slot 0, a key frame: two values in equal numbers, 1 bit a byte: 32 bytes, x 3/2 = 48.
  for (int i = 0; i < 256; ++i) s.planes[1][i] = i % 2 ? 200 : 10;
  // Slot 1: 16 bytes changed by more than 2 against slot 0, two values: 2 bytes.
  s.planes[2] = s.planes[1];
  for (int i = 0; i < 16; ++i) s.planes[2][i * 7] = i % 2 ? 100 : 101;
  // Changes of 2 or less don't count.
  for (int i = 0; i < 16; ++i) s.planes[2][i * 7 + 1] += 2;
  // Slot 2: like slot 1: estimate 0.
  s.planes[3] = s.planes[2];
  job->queued = 3;
  job->key_flag[0] = 1;
  job->target_bytes[0] = job->target_bytes[1] = job->target_bytes[2] = 1000;
  job->maximum_bytes[0] = job->maximum_bytes[1] = job->maximum_bytes[2] = 100000;
  job->bank = 500;
  EstimateWindow(job);
  EXPECT_EQ(job->estimates[0], 48u);
  EXPECT_EQ(job->estimates[1], 2u);
  EXPECT_EQ(job->estimates[2], 0u);
  EXPECT_EQ(job->estimate_total, 50u);
  EXPECT_EQ(job->window, 3500);
  EXPECT_EQ(FrameBudget(job, 0), 3500u * 48 / 50);  // 3360
  BookFrame(job, 0, 3000);
  EXPECT_EQ(job->window, 500);
  EXPECT_EQ(job->bank, 500 + 1000 - 3000);
  EXPECT_EQ(FrameBudget(job, 1), 500u);  // all that is left goes to the one frame that changes
}

TEST(RateControl, BankIsClampedToTheWindowTargets) {
  SmallJob s;
  VornMakeJobPrivate* job = s.job.get();
  job->queued = 2;
  job->target_bytes[0] = job->target_bytes[1] = 1000;
  job->bank = 1500;
  EstimateWindow(job);
  BookFrame(job, 0, 0);  // bank 2500: grew past the window's target sum
  ClampBank(job);
  EXPECT_EQ(job->bank, 2000);
  job->bank = -2500;
  ClampBank(job);
  EXPECT_EQ(job->bank, -2000);
}

TEST(RateControl, SoundReservationAndBlockFloor) {
  SmallJob s;
  VornMakeJobPrivate* job = s.job.get();
  VornMakeTrackState track = {};
  track.bytes_per_second = 176400;
  track.pcm_total = 45;
  track.coded_total = 10;
  track.pcm_expected = 1u << 30;
  job->track_states = &track;
  job->track_count = 1;
  job->queued = 3;
  for (int i = 0; i < 3; ++i) {
    job->target_bytes[i] = 20000;
    job->maximum_bytes[i] = 1u << 30;
    job->key_flag[i] = 1;
  }
  EstimateWindow(job);  // all three planes are zeros: E = 0, equal split
  // Reserve 3 frames of sound: 3 x 176400 / 25 = 21168 PCM bytes x 10 / 45 = 4704 coded.
  EXPECT_EQ(FrameBudget(job, 0), (60000u - 4704) / 3);
  // Expected PCM smaller than the window's share limits the reservation.
  track.pcm_expected = 4500;
  EXPECT_EQ(FrameBudget(job, 0), (60000u - 1000) / 3);
  // Floor from type costs: 16 x 16 luma, 1 + 4 blocks x 435 = 2175; 2 x 2175 / 2048 = 2.
  EXPECT_EQ(BlockCountFloor(job, job->rate_records), 2u);
  job->header_flags = HEADER_ALPHA;  // chroma 8 x 8: 0 + 1 blocks each, alpha as luma
  PlaneRateRecord* r = job->rate_records;
  UpdatePlaneRatios(&r[0]);
  EXPECT_EQ(
      BlockCountFloor(job, r),
      (2 * (r[0].ratio[0] * 5 + (r[1].ratio[0] + r[2].ratio[0]) * 1 + r[3].ratio[0] * 5)) / 2048);
}

// What a target below the budget floor cost: only frames coded at their floor (the budget went
// no higher) count, and only when the frames took more than their targets all told.
TEST(RateControl, FloorOvershootCountsTheFramesHeldAtTheirFloor) {
  struct Frame {
    uint32_t target, floor, budget, bytes;
  };
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    bool reported;
    uint32_t target, bytes;  // the means reported
  } cases[] = {
      {"every frame at its floor", {{100, 800, 800, 790}, {300, 900, 900, 930}}, true, 200, 860},
      {"a share above the floor is not the floor's doing",
       {{100, 800, 800, 790}, {100, 800, 3000, 2900}}, true, 100, 790},
      {"a maximum below the floor still holds the frame there", {{100, 800, 400, 520}}, true, 100, 520},
      {"the overspend was won back", {{1000, 1500, 1500, 1500}, {1000, 500, 400, 400}}, false, 0, 0},
      {"the frames at the floor took no more than their targets",
       {{1000, 1200, 1200, 900}, {1000, 200, 1300, 1300}}, false, 0, 0},
      {"no target below its floor", {{1000, 800, 1000, 1100}}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmallJob s;
    VornMakeJobPrivate* job = s.job.get();
    for (const Frame& f : c.frames) {
      job->target_bytes[0] = f.target;
      job->budget_floor = f.floor;
      BookFloor(job, 0, f.budget, f.bytes);
    }
    uint32_t target = 0, bytes = 0;
    EXPECT_EQ(FloorOvershoot(job, &target, &bytes), c.reported);
    if (!c.reported) continue;
    EXPECT_EQ(target, c.target);
    EXPECT_EQ(bytes, c.bytes);
  }
}

}  // namespace
