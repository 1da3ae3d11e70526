// Test helper: deterministic BGRA frames and a scratch folder.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorntest {

// Moving shapes over a gradient with a little texture; alpha varies too.
inline std::vector<uint32_t> DrawFrame(uint32_t w, uint32_t h, uint32_t n) {
  std::vector<uint32_t> px(size_t(w) * h);
  uint32_t seed = 12345 + n * 7;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      uint32_t noise = (seed >> 16) & 7;
      uint32_t r = (x * 255 / (w ? w : 1) + n * 3) & 255;
      uint32_t g = (y * 255 / (h ? h : 1)) & 255;
      uint32_t b = ((x + y + n * 2) * 2) & 255;
      int cx = int(x) - int((n * 5) % (w + 1)), cy = int(y) - int(h / 2);
      if (cx * cx + cy * cy < int(w * h / 16 + 4)) r = 240, g = 40 + noise, b = 60;
      uint32_t a = (x * 7 + y * 3 + n) & 255;
      px[size_t(y) * w + x] = a << 24 | (r ^ noise) << 16 | g << 8 | b;
    }
  }
  return px;
}

// A fresh folder removed when the object goes.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vornmake_test_XXXXXX";
    char* p = mkdtemp(tmpl);
    path_ = p ? p : "/tmp";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename());
    return out;
  }

 private:
  std::string path_;
};

}  // namespace vorntest
