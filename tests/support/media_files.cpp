/*
 * Makes inputs whose pixels and samples are pure functions of frame, position and sample index, so
 * a test can recompute what it expects to get back. MakeVorn hands SourcePixel pictures to the
 * compressor, which takes SourceSample audio through the PullSine callback. The Flimber, RAW and
 * player files are laid out as bytes in memory. Messages reach a test through the one recorder
 * registered in g_messages, so it must exist before OpenSource is called for its messages to be
 * kept.
 */
#include "tests/support/media_files.h"

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "jex_media.h"
#include "vornmake.h"

namespace media_test {
namespace {

// The callback gets no user pointer, so the recorder is found here; null means messages are
// dropped.
Messages* g_messages = nullptr;

// One per track; next carries over between calls, so the sine continues without a jump.
struct Pull {
  SoundSpec track;
  uint64_t next = 0;  // sample frames delivered
};

// Delivers whole sample frames only: a stereo request for 10 bytes yields 2 frames and returns 8.
// The sine has no end, so the caller decides how much sound there is.
uint32_t PullSine(void*, void* user, void* buffer, uint32_t bytes) {
  auto* p = static_cast<Pull*>(user);
  auto* out = static_cast<int16_t*>(buffer);
  const uint32_t frames = bytes / (2 * p->track.channels);
  for (uint32_t i = 0; i < frames; ++i, ++p->next)
    for (uint32_t c = 0; c < p->track.channels; ++c) out[i * p->track.channels + c] = SourceSample(p->track, p->next, c);
  return frames * 2 * p->track.channels;
}

void PutLe32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

TempDir::TempDir() {
  char tmpl[] = "/tmp/jexmediaXXXXXX";
  if (mkdtemp(tmpl)) path_ = tmpl;
}

// An empty path_ means mkdtemp failed and there is nothing to remove.
TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

// Components wrap at 256. Without alpha, k=1, x=2, y=3 gives r=14, g=17, b=50, so 0xFF0E1132.
uint32_t SourcePixel(uint32_t k, uint32_t x, uint32_t y, bool alpha) {
  const uint32_t r = (x * 3 + k * 8) & 0xFF, g = (y * 4 + k * 5) & 0xFF, b = ((x + y) * 2 + 40) & 0xFF;
  const uint32_t a = alpha ? ((x * 8) & 0xFF) : 0xFF;
  return a << 24 | r << 16 | g << 8 | b;
}

// Computed from i alone, so samples can be asked for in any order. The amplitude of 9000 fits
// int16_t, and each channel is shifted by half a radian to tell them apart: sample 0 is 0 on
// channel 0 and 4315 on channel 1.
int16_t SourceSample(const SoundSpec& t, uint64_t i, uint32_t c) {
  const double v = 9000.0 * std::sin(2 * M_PI * t.frequency * double(i) / t.rate + c * 0.5);
  return int16_t(std::lround(v));
}

bool MakeVorn(const std::string& path, const VornSpec& s) {
  // Sized once, because the descriptors keep pointers to its elements; growing it later would
  // leave them dangling.
  std::vector<Pull> pulls(s.tracks.size());
  std::vector<VornMakeTrackDesc> descs;
  for (size_t i = 0; i < s.tracks.size(); ++i) {
    pulls[i].track = s.tracks[i];
    const SoundSpec& t = s.tracks[i];
    descs.push_back({t.id, t.rate, t.bits, t.channels, t.compression, &pulls[i], PullSine});
  }
  VornMakeJob* job = VornMake(path.c_str(), int32_t(s.width * 4), s.width, s.height, s.frames, 0,
                              s.alpha ? 1000 : 0, s.rate_num, s.rate_den, uint32_t(descs.size()),
                              descs.empty() ? nullptr : descs.data(), 4, nullptr);
  if (!job) return false;
  const uint32_t target = s.target_bytes ? s.target_bytes : s.width * s.height;
  std::vector<uint32_t> px(size_t(s.width) * s.height);
  for (uint32_t k = 0; k < s.frames; ++k) {
    for (uint32_t y = 0; y < s.height; ++y)
      for (uint32_t x = 0; x < s.width; ++x) px[size_t(y) * s.width + x] = SourcePixel(k, x, y, s.alpha);
    bool key = false;
    // The list is 1-based and k is 0-based, so entry 1 marks the first picture.
    for (uint32_t f : s.key_frames) key |= f == k + 1;
    VornMakePutVideo(job, target, target * 4, key ? 1 : 0, px.data());
  }
  return VornMakeClose(job, 0) > 0;
}

// The frame count is stored as given and not checked against the records, so a header may disagree
// with its contents. The header takes 20 bytes, and records carry no length.
std::vector<uint8_t> RawFile(uint32_t frames, uint32_t width, uint32_t height, int32_t rate,
                             const std::vector<RawRecord>& records) {
  std::vector<uint8_t> b = {'R', 'A', 'W', 'B'};
  PutLe32(b, frames);
  PutLe32(b, width);
  PutLe32(b, height);
  PutLe32(b, uint32_t(rate));
  for (const RawRecord& r : records) {
    PutLe32(b, r.kind);
    b.insert(b.end(), r.bytes.begin(), r.bytes.end());
  }
  return b;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

bool WriteText(const std::string& path, const std::string& text) {
  return WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A file that can't be opened gives an empty vector, just like an empty file.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

GFile* OpenSource(const std::string& name, uint32_t flags) {
  return GFileOpen(name.c_str(), flags, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 0, 0, 0, nullptr, nullptr,
                   Messages::Callback);
}

Messages::Messages() { g_messages = this; }
// Clears the pointer whichever recorder is registered, so the lifetimes of two recorders must not
// overlap.
Messages::~Messages() { g_messages = nullptr; }

uint8_t Messages::Callback(const char* text, int32_t level) {
  if (!g_messages) return 0;
  g_messages->all.emplace_back(level, text ? text : "");
  return g_messages->answer;
}

size_t Messages::Count(int32_t level, const std::string& text) const {
  size_t n = 0;
  for (const auto& m : all) n += m.first == level && m.second == text;
  return n;
}

// Searching backwards from position 0 tests only the start of the text; an empty prefix matches
// any message of that level.
bool Messages::Has(int32_t level, const std::string& prefix) const {
  for (const auto& m : all)
    if (m.first == level && m.second.rfind(prefix, 0) == 0) return true;
  return false;
}

}  // namespace media_test

#include <cstring>

#include "platform/option_block.h"
#include "tests/support/flimber_builder.h"

namespace media_test {

bool MakeFlimber(const std::string& path, uint32_t width, uint32_t height, int32_t frame_time,
                 const std::vector<std::vector<uint8_t>>& pictures, std::vector<uint8_t>* palette_out) {
  flimber_builder::File file;
  file.width = width;
  file.height = height;
  file.frame_time = frame_time;
  flimber_builder::VideoCoder coder(width, height, false);
  // The first picture has no predecessor; later ones get theirs so that unchanged blocks can be
  // skipped. All pictures must be added before Finish writes the trees.
  for (size_t i = 0; i < pictures.size(); ++i) coder.Add(pictures[i], i ? &pictures[i - 1] : nullptr);
  std::vector<std::vector<uint8_t>> videos;
  coder.Finish(&file, &videos);
  const std::vector<uint8_t> palette = flimber_builder::RandomPalette(7);
  const uint8_t black[768] = {};
  for (size_t i = 0; i < pictures.size(); ++i) {
    flimber_builder::Frame f;
    // Only the first frame carries a palette, stored as the change from all black.
    if (i == 0) f.palette_chunk = flimber_builder::PaletteChunk(black, palette.data());
    f.video = videos[i];
    file.frames.push_back(f);
  }
  if (palette_out) *palette_out = palette;
  return WriteFile(path, flimber_builder::Build(file));
}

std::vector<uint8_t> PlayerWithMovie(const std::string& text, const std::vector<uint8_t>& movie) {
  // Header, section names, the block, then the section table (null, names, block).
  constexpr size_t kNames = 64, kBlock = 128, kTable = kBlock + jex::kOptionBlockSize + 8, kStride = 64;
  // Section names are referred to by offset: .shstrtab starts at 1 and, with its terminator, takes
  // 10 bytes, so .vornopts starts at 11.
  static constexpr char kNameText[] = "\0.shstrtab\0.vornopts\0";
  std::vector<uint8_t> b(kTable + 3 * kStride, 0);
  auto put = [&b](size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  // The literal is split because E is a hex digit and would otherwise be read as part of the
  // escape.
  std::memcpy(b.data(), "\x7f" "ELF", 4);
  // 64-bit, little-endian, ELF version 1.
  b[4] = 2, b[5] = 1, b[6] = 1;
  put(0x10, 2, 2);
  put(0x12, 62, 2);
  put(0x28, kTable, 8);
  put(0x34, 64, 2);
  put(0x3A, kStride, 2);
  put(0x3C, 3, 2);
  put(0x3E, 1, 2);
  std::memcpy(&b[kNames], kNameText, sizeof kNameText);
  std::memcpy(&b[kBlock], jex::kOptionBlockMagic, jex::kOptionBlockMagicSize);
  std::memset(&b[kBlock + 8], '~', jex::kOptionBlockTextSize);
  char filled[256];
  // The size is taken before the movie is appended, so it equals the movie's offset. The text
  // serves as the format string: it may hold one %u, and a literal percent sign must be doubled.
  std::snprintf(filled, sizeof filled, text.c_str(), unsigned(b.size()));
  // Copied without the terminator, so the fill characters follow the text directly.
  std::memcpy(&b[kBlock + 8], filled, std::strlen(filled));
  auto section = [&](int i, uint32_t name, uint32_t type, uint64_t offset, uint64_t size) {
    const size_t at = kTable + size_t(i) * kStride;
    put(at, name, 4);
    put(at + 4, type, 4);
    put(at + 24, offset, 8);
    put(at + 32, size, 8);
  };
  // Entry 0 stays all zero, as ELF requires of the null section.
  section(1, 1, 3, kNames, sizeof kNameText);
  section(2, 11, 1, kBlock, jex::kOptionBlockSize);
  b.insert(b.end(), movie.begin(), movie.end());
  return b;
}

}  // namespace media_test
