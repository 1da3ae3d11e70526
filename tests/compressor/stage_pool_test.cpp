// Stages spread over the worker pool give the same bytes as the calling thread alone: colour
// conversion, plane statistics, the window estimates and the plane encoder, at several thread
// counts and on sizes whose pieces do not divide evenly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <memory>
#include <random>
#include <vector>

#include "tests/compressor/test_frames.h"
#include "vorn/compressor/convert.h"
#include "vorn/compressor/frame_compressor.h"
#include "vorn/compressor/plane_encoder.h"
#include "vorn/compressor/rate_control.h"
#include "vorn/compressor/workers.h"
#include "vornmake.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Random(size_t n, std::mt19937& rng) {
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

// Smooth content with noise, so that runs and near-repeats occur as in pictures.
Bytes Picture(uint32_t w, uint32_t h, std::mt19937& rng) {
  Bytes b(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      b[size_t{y} * w + x] = static_cast<uint8_t>((x / 5) * 7 + (y / 3) * 11 + rng() % 3);
  return b;
}

const uint32_t kThreads[] = {2, 4, 15};

TEST(StagePool, ConversionMatchesTheCallingThread) {
  struct Size {
    uint32_t w, h;
  };
  std::mt19937 rng(3);
  for (const Size s : {Size{1, 1}, Size{17, 33}, Size{100, 50}, Size{64, 40}, Size{33, 2},
                       Size{7, 97}}) {
    const uint32_t pw = (s.w + 7) & ~7u, ph = (s.h + 7) & ~7u;
    const uint32_t cpw = ((s.w + 1) / 2 + 7) & ~7u, cph = ((s.h + 1) / 2 + 7) & ~7u;
    const Bytes pixels = Random(size_t{s.w} * s.h * 4, rng);
    for (bool upside_down : {false, true}) {
      const uint8_t* first = upside_down ? pixels.data() + size_t{s.h - 1} * s.w * 4 : pixels.data();
      const ptrdiff_t pitch = upside_down ? -ptrdiff_t(s.w) * 4 : ptrdiff_t(s.w) * 4;
      auto convert = [&](WorkerPool* pool, bool chroma) {
        std::vector<Bytes> p = {Bytes(size_t{pw} * ph, 1), Bytes(size_t{cpw} * cph, 2),
                                Bytes(size_t{cpw} * cph, 3), Bytes(size_t{pw} * ph, 4)};
        ConvertBgraToPlanes(p[0].data(), chroma ? p[1].data() : nullptr,
                            chroma ? p[2].data() : nullptr, p[3].data(), first, pitch, s.w, s.h,
                            pool);
        return p;
      };
      for (bool chroma : {true, false}) {
        const auto want = convert(nullptr, chroma);
        for (uint32_t t : kThreads) {
          WorkerPool pool(t);
          EXPECT_EQ(convert(&pool, chroma), want) << s.w << "x" << s.h << " threads " << t;
        }
      }
    }
  }
}

TEST(StagePool, PlaneStatisticsMatchTheCallingThread) {
  std::mt19937 rng(4);
  for (uint32_t h : {8u, 200u, 728u}) {
    const uint32_t w = 328;
    const Bytes plane = Picture(w, h, rng), ref = Picture(w, h, rng);
    for (const uint8_t* reference : {static_cast<const uint8_t*>(nullptr), ref.data()}) {
      PlaneRateRecord want[4];
      SeedRateRecords(want);
      PlaneStats(plane.data(), &want[0], reference, w, h);
      for (uint32_t t : kThreads) {
        WorkerPool pool(t);
        PlaneRateRecord got[4];
        SeedRateRecords(got);
        PlaneStats(plane.data(), &got[0], reference, w, h, &pool);
        EXPECT_EQ(got[0].ratio[kRateColour], want[0].ratio[kRateColour]) << h << " " << t;
        EXPECT_EQ(got[0].colour.offset, want[0].colour.offset);
        EXPECT_EQ(got[0].colour.bias, want[0].colour.bias);
      }
    }
  }
}

// Planes of several sizes counted in one pass give each record what it gets alone.
TEST(StagePool, PlaneStatisticsTogetherMatchEachAlone) {
  std::mt19937 rng(5);
  const uint32_t sizes[4][2] = {{328, 728}, {168, 368}, {168, 368}, {8, 8}};
  Bytes planes[4], refs[4];
  for (int p = 0; p < 4; ++p) {
    planes[p] = Picture(sizes[p][0], sizes[p][1], rng);
    refs[p] = Picture(sizes[p][0], sizes[p][1], rng);
  }
  for (uint32_t count = 1; count <= 4; ++count) {
    PlaneRateRecord want[4];
    SeedRateRecords(want);
    for (uint32_t p = 0; p < count; ++p)
      PlaneStats(planes[p].data(), &want[p], p == 1 ? nullptr : refs[p].data(), sizes[p][0],
                 sizes[p][1]);
    for (uint32_t t : {1u, 2u, 15u}) {
      WorkerPool pool(t);
      PlaneRateRecord got[4];
      SeedRateRecords(got);
      StatsPlane stats[4];
      for (uint32_t p = 0; p < count; ++p)
        stats[p] = {planes[p].data(), p == 1 ? nullptr : refs[p].data(), sizes[p][0],
                    sizes[p][1], &got[p]};
      PlaneStatsAll(stats, count, t == 1 ? nullptr : &pool);
      for (uint32_t p = 0; p < 4; ++p) {
        EXPECT_EQ(got[p].ratio[kRateColour], want[p].ratio[kRateColour]) << count << " " << p;
        EXPECT_EQ(got[p].colour.offset, want[p].colour.offset) << count << " " << p;
        EXPECT_EQ(got[p].colour.bias, want[p].colour.bias) << count << " " << p;
        EXPECT_EQ(got[p].colour.count, want[p].colour.count) << count << " " << p;
      }
    }
  }
}

// Key frames and changed frames of a window, counted on the pool and kept from one emission to
// the next, against each frame estimated alone on the calling thread.
TEST(StagePool, WindowEstimatesMatchTheCallingThread) {
  std::mt19937 rng(5);
  const uint32_t w = 200, h = 168;  // luma only: one plane of 33600 bytes, two pieces
  auto job = std::make_unique<VornMakeJobPrivate>();
  job->padded_width = w;
  job->padded_height = h;
  job->header_flags = HEADER_LUMA_ONLY;
  std::vector<Bytes> planes;
  for (int i = 0; i < 4; ++i) planes.push_back(Picture(w, h, rng));
  job->previous_planes[kPlaneY] = planes[0].data();
  for (int s = 0; s < 3; ++s) job->slot_planes[kPlaneY][s] = planes[s + 1].data();
  job->queued = 3;
  job->key_flag[1] = 1;
  WorkerPool pool(4);
  EstimateWindow(job.get(), &pool);
  const uint32_t bytes = w * h;
  EXPECT_EQ(job->estimates[0], EstimateChangedBytes(planes[1].data(), bytes, planes[0].data(), 2));
  EXPECT_EQ(job->estimates[1], EstimatePlaneBytes(bytes, planes[2].data()) * 3 / 2);
  EXPECT_EQ(job->estimates[2], EstimateChangedBytes(planes[3].data(), bytes, planes[2].data(), 2));
  EXPECT_EQ(job->estimate_total, job->estimates[0] + job->estimates[1] + job->estimates[2]);
  // Estimated frames keep theirs: only a new frame is counted.
  job->estimates[0] += 1000;
  EstimateWindow(job.get(), &pool);
  EXPECT_EQ(job->estimate_total, job->estimates[0] + job->estimates[1] + job->estimates[2]);
  EXPECT_GE(job->estimates[0], 1000u);
}

// Random records, as in the plane encoder's own tests: accepted or refused alike, and when
// accepted the same bytes and the same reconstruction.
TEST(StagePool, PlaneEncoderMatchesTheCallingThread) {
  std::mt19937 rng(6);
  std::vector<std::unique_ptr<WorkerPool>> pools;
  for (uint32_t t : kThreads) pools.push_back(std::make_unique<WorkerPool>(t));
  int accepted = 0;
  for (int n = 0; n < 200; ++n) {
    const uint32_t w = 8 * (1 + rng() % 8), h = 8 * (1 + rng() % 9);
    const Bytes ref = Picture(w, h, rng), src = Picture(w, h, rng);
    std::vector<BlockRecord> b(size_t{w / 8} * (h / 8));
    const uint32_t across = w / 8;
    for (size_t i = 0; i < b.size(); ++i) {
      // Any type but the 16 x 16 one; vectors mostly inside the plane.
      static const uint8_t kTypes[] = {kBlockSkip,  kBlockMotion, kBlockRun,     kBlockResidue,
                                       kBlockIntra, kBlockFill,   kBlockInter,   kBlockPattern,
                                       kBlockRaw};
      BlockRecord& r = b[i];
      r = BlockRecord{};
      r.chosen_type = kTypes[rng() % 9];
      r.chosen_parameter = static_cast<uint32_t>(rng());
      const int x = 8 * static_cast<int>(i % across), y = 8 * static_cast<int>(i / across);
      if (rng() % 8) {
        r.motion_x = static_cast<int8_t>(-std::min(x, 3) + static_cast<int>(rng() % (std::min(x, 3) + std::min(int(w) - x - 8, 3) + 1)));
        r.motion_y = static_cast<int8_t>(-std::min(y, 3) + static_cast<int>(rng() % (std::min(y, 3) + std::min(int(h) - y - 8, 3) + 1)));
      } else {
        r.motion_x = static_cast<int8_t>(static_cast<int>(rng() % 7) - 3);
      }
    }
    // Some planes of whole 16 x 16 blocks, which reach across a pair of rows.
    if (n % 3 == 0) {
      for (uint32_t by = 0; by + 1 < h / 8; by += 2)
        for (uint32_t bx = 0; bx + 1 < across; bx += 2)
          if (rng() % 2) {
            b[by * across + bx].chosen_type = kBlockDouble;
            b[(by + 1) * across + bx].chosen_type = kBlockDouble;
            b[by * across + bx + 1].chosen_type = kBlockFill + (rng() % 2) * (kBlockRaw - kBlockFill);
          }
    }
    Bytes want_out(size_t{w} * h * 2 + 256), want_recon(size_t{w} * h);
    PlaneCodingTotals want_totals = {};
    const int64_t want = EncodePlane(want_out.data(), want_out.size(), b.data(), want_recon.data(),
                                     w, h, ref.data(), src.data(), &want_totals);
    accepted += want >= 0;
    for (auto& pool : pools) {
      Bytes out(want_out.size()), recon(want_recon.size());
      PlaneCodingTotals totals = {};
      const int64_t got = EncodePlane(out.data(), out.size(), b.data(), recon.data(), w, h,
                                      ref.data(), src.data(), &totals, pool.get());
      ASSERT_EQ(got, want) << n;
      if (want < 0) continue;
      EXPECT_EQ(out, want_out) << n;
      EXPECT_EQ(recon, want_recon) << n;
      for (int k = 0; k < 9; ++k) EXPECT_EQ(totals.bits[k], want_totals.bits[k]) << n;
    }
  }
  EXPECT_GT(accepted, 50);
}

// Several planes coded in one pass give each plane the bytes, reconstruction and totals it gets
// alone; a plane the bitstream refuses fails alone.
TEST(StagePool, PlanesCodedTogetherMatchEachAlone) {
  std::mt19937 rng(7);
  std::vector<std::unique_ptr<WorkerPool>> pools;
  for (uint32_t t : kThreads) pools.push_back(std::make_unique<WorkerPool>(t));
  for (int n = 0; n < 40; ++n) {
    const uint32_t count = 1 + rng() % 4;
    struct Plane {
      uint32_t w, h;
      Bytes ref, src, out, recon;
      std::vector<BlockRecord> b;
      PlaneCodingTotals totals;
      int64_t size;
    };
    std::vector<Plane> want(count);
    for (uint32_t p = 0; p < count; ++p) {
      Plane& q = want[p];
      q.w = 8 * (1 + rng() % 12);
      q.h = 8 * (1 + rng() % 14);
      q.ref = Picture(q.w, q.h, rng);
      q.src = Picture(q.w, q.h, rng);
      q.b.assign(size_t{q.w / 8} * (q.h / 8), BlockRecord{});
      static const uint8_t kTypes[] = {kBlockSkip, kBlockRun, kBlockIntra, kBlockFill,
                                       kBlockPattern, kBlockRaw, kBlockMotion};
      // A motion block at the plane's corner pointing outside makes the plane fail.
      const bool refused = rng() % 4 == 0;
      for (BlockRecord& r : q.b) {
        r.chosen_type = kTypes[rng() % (refused ? 7 : 6)];
        r.chosen_parameter = static_cast<uint32_t>(rng());
      }
      if (refused) {
        q.b[0].chosen_type = kBlockMotion;
        q.b[0].motion_x = -1;
      }
      q.out.assign(size_t{q.w} * q.h * 2 + 256, 0);
      q.recon.assign(size_t{q.w} * q.h, 0);
      q.totals = {};
      q.size = EncodePlane(q.out.data(), q.out.size(), q.b.data(), q.recon.data(), q.w, q.h,
                           q.ref.data(), q.src.data(), &q.totals);
      if (refused) {
        EXPECT_EQ(q.size, -1) << n;
      }
    }
    for (auto& pool : pools) {
      std::vector<Plane> got = want;
      std::vector<PlaneJob> jobs;
      for (Plane& q : got) {
        std::fill(q.out.begin(), q.out.end(), 0);
        std::fill(q.recon.begin(), q.recon.end(), 0);
        q.totals = {};
        jobs.push_back({q.out.data(), q.out.size(), q.b.data(), q.recon.data(), q.w, q.h,
                        q.ref.data(), q.src.data(), &q.totals, 0});
      }
      EncodePlanes(jobs.data(), count, pool.get());
      for (uint32_t p = 0; p < count; ++p) {
        ASSERT_EQ(jobs[p].result, want[p].size) << n << " plane " << p;
        if (want[p].size < 0) continue;
        EXPECT_EQ(got[p].out, want[p].out) << n << " plane " << p;
        EXPECT_EQ(got[p].recon, want[p].recon) << n << " plane " << p;
        for (int k = 0; k < 9; ++k) {
          EXPECT_EQ(got[p].totals.bits[k], want[p].totals.bits[k]) << n;
          EXPECT_EQ(got[p].totals.values[k], want[p].totals.values[k]) << n;
        }
      }
    }
  }
}

// Start hands the calls to the helpers and returns; the caller's own work overlaps them, and
// Finish returns only when every call has run, with helpers or without.
TEST(StagePool, StartLeavesTheCallsToTheHelpersUntilFinish) {
  for (uint32_t startable : {0u, 3u}) {
    WorkerPool pool(4, startable);
    for (uint32_t count : {0u, 1u, 7u, 500u}) {
      std::vector<std::atomic<int>> hits(count);
      const std::function<void(uint32_t)> routine = [&](uint32_t i) { hits[i].fetch_add(1); };
      pool.Start(count, routine);
      uint64_t own = 0;
      for (uint32_t k = 0; k < 100000; ++k) own += k;  // the caller's work meanwhile
      pool.Finish();
      EXPECT_EQ(own, 4999950000u);
      for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 1) << count << " " << i;
    }
  }
}

const char* g_stop_at = nullptr;

int32_t StopAt(int32_t type, void* job, const char* text) {
  auto* j = static_cast<VornMakeJob*>(job);
  if (type == 1 && j->frames_written == 1 && g_stop_at && strcmp(text, g_stop_at) == 0)
    j->cancel = 2;
  return 0;
}

// A caller's stop at each stage around the area analysis, which runs while the bandwidth is
// allocated: the frame and the job fail and nothing is left running or written.
TEST(StagePool, AStopWhileTheAreasAreAnalysedFailsTheJob) {
  vorntest::TempDir dir;
  const uint32_t before = static_cast<uint32_t>(VornMakeSetMaxCPUs(4));
  for (const char* stage : {"Compressing Y high-plane", "Compressing Cr high-plane",
                            "Compressing alpha high-plane", "Allocating bandwidth"}) {
    g_stop_at = stage;
    const std::string name = dir / "stop.vrn";
    VornMakeJob* job = VornMake(name.c_str(), 48 * 4, 48, 32, 4, 0, 1000, 25, 1, 0, nullptr, 2,
                                StopAt);
    ASSERT_NE(job, nullptr);
    for (uint32_t n = 0; n < 4; ++n) {
      const auto px = vorntest::DrawFrame(48, 32, n);
      VornMakePutVideo(job, 2000, 8000, 0, px.data());
    }
    EXPECT_EQ(job->frames_written, 1u) << stage;
    EXPECT_EQ(VornMakeClose(job, 0), 0u) << stage;
    EXPECT_TRUE(dir.Names().empty()) << stage;
  }
  g_stop_at = nullptr;
  VornMakeSetMaxCPUs(static_cast<int32_t>(before));
}

}  // namespace
