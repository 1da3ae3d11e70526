// The image viewer: the picture at its size in a scrolled window.
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/qt/dialog_owner_qt.h"
#include "platform/qt/media_dialogs_qt.h"

namespace jex::ui {

ViewResult QtViewImage(uint64_t owner, const ViewPicture& p) {
  if (!p.bgr || !p.width || !p.height || p.width > 0x7FFFFFFFu / 3 || p.height > 0x7FFFFFFFu)
    return ViewResult::kFailed;
  if (!QtAppReady()) return ViewResult::kNoDisplay;
  return OnQtThreadWait([&] {
    // Made in the pixmaps' own format, so that Qt has nothing to convert.
    QImage image(int(p.width), int(p.height), QImage::Format_RGB32);
    if (image.isNull()) return ViewResult::kFailed;
    for (uint32_t y = 0; y < p.height; ++y) {
      const uint8_t* s = p.bgr + size_t(y) * p.width * 3;
      auto* d = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
      for (uint32_t x = 0; x < p.width; ++x, s += 3) d[x] = qRgb(s[2], s[1], s[0]);
    }
    const QPixmap pixmap = QPixmap::fromImage(std::move(image));
    if (pixmap.isNull()) return ViewResult::kFailed;
    OwnedDialog owned;
    MakeOwnedDialog(owner, &owned);
    QDialog* d = owned.dialog;
    d->setObjectName("imageView");
    d->setWindowTitle(QString("Image, %1 x %2").arg(p.width).arg(p.height));
    auto* label = new QLabel;
    label->setObjectName("picture");
    label->setPixmap(pixmap);
    label->setFixedSize(pixmap.size());
    auto* area = new QScrollArea(d);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(label);
    auto* layout = new QVBoxLayout(d);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(area);
    // As large as the picture, within three quarters of the screen.
    QSize size = pixmap.size();
    if (const QScreen* screen = d->screen()) size = size.boundedTo(screen->availableGeometry().size() * 3 / 4);
    d->resize(size.expandedTo(QSize(64, 64)));
    // The scroll ranges are known once the window is laid out.
    QTimer::singleShot(0, area, [area, x = int(p.x), y = int(p.y)] {
      area->horizontalScrollBar()->setValue(x);
      area->verticalScrollBar()->setValue(y);
    });
    d->exec();
    return ViewResult::kClosed;
  });
}

}  // namespace jex::ui
