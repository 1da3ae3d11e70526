// The coefficient bit count built for AVX2 processors, which all count bits and leading zeros
// in one instruction each; the same code as the plain build.
#include "vorn/compressor/coeff_bits.h"
#include "vorn/compressor/coeffs.h"


[[gnu::target("popcnt,lzcnt")]] uint32_t EstimateCoefficientBitsAvx2(const int16_t q[64]) {
  return coeffbits::CoefficientBits(q);
}
