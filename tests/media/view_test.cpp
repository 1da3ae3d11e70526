// viewimage below its window: what the viewer is handed for each depth and area of
// interest, the owner and start point passed on, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "jex_image.h"
#include "platform/image_view.h"

namespace {

namespace ui = jex::ui;

// What the installed viewer was given.
struct Seen {
  int calls = 0;
  uint64_t owner = 0;
  uint32_t width = 0, height = 0, x = 0, y = 0;
  std::vector<uint8_t> bgr;
};

// The installed viewer writes into seen_, so every check on what was shown reads that member after
// viewimage returns. TearDown also runs when an ASSERT leaves a test early, which is why a block
// may stop with its image still allocated.
class ViewImage : public ::testing::Test {
 protected:
  void Install(ui::ViewResult answer) {
    // The lambda captures this and so must not outlive the fixture.
    ui::SetImageViewer([this, answer](uint64_t owner, const ui::ViewPicture& p) {
      ++seen_.calls;
      seen_.owner = owner;
      seen_.width = p.width;
      seen_.height = p.height;
      seen_.x = p.x;
      seen_.y = p.y;
      // The pixels are copied so that they can be compared after the call. The size formula takes
      // rows as packed, width x 3 bytes with no padding between them.
      seen_.bgr.assign(p.bgr, p.bgr + size_t(p.width) * p.height * 3);
      return answer;
    });
  }
  void TearDown() override {
    ui::SetImageViewer({});
    freeimage(&image_);
  }
  // Row y of the image counted from the top.
  uint8_t* Row(uint32_t y) { return image_.ibuff + size_t(image_.bmh->biHeight - 1 - y) * image_.buffwidth; }
  // An entry takes four bytes, blue first; the fourth is left as it was.
  void SetPalette(int index, uint8_t b, uint8_t g, uint8_t r) {
    image_.palette[index * 4] = b;
    image_.palette[index * 4 + 1] = g;
    image_.palette[index * 4 + 2] = r;
  }

  imagedesc image_{};
  Seen seen_;
};

// Every depth reaches the viewer as blue, green, red rows of the area of interest, top row
// first; the expected bytes are worked out by hand from the pixels set.
TEST_F(ViewImage, EveryDepthAsTopDownRgbOfTheArea) {
  Install(ui::ViewResult::kClosed);
  {
    SCOPED_TRACE("24-bit, area (1,1)-(2,2)");
    ASSERT_EQ(allocimage(&image_, 4, 3, 24), KIT_OK);
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        uint8_t* p = Row(y) + x * 3;
        // Blue and red carry the row and blue and green the column, so a shifted, flipped or
        // colour-swapped picture gives different bytes.
        p[0] = uint8_t(x * 10 + y), p[1] = uint8_t(50 + x), p[2] = uint8_t(200 + y);
      }
    // Both ends of the area are inclusive: 1 to 2 is two columns and two rows.
    image_.stx = image_.sty = 1;
    image_.endx = image_.endy = 2;
    ASSERT_EQ(viewimage(0x1400003, nullptr, nullptr, 1, 0, &image_), KIT_OK);
    EXPECT_EQ(seen_.owner, 0x1400003u);
    EXPECT_EQ(seen_.width, 2u);
    EXPECT_EQ(seen_.height, 2u);
    EXPECT_EQ(seen_.x, 1u);
    EXPECT_EQ(seen_.y, 0u);
    // The first triple is pixel (1,1): 1 x 10 + 1 = 11, 50 + 1 = 51, 200 + 1 = 201. Pixel (2,1)
    // follows with 21, 52, 201, then the row below.
    EXPECT_EQ(seen_.bgr, (std::vector<uint8_t>{11, 51, 201, 21, 52, 201, 12, 51, 202, 22, 52, 202}));
    freeimage(&image_);
  }
  {
    SCOPED_TRACE("8-bit through the palette");
    ASSERT_EQ(allocimage(&image_, 3, 2, 8), KIT_OK);
    SetPalette(5, 1, 2, 3);
    SetPalette(9, 40, 50, 60);
    const uint8_t rows[2][3] = {{5, 9, 0}, {9, 5, 255}};
    // Rows are copied one at a time because they lie bottom-up in the buffer, buffwidth bytes
    // apart.
    for (uint32_t y = 0; y < 2; ++y) std::memcpy(Row(y), rows[y], 3);
    ASSERT_EQ(viewimage(0, nullptr, nullptr, 0, 1, &image_), KIT_OK);
    // Indexes 0 and 255 were never set here, so their black and white come from the palette that
    // allocimage leaves.
    EXPECT_EQ(seen_.bgr, (std::vector<uint8_t>{1, 2, 3, 40, 50, 60, 0, 0, 0, 40, 50, 60, 1, 2, 3, 255, 255, 255}));
    EXPECT_EQ(seen_.y, 1u);
    freeimage(&image_);
  }
  {
    SCOPED_TRACE("1-bit, most significant bit first");
    ASSERT_EQ(allocimage(&image_, 3, 1, 1), KIT_OK);
    SetPalette(1, 10, 20, 30);
    Row(0)[0] = 0xA0;  // 1, 0, 1
    ASSERT_EQ(viewimage(0, nullptr, nullptr, 0, 0, &image_), KIT_OK);
    EXPECT_EQ(seen_.bgr, (std::vector<uint8_t>{10, 20, 30, 0, 0, 0, 10, 20, 30}));
    freeimage(&image_);
  }
  {
    SCOPED_TRACE("16-bit, five bits a colour widened by repeating the top bits");
    ASSERT_EQ(allocimage(&image_, 2, 1, 16), KIT_OK);
    // The first pixel has all five red bits set. The second has green 31 and blue 16, and 16
    // widens to 16 x 8 + 16 / 4 = 132, while 31 widens to 255.
    const uint16_t px[2] = {0x7C00, 31 << 5 | 16};
    std::memcpy(Row(0), px, 4);
    ASSERT_EQ(viewimage(0, nullptr, nullptr, 0, 0, &image_), KIT_OK);
    EXPECT_EQ(seen_.bgr, (std::vector<uint8_t>{0, 0, 255, 132, 255, 0}));
  }
  EXPECT_EQ(seen_.calls, 4);
}

TEST_F(ViewImage, RefusalsAndTheViewersAnswers) {
  ASSERT_EQ(allocimage(&image_, 8, 6, 24), KIT_OK);
  // Starts as a non-null pointer, so the null check below proves that viewimage cleared it.
  void* palette = &image_;
  EXPECT_EQ(viewimage(0, nullptr, &palette, 0, 0, &image_), KIT_NO_DISPLAY) << "no viewer: no display";
  EXPECT_EQ(palette, nullptr) << "there is no palette object";
  Install(ui::ViewResult::kNoDisplay);
  EXPECT_EQ(viewimage(0, nullptr, nullptr, 0, 0, &image_), KIT_NO_DISPLAY);
  Install(ui::ViewResult::kFailed);
  EXPECT_NE(viewimage(0, nullptr, nullptr, 0, 0, &image_), KIT_OK);
  // Both installed viewers were called; the attempt without a viewer left no trace in the count.
  EXPECT_EQ(seen_.calls, 2);

  Install(ui::ViewResult::kClosed);
  // In the 8 x 6 image (7,5) is the last pixel, so the refused starts lie just one step outside on
  // each side.
  struct Case {
    int32_t x, y;
    int32_t code;
  } starts[] = {{7, 5, KIT_OK}, {8, 0, KIT_BAD_RANGE}, {0, 6, KIT_BAD_RANGE}, {-1, 0, KIT_BAD_RANGE}, {0, -1, KIT_BAD_RANGE}};
  for (const Case& c : starts) EXPECT_EQ(viewimage(0, nullptr, nullptr, c.x, c.y, &image_), c.code) << c.x << "," << c.y;
  image_.stx = 4;  // the start point counts within the area
  // The area is now columns 4 to 7, four wide, so x may be 0 to 3, although column 4 exists in the
  // image.
  EXPECT_EQ(viewimage(0, nullptr, nullptr, 4, 0, &image_), KIT_BAD_RANGE);
  // Of all the starts tried only (7,5) reached the viewer, raising the count from 2 to 3.
  EXPECT_EQ(seen_.calls, 3);

  imagedesc empty{};
  EXPECT_EQ(viewimage(0, nullptr, nullptr, 0, 0, &empty), KIT_BAD_IMAGE);
  EXPECT_EQ(viewimage(0, nullptr, nullptr, 0, 0, nullptr), KIT_BAD_IMAGE);
  image_.endx = 8;  // past the image
  EXPECT_EQ(viewimage(0, nullptr, nullptr, 0, 0, &image_), KIT_BAD_IMAGE);
  EXPECT_EQ(seen_.calls, 3);
}

}  // namespace
