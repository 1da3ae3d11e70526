// Outside tools for the media tests: ImageMagick, netpbm and GStreamer run with an argv,
// photographs from the lomiri-wallpapers package, PAM/PNM pictures as RGBA, and the
// imaging kit's images as RGBA for comparison.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "jex_image.h"

namespace jex::test {

// An RGBA picture, top row first.
struct Rgba {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> px;  // 4 bytes per pixel
  uint8_t* at(uint32_t x, uint32_t y) { return &px[(size_t{y} * width + x) * 4]; }
  const uint8_t* at(uint32_t x, uint32_t y) const { return &px[(size_t{y} * width + x) * 4]; }
};

// Full path of a program on PATH ("" when absent). ImageMagick's convert is taken from
// /usr/bin when it is there.
std::string FindTool(const std::string& name);

// Runs a tool in `dir`; true when it exits with 0. The output goes to dir/stdout, dir/stderr.
bool RunTool(const std::string& tool, const std::vector<std::string>& args, const std::filesystem::path& dir,
             std::string* err = nullptr);

// The photographs shipped by lomiri-wallpapers (JPEGs), empty when not installed.
std::vector<std::filesystem::path> Photographs();

// Reads a PAM (P7) or binary PNM (P5, P6) file into RGBA (alpha 255 without an alpha
// tuple). False on anything else.
bool ReadPnm(const std::filesystem::path& path, Rgba* out);
// Writes RGBA as a PAM with an alpha tuple (or a PPM when alpha is false).
bool WritePnm(const std::filesystem::path& path, const Rgba& in, bool alpha);

// ImageMagick's decoding of `file` (first image), as RGBA at 8 bits per sample. With
// alpha_off the file's alpha is ignored (colours as stored, alpha 255).
// `extra` options go before the output (for example a colour space).
bool MagickDecode(const std::filesystem::path& file, const std::filesystem::path& dir, bool alpha_off, Rgba* out,
                  const std::vector<std::string>& extra = {});

// An imagedesc (8-bit through its palette, or 24-bit) as RGBA, area of interest ignored.
Rgba ImageToRgba(const imagedesc& im, uint32_t width, uint32_t height);
// An 8-bit alpha image's values put into the alpha of an RGBA picture of the same size.
void ApplyAlpha(const imagedesc& alpha, Rgba* rgba);

// Number of pixels whose colour differs by more than `tolerance` in any channel (alpha
// compared only when with_alpha), and the largest difference seen.
uint64_t CountDifferences(const Rgba& a, const Rgba& b, int tolerance, bool with_alpha, int* largest = nullptr);
// The first pixel where the two differ, as text for a failure message.
std::string FirstDifference(const Rgba& a, const Rgba& b);

}  // namespace jex::test
