// Real DFT through a complex FFT of n/2 points plus a split pass; DCT through the real DFT of
// the even/odd-reordered samples with a rotation by pi k / 2n.
//
// w holds one quarter-wave cosine table, cos(2 pi t / N) for t = 0..N/4, with N = n for the real
// DFT and N = 4n for the DCT; ip[0] records N (0 = none yet). A table of a larger N serves
// smaller transforms with a stride.
#include "vorn/playback/audio/transforms.h"

#include <cmath>
#include <utility>
#include <vector>

uint32_t TransformIpCount(uint32_t n) {
  uint32_t half = n / 2;
  uint32_t r = static_cast<uint32_t>(std::sqrt(static_cast<double>(half)));
  while (r * r < half) ++r;
  return r + 2;
}

uint32_t DftTableCount(uint32_t n) { return n / 2 > 0 ? n / 2 : 1; }

uint32_t DctTableCount(uint32_t n) { return n * 5 / 4 > 3 ? n * 5 / 4 : 3; }

namespace {

// Cosine and sine of 2 pi t / N for 0 <= t <= N/2, from the quarter table.
struct Angles {
  const float* tab;
  int quarter;  // N / 4
  int stride;   // table steps per unit of the caller's resolution

  void at(int t, float* c, float* s) const {
    t *= stride;
    if (t <= quarter) {
      *c = tab[t];
      *s = tab[quarter - t];
    } else {
      *c = -tab[2 * quarter - t];
      *s = tab[t - quarter];
    }
  }
};

void build_table(int big_n, int32_t* ip, float* w) {
  int quarter = big_n / 4;
  double step = 2.0 * M_PI / big_n;
  for (int t = 0; t <= quarter; ++t) w[t] = static_cast<float>(std::cos(step * t));
  // Exact values where rounding of the angle would leave a tiny residue.
  w[quarter] = 0.0f;
  ip[0] = big_n;
}

// Makes sure w holds a table of resolution at least `need` (a multiple of n) and returns the
// angle view at the resolution `unit` (unit divides the table's resolution).
Angles table_for(int need, int unit, int32_t* ip, float* w) {
  if (ip[0] < need) build_table(need, ip, w);
  return Angles{w, ip[0] / 4, ip[0] / unit};
}

// In-place complex FFT of m points (interleaved re, im). sign -1: e^{-i...}, +1: e^{+i...}.
// `ang` is at resolution m.
void complex_fft(float* a, int m, int sign, const Angles& ang) {
  for (int i = 0, j = 0; i < m; ++i) {
    if (i < j) {
      std::swap(a[2 * i], a[2 * j]);
      std::swap(a[2 * i + 1], a[2 * j + 1]);
    }
    int bit = m >> 1;
    while (bit > 0 && (j & bit)) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
  }
  for (int half = 1; half < m; half *= 2) {
    int step = m / (2 * half);
    for (int k = 0; k < half; ++k) {
      float wr, wi;
      ang.at(k * step, &wr, &wi);
      wi *= static_cast<float>(sign);
      for (int j = k; j < m; j += 2 * half) {
        float* p = a + 2 * j;
        float* q = a + 2 * (j + half);
        float vr = q[0] * wr - q[1] * wi;
        float vi = q[0] * wi + q[1] * wr;
        q[0] = p[0] - vr;
        q[1] = p[1] - vi;
        p[0] += vr;
        p[1] += vi;
      }
    }
  }
}

// `ang` at resolution n (the real size); the FFT uses every second step.
void rdft_forward(int n, float* a, const Angles& ang) {
  int m = n / 2;
  Angles half_ang{ang.tab, ang.quarter, ang.stride * 2};
  complex_fft(a, m, -1, half_ang);
  float z0r = a[0], z0i = a[1];
  a[0] = z0r + z0i;
  a[1] = z0r - z0i;
  for (int k = 1; 2 * k <= m; ++k) {
    int mk = m - k;
    float zr = a[2 * k], zi = a[2 * k + 1];
    float mr = a[2 * mk], mi = a[2 * mk + 1];
    float er = 0.5f * (zr + mr), ei = 0.5f * (zi - mi);
    float orr = 0.5f * (zi + mi), oi = -0.5f * (zr - mr);
    float c, s;
    ang.at(k, &c, &s);
    float tr = c * orr + s * oi;   // Re(W O), W = e^{-2 pi i k / n}
    float ti = c * oi - s * orr;   // Im(W O)
    a[2 * k] = er + tr;
    a[2 * k + 1] = -(ei + ti);
    if (mk != k) {
      a[2 * mk] = er - tr;
      a[2 * mk + 1] = ei - ti;
    }
  }
}

void rdft_inverse(int n, float* a, const Angles& ang) {
  int m = n / 2;
  float r0 = a[0], rm = a[1];
  a[0] = 0.5f * (r0 + rm);
  a[1] = 0.5f * (r0 - rm);
  for (int k = 1; 2 * k <= m; ++k) {
    int mk = m - k;
    // X[k] = R - iI, X[m-k] likewise.
    float xr = a[2 * k], xi = -a[2 * k + 1];
    float yr = a[2 * mk], yi = -a[2 * mk + 1];
    float er = 0.5f * (xr + yr), ei = 0.5f * (xi - yi);
    float dr = 0.5f * (xr - yr), di = 0.5f * (xi + yi);
    float c, s;
    ang.at(k, &c, &s);
    // O = D * e^{+2 pi i k / n}
    float orr = dr * c - di * s;
    float oi = dr * s + di * c;
    // Z[k] = E + iO, Z[m-k] = conj(E) + i conj(O)
    a[2 * k] = er - oi;
    a[2 * k + 1] = ei + orr;
    if (mk != k) {
      a[2 * mk] = er + oi;
      a[2 * mk + 1] = orr - ei;
    }
  }
  Angles half_ang{ang.tab, ang.quarter, ang.stride * 2};
  complex_fft(a, m, +1, half_ang);
}

// Scratch for the DCT's reordering: on the stack for the codec's sizes.
class Scratch {
 public:
  explicit Scratch(int n) {
    if (n > kLocal) {
      heap_.resize(n);
      p_ = heap_.data();
    }
  }
  float* get() { return p_; }

 private:
  static constexpr int kLocal = 4096;
  float local_[kLocal];
  std::vector<float> heap_;
  float* p_ = local_;
};

}  // namespace

void RealDft(int n, int direction, float* a, int32_t* ip, float* w) {
  if (n < 2) return;
  Angles ang = table_for(n, n, ip, w);
  if (direction >= 0)
    rdft_forward(n, a, ang);
  else
    rdft_inverse(n, a, ang);
}

void RealDct(int n, int direction, float* a, int32_t* ip, float* w) {
  if (n < 2) return;
  if (n == 2) {
    // Too small for the table layout; direct from the definitions.
    const float c = 0.70710678f;
    float a0 = a[0], a1 = a[1];
    if (direction >= 0) {
      a[0] = a0 + a1 * c;
      a[1] = a0 - a1 * c;
    } else {
      a[0] = a0 + a1;
      a[1] = (a0 - a1) * c;
    }
    return;
  }
  Angles rot = table_for(4 * n, 4 * n, ip, w);
  Angles ang{rot.tab, rot.quarter, rot.stride * 4};  // resolution n
  Scratch scratch(n);
  float* v = scratch.get();
  int h = n / 2;
  if (direction < 0) {
    for (int j = 0; j < h; ++j) {
      v[j] = a[2 * j];
      v[n - 1 - j] = a[2 * j + 1];
    }
    rdft_forward(n, v, ang);
    a[0] = v[0];
    float c45, s45;
    rot.at(h, &c45, &s45);  // pi/4
    a[h] = c45 * v[1];
    for (int k = 1; k < h; ++k) {
      float c, s;
      rot.at(k, &c, &s);
      float r = v[2 * k], im = v[2 * k + 1];
      a[k] = c * r - s * im;
      a[n - k] = s * r + c * im;
    }
  } else {
    float c45, s45;
    rot.at(h, &c45, &s45);
    v[0] = 2.0f * a[0];
    v[1] = 2.0f * c45 * a[h];
    for (int k = 1; k < h; ++k) {
      float c, s;
      rot.at(k, &c, &s);
      float x = a[k], y = a[n - k];
      v[2 * k] = c * x + s * y;
      v[2 * k + 1] = c * y - s * x;
    }
    rdft_inverse(n, v, ang);
    for (int j = 0; j < h; ++j) {
      a[2 * j] = v[j];
      a[2 * j + 1] = v[n - 1 - j];
    }
  }
}
