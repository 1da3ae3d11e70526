// Depth conversions between 8-bit palette images and 24-bit images.
#include <algorithm>
#include <array>
#include <cstring>

#include "media/image/kit.h"

using namespace jex::kit;

namespace {

// Changes the depth of images, reading the source into a Picture and storing the result in the
// caller's destination. Going up to 24 bits is left to the store step. Going down counts pixels in
// a coarse colour cube, cuts the cube into separate boxes, and gives each box one palette entry. A
// pixel then finds its index through its cell.
constexpr int kCells = 1 << 15;  // 5 bits per channel

// Red takes the top five bits, the layout that the histogram and cell_index share. Colours
// differing only in their low three bits fall into one cell; pure red is 31 << 10 = 31744.
int Cell(const uint8_t* bgr) { return (bgr[2] >> 3) << 10 | (bgr[1] >> 3) << 5 | (bgr[0] >> 3); }

struct Box {
  // Pixels store blue first, so these axes run opposite to the bytes.
  int lo[3], hi[3];  // inclusive 5-bit bounds per channel (r, g, b)
  uint64_t count;
};

uint64_t CountIn(const std::vector<uint32_t>& hist, const Box& b) {
  uint64_t n = 0;
  for (int r = b.lo[0]; r <= b.hi[0]; ++r)
    for (int g = b.lo[1]; g <= b.hi[1]; ++g)
      for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) n += hist[r << 10 | g << 5 | bl];
  return n;
}

// Shrinks a box to the cells that hold colours.
void Shrink(const std::vector<uint32_t>& hist, Box* b) {
  // Starts inverted, so if lo still exceeds hi afterwards, the box holds no colours and keeps its
  // bounds.
  int lo[3] = {31, 31, 31}, hi[3] = {0, 0, 0};
  for (int r = b->lo[0]; r <= b->hi[0]; ++r)
    for (int g = b->lo[1]; g <= b->hi[1]; ++g)
      for (int bl = b->lo[2]; bl <= b->hi[2]; ++bl)
        if (hist[r << 10 | g << 5 | bl]) {
          const int v[3] = {r, g, bl};
          for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
        }
  if (lo[0] > hi[0]) return;
  std::memcpy(b->lo, lo, sizeof lo);
  std::memcpy(b->hi, hi, sizeof hi);
}

}  // namespace

extern "C" {

int32_t convertpaltorgb(const imagedesc* src, imagedesc* des) {
  Picture p;
  if (const int32_t c = TakeFromImage(src, &p); c != KIT_OK) return c;
  if (p.bits != 8) return KIT_BAD_BITS;
  return StoreInImage(p, des);  // a 24-bit destination expands through the palette
}

int32_t convertrgbtopal(int32_t palcolors, const imagedesc* src, imagedesc* des) {
  // The upper limit keeps box numbers within the one-byte indices.
  if (palcolors < 2 || palcolors > 256) return KIT_BAD_RANGE;
  Picture p;
  if (const int32_t c = TakeFromImage(src, &p); c != KIT_OK) return c;
  if (p.bits != 24) return KIT_BAD_BITS;
  if (!des || !des->bmh || des->bmh->biBitCount != 8) return KIT_BAD_BITS;
  // Median cut over a 15-bit histogram.
  std::vector<uint32_t> hist(kCells, 0);
  const size_t n = size_t{p.width} * p.height;
  for (size_t i = 0; i < n; ++i) ++hist[Cell(&p.pixels[i * 3])];
  std::vector<Box> boxes{Box{{0, 0, 0}, {31, 31, 31}, n}};
  Shrink(hist, &boxes[0]);
  // Splits the box with the longest side, the first one winning ties. It stops early when no box
  // spans more than one cell, so the palette may have fewer entries than asked for.
  while (boxes.size() < static_cast<size_t>(palcolors)) {
    int best = -1, axis = 0, span = 0;
    for (size_t i = 0; i < boxes.size(); ++i)
      for (int k = 0; k < 3; ++k)
        if (boxes[i].count > 1 && boxes[i].hi[k] - boxes[i].lo[k] > span)
          best = static_cast<int>(i), axis = k, span = boxes[i].hi[k] - boxes[i].lo[k];
    if (best < 0) break;
    Box a = boxes[best], b = boxes[best];
    // Split at the median along the widest axis.
    uint64_t acc = 0;
    int cut = a.lo[axis];
    // Stops short of the last slice so the upper half is never left without one. With counts 10,
    // 70, 20 at 4, 5, 6, the running sum reaches half of 100 at 5, giving 4 to 5 and 6 to 6.
    for (int v = a.lo[axis]; v < a.hi[axis]; ++v) {
      Box slice = a;
      slice.lo[axis] = slice.hi[axis] = v;
      acc += CountIn(hist, slice);
      cut = v;
      if (acc * 2 >= a.count) break;
    }
    a.hi[axis] = cut;
    b.lo[axis] = cut + 1;
    a.count = CountIn(hist, a);
    b.count = CountIn(hist, b);
    Shrink(hist, &a);
    Shrink(hist, &b);
    boxes[best] = a;
    boxes.push_back(b);
  }
  // Each box's colour is the mean of its pixels; each cell maps to its box.
  std::vector<uint8_t> cell_index(kCells, 0);
  std::vector<std::array<uint64_t, 4>> sums(boxes.size(), {0, 0, 0, 0});
  for (size_t bi = 0; bi < boxes.size(); ++bi) {
    const Box& b = boxes[bi];
    // Cells outside the boxes keep index 0, which no pixel uses, since shrinking drops only empty
    // cells.
    for (int r = b.lo[0]; r <= b.hi[0]; ++r)
      for (int g = b.lo[1]; g <= b.hi[1]; ++g)
        for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) cell_index[r << 10 | g << 5 | bl] = static_cast<uint8_t>(bi);
  }
  Picture out;
  if (const int32_t c = MakePicture(&out, p.width, p.height, 8); c != KIT_OK) return c;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* px = &p.pixels[i * 3];
    const uint8_t idx = cell_index[Cell(px)];
    out.pixels[i] = idx;
    auto& s = sums[idx];
    s[0] += px[0], s[1] += px[1], s[2] += px[2], ++s[3];
  }
  out.palette.assign(boxes.size() * 4, 0);
  // Adding half the count rounds to nearest: a sum of 30 over 4 pixels gives 32 / 4 = 8. The test
  // avoids dividing by zero for a box without pixels.
  for (size_t i = 0; i < boxes.size(); ++i)
    for (int k = 0; k < 3; ++k)
      out.palette[i * 4 + k] = sums[i][3] ? static_cast<uint8_t>((sums[i][k] + sums[i][3] / 2) / sums[i][3]) : 0;
  return StoreInImage(out, des);
}

}  // extern "C"
