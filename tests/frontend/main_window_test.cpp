// The main window under the offscreen platform: its buttons and keys, Play and double-click
// starting stand-in players that record their argv, dialogs answered by the test, the list
// editor, the reports on the link, and the folder remembered in the profile.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <unistd.h>

#include <algorithm>

#include "platform/link.h"
#include "platform/option_block.h"
#include "platform/profile.h"
#include "platform/qt/icons.h"
#include "programs/jexvideo/naming.h"
#include "programs/jexvideo/ui/list_editor.h"
#include "programs/jexvideo/ui/tool_dialog.h"
#include "tests/frontend/window_fixture.h"

namespace jexvideo {
namespace {

namespace fs = std::filesystem;
using test::Args;
using test::Until;
using test::Window;

// The icon shows the suite's drawing at 32 pixels.
bool SameIcon(const QIcon& icon, jex::qt::SuiteIcon which) {
  const QImage want = jex::qt::IconImage(which, 32).convertToFormat(QImage::Format_ARGB32);
  return !icon.isNull() && icon.pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32) == want;
}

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
  // The compressors' buttons carry their tools' icons.
  for (const auto& [id, icon] : {std::pair{149, jex::qt::SuiteIcon::kJexVid}, std::pair{150, jex::qt::SuiteIcon::kFlmVid}})
    EXPECT_TRUE(SameIcon(w->button(id)->icon(), icon)) << id;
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
    QMenu* type = d.findChild<QPushButton*>("output_type")->menu();
    auto choose = [&](int t) { type->actions()[t]->trigger(); };
    choose(2);  // WAV file
    EXPECT_EQ("a.wav", d.name_edit(0)->text().toStdString());
    choose(5);  // GIF files
    EXPECT_EQ("a.gif", d.name_edit(0)->text().toStdString());
    // Switching 256 colours off leaves GIF: back to the default, AVI.
    for (QCheckBox* c : d.findChildren<QCheckBox*>())
      if (c->text().startsWith("Output as 256 colors")) c->click();
    EXPECT_TRUE(type->actions()[0]->isChecked());
    EXPECT_EQ("a.avi", d.name_edit(0)->text().toStdString());
    choose(2);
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
    EXPECT_TRUE(SameIcon(d.windowIcon(), jex::qt::SuiteIcon::kJexVid));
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
  // Each start puts the window where the last one left it: no drift by the frame's size.
  for (int start = 0; start < 2; ++start) {
    auto again = Open("");
    EXPECT_EQ(media_ / "sub", again->path());
    EXPECT_EQ(QPoint(40, 50), again->pos());
    EXPECT_EQ(QSize(600, 500), again->size());
    again->close();
    EXPECT_EQ(40, jex::GetProfileInt("Jex Video Tools", "X", 0));
    EXPECT_EQ(50, jex::GetProfileInt("Jex Video Tools", "Y", 0));
  }
}

TEST_F(Window, SaveAsGivesTheListItsExtension) {
  auto w = Open(media_.path());
  w->choose_output = [](const std::string& proposed, int kind, const QString&) {
    EXPECT_EQ(kKindLst, kind);
    EXPECT_EQ("untitled.lst", proposed.substr(proposed.rfind('/') + 1));
    return std::string("mylist");
  };
  w->run_list_editor = [](ListEditor& e) { EXPECT_TRUE(e.SaveAs()); };
  w->OpenListEditor("\"a.vrn\" \"b.flm\"");
  EXPECT_EQ(media_.path() + "/a.vrn\r\n" + media_.path() + "/b.flm\r\n", jex::test::ReadWholeFile(media_ / "mylist.lst"));
  EXPECT_FALSE(fs::exists(media_ / "mylist"));
  // Play takes it as a list.
  bool opened = false;
  w->run_list_editor = [&](ListEditor& e) {
    opened = true;
    EXPECT_EQ((std::vector<std::string>{"a.vrn", "b.flm"}), e.model().entries);
  };
  w->SetSelection("mylist.lst");
  w->Play();
  EXPECT_TRUE(opened);
}

TEST_F(Window, ARelativeStartFileNamesAFileOfTheStartingFolder) {
  // The profile's folder is another one; the start file is relative to the working folder.
  ASSERT_TRUE(jex::WriteProfileString("Jex Video Tools", "Path", media_ / "sub").ok());
  ASSERT_EQ(0, ::chdir(media_.path().c_str()));
  auto w = std::make_unique<MainWindow>(programs_.path(), "my clip.vrn");
  w->services().notice_hook = [this](const std::string& t) { notices_.push_back(t); };
  std::string title;
  w->run_dialog = [&](ToolDialog& d) {
    title = d.windowTitle().toStdString();
    d.Finish(kButtonCancel);
    return static_cast<int>(kButtonCancel);
  };
  w->show();
  EXPECT_TRUE(Until([&] { return !title.empty(); }));
  EXPECT_EQ("Vorn Player - \"" + media_ / "my clip.vrn" + "\"  ...", title);
  EXPECT_TRUE(notices_.empty());
}

TEST_F(Window, HelpAndTheVersionCheckSayWhyThereIsNoPage) {
  auto w = Open(media_.path());
  answers_ = {Answer::kYes};  // must stay unused: nothing to ask without a site
  for (int id : {151, 152, 161}) w->button(id)->click();
  EXPECT_EQ((std::vector<std::string>{kNoHelpPages, kNoHelpPages, kNoVersionCheck}), notices_);
  EXPECT_EQ(1u, answers_.size());
  EXPECT_TRUE(w->isVisible());
}

TEST_F(Window, NamesWithAQuoteAreRefusedWithTheReason) {
  media_.Write("say \"hi\".vrn", "VRNg");
  auto w = Open(media_.path());
  const std::string why = UnquotableReason("say \"hi\".vrn");
  // Selected in the list: kept out of the name box, and using it says why.
  w->view()->selectionModel()->select(Index(*w, "say \"hi\".vrn"), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ("", w->Selection());
  QTest::mouseClick(w->findChild<QPushButton*>("play"), Qt::LeftButton);
  w->button(149)->click();
  EXPECT_EQ((std::vector<std::string>{why, why}), notices_);
  // Typed into the name box.
  notices_.clear();
  w->SetSelection("say \"hi\".vrn");
  w->Play();
  EXPECT_EQ((std::vector<std::string>{why}), notices_);
  EXPECT_TRUE(Recorded("vornplay").empty());
}

TEST_F(Window, APlayerWithAMovieIsListedAsAVornFile) {
  const char* bin = std::getenv("JEX_BINARY_DIR");
  ASSERT_NE(nullptr, bin);
  jex::Result<uint64_t> at =
      jex::WritePlayerWithMovie(std::string(bin) + "/bin/vornplay", media_ / "a.vrn", media_ / "demo", "/l");
  ASSERT_TRUE(at);
  // An executable without a movie stays out of the Vorn files.
  fs::copy_file(std::string(bin) + "/bin/vornplay", media_ / "plain");
  auto w = Open(media_.path());
  auto* model = static_cast<QFileSystemModel*>(w->view()->model());
  auto listed = [&] {
    std::vector<std::string> names;
    const QModelIndex root = w->view()->rootIndex();
    for (int r = 0; r < model->rowCount(root); ++r) names.push_back(model->fileName(model->index(r, 0, root)).toStdString());
    return names;
  };
  auto has = [&](const std::string& n) {
    const std::vector<std::string> names = listed();
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  for (int type : {3, 0}) {  // "Vorn files", "All media files"
    SCOPED_TRACE(type);
    w->findChild<QComboBox*>()->setCurrentIndex(type);
    EXPECT_TRUE(Until([&] { return has("demo") && has("a.vrn"); }));
    EXPECT_FALSE(has("plain"));
  }
  w->findChild<QComboBox*>()->setCurrentIndex(4);  // "Flimber files"
  EXPECT_TRUE(Until([&] { return has("b.flm") && !has("demo"); }));
  // Chosen, it plays with its movie's offset as a player's movie does.
  w->SetSelection("demo");
  answers_ = {};
  std::string title;
  w->run_dialog = [&](ToolDialog& d) {
    title = d.windowTitle().toStdString();
    d.Finish(kButtonCancel);
    return static_cast<int>(kButtonCancel);
  };
  w->button(159)->click();
  EXPECT_EQ("Vorn Player - \"demo\"  ...", title);
  // Play (here a double-click) plays it as it plays a .vrn: the player at the movie's offset.
  w->findChild<QComboBox*>()->setCurrentIndex(3);
  DoubleClick(*w, Index(*w, "demo"));
  EXPECT_EQ((Args{media_.path(), programs_ / "vornplay", "demo|" + std::to_string(*at), "/!", Owner(*w)}),
            WaitFor("vornplay"));
  EXPECT_TRUE(notices_.empty()) << notices_[0];
}

// What the main window, a file-open dialog, says of a name that names nothing.
std::string NotFound(const std::string& name) { return name + "\nFile not found.\nCheck the file name and try again."; }

// The names the window lists in the folder shown.
std::vector<std::string> Listed(QListView* view) {
  std::vector<std::string> names;
  const QModelIndex root = view->rootIndex();
  for (int r = 0; r < view->model()->rowCount(root); ++r)
    names.push_back(view->model()->index(r, 0, root).data().toString().toStdString());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Window, TypedNamesThatNameNoFileAndWildcards) {
  auto w = Open(media_.path());
  // A missing name is said to be missing.
  w->SetSelection("nosuch.vrn");
  w->Play();
  EXPECT_EQ((std::vector<std::string>{NotFound("nosuch.vrn")}), notices_);
  notices_.clear();
  // A typed wildcard becomes the list's filter, as in a file dialog's name field; a folder in
  // front of it is entered.
  w->SetSelection("*.flm");
  w->Play();
  EXPECT_TRUE(Until([&] { return Listed(w->view()) == (std::vector<std::string>{"b.flm", "sub"}); }));
  w->SetSelection("sub/?.vrn");
  w->Play();
  EXPECT_EQ(media_ / "sub", w->path());
  EXPECT_TRUE(Until([&] { return Listed(w->view()) == (std::vector<std::string>{"c.vrn"}); }));
  // The filter stays while folders change, until a file type is chosen.
  w->ShowFolder("..");
  EXPECT_TRUE(Until([&] { return Listed(w->view()) == (std::vector<std::string>{"a.vrn", "sub"}); }));
  w->findChild<QComboBox*>()->setCurrentIndex(4);  // "Flimber files"
  EXPECT_TRUE(Until([&] { return Listed(w->view()) == (std::vector<std::string>{"b.flm", "sub"}); }));
  EXPECT_TRUE(notices_.empty()) << notices_[0];
  for (const char* p : {"vornplay", "flimbplw"}) EXPECT_TRUE(Recorded(p).empty()) << p;
}

TEST_F(Window, AMissingStartFileIsSaidToBeMissing) {
  auto w = std::make_unique<MainWindow>(programs_.path(), media_ / "nosuch.vrn");
  w->services().notice_hook = [this](const std::string& t) { notices_.push_back(t); };
  w->run_dialog = [](ToolDialog& d) {
    ADD_FAILURE() << "a dialog opened";
    d.Finish(kButtonCancel);
    return static_cast<int>(kButtonCancel);
  };
  w->show();
  EXPECT_TRUE(Until([&] { return !notices_.empty(); }));
  EXPECT_EQ((std::vector<std::string>{NotFound(media_ / "nosuch.vrn")}), notices_);
}

TEST_F(Window, UpAtTheRootStaysThere) {
  // Even a profile that holds "/.." shows the root.
  ASSERT_TRUE(jex::WriteProfileString("Jex Video Tools", "Path", "/..").ok());
  auto w = Open("");
  QLineEdit* look_in = nullptr;
  for (QLineEdit* e : w->findChildren<QLineEdit*>())
    if (e != w->name_edit()) look_in = e;
  ASSERT_NE(nullptr, look_in);
  QToolButton* up = w->findChild<QToolButton*>();
  ASSERT_NE(nullptr, up);
  EXPECT_EQ("/", w->path());
  w->ShowFolder(media_.path());
  for (int i = 0; i < 12; ++i) up->click();
  EXPECT_EQ("/", w->path());
  EXPECT_EQ("/", look_in->text().toStdString());
  w->view()->setFocus();
  QTest::keyClick(w->view(), Qt::Key_Backspace);
  EXPECT_EQ("/", w->path());
  w->close();
  EXPECT_EQ("/", jex::GetProfileString("Jex Video Tools", "Path", ""));
}

TEST_F(Window, EachFormatsDialogsShowItsIcon) {
  // As jexvideo starts: the front end's icon is every window's unless it has its own.
  QApplication::setWindowIcon(jex::qt::Icon(jex::qt::SuiteIcon::kJexVid));
  struct Restore {
    ~Restore() { QApplication::setWindowIcon(QIcon()); }
  } restore;
  auto w = Open(media_.path());
  media_.Write("song.wav", "RIFF");
  QIcon icon;
  w->run_dialog = [&](ToolDialog& d) {
    icon = d.windowIcon();
    d.Finish(kButtonCancel);
    return static_cast<int>(kButtonCancel);
  };
  const struct {
    const char* selection;
    bool mixer;
    jex::qt::SuiteIcon icon;
  } cases[] = {
      {"a.vrn", false, jex::qt::SuiteIcon::kJexVid},
      {"b.flm", false, jex::qt::SuiteIcon::kFlmVid},
      {"\"a.vrn\" \"song.wav\"", true, jex::qt::SuiteIcon::kJexVid},
      {"\"b.flm\" \"song.wav\"", true, jex::qt::SuiteIcon::kFlmVid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection);
    icon = QIcon();
    w->SetSelection(c.selection);
    if (c.mixer) w->RunMixer();
    else w->AdvancedPlay(c.selection);
    EXPECT_TRUE(SameIcon(icon, c.icon));
  }
  EXPECT_TRUE(notices_.empty()) << notices_[0];
}

TEST_F(Window, VornAudioFollowsCompressAudioInTheFlimberCompressor) {
  auto w = Open(media_.path());
  w->stored("FlimbComp") = "/l-1";  // audio off
  bool ran = false;
  w->run_dialog = [&](ToolDialog& d) {
    ran = true;
    QCheckBox *audio = nullptr, *vorn_audio = nullptr, *format = nullptr;
    for (QCheckBox* c : d.findChildren<QCheckBox*>()) {
      if (c->text() == "Compress audio:") audio = c;
      if (c->text() == "Use Vorn Audio compression") vorn_audio = c;
      if (c->text() == "16-bit/stereo") format = c;
    }
    if (!audio || !vorn_audio || !format) {
      ADD_FAILURE() << "controls not found";
    } else {
      // Each state of the box, as loaded and after each click: the Vorn audio box is enabled
      // exactly when the sound formats are, which is when audio is compressed.
      for (int click = 0; click < 3; ++click) {
        SCOPED_TRACE(click);
        EXPECT_EQ(click % 2 == 1, audio->isChecked());
        EXPECT_EQ(audio->isChecked(), format->isEnabled());
        EXPECT_EQ(format->isEnabled(), vorn_audio->isEnabled());
        audio->click();
      }
    }
    d.Finish(kButtonCancel);
    return static_cast<int>(kButtonCancel);
  };
  w->SetSelection("a.vrn");
  w->RunCompressor(true);
  EXPECT_TRUE(ran);
}

// The input choosers (a real file dialog, driven from its own event loop): the players holding
// a movie are listed by content for the types that take executables, and a name with a double
// quote is refused with the reason, as the main window refuses it.
TEST_F(Window, InputChoosersListAndRefuseAsTheWindowDoes) {
  const char* bin = std::getenv("JEX_BINARY_DIR");
  ASSERT_NE(nullptr, bin);
  const std::string player = std::string(bin) + "/bin/vornplay";
  ASSERT_TRUE(jex::WritePlayerWithMovie(player, media_ / "a.vrn", media_ / "demo", "").ok());
  ASSERT_TRUE(jex::WritePlayerWithMovie(player, media_ / "b.flm", media_ / "flmdemo", "").ok());
  media_.Write("say \"hi\".wav", "RIFF");
  auto w = Open(media_.path());
  const std::string why = UnquotableReason("say \"hi\".wav");
  const struct {
    int type;  // 0 all media (list "Add..."), 2 sound (mixer), 3 Vorn and 4 Flimber (EXE inputs)
    const char* listed;
    const char* not_listed;
  } cases[] = {{0, "demo", ""}, {2, "flmdemo", ""}, {3, "demo", "flmdemo"}, {4, "flmdemo", "demo"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    notices_.clear();
    bool driven = false;
    QTimer::singleShot(0, [&] {
      auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!d) return;
      auto* view = d->findChild<QListView*>("listView");
      auto* model = d->findChild<QFileSystemModel*>();
      if (!view || !model) return d->reject();
      auto has = [&](const std::string& n) {
        const std::vector<std::string> names = Listed(view);
        return std::find(names.begin(), names.end(), n) != names.end();
      };
      EXPECT_TRUE(Until([&] { return has(c.listed); })) << c.listed;
      if (*c.not_listed) {
        EXPECT_FALSE(has(c.not_listed));
      }
      auto pick = [&](const std::string& n) {
        view->selectionModel()->select(model->index(QString::fromStdString(media_ / n)),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      };
      if (c.type == 2) {  // the sound chooser, which lists the quoted name
        pick("say \"hi\".wav");
        static_cast<QDialog*>(d)->accept();
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ((std::vector<std::string>{why}), notices_);
      }
      pick(c.listed);
      driven = true;
      static_cast<QDialog*>(d)->accept();
      if (d->isVisible()) {
        ADD_FAILURE() << c.listed << " was not taken";
        d->reject();
      }
    });
    EXPECT_EQ(c.listed, w->ChooseInputs(c.type, c.type != 2, "Choose..."));
    EXPECT_TRUE(driven);
  }
}

}  // namespace
}  // namespace jexvideo
