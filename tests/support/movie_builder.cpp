/*
 * Assembles a movie in memory from a Spec. Build lays down a 44-byte header, three track tables,
 * the frame index and then the frames; it makes the frames first, because the header needs their
 * total size and the largest one. AudioPacket, SilentAudioBlock and PatternFrames produce pieces
 * to put into a Spec, and WriteTemp stores finished bytes on disk. Numbers are little-endian
 * throughout.
 */
#include "tests/support/movie_builder.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace movie_builder {

// Overwrites in place, so the vector must already hold at + 4 bytes; Append32 grows it first for
// that reason.
void PutLe32(std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

uint32_t GetLe32(const std::vector<uint8_t>& b, uint64_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

static void Append32(std::vector<uint8_t>& b, uint32_t v) {
  b.resize(b.size() + 4);
  PutLe32(b, b.size() - 4, v);
}

std::vector<uint8_t> Build(const Spec& s, Layout* layout) {
  Layout l;
  uint32_t n = uint32_t(s.tracks.size());
  uint32_t frames = uint32_t(s.frames.size());
  // One entry per frame, the end entry, then the extras: 3 frames and 2 extras make 6 entries, and
  // the header stores 5.
  uint32_t entries = frames + 1 + s.extra_index_entries;
  l.tables = 44;
  // Each track takes 12 bytes, one word in each of three tables. With 2 tracks and 3 entries the
  // index starts at 68 and the first frame at 80.
  l.index = 44 + 12ull * n;
  l.first_frame = l.index + 4ull * entries;

  std::vector<uint8_t> body;
  uint32_t largest = 0;
  for (const Frame& f : s.frames) {
    l.frame_offsets.push_back(l.first_frame + body.size());
    size_t start = body.size();
    for (uint32_t t = 0; t < n; ++t) {
      // A track without a packet still gets a length word of 0, so a frame starts its packets with
      // the same number of length words whatever it holds.
      const std::vector<uint8_t>* p = t < f.packets.size() ? &f.packets[t] : nullptr;
      uint32_t length = p ? uint32_t(p->size()) : 0;
      Append32(body, length);
      if (p) body.insert(body.end(), p->begin(), p->end());
    }
    body.insert(body.end(), f.video.begin(), f.video.end());
    largest = std::max<uint32_t>(largest, uint32_t(body.size() - start));
  }
  l.frame_offsets.push_back(l.first_frame + body.size());

  std::vector<uint8_t> out(l.first_frame);
  out[0] = 'V';
  out[1] = 'R';
  out[2] = 'N';
  out[3] = uint8_t(s.revision);
  uint64_t total = l.first_frame + body.size();
  // The size field leaves out the first 8 bytes: a file of 100 bytes stores 92.
  PutLe32(out, 4, uint32_t(total - 8));
  PutLe32(out, 8, frames);
  PutLe32(out, 12, largest);
  PutLe32(out, 16, entries - 1);
  PutLe32(out, 20, s.width);
  PutLe32(out, 24, s.height);
  PutLe32(out, 28, s.rate_num);
  PutLe32(out, 32, s.rate_den);
  PutLe32(out, 36, s.header_flags);
  PutLe32(out, 40, n);
  for (uint32_t t = 0; t < n; ++t) {
    // The tables are grouped by field, not by track. With 2 tracks the largest sizes are at 44 and
    // 48, the formats at 52 and 56, the ids at 60 and 64.
    PutLe32(out, 44 + 4 * t, s.tracks[t].largest_decoded);
    PutLe32(out, 44 + 4 * (n + t), s.tracks[t].format);
    PutLe32(out, 44 + 4 * (2 * n + t), s.tracks[t].id);
  }
  for (uint32_t k = 0; k < entries; ++k) {
    // Extra entries repeat the end offset. Bit 0 is the key flag, so a key frame at 80 is stored
    // as 81; an odd offset has that bit set already.
    uint64_t at = k <= frames ? l.frame_offsets[k] : l.frame_offsets[frames];
    uint32_t key = (k < frames && s.frames[k].key) ? 1 : 0;
    PutLe32(out, l.index + 4 * k, uint32_t(at) | key);
  }
  out.insert(out.end(), body.begin(), body.end());
  if (layout) *layout = l;
  return out;
}

std::string WriteTemp(const std::vector<uint8_t>& bytes, const std::string& name) {
  const char* base = std::getenv("TEST_TMPDIR");
  std::filesystem::path dir = base ? base : std::filesystem::temp_directory_path();
  // The process id keeps test processes running side by side out of each other's files; within one
  // process a repeated name replaces the file.
  dir /= "vorn_movies_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  std::filesystem::path p = dir / name;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return p.string();
}

std::vector<uint8_t> AudioPacket(uint32_t decoded_bytes, const std::vector<uint8_t>& blocks) {
  std::vector<uint8_t> p(4 + blocks.size());
  for (int k = 0; k < 4; ++k) p[k] = uint8_t(decoded_bytes >> (8 * k));
  std::copy(blocks.begin(), blocks.end(), p.begin() + 4);
  return p;
}

namespace {

// LSB-first bits packed into little-endian 32-bit words.
struct Bits {
  std::vector<uint8_t> bytes;
  uint64_t bit = 0;
  void Put(uint32_t value, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, ++bit) {
      if (bit / 8 >= bytes.size()) bytes.push_back(0);
      if ((value >> i) & 1) bytes[bit / 8] |= uint8_t(1u << (bit % 8));
    }
  }
  // Pads a copy to whole words, so 33 bits give 8 bytes.
  std::vector<uint8_t> Words() {
    std::vector<uint8_t> b = bytes;
    b.resize((bit + 31) / 32 * 4, 0);
    return b;
  }
};

}  // namespace

std::vector<uint8_t> SilentAudioBlock(uint32_t rate, uint32_t channels, bool dct) {
  static const uint32_t kEdges[25] = {0,    100,  200,  300,  400,  510,  630,  770,  920,
                                      1080, 1270, 1480, 1720, 2000, 2320, 2700, 3150, 3700,
                                      4400, 5300, 6400, 7700, 9500, 12000, 15500};
  // With dct each channel is coded on its own; otherwise one block spans them all. Stereo at 44100
  // gives two blocks of 2048 coefficients, or one of 4096.
  uint32_t d = rate < 22050 ? 512 : rate < 44100 ? 1024 : 2048;
  uint32_t n = dct ? d : channels * d;
  uint32_t coded = dct ? channels : 1;
  uint32_t limit = dct ? (rate + 1) / 2 : (rate * channels + 1) / 2;
  uint32_t bands = 0;
  while (bands < 25 && kEdges[bands] < limit) ++bands;
  Bits b;
  if (dct) b.Put(0, 2);
  for (uint32_t c = 0; c < coded; ++c) {
    // These two fields are the first two coefficients, which is why the chunk loop starts at 2.
    // For 2048 coefficients it runs at 2, 514, 1026 and 1538.
    b.Put(0, 29);
    b.Put(0, 29);
    for (uint32_t q = 0; q < bands; ++q) b.Put(0, 8);
    // Run chunks of 8 x 64 coefficients, each of width 0, cut at the block's end.
    for (uint32_t done = 2; done < n; done += 512) {
      b.Put(1, 1);
      b.Put(15, 4);
      b.Put(0, 4);
    }
  }
  return b.Words();
}

std::vector<Frame> PatternFrames(uint32_t count, uint32_t size, bool all_key) {
  std::vector<Frame> frames(count);
  for (uint32_t k = 0; k < count; ++k) {
    frames[k].key = all_key || k == 0;
    frames[k].video.resize(size);
    for (uint32_t i = 0; i < size; ++i) frames[k].video[i] = uint8_t(k * 37 + i);
  }
  return frames;
}

}  // namespace movie_builder
