// The GStreamer readers' threads: readers closed mid-stream stop what they started, readers
// on several threads at once each deliver their own file's frames, and damaged files opened
// on several threads at once fail fast.
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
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

// A demuxer that gives up on a damaged file at once may do so while decodebin is still
// starting it, and decodebin then drops its error: nothing more comes, neither an error nor
// a preroll. Each open must still fail long before the 20 s time-out. The race is likelier
// on a busy machine, so the opens run on four threads at once.
TEST(GstDamaged, OpensOnSeveralThreadsFailFast) {
  ASSERT_EQ(JexQTStartup(), 1);
  media_test::TempDir dir;
  const std::vector<std::string> paths = gst_test::DamagedInputs(dir.path());
  using Clock = std::chrono::steady_clock;
  const auto bound = std::chrono::seconds(5);
  std::atomic<int> slow{0}, opened{0};
  std::mutex m;
  std::string report;
  const auto note = [&](const std::string& what, const std::string& path, Clock::time_point t0) {
    const auto took = Clock::now() - t0;
    if (took < bound) return;
    ++slow;
    std::lock_guard lock(m);
    report += what + " " + path + " took " +
              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms\n";
  };
  // Each reader's open, then its close; whether the file opened.
  struct Opener {
    const char* what;
    bool (*open_close)(const char* path);
  };
  static const Opener openers[] = {
      {"DSFileOpen",
       [](const char* p) {
         DSFile* f = DSFileOpen(p, nullptr, 0);
         const bool ok = f != nullptr;
         DSFileClose(f);
         return ok;
       }},
      {"DSSFileOpen",
       [](const char* p) {
         DSSFile* f = DSSFileOpen(p, 0);
         const bool ok = f != nullptr;
         DSSFileClose(f);
         return ok;
       }},
      {"QTFileOpen",
       [](const char* p) {
         QTFile* f = QTFileOpen(p, 0, 0);
         const bool ok = f != nullptr;
         QTFileClose(f);
         return ok;
       }},
      {"QTSFileOpen",
       [](const char* p) {
         QTSFile* f = QTSFileOpen(p, 0, nullptr);
         const bool ok = f != nullptr;
         QTSFileClose(f);
         return ok;
       }},
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (const std::string& p : paths) {
        for (const Opener& o : openers) {
          const auto t0 = Clock::now();
          opened += o.open_close(p.c_str());
          note(o.what, p, t0);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(slow.load(), 0) << report;
  EXPECT_EQ(opened.load(), 0) << "nothing can be read from a header cut short";
}

}  // namespace
