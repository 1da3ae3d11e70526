// Readers and encoders share no state: several run on separate threads at once with the same
// results as alone (run under ThreadSanitizer as well).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

#include "jex_flimber.h"
#include "tests/flimber/flimber_test_util.h"

using namespace flimber_builder;

namespace {

// A movie with noisy pictures and a DPCM track; returns the bytes and what each frame decodes to.
std::vector<uint8_t> NoisyMovie(std::vector<std::vector<uint8_t>>* pictures, std::vector<std::vector<uint8_t>>* pcm) {
  std::mt19937 rng(3);
  VideoCoder coder(64, 32, true);
  File f;
  f.track_words[1] = 22050 | FLIMB_TRACK_COMPRESSED | FLIMB_TRACK_16BIT;
  for (int k = 0; k < 6; ++k) {
    std::vector<uint8_t> pic(64 * 32);
    for (auto& p : pic) p = uint8_t(rng() % 6);
    coder.Add(pic, nullptr);
    pictures->push_back(pic);
    std::vector<uint8_t> s(2000);
    for (auto& b : s) b = uint8_t(rng());
    pcm->push_back(s);
    f.frames.emplace_back();
    f.frames.back().audio[1] = CompressedChunk(uint32_t(s.size()), DpcmBody(s, false, true));
  }
  std::vector<std::vector<uint8_t>> videos;
  coder.Finish(&f, &videos);
  for (int k = 0; k < 6; ++k) f.frames[k].video = videos[k];
  return Build(f);
}

TEST(FlimberThreadsTest, ReadersAndEncodersOnSeparateThreads) {
  std::vector<std::vector<uint8_t>> pictures, pcm;
  const std::vector<uint8_t> bytes = NoisyMovie(&pictures, &pcm);
  const std::string path = WriteTemp(bytes, "threads");
  constexpr int kThreads = 4;
  int failures[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto opened = FlimbOpen(FlimbSource::Name(path.c_str()));
      if (!opened) {
        ++failures[t];
        return;
      }
      FlimbReader* r = *opened;
      std::vector<uint8_t> out(64 * 32);
      if (!FlimbSetOutputBuffer(r, 0, 0, 64, out.data(), out.size()).ok()) ++failures[t];
      std::vector<uint8_t> audio(4096);
      for (int i = 0; i < 30; ++i) {
        const int k = i % 6;
        if (!FlimbDecodeFrame(r).ok() || out != pictures[k]) ++failures[t];
        const uint32_t n = FlimbReadTrackAudio(FlimbTrackBit(1), r, audio.data(), audio.size());
        if (n != pcm[k].size() || std::memcmp(audio.data(), pcm[k].data(), n) != 0) ++failures[t];
        FlimbAdvance(r);
      }
      FlimbClose(r);
      // A Huffman encoder of this thread's own.
      HuffEncoder* e = HuffOpen(0);
      for (uint32_t v = 0; v < 5000; ++v) HuffAddStat(e, (v * 7919u + uint32_t(t)) % 3000);
      if (HuffStartEncode(e) <= 0) ++failures[t];
      HuffClose(e);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
