// The reader records of this folder, listed in the reader table (reader_table.cpp).
#pragma once

#include "jexutil/media/gfile_internal.h"

namespace jex::media {

extern const GFileReader kListReader;     // ".LST" list files (read by the frame path)
extern const GFileReader kWaveGate;       // RIFF WAVE: on to the sound-only reader
extern const GFileReader kVornReader;     // Vorn files
extern const GFileReader kExeReader;      // vornplay with an appended movie
extern const GFileReader kJpegNameGate;   // ".jpg" / ".jpeg": past DirectShow and AVI
extern const GFileReader kRawReader;      // RAW frame records

}  // namespace jex::media
