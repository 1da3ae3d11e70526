/*
 * Builds small movies in memory, opens them through files, descriptors, memory images and a
 * caller's provider, and compares what the player reports with the spec each movie came from. The
 * usual path is a spec, its built bytes, MovieOpen, then a loop of reading or decoding and
 * advancing, and MovieClose. Options such as buffer size, frame rate, track list and provider
 * travel through process-wide Pending variables that one open uses up, so each is set just before
 * its MovieOpen. The sound back-end, the close hook, the service threads and the g_ counters are
 * process-wide too, which is why tests reset what they count and close every movie they open.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/movie_builder.h"
#include "core/alloc.h"
#include "tests/support/vorn_bitwriter.h"
#include "vorn/playback/audio/audio_decoder.h"
#include "vorn/playback/frame_loop.h"
#include "vorn/playback/movie.h"

namespace mb = movie_builder;

namespace {

// The size is no multiple of 16 on purpose, so padding shows: 100 x 50 becomes planes of 112 x 64,
// which is 7 x 4 = 28 cells. With all_key false the later frames depend on earlier ones, which
// changes how the movie allocates its planes.
mb::Spec PatternSpec(uint32_t frames, uint32_t frame_bytes, bool all_key = true) {
  mb::Spec s;
  s.width = 100;
  s.height = 50;
  s.frames = mb::PatternFrames(frames, frame_bytes, all_key);
  return s;
}

// Copies the current frame out of the movie's buffer, since the next read replaces frame_data.
// Comparing vectors checks the length as well as the bytes.
std::vector<uint8_t> FrameBytes(const Movie* m) {
  return std::vector<uint8_t>(m->frame_data, m->frame_data + m->frame_size);
}

// The first and last read through a 16 KB ring, the second lets the open load the file into
// memory, and the third hands over an image the caller owns.
enum class Source { kFileRing, kFileWhole, kMemory, kDescriptor };

// Opens the same built movie in the way a case asks; the descriptor case puts junk in front.
struct Opened {
  Movie* movie = nullptr;
  std::vector<uint8_t> image;  // kept alive for the memory case
  int fd = -1;
  // The movie goes first because it still reads through the descriptor, which the caller owns and
  // must close itself. The image is destroyed after this body, so it outlives the movie as well. A
  // movie that failed to open is null, which MovieClose accepts.
  ~Opened() {
    MovieClose(movie);
    if (fd >= 0) ::close(fd);
  }
};

void OpenAs(Source source, const std::vector<uint8_t>& bytes, uint32_t flags, Opened* out) {
  switch (source) {
    case Source::kFileRing: {
      std::string path = mb::WriteTemp(bytes, "ring.vrn");
      // One 16 KB block is far below the size of the movies opened here, so the open keeps a ring
      // instead of loading the whole file. The value counts only together with the
      // READ_BUFFER_SIZE flag.
      PendingReadBufferSize = 16384;
      out->movie = MovieOpen(path.c_str(), flags | MOVIE_OPEN_READ_BUFFER_SIZE);
      break;
    }
    case Source::kFileWhole:
      out->movie = MovieOpen(mb::WriteTemp(bytes, "whole.vrn").c_str(), flags);
      break;
    case Source::kMemory:
      out->image = bytes;
      out->movie = MovieOpen(out->image.data(), flags | MOVIE_OPEN_MEMORY_IMAGE, out->image.size());
      break;
    case Source::kDescriptor: {
      // The movie starts 777 bytes into the file, and the descriptor is positioned there before
      // the open. Every offset in the movie must then be taken relative to that position; a reader
      // that ignored it would meet 0xAB bytes instead of a header.
      std::vector<uint8_t> with_junk(777 + bytes.size(), 0xAB);
      std::copy(bytes.begin(), bytes.end(), with_junk.begin() + 777);
      std::string path = mb::WriteTemp(with_junk, "appended.bin");
      out->fd = ::open(path.c_str(), O_RDONLY);
      ::lseek(out->fd, 777, SEEK_SET);
      PendingReadBufferSize = 16384;
      out->movie = MovieOpen(&out->fd, flags | MOVIE_OPEN_WIN32_HANDLE | MOVIE_OPEN_READ_BUFFER_SIZE);
      break;
    }
  }
}

TEST(MovieOpen, EverySourceDeliversTheSameFrames) {
  mb::Spec spec = PatternSpec(9, 7000);
  std::vector<uint8_t> bytes = mb::Build(spec);
  for (Source source : {Source::kFileRing, Source::kFileWhole, Source::kMemory, Source::kDescriptor}) {
    SCOPED_TRACE(int(source));
    Opened o;
    OpenAs(source, bytes, 0, &o);
    Movie* m = o.movie;
    ASSERT_NE(m, nullptr) << MovieLastError();
    EXPECT_STREQ(MovieLastError(), "");
    EXPECT_EQ(m->width, 100u);
    EXPECT_EQ(m->height, 50u);
    EXPECT_EQ(m->chroma_pitch, 56u);
    EXPECT_EQ(m->chroma_rows, 32u);
    EXPECT_EQ(m->plane_pitch, 112u);
    EXPECT_EQ(m->plane_rows, 64u);
    EXPECT_EQ(m->cells_across, 7u);
    EXPECT_EQ(m->cells, 28u);
    EXPECT_EQ(m->frames, 9u);
    EXPECT_EQ(m->current_frame, 1);
    EXPECT_EQ(m->previous_frame, -1);
    // The size field counts what follows the first 8 bytes of the file.
    EXPECT_EQ(m->size_field, bytes.size() - 8);
    // In both of these cases frames are served from memory and there is no ring. Only the
    // whole-file case gets the LOAD_ALL flag, because a caller's image was never loaded by the
    // open.
    bool whole = source == Source::kFileWhole || source == Source::kMemory;
    EXPECT_EQ(m->memory_image != nullptr, whole);
    EXPECT_EQ((m->flags & MOVIE_OPEN_LOAD_ALL) != 0, source == Source::kFileWhole);
    if (whole) {  // the frames from the first on, to the file's end
      mb::Layout l;
      mb::Build(spec, &l);
      EXPECT_EQ(m->memory_length, bytes.size() - l.first_frame);
    }
    if (!whole) {
      EXPECT_EQ(m->io.ring_size, 16384u);
    }
    // The open has already read frame 1, so its bytes are there before any MovieReadFrame.
    EXPECT_EQ(FrameBytes(m), spec.frames[0].video);
    // Forward, backward and repeated reads.
    for (uint32_t k : {2u, 3u, 9u, 4u, 4u, 1u, 8u}) {
      // The order covers each kind of move: 2 and 3 in sequence, 9 skipping ahead, 4 going back, 4
      // again on the current frame, 1 back to the start and 8 ahead once more.
      ASSERT_TRUE(MovieReadFrame(k, m));
      EXPECT_EQ(m->current_frame, int32_t(k));
      EXPECT_EQ(FrameBytes(m), spec.frames[k - 1].video) << k;
    }
    EXPECT_FALSE(MovieReadFrame(10, m));  // past the end: refused, nothing changes
    EXPECT_EQ(m->current_frame, 8);
    // Frame numbers start at 1, and 0 is taken as frame 1.
    ASSERT_TRUE(MovieReadFrame(0, m));
    EXPECT_EQ(m->current_frame, 1);
    // The refused read of frame 10 must not have latched an error, or the read of frame 0 after it
    // would have failed.
    EXPECT_EQ(m->read_error, 0u);
    EXPECT_EQ(m->io.read_error, 0u);
  }
}

// A cut download: the size field promises more than the file holds. The frames before the
// cut play, and the read error latches at the first frame that reaches past it.
TEST(MovieOpen, CutFilePlaysTheFramesBeforeTheCut) {
  mb::Layout l;
  mb::Spec spec = PatternSpec(9, 7000);
  const std::vector<uint8_t> whole = mb::Build(spec, &l);
  // frame_offsets[k] is the end of frame k and the start of frame k + 1. The cuts fall before any
  // frame data, inside frame 1, exactly after frame 3, one byte into frame 4, inside frame 7 and
  // one byte before the end.
  const uint64_t cuts[] = {l.first_frame,           l.first_frame + 3500, l.frame_offsets[3],
                           l.frame_offsets[3] + 1,  l.frame_offsets[6] + 4000, whole.size() - 1};
  for (Source source : {Source::kFileRing, Source::kFileWhole, Source::kMemory, Source::kDescriptor}) {
    for (uint64_t cut : cuts) {
      SCOPED_TRACE("source " + std::to_string(int(source)) + ", cut at " + std::to_string(cut));
      std::vector<uint8_t> bytes(whole.begin(), whole.begin() + int64_t(cut));
      Opened o;
      OpenAs(source, bytes, 0, &o);
      Movie* m = o.movie;
      ASSERT_NE(m, nullptr) << MovieLastError();
      // The field still promises the whole file, so the open has to succeed on the header and
      // index alone.
      EXPECT_EQ(m->size_field, whole.size() - 8);
      uint32_t complete = 0;
      for (uint32_t k = 1; k <= 9; ++k) {
        // Frame 1 was read by the open, so advancing starts with the second round.
        if (k > 1) MovieAdvance(m);
        ASSERT_EQ(m->current_frame, int32_t(k));
        // A frame is whole when its end lies at or before the cut. With the cut at
        // frame_offsets[3], frame 3 is whole and frame 4 has no bytes at all.
        if (l.frame_offsets[k] <= cut) {
          ++complete;
          EXPECT_EQ(FrameBytes(m), spec.frames[k - 1].video) << k;
          EXPECT_EQ(MovieDecodeFrame(m), 0) << k;
          EXPECT_EQ(m->read_error, 0u) << k;
        } else {
          EXPECT_EQ(MovieDecodeFrame(m), 1) << k;
          EXPECT_EQ(m->read_error, 1u) << k;
          EXPECT_EQ(MovieNeedsWait(m), 0) << "a latched movie runs to its end at once";
        }
      }
      EXPECT_EQ(m->frames_decoded, complete);
      // Traced for the six cuts in order: 0, 0, 3, 3, 6 and 8 whole frames. This checks that the
      // loop above really saw frames on both sides of the cut.
      EXPECT_EQ(complete, cut == whole.size() - 1 ? 8u : cut >= l.frame_offsets[6] ? 6u : cut >= l.frame_offsets[3] ? 3u : 0u);
    }
  }
}

// The revision letter alone decides these two flags: f and g set both, h keeps only the first, and
// i sets neither. The comparison masks out the others, since the open sets flags for different
// reasons too.
TEST(MovieOpen, RevisionsSetTheirFlags) {
  struct Case {
    char revision;
    uint32_t flags;
  } cases[] = {{'f', MOVIE_NO_PLANE_SIZES | MOVIE_SWAPPED_CHROMA},
               {'g', MOVIE_NO_PLANE_SIZES | MOVIE_SWAPPED_CHROMA},
               {'h', MOVIE_NO_PLANE_SIZES},
               {'i', 0}};
  for (const Case& c : cases) {
    mb::Spec spec = PatternSpec(2, 10);
    spec.revision = c.revision;
    std::vector<uint8_t> bytes = mb::Build(spec);
    Movie* m = MovieOpen(bytes.data(), MOVIE_OPEN_MEMORY_IMAGE, bytes.size());
    ASSERT_NE(m, nullptr) << c.revision;
    EXPECT_EQ(m->flags & (MOVIE_NO_PLANE_SIZES | MOVIE_SWAPPED_CHROMA), c.flags) << c.revision;
    MovieClose(m);
  }
}

TEST(MovieOpen, RefusesBrokenFilesWithTheirTexts) {
  const char* kNot = "Not a Vorn file.";
  const char* kHeader = "Error reading Vorn header.";
  mb::Layout l;
  mb::Spec spec = PatternSpec(3, 40);
  // The track gives the 0 Hz case something to damage: its format word lies at byte 48, and
  // TRACK_DCT by itself leaves the rate in the low 16 bits at zero.
  spec.tracks = {{2048, TRACK_DCT | 8000, 0}};
  const std::vector<uint8_t> good = mb::Build(spec, &l);
  // The damage functions patch header fields by byte offset: 4 size field, 8 frame count, 12
  // largest frame, 20 width, 24 height, 32 rate denominator, 40 track count, 48 format of the
  // first track. The index is an array of 32-bit entries, so l.index + 8 is the third, made
  // smaller here than the second.
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* error;
  } cases[] = {
      {"revision e", [](auto& b) { b[3] = 'e'; }, kNot},
      {"revision j", [](auto& b) { b[3] = 'j'; }, kNot},
      {"no frames", [](auto& b) { mb::PutLe32(b, 8, 0); }, "The file doesn't contain any compressed frames yet."},
      {"rate denominator 0", [](auto& b) { mb::PutLe32(b, 32, 0); }, kNot},
      {"more frames than index entries", [](auto& b) { mb::PutLe32(b, 8, 4); }, kNot},
      {"absurd width", [](auto& b) { mb::PutLe32(b, 20, 0xFFFFFFF0u); }, kNot},
      {"absurd track count", [](auto& b) { mb::PutLe32(b, 40, 0x20000000); }, kNot},
      {"size field too small for the tables", [&](auto& b) { mb::PutLe32(b, 4, uint32_t(l.index)); }, kNot},
      {"cut inside the frame index", [&](auto& b) { b.resize(l.index + 6); }, kHeader},
      {"truncated header", [](auto& b) { b.resize(30); }, kNot},
      {"decreasing index", [&](auto& b) { mb::PutLe32(b, l.index + 8, uint32_t(l.frame_offsets[1]) - 2); },
       kHeader},
      {"index before the frames", [&](auto& b) { mb::PutLe32(b, l.index, 8); }, kHeader},
      {"frame larger than the largest", [](auto& b) { mb::PutLe32(b, 12, 10); }, kHeader},
      {"playable track at 0 Hz", [&](auto& b) { mb::PutLe32(b, 48, TRACK_DCT); }, kHeader},
      {"huge plane", [](auto& b) {
         // These sizes get past the header checks and fail only when memory is requested: a plane
         // set takes at least 30000 x 30000 x 3 / 2 = 1.35 billion bytes.
         mb::PutLe32(b, 20, 30000);
         mb::PutLe32(b, 24, 30000);
       }, "Out of memory."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages a fresh copy, so no damage carries over into the next.
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    EXPECT_EQ(MovieOpen(bytes.data(), MOVIE_OPEN_MEMORY_IMAGE, bytes.size()), nullptr);
    EXPECT_STREQ(MovieLastError(), c.error);
    // The same through the file reader.
    std::string path = mb::WriteTemp(bytes, "broken.vrn");
    EXPECT_EQ(MovieOpen(path.c_str(), 0), nullptr);
    EXPECT_STREQ(MovieLastError(), c.error);
  }
  // A missing file.
  EXPECT_EQ(MovieOpen("/nonexistent/x.vrn", 0), nullptr);
  EXPECT_STREQ(MovieLastError(), "Error opening file.");
  // A good open empties the text.
  Movie* m = MovieOpen(good.data(), MOVIE_OPEN_MEMORY_IMAGE, good.size());
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(MovieLastError(), "");
  MovieClose(m);
}

TEST(MovieOpen, ScaleModeDoublesTheOutputSize) {
  // Mode 1 or 2 doubles the height, 3 the width, 4 or 5 both, and 6 or 7 neither. A non-zero mode
  // in the open flags replaces the header's: header mode 4 with open mode 7 stays at 320 x 240,
  // while open mode 0 leaves the header's in force.
  struct Case {
    uint32_t header_mode, open_mode, width, height;
  } cases[] = {
      {4, 0, 640, 480}, {4, 7, 320, 240}, {0, 3, 640, 240}, {0, 1, 320, 480},
      {0, 2, 320, 480}, {0, 5, 640, 480}, {0, 6, 320, 240}, {2, 0, 320, 480},
  };
  for (const Case& c : cases) {
    mb::Spec spec = PatternSpec(1, 10);
    spec.width = 320;
    spec.height = 240;
    // The mode sits from bit 28 up, both in the header flags and in the open flags below.
    spec.header_flags = c.header_mode << 28;
    std::vector<uint8_t> bytes = mb::Build(spec);
    Movie* m = MovieOpen(bytes.data(), MOVIE_OPEN_MEMORY_IMAGE | (c.open_mode << 28), bytes.size());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->width, c.width) << c.header_mode << " " << c.open_mode;
    EXPECT_EQ(m->height, c.height) << c.header_mode << " " << c.open_mode;
    // Scaling touches only the reported output size; the decoder keeps working at the size stored
    // in the file.
    EXPECT_EQ(m->decoded_width, 320u);
    MovieClose(m);
  }
}

TEST(MovieOpen, PlaneSetsAreSharedOnlyWhenEveryFrameIsKey) {
  // When every frame is a key frame, no frame needs the picture before it and one plane set serves
  // as both. Otherwise the previous picture must survive while the next is decoded, so the two
  // pointers have to differ.
  for (bool all_key : {true, false}) {
    mb::Spec spec = PatternSpec(3, 10, all_key);
    // Alpha planes need both the header's alpha flag and the caller's decode flag; the end of the
    // test covers the flag without alpha in the file.
    spec.header_flags = HEADER_ALPHA;
    std::vector<uint8_t> bytes = mb::Build(spec);
    Movie* m = MovieOpen(bytes.data(), MOVIE_OPEN_MEMORY_IMAGE | MOVIE_OPEN_DECODE_ALPHA, bytes.size());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->plane_sets[0] == m->plane_sets[1], all_key);
    EXPECT_EQ(m->alpha_planes[0] == m->alpha_planes[1], all_key);
    ASSERT_NE(m->alpha_planes[0], nullptr);
    // A set is one full-size luma plane and two chroma planes of a quarter of that each, hence 3 /
    // 2.
    uint64_t set_bytes = uint64_t(m->plane_pitch) * m->plane_rows * 3 / 2;
    for (uint8_t* set : {m->plane_sets[0], m->plane_sets[1]})
      EXPECT_EQ(std::count(set, set + set_bytes, 0), int64_t(set_bytes));  // zeroed
    MovieClose(m);
  }
  // Without alpha in the file the decode-alpha flag is dropped.
  std::vector<uint8_t> bytes = mb::Build(PatternSpec(2, 10));
  Movie* m = MovieOpen(bytes.data(), MOVIE_OPEN_MEMORY_IMAGE | MOVIE_OPEN_DECODE_ALPHA, bytes.size());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->flags & MOVIE_OPEN_DECODE_ALPHA, 0u);
  EXPECT_EQ(m->alpha_planes[0], nullptr);
  MovieClose(m);
}

TEST(MovieOpen, RateOverrideIsOneShot) {
  std::vector<uint8_t> bytes = mb::Build(PatternSpec(2, 10));
  // The tolerance is the length of two frames in whole milliseconds: 2000 / 50 = 40, and 2000 x
  // 1001 / 30000 = 66.7 is cut to 66. A rate of 0 / 0 is a valid override, not an unset one, and
  // gives 2000.
  struct Case {
    int32_t num;
    uint32_t den;
    uint32_t tolerance;
  } cases[] = {{0, 0, 2000}, {50, 1, 40}, {30000, 1001, 66}};
  for (const Case& c : cases) {
    PendingFrameRate = {c.num, c.den};
    Movie* m = MovieOpen(bytes.data(), MOVIE_OPEN_MEMORY_IMAGE | MOVIE_OPEN_RATE_OVERRIDE, bytes.size());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->rate_num, uint32_t(c.num));
    EXPECT_EQ(m->rate_den, c.den);
    EXPECT_EQ(m->skip_tolerance, c.tolerance);
    // The override changes only the playing rate; the file's own rate is kept beside it.
    EXPECT_EQ(m->file_rate_num, 25u);
    // A numerator of -1 marks the override as unset, and the open puts it back. That is why the
    // last open in this test, with the same flag, falls back to 25 frames per second and a
    // tolerance of 2000 / 25 = 80.
    EXPECT_EQ(PendingFrameRate.num, -1);
    MovieClose(m);
  }
  // Unset: the file's rate.
  Movie* m = MovieOpen(bytes.data(), MOVIE_OPEN_MEMORY_IMAGE | MOVIE_OPEN_RATE_OVERRIDE, bytes.size());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->rate_num, 25u);
  EXPECT_EQ(m->skip_tolerance, 80u);
  MovieClose(m);
}

TEST(MovieOpen, LoadsWholeAboveNineTenthsAndStartsNoReadThread) {
  std::vector<uint8_t> bytes = mb::Build(PatternSpec(40, 3000));
  std::string path = mb::WriteTemp(bytes, "threads.vrn");
  struct Case {
    // A buffer as large as the file is above nine tenths of it, so the file is loaded whole. The
    // negative size falls back to the default: 25 x 3000 = 75000 bytes need 5 blocks of 16384, or
    // 81920, still under nine tenths of the roughly 120000 bytes here.
    int64_t buffer;
    bool whole;
    uint32_t ring;
  } cases[] = {
      {int64_t(bytes.size()), true, 0},
      {16384, false, 16384},
      // Ignored: the largest span of 25 frames of 3000 bytes, rounded up to 5 blocks.
      {-5, false, 81920},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buffer);
    PendingReadBufferSize = c.buffer;
    Movie* m = MovieOpen(path.c_str(), MOVIE_OPEN_READ_BUFFER_SIZE);
    ASSERT_NE(m, nullptr);
    // The size is used up by the open even when its value was ignored.
    EXPECT_EQ(PendingReadBufferSize, -1);
    EXPECT_EQ((m->flags & MOVIE_OPEN_LOAD_ALL) != 0, c.whole);
    // A movie held in memory has nothing left to read: no thread is started and the provider is
    // already closed again. The next check looks at the process-wide thread, so it relies on no
    // other movie being open.
    EXPECT_EQ(m->read_thread == nullptr, c.whole);
    EXPECT_EQ(ReadServiceThread() == nullptr, c.whole);
    EXPECT_EQ(m->provider_open != 0, !c.whole);
    if (!c.whole) {
      EXPECT_EQ(m->io.ring_size, c.ring);
    }
    MovieClose(m);
    // Closing the only movie that uses the thread ends it.
    EXPECT_EQ(ReadServiceThread(), nullptr);
  }
}

TEST(MovieOpen, ReadThreadLivesWhileAMovieUsesIt) {
  std::vector<uint8_t> bytes = mb::Build(PatternSpec(40, 3000));
  std::string path = mb::WriteTemp(bytes, "threads2.vrn");
  auto open = [&] {
    // Set again for each open, since every open consumes it.
    PendingReadBufferSize = 16384;
    return MovieOpen(path.c_str(), MOVIE_OPEN_READ_BUFFER_SIZE);
  };
  Movie* a = open();
  Movie* b = open();
  ASSERT_TRUE(a && b);
  ServiceThread* t = ReadServiceThread();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(a->read_thread, t);
  EXPECT_EQ(b->read_thread, t);
  // Both movies share one thread, and its count follows the movies it serves.
  EXPECT_EQ(t->count.load(), 2u);
  MovieClose(a);
  // The first close must leave the thread running, because the second movie still depends on it.
  EXPECT_EQ(ReadServiceThread(), t);
  // The remaining movie still reads correctly while the thread serves it.
  for (uint32_t k = 1; k <= 40; ++k) ASSERT_TRUE(MovieReadFrame(k, b));
  EXPECT_EQ(b->io.read_error, 0u);
  MovieClose(b);
  EXPECT_EQ(ReadServiceThread(), nullptr);
  PendingReadBufferSize = 16384;
  Movie* c = MovieOpen(path.c_str(), MOVIE_OPEN_READ_BUFFER_SIZE | MOVIE_OPEN_NO_BACKGROUND_READ);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ReadServiceThread(), nullptr);
  // Without background reading the node never joins a service thread, so it has no mutex to point
  // to.
  EXPECT_EQ(c->io.read_node.mutex, nullptr);
  MovieClose(c);
}

TEST(MovieOpen, ReadThreadFillsTheRingInTheBackground) {
  std::vector<uint8_t> bytes = mb::Build(PatternSpec(40, 3000));
  std::string path = mb::WriteTemp(bytes, "background.vrn");
  // Four blocks are 65536 bytes, well under the 120000 and more in the file. Enough whole blocks
  // are therefore left for the thread to fill the ring completely.
  PendingReadBufferSize = 4 * 16384;
  // With the prefill skipped, whatever appears in the ring later must come from the read thread.
  Movie* m = MovieOpen(path.c_str(), MOVIE_OPEN_READ_BUFFER_SIZE | MOVIE_OPEN_SKIP_PREFILL);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->read_thread, nullptr);
  EXPECT_EQ(IoLoad(m->io.ring_fill), 0u);  // nothing read ahead at open
  // The deadline turns a thread that never fills the ring into a failed check instead of a hanging
  // test.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (IoLoad(m->io.ring_fill) < 4 * 16384u && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(IoLoad(m->io.ring_fill), 4 * 16384u);
  EXPECT_EQ(IoLoad(m->io.highest_fill), 4 * 16384u);
  // Frames now come from the ring, in order, while the thread keeps refilling it.
  mb::Spec spec = PatternSpec(40, 3000);
  for (uint32_t k = 2; k <= 40; ++k) {
    // Frame 1 was consumed by the open, so reading on from 2 is strictly sequential.
    ASSERT_TRUE(MovieReadFrame(k, m));
    ASSERT_EQ(FrameBytes(m), spec.frames[k - 1].video) << k;
  }
  MovieClose(m);
}

// At 200 bytes a second one 16 KB block keeps the read thread in its throttle for 82 s,
// holding the node lock and the service pass: closing must not wait for it.
TEST(MovieOpen, CloseDoesNotWaitForAThrottledBackgroundRead) {
  mb::Spec spec = PatternSpec(8, 16384);
  spec.frames[0].video.resize(20);  // the direct read of frame 1 at open takes 100 ms
  std::string path = mb::WriteTemp(mb::Build(spec), "throttled.vrn");
  PendingReadBufferSize = 4 * 16384;
  PendingReadRate = 200;
  Movie* m = MovieOpen(path.c_str(), MOVIE_OPEN_READ_BUFFER_SIZE | MOVIE_OPEN_SKIP_PREFILL |
                                         MOVIE_OPEN_THROTTLE_READS);
  ASSERT_NE(m, nullptr) << MovieLastError();
  ASSERT_NE(m->read_thread, nullptr);
  EXPECT_EQ(m->io.read_rate, 200u);
  uint64_t at_open = IoLoad(m->io.bytes_read);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (IoLoad(m->io.bytes_read) == at_open && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The block is counted before the throttle wait begins, so this growth shows that the thread has
  // done its read and is about to wait or already waiting.
  ASSERT_EQ(IoLoad(m->io.bytes_read), at_open + 16384);  // the thread read one block
  // Gives the thread time to settle into its throttle wait, so that the close really meets it
  // there.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto start = std::chrono::steady_clock::now();
  MovieClose(m);
  // Five seconds leave room for a slow machine yet stay far below the 82 seconds of the full wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(ReadServiceThread(), nullptr);
}

int g_hook_calls = 0;
void CountCloseHook() { ++g_hook_calls; }

// The copy's process-wide buffers are given back by every close, and only by a close.
TEST(MovieClose, CallsTheCopysReleaseHook) {
  std::vector<uint8_t> bytes = mb::Build(PatternSpec(2, 100));
  MovieSetCloseHook(CountCloseHook);
  g_hook_calls = 0;
  Movie* m = MovieOpen(bytes.data(), MOVIE_OPEN_MEMORY_IMAGE, bytes.size());
  ASSERT_NE(m, nullptr);
  MovieClose(nullptr);
  EXPECT_EQ(g_hook_calls, 0);
  MovieClose(m);
  EXPECT_EQ(g_hook_calls, 1);
  bytes[0] = 'X';  // a failed open closes nothing of the copy's
  EXPECT_EQ(MovieOpen(bytes.data(), MOVIE_OPEN_MEMORY_IMAGE, bytes.size()), nullptr);
  EXPECT_EQ(g_hook_calls, 1);
  // The hook is process-wide; left in place, it would run on the closes of the tests that follow.
  MovieSetCloseHook(nullptr);
}

// A caller's provider over bytes in memory that can refuse to open or come up short.
struct MemFile {
  std::vector<uint8_t> bytes;
  uint64_t limit = UINT64_MAX;  // reads stop here
  bool refuse = false;
  // Null leaves the error text to MovieOpen.
  const char* own_error = nullptr;
  bool no_read_frame = false;  // a provider that forgot an operation
  bool endless_step = false;
  int closes = 0;
};
// The open callback gets no user pointer of its own, so the test leaves its MemFile here before
// MovieOpen. MemOpen then stores it in io->user for the other operations.
MemFile* g_mem = nullptr;

// An offset of -1 continues from file_pos. A read that reaches past the end delivers what there is
// and latches the error: with 100 bytes available, 60 bytes asked at 80 copy 20, set read_error
// and leave file_pos at 100. Testing at >= end first keeps end - at from wrapping below zero.
uint32_t MemRead(IoProvider* io, int64_t offset, void* dst, uint32_t count) {
  auto* f = static_cast<MemFile*>(io->user);
  uint64_t at = offset == -1 ? io->file_pos : uint64_t(offset);
  uint64_t end = std::min<uint64_t>(f->bytes.size(), f->limit);
  uint32_t got = at >= end ? 0 : uint32_t(std::min<uint64_t>(count, end - at));
  if (got) std::memcpy(dst, f->bytes.data() + at, got);
  if (got < count) io->read_error = 1;
  io->file_pos = at + got;
  return got;
}
// Once an error is latched nothing more is delivered, not even frames whose bytes are there, as
// with the file provider.
uint32_t MemReadFrame(IoProvider* io, uint32_t, int64_t offset, void* dst, uint32_t count) {
  return io->read_error ? 0 : MemRead(io, offset, dst, count);
}
// Ignores the ring and keeps only the movie size, so frames come straight from the byte vector.
void MemSetRing(IoProvider* io, uint8_t*, uint64_t, uint64_t size, uint32_t) { io->movie_size = size; }
// Zero means there is nothing to read ahead, which ends a prefill at once.
int32_t MemStep(IoProvider*) { return 0; }
int32_t EndlessStep(IoProvider*) { return int32_t(kIoBlock); }  // claims reads for ever
void MemClose(IoProvider* io) { static_cast<MemFile*>(io->user)->closes++; }
// Refuses before any operation is filled in, so a refused open leaves no Close to call. Setting
// the hooks for the broken cases last lets them override the working operations.
bool MemOpen(IoProvider* io, const void*, uint32_t) {
  *io = IoProvider{};
  if (g_mem->refuse) {
    if (g_mem->own_error) MovieSetError(g_mem->own_error);
    return false;
  }
  io->user = g_mem;
  io->Read = MemRead;
  io->ReadFrame = MemReadFrame;
  io->RoundBufferSize = FileIoRoundBufferSize;
  io->SetRing = MemSetRing;
  io->BackgroundStep = MemStep;
  io->Close = MemClose;
  if (g_mem->no_read_frame) io->ReadFrame = nullptr;
  if (g_mem->endless_step) io->BackgroundStep = EndlessStep;
  return true;
}

TEST(MovieOpen, CustomProviderFailures) {
  mb::Layout l;
  mb::Spec spec = PatternSpec(4, 20000);
  std::vector<uint8_t> bytes = mb::Build(spec, &l);
  struct Case {
    const char* name;
    bool refuse;
    const char* own_error;
    uint64_t limit;
    const char* error;
    // Defaulted so that only the row that needs it has to name it.
    bool no_read_frame = false;
  } cases[] = {
      {"refused", true, nullptr, UINT64_MAX, "Error opening file."},
      {"refused with its own text", true, "Disk on fire.", UINT64_MAX, "Disk on fire."},
      {"short header", false, nullptr, 40, "Not a Vorn file."},
      {"short index", false, nullptr, l.index + 6, "Error reading Vorn header."},
      {"no ReadFrame", false, nullptr, UINT64_MAX, "Error opening file.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemFile f;
    f.bytes = bytes;
    f.refuse = c.refuse;
    f.own_error = c.own_error;
    f.limit = c.limit;
    f.no_read_frame = c.no_read_frame;
    g_mem = &f;
    PendingIoOpen = MemOpen;
    EXPECT_EQ(MovieOpen("ignored", MOVIE_OPEN_CUSTOM_IO), nullptr);
    EXPECT_STREQ(MovieLastError(), c.error);
    // The provider is one-shot as well, and a failed open uses it up too.
    EXPECT_EQ(PendingIoOpen, nullptr);
    // A refusal opened nothing and so closes nothing. In the other cases the provider did open,
    // including the one without ReadFrame, and must be closed exactly once although no movie came
    // of it.
    EXPECT_EQ(f.closes, c.refuse ? 0 : 1);  // what was opened is closed again
  }
}

// The prefill at open stops once the ring could be full, whatever the provider claims.
TEST(MovieOpen, PrefillEndsWithAProviderThatNeverSaysFull) {
  std::vector<uint8_t> bytes = mb::Build(PatternSpec(4, 20000));
  MemFile f;
  f.bytes = bytes;
  f.endless_step = true;
  g_mem = &f;
  PendingIoOpen = MemOpen;
  PendingReadBufferSize = 16384;
  // Background reading is switched off so that only the prefill calls the endless step, not a read
  // thread as well.
  Movie* m = MovieOpen("ignored", MOVIE_OPEN_CUSTOM_IO | MOVIE_OPEN_READ_BUFFER_SIZE |
                                      MOVIE_OPEN_NO_BACKGROUND_READ);
  ASSERT_NE(m, nullptr) << MovieLastError();
  // The steps claimed blocks they never delivered, yet the first frame is right because ReadFrame
  // goes to the bytes directly.
  EXPECT_EQ(FrameBytes(m), PatternSpec(4, 20000).frames[0].video);
  MovieClose(m);
  EXPECT_EQ(f.closes, 1);
}

TEST(MovieOpen, ShortFrameReadLatchesAndStopsDecoding) {
  mb::Layout l;
  mb::Spec spec = PatternSpec(4, 20000);
  std::vector<uint8_t> bytes = mb::Build(spec, &l);
  MemFile f;
  f.bytes = bytes;
  // frame_offsets[2] is where frame 3 starts, so 100 of its bytes can be read and the first two
  // frames are whole.
  f.limit = l.frame_offsets[2] + 100;  // frame 3 is cut short
  g_mem = &f;
  PendingIoOpen = MemOpen;
  PendingReadBufferSize = 16384;
  Movie* m = MovieOpen("ignored", MOVIE_OPEN_CUSTOM_IO | MOVIE_OPEN_READ_BUFFER_SIZE);
  ASSERT_NE(m, nullptr) << MovieLastError();
  EXPECT_EQ(MovieDecodeFrame(m), 0);
  MovieAdvance(m);
  EXPECT_EQ(MovieDecodeFrame(m), 0);
  MovieAdvance(m);  // frame 3: short
  // The provider's own error is set by the read inside MovieAdvance, before any decode is tried.
  EXPECT_EQ(m->io.read_error, 1u);
  EXPECT_EQ(MovieDecodeFrame(m), 1);
  EXPECT_EQ(m->read_error, 1u);
  EXPECT_EQ(MovieNeedsWait(m), 0);
  EXPECT_EQ(m->frames_decoded, 2u);
  MovieAdvance(m);
  // Frame 4 fails too, since the provider delivers nothing after the latch.
  EXPECT_EQ(MovieDecodeFrame(m), 1);
  MovieClose(m);
  EXPECT_EQ(f.closes, 1);
}

// --- Sound tracks through a fake back-end -------------------------------------------------

int g_opens = 0, g_closes = 0, g_refuse_rate = -1;
// Never ready, so decoded sound stays in the ring and a test can predict its fill exactly.
int SilentReady(SoundTrack*) { return 0; }
void CountClose(SoundTrack*) { ++g_closes; }
// Clears the track before deciding, so a refused one is left zeroed. g_opens counts only accepted
// tracks, which lets it be compared with g_closes afterwards.
int FakeTrackOpen(SoundTrack* t, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t,
                  Movie*) {
  std::memset(static_cast<void*>(t), 0, sizeof(*t));
  if (int(rate) == g_refuse_rate) return 0;
  ++g_opens;
  t->ops.Ready = SilentReady;
  t->ops.Close = CountClose;
  t->sample_rate = rate;
  t->bits = bits;
  t->channels = channels;
  return 1;
}
SoundTrackOpen FakeProvider(void*) { return FakeTrackOpen; }

TEST(MovieOpenTracks, SelectionOrderRingsAndDrain) {
  ASSERT_EQ(SetSoundOutput(FakeProvider, nullptr), 1);
  mb::Spec spec = PatternSpec(6, 100);
  // The third number is the track id; the active list holds positions in this table instead. Ids
  // 3, 7, 5, 9 and 11 are at positions 0 to 4.
  spec.tracks = {
      {20000, TRACK_DCT | 8000, 3},
      {10, TRACK_RDFT | TRACK_STEREO | TRACK_16BIT | 22050, 7},  // tiny claim
      {20000, TRACK_DCT | TRACK_16BIT | 11025, 5},
      {20000, 8000, 9},                      // not playable
      {20000, TRACK_DCT | 16000, 11},        // the back-end refuses its rate
  };
  std::vector<uint8_t> bytes = mb::Build(spec);
  g_refuse_rate = 16000;
  // Active tracks follow the order of the request, not of the file: ids 5 and 3 give positions 2
  // and 0.
  struct Case {
    std::vector<uint32_t> ids;
    std::vector<uint32_t> active;
  } cases[] = {
      {{5, 3}, {2, 0}},
      {{5, 42, 3, 5}, {2, 0}},  // unknown id ignored, repeated id once
      {{9, 11, 7}, {1}},        // unplayable and refused tracks are left out
      {{}, {}},                 // no list: track id 0, which no track has
  };
  for (const Case& c : cases) {
    g_opens = g_closes = 0;
    uint32_t flags = MOVIE_OPEN_MEMORY_IMAGE;
    if (!c.ids.empty()) {
      ASSERT_TRUE(SetPendingTrackIds(c.ids.data(), uint32_t(c.ids.size())));
      flags |= MOVIE_OPEN_TRACK_LIST;
    }
    Movie* m = MovieOpen(bytes.data(), flags, bytes.size());
    ASSERT_NE(m, nullptr);
    // The open puts the pending list back to its default of a single id.
    EXPECT_EQ(PendingTrackIds.count, 1u);
    ASSERT_EQ(m->active_tracks, c.active.size());
    for (size_t a = 0; a < c.active.size(); ++a) EXPECT_EQ(m->active_track_list[a], c.active[a]);
    EXPECT_EQ(m->sound_on, c.active.empty() ? 0u : 1u);
    EXPECT_EQ(SoundTracksOpenCount(), c.active.size());
    EXPECT_EQ(m->sound_thread != nullptr, !c.active.empty());
    for (uint32_t a = 0; a < m->active_tracks; ++a) {
      SoundTrack* t = &m->sound_tracks[a];
      uint32_t format = spec.tracks[m->active_track_list[a]].format;
      uint32_t channels = (format & TRACK_STEREO) ? 2 : 1;
      // A decoded block holds 512 samples per channel below 22050 Hz and 1024 from there on, at 2
      // bytes each.
      uint32_t d = (format & 0xFFFF) < 22050 ? 512 : 1024;
      // At least one decoded block, whatever the file claims.
      uint32_t rounded = (spec.tracks[m->active_track_list[a]].largest_decoded + 255) & ~255u;
      // The claim of 20000 rounds up to 20224, above the 1024 bytes of one mono block. The claim
      // of 10 rounds to 256, so the stereo track gets its block size instead: 2 x 1024 x 2 = 4096.
      EXPECT_EQ(t->ring_size, std::max(rounded, channels * d * 2));
      EXPECT_EQ(t->eight_bit_output, (format & TRACK_16BIT) ? 0u : 1u);
      EXPECT_EQ(t->alignment_mask, 0xFFFFFFFFu);
      EXPECT_EQ(t->speed, 0x10000u);
      // 6 frames - 3 x 25 / 4 = 6 - 18: a signed value.
      EXPECT_EQ(t->drain_frame, -12);
      // This is 750 ms of 16-bit sound, cut to a multiple of 4. At 8000 Hz mono that is 12000
      // bytes, which fits the ring; at 22050 Hz stereo it is 66148, so the ring's 4096 becomes the
      // target.
      uint32_t target = (channels * t->sample_rate * 2 * 750 / 1000) & ~3u;
      EXPECT_EQ(t->prebuffer_target, std::min(target, t->ring_size));
      EXPECT_NE(t->decoder, nullptr);
    }
    MovieClose(m);
    // The refused track was never opened and must not be closed either.
    EXPECT_EQ(g_closes, g_opens);
    EXPECT_EQ(SoundTracksOpenCount(), 0u);
    EXPECT_EQ(SoundServiceThread(), nullptr);
  }
  uint32_t nine[9] = {};
  // A list of nine ids is refused outright, not shortened.
  EXPECT_FALSE(SetPendingTrackIds(nine, 9));
  g_refuse_rate = -1;
}

TEST(MovieOpenTracks, PlayingRateScalesTheSampleRate) {
  ASSERT_EQ(SetSoundOutput(FakeProvider, nullptr), 1);
  mb::Spec spec = PatternSpec(6, 100);
  spec.tracks = {{4096, TRACK_DCT | 22050, 0}};
  std::vector<uint8_t> bytes = mb::Build(spec);
  // Sound runs faster or slower along with the picture: playing 25 frames per second at 50 doubles
  // 22050 to 44100. A rate of 0 / 0 gives no ratio, and the sample rate stays as it is.
  struct Case {
    int32_t num;
    uint32_t den;
    uint32_t rate;
  } cases[] = {{50, 1, 44100}, {25, 1, 22050}, {0, 0, 22050}, {30000, 1001, 26434}};
  for (const Case& c : cases) {
    PendingFrameRate = {c.num, c.den};
    Movie* m = MovieOpen(bytes.data(), MOVIE_OPEN_MEMORY_IMAGE | MOVIE_OPEN_RATE_OVERRIDE, bytes.size());
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->active_tracks, 1u);
    // 22050 x 30000 / (25 x 1001) = 26433.57, rounded to nearest.
    EXPECT_EQ(m->sound_tracks[0].sample_rate, c.rate) << c.num;
    MovieClose(m);
  }
}

// --- Decoding through the real decoders -------------------------------------------------------

std::vector<uint8_t> FillFrame(unsigned w, unsigned h, uint8_t y, uint8_t u, uint8_t v) {
  using namespace vorntest;
  FrameDesc f;
  f.width = w;
  f.height = h;
  // The planes are sized by the padded dimensions, not the visible ones; the width functions serve
  // for heights too because both round the same way.
  f.y = FillPlaneBlocks(LumaPlaneWidth(w), LumaPlaneWidth(h), y);
  f.c1 = FillPlaneBlocks(ChromaPlaneWidth(w), ChromaPlaneWidth(h), u);
  f.c2 = FillPlaneBlocks(ChromaPlaneWidth(w), ChromaPlaneWidth(h), v);
  return EncodeFrame(f);
}

TEST(MovieDecode, PlanesAfterAudioPacketsLandInTheCurrentSet) {
  ASSERT_EQ(SetSoundOutput(FakeProvider, nullptr), 1);
  mb::Spec spec;
  spec.width = 32;
  spec.height = 16;
  // No track list is given, so only id 0 plays. The packet of track 1 still stands before the
  // video and has to be stepped over.
  spec.tracks = {{8192, TRACK_DCT | 8000, 0}, {8192, TRACK_DCT | 8000, 1}};
  std::vector<uint8_t> block = mb::SilentAudioBlock(8000, 1, true);
  std::vector<uint8_t> blocks = block;
  blocks.insert(blocks.end(), block.begin(), block.end());
  for (uint8_t k = 0; k < 3; ++k) {
    mb::Frame f;
    f.key = k == 0;
    // Track 0 plays; its packet claims more than two blocks give (and more than it may).
    f.packets = {mb::AudioPacket(100000, blocks), mb::AudioPacket(960, block)};
    // Each plane of each frame gets a value of its own, 10, 50 and 90 for luma, so a swapped plane
    // or a stale set shows up in the checks below.
    f.video = FillFrame(32, 16, uint8_t(10 + 40 * k), uint8_t(100 + k), uint8_t(200 + k));
    spec.frames.push_back(f);
  }
  std::vector<uint8_t> bytes = mb::Build(spec);
  Movie* m = MovieOpen(bytes.data(), MOVIE_OPEN_MEMORY_IMAGE, bytes.size());
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->active_tracks, 1u);
  SoundTrack* t = &m->sound_tracks[0];
  // One block at 8000 Hz mono gives 1024 - 64 bytes.
  AudioDecoder* probe = AudioDecoderOpen(8000, 1, AUDIO_DECODER_DCT);
  ASSERT_NE(probe, nullptr);
  uint32_t per_block = probe->block_bytes - probe->overlap_bytes;
  AlignedFree(probe);
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(MovieDecodeFrame(m), 0);
    // Read before MovieAdvance, while the index still names the set just decoded; with frames that
    // are not key there are two different sets.
    uint8_t* y = m->plane_sets[m->plane_set_index];
    EXPECT_EQ(y[0], 10 + 40 * k) << k;
    // The last visible pixel of a 32 x 16 picture: column 31 of row 15.
    EXPECT_EQ(y[31 + 15 * m->plane_pitch], 10 + 40 * k) << k;
    EXPECT_EQ(MovieChromaPlane(m, y, 0)[0], 100 + k);
    EXPECT_EQ(MovieChromaPlane(m, y, 1)[0], 200 + k);
    // The packet's blocks run out before its claimed count: 2 blocks per frame.
    EXPECT_EQ(t->bytes_in_ring, std::min<uint32_t>(2 * per_block * (k + 1), t->ring_size));
    MovieAdvance(m);
  }
  MovieClose(m);
}

// A back-end that always takes whatever the ring holds; it runs on the sound thread and on
// the caller's thread, one at a time under the sound node's mutex.
std::atomic<uint64_t> g_sunk{0};
// Takes the drained sound, whose contents are never looked at; only the amounts matter.
uint8_t g_sink_buffer[4096];
int SinkReady(SoundTrack*) { return 1; }
// Offers up to 4096 bytes at a time. How many were really used comes back through SinkUnlock,
// which does the counting.
int SinkLock(SoundTrack*, uint8_t** out, uint32_t* bytes) {
  *out = g_sink_buffer;
  *bytes = sizeof(g_sink_buffer);
  return 1;
}
int SinkUnlock(SoundTrack*, uint32_t bytes) {
  g_sunk += bytes;
  return 1;
}
// Has nothing to release, so Close stays null after the clearing.
int SinkOpen(SoundTrack* t, uint32_t, uint32_t, uint32_t, uint32_t, Movie*) {
  std::memset(static_cast<void*>(t), 0, sizeof(*t));
  t->ops.Ready = SinkReady;
  t->ops.Lock = SinkLock;
  t->ops.Unlock = SinkUnlock;
  return 1;
}
SoundTrackOpen SinkProvider(void*) { return SinkOpen; }

// The read thread fills the ring and the sound thread drains the track while the caller
// decodes and advances: every frame arrives intact and no sound byte is lost or doubled.
// Run under the thread sanitizer too.
TEST(MovieDecode, ServiceThreadsRunBesideTheFrameLoop) {
  ASSERT_EQ(SetSoundOutput(SinkProvider, nullptr), 1);
  constexpr uint32_t kFrames = 40, kPerFrame = 200, kLoops = 3;
  mb::Spec spec = PatternSpec(kFrames, 3000);
  spec.tracks = {{65536, TRACK_DCT | TRACK_16BIT | 8000, 0}};
  std::vector<uint8_t> block = mb::SilentAudioBlock(8000, 1, true);
  // The block decodes to more than 200 bytes, but the packet claims only 200, and that claim is
  // what each frame may add to the ring.
  for (auto& f : spec.frames) f.packets = {mb::AudioPacket(kPerFrame, block)};
  mb::Layout l;
  std::vector<uint8_t> bytes = mb::Build(spec, &l);
  std::string path = mb::WriteTemp(bytes, "threads.vrn");
  g_sunk = 0;
  PendingReadBufferSize = 2 * 16384;
  Movie* m = MovieOpen(path.c_str(), MOVIE_OPEN_READ_BUFFER_SIZE | MOVIE_OPEN_SKIP_PREFILL);
  ASSERT_NE(m, nullptr) << MovieLastError();
  ASSERT_EQ(m->active_tracks, 1u);
  ASSERT_NE(m->read_thread, nullptr);
  ASSERT_NE(m->sound_thread, nullptr);
  for (uint32_t n = 0; n < kFrames * kLoops; ++n) {
    // Taken from the movie instead of the loop counter, since playback passes from frame 40 back
    // to 1 on each of the three loops.
    uint32_t k = uint32_t(m->current_frame);
    // Cut from the built file because a frame's data holds its audio packet as well as its video;
    // spec.frames has the video alone.
    std::vector<uint8_t> want(bytes.begin() + int64_t(l.frame_offsets[k - 1]),
                              bytes.begin() + int64_t(l.frame_offsets[k]));
    ASSERT_EQ(FrameBytes(m), want) << n;
    ASSERT_EQ(MovieDecodeFrame(m), 0);
    MovieAdvance(m);
    // A short pause gives both service threads time to work between frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Under the node's mutex no bytes are on their way from the ring to the sink, so the sum neither
  // misses any nor counts them twice.
  ServiceNodeLock(&m->sound_node);
  uint64_t total = g_sunk + IoLoad(m->sound_tracks[0].bytes_in_ring);
  ServiceNodeUnlock(&m->sound_node);
  // 40 frames x 3 loops x 200 bytes = 24000.
  EXPECT_EQ(total, uint64_t(kFrames) * kLoops * kPerFrame);
  // All 24000 bytes would fit in the 65536-byte ring, so the total alone would not prove that the
  // sound thread drained anything.
  EXPECT_GT(g_sunk.load(), 0u);
  MovieClose(m);
  EXPECT_EQ(ReadServiceThread(), nullptr);
  EXPECT_EQ(SoundServiceThread(), nullptr);
}

}  // namespace

namespace {

// The fuzzer's hand-built seeds (*.vrn; the other files are inputs it found) are valid movies:
// each opens and its key frame decodes.
TEST(MovieDecode, FuzzSeedsAreValidMovies) {
  const char* root = std::getenv("JEX_SOURCE_DIR");
  // Without the variable the test fails instead of passing with no seeds looked at.
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(SetSoundOutput(FakeProvider, nullptr), 1);
  int seen = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(root) / "fuzz/corpus/movie")) {
    if (entry.path().extension() != ".vrn") continue;
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Movie* m = MovieOpen(bytes.data(), MOVIE_OPEN_MEMORY_IMAGE | MOVIE_OPEN_DECODE_ALPHA, bytes.size());
    ASSERT_NE(m, nullptr) << MovieLastError();
    // No track list is given and only id 0 is opened by default, so this holds for seeds whose
    // tracks all carry that id.
    EXPECT_EQ(m->active_tracks, m->tracks);
    for (uint32_t k = 0; k < m->frames; ++k) {
      ASSERT_EQ(MovieDecodeFrame(m), 0);
      const uint8_t* y = m->plane_sets[m->plane_set_index];
      EXPECT_EQ(y[0], 90) << k;  // the key frame's fill, kept by the skipped frames after it
      if (m->alpha_planes[0]) {
        EXPECT_EQ(m->alpha_planes[m->plane_set_index][0], 255);
      }
      MovieAdvance(m);
    }
    MovieClose(m);
    ++seen;
  }
  // Keeps an empty corpus, or one without .vrn files, from counting as a pass.
  EXPECT_GE(seen, 5);
}

}  // namespace
