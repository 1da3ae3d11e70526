// SFile over lists and patterns of still images: an entry whose leading bytes show a still is
// passed over without a GStreamer pipeline, so GStreamer is never started in this process,
// while sound among the stills still plays.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex_sound.h"
#include "tests/support/media_files.h"
#include "tests/support/media_tools.h"

namespace {

using media_test::Messages;
using media_test::TempDir;

std::vector<uint8_t> ReadAll(SFile* s) {
  std::vector<uint8_t> out, buf(4096);
  for (int guard = 0; guard < 100000 && !s->atEnd; ++guard) {
    const uint32_t n = SFileGet(s, buf.data(), uint32_t(buf.size()));
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

// A 16-bit mono WAVE at 8000 Hz holding `pcm`.
std::vector<uint8_t> Wave(const std::vector<uint8_t>& pcm) {
  std::vector<uint8_t> v;
  auto put = [&](uint32_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) v.push_back(uint8_t(x >> (8 * i)));
  };
  auto tag = [&](const char* t) { v.insert(v.end(), t, t + 4); };
  tag("RIFF");
  put(uint32_t(36 + pcm.size()), 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(8000, 4);
  put(16000, 4);
  put(2, 2);
  put(16, 2);
  tag("data");
  put(uint32_t(pcm.size()), 4);
  v.insert(v.end(), pcm.begin(), pcm.end());
  return v;
}

TEST(SFileStills, StillsAreSkippedWithoutAPipeline) {
  const std::string convert = jex::test::FindTool("convert");
  if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert missing";
  TempDir dir;
  // One still of each format with a signature, made by ImageMagick, copied to many names.
  const std::vector<std::string> kinds = {"png", "jpg", "gif", "bmp", "tif"};
  std::vector<std::vector<uint8_t>> stills;
  for (const std::string& k : kinds) {
    ASSERT_TRUE(jex::test::RunTool("convert", {"-size", "24x16", "gradient:red-blue", dir / ("one." + k)}, dir.path()))
        << k;
    stills.push_back(media_test::ReadFile(dir / ("one." + k)));
    ASSERT_GT(stills.back().size(), 16u) << k;
  }
  std::string list, mixed;
  for (int i = 0; i < 300; ++i) {
    const std::string name = dir / ("s" + std::to_string(i) + "." + kinds[i % kinds.size()]);
    ASSERT_TRUE(media_test::WriteFile(name, stills[i % kinds.size()]));
    list += name + "\n";
    if (i < 20) mixed += name + "\n";
  }
  for (int i = 1; i <= 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "p%03d.png", i);
    ASSERT_TRUE(media_test::WriteFile(dir / name, stills[0]));
  }
  std::vector<uint8_t> pcm(3000);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 7 + i / 256);
  ASSERT_TRUE(media_test::WriteFile(dir / "sound.wav", Wave(pcm)));
  mixed += dir / "sound.wav\n" + dir / "s1.jpg\n" + dir / "s2.gif\n";
  ASSERT_TRUE(media_test::WriteText(dir / "stills.lst", list));
  ASSERT_TRUE(media_test::WriteText(dir / "mixed.lst", mixed));

  Messages m;
  for (const std::string& name : {dir / "stills.lst", dir / "p???.png*1-100"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(SFileOpen(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, Messages::Callback), nullptr);
  }
  EXPECT_EQ(m.Count(MEDIA_MSG_ERROR, "No files in the list file."), 2u);
  EXPECT_EQ(SFileOpen((dir / "s0.png").c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, Messages::Callback), nullptr);
  EXPECT_EQ(m.Count(MEDIA_MSG_ERROR, "Error opening the audio input file."), 1u);
  EXPECT_FALSE(gst_is_initialized()) << "a pipeline was built for a still";

  SFile* s = SFileOpen((dir / "mixed.lst").c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, Messages::Callback);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->total, pcm.size());
  EXPECT_EQ(ReadAll(s), pcm);
  SFileClose(s);
  EXPECT_FALSE(gst_is_initialized()) << "a pipeline was built for a still";

  // A file of no known kind goes on to the GStreamer readers: the check above sees pipelines.
  std::vector<uint8_t> noise(4000);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 131 + 17);
  ASSERT_TRUE(media_test::WriteFile(dir / "noise.dat", noise));
  EXPECT_EQ(SFileOpen((dir / "noise.dat").c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr), nullptr);
  EXPECT_TRUE(gst_is_initialized());
}

}  // namespace
