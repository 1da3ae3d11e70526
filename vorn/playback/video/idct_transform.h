// The 8-point transform of the inverse DCT, written once for every lane type. Ops supplies
// Add, Sub and Mul (product with a constant, shifted right arithmetically by 11), all
// wrapping modulo 2^32. in and out may be the same array.
#pragma once

#include <cstdint>

template <class Ops, class V>
inline void VideoIdctTransform8(const V in[8], V out[8]) {
  const V i0 = in[0], i1 = in[1], i2 = in[2], i3 = in[3], i4 = in[4], i5 = in[5], i6 = in[6], i7 = in[7];
  // Even part.
  const V a = Ops::Add(i0, i4), b = Ops::Sub(i0, i4), c = Ops::Add(i2, i6);
  const V d = Ops::Sub(Ops::Mul(Ops::Sub(i2, i6), 2896), c);
  const V e0 = Ops::Add(a, c), e3 = Ops::Sub(a, c), e1 = Ops::Add(b, d), e2 = Ops::Sub(b, d);
  // Odd part.
  const V p = Ops::Add(i5, i3), q = Ops::Sub(i5, i3), r = Ops::Add(i1, i7), s = Ops::Sub(i1, i7);
  const V t7 = Ops::Add(r, p);
  const V z = Ops::Mul(Ops::Add(s, q), 3784);
  const V t6 = Ops::Add(Ops::Sub(Ops::Mul(q, -5352), t7), z);
  const V t5 = Ops::Sub(Ops::Mul(Ops::Sub(r, p), 2896), t6);
  const V t4 = Ops::Add(Ops::Sub(Ops::Mul(s, 2217), z), t5);
  out[0] = Ops::Add(e0, t7);
  out[7] = Ops::Sub(e0, t7);
  out[1] = Ops::Add(e1, t6);
  out[6] = Ops::Sub(e1, t6);
  out[2] = Ops::Add(e2, t5);
  out[5] = Ops::Sub(e2, t5);
  out[4] = Ops::Add(e3, t4);
  out[3] = Ops::Sub(e3, t4);
}
