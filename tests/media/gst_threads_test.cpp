// The GStreamer readers' threads: readers closed mid-stream stop what they started, and
// readers on several threads at once each deliver their own file's frames.
#include <dirent.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "jex_qt.h"
#include "media/gst/ds_file.h"
#include "tests/media/gst_test_util.h"

namespace {

using gst_test::MediaPath;

size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Readers closed mid-stream (their streaming threads waiting on a full sink) stop every
// thread they started: many open-and-close rounds leave no more threads than GStreamer's
// pool keeps idle, where a thread left blocked per round would pile up.
TEST(GstVideo, ClosingMidStreamStopsItsThreads) {
  ASSERT_EQ(JexQTStartup(), 1);
  const auto round = [](int i) {
    const std::string path = MediaPath(i % 3 == 0 ? "theora.ogg" : i % 3 == 1 ? "vp8.webm" : "raw.mov");
    if (i % 3 == 2) {
      QTFile* q = QTFileOpen(path.c_str(), 0, 0);
      ASSERT_NE(q, nullptr);
      QTFileGet(q);
      QTFileGet(q);
      QTFileClose(q);
    } else {
      DSFile* f = DSFileOpen(path.c_str(), nullptr, 0);
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(DSFileGet(f), 1);
      ASSERT_EQ(DSFileGet(f), 1);
      DSFileClose(f);
    }
  };
  for (int i = 0; i < 3; ++i) round(i);  // the pool's threads exist from here on
  const size_t before = ThreadCount();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 24; ++i) round(i);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(240));
  EXPECT_LE(ThreadCount(), before + 4);
}

// Readers on several threads at once, each with its own file (no shared state but
// GStreamer's start-up).
TEST(GstVideo, ReadersOnSeveralThreads) {
  const char* names[] = {"theora.ogg", "vp8.mkv", "mjpeg.avi", "mjpeg.mov"};
  std::vector<std::vector<std::vector<uint8_t>>> want;
  for (const char* n : names) {
    std::vector<std::vector<uint8_t>> frames;
    for (const auto& s : gst_test::PlainDecode(MediaPath(n), true)) frames.push_back(s.data);
    want.push_back(std::move(frames));
  }
  std::vector<int> good(std::size(names), 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < std::size(names); ++i) {
    threads.emplace_back([&, i] {
      const std::string path = MediaPath(names[i]);
      int ok = 1;
      if (i == 3) {
        QTFile* q = QTFileOpen(path.c_str(), 0, 0);
        if (!q) return;
        for (size_t k = 0; k < want[i].size(); ++k) {
          QTFileGet(q);
          ok &= std::memcmp(q->pixels, want[i][k].data(), want[i][k].size()) == 0;
        }
        QTFileClose(q);
      } else {
        DSFile* f = DSFileOpen(path.c_str(), nullptr, 0);
        if (!f) return;
        for (size_t k = 0; k < want[i].size(); ++k) {
          ok &= DSFileGet(f);
          ok &= std::memcmp(f->pixels, want[i][k].data(), want[i][k].size()) == 0;
        }
        DSFileClose(f);
      }
      good[i] = ok;
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(good[i], 1) << names[i];
}

}  // namespace
