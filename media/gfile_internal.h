// GFile inside the library: the reader driver record, the ordered reader table that
// GFileOpen probes, the crash-guard rules of frame reading, and the shared steps of the
// open (list entries, copy area, rates) that the frame path reuses.
//
// What a reader delivers (after a successful `read`, and what the frame path relies on):
// - `frameBase`: first byte of the TOP displayed row; `sourcePitch`: signed byte step from
//   one displayed row to the next (negative for bottom-up storage, as the stills and AVI
//   frames come); `copySource` = frameBase + copyY rows + copyX pixels (GFileSetCopySource).
// - `frameDepth`: 8 (indices into `sourcePalette`), 16 (5-5-5, bit 15 ignored), 24 (bytes
//   B, G, R) or 32 (little-endian 0xAARRGGBB: bytes B, G, R, A). 1- and 4-bit sources are
//   expanded to 8 bits by their readers.
// - `sourcePalette`: 256 RGB triples (byte order R, G, B); `framePalette`, when a reader
//   has one, the same palette as BGRA quads. The read result says whether it changed.
// - Rows hold at least `sourceWidth` pixels. Stills are loaded into a kit image one pixel
//   wider than the still (rows padded to 4 bytes); only the first `sourceWidth` pixels of
//   each row are picture.
// - `frameBytes`: input bytes the frame took.
//
// Threading: a reader works on the caller's thread only, for one GFile at a time; readers
// keep no process-wide state except the once-per-site crash-warning flags below.
//
// Errors: readers never throw and never crash on malformed input. Detection returns
// kRefused to let the next reader try (a malformed or foreign file), kFailed to end the
// open (the reader has already sent its level-2 message, or GFileOpen sends "Error
// opening: %s"). A read returns kMalformed for data it could not decode: GFileReadSource
// then applies the crash rules (warning once per site, "Crash while reading input
// file...", substitute frame).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "jex_media.h"

namespace jex::media {

// The GFileOpen arguments after the name, as passed.
struct GFileOpenArgs {
  uint32_t flags = 0;
  uint32_t force_num = 0, force_den = 0, output_num = 0, output_den = 0;
  int32_t width = 0, height = 0;
  int32_t crop_x = 0, crop_y = 0;
  uint32_t crop_width = 0, crop_height = 0;
  uint32_t first = 0, last = 0;
  uint32_t palette_interval = 0, palette_first = 0, palette_count = 0, palette_rotate = 0;
  uint32_t system_colors = 0, halftone = 0;
  const char* palette_file = nullptr;
  const char* prefix = nullptr;
  MediaMessageFn message = nullptr;
};

enum class Detect {
  kAccepted,  // the reader took the source and filled the source fields below
  kRefused,   // not this reader's source (or malformed): try the next one
  kSkipTo,    // refused, and detection continues at the table entry named by `skip_to`
  kFailed,    // the open fails; "Error opening: %s" is sent unless `reported`
  kNotBuilt,  // the reader is not part of this build: try the next one
};

struct DetectResult {
  Detect what = Detect::kRefused;
  uint32_t skip_to = 0;   // with kSkipTo: GFileType of the entry to continue at
  bool reported = false;  // with kFailed: the reader has sent its own message
};

enum class ReadResult {
  kOk,              // a frame is in hand; the source palette is unchanged
  kPaletteChanged,  // a frame is in hand and `sourcePalette` changed
  kMalformed,       // the reader could not decode this frame (the system's "crash")
  kNoPicture,       // no frame could be made ("Out of memory" was sent)
};

// What a reader's detection fills: `type`, `typeName`, `sourceWidth`, `sourceHeight`,
// `readerDepth` (the reader's bits per pixel), `sourceFrameCount` (at least 1),
// `sourceRateNum` / `sourceRateDen` (non-zero), `hasSound`, `hasAlpha`, `trackFormats`,
// `trackIds`, `name` when the reader found the file under another name, and its own
// handles. GFileOpen does the rest (range, size, crop, rates).
struct GFileReader {
  const char* name;  // for messages and tests ("Vorn", "RAW", ...)
  uint32_t type;     // GFileType the reader yields (0 when it varies: the still kit)
  // Detection on `name` (a fresh copy per reader; readers add their own extension).
  DetectResult (*open)(GFile* g, const std::string& name, const GFileOpenArgs& args);
  // Reads the next source frame (or, for random-access readers, frame firstFrame +
  // framesRead) into the frame in hand. Null for a List (the frame path reads entries).
  ReadResult (*read)(GFile* g);
  // Decodes and drops one frame while the first read skips to firstFrame; null for readers
  // that read by absolute frame number.
  ReadResult (*skip)(GFile* g);
  // Back to the first frame (GFileReset); null when nothing is needed.
  void (*reset)(GFile* g);
  // Frees the reader's handles and buffers; the record itself is freed by GFileClose.
  void (*close)(GFile* g);
  // Warning sent once per process when a read of this reader fails (kMalformed); null
  // for readers whose failures are not the system's crash cases: those fail quietly and
  // keep their previous picture.
  const char* crash_warning;
  // Whether the previous output frame stands in for a failed read (AVI, QuickTime,
  // DirectShow, stills); otherwise what the decoder left in its buffer is used.
  bool substitute_output;
};

// The one reader table in detection order. Readers that are not built here say so with
// kNotBuilt. Tests may swap the table (ScopedReaderTable).
std::span<const GFileReader* const> ReaderTable();
const GFileReader* FindReader(uint32_t type);

class ScopedReaderTable {
 public:
  explicit ScopedReaderTable(std::span<const GFileReader* const> table);
  ~ScopedReaderTable();
  ScopedReaderTable(const ScopedReaderTable&) = delete;
  ScopedReaderTable& operator=(const ScopedReaderTable&) = delete;

 private:
  std::span<const GFileReader* const> saved_;
};

// The reader that opened the GFile (null for a List).
const GFileReader* ReaderOf(const GFile* g);

// Reads one source frame through the GFile's reader with the crash rules: on kMalformed,
// the reader's warning at level 4 once per process (skip and read are separate sites),
// then "Crash while reading input file..." at level 0 (not after a failed Flimber read),
// and the output buffer stands in for readers with `substitute_output`.
enum class ReadStep { kRead, kSkip };
ReadResult GFileReadSource(GFile* g, ReadStep step);
// Re-arms the once-per-site warnings (tests).
void ResetCrashWarningsForTest();

// Sends a message through the GFile's callback (when there is one); printf-style.
uint8_t GFileMessage(const GFile* g, int32_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
uint8_t MediaMessage(MediaMessageFn fn, int32_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// copySource from frameBase, sourcePitch, frameDepth, copyX and copyY.
void GFileSetCopySource(GFile* g);

// One axis of the crop window (open step 4): the copied offset and size, the padding
// after it and the (non-positive) offset before it.
struct CropAxis {
  int32_t copy = 0;
  uint32_t size = 0;
  uint32_t pad = 0;
  int32_t offset = 0;
};
CropAxis ComputeCropAxis(int32_t crop, uint32_t window, uint32_t scaled);
// Recomputes copyX/Y, copyWidth/Height, padRight/Bottom and offsetX/Y from cropX, cropY,
// outputWidth and outputHeight against the given scaled size (the list's entries use it).
void GFileComputeCopyArea(GFile* g, uint32_t scaled_width, uint32_t scaled_height);

// Opens a list entry as the List branch does (entry flags, the list's rate and size
// arguments, no crop, the entry's range, neutral palette arguments, the list's callback).
GFile* GFileOpenListEntry(GFile* list, const char* name, uint32_t first, uint32_t last);

// True for an existing regular file. Readers whose libraries open names themselves check
// this first, so that a FIFO or a device never blocks detection.
bool IsRegularFile(const std::string& name);

// Tests: frame buffers above `bytes` are refused as if memory ran out (0: no cap), and the
// largest frame buffer asked for since the last call.
void SetFrameAllocCapForTest(uint64_t bytes);
uint64_t TakeLargestFrameAllocForTest();

// Allocates (from the aligned allocator; zeroed unless `clear` is false, the 4 bytes past the
// end always zeroed) the reader's frame buffer of `bytes`.
uint8_t* GFileAllocFrame(uint64_t bytes, bool clear = true);
// Makes *buffer on first use; false after "Out of memory" at level 2.
bool GFileEnsureFrame(GFile* g, uint8_t** buffer, uint64_t bytes);

}  // namespace jex::media

// The library's own part of a GFile (GFile::priv).
struct GFilePrivate {
  const jex::media::GFileReader* reader = nullptr;  // null for a List
  bool vorn_full_copy = true;  // the next Vorn copy converts the whole frame
  int movie_fd = -1;           // Vorn: the descriptor the movie reads through
  // GFILE_HALF_WIDTH / GFILE_HALF_HEIGHT of the open: a List hands them to its entries,
  // which halve themselves (the List runs no scaler of its own).
  uint32_t halving = 0;
  // Set by GFileGet around a read whose frame would go into the output buffer as it is
  // (true colour, the source size, no stage, the copy covering the output, no frame
  // delivered since the open or reset): the reader may then write the frame there itself
  // (GFileDirectOutput) and set frame_in_output.
  bool direct_output = false;
  // The output buffer holds the frame in hand; GFileGet copies nothing. Cleared by every
  // read and by GFileReset.
  bool frame_in_output = false;
};

namespace jex::media {
// Makes the output buffer on first use: the pitch in bytes (outputPitch, four times as large
// for true colour) x (outputHeight rounded up to 4) zeroed bytes; outputPitch counts bytes
// from then on. With `clear` false only what lies outside outputWidth x outputHeight is
// zeroed: the caller writes every pixel of that area. False: no memory, and the GFile is as
// it was (outputPitch still counts pixels).
bool EnsureOutputBuffer(GFile* g, bool clear = true);
// For a reader with direct_output: the output buffer (made as above without clearing when
// new), to hold outputHeight rows of outputWidth pixels of B, G, R, 0 bytes outputPitch
// bytes apart. After a failed write the reader calls GFileDirectOutputFailed. Null: no memory.
uint8_t* GFileDirectOutput(GFile* g);
// The output buffer back to black, as it was before the first frame.
void GFileDirectOutputFailed(GFile* g);
// A reader wrote the frame into the output buffer: it becomes the frame in hand.
void GFileDirectOutputDone(GFile* g);
}  // namespace jex::media
