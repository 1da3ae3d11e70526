// The example tool on a real X server (Xvfb): a screenshot shows the status window, and the
// window manager is given its icon.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <algorithm>
#include <string>

#include "platform/qt/icons.h"
#include "tests/core/temp_folder.h"
#include "tests/support/run_program.h"
#include "tests/support/wm_icon.h"

namespace {

// Pixels of a band of rows that differ from the background.
int InkInRows(const QImage& img, int y0, int y1, QRgb background) {
  int ink = 0;
  for (int y = std::max(0, y0); y < std::min(img.height(), y1); ++y)
    for (int x = 0; x < img.width(); ++x) ink += (img.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF);
  return ink;
}

// The example tool on a real X server: a screenshot shows the status window's grey face
// with the status line drawn above its baseline and the subtitle near its foot.
TEST(StatusXvfb, ScreenshotShowsTheStatusLine) {
  for (const char* tool : {"Xvfb", "xwd", "xwininfo", "xwdtopnm", "xprop"})
    if (!jex::test::OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
  const char* bin = std::getenv("JEX_BINARY_DIR");
  ASSERT_NE(nullptr, bin);
  const std::string example = std::string(bin) + "/examples/status_example";
  TempFolder tmp;
  // Waits for the window by its title, then takes a few screenshots while the steps go on.
  const std::string script =
      "\"$1\" --steps 100 --delay-ms 100 & p=$!\n"
      "i=0; while ! xwininfo -root -tree 2>/dev/null | grep -q '\"Status example\"'; do\n"
      "  i=$((i+1)); [ $i -gt 600 ] && break; sleep 0.05; done\n"
      + jex::test::XpropIconCommand("Status example") + " > \"$2/icon.txt\" 2>/dev/null\n"
      "for k in 1 2 3 4 5 6; do sleep 0.3; xwd -root -silent | xwdtopnm > \"$2/shot$k.ppm\" 2>/dev/null; done\n"
      + jex::test::KillChild("p") + "; wait $p; exit 0\n";
  const char* lsan = std::getenv("LSAN_OPTIONS");
  jex::test::RunResult r = jex::test::RunProgram(
      "sh", jex::test::OnXServer("800x600", {"sh", "-c", script, "sh", example, tmp.path()}),
      {{"QT_QPA_PLATFORM", ""},
       {"DISPLAY", ""},
       {"WAYLAND_DISPLAY", ""},
       {"LSAN_OPTIONS", lsan ? lsan : ""},
       {"ASAN_OPTIONS", jex::test::AsanOptionsForX()}},
      tmp.path(), 180);
  ASSERT_EQ(0, r.code) << r.err;

  const QRgb grey = qRgb(0xC0, 0xC0, 0xC0);
  int best_status = 0, best_subtitle = 0;
  for (int k = 1; k <= 6; ++k) {
    QImage shot(QString::fromStdString(tmp.path() + "/shot" + std::to_string(k) + ".ppm"));
    if (shot.isNull()) continue;
    // The window: the bounding box of its grey face.
    int x0 = shot.width(), y0 = shot.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x)
        if ((shot.pixel(x, y) & 0xFFFFFF) == (grey & 0xFFFFFF)) {
          x0 = std::min(x0, x);
          y0 = std::min(y0, y);
          x1 = std::max(x1, x);
          y1 = std::max(y1, y);
        }
    if (x1 < 0) continue;
    const QImage face = shot.copy(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    const int h = face.height();
    best_status = std::max(best_status, InkInRows(face, h * 8 / 27 - 14, h * 8 / 27, grey));
    best_subtitle = std::max(best_subtitle, InkInRows(face, h * 11 / 12 - 14, h * 11 / 12, grey));
  }
  EXPECT_GT(best_status, 40) << "no status line in any screenshot; " << r.err;
  EXPECT_GT(best_subtitle, 40) << "no subtitle in any screenshot";

  // The window's icon as the window manager reads it: the status icon's drawing.
  const QImage icon = jex::test::WmIcon(jex::test::ReadWholeFile(tmp.path() + "/icon.txt"), 32);
  ASSERT_FALSE(icon.isNull()) << jex::test::ReadWholeFile(tmp.path() + "/icon.txt").substr(0, 200);
  EXPECT_EQ(0, jex::test::PixelsApart(icon, jex::qt::IconImage(jex::qt::SuiteIcon::kStatus, 32)))
      << "pixels of the window's icon unlike the status icon";
}

}  // namespace
