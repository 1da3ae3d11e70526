/*
 * Decodes a coded frame into its planes of 8-bit pixels. VideoFrameDecode walks the data through
 * alpha, luma and two chroma planes, and VideoPlaneDecode checks each one's parameters before a
 * PlaneDecoder runs it. Run reads the code trees once, then refills the bundles before every row
 * of blocks and lets Block consume them. Some block data come straight from the bit reader
 * instead, so bundle refills and block reads must keep the stream's order. The planes share one
 * change map, which is not cleared here, so marks from an earlier plane affect the skip count of a
 * later one.
 */
#include "vorn/playback/video/plane_decode.h"

#include <emmintrin.h>

#include <cstring>

#include "vorn/playback/video/block_ops.h"
#include "vorn/playback/mmx.h"
#include "vorn/playback/video/video_tables.h"

namespace {

// Pattern expansion masks: for each nibble, four bytes of 0xFF where its bits are set.
struct PatternMasks {
  // Bit b of the nibble controls byte b of the mask: nibble 5 (bits 0 and 2) gives 0x00FF00FF.
  uint32_t nibble[16];
  constexpr PatternMasks() : nibble() {
    for (unsigned n = 0; n < 16; ++n)
      for (unsigned b = 0; b < 4; ++b)
        if (n & (1u << b)) nibble[n] |= 0xFFu << (8 * b);
  }
};
constexpr PatternMasks kPatternMasks;

// Holds the state for decoding one plane. It keeps references to the reader and the parameters, so
// both must outlive it, and its skip count starts at zero, so an object serves a single Run.
class PlaneDecoder {
 public:
  PlaneDecoder(VideoBitReader& r, const VideoPlaneParams& p)
      : r_(r), p_(p), kernels_(VideoBlockKernelsFor(p.movie_flags)),
        sign_magnitude_((p.movie_flags & kVideoNoPlaneSizes) != 0) {}

  jex::Status Run(uint32_t* unchanged);

 private:
  jex::Status Fail(const char* what) { return jex::Status::Fail(what); }

  // Copies n bytes out of a bundle and moves its read position. When fewer remain it fails and
  // consumes nothing; the test relies on read never being past end.
  bool Take(VideoBundle& b, uint8_t* out, uint32_t n) {
    if (uint64_t(b.end - b.read) < n) return false;
    std::memcpy(out, b.read, n);
    b.read += n;
    return true;
  }
  bool TakeDc(VideoBundle& b, int16_t* out) {
    uint16_t v;
    if (!Take(b, reinterpret_cast<uint8_t*>(&v), 2)) return false;
    *out = int16_t(v);  // the bundle's 16-bit value read as a signed coefficient
    return true;
  }
  // Offsets are signed bytes, one from each bundle: 0xFE means -2, and the range is -128 to 127.
  bool TakeOffsets(int* dx, int* dy) {
    uint8_t x, y;
    if (!Take(bundles_[kBundleXOffsets], &x, 1) || !Take(bundles_[kBundleYOffsets], &y, 1)) return false;
    *dx = int8_t(x);
    *dy = int8_t(y);
    return true;
  }

  // The reference block at (x + dx, y + dy), which must lie inside the plane.
  bool Displaced(unsigned x, unsigned y, int dx, int dy, uint8_t out[64]) {
    // A displaced block may lie anywhere inside the reference buffer, padding included
    // (the planes are zeroed at open), but never outside it.
    const int64_t sx = int64_t(x) + dx, sy = int64_t(y) + dy;
    const int64_t rows = p_.rows ? p_.rows : p_.height;
    // The limits are the buffer's pitch and rows, not the decoded area. With a pitch of 64 the
    // last usable start column is 56, so x = 56 with dx = 1 fails.
    if (!p_.ref || sx < 0 || sy < 0 || sx > int64_t(p_.pitch) - 8 || sy > rows - 8) return false;
    const size_t pitch = p_.pitch;  // a local: the byte stores below could alias p_
    const uint8_t* src = p_.ref + uint64_t(sy) * pitch + uint64_t(sx);
    // The copy goes to a separate block because ref may equal dest: the whole source is read
    // before the caller writes a pixel that could overlap it.
    for (unsigned row = 0; row < 8; ++row) std::memcpy(out + 8 * row, src + row * pitch, 8);
    return true;
  }

  void Store(uint8_t* dst, const uint8_t block[64]) {
    const size_t pitch = p_.pitch;
    for (unsigned row = 0; row < 8; ++row) std::memcpy(dst + row * pitch, block + 8 * row, 8);
  }
  // Source pixel (row, j) covers rows 2 row and 2 row + 1, columns 2 j and 2 j + 1, so 16 rows of
  // 16 bytes are written.
  void StoreDouble(uint8_t* dst, const uint8_t block[64]) {
    const size_t pitch = p_.pitch;
    for (unsigned row = 0; row < 8; ++row) {
      uint8_t line[16];
      for (unsigned j = 0; j < 8; ++j) line[2 * j] = line[2 * j + 1] = block[8 * row + j];
      std::memcpy(dst + 2 * row * pitch, line, 16);
      std::memcpy(dst + (2 * row + 1) * pitch, line, 16);
    }
  }
  // Fills a square: size is both the byte count per row and the number of rows.
  void FillRows(uint8_t* dst, uint8_t colour, unsigned size) {
    const size_t pitch = p_.pitch;
    for (unsigned row = 0; row < size; ++row) std::memset(dst + row * pitch, colour, size);
  }

  bool RunBlock(uint8_t out[64]);
  bool PatternBlock(uint8_t out[64]);
  // Reads a block's DC, coefficients and table number; *dc_only tells that the DC is its
  // only coefficient.
  bool CoeffBlock(VideoBundle& dc_bundle, int16_t coeffs[64], unsigned* q, bool* dc_only);
  // The prediction plus one value at every position, modulo 256.
  void AddToAll(uint8_t* dst, const uint8_t pred[64], uint8_t value) {
    const size_t pitch = p_.pitch;
    // The multiplication repeats the value in all eight bytes. The low seven bits are then added
    // and the top bit is put in by exclusive or: 0xF0 + 0x20 gives 0x90, flipped by 0x80 to 0x10,
    // with no carry into the next byte.
    const uint64_t v = value * 0x0101010101010101ull, high = 0x8080808080808080ull;
    for (unsigned row = 0; row < 8; ++row) {
      uint64_t p;
      std::memcpy(&p, pred + 8 * row, 8);
      // Bytewise sum without carries between bytes.
      const uint64_t sum = ((p & ~high) + (v & ~high)) ^ ((p ^ v) & high);
      std::memcpy(dst + row * pitch, &sum, 8);
    }
  }

  // Blocks report a failure as its message (null when fine): no status object per block.
  const char* Block(unsigned type, unsigned x, unsigned y, unsigned* advance);
  const char* DoubleBlock(unsigned x, unsigned y);

  // A cell stands for 16x16 luma pixels, which is 8x8 in chroma. The luma block at x = 24, y = 8
  // and the chroma block at x = 8, y = 0 both mark cell 1 of row 0.
  void MarkCell(unsigned x, unsigned y) {
    const unsigned k = x / 8, c = p_.chroma_factor;
    const unsigned row = c == 1 ? y / 16 : y / 8;
    p_.change_map[row * p_.map_across + (k * c) / 2] = 1;
  }

  VideoBitReader& r_;
  const VideoPlaneParams& p_;
  const VideoBlockKernels& kernels_;
  const bool sign_magnitude_;
  VideoBundle bundles_[kVideoBundleCount];
  // Carried from one colour refill to the next, so it lives as long as the plane and starts
  // zeroed.
  VideoColourContext colours_{};
  uint32_t unchanged_ = 0;
};

// Fills the block along one of 16 scans, chosen by four bits. Each run starts with a bit telling
// whether one colour repeats or every position has its own; false means data ran out or a run was
// too long.
bool PlaneDecoder::RunBlock(uint8_t out[64]) {
  const uint8_t* scan = VideoRunScans[VideoBitsRead(r_, 4)];
  VideoBundle& runs = bundles_[kBundleRuns];
  VideoBundle& colours = bundles_[kBundleColours];
  unsigned i = 0;
  while (i < 63) {
    const bool repeat = VideoBitRead(r_);
    uint8_t run, colour = 0;
    if (repeat && !Take(colours, &colour, 1)) return false;
    if (!Take(runs, &run, 1)) return false;
    // The stored byte is the length less one, so 0 means one pixel. At i = 60 a byte of 3 just
    // fills the block and 4 is refused.
    const unsigned n = run + 1u;
    if (i + n > 64) return false;  // a run never passes position 64
    if (repeat) {
      for (unsigned k = 0; k < n; ++k) out[scan[i + k]] = colour;
    } else {
      uint8_t list[16];
      if (!Take(colours, list, n)) return false;
      for (unsigned k = 0; k < n; ++k) out[scan[i + k]] = list[k];
    }
    i += n;
    if (r_.overrun) return false;
  }
  // A single position left over has no repeat bit and no run byte, just its colour. If the runs
  // reached 64 there is nothing more to read.
  if (i == 63) return Take(colours, &out[scan[63]], 1);
  return true;
}

// Draws eight rows in two colours. Bit b of a row's byte picks the second colour for column b, so
// 0x05 puts it in columns 0 and 2 and the first colour elsewhere.
bool PlaneDecoder::PatternBlock(uint8_t out[64]) {
  uint8_t c[2], rows[8];
  if (!Take(bundles_[kBundleColours], c, 2) || !Take(bundles_[kBundlePatterns], rows, 8)) return false;
  const uint32_t c1 = c[0] * 0x01010101u, c2 = c[1] * 0x01010101u;
  for (unsigned row = 0; row < 8; ++row) {
    const uint32_t lo = kPatternMasks.nibble[rows[row] & 15], hi = kPatternMasks.nibble[rows[row] >> 4];
    const uint32_t w0 = (c2 & lo) | (c1 & ~lo), w1 = (c2 & hi) | (c1 & ~hi);
    for (unsigned b = 0; b < 4; ++b) {
      out[8 * row + b] = uint8_t(w0 >> (8 * b));
      out[8 * row + 4 + b] = uint8_t(w1 >> (8 * b));
    }
  }
  return true;
}

// Zeroes a 16-byte aligned block of coefficients with eight stores, written out: GCC turns
// a memset or a loop of this size into `rep stos`, whose start-up costs more than the stores.
inline void ZeroCoeffs(int16_t coeffs[64]) {
  const __m128i z = _mm_setzero_si128();
  __m128i* c = reinterpret_cast<__m128i*>(coeffs);
  _mm_store_si128(c + 0, z);
  _mm_store_si128(c + 1, z);
  _mm_store_si128(c + 2, z);
  _mm_store_si128(c + 3, z);
  _mm_store_si128(c + 4, z);
  _mm_store_si128(c + 5, z);
  _mm_store_si128(c + 6, z);
  _mm_store_si128(c + 7, z);
}

// The DC comes from a bundle, the other coefficients and then the 4-bit table number from the bit
// reader. The block must be 16-byte aligned for ZeroCoeffs. False means a missing DC; a bit
// overrun is left for Run to notice.
bool PlaneDecoder::CoeffBlock(VideoBundle& dc_bundle, int16_t coeffs[64], unsigned* q, bool* dc_only) {
  ZeroCoeffs(coeffs);
  if (!TakeDc(dc_bundle, &coeffs[0])) return false;
  *dc_only = VideoDctCoeffsRead(coeffs, r_) == 0;
  *q = VideoBitsRead(r_, 4);
  return true;
}

// Draws a 16x16 area whose bounds the caller has checked. Run, pattern and raw blocks are decoded
// at 8x8 and then doubled, while a fill is written at full size.
const char* PlaneDecoder::DoubleBlock(unsigned x, unsigned y) {
  uint8_t sub;
  if (!Take(bundles_[kBundleSubTypes], &sub, 1)) return "sub-block type missing";
  uint8_t* dst = p_.dest + uint64_t(y) * p_.pitch + x;
  uint8_t block[64];
  switch (sub) {
    case BLOCK_RUN:
      if (!RunBlock(block)) return "bad run block";
      StoreDouble(dst, block);
      break;
    case BLOCK_INTRA: {
      alignas(32) int16_t coeffs[64];
      unsigned q;
      bool dc_only;
      if (!CoeffBlock(bundles_[kBundleIntraDc], coeffs, &q, &dc_only)) return "intra DC missing";
      // With a DC alone every pixel comes out equal, so one computed value replaces the whole
      // transform.
      if (dc_only)
        FillRows(dst, VideoIdctDcPixel(coeffs[0], VideoIntraQuant[q]), 16);
      else
        kernels_.idct_put_double(coeffs, VideoIntraQuant[q], dst, p_.pitch);
      break;
    }
    case BLOCK_FILL: {
      uint8_t colour;
      if (!Take(bundles_[kBundleColours], &colour, 1)) return "colour missing";
      FillRows(dst, colour, 16);
      break;
    }
    case BLOCK_PATTERN:
      if (!PatternBlock(block)) return "pattern missing";
      StoreDouble(dst, block);
      break;
    case BLOCK_RAW:
      if (!Take(bundles_[kBundleColours], block, 64)) return "colours missing";
      StoreDouble(dst, block);
      break;
    default:
      break;  // not used by the format: the area is left as it is
  }
  return nullptr;
}

// Decodes one block and sets how many columns Run moves on. A type above BLOCK_RAW takes no
// further data, marks nothing and leaves its pixels alone.
const char* PlaneDecoder::Block(unsigned type, unsigned x, unsigned y, unsigned* advance) {
  *advance = 8;
  uint8_t* dst = p_.dest + uint64_t(y) * p_.pitch + x;
  uint8_t block[64];
  if (type > BLOCK_RAW) return nullptr;
  if (type != BLOCK_SKIP) MarkCell(x, y);
  switch (type) {
    case BLOCK_SKIP: {
      const unsigned k = x / 8, c = p_.chroma_factor;
      const unsigned row = c == 1 ? y / 16 : y / 8;
      // This counts blocks, not cells, and sees just the marks made so far. A luma cell with four
      // skipped blocks adds 4, but one whose first block is skipped and second coded still adds 1
      // for the first.
      if (!p_.change_map[row * p_.map_across + (k * c) / 2]) ++unchanged_;
      if (!p_.ref) return "no reference for a skipped block";
      // When both planes are the same buffer the pixels are already in place, and memcpy must not
      // be given overlapping ranges.
      if (p_.ref != p_.dest) {
        const size_t pitch = p_.pitch;
        const uint8_t* src = p_.ref + uint64_t(y) * pitch + x;
        for (unsigned row8 = 0; row8 < 8; ++row8) std::memcpy(dst + row8 * pitch, src + row8 * pitch, 8);
      }
      break;
    }
    case BLOCK_DOUBLE: {
      *advance = 16;
      if (x + 16 > p_.width) return "16x16 block outside the plane";
      // The second 8 columns may belong to another cell, as they do in chroma. The lower 8 rows
      // are marked when the type comes up again in the next block row.
      MarkCell(x + 8, y);
      // The type is read in both block rows the area covers. The upper one draws all 16 rows; the
      // lower one takes no sub-type and just steps over 16 columns.
      if (!(y & 8)) {
        if (y + 16 > p_.height) return "16x16 block outside the plane";
        return DoubleBlock(x, y);
      }
      break;
    }
    case BLOCK_MOTION: {
      int dx, dy;
      if (!TakeOffsets(&dx, &dy)) return "motion offsets missing";
      if (!Displaced(x, y, dx, dy, block)) return "motion outside the plane";
      Store(dst, block);
      break;
    }
    case BLOCK_RUN:
      if (!RunBlock(block)) return "bad run block";
      Store(dst, block);
      break;
    case BLOCK_RESIDUE: {
      int dx, dy;
      if (!TakeOffsets(&dx, &dy)) return "motion offsets missing";
      if (!Displaced(x, y, dx, dy, block)) return "motion outside the plane";
      // The 7-bit number is an argument, so it is read from the stream before VideoResidueAdd
      // starts reading there.
      VideoResidueAdd(dst, block, p_.pitch, r_, VideoBitsRead(r_, 7));
      break;
    }
    case BLOCK_INTRA: {
      alignas(32) int16_t coeffs[64];
      unsigned q;
      bool dc_only;
      if (!CoeffBlock(bundles_[kBundleIntraDc], coeffs, &q, &dc_only)) return "intra DC missing";
      if (dc_only)
        FillRows(dst, VideoIdctDcPixel(coeffs[0], VideoIntraQuant[q]), 8);
      else
        kernels_.idct_put(coeffs, VideoIntraQuant[q], dst, p_.pitch);
      break;
    }
    case BLOCK_FILL: {
      uint8_t colour;
      if (!Take(bundles_[kBundleColours], &colour, 1)) return "colour missing";
      FillRows(dst, colour, 8);
      break;
    }
    case BLOCK_INTER: {
      int dx, dy;
      if (!TakeOffsets(&dx, &dy)) return "motion offsets missing";
      if (!Displaced(x, y, dx, dy, block)) return "motion outside the plane";
      alignas(32) int16_t coeffs[64];
      unsigned q;
      bool dc_only;
      if (!CoeffBlock(bundles_[kBundleInterDc], coeffs, &q, &dc_only)) return "inter DC missing";
      // A lone DC adds the same amount to every predicted pixel, wrapping modulo 256.
      if (dc_only)
        AddToAll(dst, block, VideoIdctDcPixel(coeffs[0], VideoInterQuant[q]));
      else
        kernels_.idct_add(coeffs, VideoInterQuant[q], dst, p_.pitch, block);
      break;
    }
    case BLOCK_PATTERN:
      if (!PatternBlock(block)) return "pattern missing";
      Store(dst, block);
      break;
    case BLOCK_RAW:
      if (!Take(bundles_[kBundleColours], block, 64)) return "colours missing";
      Store(dst, block);
      break;
  }
  return nullptr;
}

jex::Status PlaneDecoder::Run(uint32_t* unchanged) {
  VideoBundlesInit(bundles_, *p_.buffers, p_.width);
  // The trees stand in the stream in this order. The two DC bundles read none here.
  VideoTreeRead(r_, &bundles_[kBundleBlockTypes].tree);
  VideoTreeRead(r_, &bundles_[kBundleSubTypes].tree);
  VideoColourTreesRead(r_, bundles_[kBundleColours], colours_);
  VideoTreeRead(r_, &bundles_[kBundlePatterns].tree);
  VideoTreeRead(r_, &bundles_[kBundleXOffsets].tree);
  VideoTreeRead(r_, &bundles_[kBundleYOffsets].tree);
  VideoTreeRead(r_, &bundles_[kBundleRuns].tree);

  for (unsigned y = 0; y < p_.height; y += 8) {
    // The && chain runs left to right, which is the order of the batches in the stream; swapping
    // two of them would make each read the other's bits.
    bool ok = VideoBundleRefillTypes(bundles_[kBundleBlockTypes], r_) &&
              VideoBundleRefillTypes(bundles_[kBundleSubTypes], r_) &&
              (sign_magnitude_ ? VideoBundleRefillColoursSigned(bundles_[kBundleColours], r_, colours_)
                               : VideoBundleRefillColours(bundles_[kBundleColours], r_, colours_)) &&
              VideoBundleRefillPatterns(bundles_[kBundlePatterns], r_) &&
              VideoBundleRefillOffsets(bundles_[kBundleXOffsets], r_) &&
              VideoBundleRefillOffsets(bundles_[kBundleYOffsets], r_) &&
              VideoBundleRefillDc(bundles_[kBundleIntraDc], r_) &&
              VideoBundleRefillDc(bundles_[kBundleInterDc], r_) && VideoBundleRefillRuns(bundles_[kBundleRuns], r_);
    if (!ok) return Fail("bundle batch over its buffer");
    if (r_.overrun) return Fail("plane data overrun");
    for (unsigned x = 0; x < p_.width;) {
      uint8_t type;
      if (!Take(bundles_[kBundleBlockTypes], &type, 1)) return Fail("block type missing");
      unsigned advance;
      if (const char* failure = Block(type, x, y, &advance)) return Fail(failure);
      // Blocks that read bits directly do not all report running out, so the reader is checked
      // after every block.
      if (r_.overrun) return Fail("plane data overrun");
      x += advance;
    }
  }
  // With a height of 0 the loop body never runs, and this is the check that catches an overrun in
  // the trees.
  if (r_.overrun) return Fail("plane data overrun");
  *unchanged += unchanged_;
  return jex::Status::Ok();
}

// Rounds up to whole blocks: 13 becomes 16 and 16 stays.
unsigned RoundUp8(uint64_t v) { return unsigned((v + 7) & ~uint64_t(7)); }

}  // namespace

jex::Status VideoPlaneDecode(VideoBitReader& r, const VideoPlaneParams& p, uint32_t* unchanged) {
  const unsigned c = p.chroma_factor;
  // The map must cover the plane, since cells are indexed without a further check. A chroma plane
  // 56 wide counts as 112 luma columns and needs 7 cells across. The products are 64-bit so that
  // they cannot wrap.
  if ((c != 1 && c != 2) || !p.dest || !p.change_map || !p.buffers || (p.width % 8) || (p.height % 8) ||
      p.width > p.pitch || (p.rows && p.rows < p.height) || uint64_t(p.width) * c > uint64_t(p.map_across) * 16 ||
      uint64_t(p.height) * c > uint64_t(p.map_rows) * 16)
    return jex::Status::Fail("bad plane parameters");
  uint32_t sizes[kVideoBundleCount];
  VideoBundleSizes(p.width, sizes);
  for (unsigned k = 0; k < kVideoBundleCount; ++k)
    if (!p.buffers->buffer[k] || p.buffers->capacity[k] < sizes[k])
      return jex::Status::Fail("bundle buffers too small for the plane");
  PlaneDecoder d(r, p);
  return d.Run(unchanged);
}

jex::Result<uint32_t> VideoFrameDecode(const VideoFrameParams& p) {
  // Multiples of 16 make the map's cell counts exact and keep the halved chroma pitch and rows
  // multiples of 8.
  if (!p.dest || !p.change_map || !p.buffers || (!p.data && p.size) || p.width == 0 || p.height == 0 ||
      (p.pitch % 16) || (p.rows % 16) || RoundUp8(p.width) > p.pitch || RoundUp8(p.height) > p.rows ||
      RoundUp8((uint64_t(p.width) + 1) / 2) > p.pitch / 2 || RoundUp8((uint64_t(p.height) + 1) / 2) > p.rows / 2)
    return jex::Status::Fail("bad frame parameters");

  // The library's MMX flag follows every frame's flags; without it the plain kernels run.
  DetectMMX(p.movie_flags);
  VideoPlaneParams plane{};
  plane.change_map = p.change_map;
  plane.map_across = p.pitch / 16;
  plane.map_rows = p.rows / 16;
  plane.buffers = p.buffers;
  plane.movie_flags = UseMMX() ? p.movie_flags : (p.movie_flags | kVideoDisableSimd);
  plane.chroma_factor = 1;
  plane.width = RoundUp8(p.width);
  plane.height = RoundUp8(p.height);
  plane.pitch = p.pitch;
  plane.rows = p.rows;

  // A length word that counts itself and lies wholly inside the data; returns the end.
  auto length_word = [&](uint64_t at, uint64_t* end) -> bool {
    // Testing at first keeps the subtraction from wrapping below zero.
    if (at > p.size || p.size - at < 4) return false;
    uint32_t len;
    std::memcpy(&len, p.data + at, 4);
    if (len < 4 || len > p.size - at) return false;
    *end = at + len;
    return true;
  };

  uint64_t at = 0;
  uint32_t unchanged = 0;
  VideoBitReader r;
  if (p.header_flags & kVideoHeaderAlpha) {
    uint64_t end;
    if (!length_word(at, &end)) return jex::Status::Fail("bad alpha length");
    // Alpha that is not wanted, or has no destination, is skipped by its length alone; either way
    // luma starts at its end.
    if ((p.movie_flags & kVideoDecodeAlpha) && p.dest_alpha) {
      VideoPlaneParams alpha = plane;
      alpha.dest = p.dest_alpha;
      alpha.ref = p.ref_alpha;
      // Ending the reader at the plane's own length makes running into the luma data count as an
      // overrun.
      VideoBitReaderInit(&r, p.data, end, at + 4);
      unchanged = 0;
      JEX_TRY(VideoPlaneDecode(r, alpha, &unchanged));
    }
    at = end;
  }

  plane.dest = p.dest;
  plane.ref = p.ref;
  unchanged = 0;
  if (!(p.movie_flags & kVideoNoPlaneSizes)) {
    uint64_t end;
    if (!length_word(at, &end)) return jex::Status::Fail("bad luma length");
    VideoBitReaderInit(&r, p.data, end, at + 4);
    JEX_TRY(VideoPlaneDecode(r, plane, &unchanged));
    at = end;
  } else {
    VideoBitReaderInit(&r, p.data, p.size, at);
    JEX_TRY(VideoPlaneDecode(r, plane, &unchanged));
    // Without a length word the next plane's start is known only once this one has been decoded.
    at = VideoBitReaderEnd(r);
  }
  // A 16x16 cell holds four luma blocks, so the division turns blocks into cells, dropping any
  // remainder.
  if (p.movie_flags & kVideoLumaOnly) return unchanged / 4;

  const uint64_t luma_bytes = uint64_t(p.pitch) * p.rows;
  const uint64_t chroma_bytes = uint64_t(p.pitch / 2) * (p.rows / 2);
  plane.chroma_factor = 2;
  plane.pitch = p.pitch / 2;
  plane.rows = p.rows / 2;
  plane.width = RoundUp8((uint64_t(p.width) + 1) / 2);
  plane.height = RoundUp8((uint64_t(p.height) + 1) / 2);
  for (unsigned k = 0; k < 2; ++k) {
    // With a pitch of 640 and 480 rows, luma takes 307200 bytes and each chroma plane 76800, so
    // the second chroma plane starts at 384000.
    plane.dest = p.dest + luma_bytes + k * chroma_bytes;
    plane.ref = p.ref ? p.ref + luma_bytes + k * chroma_bytes : nullptr;
    // The plane decoder adds to the count, so clearing it here makes the result that of the last
    // plane.
    unchanged = 0;
    VideoBitReaderInit(&r, p.data, p.size, at);
    JEX_TRY(VideoPlaneDecode(r, plane, &unchanged));
    at = VideoBitReaderEnd(r);
  }
  return unchanged;
}
