// BlitSetup and the two rectangle drivers, with the row-start choice.
#include <cstring>
#include <utility>

#include "vorn/playback/blit/blit_core.h"
#include "vorn/playback/blit/blit_tables.h"
#include "vorn/playback/mmx.h"

namespace vorn::blit {
namespace {

BlitState g_state{};

bool IsWidthDoubled(uint32_t mode) { return mode == 3 || mode == 4 || mode == 5; }

// Destination rows per converted source row.
uint32_t RowFactor(uint32_t mode) { return mode == 1 || mode == 2 || mode == 4 || mode == 5 ? 2 : 1; }

// Where the converters read and write for converted row `row` (relative to the rectangle).
struct Geometry {
  const uint8_t* luma;
  const uint8_t* alpha;
  const uint8_t* first_chroma;   // V in the normal plane order
  const uint8_t* second_chroma;  // U
  ptrdiff_t plane_pitch;
  ptrdiff_t chroma_pitch;
  uint8_t* row_a0;
  ptrdiff_t row_pitch;  // between converted rows
  uint32_t src_x, src_y;
  bool swapped;
  bool use_alpha;
};

Geometry MakeGeometry(const uint8_t* luma, const uint8_t* alpha, uint32_t plane_pitch, uint32_t plane_height,
                      uint32_t src_x, uint32_t src_y, uint32_t flags) {
  Geometry g{};
  g.luma = luma;
  g.alpha = alpha;
  uint64_t area = static_cast<uint64_t>(plane_pitch) * plane_height;
  g.first_chroma = luma + area;
  g.second_chroma = g.first_chroma + area / 4;
  g.plane_pitch = plane_pitch;
  g.chroma_pitch = plane_pitch / 2;
  g.src_x = src_x;
  g.src_y = src_y;
  g.swapped = (flags & MOVIE_SWAPPED_CHROMA) != 0;
  g.use_alpha = (flags & COPY_USE_ALPHA) && alpha;
  return g;
}

// Points the state at source row src_y + row (and the next) and destination row `row`.
void PointAt(BlitState& s, const Geometry& g, uint32_t row, uint32_t x) {
  uint32_t y = g.src_y + row;
  const uint8_t* l0 = g.luma + static_cast<ptrdiff_t>(y) * g.plane_pitch + x;
  const uint8_t* a0 = g.alpha ? g.alpha + static_cast<ptrdiff_t>(y) * g.plane_pitch + x : nullptr;
  if (g.use_alpha) std::swap(l0, a0);
  s.luma0 = l0;
  s.luma1 = l0 + g.plane_pitch;
  s.alpha0 = a0;
  s.alpha1 = a0 ? a0 + g.plane_pitch : nullptr;
  ptrdiff_t c = static_cast<ptrdiff_t>(y / 2) * g.chroma_pitch + x / 2;
  const uint8_t* v = g.first_chroma + c;
  const uint8_t* u = g.second_chroma + c;
  if (g.swapped) std::swap(u, v);
  s.u = u;
  s.v = v;
  s.row_a = g.row_a0 + static_cast<ptrdiff_t>(row) * g.row_pitch;
  s.row_b = s.row_a + g.row_pitch;
}

// Row-start choice: bit 0 decided, bit 1 choice (head B) or "head A timed", bit 2 active,
// bits 3-7 counter, bits 8-31 head A cycles.
void BeginRowStartBlit(BlitState& s, uint32_t rows) {
  uint32_t& w = *s.row_start_timing;
  uint32_t& counted = *s.row_start_rows;
  if (w & 1) {
    if (counted >= 2048) {
      w = 0x80;
      counted = 0;
    } else {
      counted += rows;
    }
  } else if (w == 0) {
    w = 0x80;
    counted = 0;
  }
}

uint32_t ChooseHead(BlitState& s, uint32_t head_a, uint32_t head_b) {
  if (ForcedHead f = CurrentForcedHead(); f != ForcedHead::kAuto) return f == ForcedHead::kEvenSource ? head_b : head_a;
  uint32_t& w = *s.row_start_timing;
  if (!s.measuring_writer && head_a != head_b) {
    if (TimeStampState() != 1) return head_a;
    if (!(w & 1)) {
      w |= 4;
      s.row_start_time = ReadTimeStamp();
    }
  }
  if (TimeStampState() != 1) return head_a;
  return (w & 2) ? head_b : head_a;
}

void EndRowStartTiming(BlitState& s) {
  uint32_t& w = *s.row_start_timing;
  if (!(w & 4) || (w & 1)) return;
  uint32_t cycles = static_cast<uint32_t>(ReadTimeStamp() - s.row_start_time) & 0xFFFFFF;
  uint32_t counter = (w >> 3) & 31;
  if (!(w & 2)) {
    w = (w & 0xFD) | 2 | cycles << 8;
    return;
  }
  if (cycles < (w >> 8)) {
    if (counter == 0) {
      w = 3;
      *s.row_start_rows = 0;
      return;
    }
    --counter;
  } else {
    if (counter == 31) {
      w = 1;
      *s.row_start_rows = 0;
      return;
    }
    ++counter;
  }
  w = counter * 8;
}

// Converts every row of the rectangle with the converters BlitSetup chose: a lone first or
// last row by the single-row converter, row pairs as head span, whole chunks, tail span.
void ConvertRows(BlitState& s, const Geometry& g, uint32_t width, uint32_t height, uint32_t dest_x) {
  const uint32_t x0 = g.src_x;
  uint32_t head_a = (0u - dest_x) & 3;
  uint32_t head_b = x0 & 1;
  if (head_a > width) head_a = width;
  if (head_b > width) head_b = width;
  uint32_t row = 0;
  if (g.src_y & 1) {
    PointAt(s, g, 0, x0);
    s.single(s, x0, width);
    row = 1;
  }
  for (; row + 1 < height; row += 2) {
    PointAt(s, g, row, x0);
    uint32_t head = ChooseHead(s, head_a, head_b);
    uint32_t x = x0, left = width;
    if (head) {
      x = s.span(s, head, x);
      left -= head;
    }
    uint32_t run = left & ~s.chunk_mask;
    if (run) {
      s.run_writer[x & 1](s, run / 4);
      x += run;
      left -= run;
    }
    if (left) s.span(s, left, x);
    EndRowStartTiming(s);
  }
  if (row < height) {
    PointAt(s, g, row, x0);
    s.single(s, x0, width);
  }
}

}  // namespace

BlitState& blit_state() { return g_state; }

bool BlitUsesMMX(uint32_t flags) {
  DetectMMX(flags);
  return UseMMX();
}

void BlitSetup(ptrdiff_t& pitch, BlitFamily& family, uint32_t width, uint32_t flags, uint32_t rows,
               ptrdiff_t& step) {
  BlitState& s = g_state;
  s.duplicate_offset = pitch;
  s.measuring_writer = false;
  Tables& t = tables();
  if (((flags & MOVIE_SWAPPED_CHROMA) != 0) != t.chroma_exchanged) ExchangeChromaTables();
  s.mmx = BlitUsesMMX(flags);
  const ChunkedConverter* set = s.mmx ? family.mmx : family.plain;
  const EdgeConverters* edge = s.mmx ? family.mmx_edge : family.plain_edge;
  const bool luma = (flags & MOVIE_OPEN_LUMA_ONLY) != 0;
  const uint32_t mode = ScaleMode(flags);
  const uint32_t bpp = family.bytes_per_pixel;
  s.bytes_per_pixel = bpp;
  const uint32_t word = (s.mmx ? 1 : 0) + (luma ? 2 : 0);
  ChunkedConverter even, odd;
  EdgeIndex e;
  if (mode == 4 || IsWidthDoubled(mode)) {
    even = luma ? set[kLumaX2] : set[kColourX2Even];
    odd = luma ? set[kLumaX2] : set[kColourX2Odd];
    e = mode == 4 ? (luma ? kEdgeLumaXY2 : kEdgeColourXY2) : (luma ? kEdgeLumaX2 : kEdgeColourX2);
  } else {
    even = luma ? set[kLuma] : set[kColourEven];
    odd = luma ? set[kLuma] : set[kColourOdd];
    e = mode == 1 ? (luma ? kEdgeLumaY2 : kEdgeColourY2) : (luma ? kEdgeLuma : kEdgeColour);
  }
  s.pair[0] = even.convert;
  s.pair[1] = odd.convert;
  s.single = edge[e].single;
  s.span = edge[e].span;
  if (mode == 1 || mode == 4) {
    pitch *= 2;
    size_t row_bytes = static_cast<size_t>(bpp) * width * (mode == 4 ? 2 : 1);
    StartRowWriterChoice(s, &family.row_writer_timing[word + (mode == 4 ? 4 : 0)], rows);
    if (!EnsureScratchRows(s, row_bytes)) {
      s.run_writer[0] = DirectRowWriterEven;
      s.run_writer[1] = DirectRowWriterOdd;
      s.measuring_writer = false;
    }
  } else {
    s.run_writer[0] = even.convert;
    s.run_writer[1] = odd.convert;
  }
  const uint32_t start_word = word + (IsWidthDoubled(mode) ? 4 : 0);
  s.row_start_timing = &family.row_start_timing[start_word];
  s.row_start_rows = &family.row_start_rows[start_word];
  step = pitch - static_cast<ptrdiff_t>(bpp) * width * (IsWidthDoubled(mode) ? 2 : 1);
  s.chunk_shift = even.chunk_shift > odd.chunk_shift ? even.chunk_shift : odd.chunk_shift;
  s.chunk_size = 1u << s.chunk_shift;
  s.chunk_mask = s.chunk_size - 1;
}

void BlitDriverFull(uint8_t* destination, int32_t dest_x, int32_t dest_y, ptrdiff_t dest_pitch,
                    const uint8_t* luma, uint32_t src_x, uint32_t src_y, uint32_t src_width,
                    uint32_t src_height, uint32_t plane_pitch, uint32_t plane_height, uint32_t flags,
                    const uint8_t* alpha, BlitFamily& family) {
  if (!destination || !luma) return;
  const uint32_t mode = ScaleMode(flags);
  // The destination row of the rectangle's first row is taken at the caller's pitch; the
  // interlaced modes only widen the step between converted rows.
  uint8_t* row_a0 = destination + static_cast<ptrdiff_t>(dest_y) * dest_pitch;
  if (mode == 6) {
    src_y /= 2;
    src_height /= 2;
    plane_height /= 2;
    plane_pitch *= 2;
    dest_pitch *= 2;
  }
  if (src_width == 0 || src_height == 0) return;
  const uint32_t bpp = family.bytes_per_pixel;
  // Keep the row base word-aligned so that the aligned head is measured in whole words.
  uintptr_t mis = reinterpret_cast<uintptr_t>(row_a0) & 3;
  if (bpp == 2 && mis == 2) {
    row_a0 -= 2;
    dest_x += 1;
  } else if (bpp == 3 && mis) {
    row_a0 -= 3 * mis;  // 3, 6 or 9 bytes back: 3 * mis is congruent to mis modulo 4
    dest_x += static_cast<int32_t>(mis);
  }
  row_a0 += static_cast<ptrdiff_t>(dest_x) * bpp;
  if (mode == 2 || mode == 5) dest_pitch *= 2;
  ptrdiff_t step = 0;
  BlitSetup(dest_pitch, family, src_width, flags, src_height, step);
  Geometry g = MakeGeometry(luma, alpha, plane_pitch, plane_height, src_x, src_y, flags);
  g.row_a0 = row_a0;
  g.row_pitch = dest_pitch;
  BlitState& s = g_state;
  s.destination = destination;
  BeginRowStartBlit(s, src_height);
  ConvertRows(s, g, src_width, src_height, static_cast<uint32_t>(dest_x));
}

void BlitDriverChanged(uint8_t* destination, int32_t dest_x, int32_t dest_y, ptrdiff_t dest_pitch,
                       const uint8_t* change_map, uint32_t map_pitch, const uint8_t* luma,
                       uint32_t src_x, uint32_t src_y, uint32_t src_width, uint32_t src_height,
                       uint32_t plane_pitch, uint32_t plane_height, uint32_t flags,
                       const uint8_t* alpha, BlitFamily& family) {
  if (!destination || !luma) return;
  const uint32_t mode = ScaleMode(flags);
  const uint32_t block_rows_span = mode == 6 ? 32 : 16;  // source rows per block row
  // Blocks are walked on the map's grid; a rectangle off that grid (or without a map) is
  // converted whole, as block-sized runs there would mix chroma rows and columns.
  if (!change_map || src_x % 16 || src_y % block_rows_span) {
    BlitDriverFull(destination, dest_x, dest_y, dest_pitch, luma, src_x, src_y, src_width, src_height,
                   plane_pitch, plane_height, flags, alpha, family);
    return;
  }
  uint8_t* row_a0 = destination + static_cast<ptrdiff_t>(dest_y) * dest_pitch +
                    static_cast<ptrdiff_t>(dest_x) * family.bytes_per_pixel;
  uint32_t y = src_y, h = src_height, ph = plane_height, pp = plane_pitch;
  ptrdiff_t pitch = dest_pitch;
  ptrdiff_t below = 0;  // map offset of the second map row a block covers in mode 6
  if (mode == 6) {
    y /= 2;
    h /= 2;
    ph /= 2;
    pp *= 2;
    pitch *= 2;
    below = map_pitch;
  }
  const ptrdiff_t map_step = static_cast<ptrdiff_t>(map_pitch) * (mode == 6 ? 2 : 1);
  if (mode == 2 || mode == 5) pitch *= 2;
  const uint32_t blocks_wide = src_width / 16, blocks_high = h / 16;
  if (blocks_wide && blocks_high) {
    ptrdiff_t step = 0;
    BlitSetup(pitch, family, 32, flags, blocks_high * 16, step);
    Geometry g = MakeGeometry(luma, alpha, pp, ph, src_x, y, flags);
    g.row_a0 = row_a0;
    g.row_pitch = pitch;
    BlitState& s = g_state;
    s.destination = destination;
    const uint32_t block_bytes = 16 * family.bytes_per_pixel * (IsWidthDoubled(mode) ? 2 : 1);
    // A run: one changed block (4 groups) or two side by side (8) in block row by.
    struct Run {
      uint32_t bx, by, groups;
    };
    const Run kNone{0, blocks_high, 0};
    // The next changed run at or after block pair bx of block row by, in walking order.
    auto find = [&](uint32_t by, uint32_t bx) -> Run {
      for (; by < blocks_high; ++by, bx = 0) {
        const uint8_t* m = change_map + static_cast<ptrdiff_t>(y / 16 + by) * map_step + src_x / 16;
        auto changed = [&](uint32_t b) { return m[b] != 0 || (below && m[b + below] != 0); };
        for (; bx + 1 < blocks_wide; bx += 2) {
          bool l = changed(bx), r = changed(bx + 1);
          if (l && r) return {bx, by, 8};
          if (l) return {bx, by, 4};
          if (r) return {bx + 1, by, 4};
        }
        if (bx < blocks_wide && changed(bx)) return {bx, by, 4};
      }
      return kNone;
    };
    auto after = [&](const Run& r) { return find(r.by, (r.bx & ~1u) + 2); };
    // The rows of a run lie a pitch apart, out of reach of the hardware prefetcher: the next
    // run's rows are asked for while this one converts.
    auto prefetch = [&](const Run& r) {
      const uint32_t bytes = r.groups * 4 * family.bytes_per_pixel * (IsWidthDoubled(mode) ? 2 : 1);
      for (uint32_t k = 0; k < 16; k += 2) {
        PointAt(s, g, r.by * 16 + k, src_x + r.bx * 16);
        __builtin_prefetch(s.luma0);
        __builtin_prefetch(s.luma1);
        __builtin_prefetch(s.u);
        __builtin_prefetch(s.v);
        if (s.alpha0) {
          __builtin_prefetch(s.alpha0);
          __builtin_prefetch(s.alpha1);
        }
        uint8_t* a = s.row_a + static_cast<ptrdiff_t>(r.bx) * block_bytes;
        uint8_t* b = s.row_b + static_cast<ptrdiff_t>(r.bx) * block_bytes;
        for (uint32_t off = 0; off < bytes; off += 64) {
          __builtin_prefetch(a + off, 1);
          __builtin_prefetch(b + off, 1);
        }
      }
    };
    auto convert = [&](const Run& r) {
      for (uint32_t k = 0; k < 16; k += 2) {
        PointAt(s, g, r.by * 16 + k, src_x + r.bx * 16);
        s.row_a += static_cast<ptrdiff_t>(r.bx) * block_bytes;
        s.row_b += static_cast<ptrdiff_t>(r.bx) * block_bytes;
        s.run_writer[0](s, r.groups);
      }
    };
    Run run = find(0, 0);
    if (run.groups) prefetch(run);
    while (run.groups) {
      const Run next = after(run);
      if (next.groups) prefetch(next);
      convert(run);
      run = next;
    }
  }
  // Strips off the block grid are converted on every call.
  const uint32_t whole_w = blocks_wide * 16;
  const uint32_t x_factor = IsWidthDoubled(mode) ? 2 : 1;
  if (src_width % 16)
    BlitDriverFull(destination, dest_x + static_cast<int32_t>(whole_w * x_factor), dest_y, dest_pitch, luma,
                   src_x + whole_w, src_y, src_width - whole_w, src_height, plane_pitch, plane_height, flags,
                   alpha, family);
  const uint32_t whole_h = blocks_high * block_rows_span;  // in source rows
  if (whole_w && src_height > whole_h && (h % 16 || mode == 6)) {
    const uint32_t dest_rows = whole_h * (mode == 6 ? 1 : RowFactor(mode));
    BlitDriverFull(destination, dest_x, dest_y + static_cast<int32_t>(dest_rows), dest_pitch, luma, src_x,
                   src_y + whole_h, whole_w, src_height - whole_h, plane_pitch, plane_height, flags, alpha,
                   family);
  }
}

}  // namespace vorn::blit
