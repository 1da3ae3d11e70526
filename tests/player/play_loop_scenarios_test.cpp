// The play loop in-process under SDL's dummy video driver, with key and close events pushed
// while it plays: loop counts, the skip and quit keys, the disabled-keys mask, pausing, and
// the window closed from outside.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "include/vornmake.h"
#include "platform/display.h"
#include "vorn/playback/container.h"
#include "vorn/playback/output/display_layer.h"
#include "programs/vornplay/play_loop.h"
#include "programs/vornplay/stats_text.h"

namespace vornplay {
namespace {

namespace fs = std::filesystem;

struct Box {
  std::string caption, text;
};

class RecordingHost : public PlayerHost {
 public:
  std::vector<Box> boxes;
  void ShowMessage(const char* caption, const std::string& text, BoxIcon) override { boxes.push_back({caption, text}); }
  uint32_t TimerRead() override { return 1; }
  bool PreviewClientSize(uint64_t, uint32_t*, uint32_t*) override { return false; }
  LocalDate Today() override { return {2026, 12, 17}; }
  std::optional<std::string> ReadProfile(const char*) override { return std::nullopt; }
  void WriteProfile(const char*, const std::string&) override {}
  bool AskYesNo(const char*, const char*) override { return false; }
  std::string SiteAddress() override { return ""; }
  bool OpenUrl(const std::string&) override { return false; }
  void SleepMs(int) override {}
  void DestroyOwner() override {}

  // Frames played according to the summary box, or -1 without one.
  int FramesPlayed() const {
    for (const Box& b : boxes) {
      if (b.caption != kSummaryCaption) continue;
      size_t at = b.text.find("Total frames played: ");
      if (at != std::string::npos) return std::stoi(b.text.substr(at + 21));
    }
    return -1;
  }
};

// Events pushed into SDL's queue at given times after the start.
class EventScript {
 public:
  void At(int ms, SDL_Keycode key) { steps_.push_back({ms, key}); }
  void CloseAt(int ms) { steps_.push_back({ms, 0}); }
  void Start() {
    thread_ = std::thread([this] {
      auto t0 = std::chrono::steady_clock::now();
      for (const Step& s : steps_) {
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(s.ms));
        SDL_Event e{};
        if (s.key) {
          e.type = SDL_KEYDOWN;
          e.key.keysym.sym = s.key;
        } else {
          e.type = SDL_QUIT;
        }
        // The window may still be starting: retry until the queue takes it.
        for (int i = 0; i < 200 && SDL_PushEvent(&e) != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~EventScript() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Step {
    int ms;
    SDL_Keycode key;
  };
  std::vector<Step> steps_;
  std::thread thread_;
};

class PlayLoopScenario : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("vornplay_scenarios_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    MakeMovie(dir_ / "short.vrn", 3, 25);
    MakeMovie(dir_ / "long.vrn", 40, 10);
    MakeMovie(dir_ / "still.vrn", 40, 25, /*still=*/true);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static void MakeMovie(const fs::path& path, uint32_t frames, uint32_t rate, bool still = false) {
    const uint32_t w = 64, h = 48;
    VornMakeJob* job = VornMake(path.c_str(), int32_t(w * 4), w, h, frames, 10, 0, rate, 1, 0, nullptr, 2, nullptr);
    ASSERT_NE(nullptr, job);
    std::vector<uint32_t> px(w * h);
    for (uint32_t n = 0; n < frames; ++n) {
      for (uint32_t i = 0; i < w * h; ++i) px[i] = 0xFF000000u | ((i % w + (still ? 0 : n) * 3) & 255) << 16 | (i / w * 4) << 8;
      VornMakePutVideo(job, 2000, 4000, 0, px.data());
    }
    ASSERT_NE(0u, VornMakeClose(job, 0));
  }

  int Play(std::vector<std::string> args, RecordingHost& host, WindowBackend::LoopCounts* counts = nullptr) {
    PlayerCommand command;
    command.program_name = "vornplay";
    command.executable_path = (dir_ / "vornplay").string();
    command.args = std::move(args);
    WindowBackend backend(host);
    int code = RunPlayer(command, host, backend);
    if (counts) *counts = backend.loop_counts();
    return code;
  }

  static std::string Movie(const char* name) { return (dir_ / name).string(); }
  static inline fs::path dir_;
};

TEST_F(PlayLoopScenario, LoopCountPlaysTheFileThatOften) {
  for (auto [loops, frames] : {std::pair{"/L3", 9}, std::pair{"/L1", 3}}) {
    RecordingHost host;
    EXPECT_EQ(0, Play({Movie("short.vrn"), loops, "/F", "/S"}, host));
    EXPECT_EQ(frames, host.FramesPlayed()) << loops;
  }
}

TEST_F(PlayLoopScenario, DotSkipsToTheClipAndEscapeQuits) {
  for (SDL_Keycode key : {SDLK_PERIOD, SDLK_ESCAPE}) {
    RecordingHost host;
    EventScript script;
    script.At(400, key);
    script.Start();
    EXPECT_EQ(0, Play({Movie("long.vrn"), "/S"}, host));
    int played = host.FramesPlayed();
    EXPECT_GT(played, 0) << key;
    EXPECT_LT(played, 40) << key;
  }
}

TEST_F(PlayLoopScenario, DisabledKeysPlayToTheEnd) {
  RecordingHost host;
  EventScript script;
  script.At(300, SDLK_ESCAPE);
  script.At(350, SDLK_PERIOD);
  script.At(400, SDLK_SPACE);
  script.Start();
  EXPECT_EQ(0, Play({Movie("long.vrn"), "/U7", "/F", "/S"}, host));
  EXPECT_EQ(40, host.FramesPlayed());
}

TEST_F(PlayLoopScenario, SpacePausesUntilTheQuit) {
  RecordingHost host;
  EventScript script;
  script.At(200, SDLK_SPACE);
  script.At(1500, SDLK_ESCAPE);
  script.Start();
  EXPECT_EQ(0, Play({Movie("long.vrn"), "/S"}, host));
  // Unpaused, 1.5 s at 10 frames per second would have shown about 15 frames.
  int played = host.FramesPlayed();
  EXPECT_GE(played, 1);
  EXPECT_LT(played, 8);
}

TEST_F(PlayLoopScenario, ClosingTheWindowEndsAtOnceWithoutASummary) {
  RecordingHost host;
  EventScript script;
  script.CloseAt(400);
  script.Start();
  EXPECT_EQ(0, Play({Movie("long.vrn"), "/S"}, host));
  // No quit request came first, so no summary was saved and no box is shown.
  EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].caption;
}

TEST_F(PlayLoopScenario, ListStopsAtAFileThatCannotBeOpened) {
  RecordingHost host;
  EXPECT_EQ(1, Play({Movie("short.vrn"), Movie("missing.vrn"), "/F", "/S"}, host));
  ASSERT_EQ(1u, host.boxes.size());
  EXPECT_EQ("Vorn Error", host.boxes[0].caption);
  EXPECT_EQ("Error opening file.", host.boxes[0].text);
}

// A file cut short (a broken download) plays the frames it has in full; one cut inside its
// first frame has nothing to show and fails as a damaged file does, whichever way it is read.
TEST_F(PlayLoopScenario, CutFilePlaysToTheCutOrFailsBeforeItsFirstFrame) {
  std::ifstream in(Movie("long.vrn"), std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GE(bytes.size(), kMovieHeaderBytes);
  MovieFileHeader h;
  ParseMovieHeader(bytes.data(), &h);
  const uint64_t index_at = MovieTablesEnd(h) - 4ull * (uint64_t(h.index_count) + 1);
  auto frame_start = [&](uint32_t k) { return ReadLe32(bytes.data() + index_at + 4 * k) & ~1u; };
  ASSERT_GT(h.frames, 3u);
  struct Case {
    uint64_t length;  // bytes kept
    int frames;       // frames played, or -1 for an open error
  };
  const Case cases[] = {
      {(frame_start(0) + frame_start(1)) / 2, -1},  // inside the first frame
      {frame_start(1) - 1, -1},                     // one byte short of it
      {frame_start(3), 3},                          // three whole frames
  };
  for (const Case& c : cases) {
    const fs::path cut = dir_ / "cut.vrn";
    std::ofstream(cut, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(c.length));
    // The ring read in the background, the whole file loaded, no prefill, no read thread.
    for (const char* read : {"", "/P", "/G", "/K"}) {
      SCOPED_TRACE(testing::Message() << c.length << " of " << bytes.size() << " bytes, " << read);
      RecordingHost host;
      std::vector<std::string> args{cut.string(), "/F", "/S"};
      if (*read) args.push_back(read);
      const int code = Play(args, host);
      if (c.frames < 0) {
        EXPECT_EQ(1, code);
        EXPECT_EQ(1u, host.boxes.size());
        if (host.boxes.empty()) continue;
        EXPECT_EQ("Vorn Error", host.boxes[0].caption);
        EXPECT_EQ("Error reading Vorn header.", host.boxes[0].text);
      } else {
        EXPECT_EQ(0, code);
        EXPECT_EQ(c.frames, host.FramesPlayed());
      }
    }
  }
}

// The SDL back-end with its screen updates counted.
class CountingDisplay : public jex::DisplayBackend {
 public:
  explicit CountingDisplay(std::unique_ptr<jex::DisplayBackend> inner) : inner_(std::move(inner)) {}
  int flushes = 0;

  jex::ScreenInfo Screen() override { return inner_->Screen(); }
  bool Geometry(jex::DisplayWindow w, jex::WindowGeometry* g) override { return inner_->Geometry(w, g); }
  bool MousePresent() override { return inner_->MousePresent(); }
  bool ChangeMode(jex::DisplayWindow w, uint32_t x, uint32_t y, uint32_t d) override { return inner_->ChangeMode(w, x, y, d); }
  void RestoreMode(jex::DisplayWindow w) override { inner_->RestoreMode(w); }
  std::unique_ptr<jex::DisplaySurface> CreateBitmap(jex::DisplayWindow w, uint32_t x, uint32_t y,
                                                    const jex::DisplayPixelFormat& f) override {
    return inner_->CreateBitmap(w, x, y, f);
  }
  bool StretchBitmap(jex::DisplayWindow w, jex::DisplaySurface& b, const jex::DisplayRect& s,
                     const jex::DisplayRect& d) override {
    return inner_->StretchBitmap(w, b, s, d);
  }
  bool LoadAccelerated() override { return inner_->LoadAccelerated(); }
  bool OpenDevice(jex::DisplayWindow w, bool e) override { return inner_->OpenDevice(w, e); }
  void CloseDevice() override { inner_->CloseDevice(); }
  bool SetDeviceMode(uint32_t x, uint32_t y, uint32_t d) override { return inner_->SetDeviceMode(x, y, d); }
  uint32_t FxCaps() override { return inner_->FxCaps(); }
  std::unique_ptr<jex::DisplaySurface> CreatePrimary() override { return inner_->CreatePrimary(); }
  std::unique_ptr<jex::DisplaySurface> CreateSurface(jex::SurfaceMemory m, uint32_t x, uint32_t y,
                                                     uint32_t f) override {
    return inner_->CreateSurface(m, x, y, f);
  }
  bool Blit(jex::DisplayWindow w, jex::DisplaySurface& s, const jex::DisplayRect& a, const jex::DisplayRect& b) override {
    return inner_->Blit(w, s, a, b);
  }
  bool Fill(jex::DisplayWindow w, const jex::DisplayRect& r, uint32_t c) override { return inner_->Fill(w, r, c); }
  bool UpdateOverlay(jex::DisplaySurface& o, const jex::DisplayRect* s, const jex::DisplayRect* d, bool show) override {
    return inner_->UpdateOverlay(o, s, d, show);
  }
  void Flush(jex::DisplayWindow w) override {
    ++flushes;
    inner_->Flush(w);
  }
  bool CursorRect(jex::DisplayRect* r) override { return inner_->CursorRect(r); }
  int ShowCursor(bool show) override { return inner_->ShowCursor(show); }

 private:
  std::unique_ptr<jex::DisplayBackend> inner_;
};

TEST_F(PlayLoopScenario, ClosingClipWaitsInsteadOfSpinning) {
  // The clip is one frame shown for 2250 ms. The passes of the loop after it was shown have
  // nothing to show and wait for its end; before, two thirds of those 2.25 s went by in passes
  // that copied and presented the same picture again without a pause, and later in 10 ms naps.
  CountingDisplay display(jex::CreateSdlDisplayBackend());
  SetDisplayBackend(&display);
  RecordingHost host;
  WindowBackend::LoopCounts counts;
  EXPECT_EQ(0, Play({Movie("short.vrn"), "/F"}, host, &counts));
  SetDisplayBackend(nullptr);
  ASSERT_GT(counts.waits, 0u);
  // The movie's 3 frames, the clip's one and a few repaints reach the screen.
  EXPECT_LE(display.flushes, 20) << counts.iterations << " passes, " << counts.waits << " waits";
  // A pass for each frame, the clip's and a few events: the 2.25 s go by in waits.
  EXPECT_LE(counts.iterations, 20u) << counts.waits << " waits";
}

TEST_F(PlayLoopScenario, StatisticsLineIsRedrawnOnFramesWithoutChanges) {
  // A movie whose frames all show the same picture: after the first frame no block changes
  // and nothing is presented, yet the line's frame number moves on with every frame. The
  // memory-bitmap and off-screen styles must put each new text on the screen themselves.
  for (const char* style : {"/B2", "/B9"}) {
    SCOPED_TRACE(style);
    int flushes[2] = {0, 0};
    for (int with_line = 0; with_line < 2; ++with_line) {
      CountingDisplay display(jex::CreateSdlDisplayBackend());
      SetDisplayBackend(&display);
      RecordingHost host;
      std::vector<std::string> args{Movie("still.vrn"), "/F", style};
      if (with_line) args.push_back("/Q");
      EXPECT_EQ(0, Play(args, host));
      SetDisplayBackend(nullptr);
      flushes[with_line] = display.flushes;
    }
    // An update for most of the 39 unchanged frames beyond what the picture alone needs.
    EXPECT_GE(flushes[1] - flushes[0], 30) << flushes[0] << " without the line, " << flushes[1] << " with it";
  }
}

}  // namespace
}  // namespace vornplay
