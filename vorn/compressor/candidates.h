// Candidate codings of 8 x 8 blocks and 16 x 16 areas with their rates and distortions.
#pragma once

#include <cstddef>
#include <cstdint>

struct BlockCandidate {
  uint32_t rate;        // bits x 256
  uint32_t distortion;  // sum of absolute differences against the source
  uint16_t parameter;
  uint8_t type;         // block type; for areas the sub-type
};

// One 8 x 8 block or one 16 x 16 area.
struct BlockRecord {
  uint32_t step_rate;
  int8_t current;
  uint8_t count;
  int8_t motion_x, motion_y;
  uint8_t types[32];
  uint16_t parameters[32];
  uint32_t rates[32];
  uint32_t distortions[32];
  uint32_t chosen_parameter, chosen_rate, chosen_distortion, chosen_type;
};
static_assert(sizeof(BlockRecord) == 376 && offsetof(BlockRecord, parameters) == 40 &&
                  offsetof(BlockRecord, rates) == 104 && offsetof(BlockRecord, chosen_parameter) == 360,
              "BlockRecord keeps its field layout");

// Block types of the bitstream.
enum : uint8_t {
  kBlockSkip = 0,
  kBlockDouble = 1,
  kBlockMotion = 2,
  kBlockRun = 3,
  kBlockResidue = 4,
  kBlockIntra = 5,
  kBlockFill = 6,
  kBlockInter = 7,
  kBlockPattern = 8,
  kBlockRaw = 9,
  kAreaKeepBlocks = 15,  // area list only: keep the four 8 x 8 choices
};

// Indices of the rate record's cost table (bits x 256).
enum : int {
  kCostType = 0, kCostSubType, kCostColour, kCostPattern, kCostMotion, kCostIntraDc,
  kCostInterDc, kCostRun,
};

enum class FrameKind { kKey, kInter };

// Lists the candidates of an 8 x 8 block, reduces them and stores them in the record (rates
// include the type symbol). source, diff (source - prediction modulo 256), prediction and
// reference (the reference block at the same place) are 8 x 8, pitch 8. For key frames only
// source is read. Returns the candidate count.
int BlockCandidates8(FrameKind kind, const uint8_t source[64], const int8_t diff[64],
                     const uint8_t prediction[64], const uint8_t reference[64],
                     BlockRecord* record, const uint32_t costs[8]);

// The same for a 16 x 16 area (pitch 16) coded from its half-resolution block half (pitch 8).
int BlockCandidates16(FrameKind kind, const uint8_t source[256], const uint8_t half[64],
                      const uint8_t reference[256], BlockRecord* record,
                      const uint32_t costs[8]);

// Halves a 16 x 16 area at origin (rows pitch apart) into 8 x 8: each pixel is the mean of
// the two middle values of its 2 x 2 group.
void ReduceArea(const uint8_t* origin, ptrdiff_t pitch, uint8_t out[64]);
// Writes an 8 x 8 block as 16 x 16 with every pixel doubled both ways.
void DoubleBlock(const uint8_t in[64], uint8_t* out, ptrdiff_t pitch);

// The run candidates of an 8 x 8 block (or the half of an area: area is then its 16 x 16 source,
// pitch 16, the distortion being measured against it with the block doubled both ways), one per
// threshold at which the run block changes, thresholds rising; rates include the type's 1024.
int RunCandidates(const uint8_t block[64], const uint8_t* area, const uint32_t costs[8],
                  BlockCandidate runs[257]);

// The scan of the run block: the one whose neighbouring pixels differ least (the first of equal
// ones). The plain and AVX2 kernels give the same choice.
int ChooseRunScan(const uint8_t source[64]);
int ChooseRunScanPlain(const uint8_t source[64]);
int ChooseRunScanAvx2(const uint8_t source[64]);

// Pixel helpers shared with the plane encoder.
// The run block of a source block for one scan and threshold (64 values in raster order).
void BuildRunBlock(const uint8_t source[64], int scan, int threshold, uint8_t out[64]);
// Two-colour block of a parameter (low + 256 x high): each pixel takes the nearer colour,
// the high one on a tie.
void BuildPatternBlock(const uint8_t source[64], uint32_t parameter, uint8_t out[64]);
