// The container checks behind HeaderLengthHolds: every read is bounded by the file and by
// what was read of it.
#include "media/gst/header_length.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>
#include <sys/stat.h>

#include "media/image/byte_io.h"

namespace jex::media::gst {
namespace {

enum class Ebml { kId, kSize };

// An EBML variable-length number at *pos of b[0, n): an element id (its length marker kept) or
// a size (*unknown when all its value bits are set, the size of an element still being
// written). False when it runs past n or is longer than eight bytes.
bool EbmlNumber(const unsigned char* b, size_t n, size_t* pos, Ebml what, uint64_t* value, bool* unknown = nullptr) {
  const bool id = what == Ebml::kId;
  if (*pos >= n || b[*pos] == 0) return false;
  int len = 1;
  while (!(b[*pos] & (0x80 >> (len - 1)))) ++len;
  if (*pos + len > n) return false;
  uint64_t v = id ? b[*pos] : b[*pos] & (0xFF >> len);
  bool ones = v == uint64_t(0xFF >> len);
  for (int i = 1; i < len; ++i) {
    v = v << 8 | b[*pos + i];
    ones = ones && b[*pos + i] == 0xFF;
  }
  *pos += len;
  *value = v;
  if (unknown) *unknown = !id && ones;
  return true;
}

// A Matroska or WebM file whose segment lies whole inside the file and whose segment
// information (before any cluster, inside the head) states a positive duration.
bool EbmlLengthHolds(const unsigned char* head, size_t n, uint64_t file_size) {
  size_t pos = 0;
  uint64_t id = 0, size = 0;
  bool unknown = false;
  if (!EbmlNumber(head, n, &pos, Ebml::kId, &id) || id != 0x1A45DFA3) return false;
  if (!EbmlNumber(head, n, &pos, Ebml::kSize, &size, &unknown) || unknown || size > n - pos) return false;
  pos += size;
  if (!EbmlNumber(head, n, &pos, Ebml::kId, &id) || id != 0x18538067) return false;
  if (!EbmlNumber(head, n, &pos, Ebml::kSize, &size, &unknown) || unknown || size > file_size - pos) return false;
  const uint64_t segment_end = pos + size;
  while (pos < std::min<uint64_t>(segment_end, n)) {
    if (!EbmlNumber(head, n, &pos, Ebml::kId, &id) || !EbmlNumber(head, n, &pos, Ebml::kSize, &size, &unknown))
      return false;
    if (unknown || size > segment_end - pos || id == 0x1F43B675) return false;  // no size, too long, a cluster
    if (id == 0x1549A966) {
      if (size > n - pos) return false;
      const size_t info_end = pos + size;
      while (pos < info_end) {
        uint64_t child = 0, len = 0;
        if (!EbmlNumber(head, info_end, &pos, Ebml::kId, &child) ||
            !EbmlNumber(head, info_end, &pos, Ebml::kSize, &len) || len > info_end - pos)
          return false;
        if (child == 0x4489 && (len == 4 || len == 8)) {
          uint64_t bits = 0;
          for (uint64_t i = 0; i < len; ++i) bits = bits << 8 | head[pos + i];
          double d = 0;
          if (len == 4) {
            const uint32_t b32 = uint32_t(bits);
            float f;
            std::memcpy(&f, &b32, 4);
            d = f;
          } else {
            std::memcpy(&d, &bits, 8);
          }
          return d > 0 && d < 1e300;
        }
        pos += len;
      }
      return false;  // no duration
    }
    pos += size;
  }
  return false;
}

// An Ogg file that ends with a whole page closing its stream (a file cut short ends inside a
// page, or with a page that leaves its stream open).
bool OggLengthHolds(const std::string& path, uint64_t file_size) {
  constexpr uint64_t kMaxPage = 27 + 255 + 255 * 255;
  const uint64_t tail_size = std::min(file_size, kMaxPage);
  std::vector<unsigned char> tail(tail_size);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  const bool read = fseeko(f, off_t(file_size - tail_size), SEEK_SET) == 0 &&
                    std::fread(tail.data(), 1, tail.size(), f) == tail.size();
  std::fclose(f);
  if (!read) return false;
  for (size_t p = 0; p + 27 <= tail.size(); ++p) {
    if (std::memcmp(&tail[p], "OggS", 4) != 0 || tail[p + 4] != 0) continue;
    const size_t segments = tail[p + 26];
    if (p + 27 + segments > tail.size()) continue;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += tail[p + 27 + i];
    if (p + 27 + segments + body == tail.size()) return (tail[p + 5] & 0x04) != 0;
  }
  return false;
}

// A QuickTime or MP4 file whose top-level atoms lie whole inside the file, with a movie atom
// and no movie fragments.
bool AtomsLengthHolds(const std::string& path, uint64_t file_size) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bool movie = false, whole = true;
  uint64_t pos = 0;
  for (int atoms = 0; whole && pos < file_size && atoms < 100000; ++atoms) {
    unsigned char h[16];
    if (file_size - pos < 8 || fseeko(f, off_t(pos), SEEK_SET) != 0 || std::fread(h, 1, 8, f) != 8) {
      whole = false;
      break;
    }
    uint64_t size = kit::Be32(h);
    if (size == 1) {
      if (file_size - pos < 16 || std::fread(h + 8, 1, 8, f) != 8) {
        whole = false;
        break;
      }
      size = uint64_t{kit::Be32(h + 8)} << 32 | kit::Be32(h + 12);
    } else if (size == 0) {
      size = file_size - pos;  // to the end of the file
    }
    if (size < 8 || size > file_size - pos || std::memcmp(h + 4, "moof", 4) == 0) whole = false;
    movie |= std::memcmp(h + 4, "moov", 4) == 0;
    pos += size;
  }
  std::fclose(f);
  return whole && movie && pos == file_size;
}

}  // namespace

bool HeaderLengthHolds(const std::string& path, const std::string& container) {
  if (container == "video/x-msvideo" || container == "audio/x-wav") return true;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  const uint64_t file_size = uint64_t(st.st_size);
  if (container == "application/ogg" || container == "video/ogg" || container == "audio/ogg")
    return OggLengthHolds(path, file_size);
  if (container == "video/x-matroska" || container == "video/webm" || container == "audio/webm" ||
      container == "audio/x-matroska") {
    std::vector<unsigned char> head(64 * 1024);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
    return EbmlLengthHolds(head.data(), head.size(), file_size);
  }
  if (container == "video/quicktime" || container == "audio/x-m4a" || container == "video/mj2" ||
      container == "image/x-quicktime")
    return AtomsLengthHolds(path, file_size);
  return false;
}

}  // namespace jex::media::gst
