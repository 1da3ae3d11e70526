// The AVI reader and writer: round trips, palette changes, Motion JPEG, OpenDML segments,
// files written by GStreamer's avimux and ours read by its avidemux, damaged files, full disks.
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "platform/avi/avi.h"
#include "platform/avi/avi_bytes.h"
#include "tests/core/temp_folder.h"
#include "tests/support/run_program.h"

namespace jex::avi {
namespace {

using Bytes = std::vector<uint8_t>;

// Rows of a bitmap are padded to a multiple of 32 bits. For 37 pixels of 24 bits that is 888 bits,
// rounded up to 28 words, so 112 bytes with one byte of padding.
size_t RowBytes(int w, int bits) { return size_t((w * bits + 31) / 32 * 4); }

// The 40-byte header is followed directly by the palette. A negative height (top-down) goes into
// the header as it is, while the image size is worked out from its magnitude. A 1024-byte palette
// gives 256 used colours, an empty one gives 0.
Bytes VideoFormat(int w, int h, int bits, const Bytes& palette = {}) {
  BitmapHeader bh;
  bh.width = w;
  bh.height = h;
  bh.bit_count = uint16_t(bits);
  bh.size_image = uint32_t(RowBytes(w, bits) * size_t(h < 0 ? -h : h));
  bh.clr_used = uint32_t(palette.size() / 4);
  Bytes f(40);
  StoreBitmapHeader(bh, f.data());
  f.insert(f.end(), palette.begin(), palette.end());
  return f;
}

// One block holds a sample of every channel: 16 bits and 2 channels make 4 bytes, so 22050 Hz
// gives 88200 bytes a second. The buffer starts zeroed, so a byte that the store leaves alone is
// zero.
Bytes SoundFormatBytes(int rate, int bits, int channels) {
  SoundFormat sf;
  sf.channels = uint16_t(channels);
  sf.samples_per_sec = uint32_t(rate);
  sf.block_align = uint16_t(bits / 8 * channels);
  sf.avg_bytes_per_sec = uint32_t(rate) * sf.block_align;
  sf.bits_per_sample = uint16_t(bits);
  Bytes f(18, 0);
  StoreSoundFormat(sf, f.data());
  return f;
}

// Frames per second are rate over scale, so 30000 and 1001 stand for about 29.97. The rectangle's
// sides are 16-bit, so sizes above 32767 do not fit here.
StreamInfo VideoInfo(int w, int h, uint32_t rate, uint32_t scale) {
  StreamInfo i;
  i.type = kVideo;
  i.rate = rate;
  i.scale = scale;
  i.right = int16_t(w);
  i.bottom = int16_t(h);
  return i;
}

// Rate and scale both carry the block size, so their quotient is still samples per second: 22050 *
// 4 over 4. A sample here means one whole block, and stream positions in these tests count in that
// unit.
StreamInfo SoundInfo(int rate, int block) {
  StreamInfo i;
  i.type = kAudio;
  i.scale = uint32_t(block);
  i.rate = uint32_t(rate * block);
  i.sample_size = uint32_t(block);
  return i;
}

// The generator's sequence is fixed by the C++ standard, so the same seed gives the same bytes
// each time. Several tests rely on this and make the expected frame again from its seed instead of
// keeping it.
Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(g());
  return b;
}

// Pixels of a decoded frame (after the header and palette).
Bytes Pixels(const Bytes& frame) {
  // The palette is skipped by the header's own colour count, so a frame that carries a palette but
  // states a count of 0 would have its palette taken for pixels. The frame must hold at least the
  // 40-byte header.
  const BitmapHeader h = ParseBitmapHeader(frame.data());
  return Bytes(frame.begin() + 40 + h.clr_used * 4, frame.end());
}

// Each test gets a folder of its own, so fixed names such as a.avi cannot clash between tests, and
// a test may count what is left in the folder.
class AviTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  // The shell returns a non-zero status when the program is not found, so a machine without
  // GStreamer makes this false and the tests leave out their cross-checks.
  bool HaveGst() const { return std::system("gst-launch-1.0 --version >/dev/null 2>&1") == 0; }
  // The list becomes the whole argument vector, so the program's name has to come first in it as
  // well. The test's folder is handed over too, which is why the pipelines can use bare file
  // names.
  test::RunResult Gst(std::vector<std::string> args) {
    args.insert(args.begin(), {"gst-launch-1.0", "-q"});
    return test::RunProgram("gst-launch-1.0", args, {}, dir_.path(), 120);
  }
  TempFolder dir_;
};

TEST_F(AviTest, VideoAndSoundRoundTrip) {
  const int w = 37, h = 23, frames = 6;
  const size_t frame_bytes = RowBytes(w, 24) * h;
  const Bytes sound = Random(22050 * 4, 7);  // one second of 16-bit stereo
  std::vector<Bytes> pictures;
  {
    auto wr = Writer::Create(Path("a.avi"));
    ASSERT_TRUE(wr.ok());
    Writer& out = **wr;
    const int v = *out.CreateStream(VideoInfo(w, h, 30000, 1001));
    const int a = *out.CreateStream(SoundInfo(22050, 4));
    const Bytes vf = VideoFormat(w, h, 24), af = SoundFormatBytes(22050, 16, 2);
    ASSERT_TRUE(out.SetFormat(v, 0, vf.data(), vf.size()).ok());
    ASSERT_TRUE(out.SetFormat(a, 0, af.data(), af.size()).ok());
    size_t given = 0;
    // The six pieces are 1000, 4000, 7000, 10000, 13000 and 16000 bytes, 51000 in all. The mask
    // keeps each a multiple of 4, so that no stereo sample is split between two chunks.
    for (int f = 0; f < frames; ++f) {
      // Uneven sound chunks, so that reads cross chunk boundaries.
      const size_t n = std::min(sound.size() - given, size_t(1000 + 3000 * f) & ~size_t(3));
      int64_t written = 0;
      // Position and count are in samples, the length beside the data is in bytes. The second
      // piece therefore starts at sample 250 and holds 1000 samples in 4000 bytes.
      ASSERT_TRUE(out.Write(a, int64_t(given / 4), int64_t(n / 4), sound.data() + given, n, 0, &written).ok());
      EXPECT_EQ(written, int64_t(n));
      given += n;
      pictures.push_back(Random(frame_bytes, 100 + f));
      ASSERT_TRUE(out.Write(v, f, 1, pictures.back().data(), frame_bytes, kKeyFrame, &written).ok());
    }
    // What the loop left over goes out as one large chunk: 88200 - 51000 = 37200 bytes, or 9300
    // samples.
    ASSERT_TRUE(out.Write(a, int64_t(given / 4), int64_t((sound.size() - given) / 4), sound.data() + given,
                          sound.size() - given, 0, nullptr).ok());
    ASSERT_TRUE(out.Close().ok());
  }
  EXPECT_EQ(std::filesystem::directory_iterator(dir_.path())->path().filename(), "a.avi")
      << "no temporary file stays behind";

  auto rd = Reader::Open(Path("a.avi"));
  ASSERT_TRUE(rd.ok()) << rd.status().message();
  Reader& in = **rd;
  EXPECT_EQ(in.file_info().width, uint32_t(w));
  EXPECT_EQ(in.file_info().height, uint32_t(h));
  // 1001 / 30000 of a second is 33366.67 microseconds, and the fraction is dropped.
  EXPECT_EQ(in.file_info().scale, 33366u);  // microseconds per frame
  const int v = in.FindStream(kVideo, 0), a = in.FindStream(kAudio, 0);
  ASSERT_EQ(v, 0);
  ASSERT_EQ(a, 1);
  // The second argument counts among streams of the same type, not among all streams, so asking
  // for a second sound stream gives -1 although the file has two streams.
  EXPECT_EQ(in.FindStream(kAudio, 1), -1);
  EXPECT_EQ(in.info(v).rate, 30000u);
  EXPECT_EQ(in.info(v).scale, 1001u);
  EXPECT_EQ(in.info(v).length, uint32_t(frames));
  EXPECT_EQ(in.info(a).length, 22050u);
  for (int f = 0; f < frames; ++f) {
    auto frame = in.GetFrame(v, f);
    ASSERT_TRUE(frame.ok());
    EXPECT_EQ(Pixels(**frame), pictures[size_t(f)]) << "frame " << f;
    int64_t bytes = 0, got = 0;
    // With no buffer the read still succeeds and reports how many bytes the frame takes, which
    // lets a caller ask for the size first.
    ASSERT_TRUE(in.Read(v, f, 1, nullptr, 0, &bytes, &got).ok());
    EXPECT_EQ(bytes, int64_t(frame_bytes));
  }
  EXPECT_FALSE(in.GetFrame(v, frames).ok());
  // Sound from arbitrary places, in pieces of several sizes.
  for (int64_t start : {0, 1, 249, 250, 5000, 22049}) {
    // The first sound chunk ends at sample 250, so the starts 249 and 250 lie on either side of a
    // chunk boundary, and 3001 samples reach over several chunks. From 22049 only one sample is
    // left, so the count is cut to 1.
    Bytes got(22050 * 4);
    int64_t bytes = 0, samples = 0;
    ASSERT_TRUE(in.Read(a, start, 3001, got.data(), int64_t(got.size()), &bytes, &samples).ok());
    const int64_t expect = std::min<int64_t>(3001, 22050 - start);
    EXPECT_EQ(samples, expect);
    ASSERT_EQ(bytes, expect * 4);
    EXPECT_EQ(0, std::memcmp(got.data(), sound.data() + start * 4, size_t(bytes))) << start;
  }
  int64_t bytes = 0, samples = 0;
  Bytes small(10);
  // Ten bytes hold two 4-byte samples and half of a third, and the half must not be delivered.
  ASSERT_TRUE(in.Read(a, 0, 100, small.data(), 10, &bytes, &samples).ok());
  EXPECT_EQ(samples, 2) << "whole samples that fit the buffer";
  // Reading sound exactly at the end succeeds with zero samples, unlike asking for a frame past
  // the last one, which is an error.
  ASSERT_TRUE(in.Read(a, 22050, 100, small.data(), 10, &bytes, &samples).ok());
  EXPECT_EQ(samples, 0);
}

// Frames 0 and 1 have palettes of their own, frame 2 repeats that of frame 1, and frame 3 differs
// from it in a single entry. Between them they cover a full change, no change and a partial
// change.
TEST_F(AviTest, PalettesChangeBetweenFrames) {
  const int w = 9, h = 5;
  auto wr = Writer::Create(Path("p.avi"));
  ASSERT_TRUE(wr.ok());
  const int v = *(*wr)->CreateStream(VideoInfo(w, h, 10, 1));
  std::vector<Bytes> palettes;
  std::vector<Bytes> pictures;
  for (int f = 0; f < 4; ++f) {
    Bytes pal = Random(1024, 50 + uint32_t(f));
    // The fourth byte of a palette entry is reserved and holds no colour. It is zeroed because the
    // palettes are later compared byte for byte.
    for (size_t i = 3; i < pal.size(); i += 4) pal[i] = 0;
    if (f == 2) pal = palettes.back();  // unchanged: no change record
    if (f == 3) {
      pal = palettes.back();
      // Entries are four bytes each, so this flips the first byte of entry 200 and leaves the
      // other 255 entries alone.
      pal[4 * 200] ^= 0xFF;  // one entry
    }
    palettes.push_back(pal);
    const Bytes fmt = VideoFormat(w, h, 8, pal);
    // The position says from which frame on the palette holds, so the format is set before the
    // frame of the same number is written.
    ASSERT_TRUE((*wr)->SetFormat(v, f, fmt.data(), fmt.size()).ok());
    pictures.push_back(Random(RowBytes(w, 8) * h, 80 + uint32_t(f)));
    ASSERT_TRUE((*wr)->Write(v, f, 1, pictures.back().data(), pictures.back().size(), kKeyFrame, nullptr).ok());
  }
  // Once frames are written, a different width is refused. The refusal must not spoil the writer:
  // the file is still closed and read back in full below.
  const Bytes other = VideoFormat(w + 1, h, 8, palettes.back());
  EXPECT_FALSE((*wr)->SetFormat(v, 4, other.data(), other.size()).ok()) << "only the palette may change";
  ASSERT_TRUE((*wr)->Close().ok());

  auto rd = Reader::Open(Path("p.avi"));
  ASSERT_TRUE(rd.ok()) << rd.status().message();
  for (int f = 0; f < 4; ++f) {
    auto frame = (*rd)->GetFrame(v, f);
    ASSERT_TRUE(frame.ok());
    const BitmapHeader bh = ParseBitmapHeader((*frame)->data());
    EXPECT_EQ(bh.bit_count, 8);
    ASSERT_EQ(bh.clr_used, 256u);
    // Each frame has to come with the palette in force at its position. Frame 2 must therefore
    // show the palette of frame 1, carried forward.
    EXPECT_EQ(Bytes((*frame)->begin() + 40, (*frame)->begin() + 40 + 1024), palettes[size_t(f)]) << f;
    EXPECT_EQ(Pixels(**frame), pictures[size_t(f)]);
    // The format at a position is compared whole, header and palette, so every header field must
    // come back as it was written.
    EXPECT_EQ((*rd)->ReadFormat(v, f), VideoFormat(w, h, 8, palettes[size_t(f)]));
  }
}

// Packed depths are read as the system reads them: 1 and 4 bits widened to 8, 16-bit bit
// fields to 24, top-down frames turned bottom-up.
TEST_F(AviTest, PackedAndTopDownFramesAreWidened) {
  struct Case {
    int bits;
    int height;  // negative: top-down
    uint32_t compression;
  };
  // The two 16-bit cases differ only in compression: 0 is the plain layout and stays 16 bits, 3
  // means that colour masks follow the header and comes out as 24 bits.
  for (const Case c : {Case{1, 3, 0}, Case{4, 3, 0}, Case{4, -3, 0}, Case{16, 3, 0}, Case{16, 3, 3},
                       Case{32, -3, 0}}) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, height " << c.height);
    const int w = 11, h = c.height < 0 ? -c.height : c.height;
    Bytes pal;
    // Four bytes for each possible pixel value: 8 bytes for 1 bit (2 entries) and 64 bytes for 4
    // bits (16 entries).
    if (c.bits <= 8) pal = Random(4u << c.bits, 3);
    Bytes fmt = VideoFormat(w, c.height, c.bits, pal);
    if (c.compression == 3) {  // 5-6-5 masks
      // Offset 16 is the compression field of the bitmap header. The three masks, red first, are
      // appended after the 40 bytes, which makes the format 52 bytes long.
      Put32(fmt.data() + 16, 3);
      for (uint32_t m : {0xF800u, 0x07E0u, 0x001Fu}) {
        fmt.resize(fmt.size() + 4);
        Put32(fmt.data() + fmt.size() - 4, m);
      }
    }
    const Bytes data = Random(RowBytes(w, c.bits) * size_t(h), 9);
    {
      auto wr = Writer::Create(Path("k.avi"));
      const int v = *(*wr)->CreateStream(VideoInfo(w, h, 1, 1));
      ASSERT_TRUE((*wr)->SetFormat(v, 0, fmt.data(), fmt.size()).ok());
      ASSERT_TRUE((*wr)->Write(v, 0, 1, data.data(), data.size(), kKeyFrame, nullptr).ok());
      ASSERT_TRUE((*wr)->Close().ok());
    }
    auto rd = Reader::Open(Path("k.avi"));
    ASSERT_TRUE(rd.ok());
    auto frame = (*rd)->GetFrame(0, 0);
    ASSERT_TRUE(frame.ok()) << frame.status().message();
    const BitmapHeader out = ParseBitmapHeader((*frame)->data());
    const int out_bits = c.bits < 8 ? 8 : (c.compression == 3 ? 24 : c.bits);
    ASSERT_EQ(out.bit_count, out_bits);
    EXPECT_EQ(out.height, h);
    const Bytes px = Pixels(**frame);
    // This also checks the colour count in the returned header, because the pixels were cut out
    // with it: a wrong count would leave too many or too few bytes.
    ASSERT_EQ(px.size(), RowBytes(w, out_bits) * size_t(h));
    for (int y = 0; y < h; ++y) {
      // Rows come out bottom-up, so for a top-down source of 3 rows, output row 0 is source row 2.
      // A bottom-up source keeps its order.
      const int src_row = c.height < 0 ? h - 1 - y : y;  // bottom-up out
      const uint8_t* s = data.data() + size_t(src_row) * RowBytes(w, c.bits);
      const uint8_t* d = px.data() + size_t(y) * RowBytes(w, out_bits);
      for (int x = 0; x < w; ++x) {
        if (c.bits == 1) {
          // The leftmost pixel is the highest bit of its byte. Pixel 10 is bit 5 of the second
          // byte.
          ASSERT_EQ(d[x], (s[x / 8] >> (7 - x % 8)) & 1);
        } else if (c.bits == 4) {
          // The even pixel of a pair sits in the high four bits and the odd one in the low four.
          ASSERT_EQ(d[x], (x % 2 ? s[x / 2] & 15 : s[x / 2] >> 4));
        } else if (c.compression == 3) {
          const int v = s[2 * x] | s[2 * x + 1] << 8;
          // Each channel is scaled by 255 over its largest value, with the fraction dropped: a
          // 5-bit 16 becomes 4080 / 31 = 131. Filling the low bits by repeating the high ones
          // would give 132, so the choice of method matters. The bytes come out as blue, green,
          // red.
          ASSERT_EQ(d[3 * x + 0], (v & 31) * 255 / 31);
          ASSERT_EQ(d[3 * x + 1], ((v >> 5) & 63) * 255 / 63);
          ASSERT_EQ(d[3 * x + 2], (v >> 11) * 255 / 31);
        } else {
          // Only the pixel bytes are compared, so the padding that ends a row may differ: at 16
          // bits, 22 of 24 bytes count.
          ASSERT_EQ(0, std::memcmp(d, s, size_t(w * c.bits / 8)));
        }
      }
    }
  }
}

// The result is in decibels, where a mean squared error of 1 gives about 48. Equal pictures would
// divide by zero, so they get a fixed 99. The second buffer must be at least as long as the first.
double Psnr(const Bytes& a, const Bytes& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

// A smooth picture that JPEG keeps well.
Bytes Gradient(int w, int h, int bits, int t) {
  Bytes b(RowBytes(w, bits) * size_t(h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = b.data() + size_t(y) * RowBytes(w, bits) + size_t(x) * size_t(bits / 8);
      // At 64 x 48 with an offset of at most 40 no channel wraps: the first peaks at 166, the
      // second at 141, and the third stays between 105 and 159. A wrap from 255 to 0 would draw a
      // hard edge, which JPEG keeps badly.
      p[0] = uint8_t(x * 2 + t);
      p[1] = uint8_t(y * 3);
      p[2] = uint8_t(128 + (x - y) / 2);
    }
  }
  return b;
}

// The codec dialog's answers, and the last choice the profile keeps for the next file.
TEST_F(AviTest, CodecChoiceKeptInTheProfile) {
  const std::string profile = Path("profile.ini");
  setenv("JEXVIDEO_PROFILE", profile.c_str(), 1);
  enum class Act { kNone, kNoDisplay, kCancel, kChoose };
  struct Case {
    const char* name;
    const char* profile;  // text of the profile before, null for none
    Act act;
    CodecChoice chosen;  // what the user picks (kChoose), or changes before cancelling
    bool ok;
    CodecChoice want;    // the result
    CodecChoice preset;  // what the dialog is shown with
    CodecChoice next;    // the following choice without a dialog: what was kept
  };
  // With no profile there is no last choice, and this is the answer expected in its place.
  const CodecChoice raw{Codec::kUncompressed, 100};
  // The hand-edited row shows that section, keys and codec match in any letter case. Quality is
  // held to 1 through 100, both when read (300 gives 100, 0 gives 1) and when chosen (500 gives
  // 100). The preset column is not compared in the rows without a dialog.
  const Case cases[] = {
      {"first time, no dialog", nullptr, Act::kNone, {}, true, raw, raw, raw},
      {"no display: the last choice", "[Jex Video Tools]\nAVICodec=MJPG\nAVIQuality=60\n", Act::kNoDisplay, {},
       true, {Codec::kMjpeg, 60}, {Codec::kMjpeg, 60}, {Codec::kMjpeg, 60}},
      {"a hand-edited profile", "[jex video tools]\navicodec=mjpg\naviquality=300\n", Act::kNone, {}, true,
       {Codec::kMjpeg, 100}, {}, {Codec::kMjpeg, 100}},
      {"an unknown codec is uncompressed", "[Jex Video Tools]\nAVICodec=XVID\nAVIQuality=0\n", Act::kNone, {},
       true, {Codec::kUncompressed, 1}, {}, {Codec::kUncompressed, 1}},
      {"cancel keeps the last choice", "[Jex Video Tools]\nAVICodec=MJPG\nAVIQuality=60\n", Act::kCancel,
       {Codec::kUncompressed, 5}, false, {}, {Codec::kMjpeg, 60}, {Codec::kMjpeg, 60}},
      {"a choice is kept", nullptr, Act::kChoose, {Codec::kMjpeg, 75}, true, {Codec::kMjpeg, 75}, raw,
       {Codec::kMjpeg, 75}},
      {"quality is kept in range", nullptr, Act::kChoose, {Codec::kMjpeg, 500}, true, {Codec::kMjpeg, 100}, raw,
       {Codec::kMjpeg, 100}},
      {"back to uncompressed", "[Jex Video Tools]\nAVICodec=MJPG\nAVIQuality=60\n", Act::kChoose,
       {Codec::kUncompressed, 60}, true, {Codec::kUncompressed, 60}, {Codec::kMjpeg, 60},
       {Codec::kUncompressed, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The profile left by the case before would otherwise decide this one. A null text means that
    // the file does not exist, which is not the same as an empty file.
    std::filesystem::remove(profile);
    if (c.profile) std::ofstream(profile) << c.profile;
    int asked = 0;
    uint64_t owner = 0;
    CodecChoice preset;
    if (c.act == Act::kNone) {
      SetCodecChooser({});
    } else {
      SetCodecChooser([&](uint64_t w, CodecChoice* choice) {
        ++asked;
        owner = w;
        // The offered choice is copied before the lambda overwrites it, so that what the dialog
        // was shown with can be checked apart from what it answered.
        preset = *choice;
        if (c.act == Act::kNoDisplay) return ChooserAnswer::kNoDisplay;
        *choice = c.chosen;
        return c.act == Act::kCancel ? ChooserAnswer::kCancelled : ChooserAnswer::kChosen;
      });
    }
    CodecChoice got;
    // The number stands for the owner window and only has to reach the chooser unchanged.
    EXPECT_EQ(ChooseCodec(0x2a00007, &got), c.ok);
    if (c.ok) {
      EXPECT_EQ(got.codec, c.want.codec);
      EXPECT_EQ(got.quality, c.want.quality);
    }
    EXPECT_EQ(asked, c.act == Act::kNone ? 0 : 1);
    if (asked) {
      EXPECT_EQ(owner, 0x2a00007u);
      EXPECT_EQ(preset.codec, c.preset.codec);
      EXPECT_EQ(preset.quality, c.preset.quality);
    }
    // The lambda refers to this round's locals, so it is taken out before they go. With no
    // chooser, the next call can only answer from the profile, which shows what the first call
    // stored. After a cancel that is still Motion JPEG at 60, though the chooser had changed its
    // copy to 5.
    SetCodecChooser({});
    CodecChoice next;
    ASSERT_TRUE(ChooseCodec(0, &next));
    EXPECT_EQ(next.codec, c.next.codec);
    EXPECT_EQ(next.quality, c.next.quality);
  }
  // The environment belongs to the whole process, so tests that run later would otherwise see this
  // profile.
  unsetenv("JEXVIDEO_PROFILE");
}

TEST_F(AviTest, MotionJpegFromTheChooser) {
  const CodecChoice choice{Codec::kMjpeg, 92};
  const int w = 64, h = 48;
  std::vector<Bytes> pictures;
  {
    auto wr = Writer::Create(Path("m.avi"));
    const int v = *(*wr)->CreateStream(VideoInfo(w, h, 25, 1));
    const Bytes fmt = VideoFormat(w, h, 32);
    ASSERT_TRUE((*wr)->SetFormat(v, 0, fmt.data(), fmt.size()).ok());
    // Compression is set after the format and before the first frame. The caller goes on handing
    // over plain 32-bit pictures, and the writer does the encoding.
    ASSERT_TRUE((*wr)->SetCompression(v, choice).ok());
    for (int f = 0; f < 3; ++f) {
      pictures.push_back(Gradient(w, h, 32, f * 20));
      int64_t written = 0;
      ASSERT_TRUE((*wr)->Write(v, f, 1, pictures.back().data(), pictures.back().size(), kKeyFrame, &written).ok());
      // The count reported is what went into the file, so it must be below the 12288 bytes of the
      // raw picture.
      EXPECT_LT(written, int64_t(pictures.back().size()));
    }
    ASSERT_TRUE((*wr)->Close().ok());
  }
  auto rd = Reader::Open(Path("m.avi"));
  ASSERT_TRUE(rd.ok());
  EXPECT_EQ((*rd)->info(0).handler, kMjpg);
  for (int f = 0; f < 3; ++f) {
    auto frame = (*rd)->GetFrame(0, f);
    ASSERT_TRUE(frame.ok());
    const Bytes px = Pixels(**frame);
    Bytes expect(RowBytes(w, 24) * h);
    // Pictures go in with 4 bytes a pixel and come back with 3, so the fourth is dropped. One
    // running index serves for the whole picture because 64 * 3 = 192 bytes needs no row padding.
    for (size_t i = 0; i < size_t(w * h); ++i) std::memcpy(&expect[i * 3], &pictures[size_t(f)][i * 4], 3);
    EXPECT_GT(Psnr(px, expect), 38.0) << f;
  }
  if (HaveGst()) {  // GStreamer decodes our Motion JPEG the same
    auto r = Gst({"filesrc", "location=m.avi", "!", "avidemux", "!", "jpegdec", "!", "videoconvert", "!",
                  "video/x-raw,format=BGR", "!", "filesink", "location=m.bgr"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string got = test::ReadWholeFile(Path("m.bgr"));
    ASSERT_EQ(got.size(), size_t(w * h * 3 * 3));
    auto frame = (*rd)->GetFrame(0, 0);
    const Bytes ours = Pixels(**frame);
    Bytes theirs(ours.size());
    // GStreamer puts the top row first and our frames the bottom row, so the rows are swapped
    // before comparing.
    for (int y = 0; y < h; ++y) std::memcpy(&theirs[size_t(y) * w * 3], got.data() + size_t(h - 1 - y) * w * 3, w * 3);
    EXPECT_GT(Psnr(ours, theirs), 30.0);
  }
}

// Past the segment limit the file goes on in 'AVIX' segments with OpenDML indexes; our reader
// and GStreamer's read every frame and sample of it.
TEST_F(AviTest, OpenDmlSegmentsPastTheLimit) {
  const int w = 40, h = 30, frames = 60;
  const size_t fb = RowBytes(w, 24) * h;
  // One frame takes 3600 bytes and its sound 1066, so a segment of 16 KB has room for three such
  // pairs. The 60 pairs come to 279960 bytes, enough for over 17 segments.
  const Bytes sound = Random(size_t(frames) * 1066, 21);  // 16-bit mono at 8 kHz, 533 samples a frame
  {
    auto wr = Writer::Create(Path("big.avi"));
    (*wr)->set_segment_limit(16 * 1024);
    const int v = *(*wr)->CreateStream(VideoInfo(w, h, 15, 1));
    const int a = *(*wr)->CreateStream(SoundInfo(8000, 2));
    const Bytes vf = VideoFormat(w, h, 24), af = SoundFormatBytes(8000, 16, 1);
    ASSERT_TRUE((*wr)->SetFormat(v, 0, vf.data(), vf.size()).ok());
    ASSERT_TRUE((*wr)->SetFormat(a, 0, af.data(), af.size()).ok());
    const size_t per = sound.size() / frames;
    for (int f = 0; f < frames; ++f) {
      ASSERT_TRUE((*wr)->Write(a, int64_t(f * per / 2), int64_t(per / 2), sound.data() + f * per, per, 0, nullptr).ok());
      const Bytes pic = Random(fb, 1000 + uint32_t(f));
      ASSERT_TRUE((*wr)->Write(v, f, 1, pic.data(), pic.size(), kKeyFrame, nullptr).ok());
    }
    ASSERT_TRUE((*wr)->Close().ok());
  }
  const std::string file = test::ReadWholeFile(Path("big.avi"));
  size_t segments = 0;
  // The first segment carries a different tag, so this counts only the ones added after it.
  for (size_t at = file.find("AVIX"); at != std::string::npos; at = file.find("AVIX", at + 4)) ++segments;
  EXPECT_GT(segments, 10u);

  auto rd = Reader::Open(Path("big.avi"));
  ASSERT_TRUE(rd.ok()) << rd.status().message();
  EXPECT_EQ((*rd)->info(0).length, uint32_t(frames));
  EXPECT_EQ((*rd)->info(1).length, uint32_t(sound.size() / 2));
  for (int f = 0; f < frames; ++f) {
    auto frame = (*rd)->GetFrame(0, f);
    ASSERT_TRUE(frame.ok());
    ASSERT_EQ(Pixels(**frame), Random(fb, 1000 + uint32_t(f))) << f;
  }
  Bytes all(sound.size());
  int64_t bytes = 0, samples = 0;
  // The call asks for far more than the 31980 samples there are, so one read has to walk through
  // every segment and stop at the end of the stream.
  ASSERT_TRUE((*rd)->Read(1, 0, 1 << 20, all.data(), int64_t(all.size()), &bytes, &samples).ok());
  EXPECT_EQ(all, sound);

  // The skip comes after the checks of our own reader, so those run even without GStreamer.
  if (!HaveGst()) GTEST_SKIP() << "gst-launch-1.0 missing";
  auto r = Gst({"filesrc", "location=big.avi", "!", "avidemux", "name=d", "d.video_0", "!", "queue", "!",
                "filesink", "location=v.raw", "d.audio_0", "!", "queue", "!", "filesink", "location=a.raw"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string v = test::ReadWholeFile(Path("v.raw")), a = test::ReadWholeFile(Path("a.raw"));
  ASSERT_EQ(v.size(), fb * frames);
  EXPECT_EQ(Bytes(a.begin(), a.end()), sound);
  for (int f = 0; f < frames; ++f) {
    // avidemux hands over raw bitmaps top-down.
    const Bytes pic = Random(fb, 1000 + uint32_t(f));
    for (int y = 0; y < h; ++y) {
      ASSERT_EQ(0, std::memcmp(v.data() + size_t(f) * fb + size_t(y) * RowBytes(w, 24),
                               pic.data() + size_t(h - 1 - y) * RowBytes(w, 24), size_t(w) * 3))
          << "frame " << f << " row " << y;
    }
  }
}

// Files from GStreamer's avimux: raw BGR and Motion JPEG video with PCM sound.
TEST_F(AviTest, ReadsWhatAvimuxWrites) {
  if (!HaveGst()) GTEST_SKIP() << "gst-launch-1.0 missing";
  const int w = 48, h = 32, frames = 8;
  for (bool jpeg : {false, true}) {
    SCOPED_TRACE(jpeg ? "Motion JPEG" : "raw");
    std::vector<std::string> make = {
        "videotestsrc", "num-buffers=8", "pattern=smpte", "!",
        "video/x-raw,format=BGR,width=48,height=32,framerate=15/1"};
    if (jpeg) make.insert(make.end(), {"!", "jpegenc", "quality=95"});
    make.insert(make.end(), {"!", "queue", "!", "avimux", "name=m", "!", "filesink", "location=g.avi",
                             "audiotestsrc", "num-buffers=4", "samplesperbuffer=2205", "wave=sine", "!",
                             "audio/x-raw,format=S16LE,rate=22050,channels=2", "!", "queue", "!", "m."});
    auto r = Gst(make);
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> dump = {"filesrc", "location=g.avi", "!", "avidemux", "name=d", "d.video_0", "!"};
    if (jpeg) dump.insert(dump.end(), {"jpegdec", "!", "videoconvert", "!", "video/x-raw,format=BGR", "!"});
    dump.insert(dump.end(), {"queue", "!", "filesink", "location=gv.raw", "d.audio_0", "!", "queue", "!",
                             "filesink", "location=ga.raw"});
    // GStreamer's own demuxer unpacks the file it wrote, and its output is what our reader is
    // measured against.
    r = Gst(dump);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string gv = test::ReadWholeFile(Path("gv.raw")), ga = test::ReadWholeFile(Path("ga.raw"));

    auto rd = Reader::Open(Path("g.avi"));
    ASSERT_TRUE(rd.ok()) << rd.status().message();
    const int v = (*rd)->FindStream(kVideo, 0), a = (*rd)->FindStream(kAudio, 0);
    ASSERT_GE(v, 0);
    ASSERT_GE(a, 0);
    // The same frame rate can be written as many pairs, such as 15 / 1 or 30 / 2, so only the
    // quotient is compared.
    EXPECT_EQ(double((*rd)->info(v).rate) / (*rd)->info(v).scale, 15.0);
    ASSERT_EQ((*rd)->info(v).length, uint32_t(frames));
    ASSERT_EQ(gv.size(), size_t(w * h * 3 * frames));
    for (int f = 0; f < frames; ++f) {
      auto frame = (*rd)->GetFrame(v, f);
      ASSERT_TRUE(frame.ok()) << frame.status().message();
      const Bytes ours = Pixels(**frame);
      Bytes theirs(ours.size());
      for (int y = 0; y < h; ++y) {
        std::memcpy(&theirs[size_t(y) * w * 3], gv.data() + size_t(f) * w * h * 3 + size_t(h - 1 - y) * w * 3, w * 3);
      }
      // Two JPEG decoders may round differently, so only closeness is asked for. Raw frames must
      // match to the byte.
      if (jpeg) {
        EXPECT_GT(Psnr(ours, theirs), 30.0) << f;
      } else {
        ASSERT_EQ(ours, theirs) << f;
      }
    }
    const std::vector<uint8_t> af = (*rd)->ReadFormat(a, 0);
    ASSERT_GE(af.size(), 16u);
    const SoundFormat sf = ParseSoundFormat(af.data());
    EXPECT_EQ(sf.samples_per_sec, 22050u);
    EXPECT_EQ(sf.channels, 2);
    EXPECT_EQ(sf.bits_per_sample, 16);
    // The 64 spare bytes leave room for a reader that returns too much, so that the surplus shows
    // in the comparison instead of being cut off by the buffer.
    Bytes pcm(ga.size() + 64);
    int64_t bytes = 0, samples = 0;
    ASSERT_TRUE((*rd)->Read(a, (*rd)->info(a).start, 1 << 20, pcm.data(), int64_t(pcm.size()), &bytes, &samples).ok());
    pcm.resize(size_t(bytes));
    EXPECT_EQ(pcm, Bytes(ga.begin(), ga.end()));
  }
}

TEST_F(AviTest, DamagedFilesAreRefusedOrCutShort) {
  const int w = 16, h = 8, frames = 5;
  const size_t fb = RowBytes(w, 24) * h;
  {
    auto wr = Writer::Create(Path("d.avi"));
    const int v = *(*wr)->CreateStream(VideoInfo(w, h, 5, 1));
    const Bytes vf = VideoFormat(w, h, 24);
    ASSERT_TRUE((*wr)->SetFormat(v, 0, vf.data(), vf.size()).ok());
    for (int f = 0; f < frames; ++f) {
      const Bytes pic = Random(fb, uint32_t(f));
      ASSERT_TRUE((*wr)->Write(v, f, 1, pic.data(), pic.size(), kKeyFrame, nullptr).ok());
    }
    ASSERT_TRUE((*wr)->Close().ok());
  }
  const std::string whole = test::ReadWholeFile(Path("d.avi"));
  auto write = [&](const std::string& bytes) {
    FILE* f = fopen(Path("x.avi").c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  };
  // Cut anywhere: refused, or the whole frames before the cut read back exactly.
  for (size_t cut = 0; cut < whole.size(); cut += 97) {
    // The step of 97 shares no factor with the chunk sizes, so the cuts fall in ever different
    // places: inside headers, between chunks and in the middle of pixels.
    write(whole.substr(0, cut));
    auto rd = Reader::Open(Path("x.avi"));
    if (!rd.ok()) continue;
    const uint32_t n = (*rd)->info(0).length;
    EXPECT_LE(n, uint32_t(frames));
    for (uint32_t f = 0; f < n; ++f) {
      auto frame = (*rd)->GetFrame(0, f);
      ASSERT_TRUE(frame.ok()) << "cut " << cut;
      EXPECT_EQ(Pixels(**frame), Random(fb, f));
    }
  }
  // Sizes that point past the end, and an index that points nowhere.
  std::string bad = whole;
  const size_t strf = bad.find("strf");
  // The tag and its size take 8 bytes, and the width is 4 bytes into the header. With 24 bits a
  // pixel this width overflows 32-bit arithmetic. Opening may succeed or fail, but no frame may
  // come out.
  Put32(reinterpret_cast<uint8_t*>(&bad[strf + 8 + 4]), 0x7FFFFFFF);  // width
  write(bad);
  auto rd = Reader::Open(Path("x.avi"));
  if (rd.ok()) {
    EXPECT_FALSE((*rd)->GetFrame(0, 0).ok());
  }
  bad = whole;
  const size_t idx = bad.find("idx1");
  // Index entries are 16 bytes and follow the 8 bytes of tag and size. The offset is at byte 8 of
  // each entry, and the new value lies far past the end of this small file.
  for (size_t i = idx + 8; i + 16 <= bad.size(); i += 16) Put32(reinterpret_cast<uint8_t*>(&bad[i + 8]), 0xFFFFFF00);
  write(bad);
  rd = Reader::Open(Path("x.avi"));
  ASSERT_TRUE(rd.ok()) << "a broken index gives way to a scan of the data";
  EXPECT_EQ((*rd)->info(0).length, uint32_t(frames));
  write("RIFF\x04\0\0\0AVI ");
  EXPECT_FALSE(Reader::Open(Path("x.avi")).ok());
  EXPECT_FALSE(Reader::Open(dir_.path()).ok()) << "a folder";
  // A plain blocking open of a FIFO for reading waits until someone writes to it. Nobody does
  // here, so a reader that opened it that way would hang the test.
  ASSERT_EQ(0, mkfifo(Path("fifo.avi").c_str(), 0600));
  EXPECT_FALSE(Reader::Open(Path("fifo.avi")).ok()) << "a FIFO is refused, not waited on";
}

// A full disk: the write fails, the old file stays, no temporary file is left.
TEST_F(AviTest, FullDiskKeepsTheOldFile) {
  {
    FILE* f = fopen(Path("old.avi").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("old contents", f);
    fclose(f);
  }
  // The size limit applies to a whole process, and a lowered hard limit cannot normally be raised
  // again, so the writing is done in a child and the parent stays unlimited.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Going over the file size limit raises this signal, which ends the process by default. When
    // it is ignored, the write call fails with an error instead, much as on a full disk.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &lim);
    auto wr = Writer::Create(Path("old.avi"));
    if (!wr.ok()) _exit(2);
    const int v = *(*wr)->CreateStream(VideoInfo(64, 64, 5, 1));
    const Bytes vf = VideoFormat(64, 64, 24);
    (void)(*wr)->SetFormat(v, 0, vf.data(), vf.size());
    const Bytes pic(RowBytes(64, 24) * 64, 7);
    bool failed = false;
    // A frame is 12288 bytes, so the sixth passes the 64 KB limit, and the 40 offered are far more
    // than enough.
    for (int f = 0; f < 40 && !failed; ++f) failed = !(*wr)->Write(v, f, 1, pic.data(), pic.size(), kKeyFrame, nullptr).ok();
    // Close stands first so that it runs even after a failed write. It may also be the first to
    // report the failure, if the data was still buffered.
    failed = !(*wr)->Close().ok() || failed;
    // This leaves without running destructors or exit handlers, so the child does not touch the
    // parent's folder or test state. The writer's destructor does not run either, so the cleanup
    // checked below has to be done by then. Status 0 means that the failure was reported.
    _exit(failed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failure is reported";
  EXPECT_EQ(test::ReadWholeFile(Path("old.avi")), "old contents");
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace jex::avi
