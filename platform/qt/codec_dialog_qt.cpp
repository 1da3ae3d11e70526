// The codec dialog of AVI output: the codecs the AVI writer has, and Motion JPEG's quality.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QSlider>
#include <QSpinBox>

#include "platform/qt/dialog_owner_qt.h"
#include "platform/qt/media_dialogs_qt.h"

namespace jex::ui {

namespace {

// Combo box rows, in this order.
constexpr int kRowUncompressed = 0;
constexpr int kRowMjpeg = 1;

}  // namespace

// Fills the dialog from *choice and writes back only on OK, so a cancelled dialog leaves the
// caller's values as they were.
avi::ChooserAnswer QtChooseCodec(uint64_t owner, avi::CodecChoice* choice) {
  if (!QtAppReady()) return avi::ChooserAnswer::kNoDisplay;
  // The caller waits for the result, which keeps the captured references valid while the dialog
  // runs.
  return OnQtThreadWait([&] {
    OwnedDialog owned;
    MakeOwnedDialog(owner, &owned);
    QDialog* d = owned.dialog;
    d->setObjectName("codecDialog");
    d->setWindowTitle("Video Compression");
    auto* codec = new QComboBox(d);
    codec->setObjectName("compressor");
    codec->insertItem(kRowUncompressed, "Full Frames (Uncompressed)");
    codec->insertItem(kRowMjpeg, "Motion JPEG");
    auto* slider = new QSlider(Qt::Horizontal, d);
    slider->setRange(1, 100);
    auto* quality = new QSpinBox(d);
    quality->setObjectName("quality");
    quality->setRange(1, 100);
    // Each control drives the other. The exchange ends by itself because setValue emits no signal
    // when the value is unchanged.
    QObject::connect(slider, &QSlider::valueChanged, quality, &QSpinBox::setValue);
    QObject::connect(quality, &QSpinBox::valueChanged, slider, &QSlider::setValue);
    auto* quality_row = new QHBoxLayout;
    quality_row->addWidget(slider, 1);
    quality_row->addWidget(quality);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
    QObject::connect(buttons, &QDialogButtonBox::accepted, d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
    auto* form = new QFormLayout(d);
    form->addRow("&Compressor:", codec);
    form->addRow("Compression &Quality:", quality_row);
    form->addRow(buttons);
    // Quality means something only to Motion JPEG.
    auto enable_quality = [slider, quality](int row) {
      slider->setEnabled(row == kRowMjpeg);
      quality->setEnabled(row == kRowMjpeg);
    };
    QObject::connect(codec, &QComboBox::currentIndexChanged, d, enable_quality);
    codec->setCurrentIndex(choice->codec == avi::Codec::kMjpeg ? kRowMjpeg : kRowUncompressed);
    // Needed because setCurrentIndex emits nothing when the row is already current, as row 0 is
    // after the first insertion.
    enable_quality(codec->currentIndex());
    // Moves the slider too, and the range clamps the value: 0 becomes 1.
    quality->setValue(choice->quality);

    const int result = d->exec();
    // The pointer is tested again because the dialog may be gone once its event loop ends; the
    // test must precede any use of its widgets.
    if (!owned.dialog || result != QDialog::Accepted) return avi::ChooserAnswer::kCancelled;
    choice->codec = codec->currentIndex() == kRowMjpeg ? avi::Codec::kMjpeg : avi::Codec::kUncompressed;
    // Stored for either codec, so the quality survives a choice of uncompressed output.
    choice->quality = quality->value();
    return avi::ChooserAnswer::kChosen;
  });
}

}  // namespace jex::ui
