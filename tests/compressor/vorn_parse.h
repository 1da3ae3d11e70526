// Test helper: reads a Vorn file's container fields directly from its bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vorntest {

// Little-endian read. A word that would run past the end gives 0xDEADBEEF, so a truncated file
// yields an implausible value instead of an out-of-bounds access.
inline uint32_t U32(const std::vector<uint8_t>& b, uint64_t at) {
  if (at + 4 > b.size()) return 0xDEADBEEF;
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

// Overwrites four existing bytes, low byte first; the vector is not grown, so the caller must make
// sure that at + 4 fits.
inline void PutU32(std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (8 * k));
}

// A file that cannot be opened gives an empty vector, which Parse turns down as too short.
inline std::vector<uint8_t> ReadAll(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline void WriteAll(const std::string& name, const std::vector<uint8_t>& b) {
  std::ofstream f(name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct Packet {
  std::vector<uint8_t> bytes;  // the whole packet, length word included
  uint32_t decoded = 0;        // its decoded byte count (0 for an empty packet)
};

struct Frame {
  bool key = false;
  std::vector<Packet> packets;
  std::vector<uint8_t> video;  // everything after the packets
};

struct VornFile {
  bool ok = false;
  std::string magic;
  uint32_t size = 0, frames = 0, largest = 0, index_count = 0, width = 0, height = 0;
  uint32_t rate_num = 0, rate_den = 0, flags = 0, tracks = 0;
  std::vector<uint32_t> largest_decoded, formats, ids, index;
  std::vector<Frame> frame;
};

// Parses the header, tables, index and the frames the header counts; ok is false on any
// inconsistency.
inline VornFile Parse(const std::vector<uint8_t>& b) {
  VornFile v;
  // 44 bytes is the fixed header: the magic and ten 32-bit words.
  if (b.size() < 44) return v;
  v.magic.assign(reinterpret_cast<const char*>(b.data()), 4);
  v.size = U32(b, 4);
  v.frames = U32(b, 8);
  v.largest = U32(b, 12);
  v.index_count = U32(b, 16);
  v.width = U32(b, 20);
  v.height = U32(b, 24);
  v.rate_num = U32(b, 28);
  v.rate_den = U32(b, 32);
  v.flags = U32(b, 36);
  v.tracks = U32(b, 40);
  uint64_t at = 44;
  // Bounds the counts before they drive the loops below, so a damaged header cannot cause huge
  // tables.
  if (v.tracks > 64 || v.index_count > (1u << 24)) return v;
  // Three tables of one word per track follow each other: with 2 tracks they start at 44, 52 and
  // 60, and the index at 68.
  for (uint32_t t = 0; t < v.tracks; ++t) v.largest_decoded.push_back(U32(b, at + 4 * t));
  for (uint32_t t = 0; t < v.tracks; ++t) v.formats.push_back(U32(b, at + 4 * (v.tracks + t)));
  for (uint32_t t = 0; t < v.tracks; ++t) v.ids.push_back(U32(b, at + 4 * (2 * v.tracks + t)));
  at += 12ull * v.tracks;
  // One entry more than index_count, because a frame ends where the next entry points.
  for (uint32_t i = 0; i <= v.index_count; ++i) v.index.push_back(U32(b, at + 4ull * i));
  if (v.frames > v.index_count) return v;
  for (uint32_t f = 0; f < v.frames; ++f) {
    // Bit 0 of an entry is the key flag, not part of the offset: 89 means a key frame at 88.
    uint64_t s = v.index[f] & ~1u, e = v.index[f + 1] & ~1u;
    if (e < s || e > b.size()) return v;
    Frame fr;
    fr.key = v.index[f] & 1;
    uint64_t p = s;
    for (uint32_t t = 0; t < v.tracks; ++t) {
      if (p + 4 > e) return v;
      uint32_t len = U32(b, p);
      // The sum is 64-bit, so a huge length word cannot wrap past this check.
      if (p + 4 + len > e) return v;
      Packet pk;
      pk.bytes.assign(b.begin() + long(p), b.begin() + long(p + 4 + len));
      pk.decoded = len ? U32(b, p + 4) : 0;
      fr.packets.push_back(pk);
      p += 4 + len;
    }
    fr.video.assign(b.begin() + long(p), b.begin() + long(e));
    v.frame.push_back(fr);
  }
  // Reached only when every counted frame fitted; earlier returns keep the fields read so far.
  v.ok = true;
  return v;
}

}  // namespace vorntest
