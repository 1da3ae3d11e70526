// Each dialog's settings record: stored switch text to controls and back.
#include "programs/jexvideo/settings.h"

#include "programs/jexvideo/naming.h"

#include <gtest/gtest.h>

namespace jexvideo {
namespace {

struct RoundTrip {
  const char* stored;
  const char* saved;  // what the dialog writes back untouched
};

TEST(VornComp, StoredTextsLoadAndSaveAgain) {
  const RoundTrip cases[] = {
      // Defaults fill the rate, peak, audio level and preview edits.
      {"", " /d400000 /m3.0 /l4 /p8"},
      {"/d150", " /d150 /m3.0 /l4 /p8"},
      {"/d500000 /m2.5", " /d500000 /m2.5 /l4 /p8"},
      {"/m90000", " /d400000 /m90000 /l4 /p8"},
      {"/l-1 /o", " /d400000 /m3.0 /o /l-1 /p8"},
      {"/;2", " /d400000 /m3.0 /l4 /p8 /;2"},
      {"/;8", " /d400000 /m3.0 /l4 /p8 /;8"},
      {"/z1100 /i103", " /d400000 /m3.0 /l4 /p8 /z1100 /i103"},
      {"/i7", " /d400000 /m3.0 /l4 /p8"},  // list entry past the end: the first entry
      {"/b16 /c2 /r22050", " /d400000 /m3.0 /l4 /p8 /r22050 /b16 /c2"},
      {"/c2", " /d400000 /m3.0 /l4 /p8 /b8 /c2"},
      {"/b32", " /d400000 /m3.0 /l4 /p8 /b16 /c2"},  // outside the group: clamped to it
      {"/x10 /y20 /w300 /h200 /(640 /)480 /s5 /e50 /{30 /}10 /[110 /]1.2 /:50 /~3 /f25 /a30 /j40 /k100",
       " /d400000 /m3.0 /l4 /p8 /{30 /}10 /[110 /]1.2 /:50 /~1 /f25 /a30 /j40 /k100 /x10 /y20 /w300 /h200 /(640 /)480 "
       "/s5 /e50"},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string saved = VornCompSettings::FromSwitchText(c.stored).ToSwitchText();
    EXPECT_EQ(c.saved, saved);
    EXPECT_EQ(saved, VornCompSettings::FromSwitchText(saved).ToSwitchText());  // stable
  }
}

TEST(VornComp, ControlsFromStoredText) {
  VornCompSettings s = VornCompSettings::FromSwitchText("/d150 /m2.5");
  EXPECT_FALSE(s.rate_in_bytes);
  EXPECT_EQ("150", s.rate_percent);
  EXPECT_TRUE(s.peak_multiple);
  EXPECT_EQ("2.5", s.peak_times);
  s = VornCompSettings::FromSwitchText("/d500000 /m90000");
  EXPECT_TRUE(s.rate_in_bytes);
  EXPECT_EQ("500000", s.rate_bytes);
  EXPECT_FALSE(s.peak_multiple);
  EXPECT_EQ("90000", s.peak_bytes);
  // Empty edits write nothing (a bare "/d" would reach the tool unconsumed).
  s.rate_bytes.clear();
  s.peak_bytes = " ";
  s.preview.clear();
  s.audio_level.clear();
  EXPECT_EQ("", s.ToSwitchText());
  // Odd wins over Even; Blended alone writes 8; none is possible.
  VornCompSettings d;
  d.preview.clear();
  d.audio_level.clear();
  d.adjust.lines = {true, true, false};
  EXPECT_EQ(" /;2", d.ToSwitchText());
  d.adjust.lines = {false, false, true};
  EXPECT_EQ(" /;8", d.ToSwitchText());
  d.adjust.lines = {};
  EXPECT_EQ("", d.ToSwitchText());
  // A value typed with a blank or a "/" cannot smuggle another switch.
  d.force_rate = "25 /o";
  d.key_every = "5/o";
  EXPECT_EQ("", d.ToSwitchText());
}

TEST(FlimbComp, StoredTextsLoadAndSaveAgain) {
  const RoundTrip cases[] = {
      {"/l104", " /n250000 /m3.0 /l104 /v8"},
      {"", " /n250000 /m3.0 /l0 /v8"},
      {"/n0 /l-1", " /n0 /m3.0 /l-1 /v8"},
      {"/n90", " /n90 /m3.0 /l0 /v8"},
      {"/l207", " /n250000 /m3.0 /l107 /v8"},
      {"/p2 /&\"my pal.act\" /d2 /t1 /z203", " /n250000 /m3.0 /l0 /v8 /p2 /&\"my pal.act\" /d2 /t1 /z203"},
      {"/z102", " /n250000 /m3.0 /l0 /v8 /z102"},
      {"/q200 /i16 /$8 /u10 /b8 /c1", " /n250000 /m3.0 /l0 /v8 /b8 /c1 /q200 /i16 /$8 /u10"},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string saved = FlimbCompSettings::FromSwitchText(c.stored).ToSwitchText();
    EXPECT_EQ(c.saved, saved);
    EXPECT_EQ(saved, FlimbCompSettings::FromSwitchText(saved).ToSwitchText());
  }
  FlimbCompSettings s = FlimbCompSettings::FromSwitchText("/l104 /&\"pal.act\"");
  EXPECT_TRUE(s.vorn_audio);
  EXPECT_EQ("4", s.audio_level);
  EXPECT_TRUE(s.palette_from_file);
  EXPECT_EQ("pal.act", s.palette_file);
  // Level 7 with Vorn audio: 107; an empty level is 4.
  s.audio_level = "7";
  EXPECT_NE(std::string::npos, s.ToSwitchText().find(" /l107"));
  s.audio_level = "";
  EXPECT_NE(std::string::npos, s.ToSwitchText().find(" /l104"));
  // A palette file name that holds a quote is not written.
  s.palette_file = "a\"b.act";
  EXPECT_EQ(std::string::npos, s.ToSwitchText().find("/&"));
}

TEST(Mixers, StoredTextsLoadAndSaveAgain) {
  struct Case {
    bool flimber;
    const char* stored;
    const char* saved;
  } cases[] = {
      {false, "", " /l4"},
      {false, "/o /p /l6 /t2 /f29.97 /n-500 /r22050 /b16 /c1 /d11025 /s10 /e900 /i1 /k44 /y5",
       " /o /p /l6 /t2 /f29.97 /n-500 /r22050 /b16 /c1 /d11025 /s10 /e900 /i1 /k44 /y5"},
      {true, "/l104", " /l104"},
      {true, "", " /l0"},
      {true, "/l7 /b8 /c2", " /l7 /b8 /c2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(c.saved, MixSettings::FromSwitchText(c.stored, c.flimber).ToSwitchText());
  }
  // An empty level: nothing for Vorn, 4 (104 with Vorn audio) for Flimber.
  MixSettings v = MixSettings::FromSwitchText("", false);
  v.level.clear();
  EXPECT_EQ("", v.ToSwitchText());
  MixSettings f = MixSettings::FromSwitchText("/l104", true);
  f.level.clear();
  EXPECT_EQ(" /l104", f.ToSwitchText());
  f.vorn_audio = false;
  EXPECT_EQ(" /l4", f.ToSwitchText());
}

TEST(Converter, StoredTextsLoadAndSaveAgain) {
  const RoundTrip cases[] = {
      {"/z", ""},  // the profile's first value: true colour, existing palette, written as nothing
      {"/n-1", " /n-1"},
      {"/n2", " /n2"},
      {"/v /z2 /t2 /d1", " /v /d1 /t2 /z2"},
      {"/z203", " /z203"},
      {"/z100", " /z100"},  // medium quality, true colour
      {"/l3 /g8000 /b8 /c2 /r11025", " /r11025 /b8 /c2 /g8000 /l3"},
      {"/q100 /&\"p.act\"", " /q100 /&\"p.act\""},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(c.saved, ConvSettings::FromSwitchText(c.stored).ToSwitchText());
  }
  ConvSettings s = ConvSettings::FromSwitchText("/z");
  EXPECT_FALSE(s.palette);
  EXPECT_EQ(0, s.eight_bit);
  // With 256 colours off neither "/t" nor the palette part of "/z" is written; "/d" and the
  // palette entries still are.
  s.halftoning = 1;
  s.eight_bit = 2;
  s.system_colours = 2;
  s.pal_use = "64";
  EXPECT_EQ(" /q64 /d2", s.ToSwitchText());
  s.palette = true;
  EXPECT_EQ(" /q64 /d2 /t1 /z3", s.ToSwitchText());
  // A set "Convert Audio" with an empty track writes nothing for /n.
  s = ConvSettings::FromSwitchText("");
  EXPECT_TRUE(s.audio);
  EXPECT_EQ("", s.ToSwitchText());
}

TEST(Converter, OutputTypesSwitchTheConversionAndTheName) {
  ConvSettings s = ConvSettings::FromSwitchText("/z");
  ApplyOutputType(s, 2);  // WAV: video off, audio on
  EXPECT_FALSE(s.video);
  EXPECT_TRUE(s.audio);
  EXPECT_EQ(kKindWav, ConvOutputKind(2, s));
  EXPECT_EQ(kKindWav, ConvOutputKind(0, s));  // the default follows: only audio
  ApplyOutputType(s, 5);  // GIF: video on, audio off, 256 colours
  EXPECT_TRUE(s.video);
  EXPECT_FALSE(s.audio);
  EXPECT_TRUE(s.palette);
  EXPECT_EQ(kKindGif, ConvOutputKind(5, s));
  EXPECT_EQ(kKindAvi, ConvOutputKind(0, s));
  // a.avi to AVI proposes New_a.avi; switching to BMP proposes a.bmp, and back again.
  EXPECT_EQ("New_a.avi", ConvOutputName("a.avi", "a.avi", kKindAvi));
  EXPECT_EQ("a.bmp", ConvOutputName("New_a.avi", "a.avi", kKindBmp));
  EXPECT_EQ("New_a.avi", ConvOutputName("a.bmp", "a.avi", kKindAvi));
  EXPECT_EQ("out/clip.wav", ConvOutputName("out/new_clip.avi", "clip.vrn", kKindWav));
  EXPECT_EQ("shot.avi", ConvOutputName("shot.avi", "shot??.tga*1-40", kKindAvi));
}

TEST(Players, StoredTextsLoadAndSaveAgain) {
  const RoundTrip vorn[] = {
      {"/l", " /l"},
      {"/l3 /f", " /l3 /f"},
      {"/s /q /n /j /p /k /g /r /c /z", " /s /q /n /j /p /k /g /r /c /z"},
      {"/a1107", " /a1107"},
      {"/d208", " /d208"},
      {"/d200", ""},  // depth without a mode: nothing
      {"/i102 /x5 /y6 /w7 /h8 /e9 /m300000 /t2 /u5 /b3", " /i102 /x5 /y6 /w7 /h8 /e9 /m300000 /t2 /u5 /b3"},
      {"/i7", ""},
  };
  for (const RoundTrip& c : vorn) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(c.saved, VornPlaySettings::FromSwitchText(c.stored).ToSwitchText());
  }
  VornPlaySettings v = VornPlaySettings::FromSwitchText("/l");
  EXPECT_TRUE(v.loop);
  EXPECT_EQ("", v.loop_count);
  v = VornPlaySettings{};
  v.planes = 3;
  v.scaling = 7;
  v.full_screen = 8;
  v.depth = 2;
  EXPECT_EQ(" /a1107 /d208", v.ToSwitchText());

  const RoundTrip flimber[] = {
      {"", ""},
      {"/i1104", " /i1104"},
      {"/i3 /d2 /r1 /a3", " /i3 /d2 /r1 /a3"},
      {"/v386", " /v386"},  // no blit acceleration with style 2
      {"/v258", " /v258"},  // smoothed zoom
      {"/o /q /z /g /l2", " /l2 /q /g /z /o"},
  };
  for (const RoundTrip& c : flimber) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(c.saved, FlimbPlaySettings::FromSwitchText(c.stored).ToSwitchText());
  }
  FlimbPlaySettings f = FlimbPlaySettings::FromSwitchText("/v386");
  EXPECT_TRUE(f.no_acceleration);
  EXPECT_EQ(0, f.zoom);
  EXPECT_EQ(2, f.blitting);
  f = FlimbPlaySettings::FromSwitchText("/i1104");
  EXPECT_TRUE(f.hide_cursor);
  EXPECT_TRUE(f.on_top);
  EXPECT_EQ(3, f.border);
}

}  // namespace
}  // namespace jexvideo
