/*
 * Brings pictures from different decoders into one form, 8-bit RGBA with the top row first, so
 * that they can be compared pixel by pixel. MagickDecode runs an external program and reads its
 * output back with ReadPnm, while ImageToRgba and ApplyAlpha convert images held in memory.
 * CountDifferences then measures how far two results are apart, and FirstDifference describes
 * where they part. Failures are mostly reported through return values, so callers must check these
 * before using a picture.
 */
#include "tests/support/media_tools.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/run_program.h"

namespace jex::test {

// For convert, /usr/bin wins over the order of PATH. An empty result means the tool was not found.
std::string FindTool(const std::string& name) {
  if (name == "convert" && access("/usr/bin/convert", X_OK) == 0) return "/usr/bin/convert";
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string d; std::getline(dirs, d, ':');) {
    if (d.empty()) continue;
    const std::string full = d + "/" + name;
    if (access(full.c_str(), X_OK) == 0) return full;
  }
  return "";
}

// False means either that the tool is missing or that it exited with a nonzero code; err is
// written only if it was run.
bool RunTool(const std::string& tool, const std::vector<std::string>& args, const std::filesystem::path& dir,
             std::string* err) {
  const std::string path = FindTool(tool);
  if (path.empty()) return false;
  std::vector<std::string> argv{tool};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult r = RunProgram(path, argv, {}, dir, 300);
  if (err) *err = r.err;
  return r.code == 0;
}

std::vector<std::filesystem::path> Photographs() {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // With the error code, a missing folder yields an empty list instead of an exception.
  for (const auto& e : std::filesystem::directory_iterator("/usr/share/backgrounds", ec)) {
    const std::string n = e.path().filename().string();
    // The length test comes first because size() - 4 would wrap around for shorter names.
    if (n.size() > 4 && n.substr(n.size() - 4) == ".jpg" && n.find("_by_") != std::string::npos) out.push_back(e.path());
  }
  // Directory order is unspecified; sorting keeps runs repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// Next header token of a PNM, skipping comments.
bool Token(std::istream& in, std::string* t) {
  t->clear();
  // An int, so that EOF stays distinct from the byte 0xFF.
  int c;
  while ((c = in.get()) != EOF) {
    if (c == '#') {
      while ((c = in.get()) != EOF && c != '\n') {
      }
      continue;
    }
    if (std::isspace(c)) {
      // Exactly one whitespace character is consumed after a token. After the last header token
      // the stream therefore stands on the first pixel byte, even if that byte looks like a space.
      if (!t->empty()) return true;
      continue;
    }
    t->push_back(static_cast<char>(c));
  }
  return !t->empty();
}

}  // namespace

bool ReadPnm(const std::filesystem::path& path, Rgba* out) {
  std::ifstream in(path, std::ios::binary);
  std::string magic, t;
  if (!Token(in, &magic)) return false;
  uint32_t w = 0, h = 0, depth = 0, maxval = 0;
  if (magic == "P7") {
    for (std::string key; Token(in, &key) && key != "ENDHDR";) {
      // Its value is text, not a number; DEPTH alone decides how samples are read.
      if (key == "TUPLTYPE") {
        Token(in, &t);
        continue;
      }
      if (!Token(in, &t)) return false;
      const uint32_t v = static_cast<uint32_t>(std::stoul(t));
      if (key == "WIDTH") w = v;
      if (key == "HEIGHT") h = v;
      if (key == "DEPTH") depth = v;
      if (key == "MAXVAL") maxval = v;
    }
  } else if (magic == "P5" || magic == "P6") {
    depth = magic == "P5" ? 1 : 3;
    if (!Token(in, &t)) return false;
    w = static_cast<uint32_t>(std::stoul(t));
    if (!Token(in, &t)) return false;
    h = static_cast<uint32_t>(std::stoul(t));
    if (!Token(in, &t)) return false;
    maxval = static_cast<uint32_t>(std::stoul(t));
  } else {
    return false;
  }
  // One byte is read per sample, so only a maximum of 255 fits. Fields absent from a P7 header are
  // still 0 and are rejected here too.
  if (maxval != 255 || depth < 1 || depth > 4 || w == 0 || h == 0) return false;
  std::vector<uint8_t> raw(size_t{w} * h * depth);
  // Too little pixel data fails before out is touched.
  if (!in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()))) return false;
  out->width = w;
  out->height = h;
  // Filling with 255 makes pixels opaque when the file has no alpha (depth 1 or 3).
  out->px.assign(size_t{w} * h * 4, 255);
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    const uint8_t* s = &raw[i * depth];
    uint8_t* d = &out->px[i * 4];
    // Grey is spread over three channels: the samples 80, 128 at depth 2 become 80, 80, 80, 128.
    if (depth <= 2) {
      d[0] = d[1] = d[2] = s[0];
      if (depth == 2) d[3] = s[1];
    } else {
      d[0] = s[0], d[1] = s[1], d[2] = s[2];
      if (depth == 4) d[3] = s[3];
    }
  }
  return true;
}

bool WritePnm(const std::filesystem::path& path, const Rgba& in, bool alpha) {
  std::ofstream o(path, std::ios::binary);
  if (alpha) {
    o << "P7\nWIDTH " << in.width << "\nHEIGHT " << in.height << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    o.write(reinterpret_cast<const char*>(in.px.data()), static_cast<std::streamsize>(in.px.size()));
  } else {
    o << "P6\n" << in.width << " " << in.height << "\n255\n";
    // P6 has no alpha, so three of each pixel's four bytes are written.
    for (size_t i = 0; i < size_t{in.width} * in.height; ++i) o.write(reinterpret_cast<const char*>(&in.px[i * 4]), 3);
  }
  return static_cast<bool>(o);
}

bool MagickDecode(const std::filesystem::path& file, const std::filesystem::path& dir, bool alpha_off, Rgba* out,
                  const std::vector<std::string>& extra) {
  // The name is fixed, so calls running at the same time need different folders.
  const std::filesystem::path pam = dir / "magick_decoded.pam";
  // The suffix selects the first image of a file that holds several.
  std::vector<std::string> args{file.string() + "[0]"};
  if (alpha_off) {
    args.push_back("-alpha");
    args.push_back("off");
  }
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"-depth", "8", "+repage", "PAM:" + pam.string()});
  std::string err;
  if (!RunTool("convert", args, dir, &err)) return false;
  const bool ok = ReadPnm(pam, out);
  // Removed whether or not it could be read, so no stale picture is left for a later call.
  std::filesystem::remove(pam);
  return ok;
}

Rgba ImageToRgba(const imagedesc& im, uint32_t width, uint32_t height) {
  Rgba r;
  r.width = width;
  r.height = height;
  r.px.assign(size_t{width} * height * 4, 255);
  const uint32_t h = static_cast<uint32_t>(im.bmh->biHeight);
  for (uint32_t y = 0; y < height; ++y) {
    // Rows are stored bottom-up and counted from the stored height, not the requested one. With 16
    // stored rows and height 10, y=0 reads row 15 and y=9 reads row 6, so the top of the image is
    // kept.
    const uint8_t* row = im.ibuff + size_t{h - 1 - y} * im.buffwidth;
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* d = r.at(x, y);
      if (im.bmh->biBitCount == 8) {
        // Palette entries take 4 bytes, blue first; the direct pixels below are blue first as
        // well.
        const uint8_t* q = im.palette + row[x] * 4;
        d[0] = q[2], d[1] = q[1], d[2] = q[0];
      } else {
        d[0] = row[x * 3 + 2], d[1] = row[x * 3 + 1], d[2] = row[x * 3];
      }
    }
  }
  return r;
}

// Takes one byte per pixel as the alpha value itself, with no palette lookup. The alpha image must
// be at least as large as rgba.
void ApplyAlpha(const imagedesc& alpha, Rgba* rgba) {
  const uint32_t h = static_cast<uint32_t>(alpha.bmh->biHeight);
  for (uint32_t y = 0; y < rgba->height; ++y)
    for (uint32_t x = 0; x < rgba->width; ++x) rgba->at(x, y)[3] = alpha.ibuff[size_t{h - 1 - y} * alpha.buffwidth + x];
}

// Counts pixels, not channels: with tolerance 2 a difference of 2 passes and 3 counts once per
// pixel. Different sizes return UINT64_MAX and leave largest unset.
uint64_t CountDifferences(const Rgba& a, const Rgba& b, int tolerance, bool with_alpha, int* largest) {
  if (a.width != b.width || a.height != b.height) return UINT64_MAX;
  uint64_t n = 0;
  int worst = 0;
  for (size_t i = 0; i < size_t{a.width} * a.height; ++i) {
    bool differs = false;
    for (int k = 0; k < (with_alpha ? 4 : 3); ++k) {
      const int d = std::abs(a.px[i * 4 + k] - b.px[i * 4 + k]);
      // Tracked for every compared channel, so largest also shows differences within the
      // tolerance.
      worst = std::max(worst, d);
      differs = differs || d > tolerance;
    }
    n += differs;
  }
  if (largest) *largest = worst;
  return n;
}



// Compares exactly and includes alpha, so it may name a pixel that CountDifferences accepts.
std::string FirstDifference(const Rgba& a, const Rgba& b) {
  std::ostringstream o;
  if (a.width != b.width || a.height != b.height) {
    o << "sizes " << a.width << "x" << a.height << " and " << b.width << "x" << b.height;
    return o.str();
  }
  for (uint32_t y = 0; y < a.height; ++y)
    for (uint32_t x = 0; x < a.width; ++x)
      if (std::memcmp(a.at(x, y), b.at(x, y), 4) != 0) {
        o << "at " << x << "," << y << ":";
        // Converted to int so that the stream prints numbers, not characters.
        for (int k = 0; k < 4; ++k) o << " " << int{a.at(x, y)[k]};
        o << " vs";
        for (int k = 0; k < 4; ++k) o << " " << int{b.at(x, y)[k]};
        return o.str();
      }
  return "none";
}

}  // namespace jex::test
