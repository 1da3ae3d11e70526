#include "platform/qt/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

namespace jex::qt {

namespace {

// The drawings are laid out on a 32 x 32 grid and scaled to the size asked for.
constexpr double kGrid = 32.0;
constexpr int kSizes[] = {16, 20, 24, 32, 48, 64, 128, 256};

const QColor kNavy(0x14, 0x25, 0x4F);
const QColor kVornBlue(0x1E, 0x3A, 0x78);
const QColor kFlimberGreen(0x1E, 0x6A, 0x3A);
const QColor kWhite(0xF4, 0xF4, 0xF4);

// A frame of film: a rounded face with a row of perforations along its top and its foot.
void FilmFrame(QPainter& p, const QColor& face) {
  p.setPen(QPen(face.darker(220), 1.0));
  p.setBrush(face);
  p.drawRoundedRect(QRectF(1.5, 3.5, 29, 25), 3, 3);
  p.setPen(Qt::NoPen);
  p.setBrush(face.darker(300));
  for (int i = 0; i < 6; ++i) {
    p.drawRect(QRectF(5 + 4 * i, 5.5, 2, 2.5));
    p.drawRect(QRectF(5 + 4 * i, 24, 2, 2.5));
  }
}

void Glyph(QPainter& p, const QColor& colour, const QPolygonF& shape) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawPolygon(shape);
}

// A "V" between the perforations.
QPolygonF SmallV() {
  return QPolygonF({{8.5, 10}, {12.5, 10}, {16, 18}, {19.5, 10}, {23.5, 10}, {18, 22}, {14, 22}});
}

// An "F" between the perforations.
QPolygonF SmallF() {
  return QPolygonF({{11, 10}, {21.5, 10}, {21.5, 13}, {14.5, 13}, {14.5, 14.8}, {19.5, 14.8}, {19.5, 17.6},
                    {14.5, 17.6}, {14.5, 22}, {11, 22}});
}

// The status window in small: grey face, title bar and a gauge two thirds full.
void DrawStatus(QPainter& p) {
  p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.0));
  p.setBrush(QColor(0xC0, 0xC0, 0xC0));
  p.drawRect(QRectF(1.5, 3.5, 29, 25));
  p.setPen(Qt::NoPen);
  p.setBrush(kVornBlue);
  p.drawRect(QRectF(2, 4, 28, 5));
  p.setPen(QPen(QColor(0x60, 0x60, 0x60), 1.0));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(4.5, 14.5, 23, 7));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2E, 0x9E, 0x48));
  p.drawRect(QRectF(5, 15, 15, 6));
}

// A round orange badge, lit from the upper left, with a large navy "V". Flat fills only: Qt
// spreads gradients over its worker threads.
void DrawVorn(QPainter& p) {
  p.setPen(QPen(QColor(0x7A, 0x32, 0x08), 1.0));
  p.setBrush(QColor(0xD8, 0x6A, 0x1A));
  p.drawEllipse(QRectF(1.5, 1.5, 29, 29));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xEE, 0x92, 0x36));
  p.drawEllipse(QRectF(4, 3.5, 18, 15));
  Glyph(p, kNavy, QPolygonF({{6.5, 8}, {11, 8}, {16, 19.5}, {21, 8}, {25.5, 8}, {18.3, 25}, {13.7, 25}}));
}

}  // namespace

QImage IconImage(SuiteIcon which, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / kGrid, size / kGrid);
  switch (which) {
    case SuiteIcon::kStatus:
      DrawStatus(p);
      break;
    case SuiteIcon::kVorn:
      DrawVorn(p);
      break;
    case SuiteIcon::kJexVid:
      FilmFrame(p, kVornBlue);
      Glyph(p, kWhite, SmallV());
      break;
    case SuiteIcon::kFlmVid:
      FilmFrame(p, kFlimberGreen);
      Glyph(p, kWhite, SmallF());
      break;
  }
  return image;
}

QIcon Icon(SuiteIcon which) {
  QIcon icon;
  for (int size : kSizes) icon.addPixmap(QPixmap::fromImage(IconImage(which, size)));
  return icon;
}

}  // namespace jex::qt
