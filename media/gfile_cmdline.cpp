// GFileCommandLine: the frame-source switches of the suite's tools into the arguments of
// GFileOpen and GFileGet.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jex_media.h"
#include "core/switches.h"

namespace {

int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A negative rate is a period: milliseconds from -1500 up, units of 10 microseconds below.
void RateToFraction(int32_t* num, int32_t* den) {
  // Zero and positive rates, and a zero denominator, pass through unchanged. Otherwise the period
  // is inverted: -40/1 becomes 1000/40, or 25 frames per second, and -4000/1 becomes 100000/4000,
  // the same rate.
  if (*den == 0 || int64_t{*num} * *den >= 0) return;
  const int64_t v = int64_t{*num} / *den;
  const int64_t n = std::llabs(*num), d = std::llabs(*den);
  const int64_t unit = v < -1500 ? 100000 : 1000;
  // Both parts saturate here and again after reduction, so extreme input gives an approximate
  // ratio instead of a wrapped one.
  uint32_t a = uint32_t(std::min<int64_t>(d * unit, UINT32_MAX)), b = uint32_t(std::min<int64_t>(n, UINT32_MAX));
  GCDNums(&a, &b);
  *num = int32_t(std::min<uint32_t>(a, INT32_MAX));
  *den = int32_t(std::min<uint32_t>(b, INT32_MAX));
}

// "/(" and "/)": an absolute size, -1 (keep the aspect), or a negative multiple encoded as
// n x 1000 / d - 1000.
int32_t SizeSwitch(std::string& text, char letter) {
  int32_t n = 0, d = 0;
  GetSwitchFractional(text, letter, &n, &d, 0, 0);
  // -2/1 becomes -3000 and -1/2 becomes -1500. When n and d cancel out, as in -1/1, the test fails
  // and the division below yields the plain -1.
  if ((n < 0 || d < 0) && int64_t{n} + d != 0 && d != 0) return Clamp32(int64_t{n} * 1000 / d - 1000);
  if (n && d) return n / d;
  return 0;
}

}  // namespace

// Each output pointer may be null. Switches that are read are taken out of the text, and what
// remains is written back over command, so the caller's buffer must be writable.
extern "C" JEX_API void GFileCommandLine(char* command, uint32_t* flags, int32_t* forceRateNum,
                                         int32_t* forceRateDen, int32_t* outputRateNum, int32_t* outputRateDen,
                                         int32_t* denoise, int32_t* smooth, int32_t* contrast, int32_t* brightness,
                                         float* gamma, int32_t* blackClamp, int32_t* width, int32_t* height,
                                         int32_t* cropX, int32_t* cropY, int32_t* cropWidth, int32_t* cropHeight,
                                         int32_t* firstFrame, int32_t* lastFrame, uint32_t* paletteInterval,
                                         uint32_t* paletteFirst, uint32_t* paletteCount, int32_t* paletteRotate,
                                         uint8_t* systemColors, uint8_t* halftone, char* paletteFile) {
  if (!command) return;
  std::string text = command;
  // A null pointer skips the lookup altogether, which leaves that switch in the text for the
  // caller.
  auto num = [&text](int32_t* out, char letter, int32_t def) {
    if (out) *out = GetSwitchNum(text, letter, def);
  };
  num(firstFrame, 'S', 0);
  num(lastFrame, 'E', 0);
  num(cropX, 'X', 0);
  num(cropY, 'Y', 0);
  num(cropWidth, 'W', 0);
  num(cropHeight, 'H', 0);
  if (width) *width = SizeSwitch(text, '(');
  if (height) *height = SizeSwitch(text, ')');
  num(smooth, ':', 0);
  num(contrast, '{', 0);
  num(blackClamp, '}', 0);
  num(brightness, '[', 100);
  num(denoise, '~', 0);
  if (gamma) {
    int32_t n = 1, d = 1;
    GetSwitchFractional(text, ']', &n, &d, 1, 1);
    *gamma = d ? float(n) / float(d) : 1.0f;
  }
  if (flags) {
    // The value packs decimal fields: 1203 sets keep-alpha, leaves 203, selects low scaling, and
    // leaves 3 for the palette mask.
    uint32_t v = uint32_t(GetSwitchNum(text, 'Z', 0));
    uint32_t f = 0;
    if (v >= 1000) {
      f |= GFILE_KEEP_ALPHA;
      v %= 1000;
    }
    if (v >= 200) {
      f |= GFILE_SCALE_LOW;
      v %= 200;
    } else if (v >= 100) {
      f |= GFILE_SCALE_BILINEAR;
      v -= 100;
    }
    f |= v & GFILE_PALETTE_MASK;
    const uint32_t n = uint32_t(GetSwitchNum(text, ';', 0));
    // The low three bits pick one method and 8 adds blending, so 10 means method 2 with blend.
    if ((n & 7) == 1) f |= GFILE_DEINTERLACE_1;
    if ((n & 7) == 2) f |= GFILE_DEINTERLACE_2;
    if (n & 8) f |= GFILE_DEINTERLACE_BLEND;
    *flags = f;
  }
  uint32_t q = 256;
  if (paletteCount || paletteFirst) {
    // Without a "/Q" pointer the switch is only looked at, so that it stays in the text.
    std::string peek = text;
    // The count must be known before the first index, whose default and limit depend on it.
    q = uint32_t(GetSwitchNum(paletteCount ? text : peek, 'Q', 256));
    if (q == 0 || q > 256) q = 256;
    if (paletteCount) *paletteCount = q;
  }
  if (paletteFirst) {
    // The default centres the range: a count of 236 starts at 10.
    uint32_t i = uint32_t(GetSwitchNum(text, 'I', int32_t((256 - q) / 2)));
    // The sum is 64-bit because a negative switch value becomes a huge unsigned one that could
    // wrap past a 32-bit check.
    if (uint64_t{i} + q > 256) i = 256 - q;
    *paletteFirst = i;
  }
  if (paletteInterval) {
    // The default of -1 turns into the largest unsigned value and so ends up as 0x10000.
    uint32_t u = uint32_t(GetSwitchNum(text, 'U', -1));
    *paletteInterval = (u == 0 || u > 0x10000) ? 0x10000 : u;
  }
  auto rate = [&text](char letter, int32_t* numerator, int32_t* denominator) {
    if (!numerator && !denominator) return;
    int32_t n = 0, d = 0;
    GetSwitchFractional(text, letter, &n, &d, 0, 0);
    // Inverting a period needs both parts; with only one pointer, the part is stored as parsed.
    if (numerator && denominator) RateToFraction(&n, &d);
    if (numerator) *numerator = n;
    if (denominator) *denominator = d;
  };
  rate('F', forceRateNum, forceRateDen);
  rate('A', outputRateNum, outputRateDen);
  num(paletteRotate, '$', 0);
  if (halftone) *halftone = uint8_t(GetSwitchNum(text, 'T', 0));
  if (systemColors) *systemColors = uint8_t(GetSwitchNum(text, 'D', 0));
  if (paletteFile) {
    std::string file;
    GetSwitchStr(text, '&', file, "");
    // The strict comparison leaves room for the terminator. A name that is too long gives an empty
    // string, not a truncated path.
    if (file.size() < GFILE_NAME_SIZE) {
      std::memcpy(paletteFile, file.c_str(), file.size() + 1);
    } else {
      paletteFile[0] = '\0';
    }
  }
  std::memcpy(command, text.c_str(), text.size() + 1);  // the text only ever shrinks
}
