/*
 * Computes the 8 x 8 DCT as a row pass that scales by 256 and a column pass over the intermediate
 * words, and picks the kernels by processor. The plain templates serve unsigned pixels and signed
 * differences alike. The AVX2 kernels repeat the same steps on whole vectors, so a change to a
 * constant or to the place of a truncation has to be made in both.
 */
#include "vorn/compressor/fdct.h"

#include "platform/cpu.h"

namespace {

// 0.707107, 0.382683, 0.541196 and 1.306563 in units of 1/2048. Products are formed in 64
// bits: the column pass of extreme blocks passes 2^31.
constexpr int64_t kC4 = 1448, kC6 = 784, kC2mC6 = 1108, kC2pC6 = 2676;

// The shift rounds down, also below zero: -1 x 1448 becomes -1, not 0.
inline int32_t Mul(int32_t v, int64_t k) { return static_cast<int32_t>((v * k) >> 11); }

// The scale is applied before the products, so they keep fraction bits. Eight samples of 10 in the
// row pass give out[0] = 80 x 256 = 20480 and zeros elsewhere.
template <int Shift, int Stride, class T>
inline void Pass(const T* in, int32_t* out) {
  const int32_t x0 = in[0], x1 = in[Stride], x2 = in[2 * Stride], x3 = in[3 * Stride];
  const int32_t x4 = in[4 * Stride], x5 = in[5 * Stride], x6 = in[6 * Stride],
                x7 = in[7 * Stride];
  const int32_t s07 = (x0 + x7) * (1 << Shift), s16 = (x1 + x6) * (1 << Shift);
  const int32_t s25 = (x2 + x5) * (1 << Shift), s34 = (x3 + x4) * (1 << Shift);
  out[0] = s07 + s16 + s25 + s34;
  out[4 * Stride] = s07 + s34 - s16 - s25;
  const int32_t e = Mul(s07 + s16 - s34 - s25, kC4);
  out[2 * Stride] = s07 - s34 + e;
  out[6 * Stride] = s07 - s34 - e;
  const int32_t d07 = (x0 - x7) * (1 << Shift), d16 = (x1 - x6) * (1 << Shift);
  const int32_t d25 = (x2 - x5) * (1 << Shift), d34 = (x3 - x4) * (1 << Shift);
  const int32_t t10 = d34 + d25;
  const int32_t z3 = Mul(d25 + d16, kC4);
  const int32_t z5 = Mul(t10 - d07 - d16, kC6);
  const int32_t z2 = z5 + Mul(t10, kC2mC6);
  const int32_t z4 = z5 + Mul(d07 + d16, kC2pC6);
  out[5 * Stride] = d07 - z3 + z2;
  out[3 * Stride] = d07 - z3 - z2;
  out[1 * Stride] = d07 + z3 + z4;
  out[7 * Stride] = d07 + z3 - z4;
}

template <class T>
void Transform(const T* block, int32_t out[64]) {
  int32_t rows[64];
  for (int r = 0; r < 8; ++r) Pass<8, 1>(block + 8 * r, rows + 8 * r);
  for (int c = 0; c < 8; ++c) Pass<0, 8>(rows + c, out + c);
}

void DctPlain(const uint8_t block[64], int32_t out[64]) { Transform(block, out); }
void DctResiduePlain(const int8_t block[64], int32_t out[64]) { Transform(block, out); }

const FdctKernels kPlain = {DctPlain, DctResiduePlain};

FdctKernels Select() {
  FdctKernels k = kPlain;
  if (!(jex::cpu_features() & jex::kCpuAvx2)) return k;
  k = fdct_detail::kAvx2;
  return k;
}

}  // namespace

const FdctKernels& FdctPlain() { return kPlain; }
const FdctKernels* FdctAvx2() {
  return (jex::cpu_features() & jex::kCpuAvx2) ? &fdct_detail::kAvx2 : nullptr;
}
// The first call fixes the choice; a later change of the feature mask has no effect here.
const FdctKernels& Fdct() {
  static const FdctKernels k = Select();
  return k;
}

void ForwardDct8(const uint8_t block[64], int32_t out[64]) { Fdct().dct(block, out); }
void ForwardDctResidue8(const int8_t block[64], int32_t out[64]) { Fdct().dct_residue(block, out); }
