/*
 * Turns the tools' switch texts into settings structs and back, with a FromSwitchText and
 * ToSwitchText pair for each tool. Reading works on its own copy of the text and asks for one
 * letter at a time; writing appends " /", the letter and the value, and leaves out values that
 * would break the text. A letter can mean different things to different tools, so a text has to go
 * back to the type that wrote it. Several switches pack more than one field into a number, so
 * unpacking and packing must change together. The converter part also picks an output kind and
 * derives the output name through MakeOutputName.
 */
#include "programs/jexvideo/settings.h"

#include <climits>
#include <cstdio>

#include "programs/jexvideo/util_text.h"
#include "programs/jexvideo/naming.h"

namespace jexvideo {

namespace {

// A default that no sensible switch value equals, so ReadCompFormat can tell a switch that is not
// there from one that holds 0.
constexpr int32_t kAbsent = INT32_MIN;

// A value typed into an edit goes into the text only as one token that cannot start another
// switch: blanks, quotes and "/" make it unusable and nothing is written.
bool UsableValue(const std::string& v) {
  // An empty field means the switch is left out and the tool's own default applies.
  if (v.empty()) return false;
  for (char c : v) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || c == '"' || c == '/' || u == 0x7f) return false;
  }
  return true;
}

void Put(std::string& out, char letter, const std::string& value) {
  const std::string v = Trimmed(value);
  // A bad value drops the whole switch, not just the value: "12" for s gives " /s12", while "1 /o"
  // gives nothing.
  if (!UsableValue(v)) return;
  out += " /";
  out += letter;
  out += v;
}

void PutNum(std::string& out, char letter, int value) {
  // Writes zero and negative numbers too; callers whose default is 0 test for it first to keep the
  // text short.
  out += " /";
  out += letter;
  out += std::to_string(value);
}

void PutFlag(std::string& out, char letter, bool set) {
  if (!set) return;
  out += " /";
  out += letter;
}

// A path value, written quoted.
void PutPath(std::string& out, char letter, const std::string& value) {
  // Being quoted, a path may hold blanks and "/", which Put would refuse. A double quote would end
  // the value early, so such a path is not written at all.
  const std::string v = Trimmed(value);
  if (v.empty()) return;
  for (char c : v)
    if (c == '"' || static_cast<unsigned char>(c) < 0x20) return;
  out += " /";
  out += letter;
  out += "\"" + v + "\"";
}

std::string Str(std::string& text, char letter, const char* def = "") {
  std::string v;
  GetSwitchStr(text, letter, v, def);
  return v;
}

int Num(std::string& text, char letter, int def) { return GetSwitchNum(text, letter, def); }

int ToInt(const std::string& s, int def) {
  const std::string t = Trimmed(s);
  // Only an empty field takes the default; any other text goes to ToNumber.
  if (t.empty()) return def;
  return ToNumber(t);
}

void ReadLines(std::string& text, Deinterlace& d) {
  // The low three bits choose the lines, 1 for even and 2 for odd, and 8 adds blending: 10 reads
  // as odd and blended. Other low values select neither.
  const int v = Num(text, ';', 0);
  d.even = (v & 7) == 1;
  d.odd = (v & 7) == 2;
  d.blended = (v & 8) != 0;
}

void PutLines(std::string& out, const Deinterlace& d) {
  // Odd wins if both flags are set, since the value has room for one choice. Even with blending
  // gives 1 + 8 = 9.
  const int v = (d.odd ? 2 : d.even ? 1 : 0) + (d.blended ? 8 : 0);
  if (v) PutNum(out, ';', v);
}

void ReadAdjust(std::string& text, Adjust& a) {
  a.contrast = Str(text, '{');
  a.black_clamp = Str(text, '}');
  a.brightness = Str(text, '[');
  a.gamma = Str(text, ']');
  a.smooth = Str(text, ':');
  a.denoise = Num(text, '~', 0) != 0;
  ReadLines(text, a.lines);
}

void PutAdjust(std::string& out, const Adjust& a) {
  Put(out, '{', a.contrast);
  Put(out, '}', a.black_clamp);
  Put(out, '[', a.brightness);
  Put(out, ']', a.gamma);
  Put(out, ':', a.smooth);
  // Any nonzero number reads as on, but 1 is the only form written.
  if (a.denoise) out += " /~1";
  PutLines(out, a.lines);
}

void ReadGeometry(std::string& text, Geometry& g) {
  g.crop_x = Str(text, 'x');
  g.crop_y = Str(text, 'y');
  g.crop_w = Str(text, 'w');
  g.crop_h = Str(text, 'h');
  g.out_w = Str(text, '(');
  g.out_h = Str(text, ')');
}

void PutGeometry(std::string& out, const Geometry& g) {
  Put(out, 'x', g.crop_x);
  Put(out, 'y', g.crop_y);
  Put(out, 'w', g.crop_w);
  Put(out, 'h', g.crop_h);
  Put(out, '(', g.out_w);
  Put(out, ')', g.out_h);
}

// Indexed by the format number that ReadCompFormat and ReadToolFormat return; 0 adds nothing and
// so leaves the format alone.
const char* const kFormats[5] = {"", " /b8 /c1", " /b8 /c2", " /b16 /c1", " /b16 /c2"};

// Compressor form: with bits, 1 + stereo + (bits / 8 rounded down to even); only channels,
// 1 + stereo. Values past the group are clamped to it.
int ReadCompFormat(std::string& text) {
  // "/b16 /c2" gives 1 + 1 + 2 = 4 and "/b8 /c1" gives 1. The "& ~1" makes 24 bits (3) count like
  // 16 (2), and 32 bits with stereo reaches 6 and is clamped to 4.
  const int b = Num(text, 'b', kAbsent), c = Num(text, 'c', kAbsent);
  int idx = 0;
  if (b != kAbsent && b > 0)
    idx = 1 + (c == 2) + ((b / 8) & ~1);
  else if (c != kAbsent)
    idx = 1 + (c == 2);
  return idx > 4 ? 4 : idx < 0 ? 0 : idx;
}

// Mixer and converter form: (1 for 8 bits, 3 for 16, else 0) + channels / 2.
int ReadToolFormat(std::string& text) {
  // "/b16 /c2" gives 3 + 1 = 4. The integer division makes one channel add 0 and two add 1.
  const int b = Num(text, 'b', 0), c = Num(text, 'c', 0);
  int idx = (b == 8 ? 1 : b == 16 ? 3 : 0) + c / 2;
  return idx > 4 ? 4 : idx < 0 ? 0 : idx;
}

void PutFormat(std::string& out, int idx) {
  if (idx >= 1 && idx <= 4) out += kFormats[idx];
}

// Peak: a multiple up to 10, else bytes.
void ReadPeak(std::string& text, bool& multiple, std::string& times, std::string& bytes) {
  // The default of 3/1 shows as the multiple "3.0" when the switch is missing.
  int32_t num = 0, den = 1;
  GetSwitchFractional(text, 'm', &num, &den, 3, 1);
  // Guards the divisions below.
  if (den == 0) den = 1;
  const double v = static_cast<double>(num) / den;
  times.clear();
  bytes.clear();
  // Exactly 10 still counts as a multiple. "/m2.5" fills times with "2.5", "/m50000" fills bytes
  // with "50000", and the other field stays empty so that one form is in use.
  if (v <= 10) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    times = buf;
    multiple = true;
  } else {
    bytes = std::to_string(num / den);
    multiple = false;
  }
}

// Scaling quality folded into a "/z" value: 100 medium, 200 low.
int ReadScalingType(int& v, int low_step) {
  // The larger step is tested first, because 200 also passes the test for 100. v is left with what
  // remains under the scaling part: with a low_step of 200, 203 returns 2 and leaves 3, and 102
  // returns 1 and leaves 2.
  if (v >= 200) {
    v %= low_step;
    return 2;
  }
  if (v >= 100) {
    v -= 100;
    return 1;
  }
  return 0;
}

std::string LoopValue(std::string& text, char letter, bool& set) {
  std::string v;
  // The switch may stand with or without a value, so the form with a value is tried first and then
  // the bare one. A bare switch leaves the value empty with set true.
  set = GetSwitchStr(text, letter, v, "");
  if (!set) set = GetSwitch(text, letter);
  return v;
}

void PutLoop(std::string& out, char letter, bool set, const std::string& value) {
  if (!set) return;
  out += " /";
  out += letter;
  const std::string v = Trimmed(value);
  // Here a value that cannot be used is dropped alone and the bare switch stays, unlike in Put,
  // because the switch has a meaning without a value.
  if (UsableValue(v)) out += v;
}

}  // namespace

// --- Vorn compressor --------------------------------------------------------------------

VornCompSettings VornCompSettings::FromSwitchText(std::string text) {
  VornCompSettings s;
  const int d = Num(text, 'd', 400000);
  // One switch carries both units: up to 200 it is a percentage, above that bytes. "/d90" fills
  // rate_percent, and the default of 400000 fills rate_bytes.
  s.rate_in_bytes = d > 200;
  (s.rate_in_bytes ? s.rate_bytes : s.rate_percent) = std::to_string(d);
  ReadPeak(text, s.peak_multiple, s.peak_times, s.peak_bytes);
  s.overwrite = GetSwitch(text, 'o');
  const int l = Num(text, 'l', 4);
  // -1 stands for no audio. A missing switch gives 4, so audio is on by default.
  s.audio = l != -1;
  if (s.audio) s.audio_level = std::to_string(l);
  s.preview = Str(text, 'p', "8");
  s.adjust.contrast = Str(text, '{');
  s.adjust.black_clamp = Str(text, '}');
  s.adjust.brightness = Str(text, '[');
  s.adjust.gamma = Str(text, ']');
  s.adjust.smooth = Str(text, ':');
  s.adjust.denoise = Num(text, '~', 0) != 0;
  ReadLines(text, s.adjust.lines);
  s.force_rate = Str(text, 'f');
  s.adjust_rate = Str(text, 'a');
  s.key_percent = Str(text, 'j');
  s.key_every = Str(text, 'k');
  int z = Num(text, 'z', 0);
  // The thousands digit holds alpha and the hundreds hold the scaling quality: 1100 means alpha
  // with medium scaling.
  s.alpha = (z / 1000) % 10 != 0;
  z %= 1000;
  s.scaling_type = z >= 200 ? 2 : z >= 100 ? 1 : 0;
  const int i = Num(text, 'i', 0);
  // 100 is added for grayscale and the last two digits are the scaling mode: 103 is grayscale with
  // mode 3. Modes outside 0 to 5 become 0.
  s.grayscale = i > 99;
  s.scaling = i % 100;
  if (s.scaling > 5 || s.scaling < 0) s.scaling = 0;
  ReadGeometry(text, s.geometry);
  s.start = Str(text, 's');
  s.end = Str(text, 'e');
  s.sound_rate = Str(text, 'r');
  s.sound_format = ReadCompFormat(text);
  return s;
}

std::string VornCompSettings::ToSwitchText() const {
  std::string out;
  // Only the field of the chosen unit is written; text left in the other one does not survive a
  // round trip.
  Put(out, 'd', rate_in_bytes ? rate_bytes : rate_percent);
  Put(out, 'm', peak_multiple ? peak_times : peak_bytes);
  PutFlag(out, 'o', overwrite);
  // Audio off has to be written out, because a text without the switch reads back as level 4.
  if (audio)
    Put(out, 'l', audio_level);
  else
    out += " /l-1";
  Put(out, 'p', preview);
  Put(out, '{', adjust.contrast);
  Put(out, '}', adjust.black_clamp);
  Put(out, '[', adjust.brightness);
  Put(out, ']', adjust.gamma);
  Put(out, ':', adjust.smooth);
  if (adjust.denoise) out += " /~1";
  PutLines(out, adjust.lines);
  Put(out, 'f', force_rate);
  Put(out, 'a', adjust_rate);
  Put(out, 'j', key_percent);
  Put(out, 'k', key_every);
  // Mirrors the unpacking in FromSwitchText. Zero is what a missing switch reads as, so it is not
  // written.
  const int z = scaling_type * 100 + (alpha ? 1000 : 0);
  if (z) PutNum(out, 'z', z);
  const int i = scaling + (grayscale ? 100 : 0);
  if (i) PutNum(out, 'i', i);
  PutGeometry(out, geometry);
  Put(out, 's', start);
  Put(out, 'e', end);
  Put(out, 'r', sound_rate);
  PutFormat(out, sound_format);
  return out;
}

// --- Flimber compressor -----------------------------------------------------------------

FlimbCompSettings FlimbCompSettings::FromSwitchText(std::string text) {
  FlimbCompSettings s;
  const int n = Num(text, 'n', 250000);
  // Three modes share the number: 0 is mode 2, above 200 is bytes (mode 0) and the rest is a
  // percentage (mode 1). Mode 2 leaves both text fields empty.
  s.rate_mode = n == 0 ? 2 : n > 200 ? 0 : 1;
  if (s.rate_mode == 0) s.rate_bytes = std::to_string(n);
  if (s.rate_mode == 1) s.rate_percent = std::to_string(n);
  ReadPeak(text, s.peak_multiple, s.peak_times, s.peak_bytes);
  s.overwrite = GetSwitch(text, 'o');
  int l = Num(text, 'l', 0);
  s.audio = l != -1;
  if (s.audio) {
    // 100 is added to the level for Vorn audio, so "/l104" is Vorn audio at level 4 and "/l4" is
    // the other kind at the same level.
    s.vorn_audio = l >= 100;
    if (l >= 200) l -= 100;
    s.audio_level = std::to_string(l % 100);
  }
  s.preview = Str(text, 'v', "8");
  s.force_rate = Str(text, 'f');
  s.adjust_rate = Str(text, 'a');
  s.key_percent = Str(text, 'j');
  s.key_every = Str(text, 'k');
  const int p = Num(text, 'p', 0);
  // Values other than 1 and 2 count as no scaling, and ToSwitchText writes just those two.
  s.scaling = (p == 1 || p == 2) ? p : 0;
  ReadGeometry(text, s.geometry);
  ReadAdjust(text, s.adjust);
  s.start = Str(text, 's');
  s.end = Str(text, 'e');
  s.sound_rate = Str(text, 'r');
  s.sound_format = ReadCompFormat(text);
  s.pal_use = Str(text, 'q');
  s.pal_begin = Str(text, 'i');
  s.pal_rotate = Str(text, '$');
  s.pal_every = Str(text, 'u');
  s.palette_file = Str(text, '&');
  // The flag is not stored in the text; a path being present is what sets it.
  s.palette_from_file = !s.palette_file.empty();
  const int d = Num(text, 'd', 0);
  s.system_colours = (d >= 0 && d <= 2) ? d : 0;
  const int t = Num(text, 't', 0);
  s.halftoning = (t >= 0 && t <= 2) ? t : 0;
  int z = Num(text, 'z', 0);
  GetSwitch(text, 'z');
  // Takes the hundreds off z first, so the next line sees only the eight-bit choice.
  s.scaling_type = ReadScalingType(z, 200);
  s.eight_bit = z == 2 ? 1 : z == 3 ? 2 : 0;
  return s;
}

std::string FlimbCompSettings::ToSwitchText() const {
  std::string out;
  // Zero must be written here, as a missing switch reads back as 250000 bytes.
  if (rate_mode == 2)
    out += " /n0";
  else
    Put(out, 'n', rate_mode == 0 ? rate_bytes : rate_percent);
  Put(out, 'm', peak_multiple ? peak_times : peak_bytes);
  PutFlag(out, 'o', overwrite);
  if (audio)
    PutNum(out, 'l', ToInt(audio_level, 4) + (vorn_audio ? 100 : 0));
  else
    out += " /l-1";
  Put(out, 'v', preview);
  Put(out, 'f', force_rate);
  Put(out, 'a', adjust_rate);
  Put(out, 'j', key_percent);
  Put(out, 'k', key_every);
  if (scaling == 1 || scaling == 2) PutNum(out, 'p', scaling);
  PutGeometry(out, geometry);
  PutAdjust(out, adjust);
  Put(out, 's', start);
  Put(out, 'e', end);
  Put(out, 'r', sound_rate);
  PutFormat(out, sound_format);
  Put(out, 'q', pal_use);
  Put(out, 'i', pal_begin);
  Put(out, '$', pal_rotate);
  Put(out, 'u', pal_every);
  // With the flag off, a path still in the field is not written, since reading it back would turn
  // the flag on.
  if (palette_from_file) PutPath(out, '&', palette_file);
  if (system_colours == 1 || system_colours == 2) PutNum(out, 'd', system_colours);
  if (halftoning == 1 || halftoning == 2) PutNum(out, 't', halftoning);
  // Eight-bit choices 1 and 2 are stored as 2 and 3. Choice 2 with medium scaling gives 3 + 100 =
  // 103, which reads back as the same pair.
  const int z = (eight_bit == 1 ? 2 : eight_bit == 2 ? 3 : 0) + scaling_type * 100;
  if (z) PutNum(out, 'z', z);
  return out;
}

// --- mixers -------------------------------------------------------------------------------

MixSettings MixSettings::FromSwitchText(std::string text, bool flimber) {
  MixSettings s;
  // The text does not say which mixer it belongs to, so the caller has to; the flag decides how
  // "/l" is read and written.
  s.flimber = flimber;
  s.overwrite = GetSwitch(text, 'o');
  s.loop = GetSwitch(text, 'p');
  if (flimber) {
    int l = Num(text, 'l', 0);
    s.vorn_audio = l >= 100;
    if (l >= 200) l -= 100;
    // Adding 100 before the second remainder keeps the level within 0 to 99 even for a negative
    // number, as % keeps the sign in C++.
    s.level = std::to_string(((l % 100) + 100) % 100);
  } else {
    s.level = Str(text, 'l', "4");
  }
  s.track = Str(text, 't');
  s.force_rate = Str(text, 'f');
  s.start_frame = Str(text, 'n');
  s.rate = Str(text, 'r');
  s.convert = ReadToolFormat(text);
  s.input_rate = Str(text, 'd');
  s.input_start = Str(text, 's');
  s.input_end = Str(text, 'e');
  s.input_track = Str(text, 'i');
  s.skip = Str(text, 'k');
  const int y = Num(text, 'y', 0);
  s.treat_as = (y >= 1 && y <= 5) ? y : 0;
  return s;
}

std::string MixSettings::ToSwitchText() const {
  std::string out;
  PutFlag(out, 'o', overwrite);
  PutFlag(out, 'p', loop);
  // The Flimber form always writes a number, with 4 for an empty level; the other form leaves the
  // switch out when the level is empty.
  if (flimber)
    PutNum(out, 'l', ToInt(level, 4) + (vorn_audio ? 100 : 0));
  else
    Put(out, 'l', level);
  Put(out, 't', track);
  Put(out, 'f', force_rate);
  Put(out, 'n', start_frame);
  Put(out, 'r', rate);
  PutFormat(out, convert);
  Put(out, 'd', input_rate);
  Put(out, 's', input_start);
  Put(out, 'e', input_end);
  Put(out, 'i', input_track);
  Put(out, 'k', skip);
  if (treat_as >= 1 && treat_as <= 5) PutNum(out, 'y', treat_as);
  return out;
}

// --- converter ------------------------------------------------------------------------------

ConvSettings ConvSettings::FromSwitchText(std::string text) {
  ConvSettings s;
  s.overwrite = GetSwitch(text, 'o');
  s.force_rate = Str(text, 'f');
  s.adjust_rate = Str(text, 'a');
  s.start = Str(text, 's');
  s.end = Str(text, 'e');
  ReadGeometry(text, s.geometry);
  ReadAdjust(text, s.adjust);
  // The switch turns video off, so the flag is the reverse of its presence, here and when it is
  // written.
  s.video = !GetSwitch(text, 'v');
  s.input_start_ms = Str(text, 'j');
  s.input_end_ms = Str(text, 'k');
  s.skip_bytes = Str(text, 'm');
  s.rate = Str(text, 'r');
  s.to_format = ReadToolFormat(text);
  s.override_rate = Str(text, 'g');
  const int l = Num(text, 'l', 0);
  s.as_format = (l >= 1 && l <= 4) ? l : 0;
  const int n = Num(text, 'n', 0);
  // -1 means no audio, a positive number is a track, and 0 or a missing switch means audio with no
  // track chosen, which leaves the track field empty.
  s.audio = n != -1;
  if (n > 0) s.track = std::to_string(n);
  s.pal_use = Str(text, 'q');
  s.pal_begin = Str(text, 'i');
  s.pal_rotate = Str(text, '$');
  s.pal_every = Str(text, 'u');
  s.palette_file = Str(text, '&');
  s.palette_from_file = !s.palette_file.empty();
  const int d = Num(text, 'd', 0);
  s.system_colours = (d >= 0 && d <= 2) ? d : 0;
  const int t = Num(text, 't', 0);
  s.halftoning = (t >= 0 && t <= 2) ? t : 0;
  int z = Num(text, 'z', 0);
  GetSwitch(text, 'z');  // "/z" without digits is 0
  s.scaling_type = ReadScalingType(z, 200);
  // After the scaling part is gone, 0 means no palette and 1 to 3 a palette with eight-bit choice
  // 0, 1 or 2. A full value of 203 is low scaling with choice 2.
  s.palette = z != 0;
  s.eight_bit = z == 2 ? 1 : z == 3 ? 2 : 0;
  return s;
}

std::string ConvSettings::ToSwitchText() const {
  std::string out;
  PutFlag(out, 'o', overwrite);
  Put(out, 'f', force_rate);
  Put(out, 'a', adjust_rate);
  Put(out, 's', start);
  Put(out, 'e', end);
  PutGeometry(out, geometry);
  PutAdjust(out, adjust);
  PutFlag(out, 'v', !video);
  Put(out, 'j', input_start_ms);
  Put(out, 'k', input_end_ms);
  Put(out, 'm', skip_bytes);
  Put(out, 'r', rate);
  PutFormat(out, to_format);
  Put(out, 'g', override_rate);
  if (as_format >= 1 && as_format <= 4) PutNum(out, 'l', as_format);
  // With audio on and an empty track, no switch is written, and that reads back as the same state.
  if (audio)
    Put(out, 'n', track);
  else
    out += " /n-1";
  Put(out, 'q', pal_use);
  Put(out, 'i', pal_begin);
  Put(out, '$', pal_rotate);
  Put(out, 'u', pal_every);
  if (palette_from_file) PutPath(out, '&', palette_file);
  if (system_colours == 1 || system_colours == 2) PutNum(out, 'd', system_colours);
  // Halftoning depends on the palette, so a choice left over from when the palette was on stays
  // out of the text.
  if (palette && (halftoning == 1 || halftoning == 2)) PutNum(out, 't', halftoning);
  // The + 1 keeps a palette with eight-bit choice 0 apart from no palette at all.
  const int z = (palette ? eight_bit + 1 : 0) + scaling_type * 100;
  if (z) PutNum(out, 'z', z);
  return out;
}

int ConvOutputKind(int type, const ConvSettings& s) {
  // Relies on the order of OutputKind: type 1 lands on kKindAvi, 2 on kKindWav, 3 on kKindFlc. New
  // kinds in that stretch of the enum would shift the result.
  if (type > 0 && type < kConvOutputTypes) return type + 2;
  // Type 0, or one out of range, is decided by the settings: WAV only when there is audio and no
  // video.
  return (!s.audio || s.video) ? kKindAvi : kKindWav;
}

void ApplyOutputType(ConvSettings& s, int type) {
  // Makes the settings agree with the chosen type. AVI (1) needs video and leaves audio as it was,
  // WAV (2) is sound alone, and from 3 on the outputs are pictures without sound. Type 0 changes
  // nothing.
  if (type == 1 || type > 2) s.video = true;
  if (type >= 3) s.audio = false;
  if (type == 2) {
    s.video = false;
    s.audio = true;
  }
  // FLC and GIF hold palette pictures, so the palette goes on; it is not switched off again for
  // other types.
  if (type == 3 || type == 5) s.palette = true;
}

std::string ConvOutputName(const std::string& output, const std::string& input, int kind) {
  std::string name = output;
  const size_t file = FilePartStart(name);
  if (name.size() >= file + 4) {
    std::string head = name.substr(file, 4);
    for (char& c : head) c = UpperAscii(c);
    // Takes off an earlier prefix, in any letter case, so that repeated type changes do not stack
    // "New_New_".
    if (head == "NEW_") name.erase(file, 4);
  }
  const size_t dot = FindExtension(input);
  name.resize(FindExtension(name));
  // The input's extension goes back on so that MakeOutputName can see a clash with the source. For
  // input "clip.avi", "New_clip.avi" becomes "clip.wav" for WAV, and "clip.wav" becomes
  // "New_clip.avi" again for AVI.
  name += input.substr(dot);
  return MakeOutputName(name, kind);
}

// --- players ----------------------------------------------------------------------------------

VornPlaySettings VornPlaySettings::FromSwitchText(std::string text) {
  VornPlaySettings s;
  s.loop_count = LoopValue(text, 'l', s.loop);
  s.rate_value = LoopValue(text, 'f', s.rate);
  s.summary = GetSwitch(text, 's');
  s.statistics = GetSwitch(text, 'q');
  s.no_skip = GetSwitch(text, 'n');
  s.no_pause = GetSwitch(text, 'j');
  s.preload = GetSwitch(text, 'p');
  s.single_thread_io = GetSwitch(text, 'k');
  s.no_fill = GetSwitch(text, 'g');
  s.clear_black = GetSwitch(text, 'r');
  s.hide_cursor = GetSwitch(text, 'c');
  s.wave_out = GetSwitch(text, 'z');
  const int i = Num(text, 'i', 0);
  // The hundreds mean on top and the last two digits are the border: 101 is on top with border 1.
  // Borders above 2 become 0.
  s.on_top = i / 100 != 0;
  s.border = (i % 100 >= 0 && i % 100 <= 2) ? i % 100 : 0;
  s.x = Str(text, 'x');
  s.y = Str(text, 'y');
  s.w = Str(text, 'w');
  int a = Num(text, 'a', 0);
  if (a < 0) a = 0;
  // 1000 and 100 each stand for one bit of planes and are taken off in turn, largest first,
  // leaving the scaling mode. 1103 gives planes 3 and scaling 3; a mode above 7 becomes 0.
  if (a >= 1000) {
    s.planes |= 2;
    a -= 1000;
  }
  if (a >= 100) {
    s.planes |= 1;
    a -= 100;
  }
  s.scaling = a % 100 <= 7 ? a % 100 : 0;
  s.h = Str(text, 'h');
  s.read_ahead = Str(text, 'e');
  s.read_speed = Str(text, 'm');
  s.track = Str(text, 't');
  const int u = Num(text, 'u', 0);
  // One bit for each key: 5 turns on pause and cancel but not skip.
  s.key_pause = u & 1;
  s.key_skip = u & 2;
  s.key_cancel = u & 4;
  const int d = Num(text, 'd', 0);
  // The last two digits are the screen mode and the hundreds the depth: 308 is mode 8 at depth 3.
  // Each is checked by itself, so a bad one does not reset the other.
  s.full_screen = (d % 100 >= 0 && d % 100 <= 13) ? d % 100 : 0;
  s.depth = (d / 100 >= 0 && d / 100 <= 6) ? d / 100 : 0;
  const int b = Num(text, 'b', 0);
  s.blitting = (b >= 0 && b <= 10) ? b : 0;
  return s;
}

std::string VornPlaySettings::ToSwitchText() const {
  std::string out;
  PutLoop(out, 'l', loop, loop_count);
  PutLoop(out, 'f', rate, rate_value);
  PutFlag(out, 's', summary);
  PutFlag(out, 'q', statistics);
  PutFlag(out, 'n', no_skip);
  PutFlag(out, 'j', no_pause);
  PutFlag(out, 'p', preload);
  PutFlag(out, 'k', single_thread_io);
  PutFlag(out, 'g', no_fill);
  PutFlag(out, 'r', clear_black);
  PutFlag(out, 'c', hide_cursor);
  PutFlag(out, 'z', wave_out);
  const int i = border + (on_top ? 100 : 0);
  if (i) PutNum(out, 'i', i);
  Put(out, 'x', x);
  Put(out, 'y', y);
  Put(out, 'w', w);
  const int a = scaling + ((planes & 1) ? 100 : 0) + ((planes & 2) ? 1000 : 0);
  if (a) PutNum(out, 'a', a);
  Put(out, 'h', h);
  Put(out, 'e', read_ahead);
  Put(out, 'm', read_speed);
  Put(out, 't', track);
  const int u = (key_pause ? 1 : 0) + (key_skip ? 2 : 0) + (key_cancel ? 4 : 0);
  if (u) PutNum(out, 'u', u);
  // Depth has no effect on the text without a full-screen mode.
  if (full_screen != 0) PutNum(out, 'd', full_screen + 100 * depth);
  if (blitting != 0) PutNum(out, 'b', blitting);
  return out;
}

namespace {
// Switch value for each border index; the chain of tests on style in FromSwitchText is its
// inverse, and the two must agree.
constexpr int kFlimbBorderValue[4] = {0, 3, 2, 4};
}

FlimbPlaySettings FlimbPlaySettings::FromSwitchText(std::string text) {
  FlimbPlaySettings s;
  s.loop_count = LoopValue(text, 'l', s.loop);
  s.rate_value = LoopValue(text, 'f', s.rate);
  s.summary = GetSwitch(text, 's');
  s.frame_numbers = GetSwitch(text, 'q');
  s.no_skip = GetSwitch(text, 'n');
  s.no_pause = GetSwitch(text, 'j');
  s.preload = GetSwitch(text, 'p');
  s.fill_read_ahead = GetSwitch(text, 'g');
  s.direct_sound = GetSwitch(text, 'z');
  s.sound_only = GetSwitch(text, 'o');
  const int i = Num(text, 'i', 0);
  // Decimal digits again: 1103 hides the cursor, stays on top and has style 3, which is border
  // index 1.
  s.hide_cursor = (i / 1000) % 10 != 0;
  s.on_top = (i / 100) % 10 != 0;
  const int style = i % 100;
  s.border = style == 4 ? 3 : style == 2 ? 2 : style == 3 ? 1 : 0;
  s.x = Str(text, 'x');
  s.y = Str(text, 'y');
  s.w = Str(text, 'w');
  s.h = Str(text, 'h');
  s.read_ahead = Str(text, 'e');
  s.read_speed = Str(text, 'm');
  s.tracks = Str(text, 't');
  const int u = Num(text, 'u', 0);
  s.key_pause = u & 1;
  s.key_skip = u & 2;
  s.key_cancel = u & 4;
  const int d = Num(text, 'd', 0);
  s.resolution = (d >= 0 && d <= 4) ? d : 0;
  const int r = Num(text, 'r', 0);
  s.palette = (r >= 0 && r <= 2) ? r : 0;
  const int a = Num(text, 'a', 0);
  s.height_scale = (a >= 0 && a <= 3) ? a : 0;
  const int v = Num(text, 'v', 0);
  // The low seven bits are the blitting mode, and modes above 4 become 0.
  s.blitting = (v & 0x7f) <= 4 ? (v & 0x7f) : 0;
  // Bits 0x80 and 0x100 hold the zoom as 0 to 2, and both together mean no acceleration. 258
  // (0x102) is blitting 2 with zoom 2; 387 (0x183) is blitting 3 without acceleration.
  if ((v & 0x180) == 0x180) {
    s.no_acceleration = true;
    s.zoom = 0;
  } else {
    s.zoom = (v & 0x180) / 128;
  }
  return s;
}

std::string FlimbPlaySettings::ToSwitchText() const {
  std::string out;
  PutLoop(out, 'l', loop, loop_count);
  PutLoop(out, 'f', rate, rate_value);
  PutFlag(out, 's', summary);
  PutFlag(out, 'q', frame_numbers);
  PutFlag(out, 'n', no_skip);
  PutFlag(out, 'j', no_pause);
  PutFlag(out, 'p', preload);
  PutFlag(out, 'g', fill_read_ahead);
  PutFlag(out, 'z', direct_sound);
  PutFlag(out, 'o', sound_only);
  // The range check keeps a bad border from reading outside the table; it counts as 0.
  const int i = kFlimbBorderValue[(border >= 0 && border <= 3) ? border : 0] + (on_top ? 100 : 0) +
                (hide_cursor ? 1000 : 0);
  if (i) PutNum(out, 'i', i);
  Put(out, 'x', x);
  Put(out, 'y', y);
  Put(out, 'w', w);
  Put(out, 'h', h);
  Put(out, 'e', read_ahead);
  Put(out, 'm', read_speed);
  Put(out, 't', tracks);
  const int u = (key_pause ? 1 : 0) + (key_skip ? 2 : 0) + (key_cancel ? 4 : 0);
  if (u) PutNum(out, 'u', u);
  if (resolution) PutNum(out, 'd', resolution);
  if (palette) PutNum(out, 'r', palette);
  if (height_scale) PutNum(out, 'a', height_scale);
  // No acceleration takes the place of the zoom, as they share the same bits. Blitting must stay
  // below 0x80 for the parts not to run into each other.
  const int v = blitting | (no_acceleration ? 0x180 : zoom * 128);
  if (v) PutNum(out, 'v', v);
  return out;
}

}  // namespace jexvideo
