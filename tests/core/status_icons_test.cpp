// The suite's window icons: a solid shape inside a clear margin at every size, each icon
// its own, the same drawing whatever the size, and a QIcon carrying those drawings.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QGuiApplication>
#include <QPixmap>
#include <cstdlib>
#include <memory>

#include "platform/qt/icons.h"

namespace {

using jex::qt::IconImage;
using jex::qt::SuiteIcon;

constexpr SuiteIcon kAll[] = {SuiteIcon::kStatus, SuiteIcon::kVorn, SuiteIcon::kJexVid, SuiteIcon::kFlmVid};

double OpaqueShare(const QImage& img) {
  int opaque = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) opaque += qAlpha(img.pixel(x, y)) == 255;
  return double(opaque) / (img.width() * img.height());
}

// Mean difference per channel (alpha included) of two images of one size, 0..255.
double MeanDifference(const QImage& a, const QImage& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) +
             std::abs(qAlpha(p) - qAlpha(q));
    }
  return sum / (4.0 * a.width() * a.height());
}

TEST(SuiteIcons, EachSizeIsASolidShapeWithClearCorners) {
  for (SuiteIcon which : kAll) {
    for (int size : {16, 24, 32, 48, 256}) {
      SCOPED_TRACE(testing::Message() << "icon " << int(which) << " at " << size);
      const QImage img = IconImage(which, size);
      ASSERT_EQ(QSize(size, size), img.size());
      for (QPoint corner : {QPoint(0, 0), QPoint(size - 1, 0), QPoint(0, size - 1), QPoint(size - 1, size - 1)})
        EXPECT_EQ(0, qAlpha(img.pixel(corner)));
      EXPECT_EQ(255, qAlpha(img.pixel(size / 2, size / 2)));
      EXPECT_GT(OpaqueShare(img), 0.5);
    }
  }
}

TEST(SuiteIcons, NoTwoIconsLookAlike) {
  for (SuiteIcon a : kAll) {
    for (SuiteIcon b : kAll) {
      if (a < b) {
        EXPECT_GT(MeanDifference(IconImage(a, 32), IconImage(b, 32)), 20.0) << int(a) << " vs " << int(b);
      }
    }
  }
}

// A part left unscaled would sit elsewhere, or be too large or small, in one of the sizes.
TEST(SuiteIcons, SmallSizesAreTheLargeDrawingScaledDown) {
  for (SuiteIcon which : kAll) {
    const QImage large = IconImage(which, 256);
    for (int size : {24, 32, 48, 64}) {
      const QImage down = large.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      EXPECT_LT(MeanDifference(down, IconImage(which, size)), 6.0) << "icon " << int(which) << " at " << size;
    }
  }
}

TEST(SuiteIcons, TheIconCarriesTheDrawingsFromSmallToLarge) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char arg0[] = "icons_test";
  static char* argv[] = {arg0, nullptr};
  auto app = std::make_unique<QGuiApplication>(argc, argv);
  for (SuiteIcon which : kAll) {
    const QIcon icon = jex::qt::Icon(which);
    ASSERT_FALSE(icon.isNull());
    for (int size : {16, 32, 48, 256}) {
      EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
      const QImage shown = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
      EXPECT_EQ(IconImage(which, size), shown) << "icon " << int(which) << " at " << size;
    }
  }
}

}  // namespace
