/*
 * Builds complete movie files in memory from pictures, palettes and PCM sound. VideoCoder::Add
 * turns each picture into a list of symbols, and Finish codes all the lists with four shared
 * Huffman trees, so every picture has to be added before it. Finish puts the trees and the picture
 * size into the File but returns the coded frames separately, for the caller to place in its
 * frames. The chunk functions wrap palette and sound data, and Build joins header, tables, trees
 * and frame bodies.
 */
#include "tests/support/flimber_builder.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "jex_flimber.h"
#include "core/alloc.h"
#include "flimber/flimber_format.h"
#include "vorn/compressor/audio_encoder.h"
#include "vorn/playback/audio/audio_decoder.h"

namespace flimber_builder {

namespace {

// Appends by resize and copy (vector::insert of small vectors trips GCC 12's false
// -Warray-bounds in release builds).
void Append(std::vector<uint8_t>& dst, const uint8_t* src, size_t n) {
  // An empty vector may have a null data pointer, which memcpy must not be given. The source must
  // not lie inside dst, since the resize can move it.
  if (n == 0) return;
  const size_t at = dst.size();
  dst.resize(at + n);
  std::memcpy(dst.data() + at, src, n);
}
void Append(std::vector<uint8_t>& dst, const std::vector<uint8_t>& src) { Append(dst, src.data(), src.size()); }

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  // Low byte first, whatever the byte order of the host.
  const uint8_t w[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  Append(b, w, 4);
}

void PadTo4(std::vector<uint8_t>& b) {
  while (b.size() % 4) b.push_back(0);
}

// Largest run index whose length does not exceed n (n >= 1).
uint32_t RunIndexFor(uint64_t n) {
  uint32_t best = 0;
  for (uint32_t i = 0; i < 64; ++i)
    if (FlimbRunLengths[i] <= n) best = i;
  return best;
}

}  // namespace

// The process id separates test processes and the counter separates calls within one. The
// directory is created, the file is not.
std::string TempPath(const std::string& stem) {
  static std::atomic<uint32_t> counter{0};
  const char* base = std::getenv("TEST_TMPDIR");
  std::filesystem::path dir = base ? base : std::filesystem::temp_directory_path();
  dir /= "flimber_builder_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  return (dir / (stem + "_" + std::to_string(counter++))).string();
}

std::string WriteTemp(const std::vector<uint8_t>& bytes, const std::string& name) {
  const std::string path = TempPath(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// A file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> Build(const File& f) {
  const uint32_t entries = uint32_t(f.frames.size());
  // With flag bit 0 set, the last entry is not counted: 5 entries give a count of 4, though the
  // tables below still list all 5. A frame_count set by the test is written unchanged.
  const uint32_t count = f.frame_count ? *f.frame_count : entries - ((f.flags & 1) ? 1 : 0);
  std::vector<uint8_t> out;
  Append(out, reinterpret_cast<const uint8_t*>(f.magic.data()), 4);
  Put32(out, f.width);
  Put32(out, f.height);
  Put32(out, count);
  Put32(out, uint32_t(f.frame_time));
  Put32(out, f.flags);
  for (int i = 0; i < 7; ++i) Put32(out, 0);
  Put32(out, uint32_t(f.tree_data.size()));
  for (uint32_t s : f.tree_sizes) Put32(out, s);
  for (uint32_t w : f.track_words) Put32(out, w);
  Put32(out, 0);
  std::vector<std::vector<uint8_t>> bodies;
  for (const Frame& fr : f.frames) {
    // A body holds the palette, then the sound of the tracks in order, then the video.
    std::vector<uint8_t> b = fr.palette_chunk;
    for (const auto& a : fr.audio)
      if (a) Append(b, *a);
    Append(b, fr.video);
    // Padding makes the length a multiple of 4 and so frees its two low bits for size_low_bits: a
    // 10-byte body is padded to 12, and with low bits 1 its entry is 13.
    PadTo4(b);
    bodies.push_back(std::move(b));
  }
  for (uint32_t i = 0; i < entries; ++i) Put32(out, uint32_t(bodies[i].size()) | (f.frames[i].size_low_bits & 3));
  for (const Frame& fr : f.frames) {
    // Bit 0 marks a palette and bit k + 1 marks track k: a palette with tracks 0 and 2 gives 1 + 2
    // + 8 = 11.
    uint8_t t = fr.palette_chunk.empty() ? 0 : 1;
    for (int k = 0; k < 7; ++k)
      if (fr.audio[k]) t |= uint8_t(2u << k);
    out.push_back(t);
  }
  Append(out, f.tree_data);
  for (const auto& b : bodies) Append(out, b);
  return out;
}

VideoCoder::VideoCoder(uint32_t width, uint32_t height, bool flm4) : width_(width), height_(height), flm4_(flm4) {}

// Splits the picture into 4 x 4 blocks, classifies each, joins equal neighbours into runs and
// stores the symbols. Pixels beyond the last whole block are not coded. Without prev no block is
// classed as a skip.
void VideoCoder::Add(const std::vector<uint8_t>& pic, const std::vector<uint8_t>* prev,
                     const std::vector<BlockChoice>* plan) {
  const uint32_t bpr = width_ / 4, rows = height_ / 4;
  struct Block {
    BlockKind kind;
    FullMode mode;
    uint8_t px[16];
  };
  std::vector<Block> blocks;
  for (uint32_t by = 0; by < rows; ++by) {
    for (uint32_t bx = 0; bx < bpr; ++bx) {
      Block b{};
      bool same = prev != nullptr;
      for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
          const size_t at = size_t(4 * by + y) * width_ + 4 * bx + x;
          b.px[4 * y + x] = pic[at];
          if (prev && (*prev)[at] != pic[at]) same = false;
        }
      const uint8_t* p = b.px;
      bool solid = std::all_of(p, p + 16, [&](uint8_t v) { return v == p[0]; });
      // `other` becomes the first value that differs from pixel 0, and a third value clears `two`.
      // A solid block also leaves `two` set, so solid is tested first below.
      uint8_t other = p[0];
      bool two = true;
      for (int i = 0; i < 16; ++i) {
        if (p[i] == p[0]) continue;
        if (other == p[0]) other = p[i];
        if (p[i] != other) two = false;
      }
      // `pairs` means rows 0 and 1 match and rows 2 and 3 match; `square` also needs both pixels
      // across to match, so that each 2 x 2 part has one value.
      bool square = true, pairs = true;
      for (int y = 0; y < 4; y += 2)
        for (int x = 0; x < 4; ++x) {
          if (p[4 * y + x] != p[4 * (y + 1) + x]) square = pairs = false;
          if (x % 2 == 1 && p[4 * y + x] != p[4 * y + x - 1]) square = false;
        }
      if (plan) {
        // A plan needs one entry per block, row by row. Its choice is not checked against the
        // pixels: a block forced to solid is coded with the colour of its first pixel.
        b.kind = (*plan)[blocks.size()].kind;
        b.mode = (*plan)[blocks.size()].mode;
      } else {
        b.kind = same ? kSkip : solid ? kSolid : two ? kTwoColour : kFull;
        b.mode = !flm4_ ? kPlain : square ? kSquares : pairs ? kRowPairs : kPlain;
      }
      blocks.push_back(b);
    }
  }
  std::vector<Sym> syms;
  size_t i = 0;
  while (i < blocks.size()) {
    // A group of blocks that one type value can cover.
    size_t j = i + 1;
    // Blocks share a run only if the type value and mode bits would be the same: full blocks must
    // agree in mode and solid ones in colour.
    auto key = [&](const Block& b) {
      return uint32_t(b.kind) | (b.kind == kFull ? uint32_t(b.mode) << 2 : 0) |
             (b.kind == kSolid ? uint32_t(b.px[0]) << 8 : 0);
    };
    while (j < blocks.size() && key(blocks[j]) == key(blocks[i])) ++j;
    size_t left = j - i;
    // A run is cut into the largest lengths the table offers. Each piece gets its own type symbol,
    // and its own mode bits if it is full.
    while (left > 0) {
      const uint32_t ri = RunIndexFor(left);
      const uint32_t n = FlimbRunLengths[ri];
      const Block& first = blocks[i];
      // The kind takes bits 0 and 1, the run index bits 2 to 7, and a solid block's colour the
      // bits from 8 up.
      const uint32_t type = uint32_t(first.kind) | ri << 2 | (first.kind == kSolid ? uint32_t(first.px[0]) << 8 : 0);
      syms.push_back({3, type, 0});
      if (first.kind == kFull && flm4_) {
        if (first.mode == kSquares) {
          // Squares take the single bit 1. The other modes take two bits with the low one clear: 2
          // for row pairs, 0 for plain.
          syms.push_back({-1, 1, 1});
        } else {
          syms.push_back({-1, first.mode == kRowPairs ? 2u : 0u, 2});
        }
      }
      for (uint32_t k = 0; k < n; ++k) {
        const Block& b = blocks[i + k];
        const uint8_t* p = b.px;
        ++kind_counts[b.kind];
        if (b.kind == kTwoColour) {
          // Pixel 0 gives the low colour, so mask bit 0 is always clear. For a block of 5s with 9
          // at pixels 1 and 4, the symbols are 0x0905 and then the mask 2 + 16 = 18.
          const uint8_t lo = p[0];
          uint8_t hi = lo;
          for (int q = 0; q < 16; ++q)
            if (p[q] != lo) hi = p[q];
          uint32_t m = 0;
          for (int q = 0; q < 16; ++q)
            if (p[q] == hi && hi != lo) m |= 1u << q;
          syms.push_back({1, uint32_t(lo) | uint32_t(hi) << 8, 0});
          syms.push_back({0, m, 0});
        } else if (b.kind == kFull) {
          const FullMode mode = flm4_ ? b.mode : kPlain;
          ++mode_counts[mode];
          // The right-hand pair goes first, and in each pair the left pixel is the low byte: the
          // row 1 2 3 4 gives 0x0403 and then 0x0201.
          auto row = [&](int y) {
            syms.push_back({2, uint32_t(p[4 * y + 2]) | uint32_t(p[4 * y + 3]) << 8, 0});
            syms.push_back({2, uint32_t(p[4 * y]) | uint32_t(p[4 * y + 1]) << 8, 0});
          };
          if (mode == kPlain) {
            for (int y = 0; y < 4; ++y) row(y);
          } else if (mode == kRowPairs) {
            row(0);
            row(2);
          } else {
            // One pixel stands for each 2 x 2 part, so the block needs two symbols where the plain
            // mode needs eight.
            syms.push_back({2, uint32_t(p[0]) | uint32_t(p[2]) << 8, 0});
            syms.push_back({2, uint32_t(p[8]) | uint32_t(p[10]) << 8, 0});
          }
        }
      }
      i += n;
      left -= n;
    }
  }
  frames_.push_back(std::move(syms));
}

void VideoCoder::Finish(File* file, std::vector<std::vector<uint8_t>>* videos) {
  HuffEncoder* enc[4];
  for (auto& e : enc) e = HuffOpen(0);
  for (const auto& syms : frames_) {
    // The coder's recent values are reset at each frame here and again when encoding. Both passes
    // must do so alike, or the statistics would not fit the symbols later written.
    for (auto* e : enc) HuffInitLasts(e);
    for (const Sym& s : syms)
      if (s.tree >= 0) HuffAddStat(enc[s.tree], s.value);
  }
  // The trees go into one bit stream in the order 0 to 3, before any frame is coded with them.
  file->tree_data = WithBitFile([&](JexFile* f) {
    for (int t = 0; t < 4; ++t) {
      HuffSetOutput(enc[t], f);
      file->tree_sizes[t] = uint32_t(HuffStartEncode(enc[t]));
    }
  });
  file->magic = flm4_ ? "FLM4" : "FLM2";
  file->width = width_;
  file->height = height_;
  videos->clear();
  for (const auto& syms : frames_) {
    // Each frame gets a bit stream of its own, so all four encoders are pointed at the new output
    // first.
    videos->push_back(WithBitFile([&](JexFile* f) {
      for (auto* e : enc) {
        HuffSetOutput(e, f);
        HuffInitLasts(e);
      }
      for (const Sym& s : syms) {
        // A negative tree number marks raw bits that bypass the Huffman coders.
        if (s.tree >= 0) {
          HuffEncode(enc[s.tree], s.value);
        } else {
          JexFilePutBits(f, s.value, s.bits);
        }
      }
    }));
  }
  for (auto* e : enc) HuffClose(e);
}

// Codes the step from one palette to the next as runs of kept entries, copies from the old palette
// and new colours, trying them in that order at each entry.
std::vector<uint8_t> PaletteChunk(const uint8_t prev[768], const uint8_t next[768]) {
  // Finds the table index of a colour value; a value not in the table becomes 0.
  auto six = [](uint8_t v) {
    for (uint8_t i = 0; i < 64; ++i)
      if (FlimbPaletteMap[i] == v) return i;
    return uint8_t(0);
  };
  std::vector<uint8_t> runs;
  uint32_t e = 0;
  while (e < 256) {
    uint32_t keep = 0;
    while (e + keep < 256 && keep < 128 && std::memcmp(prev + 3 * (e + keep), next + 3 * (e + keep), 3) == 0) ++keep;
    if (keep > 0) {
      // One byte covers 1 to 128 unchanged entries: three of them give 0x82.
      runs.push_back(uint8_t(0x80 | (keep - 1)));
      e += keep;
      continue;
    }
    // Looks for the longest match, up to 64 entries, anywhere in the old palette. On a tie the
    // lowest source index is kept.
    uint32_t best = 0, best_src = 0;
    for (uint32_t s = 0; s < 256; ++s) {
      uint32_t n = 0;
      while (n < 64 && e + n < 256 && s + n < 256 && std::memcmp(prev + 3 * (s + n), next + 3 * (e + n), 3) == 0) ++n;
      if (n > best) best = n, best_src = s;
    }
    if (best >= 2) {
      runs.push_back(uint8_t(0x40 | (best - 1)));
      runs.push_back(uint8_t(best_src));
      e += best;
      continue;
    }
    // The indexes are below 64, so the two top bits are clear and cannot be taken for a keep or
    // copy code.
    for (int c = 0; c < 3; ++c) runs.push_back(six(next[3 * e + c]));
    ++e;
  }
  std::vector<uint8_t> chunk(1, 0);
  Append(chunk, runs);
  PadTo4(chunk);
  // The size counts this byte and the padding, in units of 4. It fits one byte: 256 new colours
  // need 1 + 768 bytes, padded to 772, which gives 193.
  chunk[0] = uint8_t(chunk.size() / 4);
  return chunk;
}

std::vector<uint8_t> RandomPalette(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(768);
  // Taken from the table so that PaletteChunk can code every value exactly.
  for (auto& v : p) v = FlimbPaletteMap[rng() % 64];
  return p;
}

std::vector<uint8_t> RawChunk(const std::vector<uint8_t>& pcm) {
  std::vector<uint8_t> c;
  // The length includes its own 4 bytes and the padding: 5 bytes of PCM give 12.
  const uint32_t len = uint32_t((4 + pcm.size() + 3) / 4 * 4);
  Put32(c, len);
  Append(c, pcm);
  PadTo4(c);
  return c;
}

std::vector<uint8_t> CompressedChunk(uint32_t decoded_size, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> c;
  // Counts both header words and the padding: 5 bytes of data give 16. decoded_size is stored as
  // given, without a check.
  const uint32_t len = uint32_t((8 + data.size() + 3) / 4 * 4);
  Put32(c, len);
  Put32(c, decoded_size);
  Append(c, data);
  PadTo4(c);
  return c;
}

std::vector<uint8_t> DpcmBody(const std::vector<uint8_t>& pcm, bool stereo, bool sixteen, bool empty_body) {
  const uint32_t ch = stereo ? 2 : 1, bps = sixteen ? 2 : 1, fb = ch * bps;
  // Bytes after the last whole sample frame are dropped.
  const size_t frames = pcm.size() / fb;
  auto sample = [&](size_t f, uint32_t c) -> uint32_t {
    const size_t at = f * fb + c * bps;
    return sixteen ? uint32_t(pcm[at]) | uint32_t(pcm[at + 1]) << 8 : pcm[at];
  };
  // Trees: per channel (left first) the delta bytes, low then high for 16-bit samples.
  const uint32_t tree_count = ch * bps;
  HuffEncoder* enc[4] = {};
  for (uint32_t t = 0; t < tree_count; ++t) {
    enc[t] = HuffOpen(1);
    HuffInitStats(enc[t]);
  }
  std::vector<uint32_t> deltas;  // in coding order
  for (size_t f = 1; f < frames; ++f)
    for (uint32_t c = 0; c < ch; ++c) {
      // Differences wrap at the sample width: going from 250 to 3 in 8 bits gives 9.
      const uint32_t d = (sample(f, c) - sample(f - 1, c)) & (sixteen ? 0xFFFF : 0xFF);
      if (sixteen) {
        HuffAddStat(enc[2 * c], d & 0xFF);
        HuffAddStat(enc[2 * c + 1], d >> 8);
        deltas.push_back(d & 0xFF);
        deltas.push_back(d >> 8);
      } else {
        HuffAddStat(enc[c], d);
        deltas.push_back(d);
      }
    }
  std::vector<uint8_t> body = WithBitFile([&](JexFile* f) {
    JexFilePutBits(f, empty_body ? 0 : 1, 1);
    JexFilePutBits(f, stereo ? 1 : 0, 1);
    JexFilePutBits(f, sixteen ? 1 : 0, 1);
    // An empty body ends after its three flag bits, with neither trees nor samples.
    if (empty_body) return;
    for (uint32_t t = 0; t < tree_count; ++t) {
      HuffSetOutput(enc[t], f);
      (void)HuffStartEncode(enc[t]);
    }
    if (frames == 0) return;
    // First sample frame: right before left, high byte before low byte.
    for (int c = int(ch) - 1; c >= 0; --c) {
      const uint32_t s = sample(0, uint32_t(c));
      if (sixteen) JexFilePutBits(f, s >> 8, 8);
      JexFilePutBits(f, s & 0xFF, 8);
    }
    // The deltas are read back in the order they were stored, so these loops must match the ones
    // that gathered them.
    size_t k = 0;
    for (size_t fr = 1; fr < frames; ++fr)
      for (uint32_t c = 0; c < ch; ++c)
        for (uint32_t b = 0; b < bps; ++b) HuffEncode(enc[c * bps + b], deltas[k++]);
  });
  for (uint32_t t = 0; t < tree_count; ++t) HuffClose(enc[t]);
  return body;
}

std::vector<std::vector<uint8_t>> EncodeAudioBlocks(uint32_t rate, uint32_t channels, bool dct,
                                                    const std::vector<uint8_t>& pcm, uint32_t count,
                                                    uint32_t quality) {
  std::vector<std::vector<uint8_t>> blocks;
  AudioEncoder* enc = AudioEncoderOpen(rate, channels, dct ? AUDIO_ENCODER_DCT : 0);
  if (!enc) return blocks;
  size_t at = 0;
  for (uint32_t b = 0; b < count; ++b) {
    // Later blocks keep the overlap at the start of the input buffer, so new samples go after it
    // and fewer fit than in the first block.
    const uint32_t start = enc->first_block ? 0 : enc->overlap_bytes;
    const uint32_t space = enc->input_bytes - start;
    auto* buf = reinterpret_cast<uint8_t*>(enc->input);
    // Once the PCM runs out, the rest of the block is silence.
    std::memset(buf + start, 0, space);
    const size_t add = std::min<size_t>(space, pcm.size() - std::min(at, pcm.size()));
    if (add) std::memcpy(buf + start, pcm.data() + at, add);
    at += add;
    const uint8_t* block = nullptr;
    uint32_t length = 0;
    AudioEncoderEncode(space, enc, quality, &block, &length, nullptr);
    blocks.emplace_back(block, block + length);
  }
  AlignedFree(enc);
  return blocks;
}

// The new PCM bytes each block adds once the overlap is taken off, or 0 if the decoder does not
// open. BlocksPerChunk divides by this value, so a 0 must not be passed on to it.
uint32_t AudioBlockYield(uint32_t rate, uint32_t channels, bool dct) {
  AudioDecoder* d = AudioDecoderOpen(rate, channels, dct ? AUDIO_DECODER_DCT : 0);
  if (!d) return 0;
  const uint32_t y = d->block_bytes - d->overlap_bytes;
  AlignedFree(d);
  return y;
}

std::vector<uint32_t> BlocksPerChunk(const std::vector<uint32_t>& decoded_sizes, uint32_t yield) {
  std::vector<uint32_t> n;
  // Bytes already decoded beyond the end of the last chunk. With a yield of 100, sizes 250, 40 and
  // 120 need 3, 0 and 2 blocks, and the carry goes 50, 10, 90.
  uint64_t carry = 0;
  for (uint32_t d : decoded_sizes) {
    if (carry >= d) {
      n.push_back(0);
      carry -= d;
      continue;
    }
    const uint64_t blocks = (d - carry + yield - 1) / yield;
    n.push_back(uint32_t(blocks));
    carry = carry + blocks * yield - d;
  }
  return n;
}

}  // namespace flimber_builder
