// Constant tables of the Vorn video bitstream, shared by the decoder and the compressor.
// Plain data only: nothing here depends on the decoder's internals.
#pragma once

#include <cstdint>

// Code lengths of the 16 slots of each of the 16 code shapes, and each shape's longest code.
extern const uint8_t VideoShapeLengths[16][16];
extern const uint8_t VideoShapeMaxLength[16];

// Coded coefficient (and residue) index k -> block position (8 x row + column).
extern const uint8_t VideoCoeffScan[64];

// The 16 scan patterns of run blocks: each a permutation of the 64 pixel positions.
extern const uint8_t VideoRunScans[16][64];

// Quantiser scales s(q) and the intra and inter weighting matrices M[v][u] from which the
// dequantisation tables are built.
extern const double VideoQuantScale[16];
extern const uint8_t VideoIntraMatrix[8][8];
extern const uint8_t VideoInterMatrix[8][8];

// Dequantisation tables, one per 4-bit quantiser q, indexed by block position (8 v + u):
// floor(float(4096 s(q) M[v][u] A(v) A(u)) + 0.5), the product taken in double precision.
extern const int32_t VideoIntraQuant[16][64];
extern const int32_t VideoInterQuant[16][64];
