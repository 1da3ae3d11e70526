// The fuzz target's seeds in fuzz/corpus/flimber/ are builder files: they must keep opening
// and decoding cleanly. With JEX_WRITE_FLIMBER_CORPUS=<folder> the seeds are written anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "tests/flimber/flimber_test_util.h"

using namespace flimber_builder;

namespace {

// Builds small movies in memory and runs them through the reader. Seed turns a parameter set into
// file bytes, Seeds names five such sets, and the test decodes each one completely, then opens the
// committed file of the same name. Pixels and sound come from a generator with a fixed seed, so
// reordering its calls changes the files.
std::vector<uint8_t> Seed(uint32_t w, uint32_t h, bool flm4, uint32_t flags, uint32_t frames, uint32_t track_word,
                          int audio_kind, uint32_t seed) {
  std::mt19937 rng(seed);
  VideoCoder coder(w, h, flm4);
  File f;
  f.flags = flags;
  f.track_words[0] = track_word;
  std::vector<uint8_t> prev, pal(768, 0);
  for (uint32_t k = 0; k < frames; ++k) {
    std::vector<uint8_t> pic(size_t(w) * h);
    // A pattern of 0 to 4 that shifts with the frame, plus noise below 60 on about one pixel in
    // nine, so values stay at 63 or less.
    for (size_t i = 0; i < pic.size(); ++i) pic[i] = uint8_t((i / 7 + k * 3) % 5 + (rng() % 9 == 0 ? rng() % 60 : 0));
    // The first frame has no predecessor and is coded without one; prev may change only after this
    // call.
    coder.Add(pic, prev.empty() ? nullptr : &prev);
    prev = pic;
    Frame fr;
    if (k % 2 == 0) {
      std::vector<uint8_t> next = RandomPalette(seed + k);
      // The first 384 bytes are 128 entries of three bytes; carrying them over means only entries
      // 128 to 255 differ between the two palettes.
      std::copy(pal.begin(), pal.begin() + 384, next.begin());
      fr.palette_chunk = PaletteChunk(pal.data(), next.data());
      pal = next;
    }
    std::vector<uint8_t> pcm(64 + rng() % 64);
    for (auto& b : pcm) b = uint8_t(128 + rng() % 16);
    // Rounds down to whole 16-bit stereo sample pairs of 4 bytes, for example 101 to 100; mono is
    // cut the same way.
    if (track_word & FLIMB_TRACK_16BIT) pcm.resize(pcm.size() / 4 * 4);
    const bool stereo = track_word & FLIMB_TRACK_STEREO, sixteen = track_word & FLIMB_TRACK_16BIT;
    if (audio_kind == 1) fr.audio[0] = RawChunk(pcm);
    if (audio_kind == 2) fr.audio[0] = CompressedChunk(uint32_t(pcm.size()), DpcmBody(pcm, stereo, sixteen));
    if (audio_kind == 3) {
      // The low 24 bits hold the sample rate; the track flags lie above them.
      const uint32_t rate = track_word & 0xFFFFFF;
      const auto blocks = EncodeAudioBlocks(rate, stereo ? 2 : 1, true, pcm, 1);
      fr.audio[0] = CompressedChunk(AudioBlockYield(rate, stereo ? 2 : 1, true), blocks[0]);
    }
    f.frames.push_back(fr);
  }
  std::vector<std::vector<uint8_t>> videos;
  coder.Finish(&f, &videos);
  // Finish delivers the video data only after every picture was added, so the frames are stored
  // without it first and filled in by index here.
  for (uint32_t k = 0; k < frames; ++k) f.frames[k].video = videos[k];
  return Build(f);
}

// The names double as file names in the corpus folder, so renaming an entry means renaming its
// file.
std::vector<std::pair<std::string, std::vector<uint8_t>>> Seeds() {
  return {
      {"plain_raw8", Seed(32, 16, false, 0, 3, 11025, 1, 1)},
      {"flm4_ring_dpcm16s", Seed(24, 16, true, 1, 4, 22050 | FLIMB_TRACK_COMPRESSED | FLIMB_TRACK_16BIT | FLIMB_TRACK_STEREO, 2, 2)},
      {"interlaced_dpcm8", Seed(16, 8, true, 2, 3, 8000 | FLIMB_TRACK_COMPRESSED, 2, 3)},
      {"doubled_blocks", Seed(16, 8, false, 4, 2, 16000 | FLIMB_TRACK_COMPRESSED | FLIMB_TRACK_16BIT | FLIMB_TRACK_DCT_VARIANT, 3, 4)},
      {"streamed", Seed(160, 64, true, 0, 4, 0, 0, 5)},
  };
}

TEST(FlimberCorpusTest, SeedsOpenAndDecode) {
  const char* write_to = std::getenv("JEX_WRITE_FLIMBER_CORPUS");
  for (const auto& [name, bytes] : Seeds()) {
    if (write_to) {
      std::ofstream out(std::filesystem::path(write_to) / name, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ReaderPtr r = OpenBytes(bytes);
    ASSERT_TRUE(r) << name;
    // Sized from the opened header, as row modes change the height: doubled_blocks is coded as
    // 16x8 but reports 16 rows, so it needs 256 bytes.
    std::vector<uint8_t> out(size_t(r->header.width) * r->header.height);
    ASSERT_TRUE(FlimbSetOutputBuffer(r.get(), 0, 0, r->header.width, out.data(), out.size()).ok());
    for (uint64_t i = 0; i < r->entryCount; ++i, FlimbAdvance(r.get())) {
      EXPECT_TRUE(FlimbDecodeFrame(r.get()).ok()) << name << " " << i;
      std::vector<uint8_t> pcm(FlimbTrackAudioRoom(r.get(), FlimbTrackBit(0)));
      // The "streamed" seed has track word 0 and no sound, so expecting bytes from it would fail.
      if (r->header.trackWords[0]) {
        EXPECT_GT(FlimbReadTrackAudio(FlimbTrackBit(0), r.get(), pcm.data(), pcm.size()), 0u);
      }
    }
    EXPECT_EQ(r->readError, 0u) << name;
  }
  // The committed seeds are these files.
  const std::string dir = std::string(std::getenv("JEX_SOURCE_DIR") ? std::getenv("JEX_SOURCE_DIR") : ".") +
                          "/fuzz/corpus/flimber";
  for (const auto& [name, bytes] : Seeds()) {
    const std::vector<uint8_t> committed = ReadFile(dir + "/" + name);
    EXPECT_FALSE(committed.empty()) << name;
    ReaderPtr r = OpenBytes(committed);
    EXPECT_TRUE(r) << name;
  }
}

}  // namespace
