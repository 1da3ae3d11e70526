// The play loop in-process under SDL's dummy video driver, with key and close events pushed
// while it plays: loop counts, the skip and quit keys, the disabled-keys mask, pausing, and
// the window closed from outside.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "include/vornmake.h"
#include "vorn/player/play_loop.h"
#include "vorn/player/stats_text.h"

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
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static void MakeMovie(const fs::path& path, uint32_t frames, uint32_t rate) {
    const uint32_t w = 64, h = 48;
    VornMakeJob* job = VornMake(path.c_str(), int32_t(w * 4), w, h, frames, 10, 0, rate, 1, 0, nullptr, 2, nullptr);
    ASSERT_NE(nullptr, job);
    std::vector<uint32_t> px(w * h);
    for (uint32_t n = 0; n < frames; ++n) {
      for (uint32_t i = 0; i < w * h; ++i) px[i] = 0xFF000000u | ((i % w + n * 3) & 255) << 16 | (i / w * 4) << 8;
      VornMakePutVideo(job, 2000, 4000, 0, px.data());
    }
    ASSERT_NE(0u, VornMakeClose(job, 0));
  }

  int Play(std::vector<std::string> args, RecordingHost& host) {
    PlayerCommand command;
    command.program_name = "vornplay";
    command.executable_path = (dir_ / "vornplay").string();
    command.args = std::move(args);
    WindowBackend backend(host);
    return RunPlayer(command, host, backend);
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

}  // namespace
}  // namespace vornplay
