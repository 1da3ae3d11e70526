// The exported job API: argument checks, the key-frame schedule, the written container, cancel,
// a disk that fills, the temporary file and the thread count.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/compressor/test_frames.h"
#include "tests/compressor/vorn_parse.h"
#include "vorn/compressor/job_internal.h"
#include "vornmake.h"

using namespace vorntest;

namespace {

struct Recorder {
  std::vector<std::string> errors;
  std::vector<std::pair<int32_t, std::string>> progress;  // (progress frame, text)
  std::function<int32_t(VornMakeJob*, const char*)> answer;
};
Recorder* g_rec = nullptr;

int32_t Status(int32_t type, void* job, const char* text) {
  if (!g_rec) return 0;
  if (type == 2) {
    g_rec->errors.push_back(text ? text : "");
    return 0;
  }
  auto* j = static_cast<VornMakeJob*>(job);
  g_rec->progress.emplace_back(j->progress_frame, text ? text : "");
  return g_rec->answer ? g_rec->answer(j, text) : 0;
}

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override { g_rec = &rec; }
  void TearDown() override { g_rec = nullptr; }

  // Writes `given` frames of a w x h movie declared with `declared` frames; returns Close's value.
  uint64_t Make(const std::string& name, uint32_t w, uint32_t h, uint32_t declared, uint32_t given,
                uint32_t key_interval = 0, uint32_t options = 0,
                const std::set<uint32_t>& requests = {}, uint32_t target = 3000,
                uint32_t look_ahead = 4) {
    VornMakeJob* job = VornMake(name.c_str(), int32_t(w * 4), w, h, declared, key_interval, options,
                                25, 1, 0, nullptr, look_ahead, Status);
    if (!job) return ~0ull;
    for (uint32_t n = 0; n < given; ++n) {
      auto px = DrawFrame(w, h, n);
      VornMakePutVideo(job, target, target * 4, requests.count(n) ? 1 : 0, px.data());
    }
    return VornMakeClose(job, 0);
  }

  TempDir dir;
  Recorder rec;
};

TEST_F(ApiTest, RefusesBadArgumentsUpFrontWithoutLeavingAFile) {
  VornMakeTrackDesc good = {1, 22050, 16, 2, 50, nullptr, nullptr};
  struct Case {
    const char* what;
    int32_t pitch;
    uint32_t w, h, frames, options, num, den;
    VornMakeTrackDesc track;
    uint32_t tracks;
  };
  VornMakeTrackDesc rate0 = good, rate_big = good, ch0 = good, ch3 = good;
  rate0.sample_rate = 0;
  rate_big.sample_rate = 65536;
  ch0.channels = 0;
  ch3.channels = 3;
  const Case cases[] = {
      {"rate numerator 0", 64, 16, 16, 5, 0, 0, 1, good, 0},
      {"rate denominator 0", 64, 16, 16, 5, 0, 25, 0, good, 0},
      {"scale mode 8", 64, 16, 16, 5, 8, 25, 1, good, 0},
      {"width 4033", 4033 * 4, 4033, 16, 5, 0, 25, 1, good, 0},
      {"width 0", 64, 0, 16, 5, 0, 25, 1, good, 0},
      {"height 0", 64, 16, 0, 5, 0, 25, 1, good, 0},
      {"no frames", 64, 16, 16, 0, 0, 25, 1, good, 0},
      {"frames overflow the index", 64, 16, 16, 0xFFFFFFFFu, 0, 25, 1, good, 0},
      {"pitch below a row", 60, 16, 16, 5, 0, 25, 1, good, 0},
      {"sample rate 0", 64, 16, 16, 5, 0, 25, 1, rate0, 1},
      {"sample rate 65536", 64, 16, 16, 5, 0, 25, 1, rate_big, 1},
      {"channels 0", 64, 16, 16, 5, 0, 25, 1, ch0, 1},
      {"channels 3", 64, 16, 16, 5, 0, 25, 1, ch3, 1},
      // 2^32 - 1 seconds a frame: no packet could carry a frame's sound.
      {"frames too long for sound", 64, 16, 16, 5, 0, 1, 0xFFFFFFFFu, good, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec.errors.clear();
    VornMakeJob* job = VornMake((dir / "out.vrn").c_str(), c.pitch, c.w, c.h, c.frames, 0,
                                c.options, c.num, c.den, c.tracks, &c.track, 4, Status);
    EXPECT_EQ(job, nullptr);
    if (job) VornMakeClose(job, 1);
    EXPECT_EQ(rec.errors.size(), 1u);
    EXPECT_TRUE(dir.Names().empty());
  }
  // A name that cannot fit the record is refused, not cut.
  std::string long_name = dir / std::string(300, 'a');
  EXPECT_EQ(VornMake(long_name.c_str(), 64, 16, 16, 5, 0, 0, 25, 1, 0, nullptr, 4, Status),
            nullptr);
  VornMakePutVideo(nullptr, 1, 1, 0, nullptr);  // ignored
  EXPECT_EQ(VornMakeClose(nullptr, 0), 0u);
  // The limits themselves are accepted.
  VornMakeTrackDesc edge = {1, 65535, 8, 1, 0, nullptr, nullptr};
  VornMakeJob* job = VornMake((dir / "edge.vrn").c_str(), -4032 * 4, 4032, 8, 1, 0, 7, 25, 1, 1,
                              &edge, 4, Status);
  EXPECT_NE(job, nullptr);
  EXPECT_EQ(VornMakeClose(job, 1), 0u);
}

TEST_F(ApiTest, LookAheadIsClampedTo2Through64) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 2}, {1, 2},   {2, 2},
                                                 {3, 3}, {64, 64}, {100, 64}};
  for (auto [given, expect] : cases) {
    VornMakeJob* job =
        VornMake((dir / "la.vrn").c_str(), 64, 16, 16, 3, 0, 0, 25, 1, 0, nullptr, given, Status);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->look_ahead, expect) << given;
    VornMakeClose(job, 1);
  }
  EXPECT_TRUE(dir.Names().empty());
}

TEST_F(ApiTest, KeyFrameScheduleAndFrameZeroAlwaysKey) {
  struct Case {
    uint32_t interval;
    std::set<uint32_t> requests;
    std::set<uint32_t> keys;
  };
  // Frame 0 is a key frame whatever the schedule; the schedule itself is not moved by it:
  // interval 3 keys frames 2, 5, 8, and a request at 4 restarts it (4, 7, 10).
  const Case cases[] = {
      {0, {}, {0}},
      {0, {5}, {0, 5}},
      {1, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {3, {}, {0, 2, 5, 8}},
      {3, {4}, {0, 2, 4, 7, 10}},
      {4, {1}, {0, 1, 5, 9}},
      {5, {0}, {0, 5, 10}},
      {0xFFFFFFFFu, {}, {0}},  // an interval beyond the signed countdown: no automatic keys
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    std::string name = dir / "keys.vrn";
    ASSERT_NE(Make(name, 24, 16, 11, 11, c.interval, 0, c.requests), 0u);
    VornFile v = Parse(ReadAll(name));
    ASSERT_TRUE(v.ok);
    std::set<uint32_t> keys;
    for (uint32_t f = 0; f < v.frames; ++f)
      if (v.frame[f].key) keys.insert(f);
    EXPECT_EQ(keys, c.keys);
  }
}

TEST_F(ApiTest, ContainerFieldsOfAShortJob) {
  std::string name = dir / "short.vrn";
  uint64_t size = Make(name, 40, 24, 10, 7, 0, 1105);
  std::vector<uint8_t> b = ReadAll(name);
  ASSERT_EQ(size, b.size());
  VornFile v = Parse(b);
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.magic, "VRNi");
  EXPECT_EQ(v.size, b.size() - 8);
  EXPECT_EQ(v.frames, 7u);
  EXPECT_EQ(v.index_count, 10u);
  EXPECT_EQ(v.width, 40u);
  EXPECT_EQ(v.height, 24u);
  EXPECT_EQ(v.rate_num, 25u);
  EXPECT_EQ(v.rate_den, 1u);
  EXPECT_EQ(v.flags, (5u << 28) | VORNMAKE_HEADER_LUMA_ONLY | VORNMAKE_HEADER_ALPHA);
  EXPECT_EQ(v.tracks, 0u);
  EXPECT_EQ(v.index[0], 44u + 4 * 11 + 1);  // first frame right after the index, a key frame
  for (uint32_t i = 8; i <= 10; ++i) EXPECT_EQ(v.index[i], 0u) << i;
  EXPECT_EQ(v.index[7], b.size());
  uint32_t largest = 0;
  for (uint32_t f = 0; f < 7; ++f) {
    largest = std::max(largest, (v.index[f + 1] & ~1u) - (v.index[f] & ~1u));
    // Alpha plane with its length word, then the Y plane with its length word, no chroma.
    const auto& vid = v.frame[f].video;
    uint32_t a = U32(vid, 0);
    ASSERT_GE(a, 4u);
    ASSERT_EQ(a % 4, 0u);
    uint32_t y = U32(vid, a);
    EXPECT_EQ(uint64_t(a) + y, vid.size()) << f;
  }
  EXPECT_EQ(v.largest, largest);
  EXPECT_TRUE(rec.errors.empty());
}

TEST_F(ApiTest, BottomUpAndPaddedSourcesGiveTheSameFile) {
  const uint32_t w = 37, h = 21, frames = 3;
  std::string plain = dir / "plain.vrn";
  ASSERT_GT(Make(plain, w, h, frames, frames), 0u);
  struct Layout {
    const char* what;
    int32_t pitch;  // bytes between rows as handed over
  };
  const Layout layouts[] = {{"bottom-up", -int32_t(w * 4)},
                            {"padded rows", int32_t(w * 4 + 12)},
                            {"bottom-up padded", -int32_t(w * 4 + 40)}};
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.what);
    std::string name = dir / "layout.vrn";
    VornMakeJob* job =
        VornMake(name.c_str(), l.pitch, w, h, frames, 0, 0, 25, 1, 0, nullptr, 4, Status);
    ASSERT_NE(job, nullptr);
    const size_t stride = size_t(std::abs(l.pitch));
    for (uint32_t n = 0; n < frames; ++n) {
      auto px = DrawFrame(w, h, n);
      std::vector<uint8_t> buf(stride * h, 0xCC);
      for (uint32_t y = 0; y < h; ++y) {
        const size_t row = l.pitch < 0 ? h - 1 - y : y;  // memory row of picture row y
        memcpy(&buf[row * stride], &px[size_t(y) * w], w * 4);
      }
      const uint8_t* first = l.pitch < 0 ? &buf[(h - 1) * stride] : buf.data();
      VornMakePutVideo(job, 3000, 12000, 0, first);
    }
    ASSERT_GT(VornMakeClose(job, 0), 0u);
    EXPECT_EQ(ReadAll(name), ReadAll(plain));
  }
}

TEST_F(ApiTest, RateIsReduced) {
  std::string name = dir / "rate.vrn";
  VornMakeJob* job =
      VornMake(name.c_str(), 64, 16, 16, 2, 0, 0, 60000, 2002, 0, nullptr, 4, Status);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->rate_numerator, 30000u);
  EXPECT_EQ(job->rate_denominator, 1001u);
  VornMakeClose(job, 1);
}

TEST_F(ApiTest, CancelFromTheCallbackKeepsTheFramesWritten) {
  rec.answer = [](VornMakeJob* j, const char* text) {
    return j->progress_frame == 4 && strcmp(text, "Compressing") == 0 ? 1 : 0;
  };
  std::string name = dir / "cancel.vrn";
  uint64_t size = Make(name, 24, 16, 12, 12);
  std::vector<uint8_t> b = ReadAll(name);
  EXPECT_EQ(size, b.size());
  VornFile v = Parse(b);
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.frames, 5u);  // frame 4 is finished and written, nothing after it
  EXPECT_EQ(v.index[5], b.size());
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"cancel.vrn"});
}

TEST_F(ApiTest, CancelByTheCallerStopsTheFrameAndDiscardsTheFile) {
  std::string name = dir / "stop.vrn";
  WriteAll(name, {'o', 'l', 'd'});
  rec.answer = [](VornMakeJob* j, const char* text) {
    if (j->frames_written == 3 && strcmp(text, "Encoding Y plane") == 0) j->cancel = 2;
    return 0;
  };
  EXPECT_EQ(Make(name, 24, 16, 12, 12), 0u);
  EXPECT_EQ(ReadAll(name), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"stop.vrn"});
}

// Only a stop during a frame's compression fails the job; between frames it ends the job like
// a cancel from the callback, and the frames written are kept.
TEST_F(ApiTest, AStopRequestBetweenFramesKeepsTheFramesWritten) {
  std::string name = dir / "stop2.vrn";
  VornMakeJob* job = VornMake(name.c_str(), 64, 16, 16, 8, 0, 0, 25, 1, 0, nullptr, 2, Status);
  ASSERT_NE(job, nullptr);
  for (uint32_t n = 0; n < 8; ++n) {
    if (n == 4) job->cancel = 2;
    auto px = DrawFrame(16, 16, n);
    VornMakePutVideo(job, 1000, 4000, 0, px.data());
  }
  EXPECT_EQ(job->frames_written, 3u);  // frames 0-2 left the queue of 2 before the stop
  const uint64_t size = VornMakeClose(job, 0);
  std::vector<uint8_t> b = ReadAll(name);
  EXPECT_EQ(size, b.size());
  VornFile v = Parse(b);
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.frames, 3u);
  EXPECT_EQ(v.index_count, 8u);
  EXPECT_EQ(v.index[3], b.size());
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"stop2.vrn"});
  EXPECT_TRUE(rec.errors.empty());
}

TEST_F(ApiTest, OffsetsBeyondTheIndexRangeFailTheJob) {
  std::string name = dir / "big.vrn";
  WriteAll(name, {3});
  const uint64_t saved = g_largest_offset;
  g_largest_offset = 3000;  // stands in for the 4 GiB limit of 32-bit index entries
  const uint64_t size = Make(name, 64, 48, 20, 20);
  g_largest_offset = saved;
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(rec.errors.size(), 1u);
  EXPECT_NE(rec.errors[0].find("4 GB"), std::string::npos);
  EXPECT_EQ(ReadAll(name), std::vector<uint8_t>{3});
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"big.vrn"});
}

uint32_t CountingPull(void*, void* user, void* buffer, uint32_t wanted) {
  auto* count = static_cast<uint64_t*>(user);
  auto* p = static_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i < wanted; ++i) p[i] = uint8_t((*count + i) * 2654435761u >> 13);  // noise
  *count += wanted;
  return wanted;
}

// Frames of 60 s carry 960 kB of 8 kHz sound each: the packet stops where the index's range
// ends instead of coding the whole frame's sound first.
TEST_F(ApiTest, TheSizeLimitStopsAFramesSoundMidway) {
  std::string name = dir / "long.vrn";
  WriteAll(name, {3});
  uint64_t pulled = 0;
  VornMakeTrackDesc t = {1, 8000, 16, 1, 99, &pulled, CountingPull};
  const uint64_t saved = g_largest_offset;
  g_largest_offset = 20000;
  VornMakeJob* job = VornMake(name.c_str(), 64, 16, 16, 4, 0, 0, 1, 60, 1, &t, 2, Status);
  ASSERT_NE(job, nullptr);
  for (uint32_t n = 0; n < 4; ++n) {
    auto px = DrawFrame(16, 16, n);
    VornMakePutVideo(job, 1000, 4000, 0, px.data());
  }
  const uint64_t size = VornMakeClose(job, 0);
  g_largest_offset = saved;
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(rec.errors.size(), 1u);
  EXPECT_NE(rec.errors[0].find("4 GB"), std::string::npos);
  EXPECT_LT(pulled, 16000u * 60 / 2);
  EXPECT_EQ(ReadAll(name), std::vector<uint8_t>{3});
}

// The result takes the permission bits of the file it replaces, not the umask's; a target made
// read-only is kept, and the result stays under its temporary name.
TEST_F(ApiTest, ReplacingKeepsTheTargetsPermissionsAndSparesAReadOnlyOne) {
  const mode_t old_mask = umask(022);
  struct Case {
    mode_t before;
    bool replaced;
  };
  const Case cases[] = {{0600, true}, {0640, true}, {0755, true}, {0444, false}, {0400, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    rec.errors.clear();
    const std::string name = dir / "perm.vrn";
    WriteAll(name, {7});
    ASSERT_EQ(chmod(name.c_str(), c.before), 0);
    const uint64_t size = Make(name, 16, 16, 2, 2);
    EXPECT_GT(size, 0u);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.before);
    if (c.replaced) {
      EXPECT_EQ(ReadAll(name).size(), size);
      EXPECT_TRUE(rec.errors.empty());
      EXPECT_EQ(dir.Names(), std::vector<std::string>{"perm.vrn"});
    } else {
      EXPECT_EQ(ReadAll(name), std::vector<uint8_t>{7});
      EXPECT_EQ(rec.errors, std::vector<std::string>{"Vorn couldn't overwrite, '" + name +
                                                     "', so the new Vorn file is called: '" +
                                                     name + ".tmp'."});
      EXPECT_EQ(ReadAll(name + ".tmp").size(), size);
      ASSERT_EQ(unlink((name + ".tmp").c_str()), 0);
    }
    ASSERT_EQ(unlink(name.c_str()), 0);
  }
  // A new target gets what the umask leaves.
  const std::string fresh = dir / "fresh.vrn";
  EXPECT_GT(Make(fresh, 16, 16, 2, 2), 0u);
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  umask(old_mask);
}

uint32_t FlushingPull(void* job, void*, void* buffer, uint32_t wanted) {
  // A callback that asks for a flush while the compressor holds the file.
  VornMakeFlush(static_cast<VornMakeJob*>(job));
  memset(buffer, 0, wanted);
  return wanted;
}

TEST_F(ApiTest, AFlushFromInsideACallbackNeitherBlocksNorCorrupts) {
  std::string name = dir / "reenter.vrn";
  VornMakeTrackDesc t = {1, 8000, 16, 1, 50, nullptr, FlushingPull};
  VornMakeJob* job = VornMake(name.c_str(), 64, 16, 16, 6, 0, 0, 25, 1, 1, &t, 2, Status);
  ASSERT_NE(job, nullptr);
  for (uint32_t n = 0; n < 6; ++n) {
    auto px = DrawFrame(16, 16, n);
    VornMakePutVideo(job, 1000, 4000, 0, px.data());
  }
  EXPECT_GT(VornMakeClose(job, 0), 0u);
  VornFile v = Parse(ReadAll(name));
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.frames, 6u);
  uint64_t pcm = 0;
  for (auto& f : v.frame) pcm += f.packets[0].decoded;
  EXPECT_EQ(pcm, 16000u * 6 / 25 / 4 * 4 + 0);
}

TEST_F(ApiTest, AbortDiscardsAndKeepsTheOldTarget) {
  std::string name = dir / "abort.vrn";
  WriteAll(name, {1, 2, 3});
  VornMakeJob* job = VornMake(name.c_str(), 64, 16, 16, 3, 0, 0, 25, 1, 0, nullptr, 4, Status);
  ASSERT_NE(job, nullptr);
  auto px = DrawFrame(16, 16, 0);
  VornMakePutVideo(job, 1000, 4000, 0, px.data());
  EXPECT_EQ(VornMakeClose(job, 1), 0u);
  EXPECT_EQ(ReadAll(name), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"abort.vrn"});
}

TEST_F(ApiTest, AnExistingTemporaryNameIsNeitherReusedNorDestroyed) {
  std::string name = dir / "t.vrn";
  WriteAll(name + ".tmp", {9, 9});
  VornMakeJob* job = VornMake(name.c_str(), 64, 16, 16, 2, 0, 0, 25, 1, 0, nullptr, 4, Status);
  ASSERT_NE(job, nullptr);
  EXPECT_NE(std::string(job->temporary_name), name + ".tmp");
  // A second job to the same output gets a name of its own.
  VornMakeJob* second = VornMake(name.c_str(), 64, 16, 16, 2, 0, 0, 25, 1, 0, nullptr, 4, Status);
  ASSERT_NE(second, nullptr);
  EXPECT_STRNE(job->temporary_name, second->temporary_name);
  VornMakeClose(second, 1);
  for (uint32_t n = 0; n < 2; ++n) {
    auto px = DrawFrame(16, 16, n);
    VornMakePutVideo(job, 1000, 4000, 0, px.data());
  }
  EXPECT_GT(VornMakeClose(job, 0), 0u);
  EXPECT_EQ(ReadAll(name + ".tmp"), (std::vector<uint8_t>{9, 9}));
  EXPECT_TRUE(Parse(ReadAll(name)).ok);
}

// A file-size limit makes writes fail as on a full disk. In a child, so the limit stays there.
TEST_F(ApiTest, DiskFullLeavesTheOldTargetAndReportsTheFailure) {
  std::string name = dir / "full.vrn";
  std::vector<uint8_t> old(1000, 0x5A);
  WriteAll(name, old);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    Recorder r;
    g_rec = &r;
    uint64_t got = ~0ull;
    VornMakeJob* job =
        VornMake(name.c_str(), 160 * 4, 160, 120, 40, 0, 0, 25, 1, 0, nullptr, 4, Status);
    if (job) {
      for (uint32_t n = 0; n < 40; ++n) {
        auto px = DrawFrame(160, 120, n);
        VornMakePutVideo(job, 20000, 40000, 0, px.data());
      }
      got = VornMakeClose(job, 0);
    }
    _exit(job && got == 0 && r.errors.size() == 1 ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(ReadAll(name), old);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"full.vrn"});
}

TEST_F(ApiTest, ATargetThatCannotBeReplacedKeepsTheResultUnderItsTemporaryName) {
  std::string name = dir / "taken.vrn";
  ASSERT_EQ(mkdir(name.c_str(), 0700), 0);  // a folder with content: rename cannot replace it
  WriteAll(name + "/keep", {1});
  const uint64_t size = Make(name, 16, 16, 2, 2);
  EXPECT_GT(size, 0u);
  ASSERT_EQ(rec.errors.size(), 1u);
  EXPECT_EQ(rec.errors[0], "Vorn couldn't overwrite, '" + name +
                               "', so the new Vorn file is called: '" + name + ".tmp'.");
  std::vector<uint8_t> kept = ReadAll(name + ".tmp");
  EXPECT_EQ(kept.size(), size);
  EXPECT_TRUE(Parse(kept).ok);
  EXPECT_EQ(ReadAll(name + "/keep"), std::vector<uint8_t>{1});
}

TEST_F(ApiTest, FramesPastTheDeclaredCountAreIgnored) {
  std::string name = dir / "extra.vrn";
  ASSERT_GT(Make(name, 16, 16, 3, 6), 0u);
  VornFile v = Parse(ReadAll(name));
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.frames, 3u);
}

TEST_F(ApiTest, FlushFromAnotherThreadKeepsTheFileConsistent) {
  std::string name = dir / "flush.vrn";
  VornMakeJob* job = VornMake(name.c_str(), 48 * 4, 48, 32, 30, 4, 0, 25, 1, 0, nullptr, 3, Status);
  ASSERT_NE(job, nullptr);
  std::atomic<bool> done{false};
  std::atomic<int> flushed{0};
  std::thread t([&] {
    while (!done) {
      flushed += VornMakeFlush(job);
      // After a flush the header on disk counts frames whose index entries are all set.
      VornFile v = Parse(ReadAll(name + ".tmp"));
      if (v.frames > 0) {
        EXPECT_TRUE(v.ok);
        EXPECT_NE(v.index[v.frames], 0u);
      }
    }
  });
  for (uint32_t n = 0; n < 30; ++n) {
    auto px = DrawFrame(48, 32, n);
    VornMakePutVideo(job, 2000, 8000, 0, px.data());
  }
  done = true;
  t.join();
  EXPECT_GT(flushed.load(), 0);
  EXPECT_GT(VornMakeClose(job, 0), 0u);
  VornFile v = Parse(ReadAll(name));
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.frames, 30u);
  // Index entries rewritten while their frames were under way end up complete, key bits too.
  for (uint32_t f = 0; f < 30; ++f) EXPECT_EQ(v.frame[f].key, f == 0 || f % 4 == 3) << f;
}

// Every frame's pictures get at least twice the estimated type-symbol bytes of all blocks and
// areas. At 320x240 in colour that is 1200 + 300 luma blocks and areas and 300 + 75 in each
// chroma plane at type costs of 0.4 to 4 bits: 2 x 102 x 2250 / 2048 = 224 to 2250 bytes. The
// costs are learned from the frames coded, so the least that applied is known once the frames
// are written: the report comes with the close and gives what the frames held at their least
// took, here every frame of the file.
TEST_F(ApiTest, TargetsBelowTheBudgetFloorAreReportedWithWhatTheFramesTook) {
  struct Case {
    uint32_t target, maximum;
    bool below;
  };
  const uint32_t frames = 12;
  for (const Case c : {Case{100, 1u << 20, true}, Case{100, 400, true}, Case{20000, 80000, false}}) {
    SCOPED_TRACE(testing::Message() << c.target << ", at most " << c.maximum);
    rec.errors.clear();
    const std::string name = dir / "floor.vrn";
    VornMakeJob* job = VornMake(name.c_str(), 320 * 4, 320, 240, frames, 0, 0, 25, 1, 0, nullptr, 4, Status);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->budget_floor, 0u);
    for (uint32_t n = 0; n < frames; ++n) {
      auto px = DrawFrame(320, 240, n);
      VornMakePutVideo(job, c.target, c.maximum, 0, px.data());
    }
    EXPECT_TRUE(rec.errors.empty()) << rec.errors[0];
    EXPECT_GE(job->budget_floor, 2 * 102 * 2250 / 2048);
    EXPECT_LE(job->budget_floor, 2 * 1024 * 2250 / 2048);
    ASSERT_GT(VornMakeClose(job, 0), 0u);
    VornFile v = Parse(ReadAll(name));
    ASSERT_TRUE(v.ok);
    // Without sound a frame's bytes run from its index entry to the next.
    const uint32_t mean = ((v.index[frames] & ~1u) - (v.index[0] & ~1u)) / frames;
    if (c.below) {
      ASSERT_EQ(rec.errors.size(), 1u);
      EXPECT_EQ(rec.errors[0], "The target of 100 bytes a frame is below the least a frame of this size takes (" +
                                   std::to_string(mean) + " bytes on average): the file is larger than asked.");
    } else {
      EXPECT_TRUE(rec.errors.empty()) << rec.errors[0];
      EXPECT_LT(mean, 20000 * 1.1);
    }
  }
}

TEST_F(ApiTest, SetMaxCpusKeepsItsRange) {
  int32_t first = VornMakeSetMaxCPUs(0);  // 0 changes nothing
  EXPECT_GE(first, 1);
  EXPECT_LE(first, 32);
  EXPECT_EQ(VornMakeSetMaxCPUs(33), first);
  EXPECT_EQ(VornMakeSetMaxCPUs(-1), first);
  EXPECT_EQ(VornMakeSetMaxCPUs(32), first);
  EXPECT_EQ(VornMakeSetMaxCPUs(1), 32);
  EXPECT_EQ(VornMakeSetMaxCPUs(first), 1);
}

TEST_F(ApiTest, OutputDoesNotDependOnTheThreadCount) {
  struct Case {
    uint32_t w, h, options, key;
  };
  const Case cases[] = {{100, 50, 0, 3}, {72, 40, 1100, 0}, {160, 96, 1000, 2}};
  const int32_t before = VornMakeSetMaxCPUs(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    std::string one = dir / "one.vrn", many = dir / "many.vrn";
    VornMakeSetMaxCPUs(1);
    ASSERT_GT(Make(one, c.w, c.h, 6, 6, c.key, c.options), 0u);
    VornMakeSetMaxCPUs(15);
    ASSERT_GT(Make(many, c.w, c.h, 6, 6, c.key, c.options), 0u);
    EXPECT_EQ(ReadAll(one), ReadAll(many));
  }
  VornMakeSetMaxCPUs(before);
}

}  // namespace
