// Little- and big-endian reads from a bounded byte span and writes into a byte vector,
// for the kit's own format codecs.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace jex::kit {

inline uint32_t Le16(const uint8_t* p) { return p[0] | p[1] << 8; }
inline uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
inline uint32_t Be16(const uint8_t* p) { return p[0] << 8 | p[1]; }
inline uint32_t Be32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Sequential reads that never pass the end: a read past it returns 0 and sets `short_`.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data, size_t pos = 0) : data_(data), pos_(pos) {}
  bool Has(size_t n) const { return pos_ <= data_.size() && data_.size() - pos_ >= n; }
  uint32_t U8() {
    if (!Has(1)) return Short();
    return data_[pos_++];
  }
  // Copies n bytes, or fails (nothing copied) when fewer are left.
  bool Take(uint8_t* dest, size_t n) {
    if (!Has(n)) {
      short_ = true;
      return false;
    }
    if (n) std::memcpy(dest, data_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  void Skip(size_t n) {
    if (!Has(n)) {
      short_ = true;
      pos_ = data_.size();
    } else {
      pos_ += n;
    }
  }
  size_t pos() const { return pos_; }
  bool short_read() const { return short_; }
  bool at_end() const { return pos_ >= data_.size(); }

 private:
  uint32_t Short() {
    short_ = true;
    return 0;
  }
  std::span<const uint8_t> data_;
  size_t pos_;
  bool short_ = false;
};

inline void PutLe16(std::vector<uint8_t>* o, uint32_t v) {
  o->push_back(static_cast<uint8_t>(v));
  o->push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutLe32(std::vector<uint8_t>* o, uint32_t v) {
  PutLe16(o, v & 0xFFFF);
  PutLe16(o, v >> 16);
}

}  // namespace jex::kit
