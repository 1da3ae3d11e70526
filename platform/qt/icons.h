// The suite's window icons, drawn by code at every size asked for (no image files).
#pragma once

#include <QIcon>
#include <QImage>

namespace jex::qt {

enum class SuiteIcon {
  kStatus,  // the Status window
  kVorn,    // the JexDialog shell of the tools
  kJexVid,  // the front end and its Vorn compressor
  kFlmVid,  // the Flimber compressor
};

// The icon with pixmaps from 16 to 256 pixels. Needs the QGuiApplication.
QIcon Icon(SuiteIcon which);

// One size of the same drawing: ARGB32 premultiplied, transparent around the shape.
// Needs no application object (tools writing the icon to files use it).
QImage IconImage(SuiteIcon which, int size);

}  // namespace jex::qt
