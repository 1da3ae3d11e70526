// The main window under the offscreen platform with stand-in programs that record their argv,
// a private profile and link folder, and a few media files; message boxes are answered by the
// test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "programs/jexvideo/ui/main_window.h"
#include "tests/frontend/qt_test_env.h"
#include "tests/frontend/temp_folder.h"
#include "tests/support/run_program.h"

namespace jexvideo::test {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Waits, running the event loop, until the condition holds (at most 20 s).
template <typename F>
bool Until(F f) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class Window : public testing::Test {
 protected:
  void SetUp() override {
    test::App();
    setenv("JEXVIDEO_PROFILE", (home_ / "profile.ini").c_str(), 1);
    fs::create_directories(home_ / "link");
    ::chmod((home_ / "link").c_str(), 0700);
    setenv("JEX_LINK_DIR", (home_ / "link").c_str(), 1);
    setenv("XDG_CACHE_HOME", home_.path().c_str(), 1);
    for (const char* p : {"vornplay", "flimbplw", "vorn", "jexinfo", "vornconv", "jex2exe", "vornmix", "flimbmix"}) StandIn(p);
    media_.Write("a.vrn", "VRNg");
    media_.Write("my clip.vrn", "VRNh");
    media_.Write("b.flm", "FLM4");
    fs::create_directories(media_ / "sub");
    media_.Write("sub/c.vrn", "VRNf");
  }
  void TearDown() override {
    unsetenv("JEXVIDEO_PROFILE");
    unsetenv("JEX_LINK_DIR");
    unsetenv("XDG_CACHE_HOME");
  }

  // A program that writes its working folder and argv (one per line) to <name>.<pid>.argv.
  void StandIn(const std::string& name) {
    const std::string path = programs_ / name;
    std::ofstream(path) << "#!/bin/sh\n{ pwd; for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$0.$$.tmp\"\n"
                           "mv \"$0.$$.tmp\" \"$0.$$.argv\"\n";
    ::chmod(path.c_str(), 0755);
  }
  // The recordings of a stand-in so far: folder first, then argv.
  std::vector<Args> Recorded(const std::string& name) {
    std::vector<Args> out;
    for (const auto& e : fs::directory_iterator(programs_.path())) {
      const std::string f = e.path().filename().string();
      if (f.rfind(name + ".", 0) != 0 || e.path().extension() != ".argv") continue;
      std::istringstream in(jex::test::ReadWholeFile(e.path()));
      Args lines;
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      out.push_back(lines);
      fs::remove(e.path());
    }
    return out;
  }
  Args WaitFor(const std::string& name) {
    std::vector<Args> got;
    EXPECT_TRUE(Until([&] {
      got = Recorded(name);
      return !got.empty();
    })) << name << " was not started";
    return got.empty() ? Args{} : got[0];
  }

  std::unique_ptr<MainWindow> Open(const std::string& start) {
    auto w = std::make_unique<MainWindow>(programs_.path(), start);
    w->services().notice_hook = [this](const std::string& t) { notices_.push_back(t); };
    w->services().ask_hook = [this](const std::string&, const std::string&) {
      if (answers_.empty()) return Answer::kNo;
      Answer a = answers_.front();
      answers_.erase(answers_.begin());
      return a;
    };
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    return w;
  }
  // A user's double-click: a click, then the second press that makes it double.
  void DoubleClick(MainWindow& w, const QModelIndex& ix) {
    const QPoint at = w.view()->visualRect(ix).center();
    QTest::mouseClick(w.view()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(w.view()->viewport(), Qt::LeftButton, {}, at);
  }
  QModelIndex Index(MainWindow& w, const std::string& name) {
    auto* model = static_cast<QFileSystemModel*>(w.view()->model());
    QModelIndex ix;
    Until([&] {
      ix = model->index(QString::fromStdString(w.path() + "/" + name));
      return ix.isValid() && w.view()->visualRect(ix).isValid() && !w.view()->visualRect(ix).isEmpty();
    });
    return ix;
  }
  std::string Owner(MainWindow& w) { return "/#" + std::to_string(w.front_end().owner); }

  TempFolder home_, programs_, media_;
  std::vector<std::string> notices_;
  std::vector<Answer> answers_;
};

}  // namespace jexvideo::test
