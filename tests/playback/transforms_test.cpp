/*
 * Checks the real Fourier and cosine transforms against slow double-precision sums, and on blocks
 * whose answer is known in closed form. The transforms work in place, so a reference result is
 * computed from the block before the call overwrites it. A Work object carries the caller's ip and
 * w arrays from call to call: the tables built by the first call serve later ones of the same or a
 * smaller size. The direction signs are opposite: +1 is forward for RealDft but inverse for
 * RealDct.
 */
#include "vorn/playback/audio/transforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// O(n^2) references in double, straight from the definitions.
std::vector<double> ref_dft(const std::vector<float>& a, bool forward) {
  const int n = static_cast<int>(a.size());
  std::vector<double> out(n), cs(n), sn(n);
  for (int t = 0; t < n; ++t) {
    cs[t] = std::cos(2 * M_PI * t / n);
    sn[t] = std::sin(2 * M_PI * t / n);
  }
  if (forward) {
    for (int k = 0; k <= n / 2; ++k) {
      double r = 0, im = 0;
      for (int j = 0; j < n; ++j) {
        // Cosine and sine repeat every n steps, so j * k folds into the tables: with n = 8, j = 5
        // and k = 3, 15 % 8 = 7.
        int t = int((int64_t(j) * k) % n);
        r += a[j] * cs[t];
        im += a[j] * sn[t];
      }
      // The sine sums of bins 0 and n / 2 are zero, so their two real values share slots 0 and 1;
      // a bin k between them takes slots 2k and 2k + 1.
      if (k == 0) out[0] = r;
      else if (k == n / 2) out[1] = r;
      else {
        out[2 * k] = r;
        out[2 * k + 1] = im;
      }
    }
  } else {
    for (int k = 0; k < n; ++k) {
      // The two end bins count half, and cos(pi k) is the alternating sign of bin n / 2. Forward
      // followed by this inverse therefore returns the block times n / 2, not the block itself.
      double v = (a[0] + a[1] * std::cos(M_PI * k)) / 2;
      for (int j = 1; j < n / 2; ++j) {
        int t = int((int64_t(j) * k) % n);
        v += a[2 * j] * cs[t] + a[2 * j + 1] * sn[t];
      }
      out[k] = v;
    }
  }
  return out;
}

std::vector<double> ref_dct(const std::vector<float>& a, bool inverse) {
  const int n = static_cast<int>(a.size());
  // cos(pi t / 2n) for t modulo 4n covers both forms: j (2k + 1) and (2j + 1) k.
  std::vector<double> out(n), cs(4 * n);
  // With n = 4, j = 3 and k = 3 the inverse index 21 folds to 5, and cos(21 pi / 8) equals cos(5
  // pi / 8).
  for (int t = 0; t < 4 * n; ++t) cs[t] = std::cos(M_PI * t / (2.0 * n));
  for (int k = 0; k < n; ++k) {
    double v = 0;
    for (int j = 0; j < n; ++j)
      v += a[j] * cs[(inverse ? int64_t(j) * (2 * k + 1) : int64_t(2 * j + 1) * k) % (4 * n)];
    out[k] = v;
  }
  return out;
}

std::vector<float> random_block(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> a(n);
  for (float& x : a) x = d(rng);
  return a;
}

// A caller's arrays sized by the published counts, with guard words behind them.
struct Work {
  static constexpr int kGuard = 16;
  std::vector<int32_t> ip;
  std::vector<float> w;
  uint32_t ip_count, w_count;
  Work(uint32_t ipc, uint32_t wc) : ip(ipc + kGuard, 0x5A5A5A5A), w(wc + kGuard, 1234.5f), ip_count(ipc), w_count(wc) {
    // Only this element is cleared before the first call; the rest still holds the fill pattern,
    // so the transforms must not count on zeroed arrays.
    ip[0] = 0;
  }
  bool guards_intact() const {
    for (int i = 0; i < kGuard; ++i)
      if (ip[ip_count + i] != 0x5A5A5A5A || w[w_count + i] != 1234.5f) return false;
    return true;
  }
};

double max_err(const std::vector<float>& got, const std::vector<double>& want) {
  double e = 0;
  for (size_t i = 0; i < got.size(); ++i) e = std::max(e, std::fabs(got[i] - want[i]));
  return e;
}

// Single-precision error grows about with sqrt(n) log n for inputs in [-1, 1]; a wrong twiddle
// or ordering gives errors of order 1 or more.
double tolerance(int n) { return 4e-6 * std::sqrt(double(n)) * std::log2(double(n)) + 1e-6; }

enum class Kind { kDftForward, kDftInverse, kDctForward, kDctInverse };

struct Case {
  Kind kind;
  int n;
};

class TransformVsReference : public ::testing::TestWithParam<Case> {};

TEST_P(TransformVsReference, MatchesDoubleDefinition) {
  const Case c = GetParam();
  const bool dct = c.kind == Kind::kDctForward || c.kind == Kind::kDctInverse;
  Work work(TransformIpCount(c.n), dct ? DctTableCount(c.n) : DftTableCount(c.n));
  for (uint32_t seed = 1; seed <= 2; ++seed) {  // second pass reuses the built tables
    std::vector<float> a = random_block(c.n, seed * 77 + c.n);
    std::vector<double> want;
    switch (c.kind) {
      case Kind::kDftForward: want = ref_dft(a, true); RealDft(c.n, 1, a.data(), work.ip.data(), work.w.data()); break;
      case Kind::kDftInverse: want = ref_dft(a, false); RealDft(c.n, -1, a.data(), work.ip.data(), work.w.data()); break;
      case Kind::kDctForward: want = ref_dct(a, false); RealDct(c.n, -1, a.data(), work.ip.data(), work.w.data()); break;
      case Kind::kDctInverse: want = ref_dct(a, true); RealDct(c.n, 1, a.data(), work.ip.data(), work.w.data()); break;
    }
    // At n = 1024 the limit is 4e-6 * 32 * 10 + 1e-6, about 0.0013.
    EXPECT_LE(max_err(a, want), tolerance(c.n)) << "n=" << c.n << " seed=" << seed;
  }
  EXPECT_TRUE(work.guards_intact()) << "tables wrote past the published sizes";
}

// At n = 2 the packed DFT holds bins 0 and n / 2 alone, so that size tests the shared first pair
// by itself.
std::vector<Case> all_cases() {
  std::vector<Case> v;
  for (Kind k : {Kind::kDftForward, Kind::kDftInverse, Kind::kDctForward, Kind::kDctInverse})
    for (int n : {2, 4, 8, 16, 64, 512, 1024, 2048, 4096}) v.push_back({k, n});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Sizes, TransformVsReference, ::testing::ValuesIn(all_cases()));

TEST(RealDft, ConstantBlockKnownAnswer) {
  const int n = 1024;
  Work work(TransformIpCount(n), DftTableCount(n));
  std::vector<float> a(n, 3.0f);
  RealDft(n, 1, a.data(), work.ip.data(), work.w.data());
  // The 1024 values of 3 add up to 3072 in bin 0; the inverse halves that bin, which puts 1536 in
  // every element.
  EXPECT_NEAR(a[0], 3.0 * n, 1e-3);
  for (int i = 1; i < n; ++i) ASSERT_NEAR(a[i], 0.0, 1e-3) << i;
  RealDft(n, -1, a.data(), work.ip.data(), work.w.data());
  for (int i = 0; i < n; ++i) ASSERT_NEAR(a[i], 3.0 * n / 2, 1e-3) << i;
}

TEST(RealDft, SingleBinInverseIsACosine) {
  // R[5] = 1 alone: a[k] = cos(2 pi 5 k / n); I[5] = 1 alone: sin.
  const int n = 512;
  Work work(TransformIpCount(n), DftTableCount(n));
  for (int part = 0; part < 2; ++part) {
    std::vector<float> a(n, 0.0f);
    // Bin 5 occupies slots 10 (cosine part) and 11 (sine part) of the packed layout.
    a[10 + part] = 1.0f;
    RealDft(n, -1, a.data(), work.ip.data(), work.w.data());
    for (int k = 0; k < n; ++k) {
      double t = 2 * M_PI * 5 * k / n;
      ASSERT_NEAR(a[k], part == 0 ? std::cos(t) : std::sin(t), 1e-5) << k;
    }
  }
}

TEST(Transforms, SmallerSizeAfterLargerReusesTable) {
  // Tables are built for the largest size met so far; a smaller size must still be right.
  Work dft(TransformIpCount(4096), DftTableCount(4096));
  Work dct(TransformIpCount(2048), DctTableCount(2048));
  std::vector<float> big(4096, 0.5f);
  // This call and the RealDct below matter for the tables they leave behind; their outputs are not
  // checked.
  RealDft(4096, 1, big.data(), dft.ip.data(), dft.w.data());
  std::vector<float> big2(2048, 0.5f);
  RealDct(2048, -1, big2.data(), dct.ip.data(), dct.w.data());
  for (int n : {512, 1024}) {
    std::vector<float> a = random_block(n, n), b = a;
    std::vector<double> want = ref_dft(a, true), want2 = ref_dct(b, true);
    RealDft(n, 1, a.data(), dft.ip.data(), dft.w.data());
    RealDct(n, 1, b.data(), dct.ip.data(), dct.w.data());
    EXPECT_LE(max_err(a, want), tolerance(n));
    EXPECT_LE(max_err(b, want2), tolerance(n));
  }
}

TEST(Transforms, CodecScalesRoundTrip) {
  // Encoder: forward times 1/sqrt(n) (DCT value 0 halved); decoder: inverse times 2/sqrt(n).
  for (int n : {512, 1024, 2048, 4096}) {
    std::vector<float> src = random_block(n, 9 + n);
    for (float& x : src) x *= 30000.0f;
    // The two scales multiply to 2 / n, which cancels the n / 2 gain of a forward and inverse
    // pair.
    const float fwd = 1.0f / std::sqrt(float(n)), inv = 2.0f / std::sqrt(float(n));
    {
      Work work(TransformIpCount(n), DftTableCount(n));
      std::vector<float> a = src;
      RealDft(n, 1, a.data(), work.ip.data(), work.w.data());
      for (float& x : a) x *= fwd;
      RealDft(n, -1, a.data(), work.ip.data(), work.w.data());
      for (int i = 0; i < n; ++i) ASSERT_NEAR(a[i] * inv, src[i], 0.05) << "dft n=" << n << " i=" << i;
    }
    if (n <= 2048) {
      Work work(TransformIpCount(n), DctTableCount(n));
      std::vector<float> a = src;
      RealDct(n, -1, a.data(), work.ip.data(), work.w.data());
      for (float& x : a) x *= fwd;
      // The inverse sums value 0 at full weight. A constant block of 1 gives n here; halved, it
      // comes back as n / 2 everywhere and the scales restore 1. Left whole, it would come back as
      // 2.
      a[0] *= 0.5f;
      RealDct(n, 1, a.data(), work.ip.data(), work.w.data());
      for (int i = 0; i < n; ++i) ASSERT_NEAR(a[i] * inv, src[i], 0.05) << "dct n=" << n << " i=" << i;
    }
  }
}

TEST(Transforms, IpCountUsesCeiling) {
  EXPECT_EQ(TransformIpCount(4096), 48u);  // sqrt(2048) = 45.25 -> 46, plus 2
  EXPECT_EQ(TransformIpCount(2048), 34u);  // sqrt(1024) = 32 exactly
  EXPECT_EQ(TransformIpCount(512), 18u);
}

}  // namespace
