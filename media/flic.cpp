// FLIC reader and writer.
#include "media/flic.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/jexfile.h"
#include "platform/file_util.h"

namespace {

// Reads FLI and FLC animations into 8-bit frame buffers and writes FLC ones. For reading,
// JexFlicOpen checks the 128-byte header, then JexFlicGetNext loads one frame body and hands its
// chunks to FrameDecoder, which draws over the picture left by the frame before. The caller must
// therefore pass the same buffer each time, and seeking back means decoding again from the first
// frame. For writing, PutFrame codes later frames against the previous one, and JexOFlicClose adds
// a closing frame, fills in the header fields left at zero and moves the temp file into place.
constexpr uint32_t kMagicFli = 0xAF11, kMagicFlc = 0xAF12;
constexpr uint32_t kMaxSide = 8192;
// A negative period counts units of 10 microseconds, so -20000 gives 100000 / 20000 = 5 frames per
// second.
constexpr int32_t kDefaultPeriod = -20000;  // 200 ms
constexpr uint32_t kFrameType = 0xF1FA;
constexpr uint32_t kMaxFrames = 65535;

enum ChunkType : uint32_t {
  kColor256 = 4,
  kDeltaWord = 7,
  kColor64 = 11,
  kDeltaByte = 12,
  kBlack = 13,
  kByteRun = 15,
  kCopy = 16,
};

uint32_t Le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

// ---- reader -------------------------------------------------------------------------------

// Decoding state of one frame: reads bounded by the frame body, writes by the buffer.
struct FrameDecoder {
  const uint8_t* body;
  uint64_t body_size;
  uint8_t* out;
  uint64_t out_size;
  uint32_t pitch, width, height;

  // The bounds check comes before the read and leaves *v untouched on failure, so callers must
  // test the result before using the value.
  bool Byte(uint64_t at, uint32_t* v) const {
    if (at >= body_size) return false;
    *v = body[at];
    return true;
  }
  bool Word(uint64_t at, uint32_t* v) const {
    if (at + 2 > body_size) return false;
    *v = Le16(body + at);
    return true;
  }
  // Checks against the whole buffer, not the row: a run that goes past the row's end lands in the
  // padding or the next row, and only pixels past the last row's pitch are dropped.
  void Put(uint64_t at, uint32_t v) const {
    if (at < out_size) out[at] = static_cast<uint8_t>(v);
  }

  // Returns false only when the packet count itself cannot be read. A palette cut short still
  // returns true, and the entries already stored stay in place.
  bool Palette(uint64_t at, bool six_bit, uint8_t* palette) const {
    uint32_t packets;
    if (!Word(at, &packets)) return false;
    at += 2;
    uint32_t index = 0;
    for (uint32_t p = 0; p < packets; ++p) {
      uint32_t skip, count;
      if (!Byte(at, &skip) || !Byte(at + 1, &count)) break;
      at += 2;
      // The skip is relative to the end of the previous packet, so index carries over: packets
      // (skip 2, count 3) and (skip 1, count 1) set entries 2 to 4 and then 6.
      index += skip;
      // One byte cannot hold 256, so a count of 0 stands for the full palette.
      if (count == 0) count = 256;
      for (uint32_t i = 0; i < count; ++i, ++index, at += 3) {
        if (at + 3 > body_size) return true;
        // The loop header still moves `at` by 3 here, which keeps the next packet in step with the
        // data.
        if (index >= 256) continue;  // entries past the palette are dropped
        for (int k = 0; k < 3; ++k) {
          const uint32_t v = body[at + k];
          // Six-bit colour is scaled by 4, so the brightest value 63 becomes 252, not 255.
          palette[index * 3 + k] = static_cast<uint8_t>(six_bit ? (v & 63) * 4 : v);
        }
      }
    }
    return true;
  }

  // The leading count covers coded lines only. Words that skip lines or set a last pixel do not
  // use it up, so the loop also stops at the picture's height or at the end of the body.
  void DeltaWord(uint64_t at) const {
    uint32_t lines;
    if (!Word(at, &lines)) return;
    at += 2;
    uint64_t y = 0;
    while (lines > 0 && y < height) {
      uint32_t w;
      if (!Word(at, &w)) return;
      at += 2;
      if ((w & 0xC000) == 0xC000) {  // skip lines
        // The word is a negative 16-bit number of lines: 0xFFFD gives 0x10000 - 0xFFFD = 3 lines
        // down.
        y += 0x10000 - w;
        continue;
      }
      if ((w & 0xC000) == 0x8000) {  // last pixel of the line, then the packet count
        Put(y * pitch + width - 1, w & 0xFF);
        // y stays put, because the packet count read next belongs to this same line.
        continue;
      }
      uint64_t x = 0;
      for (uint32_t p = 0; p < w; ++p) {
        uint32_t skip, count;
        if (!Byte(at, &skip) || !Byte(at + 1, &count)) return;
        at += 2;
        x += skip;
        // The count is signed and in words. A value of 2 copies four literal pixels; 0xFD is -3
        // and repeats one pair of pixels three times, giving six.
        const int32_t n = static_cast<int8_t>(count);
        if (n >= 0) {
          // Checking the whole literal run once lets the loop below index body directly.
          if (at + 2ull * n > body_size) return;
          for (int32_t i = 0; i < n; ++i, x += 2, at += 2) {
            Put(y * pitch + x, body[at]);
            Put(y * pitch + x + 1, body[at + 1]);
          }
        } else {
          uint32_t a, b;
          if (!Byte(at, &a) || !Byte(at + 1, &b)) return;
          at += 2;
          for (int32_t i = 0; i < -n; ++i, x += 2) {
            Put(y * pitch + x, a);
            Put(y * pitch + x + 1, b);
          }
        }
      }
      ++y;
      --lines;
    }
  }

  // Starts at line `first` and handles `lines` consecutive rows. An unchanged row inside that
  // range still takes one byte, a packet count of 0.
  void DeltaByte(uint64_t at) const {
    uint32_t first, lines;
    if (!Word(at, &first) || !Word(at + 2, &lines)) return;
    if (lines == 0 || lines > 32768) return;
    at += 4;
    for (uint64_t y = first; y < uint64_t{first} + lines && y < height; ++y) {
      uint32_t packets;
      if (!Byte(at++, &packets)) return;
      uint64_t x = 0;
      for (uint32_t p = 0; p < packets; ++p) {
        uint32_t skip, count;
        if (!Byte(at, &skip) || !Byte(at + 1, &count)) return;
        at += 2;
        x += skip;
        // Here positive means literal bytes and negative means a repeated byte, the reverse of
        // ByteRun.
        const int32_t n = static_cast<int8_t>(count);
        if (n >= 0) {
          if (at + n > body_size) return;
          for (int32_t i = 0; i < n; ++i) Put(y * pitch + x++, body[at++]);
        } else {
          uint32_t v;
          if (!Byte(at++, &v)) return;
          for (int32_t i = 0; i < -n; ++i) Put(y * pitch + x++, v);
        }
      }
    }
  }

  // Draws a complete picture with no reference to the previous one. A row ends when width pixels
  // are out, and each pass reads at least one byte, so damaged data ends the loop at the end of
  // the body.
  void ByteRun(uint64_t at) const {
    for (uint64_t y = 0; y < height; ++y) {
      ++at;  // the packet count is not used
      for (uint64_t x = 0; x < width;) {
        uint32_t count;
        if (!Byte(at++, &count)) return;
        const int32_t n = static_cast<int8_t>(count);
        if (n > 0) {
          uint32_t v;
          if (!Byte(at++, &v)) return;
          for (int32_t i = 0; i < n; ++i) Put(y * pitch + x++, v);
        } else if (n < 0) {
          // n is negative, so at - n adds its size: for n = -5 the five literal bytes must end
          // within the body.
          if (at - n > body_size) return;
          for (int32_t i = 0; i < -n; ++i) Put(y * pitch + x++, body[at++]);
        }
      }
    }
  }

  // Source rows are packed at width while buffer rows are pitch apart, hence the two separate
  // steps. A row that is not wholly present ends the copy.
  void Copy(uint64_t at) const {
    for (uint64_t y = 0; y < height; ++y, at += width) {
      if (at + width > body_size) return;
      for (uint64_t x = 0; x < width; ++x) Put(y * pitch + x, body[at + x]);
    }
  }

  void Black() const {
    for (uint64_t y = 0; y < height; ++y)
      for (uint64_t x = 0; x < width; ++x) Put(y * pitch + x, 0);
  }
};

// Leaves the picture alone. JexFlicGetNext clears the buffer when it finds the counter at 0.
bool Rewind(JexFlic* f) {
  JexFileSetPos(f->file, f->firstFrameOffset);
  f->frameCounter = 0;
  return true;
}

bool HasExt(const std::string& name) { return HasExtension(name.c_str()) != nullptr; }

// ---- writer -------------------------------------------------------------------------------

// Chunk coders write into `out` (capacity `limit`) and return the bytes written, or 0
// when the output would reach the limit.
class ChunkSink {
 public:
  ChunkSink(uint8_t* out, uint64_t limit) : out_(out), limit_(limit) {}
  bool Put(uint32_t v) {
    // The output must stay strictly below the limit: with a limit of 64 at most 63 bytes fit.
    // PutFrame passes the raw picture size, so a nonzero result is always smaller than a plain
    // copy.
    if (n_ + 1 >= limit_) return fail_ = true, false;
    out_[n_++] = static_cast<uint8_t>(v);
    return true;
  }
  bool Put16(uint32_t v) { return Put(v & 0xFF) && Put(v >> 8 & 0xFF); }
  bool Bytes(const uint8_t* p, uint64_t n) {
    if (n_ + n >= limit_) return fail_ = true, false;
    std::memcpy(out_ + n_, p, n);
    n_ += n;
    return true;
  }
  // Overwrites bytes reserved earlier and does no bounds check; callers first make sure that the
  // reserving Put succeeded.
  void Set16(uint64_t at, uint32_t v) { ::Put16(out_ + at, v); }
  void Set8(uint64_t at, uint32_t v) { out_[at] = static_cast<uint8_t>(v); }
  uint64_t size() const { return n_; }
  uint64_t result() const { return fail_ ? 0 : n_; }
  bool failed() const { return fail_; }

 private:
  uint8_t* out_;
  uint64_t limit_;
  uint64_t n_ = 0;
  // Once set it stays set, so the coders can ignore single return values and test failed() at the
  // end of a step.
  bool fail_ = false;
};

// Codes a whole picture without a reference frame. The row 5 5 5 7 8 becomes 00 03 05 FE 07 08:
// the row's count byte, three times 5, then two literals.
uint64_t EncodeByteRun(const uint8_t* frame, uint32_t w, uint32_t h, uint8_t* out, uint64_t limit) {
  ChunkSink s(out, limit);
  for (uint32_t y = 0; y < h && !s.failed(); ++y) {
    const uint8_t* r = frame + uint64_t{y} * w;
    // Fills the place of the row's packet count, which ByteRun steps over because it finds the row
    // end by width.
    if (!s.Put(0)) break;
    uint32_t x = 0;
    while (x < w && !s.failed()) {
      uint32_t n = 1;
      while (x + n < w && n < 127 && r[x + n] == r[x]) ++n;
      if (n >= 2) {
        s.Put(n);
        s.Put(r[x]);
        x += n;
        continue;
      }
      // Literals run until two equal neighbours start a run. A pair at x itself was taken above,
      // so k is at least 1 and x always moves on.
      uint32_t k = 0;
      while (x + k < w && k < 127 && !(x + k + 1 < w && r[x + k] == r[x + k + 1])) ++k;
      if (k >= 1) {
        s.Put(static_cast<uint8_t>(-static_cast<int32_t>(k)));
        s.Bytes(r + x, k);
        x += k;
      }
    }
  }
  return s.result();
}

// Writes the changed lines as packets of 16-bit words, in the form DeltaWord reads. The width must
// be even, since a last odd pixel would not be compared; JexOFlicCreate ensures this.
uint64_t EncodeDeltaWord(const uint8_t* cur, const uint8_t* prev, uint32_t w, uint32_t h, uint8_t* out,
                         uint64_t limit) {
  ChunkSink s(out, limit);
  const uint32_t words = w / 2;
  // Reserves the count of coded lines, which is known only after the last row.
  if (!s.Put16(0)) return 0;
  uint32_t coded = 0, skipped = 0;
  for (uint32_t y = 0; y < h && !s.failed(); ++y) {
    const uint16_t* c = reinterpret_cast<const uint16_t*>(cur + uint64_t{y} * w);
    const uint16_t* p = reinterpret_cast<const uint16_t*>(prev + uint64_t{y} * w);
    auto word = [&](const uint16_t* r, uint32_t i) {
      uint16_t v;
      // Copying through memcpy avoids a misaligned 16-bit read, as the row pointer may have any
      // alignment.
      std::memcpy(&v, reinterpret_cast<const uint8_t*>(r) + 2 * i, 2);
      return v;
    };
    // Index of the last changed word, or -1 for an unchanged line. Coding stops there, so the
    // unchanged tail of a line costs nothing.
    int64_t last = -1;
    for (uint32_t i = words; i-- > 0;)
      if (word(c, i) != word(p, i)) {
        last = i;
        break;
      }
    if (last < 0) {
      // Skips are only counted here and written when a changed line follows; unchanged lines at
      // the bottom leave no trace in the chunk.
      ++skipped;
      continue;
    }
    // Line skips go in words of at most 16383 lines.
    while (skipped > 0) {
      const uint32_t k = std::min(skipped, 16383u);
      // Three skipped lines become 0xFFFD. The two top bits mark the word as a skip for DeltaWord.
      s.Put16(0x10000 - k);
      skipped -= k;
    }
    auto same = [&](uint32_t i) { return word(c, i) == word(p, i); };
    const uint64_t count_at = s.size();
    // Each packet covers at least one word and a row has at most 4096, so the count put here later
    // stays clear of the two flag bits.
    s.Put16(0);
    uint32_t packets = 0, x = 0;
    const uint32_t lastd = static_cast<uint32_t>(last);
    while (!s.failed()) {
      // The skip is stored in bytes, so 127 words is the most that fits (254). A longer gap starts
      // a packet on an unchanged word, which redraws the same value.
      uint32_t skip = 0;
      while (skip < 127 && x + skip <= lastd && same(x + skip)) ++skip;
      if (x + skip > lastd) break;
      x += skip;
      s.Put(skip * 2);
      ++packets;
      // Testing x == lastd first keeps x + 1 inside the row. If only words 2 to 4 changed, all to
      // the same value, the packet is 04 FD and that word: skip four bytes, repeat three times.
      if (x == lastd || word(c, x + 1) == word(c, x)) {
        // The run ends before two unchanged words in a row, which the next packet can skip. Word
        // lastd is never unchanged, so the look at x + n + 1 does not leave the row.
        uint32_t n = 1;
        while (n < 127 && x + n <= lastd && word(c, x + n) == word(c, x) && !(same(x + n) && same(x + n + 1))) ++n;
        s.Put(static_cast<uint8_t>(-static_cast<int32_t>(n)));
        s.Put16(word(c, x));
        x += n;
      } else {
        uint32_t n = 1;
        while (n < 127 && x + n <= lastd) {
          const uint32_t k = x + n;
          // One unchanged word is cheaper to carry along, as a new packet costs two bytes of
          // header; two in a row end the literals.
          if (same(k) && k + 1 <= lastd && same(k + 1)) break;
          // Three equal words are worth a run packet of their own.
          if (k + 2 <= lastd && word(c, k) == word(c, k + 1) && word(c, k + 1) == word(c, k + 2)) break;
          ++n;
        }
        s.Put(n);
        for (uint32_t i = 0; i < n; ++i) s.Put16(word(c, x + i));
        x += n;
      }
    }
    // This test must come before the patch below, because after a failure the reserved count may
    // never have been written.
    if (s.failed()) break;
    s.Set16(count_at, packets);
    ++coded;
  }
  if (s.failed()) return 0;
  s.Set16(0, coded);
  return s.result();
}

// Codes the band of rows from the first changed to the last changed one, in the form DeltaByte
// reads.
uint64_t EncodeDeltaByte(const uint8_t* cur, const uint8_t* prev, uint32_t w, uint32_t h, uint8_t* out,
                         uint64_t limit) {
  ChunkSink s(out, limit);
  int64_t first = -1, lastrow = -1;
  for (uint32_t y = 0; y < h; ++y)
    if (std::memcmp(cur + uint64_t{y} * w, prev + uint64_t{y} * w, w) != 0) {
      if (first < 0) first = y;
      lastrow = y;
    }
  // With no difference at all, the band is row 0 alone with no packets.
  if (first < 0) first = lastrow = 0;
  s.Put16(static_cast<uint32_t>(first));
  s.Put16(static_cast<uint32_t>(lastrow - first + 1));
  for (int64_t y = first; y <= lastrow && !s.failed(); ++y) {
    const uint8_t* c = cur + y * w;
    const uint8_t* p = prev + y * w;
    int64_t last = -1;
    for (uint32_t i = w; i-- > 0;)
      if (c[i] != p[i]) {
        last = i;
        break;
      }
    const uint64_t count_at = s.size();
    s.Put(0);
    uint32_t packets = 0, x = 0;
    // Positions past the row end count as unchanged, so four_same can look ahead near the edge
    // without reading there.
    auto same = [&](int64_t i) { return i >= w || c[i] == p[i]; };
    auto four_same = [&](int64_t i) { return same(i) && same(i + 1) && same(i + 2) && same(i + 3); };
    auto four_equal = [&](int64_t i) {
      return i + 3 < w && c[i] == c[i + 1] && c[i] == c[i + 2] && c[i] == c[i + 3];
    };
    // An unchanged row within the band has last = -1 and skips the loop, leaving its packet count
    // at 0.
    while (last >= 0 && !s.failed()) {
      uint32_t skip = 0;
      while (skip < 255 && x + skip <= last && same(x + skip)) ++skip;
      if (x + skip > last) break;
      x += skip;
      s.Put(skip);
      ++packets;
      if (four_equal(x)) {
        uint32_t n = 1;
        while (n < 127 && x + n <= last && c[x + n] == c[x] && !four_same(x + n)) ++n;
        s.Put(static_cast<uint8_t>(-static_cast<int32_t>(n)));
        s.Put(c[x]);
        x += n;
      } else {
        // The literals end before four unchanged bytes or before four equal ones that lie wholly
        // within the changed part; shorter stretches are copied along.
        uint32_t n = 1;
        while (n < 127 && x + n <= last && !four_same(x + n) && !(four_equal(x + n) && x + n + 3 <= last)) ++n;
        s.Put(n);
        s.Bytes(c + x, n);
        x += n;
      }
    }
    if (s.failed()) break;
    s.Set8(count_at, packets);
  }
  return s.result();
}

struct Target {
  std::string name, temp;
};

}  // namespace

struct JexOFlicTarget {
  Target t;
  // Palette of the first frame, kept for the closing frame because previousPalette moves on with
  // later changes.
  uint8_t firstPalette[768];
  bool hasFirstPalette;
};

extern "C" {

// A name without an extension is tried with .flc and then .fli, and the first that opens is used.
// Every failure after that closes the file and returns null.
JexFlic* JexFlicOpen(const char* name) {
  if (!name || !*name) return nullptr;
  std::vector<std::string> tries;
  if (HasExt(name)) {
    tries.push_back(name);
  } else {
    tries.push_back(std::string(name) + ".flc");
    tries.push_back(std::string(name) + ".fli");
  }
  JexFile* file = nullptr;
  for (const std::string& n : tries)
    if ((file = JexFileOpen(64000, n.c_str(), JEXFILE_READ)) != nullptr) break;
  if (!file) return nullptr;
  uint8_t h[128];
  if (JexFileGet(file, h, sizeof h) != sizeof h) {
    JexFileClose(file);
    return nullptr;
  }
  const uint32_t magic = Le16(h + 4), width = Le16(h + 8), height = Le16(h + 10);
  const uint32_t speed = Le32(h + 16);
  int32_t period;
  uint32_t first;
  if (magic == kMagicFli) {
    first = 128;
    // FLI speed counts 1/70 second: speed 5 gives 500000 / 70 = 7142, a period of -7142 or about
    // 14 frames per second.
    const uint64_t p = uint64_t{speed} * 100000 / 70;
    period = speed == 0 ? kDefaultPeriod : -static_cast<int32_t>(std::min<uint64_t>(p, 0x7FFFFFFF));
  } else if (magic == kMagicFlc) {
    if (Le16(h + 12) != 8) {
      JexFileClose(file);
      return nullptr;
    }
    first = Le32(h + 80);
    const int32_t creator = static_cast<int32_t>(Le32(h + 26));
    if (speed == 0 || speed > 30000) {
      period = kDefaultPeriod;
    } else {
      period = -100 * static_cast<int32_t>(speed);
      // The field at 26 can hold a finer period than whole milliseconds. It counts only if it
      // agrees with speed: -3337 with speed 33 is taken, since -3337 / -100 = 33, in place of
      // -3300.
      if (creator < 0 && creator / -100 == static_cast<int32_t>(speed)) period = creator;
    }
  } else {
    JexFileClose(file);
    return nullptr;
  }
  // Both variants: sizes the 16-bit fields allow but no frame buffer should take.
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || first < 128) {
    JexFileClose(file);
    return nullptr;
  }
  auto* f = static_cast<JexFlic*>(AlignedAlloc(sizeof(JexFlic)));
  if (!f) {
    JexFileClose(file);
    return nullptr;
  }
  // Zeroing leaves body null and bodyCapacity 0, so the first frame read allocates the body
  // buffer.
  std::memset(f, 0, sizeof *f);
  f->fileSize = Le32(h);
  // Rounds up to a multiple of 4: a width of 321 gives a pitch of 324.
  f->pitch = (width + 3) & ~3u;
  f->rows = (height + 3) & ~3u;
  // Every frame takes at least its 16-byte header: a count the file cannot hold is cut to
  // what it can.
  const uint64_t file_size = JexFileSize(file);
  const uint64_t room = file_size > first ? (file_size - first) / 16 : 0;
  f->frameCount = static_cast<uint32_t>(std::min<uint64_t>(Le16(h + 6), room));
  f->period = period;
  f->width = width;
  f->height = height;
  f->file = file;
  f->firstFrameOffset = first;
  Rewind(f);
  return f;
}

// Decodes the next frame over the picture in buffer and starts again at the first frame after the
// last. A result of 0 means that nothing was decoded and the counter did not move.
int32_t JexFlicGetNext(JexFlic* f, uint8_t* buffer) {
  if (!f || !f->file || !buffer) return 0;
  if (f->frameCounter >= f->frameCount) Rewind(f);
  const uint64_t out_size = uint64_t{f->pitch} * f->rows;
  // Later frames are deltas, so the first must start from a known, empty picture.
  if (f->frameCounter == 0) std::memset(buffer, 0, out_size);
  uint8_t fh[16];
  if (JexFileGet(f->file, fh, sizeof fh) != sizeof fh) return 0;
  const uint32_t frame_size = Le32(fh);
  const uint32_t chunks = Le16(fh + 6);
  const uint64_t body_size = frame_size > 16 ? frame_size - 16 : 0;
  const uint64_t pos = JexFileGetPos(f->file), file_size = JexFileSize(f->file);
  int32_t result = 1;
  f->lastFrameBytes = static_cast<uint32_t>(body_size);
  // pos > file_size is tested first, as the subtraction would wrap otherwise.
  if (body_size > 0 && (pos > file_size || body_size > file_size - pos)) {
    JexFileSetPos(f->file, file_size);  // a body the file cannot hold is skipped
  } else if (body_size > 0) {
    if (body_size > f->bodyCapacity) {
      AlignedFree(f->body);
      f->body = static_cast<uint8_t*>(AlignedAlloc(body_size));
      // Capacity 0 after a failed allocation makes the next frame try again instead of using a
      // null buffer.
      f->bodyCapacity = f->body ? static_cast<uint32_t>(body_size) : 0;
    }
    if (f->body) {
      std::memset(f->body, 0, body_size);
      if (JexFileGet(f->file, f->body, static_cast<uint32_t>(body_size)) == body_size) {
        const FrameDecoder d{f->body, body_size, buffer, out_size, f->pitch, f->width, f->height};
        uint64_t at = 0;
        for (uint32_t c = 0; c < chunks && at + 6 <= body_size; ++c) {
          const uint32_t size = Le32(f->body + at), type = Le16(f->body + at + 4);
          const uint64_t data = at + 6;
          switch (type) {
            case kColor256:
            case kColor64:
              // Any readable palette chunk gives 2, even if it repeats the colours already held.
              if (d.Palette(data, type == kColor64, f->palette)) result = 2;
              break;
            case kDeltaWord: d.DeltaWord(data); break;
            case kDeltaByte: d.DeltaByte(data); break;
            case kBlack: d.Black(); break;
            case kByteRun: d.ByteRun(data); break;
            case kCopy: d.Copy(data); break;
            default: break;
          }
          if (size < 6) break;  // no progress possible
          at += size;
        }
      }
    } else {
      // Without memory the body is stepped over, so the next call still starts on a frame header.
      JexFileSetPos(f->file, pos + body_size);
    }
  }
  ++f->frameCounter;
  if (f->frameCounter == 1) {
    // The buffer was cleared before this frame, so only runs that overshot a row can have marked
    // the padding. It is set back to zero.
    for (uint32_t y = 0; y < f->rows; ++y) {
      uint8_t* r = buffer + uint64_t{y} * f->pitch;
      if (y >= f->height) {
        std::memset(r, 0, f->pitch);
      } else {
        std::memset(r + f->width, 0, f->pitch - f->width);
      }
    }
  }
  return result;
}

// Leaves `frame` frames decoded, so the next JexFlicGetNext returns the one with that zero-based
// index. Goto 0 only rewinds and does not touch buffer; the result is 2 if any frame on the way
// carried a palette.
int32_t JexFlicGoto(JexFlic* f, uint32_t frame, uint8_t* buffer) {
  if (!f || !f->file) return 0;
  const uint32_t target = std::min(frame, f->frameCount);
  // Deltas cannot be undone, so a target at or behind the current position is reached from the
  // start.
  if (f->frameCounter >= target) Rewind(f);
  int32_t result = 1;
  while (f->frameCounter < target) {
    const int32_t r = JexFlicGetNext(f, buffer);
    if (r == 0) return 0;
    result = std::max(result, r);
  }
  return result;
}

const uint8_t* JexFlicGetPalette(JexFlic* f) { return f ? f->palette : nullptr; }

const char* JexFlicGetName(JexFlic* f, char* dst) {
  if (!f || !f->file) return nullptr;
  return JexFileGetName(f->file, dst);
}

void JexFlicClose(JexFlic* f) {
  if (!f) return;
  if (f->file) JexFileClose(f->file);
  AlignedFree(f->body);
  std::memset(f, 0, sizeof *f);
  AlignedFree(f);
}

namespace {

// Does not close the file; callers do that first. It also serves a half-built writer, whose unset
// pointers are null from the memset in JexOFlicCreate.
void FreeWriter(JexOFlic* o) {
  AlignedFree(o->previousFrame);
  AlignedFree(o->firstFrame);
  AlignedFree(o->workBuffer);
  delete o->target;
  AlignedFree(o);
}

// Writes one frame: header, then the palette chunk if needed, then the image chunk if the picture
// changed. An unchanged frame is just its 16-byte header with 0 chunks.
int32_t PutFrame(JexOFlic* o, const uint8_t* pixels, const uint8_t* palette) {
  const uint64_t area = uint64_t{o->width} * o->height;
  const bool first = o->framesWritten == 0;
  // Palette chunk: the whole palette on the first frame, changed runs afterwards.
  uint8_t pal[6 + 2 + 256 * 5];
  uint32_t pal_size = 0;
  const uint8_t* new_palette = nullptr;
  if (first || (palette && std::memcmp(palette, o->previousPalette, 768) != 0)) {
    // A first frame without a palette gets the writer's initial one, which is all zero.
    const uint8_t* p = palette ? palette : o->previousPalette;
    uint32_t n = 8, packets = 0;
    if (first) {
      pal[n++] = 0;
      pal[n++] = 0;  // 256 entries
      std::memcpy(pal + n, p, 768);
      n += 768;
      packets = 1;
    } else {
      uint32_t i = 0, end_prev = 0;
      while (i < 256) {
        if (std::memcmp(p + i * 3, o->previousPalette + i * 3, 3) == 0) {
          ++i;
          continue;
        }
        uint32_t j = i;
        while (j < 256 && std::memcmp(p + j * 3, o->previousPalette + j * 3, 3) != 0) ++j;
        // The skip counts from the end of the previous run: with entries 3 to 5 and 9 changed, the
        // runs are (3, 3) and (3, 1).
        pal[n++] = static_cast<uint8_t>(i - end_prev);
        pal[n++] = static_cast<uint8_t>(j - i);  // 256 becomes 0
        std::memcpy(pal + n, p + i * 3, (j - i) * 3);
        n += (j - i) * 3;
        ++packets;
        end_prev = i = j;
      }
    }
    Put32(pal, n);
    Put16(pal + 4, kColor256);
    Put16(pal + 6, packets);
    pal_size = n;
    new_palette = p;
  }
  // Image chunk.
  uint64_t image_size = 0;
  uint32_t image_type = 0;
  const uint8_t* image_data = nullptr;
  uint8_t* work = o->workBuffer + 6;
  const uint64_t limit = area;
  if (first || std::memcmp(pixels, o->previousFrame, area) != 0) {
    if (!first) {
      std::memset(o->workBuffer, 0, area + 6);
      const bool lc = o->width == 320 && o->height == 200;
      // DeltaByte stores a row's packet count in one byte, DeltaWord in two; the first is used for
      // 320x200 only.
      image_size = lc ? EncodeDeltaByte(pixels, o->previousFrame, o->width, o->height, work, limit)
                      : EncodeDeltaWord(pixels, o->previousFrame, o->width, o->height, work, limit);
      image_type = lc ? kDeltaByte : kDeltaWord;
    }
    // Falls back in steps. A coder returns 0 when it cannot stay below the raw size, so delta
    // gives way to byte run and byte run to a plain copy of area bytes.
    if (image_size == 0) {
      std::memset(o->workBuffer, 0, area + 6);
      image_size = EncodeByteRun(pixels, o->width, o->height, work, limit);
      image_type = kByteRun;
    }
    if (image_size == 0) {
      image_size = area;
      image_type = kCopy;
      image_data = pixels;
    } else {
      image_data = work;
    }
  }
  const uint32_t chunks = (pal_size ? 1 : 0) + (image_data ? 1 : 0);
  const uint64_t frame_size = 16 + pal_size + (image_data ? 6 + image_size : 0);
  // The header's file size is 32 bits; keep room for the ring frame.
  const uint64_t pos = JexFileGetPos(o->file);
  if (pos + frame_size + 16 + 6 + 778 + area > 0xFFFFFFFFull) return 0;  // refused; the file stays whole
  // Updated only after the size check, so a refused frame leaves the palette that later frames are
  // compared with unchanged.
  if (new_palette && new_palette != o->previousPalette) std::memcpy(o->previousPalette, new_palette, 768);
  uint8_t fh[16] = {};
  Put32(fh, static_cast<uint32_t>(frame_size));
  Put16(fh + 4, kFrameType);
  Put16(fh + 6, chunks);
  JexFilePut(o->file, fh, 16);
  if (pal_size) JexFilePut(o->file, pal, pal_size);
  if (image_data) {
    uint8_t ch[6];
    Put32(ch, static_cast<uint32_t>(6 + image_size));
    Put16(ch + 4, image_type);
    JexFilePut(o->file, ch, 6);
    JexFilePut(o->file, image_data, static_cast<uint32_t>(image_size));
  }
  if (first) {
    std::memcpy(o->firstFrame, pixels, area);
    // The position just after the first frame, which JexOFlicClose stores in the header.
    o->secondFrameOffset = static_cast<uint32_t>(JexFileGetPos(o->file));
    std::memcpy(o->target->firstPalette, o->previousPalette, 768);
    o->target->hasFirstPalette = true;
  }
  std::memcpy(o->previousFrame, pixels, area);
  ++o->framesWritten;
  if (JexFileWriteError(o->file)) {
    // The error sticks: JexOFlicPutNext refuses further frames and JexOFlicClose discards the
    // file.
    o->error = 1;
    return 0;
  }
  return 1;
}

}  // namespace

JexOFlic* JexOFlicCreate(const char* name, uint32_t width, uint32_t height, int32_t period) {
  if (!name || !*name || width == 0 || width % 2 != 0 || height == 0 || width > kMaxSide || height > kMaxSide)
    return nullptr;
  auto* o = static_cast<JexOFlic*>(AlignedAlloc(sizeof(JexOFlic)));
  if (!o) return nullptr;
  std::memset(o, 0, sizeof *o);
  o->width = width;
  o->height = height;
  const uint64_t area = uint64_t{width} * height;
  o->target = new (std::nothrow) JexOFlicTarget{};
  o->previousFrame = static_cast<uint8_t*>(AlignedAlloc(area));
  o->firstFrame = static_cast<uint8_t*>(AlignedAlloc(area));
  o->workBuffer = static_cast<uint8_t*>(AlignedAlloc(area + 6));
  if (!o->target || !o->previousFrame || !o->firstFrame || !o->workBuffer) {
    FreeWriter(o);
    return nullptr;
  }
  std::memset(o->previousFrame, 0, area);
  std::memset(o->firstFrame, 0, area);
  Target& t = o->target->t;
  t.name = name;
  if (!HasExt(t.name)) t.name += ".flc";
  // The file is built beside the target and moved into place by the close.
  const int fd = jex::CreateTempBeside(t.name, &t.temp);
  if (fd < 0) {
    FreeWriter(o);
    return nullptr;
  }
  ::close(fd);
  o->file = JexFileCreateCore(64000, t.temp.c_str(), 0);
  if (!o->file) {
    ::unlink(t.temp.c_str());
    FreeWriter(o);
    return nullptr;
  }
  // File size, frame count and second frame offset stay 0 until JexOFlicClose knows them.
  uint8_t h[128] = {};
  Put16(h + 4, kMagicFlc);
  Put16(h + 8, width);
  Put16(h + 10, height);
  Put16(h + 12, 8);
  Put16(h + 14, 3);
  if (period < 0) {
    // The field at 16 holds whole milliseconds and the one at 26 the exact value: -3337 is stored
    // as 33 and -3337, which JexFlicOpen joins again. A positive period is already in
    // milliseconds.
    Put32(h + 16, static_cast<uint32_t>(period / -100));
    Put32(h + 26, static_cast<uint32_t>(period));
  } else {
    Put32(h + 16, static_cast<uint32_t>(period));
  }
  const bool vga = width == 320 && height == 200;
  Put16(h + 38, vga ? 6 : 1);
  Put16(h + 40, vga ? 5 : 1);
  Put32(h + 80, 128);
  JexFilePut(o->file, h, sizeof h);
  return o;
}

int32_t JexOFlicPutNext(JexOFlic* o, const uint8_t* pixels, const uint8_t* palette) {
  if (!o || !o->file || o->error || !pixels) return 0;
  if (o->framesWritten >= kMaxFrames) return 0;  // the header counts 16 bits of frames
  return PutFrame(o, pixels, palette);
}

// Returns the file size, or 0 if no frame was written or any step failed; the temp file is then
// removed. The writer is freed in every case.
uint32_t JexOFlicClose(JexOFlic* o) {
  if (!o) return 0;
  uint32_t result = 0;
  if (o->file) {
    bool ok = !o->error && o->framesWritten > 0;
    // The ring frame leads from the last frame back to the first, palette included.
    if (ok) ok = PutFrame(o, o->firstFrame, o->target->hasFirstPalette ? o->target->firstPalette : nullptr) == 1;
    // Taken before the seeks below, while the position is still the end of the file.
    const uint64_t size = JexFileGetPos(o->file);
    if (ok) {
      uint8_t f[4];
      JexFileSetPos(o->file, 0);
      Put32(f, static_cast<uint32_t>(size));
      JexFilePut(o->file, f, 4);
      JexFileSetPos(o->file, 6);
      // The closing frame raised framesWritten as well but is not counted in the header.
      Put16(f, o->framesWritten - 1);
      JexFilePut(o->file, f, 2);
      JexFileSetPos(o->file, 84);
      // The closing frame has already brought back the first picture, so a looping player can go
      // on from the second frame.
      Put32(f, o->secondFrameOffset);
      JexFilePut(o->file, f, 4);
    }
    const bool flushed = JexFileFlush(o->file, 1) == 0;
    // JexFileClose stands first in the condition so that the file is closed even after a failed
    // flush.
    const bool closed = JexFileClose(o->file) == 0 && flushed;
    o->file = nullptr;
    const Target& t = o->target->t;
    if (ok && closed && jex::MoveReplace(t.temp, t.name).ok()) {
      result = static_cast<uint32_t>(size);
    } else {
      ::unlink(t.temp.c_str());
    }
  }
  FreeWriter(o);
  return result;
}

}  // extern "C"

namespace jex {

int32_t FlicGetNextChecked(JexFlic* flic, uint8_t* buffer, uint64_t size) {
  if (!flic || size < FlicFrameBytes(*flic)) return 0;
  return JexFlicGetNext(flic, buffer);
}

}  // namespace jex
