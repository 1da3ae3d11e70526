// The main window under the offscreen platform: its buttons and keys, Play and double-click
// starting stand-in players that record their argv, dialogs answered by the test, the list
// editor, the reports on the link, and the folder remembered in the profile.
#include "programs/jexvideo/ui/main_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/link.h"
#include "platform/profile.h"
#include "tests/frontend/qt_test_env.h"
#include "tests/frontend/temp_folder.h"
#include "tests/support/run_program.h"
#include "programs/jexvideo/naming.h"
#include "programs/jexvideo/ui/list_editor.h"
#include "programs/jexvideo/ui/tool_dialog.h"

namespace jexvideo {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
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

TEST_F(Window, ButtonsAndTheFolderShown) {
  auto w = Open(media_.path());
  EXPECT_EQ(media_.path(), w->path());
  const std::pair<int, const char*> buttons[] = {
      {149, "&Vorn it!"}, {150, "&Flimb it!"}, {159, "Ad&vanced play"}, {157, "Mi&x in sound"},
      {155, "C&onvert a file"}, {160, "Analy&ze file"}, {156, "&List files..."}, {154, "Fil&e info"},
      {158, "S&ystem info"}, {153, "Bat&ch"}, {161, "New ve&rsion?"}, {151, "&Help"}, {152, "FA&Qs"}, {101, "&About"}};
  for (const auto& [id, caption] : buttons) {
    ASSERT_NE(nullptr, w->button(id)) << id;
    EXPECT_EQ(caption, w->button(id)->text().toStdString());
  }
  auto* play = w->findChild<QPushButton*>("play");
  ASSERT_NE(nullptr, play);
  EXPECT_EQ("&Play", play->text().toStdString());
  EXPECT_TRUE(play->isDefault());
}

TEST_F(Window, PlayAndDoubleClickStartThePlayersAndNeverClose) {
  auto w = Open(media_.path());
  w->view()->selectionModel()->select(Index(*w, "a.vrn"), QItemSelectionModel::Select);
  EXPECT_EQ("a.vrn", w->Selection());
  QTest::mouseClick(w->findChild<QPushButton*>("play"), Qt::LeftButton);
  EXPECT_EQ((Args{media_.path(), programs_ / "vornplay", "a.vrn", "/!", Owner(*w)}), WaitFor("vornplay"));
  EXPECT_TRUE(w->isVisible());

  // Two names: quoted in the name box; Enter there plays them.
  w->view()->selectionModel()->select(Index(*w, "my clip.vrn"), QItemSelectionModel::Select);
  EXPECT_EQ("\"a.vrn\" \"my clip.vrn\" ", w->Selection());
  QTest::keyClick(w->name_edit(), Qt::Key_Return);
  EXPECT_EQ((Args{media_.path(), programs_ / "vornplay", "a.vrn", "my clip.vrn", "/!", Owner(*w)}), WaitFor("vornplay"));

  // A double-click plays the file clicked.
  const QModelIndex flm = Index(*w, "b.flm");
  DoubleClick(*w, flm);
  EXPECT_EQ((Args{media_.path(), programs_ / "flimbplw", "b.flm", "/!", Owner(*w)}), WaitFor("flimbplw"));
  EXPECT_TRUE(w->isVisible());

  // A double-click on a folder enters it; Backspace goes back up.
  const QModelIndex sub = Index(*w, "sub");
  DoubleClick(*w, sub);
  EXPECT_EQ(media_ / "sub", w->path());
  w->view()->setFocus();
  QTest::keyClick(w->view(), Qt::Key_Backspace);
  EXPECT_EQ(media_.path(), w->path());

  // A missing player: the notice, and the window stays.
  fs::remove(programs_ / "flimbplw");
  w->SetSelection("b.flm");
  w->Play();
  EXPECT_EQ((std::vector<std::string>{"Error loading the Flimber player."}), notices_);
  EXPECT_TRUE(w->isVisible());
}

TEST_F(Window, ShiftShowsTheCommandAndStartsNothing) {
  auto w = Open(media_.path());
  std::string shown;
  w->services().modifier_hook = [] { return true; };
  w->services().command_hook = [&](const std::string& caption, const std::string& text) { shown = caption + "|" + text; };
  w->run_dialog = [](ToolDialog& d) {
    d.Finish(kButtonOk);
    return kButtonOk;
  };
  w->SetSelection("my clip.vrn");
  w->RunConverter();
  EXPECT_EQ("Vorn Converter command:|" + programs_ / "vornconv" + " \"my clip.vrn\" \"my clip.avi\"", shown);
  EXPECT_TRUE(Recorded("vornconv").empty());
}

TEST_F(Window, ConverterOutputTypeRenamesTheOutput) {
  auto w = Open(media_.path());
  w->run_dialog = [](ToolDialog& d) {
    EXPECT_EQ("a.avi", d.name_edit(0)->text().toStdString());
    auto* type = d.findChild<QComboBox*>("output_type");
    type->setCurrentIndex(2);  // WAV file
    EXPECT_EQ("a.wav", d.name_edit(0)->text().toStdString());
    type->setCurrentIndex(5);  // GIF files
    EXPECT_EQ("a.gif", d.name_edit(0)->text().toStdString());
    // Switching 256 colours off leaves GIF: back to the default, AVI.
    for (QCheckBox* c : d.findChildren<QCheckBox*>())
      if (c->text().startsWith("Output as 256 colors")) c->setChecked(false);
    EXPECT_EQ(0, type->currentIndex());
    EXPECT_EQ("a.avi", d.name_edit(0)->text().toStdString());
    type->setCurrentIndex(2);
    d.Finish(kButtonOk);
    return kButtonOk;
  };
  w->SetSelection("a.vrn");
  w->RunConverter();
  EXPECT_EQ((Args{media_.path(), programs_ / "vornconv", "a.vrn", "a.wav", "/v", Owner(*w)}), WaitFor("vornconv"));
  EXPECT_EQ(" /v", w->stored("VornConv"));
}

TEST_F(Window, MixerTakesTheMovieInEitherOrder) {
  auto w = Open(media_.path());
  media_.Write("song.wav", "RIFF");
  std::string sound_seen;
  w->run_dialog = [&](ToolDialog& d) {
    sound_seen = d.name_edit(0)->text().toStdString();
    d.Finish(kButtonOk);
    return static_cast<int>(kButtonOk);
  };
  w->SetSelection("\"song.wav\" \"a.vrn\"");
  w->RunMixer();
  EXPECT_EQ("song.wav", sound_seen);
  EXPECT_EQ((Args{media_.path(), programs_ / "vornmix", "a.vrn", "song.wav", "New_a.vrn", "/l4", Owner(*w)}),
            WaitFor("vornmix"));
  // "-" removes the track; a Flimber movie takes the Flimber mixer.
  w->run_dialog = [&](ToolDialog& d) {
    d.name_edit(0)->setText("-");
    d.Finish(kButtonOk);
    return static_cast<int>(kButtonOk);
  };
  w->SetSelection("b.flm");
  w->RunMixer();
  EXPECT_EQ((Args{media_.path(), programs_ / "flimbmix", "b.flm", "-", "New_b.flm", "/l104", Owner(*w)}),
            WaitFor("flimbmix"));
  // Three names are too many.
  w->SetSelection("\"a.vrn\" \"b.flm\" \"song.wav\"");
  answers_ = {Answer::kYes};
  w->RunMixer();
  EXPECT_EQ((std::vector<std::string>{"You have selected too many files - highlight just a Vorn file and/or a sound file."}),
            notices_);
}

TEST_F(Window, AStartFileOpensOnce) {
  media_.Write("films.lst", "a.vrn\r\n");
  auto w = std::make_unique<MainWindow>(programs_.path(), media_ / "films.lst");
  int opened = 0;
  w->run_list_editor = [&](ListEditor& e) {
    ++opened;
    EXPECT_EQ((std::vector<std::string>{"a.vrn"}), e.model().entries);
  };
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  EXPECT_TRUE(Until([&] { return opened == 1; }));
  w->hide();
  w->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(1, opened);
}

TEST_F(Window, CompressorDialogStartsTheToolAndKeepsItsText) {
  auto w = Open(media_.path());
  w->stored("VornComp") = "/d150 /o";
  w->run_dialog = [](ToolDialog& d) {
    // The audio box switches the sound controls.
    QCheckBox* audio = nullptr;
    for (QCheckBox* c : d.findChildren<QCheckBox*>())
      if (c->text() == "Compress audio:") audio = c;
    QLayoutItem* item = d.form()->itemAt(8, QFormLayout::FieldRole);
    QWidget* level = item ? item->widget() : nullptr;
    if (!audio || !level) {
      ADD_FAILURE() << "no audio controls";
      return static_cast<int>(kButtonCancel);
    }
    EXPECT_TRUE(level->isEnabled());
    audio->setChecked(false);
    EXPECT_FALSE(level->isEnabled());
    audio->setChecked(true);
    EXPECT_TRUE(level->isEnabled());
    d.name_edit(0)->setText("out dir/new.vrn");
    d.name_edit(1)->setText("keep the sky");
    d.Finish(kButtonOk);
    return static_cast<int>(kButtonOk);
  };
  w->SetSelection("a.vrn");
  w->RunCompressor(false);
  const Args argv = WaitFor("vorn");
  ASSERT_EQ(11u, argv.size());
  EXPECT_EQ((Args{media_.path(), programs_ / "vorn", "a.vrn", "out dir/new.vrn", "/d150", "/m3.0", "/o", "/l4", "/p8"}),
            Args(argv.begin(), argv.begin() + 9));
  // The hint travels as a private file named in the last switch before the owner.
  EXPECT_EQ(0u, argv[9].find("/@\"*" + home_ / "jexvideo/hint")) << argv[9];
  EXPECT_EQ(Owner(*w), argv.back());
  EXPECT_EQ(" /d150 /m3.0 /o /l4 /p8", w->stored("VornComp"));

  // An empty output keeps the dialog open with the notice; Cancel still keeps the settings.
  int rounds = 0;
  w->run_dialog = [&](ToolDialog& d) {
    d.name_edit(0)->setText("");
    d.Finish(kButtonOk);
    ++rounds;
    EXPECT_TRUE(d.result() == 0);
    d.Finish(kButtonCancel);
    return kButtonCancel;
  };
  w->RunCompressor(false);
  EXPECT_EQ(1, rounds);
  EXPECT_EQ((std::vector<std::string>{"No output name chosen."}), notices_);
}

TEST_F(Window, PlayerDialogPlaysStaysOpenAndCompilesAnExe) {
  auto w = Open(media_.path());
  w->stored("VornPlay") = "/l /s";
  std::vector<std::string> titles;
  w->run_dialog = [&](ToolDialog& d) {
    titles.push_back(d.windowTitle().toStdString());
    if (titles.size() == 1) {
      d.ok_button()->click();  // "&Play" starts the player; the dialog stays
      EXPECT_EQ((Args{media_.path(), programs_ / "vornplay", "a.vrn", "my clip.vrn", "/l", "/s", Owner(*w)}),
                WaitFor("vornplay"));
      answers_ = {Answer::kNo};  // one EXE for both files
      for (QPushButton* b : d.findChildren<QPushButton*>())
        if (b->text() == "Make &EXE") b->click();
      d.Finish(kButtonCancel);
      return kButtonCancel;
    }
    // The EXE compiler: the list without offsets, the output named after the first file.
    EXPECT_EQ("\"a.vrn\" \"my clip.vrn\"", d.name_edit(0)->text().trimmed().toStdString());
    EXPECT_EQ("a.exe", d.name_edit(1)->text().toStdString());
    EXPECT_EQ("/l /s", d.name_edit(2)->text().toStdString());
    d.Finish(kButtonOk);
    return kButtonOk;
  };
  w->AdvancedPlay("\"a.vrn\" \"my clip.vrn\"");
  ASSERT_EQ(2u, titles.size());
  EXPECT_EQ("Vorn Player - \"a.vrn\" \"my clip.vrn\"  ...", titles[0]);
  EXPECT_EQ((Args{media_.path(), programs_ / "jex2exe", programs_ / "vornplay", "a.exe", "/l /s", Owner(*w), "a.vrn",
                  "my clip.vrn"}),
            WaitFor("jex2exe"));
  EXPECT_EQ(" /l /s", w->stored("VornPlay"));
  EXPECT_TRUE(notices_.empty());
}

TEST_F(Window, ListEditorEditsAndSaves) {
  auto w = Open(media_.path());
  const std::string list = media_ / "films.lst";
  w->choose_output = [&](const std::string&, int kind, const QString&) {
    EXPECT_EQ(kKindLst, kind);
    return std::string("films.lst");
  };
  bool ran = false;
  w->run_list_editor = [&](ListEditor& e) {
    ran = true;
    ASSERT_EQ((std::vector<std::string>{"a.vrn", "b.flm", "my clip.vrn"}), e.model().entries);  // sorted
    e.list()->setCurrentRow(1);
    e.start_edit()->setText("10");
    EXPECT_EQ("b.flm /S10", e.model().entries[1]);
    e.start_edit()->setText("");
    EXPECT_EQ("b.flm", e.model().entries[1]);
    e.loop_edit()->setText("3");
    e.MoveUp();
    EXPECT_EQ(0, e.list()->currentRow());
    answers_ = {Answer::kYes};
    EXPECT_TRUE(e.CloseAsked());  // untitled: the name is asked, then saved
  };
  w->SetSelection("\"my clip.vrn\" \"a.vrn\" \"b.flm\"");
  w->button(156)->click();
  EXPECT_TRUE(ran);
  const std::string folder = media_.path() + "/";
  EXPECT_EQ(folder + "b.flm /L3\r\n" + folder + "a.vrn\r\n" + folder + "my clip.vrn\r\n",
            jex::test::ReadWholeFile(list));

  // Loaded again from Play on the list; a failed save keeps the dialog and the old file.
  ran = false;
  w->run_list_editor = [&](ListEditor& e) {
    ran = true;
    EXPECT_EQ((std::vector<std::string>{"b.flm /L3", "a.vrn", "my clip.vrn"}), e.model().entries);
    e.model().Add(std::string(300, 'z') + ".vrn");
    answers_ = {Answer::kYes};
    EXPECT_FALSE(e.CloseAsked());
    ASSERT_EQ(1u, notices_.size());
    answers_ = {Answer::kNo};
    EXPECT_TRUE(e.CloseAsked());
  };
  w->SetSelection("films.lst");
  w->Play();
  EXPECT_TRUE(ran);
  EXPECT_EQ(folder + "b.flm /L3\r\n" + folder + "a.vrn\r\n" + folder + "my clip.vrn\r\n",
            jex::test::ReadWholeFile(list));
}

TEST_F(Window, ListEditorOffersSequencesOnce) {
  for (int i = 1; i <= 30; ++i) {
    char n[32];
    std::snprintf(n, sizeof n, "frame%04d.tga", i);
    media_.Write(n, "TGA");
  }
  auto w = Open(media_.path());
  const std::string selection = "\"frame0003.tga\" \"a.vrn\" \"frame0001.tga\" \"frame0002.tga\"";
  std::vector<std::string> entries;
  w->run_list_editor = [&](ListEditor& e) {
    entries = e.model().entries;
    answers_ = {Answer::kNo};
    e.CloseAsked();
  };
  // Accepted: one sequence entry; its other selected members are gone.
  answers_ = {Answer::kYes};
  w->OpenListEditor(selection);
  EXPECT_EQ((std::vector<std::string>{"a.vrn", "frame????.tga*1-30"}), entries);
  EXPECT_TRUE(answers_.empty() || answers_[0] == Answer::kNo);
  // Declined: each member once, and no further question about them.
  answers_ = {Answer::kNo, Answer::kYes};  // the second answer must stay unused
  w->run_list_editor = [&](ListEditor& e) {
    entries = e.model().entries;
    EXPECT_EQ(1u, answers_.size());
    answers_ = {Answer::kNo};
    e.CloseAsked();
  };
  w->OpenListEditor(selection);
  EXPECT_EQ((std::vector<std::string>{"a.vrn", "frame0001.tga", "frame0002.tga", "frame0003.tga"}), entries);
}

TEST_F(Window, ReportsArriveOnTheLink) {
  auto w = Open(media_.path());
  ASSERT_TRUE(Until([&] { return fs::exists(jex::LinkSocketPath(w->front_end().owner)); }));
  jex::Result<int32_t> sent =
      jex::LinkSend(w->front_end().owner, {0x1234, std::string("Vorn Compressor - a.vrn\r\n  Done.") + '\0'}, 5000, false);
  ASSERT_TRUE(sent) << sent.status().message();
  EXPECT_TRUE(Until([&] { return w->report_label()->text().contains("Done."); }));
}

TEST_F(Window, TheFolderAndPlacementAreRemembered) {
  {
    auto w = Open(media_ / "sub");
    w->stored("VornConv") = " /o";
    w->move(40, 50);
    w->resize(600, 500);
    w->close();
  }
  EXPECT_EQ(media_ / "sub", jex::GetProfileString("Jex Video Tools", "Path", ""));
  EXPECT_EQ("/o", jex::GetProfileString("Jex Video Tools", "VornConv", ""));
  EXPECT_EQ("/l104", jex::GetProfileString("Jex Video Tools", "FlimbComp", ""));
  EXPECT_EQ(600, jex::GetProfileInt("Jex Video Tools", "W", 0));
  EXPECT_EQ(500, jex::GetProfileInt("Jex Video Tools", "H", 0));
  auto again = Open("");
  EXPECT_EQ(media_ / "sub", again->path());
  EXPECT_EQ(600, again->width());
}

}  // namespace
}  // namespace jexvideo
