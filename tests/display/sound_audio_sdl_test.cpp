// The SDL shims through SDL's "disk" audio driver, which writes every byte a device plays to a
// file: the file must hold exactly the bytes that were handed over. Also the shared gains.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/audio_device.h"
#include "tests/display/sound_fakes.h"
#include "vorn/playback/output/sound_dsound.h"

namespace {

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 7;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    b = uint8_t((x >> 24) | 1);  // never 0: silence cannot be mistaken for sound
  }
  return v;
}

bool WaitFor(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class DiskAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("JEX_BINARY_DIR");
    path_ = std::string(dir ? dir : ".") + "/sound_disk_" + std::to_string(::getpid()) + ".raw";
    std::remove(path_.c_str());
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path_.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    system_ = jex::CreateSdlAudioSystem();
    if (!system_) GTEST_SKIP() << "SDL has no disk audio driver here";
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // Closes the device (the driver then closes its file) and reads what was written.
  std::vector<uint8_t> Written() {
    system_.reset();
    std::ifstream in(path_, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  std::string path_;
  std::unique_ptr<jex::AudioSystem> system_;
};

// Buffers handed over while paused play back to back once resumed, then silence follows.
TEST_F(DiskAudio, QueuedDeviceWritesWhatWasHandedOver) {
  jex::AudioFormat f{22050, 16, 2};
  auto d = system_->OpenQueued(f, 16, 5536);
  ASSERT_NE(d, nullptr);
  d->Pause(true);
  std::vector<uint8_t> fed;
  for (uint32_t slot = 0; slot < 6; ++slot) {
    uint32_t length = slot == 5 ? 1000 : 5536;  // a short last buffer
    auto bytes = Pattern(length, slot + 1);
    ASSERT_TRUE(d->Write(slot, bytes.data(), length));
    EXPECT_FALSE(d->Done(slot));
    fed.insert(fed.end(), bytes.begin(), bytes.end());
  }
  EXPECT_FALSE(d->Write(0, fed.data(), 16)) << "a queued slot was handed over again";
  d->Pause(false);
  ASSERT_TRUE(WaitFor([&] {
    for (uint32_t s = 0; s < 6; ++s)
      if (!d->Done(s)) return false;
    return true;
  }));
  // Slot 0 again, after the others.
  auto again = Pattern(400, 99);
  ASSERT_TRUE(d->Write(0, again.data(), 400));
  ASSERT_TRUE(WaitFor([&] { return d->Done(0); }));
  fed.insert(fed.end(), again.begin(), again.end());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  d.reset();
  auto file = Written();
  auto at = std::find_if(file.begin(), file.end(), [](uint8_t b) { return b != 0; });
  ASSERT_NE(at, file.end()) << "nothing audible was written";
  // Everything before the sound is silence; the sound is the first 6 buffers contiguous.
  size_t start = size_t(at - file.begin());
  ASSERT_GE(file.size() - start, size_t(5 * 5536 + 1000));
  EXPECT_TRUE(std::equal(fed.begin(), fed.begin() + 5 * 5536 + 1000, at));
  // The late buffer shows up after some silence, once, and nothing plays twice.
  auto late = std::search(at + 5 * 5536 + 1000, file.end(), again.begin(), again.end());
  EXPECT_NE(late, file.end());
  size_t audible = size_t(std::count_if(file.begin(), file.end(), [](uint8_t b) { return b; }));
  EXPECT_EQ(audible, fed.size());
}

// The loop plays once round, wiping what it plays, so a second round is silent.
TEST_F(DiskAudio, LoopingDevicePlaysOnceRoundThenSilence) {
  jex::AudioFormat f{11025, 8, 1};
  auto d = system_->OpenLooping(f, 8192);
  ASSERT_NE(d, nullptr);
  auto bytes = Pattern(8192, 5);
  d->Write(6000, bytes.data(), 8192);  // wraps at the end
  std::vector<uint8_t> expect(bytes.begin() + 2192, bytes.end());  // from offset 0 on
  expect.insert(expect.end(), bytes.begin(), bytes.begin() + 2192);
  uint32_t play = 0, write = 0;
  d->GetCursors(&play, &write);
  EXPECT_EQ(play, 0u);
  EXPECT_EQ(write, 0u);
  ASSERT_TRUE(d->Play());
  // Wait for two rounds of the cursor.
  uint64_t travelled = 0;
  uint32_t last = 0;
  ASSERT_TRUE(WaitFor([&] {
    d->GetCursors(&play, &write);
    travelled += (play + 8192 - last) % 8192;
    last = play;
    return travelled > 2 * 8192;
  }));
  EXPECT_TRUE(d->Stop());
  EXPECT_FALSE(d->Playing());
  d.reset();
  auto file = Written();
  // Before Play the device wrote unsigned silence; then one round of the buffer.
  auto at = std::find_if(file.begin(), file.end(), [](uint8_t b) { return b != 0x80; });
  ASSERT_NE(at, file.end());
  ASSERT_GE(size_t(file.end() - at), expect.size());
  EXPECT_TRUE(std::equal(expect.begin(), expect.end(), at));
  EXPECT_TRUE(std::all_of(at + long(expect.size()), file.end(), [](uint8_t b) { return b == 0x80; }));
}

// A clip shorter than the looping buffer, fed through the back-end, reaches the file whole.
TEST_F(DiskAudio, ShortClipThroughTheLoopingBackEnd) {
  ASSERT_EQ(DirectSoundProvider(nullptr), DirectSoundTrackOpen);
  std::vector<uint8_t> clip = Pattern(26400, 7);  // 60 bytes short of the expected 26460
  {
    // 0.3 s movie at 10 fps: 3 frames, so the whole clip is past the drain frame.
    soundtest::MovieWithTrack m(DirectSoundTrackOpen, 22050, 16, 2, 3, 10, 1 << 16);
    ASSERT_TRUE(m.opened);
    m.Put(clip);
    m.Feed();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  auto file = Written();
  auto at = std::find_if(file.begin(), file.end(), [](uint8_t b) { return b != 0; });
  ASSERT_NE(at, file.end()) << "the clip was never played";
  ASSERT_GE(size_t(file.end() - at), clip.size());
  EXPECT_TRUE(std::equal(clip.begin(), clip.end(), at));
  EXPECT_TRUE(std::all_of(at + long(clip.size()), file.end(), [](uint8_t b) { return b == 0; }));
}

// Gains scale the samples the device plays (16.16; full leaves the bytes alone).
TEST(AudioGains, ScaleSamples) {
  struct Case {
    uint32_t bits, channels;
    jex::AudioGains gains;
    std::vector<uint8_t> in, out;
  } cases[] = {
      // 16-bit stereo: 1000 and -1000 at half on the left, full on the right.
      {16, 2, {0x8000, 0x10000}, {0xE8, 0x03, 0x18, 0xFC}, {0xF4, 0x01, 0x18, 0xFC}},
      // Right at a quarter: -32768 -> -8192, 32767 on the left untouched.
      {16, 2, {0x10000, 0x4000}, {0xFF, 0x7F, 0x00, 0x80}, {0xFF, 0x7F, 0x00, 0xE0}},
      // 8-bit mono: 0xC0 is 64 above silence; half gives 32 above.
      {8, 1, {0x8000, 0}, {0xC0, 0x80, 0x00}, {0xA0, 0x80, 0x40}},
      // Silent: every sample becomes silence.
      {8, 2, {0, 0}, {0xFF, 0x01}, {0x80, 0x80}},
      {16, 1, {0, 0x10000}, {0x34, 0x12}, {0x00, 0x00}},
      // Full leaves the bytes alone; gains above full are full.
      {16, 2, {0x10000, 0x20000}, {0x01, 0x80, 0xFF, 0x7F}, {0x01, 0x80, 0xFF, 0x7F}},
  };
  for (auto& c : cases) {
    std::vector<uint8_t> v = c.in;
    jex::ApplyAudioGains(v.data(), uint32_t(v.size()), {22050, c.bits, c.channels}, c.gains);
    EXPECT_EQ(v, c.out) << c.bits << "-bit " << c.channels << " ch";
  }
}

TEST(SdlAudio, RefusesBadFormats) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  auto system = jex::CreateSdlAudioSystem();
  if (!system) GTEST_SKIP() << "no SDL audio here";
  EXPECT_EQ(system->OpenQueued({22050, 12, 2}, 16, 1024), nullptr);
  EXPECT_EQ(system->OpenQueued({0, 16, 2}, 16, 1024), nullptr);
  EXPECT_EQ(system->OpenQueued({22050, 16, 2}, 0, 1024), nullptr);
  EXPECT_EQ(system->OpenLooping({22050, 16, 3}, 1024), nullptr);
  EXPECT_EQ(system->OpenLooping({22050, 16, 2}, 0), nullptr);
}

}  // namespace
