// The reader records of this folder, listed in the reader table (reader_table.cpp).
#pragma once

#include "media/gfile_internal.h"

namespace jex::media {

extern const GFileReader kListReader;     // ".LST" list files (read by the frame path)
extern const GFileReader kWaveGate;       // RIFF WAVE: on to the sound-only reader
extern const GFileReader kVornReader;     // Vorn files
extern const GFileReader kExeReader;      // vornplay with an appended movie
extern const GFileReader kJpegNameGate;   // ".jpg" / ".jpeg": past DirectShow and AVI
extern const GFileReader kRawReader;      // RAW frame records
extern const GFileReader kFlicReader;     // FLI and FLC animations
extern const GFileReader kFlimberReader;  // Flimber files
extern const GFileReader kRlaReader;      // RLA still images
extern const GFileReader kBmpReader;      // the imaging kit's still formats
extern const GFileReader kPcxReader;
extern const GFileReader kTgaReader;
extern const GFileReader kGifReader;
extern const GFileReader kTiffReader;
extern const GFileReader kJpegReader;
extern const GFileReader kPngReader;
extern const GFileReader kDirectShowReader;  // GStreamer: all but stills and QuickTime
extern const GFileReader kQuickTimeReader;   // GStreamer: QuickTime and MP4 movies
extern const GFileReader kAviReader;        // AVI video (avi_source.cpp)
extern const GFileReader kSoundOnlyReader;  // any SFile source as a blank picture

// Opens a Flimber file from a descriptor positioned at its data (a player with a movie).
bool OpenFlimberHandle(GFile* g, int fd);

// True when the file's leading bytes are those of a BMP, GIF, TIFF, JPEG or PNG still (the
// formats with a signature of their own): a file that holds no sound.
bool IsStillByLeadingBytes(const std::string& name);

}  // namespace jex::media
