// Test helpers that write Vorn video bitstreams by hand: a bit writer (written apart from
// the decoder's reader), code-shape writers, and a plane builder that turns a list of
// blocks into the coded bytes of a plane or a whole frame.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace vorntest {

// Packs bits least significant first into little-endian 32-bit words.
class BitWriter {
 public:
  // Appends the low n bits of value (n from 0 to 32), bit 0 first.
  void Put(uint32_t value, unsigned n);
  // Appends bits given in reading order, e.g. {1, 0, 0}.
  void PutBits(std::initializer_list<int> bits);
  void PutBit(unsigned bit) { Put(bit & 1, 1); }
  // Appends the code of a slot of a code shape (0 to 15).
  void PutShapeCode(unsigned shape, unsigned slot);
  // Pads with zero bits up to the next word boundary.
  void AlignWord();
  // Appends whole bytes (the writer must be on a word boundary).
  void PutBytes(const std::vector<uint8_t>& bytes);
  // Appends every bit another writer holds.
  void Append(const BitWriter& other);
  uint64_t bit_count() const { return bits_; }
  // The bytes written so far, padded with zero bits to a whole word.
  std::vector<uint8_t> Bytes() const;

 private:
  std::vector<uint8_t> buf_;
  uint64_t bits_ = 0;
};

// The code of `slot` in `shape`, as a string of '0'/'1' in reading order, computed from the
// shapes' rules (canonical codes from the length table; shapes 0 and 1 by their own rules).
std::string ShapeCodeString(unsigned shape, unsigned slot);

// A tree as a plane builder writes it: a shape and either the identity permutation (shape
// 0 always), or an explicit list of the first 1 to 8 values (the rest follow in increasing
// order).
struct TreeDesc {
  unsigned shape = 0;
  std::vector<uint8_t> first;  // explicit list; empty = identity written as a list of 1
};
// Writes the tree's description and returns its permutation.
std::array<uint8_t, 16> WriteTree(BitWriter& w, const TreeDesc& t);

// One run of a BLOCK_RUN block: `literal` = bit 0 form (r + 1 colours), else one colour
// repeated length times.
struct RunOp {
  bool literal = false;
  std::vector<uint8_t> colours;  // literal: the colours; repeat: one colour
  unsigned length = 1;           // repeat: positions covered (1 to 16)
};

// One block as the builder writes it. Fields used by type:
//  0 skip: none. 1 double: sub (upper row; -1 lower row) and the sub-type's fields.
//  2 motion: dx, dy. 3 run: scan, runs, last_colour (when the runs end at 63).
//  4 residue: dx, dy, residue (coded order), residue_n (-1: exact count).
//  5 intra: dc, coeffs (block positions), q. 6 fill: colours[0].
//  7 inter: dx, dy, dc, coeffs, q. 8 pattern: colours[0..1], pattern. 9 raw: colours[64].
struct BlockDesc {
  int type = 0;
  int sub = -1;
  int dx = 0, dy = 0;
  std::vector<uint8_t> colours;
  std::array<uint8_t, 8> pattern{};
  unsigned scan = 0;
  std::vector<RunOp> runs;
  int last_colour = -1;
  int dc = 0;
  std::array<int16_t, 64> coeffs{};  // by block position; position 0 unused (dc)
  unsigned q = 0;
  std::array<int8_t, 64> residue{};  // coded order
  int residue_n = -1;
};

// Helpers to make blocks.
BlockDesc Skip();
BlockDesc Fill(uint8_t colour);
BlockDesc Motion(int dx, int dy);
BlockDesc Pattern(uint8_t c1, uint8_t c2, std::array<uint8_t, 8> rows);
BlockDesc Raw(const std::vector<uint8_t>& colours);
BlockDesc Intra(int dc, unsigned q, std::vector<std::pair<int, int>> coeffs = {});  // (position, value)
BlockDesc Inter(int dx, int dy, int dc, unsigned q, std::vector<std::pair<int, int>> coeffs = {});
BlockDesc Residue(int dx, int dy, std::array<int8_t, 64> residue_coded, int n = -1);
BlockDesc Run(unsigned scan, std::vector<RunOp> runs, int last_colour = -1);
BlockDesc Double(BlockDesc inner);  // upper row of a 16x16 block; inner.type is the sub-type
BlockDesc DoubleLower();            // the same 16x16 block in the lower row

struct PlaneOptions {
  bool signed_colours = false;  // revisions f, g, h: colours in sign-and-magnitude form
  std::array<TreeDesc, 9> trees{};  // per bundle kind (DC entries unused); index 2 = low nibble
  std::array<TreeDesc, 16> colour_high{};
  bool fill_forms = true;  // use the one-value forms of batches whose values are all equal
};

// Encodes a plane of w x h (multiples of 8) from its blocks in decoding order (row by
// row; a 16x16 block is given in both rows of its band, Double then DoubleLower). Appends to
// w, which ends on a word boundary.
void EncodePlane(BitWriter& out, unsigned width, unsigned height, const std::vector<BlockDesc>& blocks,
                 const PlaneOptions& opt = {});
std::vector<uint8_t> EncodePlaneBytes(unsigned width, unsigned height, const std::vector<BlockDesc>& blocks,
                                      const PlaneOptions& opt = {});

// The blocks of a plane filled with one colour (all BLOCK_FILL) or all BLOCK_SKIP.
std::vector<BlockDesc> FillPlaneBlocks(unsigned width, unsigned height, uint8_t colour);
std::vector<BlockDesc> SkipPlaneBlocks(unsigned width, unsigned height);

// A frame's coded video data: optional alpha (with its length word), Y (with its length
// word in revision i), and the two chroma planes in stream order (none with luma_only). For
// revisions f and g the stream's first chroma plane is the one the copy layer swaps; revisions
// other than i write colours in the older sign-and-magnitude form.
struct FrameDesc {
  char revision = 'i';
  unsigned width = 0, height = 0;  // frame size
  std::vector<BlockDesc> alpha, y, c1, c2;
  bool has_alpha = false;
  bool luma_only = false;
  PlaneOptions opt;
};
// Plane sizes of a frame: Y and alpha, chroma (each rounded up to multiples of 8).
unsigned LumaPlaneWidth(unsigned width);
unsigned ChromaPlaneWidth(unsigned width);
std::vector<uint8_t> EncodeFrame(const FrameDesc& f);

// A random plane of w x h mixing every block type and sub-type, with motion kept inside the
// plane: for equality tests, benchmarks and fuzz seeds.
std::vector<BlockDesc> RandomBlocks(std::mt19937& rng, unsigned w, unsigned h);

// Encoders of the coefficient and residue coding (independent of the decoder).
void EncodeCoeffs(BitWriter& w, const std::array<int16_t, 64>& coeffs_by_position);
// Returns the number of updates the residue takes; writes at most n + 1 updates.
unsigned EncodeResidue(BitWriter& w, const std::array<int8_t, 64>& residue_coded, unsigned n_plus_one_limit);
unsigned ResidueUpdates(const std::array<int8_t, 64>& residue_coded);

}  // namespace vorntest
