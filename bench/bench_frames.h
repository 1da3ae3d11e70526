// Benchmark input: photographs panned and zoomed into BGRA clips, generated clips, Y PSNR.
#pragma once

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace benchframes {

// An RGB picture, 3 bytes a pixel, rows packed.
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  bool empty() const { return rgb.empty(); }
};

namespace detail {
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};
inline void OnJpegError(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}
inline void Quiet(j_common_ptr) {}
}  // namespace detail

// Reads a JPEG file, shrunk by the largest of 1/8, 1/4, 1/2 or 1 that still leaves at least
// min_width x min_height pixels. Empty on any failure (missing file, corrupt data).
inline Picture LoadJpeg(const std::string& path, uint32_t min_width, uint32_t min_height) {
  Picture pic;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return pic;
  jpeg_decompress_struct cinfo;
  detail::JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = detail::OnJpegError;
  err.mgr.output_message = detail::Quiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return Picture{};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  const uint64_t w = cinfo.image_width, h = cinfo.image_height;
  uint32_t denom = 1;
  for (uint32_t d : {8u, 4u, 2u})
    if (w / d >= min_width && h / d >= min_height) {
      denom = d;
      break;
    }
  cinfo.scale_num = 1;
  cinfo.scale_denom = denom;
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const uint64_t ow = cinfo.output_width, oh = cinfo.output_height;
  if (cinfo.output_components != 3 || ow == 0 || oh == 0 || ow * oh > (uint64_t(1) << 28)) {
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return Picture{};
  }
  pic.width = uint32_t(ow);
  pic.height = uint32_t(oh);
  pic.rgb.resize(size_t(ow * oh * 3));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pic.rgb.data() + size_t(cinfo.output_scanline) * ow * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
  return pic;
}

// A camera move over a picture: the view's centre (fractions of the picture) and its scale
// (picture pixels per output pixel) go linearly from the first to the last frame.
struct CameraMove {
  double cx0, cy0, scale0;
  double cx1, cy1, scale1;
};

// Frame n of count: bilinear samples of the view, as BGRA words 0xFFRRGGBB.
inline std::vector<uint32_t> Shoot(const Picture& pic, const CameraMove& m, uint32_t width,
                                   uint32_t height, uint32_t n, uint32_t count) {
  const double t = count > 1 ? double(n) / (count - 1) : 0;
  double s = m.scale0 + (m.scale1 - m.scale0) * t;
  // Keep the view inside the picture.
  s = std::min({s, double(pic.width - 1) / width, double(pic.height - 1) / height});
  const double vw = width * s, vh = height * s;
  double x0 = (m.cx0 + (m.cx1 - m.cx0) * t) * pic.width - vw / 2;
  double y0 = (m.cy0 + (m.cy1 - m.cy0) * t) * pic.height - vh / 2;
  x0 = std::clamp(x0, 0.0, pic.width - 1 - vw);
  y0 = std::clamp(y0, 0.0, pic.height - 1 - vh);
  std::vector<uint32_t> px(size_t(width) * height);
  const size_t stride = size_t(pic.width) * 3;
  for (uint32_t y = 0; y < height; ++y) {
    const double sy = y0 + (y + 0.5) * s - 0.5;
    const uint32_t iy = uint32_t(std::max(0.0, sy));
    const uint32_t iy1 = std::min(iy + 1, pic.height - 1);
    const double fy = std::clamp(sy - iy, 0.0, 1.0);
    for (uint32_t x = 0; x < width; ++x) {
      const double sx = x0 + (x + 0.5) * s - 0.5;
      const uint32_t ix = uint32_t(std::max(0.0, sx));
      const uint32_t ix1 = std::min(ix + 1, pic.width - 1);
      const double fx = std::clamp(sx - ix, 0.0, 1.0);
      const uint8_t* a = &pic.rgb[iy * stride + ix * 3];
      const uint8_t* b = &pic.rgb[iy * stride + ix1 * 3];
      const uint8_t* c = &pic.rgb[iy1 * stride + ix * 3];
      const uint8_t* d = &pic.rgb[iy1 * stride + ix1 * 3];
      uint32_t word = 0xFF000000u;
      for (int k = 0; k < 3; ++k) {
        const double top = a[k] + (b[k] - a[k]) * fx, bottom = c[k] + (d[k] - c[k]) * fx;
        const uint32_t v = uint32_t(std::lround(top + (bottom - top) * fy));
        word |= std::min(v, 255u) << (16 - 8 * k);
      }
      px[size_t(y) * width + x] = word;
    }
  }
  return px;
}

// A made-up photograph: smooth value noise in several octaves, coloured, with a few hard edges.
inline Picture Texture(uint32_t width, uint32_t height) {
  Picture pic;
  pic.width = width;
  pic.height = height;
  pic.rgb.resize(size_t(width) * height * 3);
  auto hash = [](int32_t x, int32_t y, uint32_t octave) {
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + octave * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return double((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
  };
  auto noise = [&](double x, double y, uint32_t octave) {
    const int32_t ix = int32_t(std::floor(x)), iy = int32_t(std::floor(y));
    double fx = x - ix, fy = y - iy;
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    const double top =
        hash(ix, iy, octave) + (hash(ix + 1, iy, octave) - hash(ix, iy, octave)) * fx;
    const double bottom =
        hash(ix, iy + 1, octave) + (hash(ix + 1, iy + 1, octave) - hash(ix, iy + 1, octave)) * fx;
    return top + (bottom - top) * fy;
  };
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      double v = 0, amp = 0.5, freq = 1.0 / 96;
      for (uint32_t o = 0; o < 6; ++o, amp *= 0.55, freq *= 2)
        v += amp * noise(x * freq, y * freq, o);
      double r = 40 + 180 * v,
             g = 60 + 150 * (1 - v) * (0.6 + 0.4 * noise(x / 300.0, y / 300.0, 9));
      double b = 90 + 120 * noise(x / 150.0, y / 150.0, 7);
      // Tiles of a darker shade make edges the blocks must follow.
      if (((x / 160) + (y / 120)) % 3 == 0 && noise(x / 40.0, y / 40.0, 11) > 0.55)
        r *= 0.5, g *= 0.5;
      uint8_t* p = &pic.rgb[(size_t(y) * width + x) * 3];
      p[0] = uint8_t(std::clamp(r, 0.0, 255.0));
      p[1] = uint8_t(std::clamp(g, 0.0, 255.0));
      p[2] = uint8_t(std::clamp(b, 0.0, 255.0));
    }
  return pic;
}

// Screen-like content: gradients, a stripe field scrolling by whole pixels, a moving disc and
// a little noise.
inline std::vector<uint32_t> Shapes(uint32_t w, uint32_t h, uint32_t n) {
  std::vector<uint32_t> px(size_t(w) * h);
  uint32_t seed = 977u + n * 131u;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t grain = (seed >> 16) & 3;
      uint32_t r = (x * 255 / w + n * 2) & 255, g = y * 255 / h;
      uint32_t b = uint32_t(128 + 90 * std::sin((x + y) * 0.02 + n * 0.1));
      if (y > h / 2 && y < h * 3 / 4) {  // stripes moving left 3 pixels a frame
        const uint32_t u = (x + n * 3) % 48;
        r = g = b = u < 24 ? 220 : 30;
      }
      const int dx = int(x) - int((n * 9 + w / 5) % w), dy = int(y) - int(h / 3);
      if (dx * dx + dy * dy < int(h * h / 36)) r = 230, g = 40, b = 50;
      px[size_t(y) * w + x] = 0xFF000000u | (r ^ grain) << 16 | (g ^ grain) << 8 | b;
    }
  return px;
}

// PSNR of a sum of squared errors over count samples (99 for none).
inline double Psnr(double squared_error, double count) {
  return squared_error <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * count / squared_error);
}

// Squared error between two width x height planes.
inline double SquaredError(const uint8_t* a, ptrdiff_t a_pitch, const uint8_t* b, ptrdiff_t b_pitch,
                           uint32_t width, uint32_t height) {
  double se = 0;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* pa = a + y * a_pitch;
    const uint8_t* pb = b + y * b_pitch;
    uint64_t row = 0;
    for (uint32_t x = 0; x < width; ++x) {
      const int d = int(pa[x]) - int(pb[x]);
      row += uint64_t(d * d);
    }
    se += double(row);
  }
  return se;
}

}  // namespace benchframes
