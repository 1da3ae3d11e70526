// Groups of controls that several tool dialogs share: picture adjustments, crop and output
// size, frame rate, the sound formats and the palette.
#pragma once

#include <QGroupBox>
#include <QStringList>
#include <QToolButton>

#include <functional>
#include <string>

#include "programs/jexvideo/settings.h"
#include "programs/jexvideo/ui/tool_dialog.h"

namespace jexvideo {

extern const QStringList kScalingQuality;  // the "Scaling type..." menu

QGroupBox* PictureGroup(Binder& b, Adjust& a);
QGroupBox* CropGroup(Binder& b, Geometry& g);
QGroupBox* SizeGroup(Binder& b, Geometry& g);
// The frame rate, with the frame range when `start` and `end` are given.
QGroupBox* FrameRateGroup(Binder& b, std::string* force, std::string* adjust, std::string* start = nullptr,
                          std::string* end = nullptr);
// The four sound formats, each caption after `prefix` ("", "Convert to ", "To ", "As ").
std::vector<QCheckBox*> SoundFormats(Binder& b, const QString& prefix, int* format);
QLayout* TwoByTwo(const std::vector<QCheckBox*>& boxes);

// The palette controls of the Flimber compressor and the converter.
struct PaletteFields {
  std::string *use, *begin, *rotate, *every;
  bool* from_file;
  std::string* file;
  int *system_colours, *halftoning, *eight_bit;
  int* scaling_type;  // the "Scaling type..." beside the 8-bit choices, when given
};
struct PaletteGroup {
  QGroupBox* group;
  QWidget* controls;  // all but the switch that heads the group
  QLineEdit* file;
  QToolButton* browse;
};
// `browse` chooses the palette file; `lead`, when given, is the switch put first in the group,
// wide enough for the palette's source to share a line with its caption.
PaletteGroup MakePaletteGroup(Binder& b, const PaletteFields& f, std::function<void(QLineEdit*)> browse,
                              QWidget* lead = nullptr);

}  // namespace jexvideo
