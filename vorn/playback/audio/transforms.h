// Real DFT and DCT in single precision, transformed in place.
//
// Each user owns its data, ip and w arrays; ip[0] = 0 before the first call makes the call
// build its tables in w, and later calls of the same or a smaller size reuse them. n is a power
// of two, 2 or more (the audio codec uses 512 to 4096).
#pragma once

#include <cstdint>

// Entries a caller allocates for ip and w for transforms of size n (at least).
uint32_t TransformIpCount(uint32_t n);   // ceil(sqrt(n / 2)) + 2
uint32_t DftTableCount(uint32_t n);      // n / 2
uint32_t DctTableCount(uint32_t n);      // 5n / 4

// direction >= 0, forward:
//   R[k] = sum a[j] cos(2 pi j k / n), 0 <= k <= n/2;  I[k] = sum a[j] sin(2 pi j k / n), 0 < k < n/2;
//   out: a[0] = R[0], a[1] = R[n/2], a[2k] = R[k], a[2k+1] = I[k].
// direction < 0, unscaled inverse of that layout:
//   a[k] = (R[0] + R[n/2] cos(pi k)) / 2 + sum_{j=1}^{n/2-1} R[j] cos(2 pi j k / n) + I[j] sin(2 pi j k / n).
// Forward then inverse multiplies by n/2.
void RealDft(int n, int direction, float* a, int32_t* ip, float* w);

// direction >= 0: C[k] = sum_j a[j] cos(pi j (k + 1/2) / n)   (unscaled inverse DCT)
// direction < 0:  C[k] = sum_j a[j] cos(pi (j + 1/2) k / n)   (DCT)
// The DCT followed, after halving a[0], by the inverse multiplies by n/2.
void RealDct(int n, int direction, float* a, int32_t* ip, float* w);
