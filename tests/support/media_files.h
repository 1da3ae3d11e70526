// Source files for the media tests: Vorn movies made by our compressor, RAW files, and a
// message recorder for MediaMessageFn.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "jex_media.h"

namespace media_test {

// A fresh folder under /tmp, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct SoundSpec {
  uint32_t id = 1;
  uint32_t rate = 22050;
  uint32_t bits = 16;
  uint32_t channels = 1;
  uint32_t compression = 60;
  double frequency = 440.0;  // sine the pull callback delivers
};

struct VornSpec {
  uint32_t width = 64, height = 48;
  uint32_t frames = 10;
  uint32_t rate_num = 15, rate_den = 1;
  std::vector<uint32_t> key_frames = {1};  // 1-based frames that are asked to be key frames
  bool alpha = false;
  uint32_t target_bytes = 0;  // per frame; 0: width * height (close to lossless)
  std::vector<SoundSpec> tracks;
};

// Pixel (x, y) of frame k (0-based) as 0xAARRGGBB: smooth gradients that move with k, so
// that frames are distinct and survive compression well.
uint32_t SourcePixel(uint32_t k, uint32_t x, uint32_t y, bool alpha);
// 16-bit sample i of a track's sine (channel c), as the pull callback delivers it.
int16_t SourceSample(const SoundSpec& t, uint64_t i, uint32_t c);

// Compresses the movie with VornMake; false on failure.
bool MakeVorn(const std::string& path, const VornSpec& spec);

// A RAW file: header then the records as given (kind word followed by its bytes).
struct RawRecord {
  uint32_t kind;
  std::vector<uint8_t> bytes;
};
std::vector<uint8_t> RawFile(uint32_t frames, uint32_t width, uint32_t height, int32_t rate,
                             const std::vector<RawRecord>& records);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool WriteText(const std::string& path, const std::string& text);
std::vector<uint8_t> ReadFile(const std::string& path);

// GFileOpen with neutral arguments (256 palette entries) and the Messages callback.
GFile* OpenSource(const std::string& name, uint32_t flags = 0);

// Collects the messages of MediaMessageFn calls (one recorder active at a time).
class Messages {
 public:
  Messages();
  ~Messages();
  static uint8_t Callback(const char* text, int32_t level);
  std::vector<std::pair<int32_t, std::string>> all;
  uint8_t answer = 0;
  size_t Count(int32_t level, const std::string& text) const;
  bool Has(int32_t level, const std::string& prefix) const;
};

}  // namespace media_test

namespace media_test {

// A Flimber file of 8-bit pictures (width x height each) with one palette (6-bit
// components mapped to 8 bits), coded with the test Flimber builder.
bool MakeFlimber(const std::string& path, uint32_t width, uint32_t height, int32_t frame_time,
                 const std::vector<std::vector<uint8_t>>& pictures, std::vector<uint8_t>* palette_out);

// A small hand-laid ELF file holding the player's option block with the given text; the
// movie bytes, when given, are appended and the text's "%u" is replaced by their offset.
std::vector<uint8_t> PlayerWithMovie(const std::string& text, const std::vector<uint8_t>& movie);

}  // namespace media_test
