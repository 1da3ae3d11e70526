// GFileOpen, GFileReset, GFileClose: parameters, source detection by trial over the reader
// table, the List branch, and the common steps (frame range, scaled size, crop window,
// rates).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/switches.h"
#include "media/frame_path.h"
#include "media/gfile_internal.h"
#include "media/list_file.h"
#include "media/readers.h"

namespace jex::media {
namespace {

// Largest output or scaled dimension, and pixel count, a GFile accepts: the frame path
// allocates 32-bit buffers of scaled and output size.
constexpr uint64_t kMaxDimension = 32768;
// 2^27 pixels take 512 MiB at 4 bytes each. This is tighter than the two dimension limits
// together: a picture 32768 pixels wide can have at most 4096 rows.
constexpr uint64_t kMaxPixels = uint64_t{1} << 27;
// Nested list files deeper than this are refused (besides lists that include themselves).
constexpr uint32_t kMaxListDepth = 16;

// (device, inode) of the list files being opened on this thread, outermost first.
thread_local std::vector<std::pair<dev_t, ino_t>> t_open_lists;

// Strictly less, so that the terminating zero fits too. The strcpy calls in SetUp and OpenGFile
// depend on this check having passed.
bool FitsName(const char* text, size_t size) { return std::strlen(text) < size; }

// Formats for both message functions and returns the callback's answer, or 0 without formatting
// when there is no callback. Text beyond 1023 characters is cut off.
uint8_t SendV(MediaMessageFn fn, int32_t level, const char* format, va_list ap) {
  if (!fn) return 0;
  char text[1024];
  std::vsnprintf(text, sizeof text, format, ap);
  return fn(text, level);
}

bool HasListExtension(const std::string& name) {
  const size_t dot = HasExtension(name);
  return dot != std::string::npos && StrCompareNoCase(name.c_str() + dot, ".lst") == 0;
}

// Applies arguments 2 and 15-22 to a fresh record.
void SetUp(GFile* g, const GFileOpenArgs& a) {
  // The palette mode is stored one lower than in the flags, so paletteMode 0 occurs both for true
  // colour and for the first palette mode; trueColor tells them apart.
  const uint32_t mode = a.flags & GFILE_PALETTE_MASK;
  g->trueColor = mode == 0;
  g->keepAlpha = (a.flags & GFILE_KEEP_ALPHA) ? 1 : 0;
  // When both scaling flags are set, bilinear wins; in the same way the second deinterlace method
  // wins over the first. Blending adds 8 on top, which leaves the method readable in the low bits.
  g->scalingType = (a.flags & GFILE_SCALE_BILINEAR) ? 1 : (a.flags & GFILE_SCALE_LOW) ? 2 : 0;
  g->paletteMode = mode ? mode - 1 : 0;
  g->deinterlace = (a.flags & GFILE_DEINTERLACE_2) ? 2 : (a.flags & GFILE_DEINTERLACE_1) ? 1 : 0;
  if (a.flags & GFILE_DEINTERLACE_BLEND) g->deinterlace += 8;
  // What a list passes on to its entries. The halving flags are not in this set: they travel
  // through priv->halving.
  g->entryFlags = (a.flags & (GFILE_SCALE_BILINEAR | GFILE_SCALE_LOW | GFILE_KEEP_ALPHA | GFILE_DEINTERLACE_1 |
                              GFILE_DEINTERLACE_2 | GFILE_DEINTERLACE_BLEND)) |
                  (g->trueColor ? 0 : mode);
  g->halftone = a.halftone;
  g->paletteInterval = a.palette_interval ? a.palette_interval : 0x10000;
  g->systemColors = a.system_colors;
  g->paletteFirst = g->paletteFirstGiven = a.palette_first;
  g->paletteCountGiven = a.palette_count;
  g->forceRateNum = a.force_num;
  g->forceRateDen = a.force_den;
  g->adjustRateNum = a.output_num;
  g->adjustRateDen = a.output_den;
  g->requestedWidth = a.width;
  g->requestedHeight = a.height;
  // The rotating entries are taken out of the given count, at most half of it rounded up. With a
  // count of 5 and a rotation of 9, rotate is 3 and paletteCount 2; with 256 and 10 they are 10
  // and 246.
  const uint32_t rotate = std::min(a.palette_rotate, (a.palette_count + 1) / 2);
  g->paletteRotate = rotate;
  g->paletteCount = a.palette_count - rotate;
  if (a.palette_file && *a.palette_file) std::strcpy(g->paletteFile, a.palette_file);
  // The record starts zeroed, but 0 is a valid descriptor that GFileClose would close; -1 marks
  // "none".
  g->exeHandle = -1;
  g->priv->halving = a.flags & (GFILE_HALF_WIDTH | GFILE_HALF_HEIGHT);
}

// Scaled dimension from a size argument (before the -1 rules).
uint64_t ScaleArg(int32_t v, uint32_t source) {
  // Below -1000 the excess is a scale in thousandths: -1500 on a 640-pixel source gives 640 * 500
  // / 1000 = 320. From -2 to -1000 it is a whole multiple, so -2 gives 1280. Widening before the
  // negation keeps INT32_MIN from overflowing.
  if (v < -1000) return uint64_t{source} * (uint64_t(-int64_t{v}) - 1000) / 1000;
  if (v <= -2) return uint64_t(-int64_t{v}) * source;
  return uint32_t(v);  // -1 stays 0xFFFFFFFF for the rules below, 0 and sizes as given
}

// The product is only formed once both factors are known to be at most 32768, so it cannot wrap
// even for huge 64-bit sizes.
bool SizeOk(uint64_t w, uint64_t h) { return w <= kMaxDimension && h <= kMaxDimension && w * h <= kMaxPixels; }

// Open steps 2 to 7, shared by every source. `w`, `h`: arguments 7 and 8 (0 for a List).
bool CommonSteps(GFile* g, const GFileOpenArgs& a, int32_t w, int32_t h) {
  // The source frame is held whole whatever the output size: it obeys the output's limits,
  // before any reader makes its frame buffer.
  if (!SizeOk(g->sourceWidth, g->sourceHeight)) {
    GFileMessage(g, MEDIA_MSG_ERROR, "Error opening: %s (its picture of %u x %u is too large)", g->name,
                 g->sourceWidth, g->sourceHeight);
    return false;
  }
  // Frame range.
  const uint32_t n = g->sourceFrameCount;
  // Frame numbers in the arguments count from 1, and 0 means "not given".
  uint32_t first = a.first ? a.first : 1, last = a.last ? a.last : 0xFFFFFF;
  first = std::min(first, n);
  g->firstFrame = first - 1;
  // A range that ends before it starts becomes a single frame, and one past the end is cut. With
  // 100 frames, 90 to 200 gives firstFrame 89 and frameCount 11. This needs at least one source
  // frame, or firstFrame would wrap below zero.
  last = std::max(std::min(last, n), first);
  g->frameCount = last - first + 1;

  // Scaled size.
  const uint32_t W = g->sourceWidth, H = g->sourceHeight;
  // A size of -1 means "keep the aspect ratio" and is only a placeholder here; the branches below
  // replace it before it is used. For a 640 x 480 source, width 320 with height -1 gives 480 * 320
  // / 640 = 240.
  uint64_t sw = ScaleArg(w, W), sh = ScaleArg(h, H);
  if (w == -1 && h == -1) {
    sw = W;
    sh = H;
  } else if (w == -1) {
    sw = H ? uint64_t{W} * sh / H : 0;
  }
  if (h == -1 && w != -1) sh = W ? uint64_t{H} * sw / W : 0;
  // Zero stands for the source size. This also catches an aspect result that rounds down to
  // nothing, such as a 1000 x 1 source asked for at width 10 and height -1.
  if (sw == 0) sw = W;
  if (sh == 0) sh = H;
  // Halving comes after the aspect rules, so both dimensions are derived from the unhalved size.
  // It rounds down, and the lines after it keep at least one pixel.
  if (a.flags & GFILE_HALF_WIDTH) sw /= 2;
  if (a.flags & GFILE_HALF_HEIGHT) sh /= 2;
  if (sw == 0) sw = 1;
  if (sh == 0) sh = 1;
  // Without a crop size the window is as large as the scaled picture. A crop offset still applies
  // and then shifts padding into the output.
  const uint64_t cw = a.crop_width ? a.crop_width : sw, ch = a.crop_height ? a.crop_height : sh;
  // Checked while the sizes are still 64-bit: the casts to 32 bits below would otherwise hide an
  // oversized value.
  if (!SizeOk(sw, sh) || !SizeOk(cw, ch)) {
    GFileMessage(g, MEDIA_MSG_ERROR, "Output size %llu x %llu of %s is too large.",
                 static_cast<unsigned long long>(std::max(sw, cw)),
                 static_cast<unsigned long long>(std::max(sh, ch)), g->name);
    return false;
  }
  g->scaledWidth = uint32_t(sw);
  g->scaledHeight = uint32_t(sh);

  // Crop window.
  g->outputWidth = int32_t(cw);
  g->outputHeight = uint32_t(ch);
  // Rounded up to a multiple of 4, so 638 becomes 640. This counts pixels until EnsureOutputBuffer
  // turns it into bytes.
  g->outputPitch = (uint32_t(cw) + 3) & ~3u;
  g->cropX = a.crop_x;
  g->cropY = a.crop_y;
  GFileComputeCopyArea(g, g->scaledWidth, g->scaledHeight);

  // readerDepth keeps the depth of the source, while sourceDepth describes the picture after
  // scaling, which is 32-bit whenever the size changes. A list takes the sourceDepth of its
  // entries for that reason.
  g->readerDepth = g->readerDepth ? g->readerDepth : g->sourceDepth;
  g->sourceDepth = g->readerDepth;
  if (g->scaledWidth != W || g->scaledHeight != H) g->sourceDepth = 32;

  // Rates.
  GCDNums(&g->sourceRateNum, &g->sourceRateDen);
  // A forced rate counts only when both of its parts are non-zero. It replaces the input rate and
  // leaves sourceRateNum and sourceRateDen alone.
  if (a.force_num && a.force_den) {
    g->inputRateNum = a.force_num;
    g->inputRateDen = a.force_den;
  } else {
    g->inputRateNum = g->sourceRateNum;
    g->inputRateDen = g->sourceRateDen;
  }
  GCDNums(&g->inputRateNum, &g->inputRateDen);
  // Frames needed to cover the same duration at the output rate: 100 frames at 25/1 shown at 50/1
  // give 50 * 100 / 25 = 200. Three 32-bit factors can reach 96 bits, hence the 128-bit product.
  // The output rate is read at the time of the call, so the rate must be set first.
  auto output_frames = [g]() {
    const unsigned __int128 num = static_cast<unsigned __int128>(g->outputRateNum) * g->frameCount * g->inputRateDen;
    const uint64_t den = uint64_t{g->inputRateNum} * g->outputRateDen;
    const unsigned __int128 q = den ? num / den : 0;
    return q > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(q);
  };
  bool use_output = false;
  if (a.output_num && a.output_den) {
    g->outputRateNum = a.output_num;
    g->outputRateDen = a.output_den;
    GCDNums(&g->outputRateNum, &g->outputRateDen);
    // An output rate too low to yield even one frame is dropped in favour of the input rate. One
    // frame at 25/1 with an output rate of 10/1 computes 10 / 25 = 0, so the output runs at 25/1.
    use_output = output_frames() != 0;
  }
  if (!use_output) {
    g->outputRateNum = g->inputRateNum;
    g->outputRateDen = g->inputRateDen;
  }
  // The period is in units of 1/100000 second, rounded down, and negated to mark that unit;
  // SplitRateValue reads the sign the same way. A rate of 30000/1001 gives 3336, stored as -3336.
  const uint64_t period = uint64_t{100000} * g->outputRateDen / g->outputRateNum;
  g->outputPeriod = -int32_t(std::min<uint64_t>(period, INT32_MAX));
  g->outputFrameCount = std::max(output_frames(), 1u);

  g->message = a.message;
  const char* prefix = a.prefix ? a.prefix : "Processing";
  std::snprintf(g->prefix, sizeof g->prefix, "%s", prefix);
  return true;
}

// Zero rates would divide by zero later: 15/1 with a warning.
void FixRate(GFile* g) {
  // One zero part is enough to replace the whole rate, since either may end up as a divisor in
  // CommonSteps.
  if (g->sourceRateNum && g->sourceRateDen) return;
  GFileMessage(g, MEDIA_MSG_WARNING, "%s gives no frame rate; it is read at 15 frames per second.", g->name);
  g->sourceRateNum = 15;
  g->sourceRateDen = 1;
}

void FreeRecord(GFile* g) {
  // Must come before the memset, which wipes the pointer to the private part.
  delete g->priv;
  std::memset(g, 0, sizeof *g);
  AlignedFree(g);
}

// Declared ahead because opening is recursive: OpenList reaches it again through
// GFileOpenListEntry, and an entry may itself be a list.
GFile* OpenGFile(const char* name, const GFileOpenArgs& a);

// While a list's entries are opened, its file is on this thread's chain.
struct ListChainGuard {
  bool pushed = false;
  explicit ListChainGuard(const GFile* g) {
    struct stat st {};
    // A list made from a name pattern has no list file and is not put on the chain. `pushed`
    // remembers this, so that the destructor does not remove an outer list's record.
    if (g->listFile && ::stat(g->name, &st) == 0) {
      t_open_lists.emplace_back(st.st_dev, st.st_ino);
      pushed = true;
    }
  }
  ~ListChainGuard() {
    if (pushed) t_open_lists.pop_back();
  }
};

// The List branch: every entry is opened once to add up sizes, rates and frame counts.
bool OpenList(GFile* g, const GFileOpenArgs& a, const char* first_name, uint32_t first, uint32_t last) {
  std::snprintf(g->typeName, sizeof g->typeName, "List");
  const ListChainGuard chain(g);
  std::string name = first_name ? first_name : "";
  bool any = false;
  uint64_t total = 0, file_size = 0;
  for (;;) {
    // For a name pattern the first entry was already fetched by OpenGFile and arrives through the
    // arguments. Later rounds, and list files from the start, fetch their own name and range here;
    // an empty name ends the list.
    if (name.empty()) {
      char next[GFILE_NAME_SIZE];
      const ListEntry e = NextListEntry(next, g);
      if (e.error) return false;
      if (!*next) break;
      name = next;
      first = e.first;
      last = e.last;
    }
    GFileMessage(g, MEDIA_MSG_PROGRESS, "Opening %s...", name.c_str());
    GFile* entry = GFileOpenListEntry(g, name.c_str(), first, last);
    if (!entry) return false;
    // The first entry sets the rate of the whole list; the rates of later entries are not merged
    // in.
    if (!any) {
      g->sourceRateNum = entry->outputRateNum;
      g->sourceRateDen = entry->outputRateDen;
    }
    any = true;
    // The list gets the greatest depth, width and height found among its entries, and has sound or
    // alpha as soon as one entry does.
    g->readerDepth = std::max(g->readerDepth, entry->sourceDepth);
    g->sourceWidth = std::max(g->sourceWidth, entry->scaledWidth);
    g->sourceHeight = std::max(g->sourceHeight, entry->scaledHeight);
    g->hasSound |= entry->hasSound;
    g->hasAlpha |= entry->hasAlpha;
    // The repeats of a line add up at once: the entry is the same each time.
    const uint64_t times = 1 + uint64_t(std::max(g->repeatLeft, 0));
    g->repeatLeft = 0;
    // With repeatLeft at 2 an entry of 50 frames counts three times and adds 150. The total is
    // capped at 32 bits in each round; the product stays below 2^63, so the 64-bit sum cannot wrap
    // before the cap.
    total = std::min<uint64_t>(total + times * entry->outputFrameCount, 0xFFFFFFFFu);
    file_size += times * entry->fileSize;
    GFileClose(entry);
    name.clear();
  }
  if (!any) {
    GFileMessage(g, MEDIA_MSG_ERROR, "No files in the list file.");
    return false;
  }
  // Set here as well because a name pattern never goes through Detect, so nothing else has given
  // the record its type.
  g->type = GFILE_TYPE_LIST;
  // The entries deinterlace for themselves: the flags for it are in entryFlags.
  g->deinterlace = 0;
  g->sourceFrameCount = uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFu));
  g->fileSize = file_size;
  // The measuring pass has used up the list position; reading has to start again at the first
  // entry.
  ListRewind(g);
  // The entries have halved themselves: the List is taken at their size.
  GFileOpenArgs own = a;
  own.flags &= ~(GFILE_HALF_WIDTH | GFILE_HALF_HEIGHT);
  // Size arguments of 0 keep the size just measured, because the entries were already scaled to
  // the requested size. Only the crop window is still applied to the list as a whole.
  return CommonSteps(g, own, 0, 0);
}

// Detection by trial over the reader table.
bool Detect(GFile* g, const GFileOpenArgs& a, const std::string& name) {
  const size_t dot = HasExtension(name);
  struct stat st {};
  const bool exists = ::stat(name.c_str(), &st) == 0;
  // Directories, FIFOs and devices are turned away before a reader opens them. A missing file
  // fails early only if its name has an extension: without one, a reader may still add its own.
  // List names are left to OpenListFile.
  if ((exists && !S_ISREG(st.st_mode)) ||
      (dot != std::string::npos && !HasListExtension(name) && !FileExists(name.c_str()))) {
    GFileMessage(g, MEDIA_MSG_ERROR, "Error opening: %s", name.c_str());
    return false;
  }
  const auto table = ReaderTable();
  for (size_t i = 0; i < table.size(); ++i) {
    const GFileReader* r = table[i];
    const std::string copy = name;
    const DetectResult d = r->open(g, copy, a);
    switch (d.what) {
      case Detect::kAccepted:
        // A reader that has already put another reader into the record during its open keeps that
        // choice. For a list the field stays null, which is how the rest of the code recognises
        // one.
        if (!g->priv->reader && r->type != GFILE_TYPE_LIST) g->priv->reader = r;
        return true;
      case Detect::kFailed:
        if (!d.reported) GFileMessage(g, MEDIA_MSG_ERROR, "Error opening: %s", name.c_str());
        return false;
      case Detect::kSkipTo: {
        size_t j = i + 1;
        while (j < table.size() && table[j]->type != d.skip_to) ++j;
        // One less than the target, because the loop's increment follows. If no later entry has
        // the wanted type, j equals the table size, the loop ends and the open fails with the
        // general message.
        i = j - 1;
        break;
      }
      case Detect::kRefused:
      case Detect::kNotBuilt:
        break;
    }
  }
  GFileMessage(g, MEDIA_MSG_ERROR, "Error opening: %s", name.c_str());
  return false;
}

// Checks the arguments, builds the record, then takes one of three routes: a name pattern, a list
// file or a single source. It serves both GFileOpen and list entries. On failure it returns null
// and frees what was made so far.
GFile* OpenGFile(const char* name, const GFileOpenArgs& a) {
  if (!name) return nullptr;
  if (!FitsName(name, GFILE_NAME_SIZE) || (a.palette_file && !FitsName(a.palette_file, GFILE_NAME_SIZE)) ||
      (a.prefix && !FitsName(a.prefix, GFILE_PREFIX_SIZE))) {
    MediaMessage(a.message, MEDIA_MSG_ERROR, "Error opening: %s (the name is too long)", name);
    return nullptr;
  }
  // The reduction writes entries first .. first + count - 1 of the 256-entry palette.
  if (uint64_t{a.palette_first} + a.palette_count > 256) {
    // A first entry of 250 with a count of 10 is refused, and the message names entries 250 to
    // 259. The check also guarantees that the count is small enough for the arithmetic in SetUp.
    MediaMessage(a.message, MEDIA_MSG_ERROR, "Error opening: %s (palette entries %u to %llu do not exist)", name,
                 a.palette_first, static_cast<unsigned long long>(uint64_t{a.palette_first} + a.palette_count - 1));
    return nullptr;
  }
  auto* g = static_cast<GFile*>(AlignedAlloc(sizeof(GFile)));
  if (!g) return nullptr;
  // Zeroed so that unused handles and buffers are null. GFileClose relies on this when an open
  // fails halfway.
  std::memset(g, 0, sizeof *g);
  g->priv = new (std::nothrow) GFilePrivate;
  if (!g->priv) {
    AlignedFree(g);
    return nullptr;
  }
  // These point into the record itself, so a bytewise copy of the record would still refer to the
  // original.
  g->image = &g->imageDesc;
  g->alphaImage = &g->alphaImageDesc;
  g->message = a.message;  // messages of the open go to the caller's callback
  // Needs priv to exist, since it stores the halving flags there.
  SetUp(g, a);
  std::strcpy(g->name, name);

  char first_name[GFILE_NAME_SIZE];
  const ListEntry e = NextListEntry(first_name, g);
  bool ok = false;
  if (e.error) {
    ok = false;
  } else if (e.from_pattern) {
    ok = OpenList(g, a, first_name, e.first, e.last);
  } else if (Detect(g, a, name)) {
    if (g->type == GFILE_TYPE_LIST) {
      ok = OpenList(g, a, nullptr, 0, 0);
    } else {
      // Stills are read at 15 frames per second; only other sources are warned about.
      if (g->type <= GFILE_TYPE_LAST_STILL) {
        g->sourceRateNum = 15;
        g->sourceRateDen = 1;
        g->sourceFrameCount = 1;
        // Stills are delivered as either 8 or 24 bits: a 4-bit still counts as 8, a 32-bit one as
        // 24.
        g->readerDepth = g->readerDepth <= 8 ? 8 : 24;
      }
      FixRate(g);
      if (g->sourceFrameCount == 0) {
        GFileMessage(g, MEDIA_MSG_ERROR, "Error opening: %s (no frames)", name);
      } else {
        // Measured on g->name, not on the argument, because a reader may have found the file under
        // another name.
        g->fileSize = jexfilesize(g->name);
        if (g->type == GFILE_TYPE_AVI && g->fileSize >= (uint64_t{1} << 31)) {
          GFileMessage(g, MEDIA_MSG_WARNING,
                       "This AVI file is larger than 2 GB.\n\nYou need to install DirectShow to read these "
                       "files.\nOtherwise, Windows will crash when the\nJex Video Tools asks it to decompress the "
                       "first frame past the 2 GB limit.\n\nYou should re-create this file in a format that "
                       "supports greater than 2 GB files\n(like QuickTime) or use a series of still images.\n\nThe "
                       "Jex Video Tools will try to use the file anyway unless you cancel the operation...");
        }
        ok = CommonSteps(g, a, a.width, a.height);
      }
    }
  }
  if (!ok) {
    GFileClose(g);
    return nullptr;
  }
  return g;
}

}  // namespace

uint8_t MediaMessage(MediaMessageFn fn, int32_t level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const uint8_t r = SendV(fn, level, format, ap);
  va_end(ap);
  return r;
}

// Accepts a null GFile and then returns 0. It goes through SendV because one variadic function
// cannot pass its arguments on to another.
uint8_t GFileMessage(const GFile* g, int32_t level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const uint8_t r = SendV(g ? g->message : nullptr, level, format, ap);
  va_end(ap);
  return r;
}

// On each axis the parts add up to the window: -offset + size + pad = cw. For a frame of 100, a
// window of 50 at 80 gives copy 80, size 20 and pad 30. A window of 150 at -20 gives offset -20,
// size 100 and pad 30; one of 50 at -60 gives offset -50 and copies nothing.
CropAxis ComputeCropAxis(int32_t x, uint32_t cw, uint32_t S) {
  CropAxis c;
  // Summed in 64 bits, since a large offset plus the window can exceed 32 bits.
  const int64_t end = int64_t{x} + cw;
  if (x >= 0) {
    if (end <= int64_t{S}) {
      c.copy = x;
      c.size = cw;
    } else if (uint32_t(x) >= S) {
      c.pad = cw;  // the whole window lies right of the frame
    } else {
      c.copy = x;
      c.size = S - uint32_t(x);
      c.pad = uint32_t(end - S);
    }
  } else if (end < 0) {
    c.offset = -int32_t(std::min<uint32_t>(cw, INT32_MAX));  // the whole window lies left of it
  } else if (end > int64_t{S}) {
    c.size = S;
    c.pad = uint32_t(end - S);
    c.offset = x;
  } else {
    c.size = uint32_t(end);
    c.offset = x;
  }
  return c;
}

// The scaled size is a parameter, not read from the record, so a list can place entries of
// different sizes in its one output window.
void GFileComputeCopyArea(GFile* g, uint32_t scaled_width, uint32_t scaled_height) {
  const CropAxis x = ComputeCropAxis(g->cropX, uint32_t(g->outputWidth), scaled_width);
  const CropAxis y = ComputeCropAxis(g->cropY, g->outputHeight, scaled_height);
  g->copyX = x.copy;
  g->copyWidth = x.size;
  g->padRight = x.pad;
  g->offsetX = x.offset;
  g->copyY = y.copy;
  g->copyHeight = y.size;
  g->padBottom = y.pad;
  g->offsetY = y.offset;
}

void GFileSetCopySource(GFile* g) {
  const int64_t bytes_per_pixel = g->frameDepth >= 8 ? g->frameDepth / 8 : 1;
  // The arithmetic is signed because the pitch is negative for bottom-up rows. At 24 bits, copyX
  // 5, copyY 10 and a pitch of -1920 give frameBase - 19200 + 15.
  g->copySource = g->frameBase ? g->frameBase + int64_t{g->copyY} * g->sourcePitch + g->copyX * bytes_per_pixel
                               : nullptr;
}

namespace {
std::atomic<uint64_t> g_frame_cap{0};
std::atomic<uint64_t> g_largest_frame{0};
}  // namespace

void SetFrameAllocCapForTest(uint64_t bytes) { g_frame_cap = bytes; }

uint64_t TakeLargestFrameAllocForTest() { return g_largest_frame.exchange(0); }

uint8_t* GFileAllocFrame(uint64_t bytes, bool clear) {
  uint64_t seen = g_largest_frame.load();
  // Raises the recorded maximum without losing a larger value from another thread: a failed
  // exchange reloads `seen`, and the loop stops once that is large enough. It runs before the cap,
  // so refused requests are recorded too.
  while (bytes > seen && !g_largest_frame.compare_exchange_weak(seen, bytes)) {
  }
  const uint64_t cap = g_frame_cap.load();
  if (cap && bytes > cap) return nullptr;
  auto* p = static_cast<uint8_t*>(AlignedAlloc(bytes + 4));
  // For 1000 bytes this clears either 1004 from the start or just the 4 at offset 1000. In the
  // second case the caller must fill the frame itself.
  if (p) std::memset(p + (clear ? 0 : bytes), 0, clear ? bytes + 4 : 4);
  return p;
}

bool IsRegularFile(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool GFileEnsureFrame(GFile* g, uint8_t** buffer, uint64_t bytes) {
  // An existing buffer is accepted without comparing its size with `bytes`. A caller that needs a
  // larger one must free it and null the pointer first.
  if (*buffer || (*buffer = GFileAllocFrame(bytes))) return true;
  GFileMessage(g, MEDIA_MSG_ERROR, "Out of memory");
  return false;
}

const GFileReader* ReaderOf(const GFile* g) { return g && g->priv ? g->priv->reader : nullptr; }

GFile* GFileOpenListEntry(GFile* list, const char* name, uint32_t first, uint32_t last) {
  GFileOpenArgs e;
  // The crop fields keep their default of 0, so an entry's output is its whole scaled picture.
  // Cropping is left to the list.
  e.flags = list->entryFlags | list->priv->halving;
  e.force_num = list->forceRateNum;
  e.force_den = list->forceRateDen;
  e.output_num = list->adjustRateNum;
  e.output_den = list->adjustRateDen;
  e.width = list->requestedWidth;
  e.height = list->requestedHeight;
  e.first = first;
  e.last = last;
  e.palette_interval = 0x10000;
  e.palette_count = 256;
  e.halftone = 2;
  e.prefix = "";
  e.message = list->message;
  return OpenGFile(name, e);
}

// Called by the List reader's detection: opens the list file, refusing a list that is
// already being opened further up this thread's chain.
DetectResult OpenListFile(GFile* g, const std::string& name) {
  struct stat st {};
  // Fails without `reported`, so Detect sends the general message. The two refusals below send
  // their own and set it, which avoids a second message.
  if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {Detect::kFailed};
  for (const auto& id : t_open_lists) {
    // Device and inode identify the file itself, so a list that reaches itself by another path or
    // a link is still found. Listing the same file twice side by side is allowed, as it leaves the
    // chain after each open.
    if (id.first == st.st_dev && id.second == st.st_ino) {
      GFileMessage(g, MEDIA_MSG_ERROR, "Error opening: %s (the list file includes itself)", name.c_str());
      return {Detect::kFailed, 0, true};
    }
  }
  if (t_open_lists.size() >= kMaxListDepth) {
    GFileMessage(g, MEDIA_MSG_ERROR, "Error opening: %s (list files nested too deep)", name.c_str());
    return {Detect::kFailed, 0, true};
  }
  // The record owns this handle from here on. The file joins the chain later, when OpenList
  // creates its guard.
  g->listFile = JexFileOpen(4096, name.c_str(), JEXFILE_READ);
  if (!g->listFile) return {Detect::kFailed};
  g->type = GFILE_TYPE_LIST;
  return {Detect::kAccepted};
}

namespace {

DetectResult ListDetect(GFile* g, const std::string& name, const GFileOpenArgs&) {
  if (!HasListExtension(name)) return {Detect::kRefused};
  return OpenListFile(g, name);
}

// Looks at the content, not the extension, to send WAVE files straight to the sound reader. It
// refuses or skips but never accepts, and closes the file before returning.
DetectResult WaveGate(GFile*, const std::string& name, const GFileOpenArgs&) {
  std::string n = name;
  if (HasExtension(n) == std::string::npos) n += ".wav";
  JexFile* f = JexFileOpen(0, n.c_str(), JEXFILE_READ);
  if (!f) return {Detect::kRefused};
  uint8_t head[12] = {};
  // A RIFF file has its size in bytes 4 to 7, which are not compared. A file shorter than 12 bytes
  // fails the length test and is refused.
  const bool wave = JexFileGet(f, head, 12) == 12 && std::memcmp(head, "RIFF", 4) == 0 &&
                    std::memcmp(head + 8, "WAVE", 4) == 0;
  (void)JexFileClose(f);
  return wave ? DetectResult{Detect::kSkipTo, GFILE_TYPE_SOUND_ONLY} : DetectResult{Detect::kRefused};
}

// Decides by the name alone and opens nothing; the reader it skips to still has to check the
// content.
DetectResult JpegNameGate(GFile*, const std::string& name, const GFileOpenArgs&) {
  const size_t dot = HasExtension(name);
  if (dot == std::string::npos) return {Detect::kRefused};
  const char* ext = name.c_str() + dot;
  if (StrCompareNoCase(ext, ".jpg") == 0 || StrCompareNoCase(ext, ".jpeg") == 0)
    return {Detect::kSkipTo, GFILE_TYPE_TIFF};
  return {Detect::kRefused};
}

void ListClose(GFile* g) {
  if (g->listFile) (void)JexFileClose(g->listFile);
  // Nulled because GFileClose tests this field after calling the reader's close, and would close
  // the handle a second time.
  g->listFile = nullptr;
}

}  // namespace

const GFileReader kListReader{"List", GFILE_TYPE_LIST, ListDetect, nullptr, nullptr, nullptr, ListClose,
                              nullptr, false};
// The two gates have no read or close function. They need none, because their detection never
// accepts a source.
const GFileReader kWaveGate{"WAVE", 0, WaveGate, nullptr, nullptr, nullptr, nullptr, nullptr, false};
const GFileReader kJpegNameGate{"JPEG name", 0, JpegNameGate, nullptr, nullptr, nullptr, nullptr, nullptr, false};

}  // namespace jex::media

using namespace jex::media;

extern "C" {

JEX_API GFile* GFileOpen(const char* name, uint32_t flags, uint32_t forceRateNum, uint32_t forceRateDen,
                         uint32_t outputRateNum, uint32_t outputRateDen, int32_t width, int32_t height,
                         int32_t cropX, int32_t cropY, uint32_t cropWidth, uint32_t cropHeight,
                         uint32_t firstFrame, uint32_t lastFrame, uint32_t paletteInterval,
                         uint32_t paletteFirst, uint32_t paletteCount, uint32_t paletteRotate,
                         uint32_t systemColors, uint32_t halftone, const char* paletteFile,
                         const char* prefix, MediaMessageFn message) {
  GFileOpenArgs a;
  a.flags = flags;
  a.force_num = forceRateNum;
  a.force_den = forceRateDen;
  a.output_num = outputRateNum;
  a.output_den = outputRateDen;
  a.width = width;
  a.height = height;
  a.crop_x = cropX;
  a.crop_y = cropY;
  a.crop_width = cropWidth;
  a.crop_height = cropHeight;
  a.first = firstFrame;
  a.last = lastFrame;
  a.palette_interval = paletteInterval;
  a.palette_first = paletteFirst;
  a.palette_count = paletteCount;
  a.palette_rotate = paletteRotate;
  a.system_colors = systemColors;
  a.halftone = halftone;
  a.palette_file = paletteFile;
  a.prefix = prefix;
  a.message = message;
  return OpenGFile(name, a);
}

// Rewinds to the state before the first read without detecting the source again. Sizes, rates and
// buffers stay; counters, palettes and the picture are cleared.
JEX_API void GFileReset(GFile* g) {
  if (!g) return;
  g->framesRead = g->framesDelivered = g->atEnd = g->seeked = g->paletteFramePending = 0;
  g->paletteCountdown = 0;
  std::memset(g->outputPalette, 0, sizeof g->outputPalette);
  std::memset(g->sourcePalette, 0, sizeof g->sourcePalette);
  // Once the buffer exists the pitch counts bytes, so this product covers the output rows for both
  // palette and true colour output.
  if (g->outputBuffer) std::memset(g->outputBuffer, 0, uint64_t{g->outputPitch} * g->outputHeight);
  g->priv->frame_in_output = false;
  if (const GFileReader* r = ReaderOf(g); r && r->reset) r->reset(g);
  if (g->paletteSource) GFileClose(g->paletteSource);
  g->paletteSource = nullptr;
  ListRewind(g);
  // The open entry belongs to the old position; without this, reading would go on in the middle of
  // it after the rewind.
  if (g->listEntry) GFileClose(g->listEntry);
  g->listEntry = nullptr;
  g->rotatePhase = 0;
  g->paletteFirst = g->paletteFirstGiven;
}

// Also closes records whose open failed partway, which works because unset fields are null or -1.
// The reader goes first, while the record it works on is still intact, and FreeRecord comes last.
// Palette source and list entry are GFiles of their own and are closed recursively.
JEX_API void GFileClose(GFile* g) {
  if (!g) return;
  if (const GFileReader* r = ReaderOf(g); r && r->close) r->close(g);
  if (g->exeHandle >= 0) ::close(g->exeHandle);
  AlignedFree(g->outputBuffer);
  AlignedFree(g->remapTable);
  AlignedFree(g->colorCache);
  if (g->paletteSource) GFileClose(g->paletteSource);
  if (g->listFile) (void)JexFileClose(g->listFile);
  if (g->listEntry) GFileClose(g->listEntry);
  AlignedFree(g->workBuffer[0]);
  AlignedFree(g->workBuffer[1]);
  GFileFreeFramePath(g);
  FreeRecord(g);
}

// Neither our AVI layer nor the imaging kit's libraries need process-wide set-up; the
// calls stay for the tools that make them.
JEX_API void JexAVIInit(void) {}
JEX_API void JexVICInit(void) {}

// Orders by upper-case value, bytes above 127 after ASCII. As '_' lies between the two letter
// ranges, it sorts after the letters here but before them in StrNCompareNoCase, which folds to
// lower case.
JEX_API int32_t StrCompareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const auto x = static_cast<unsigned char>(UpperAscii(*a)), y = static_cast<unsigned char>(UpperAscii(*b));
    if (x != y) return x < y ? -1 : 1;
    // Tested after the comparison, so a zero here means both strings ended together.
    if (!x) return 0;
  }
}

// Does not stop at a terminating zero: both arguments need n readable bytes. With n of 0 they
// count as equal.
JEX_API int32_t StrNCompareNoCase(const char* a, const char* b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return y > x ? -1 : 1;
  }
  return 0;
}

// Tests by opening, so a file that cannot be opened for reading counts as missing.
JEX_API int32_t FileExists(const char* name) {
  if (!name) return 0;
  JexFile* f = JexFileOpen(0, name, JEXFILE_READ);
  if (!f) return 0;
  (void)JexFileClose(f);
  return 1;
}

// Turns a period into a rate. Negative values are in 1/100000 second, so -3336 gives 100000/3336,
// about 29.98; others are in milliseconds, so 40 gives 1000/40 = 25. A period of 0 yields a zero
// denominator, which the caller must be ready for.
JEX_API void SplitRateValue(int32_t period, uint32_t* num, uint32_t* den) {
  if (period < 0) {
    *num = 100000;
    *den = uint32_t(-int64_t{period});
  } else {
    *num = 1000;
    *den = uint32_t(period);
  }
}

}  // extern "C"
