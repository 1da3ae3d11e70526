// The tool dialogs as a user sees them: each fits a 1024x768 screen whole, with no scrolling
// and no clipped control, every caption's "&" marks a mnemonic, radio pairs and groups enable
// their own controls, number edits keep to their ranges, and the choosers filter by type.
// With JEX_DIALOG_SHOTS naming a folder, each dialog is also saved there as a PNG.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>

#include <functional>
#include <map>

#include "programs/jexvideo/ui/list_editor.h"
#include "programs/jexvideo/ui/tool_dialog.h"
#include "tests/frontend/dialog_controls.h"
#include "tests/frontend/window_fixture.h"

namespace jexvideo {
namespace {

using test::Window;

// The screen the dialogs must fit, less a title bar.
constexpr int kScreenWidth = 1024, kScreenHeight = 768 - 32;

std::string Text(const QString& s) { return s.toStdString(); }

template <typename W>
W* Named(QWidget* root, const QString& text) {
  for (W* w : root->findChildren<W*>())
    if (w->text() == text) return w;
  ADD_FAILURE() << "no control \"" << Text(text) << "\"";
  return nullptr;
}
QAbstractButton* ButtonNamed(QWidget* root, const QString& text) { return Named<QAbstractButton>(root, text); }

using test::EditOf;

// What a user would see wrong in a shown dialog: too big for the screen, scrolled, a control
// cut or outside it, a caption showing its "&".
std::vector<std::string> LayoutFaults(QWidget* d) {
  std::vector<std::string> faults;
  const QSize hint = d->sizeHint();
  if (hint.width() > kScreenWidth || hint.height() > kScreenHeight)
    faults.push_back("size " + std::to_string(hint.width()) + "x" + std::to_string(hint.height()));
  if (!d->findChildren<QScrollArea*>().isEmpty()) faults.push_back("a scroll area");
  const QRect inside = d->rect();
  for (QWidget* w : d->findChildren<QWidget*>()) {
    if (!w->isVisible() || w->isWindow() || !qobject_cast<QWidget*>(w->parent())) continue;
    const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                         qobject_cast<QComboBox*>(w) || qobject_cast<QLabel*>(w) || qobject_cast<QGroupBox*>(w);
    if (!control) continue;
    auto* label = qobject_cast<QLabel*>(w);
    const QString what = label ? label->text() : w->property("text").toString() + " " + w->metaObject()->className();
    const QRect at(w->mapTo(d, QPoint(0, 0)), w->size());
    if (!inside.contains(at)) faults.push_back("outside: " + Text(what));
    const QSize need = w->minimumSizeHint();
    const bool wraps = label && label->wordWrap();
    if (wraps ? w->height() < w->heightForWidth(w->width()) : (w->width() < need.width() || w->height() < need.height()))
      faults.push_back("cut: " + Text(what));
    // A label shows "&" unless it marks the mnemonic of a control it names.
    if (label && label->text().remove("&&").contains('&') && !label->buddy())
      faults.push_back("shows &: " + Text(label->text()));
  }
  return faults;
}

// Shows the dialog, checks its layout and saves a screenshot when asked to.
void Inspect(QWidget* d, const std::string& name) {
  d->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
  QCoreApplication::processEvents();
  EXPECT_EQ(std::vector<std::string>{}, LayoutFaults(d)) << name;
  if (const char* dir = std::getenv("JEX_DIALOG_SHOTS"))
    d->grab().save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

class Dialogs : public Window {
 protected:
  void SetUp() override {
    Window::SetUp();
    media_.Write("song.wav", "RIFF");
    w_ = Open(media_.path());
  }
  // Runs a command of the main window; `check` sees each tool dialog it opens, which is then
  // cancelled (its settings saved).
  void Run(std::function<void()> command, std::function<void(ToolDialog&)> check) {
    int seen = 0;
    w_->run_dialog = [&](ToolDialog& d) {
      ++seen;
      check(d);
      d.Finish(kButtonCancel);
      return static_cast<int>(kButtonCancel);
    };
    command();
    EXPECT_LT(0, seen) << "no dialog opened";
  }
  std::unique_ptr<MainWindow> w_;
};

TEST_F(Dialogs, EachFitsTheScreenWholeWithItsCaptions) {
  struct Case {
    const char* name;
    const char* selection;
    std::vector<Answer> answers;
    std::function<void(MainWindow&)> command;
    std::vector<QString> buttons;  // must be on screen
  };
  const std::vector<Case> cases = {
      {"vorn_compressor", "a.vrn", {}, [](MainWindow& w) { w.RunCompressor(false); }, {"&Vorn", "Ba&tch", "&Defaults"}},
      {"vorn_compressor_batch", "\"a.vrn\" \"my clip.vrn\"", {Answer::kYes}, [](MainWindow& w) { w.RunCompressor(false); },
       {"Ba&tch", "&Defaults"}},
      {"flimber_compressor", "b.flm", {}, [](MainWindow& w) { w.RunCompressor(true); }, {"&Flimb", "&Defaults", "FA&Qs"}},
      {"vorn_mixer", "\"a.vrn\" \"song.wav\"", {}, [](MainWindow& w) { w.RunMixer(); }, {"&Mix", "&Defaults"}},
      {"flimber_mixer", "\"b.flm\" \"song.wav\"", {}, [](MainWindow& w) { w.RunMixer(); }, {"&Mix", "&Defaults"}},
      {"converter", "a.vrn", {}, [](MainWindow& w) { w.RunConverter(); }, {"C&onvert", "Output type...", "&Defaults"}},
      {"vorn_player", "a.vrn", {}, [](MainWindow& w) { w.AdvancedPlay(w.Selection()); },
       {"&Play", "&Defaults", "Set as Q&uick", "Make &EXE", "FA&Qs"}},
      {"flimber_player", "b.flm", {}, [](MainWindow& w) { w.AdvancedPlay(w.Selection()); },
       {"&Play", "&Defaults", "Set as Q&uick", "Make &EXE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers_ = c.answers;
    w_->SetSelection(c.selection);
    Run([&] { c.command(*w_); },
        [&](ToolDialog& d) {
          Inspect(&d, c.name);
          for (const QString& b : c.buttons)
            if (QAbstractButton* button = ButtonNamed(&d, b)) {
              EXPECT_TRUE(button->isVisible()) << Text(b);
            }
        });
  }
  // The EXE compilers, from the player dialogs' "Make &EXE".
  for (const char* movie : {"a.vrn", "b.flm"}) {
    SCOPED_TRACE(movie);
    int opened = 0;
    w_->run_dialog = [&](ToolDialog& d) {
      if (opened++ == 0) {
        ButtonNamed(&d, "Make &EXE")->click();
      } else {
        Inspect(&d, std::string(movie) == "a.vrn" ? "vorn_exe_compiler" : "flimber_exe_compiler");
        EXPECT_TRUE(ButtonNamed(&d, "List...")->isVisible());
      }
      d.Finish(kButtonCancel);
      return static_cast<int>(kButtonCancel);
    };
    w_->AdvancedPlay(movie);
    EXPECT_EQ(2, opened);
  }
  // The list editor and the main window.
  w_->run_list_editor = [](ListEditor& e) {
    Inspect(&e, "list_editor");
    e.done(0);
  };
  w_->OpenListEditor("\"a.vrn\" \"b.flm\"");
  Inspect(w_.get(), "main_window");
}

TEST_F(Dialogs, RadioPairsEnableTheirOwnControlsAndWriteThem) {
  // Vorn compressor: the data rate as a % of the original, the peak in bytes.
  w_->stored("VornComp") = "";
  w_->SetSelection("a.vrn");
  Run([&] { w_->RunCompressor(false); },
      [&](ToolDialog& d) {
        QLineEdit* bytes = EditOf(&d, "Compress to a data rate (bytes):");
        QLineEdit* percent = EditOf(&d, "Compress to a % of the original:");
        ASSERT_TRUE(bytes && percent);
        EXPECT_TRUE(bytes->isEnabled());
        EXPECT_FALSE(percent->isEnabled());
        ButtonNamed(&d, "Compress to a % of the original:")->click();
        EXPECT_FALSE(bytes->isEnabled());
        EXPECT_TRUE(percent->isEnabled());
        percent->setText("150");
        ButtonNamed(&d, "specific data rate (bytes):")->click();
        EXPECT_FALSE(EditOf(&d, "multiple of the overall data rate:")->isEnabled());
        EditOf(&d, "specific data rate (bytes):")->setText("90000");
        // The audio box switches the level, the rate and the formats.
        auto* audio = Named<QCheckBox>(&d, "Compress audio:");
        audio->click();
        EXPECT_FALSE(EditOf(&d, "Compress audio:")->isEnabled());
        EXPECT_FALSE(EditOf(&d, "Convert to rate (11025, etc):")->isEnabled());
        EXPECT_FALSE(Named<QCheckBox>(&d, "16-bit/stereo")->isEnabled());
      });
  EXPECT_EQ(" /d150 /m90000 /l-1 /p8", w_->stored("VornComp"));

  // Flimber compressor: lossless leaves both rate edits off; a palette file is chosen only
  // with its radio button.
  w_->stored("FlimbComp") = "/l104";
  w_->SetSelection("b.flm");
  Run([&] { w_->RunCompressor(true); },
      [&](ToolDialog& d) {
        ButtonNamed(&d, "Compress losslessly")->click();
        EXPECT_FALSE(EditOf(&d, "Compress to a data rate (bytes):")->isEnabled());
        EXPECT_FALSE(EditOf(&d, "Compress to a % of the original:")->isEnabled());
        QAbstractButton* dots = ButtonNamed(&d, "...");
        EXPECT_FALSE(dots->isEnabled());
        ButtonNamed(&d, "File:")->click();
        EXPECT_TRUE(dots->isEnabled());
        ButtonNamed(&d, "Never")->click();  // the first "Never": Windows system colours
        ButtonNamed(&d, "New on changes")->click();
      });
  EXPECT_EQ(" /n0 /m3.0 /l104 /v8 /d2 /z3", w_->stored("FlimbComp"));
}

TEST_F(Dialogs, DefaultsPutBackTheDefaultSettingsAndNames) {
  struct Case {
    const char* key;
    const char* stored;
    const char* selection;
    std::function<void(MainWindow&)> command;
    const char* saved;    // the default text as the dialog writes it
    const char* output;   // the output proposed again ("" where the dialog has none)
  };
  const Case cases[] = {
      {"VornComp", "/d150 /o /p20", "a.vrn", [](MainWindow& w) { w.RunCompressor(false); }, " /d400000 /m3.0 /l4 /p8",
       "New_a.vrn"},
      {"FlimbComp", "/n0 /l-1", "b.flm", [](MainWindow& w) { w.RunCompressor(true); }, " /n250000 /m3.0 /l104 /v8",
       "New_b.flm"},
      {"VornMix", "/o /p /l9", "a.vrn", [](MainWindow& w) { w.RunMixer(); }, " /l4", "New_a.vrn"},
      {"VornConv", "/v /n-1 /o", "a.vrn", [](MainWindow& w) { w.RunConverter(); }, "", "a.avi"},
      {"VornPlay", "/l3 /i102 /d208", "a.vrn", [](MainWindow& w) { w.AdvancedPlay(w.Selection()); }, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    w_->stored(c.key) = c.stored;
    w_->SetSelection(c.selection);
    Run([&] { c.command(*w_); },
        [&](ToolDialog& d) {
          const size_t output = std::string(c.key) == "VornMix" ? 1 : 0;
          for (QLineEdit* e : d.findChildren<QLineEdit*>())
            if (e->isEnabled() && e->text().isEmpty()) e->setText("77");  // edits of names and numbers alike
          if (*c.output) d.name_edit(output)->setText("elsewhere");
          ButtonNamed(&d, "&Defaults")->click();
          if (*c.output) {
            EXPECT_EQ(c.output, Text(d.name_edit(output)->text()));
          }
          if (std::string(c.key) == "VornComp") {
            EXPECT_EQ("", Text(d.name_edit(1)->text()));  // the hint goes too
          }
        });
    EXPECT_EQ(c.saved, w_->stored(c.key));
  }
}

TEST_F(Dialogs, ToggleGroupsKeepAtMostOneSet) {
  w_->stored("VornComp") = "/b16 /c2";
  w_->SetSelection("a.vrn");
  Run([&] { w_->RunCompressor(false); },
      [&](ToolDialog& d) {
        auto* mono = Named<QCheckBox>(&d, "8-bit/mono");
        auto* stereo16 = Named<QCheckBox>(&d, "16-bit/stereo");
        EXPECT_TRUE(stereo16->isChecked());
        mono->click();
        EXPECT_TRUE(mono->isChecked());
        EXPECT_FALSE(stereo16->isChecked());
        mono->click();  // and none at all
        EXPECT_FALSE(mono->isChecked());
        auto* even = Named<QCheckBox>(&d, "Even lines");
        auto* odd = Named<QCheckBox>(&d, "Odd lines");
        even->click();
        odd->click();
        EXPECT_FALSE(even->isChecked());
      });
  EXPECT_EQ(" /d400000 /m3.0 /l4 /p8 /;2", w_->stored("VornComp"));
}

TEST_F(Dialogs, ConverterControlsFollowTheirSwitches) {
  w_->stored("VornConv") = "/z";
  w_->SetSelection("a.vrn");
  Run([&] { w_->RunConverter(); },
      [&](ToolDialog& d) {
        QLineEdit* crop = EditOf(&d, "Left:");
        QLineEdit* contrast = EditOf(&d, "Contrast - 0 (none) to 127 (max):");
        QLineEdit* entries = EditOf(&d, "To use:");
        QLineEdit* track = EditOf(&d, "Input from track:");
        auto* colours = Named<QCheckBox>(&d, "Output as 256 colors (uncheck for true-color conversions):");
        EXPECT_TRUE(crop->isEnabled());
        EXPECT_FALSE(entries->isEnabled());  // true colour: no palette
        colours->click();
        EXPECT_TRUE(entries->isEnabled());
        Named<QCheckBox>(&d, "Convert &Video:")->click();
        for (QWidget* w : {static_cast<QWidget*>(crop), static_cast<QWidget*>(contrast), static_cast<QWidget*>(entries),
                           static_cast<QWidget*>(colours)})
          EXPECT_FALSE(w->isEnabled());
        EXPECT_TRUE(track->isEnabled());
        Named<QCheckBox>(&d, "Convert &Video:")->click();
        EXPECT_TRUE(entries->isEnabled());
        Named<QCheckBox>(&d, "Convert &Audio:")->click();
        EXPECT_FALSE(track->isEnabled());
        EXPECT_TRUE(crop->isEnabled());
      });
  EXPECT_EQ(" /n-1 /z1", w_->stored("VornConv"));
}

TEST_F(Dialogs, PlayerDepthFollowsTheFullScreenModeAndKeysHaveTheirCaption) {
  w_->stored("VornPlay") = "";
  Run([&] { w_->AdvancedPlay("a.vrn"); },
      [&](ToolDialog& d) {
        QComboBox* mode = nullptr;
        QComboBox* depth = nullptr;
        for (QComboBox* c : d.findChildren<QComboBox*>()) {
          if (c->itemText(0) == "Don't switch to full screen.") mode = c;
          if (c->itemText(0) == "at 16-bits") depth = c;
        }
        ASSERT_TRUE(mode && depth);
        EXPECT_FALSE(depth->isEnabled());
        mode->setCurrentIndex(8);  // 640x480
        EXPECT_TRUE(depth->isEnabled());
        depth->setCurrentIndex(2);  // at 32-bits
        // The keys the boxes disable are captioned as such.
        auto* pause = Named<QCheckBox>(&d, "Pause (space bar)");
        auto* group = qobject_cast<QGroupBox*>(pause->parentWidget());
        ASSERT_NE(nullptr, group);
        EXPECT_EQ(" Disable keys: ", Text(group->title()));
        pause->click();
        // The loop count follows its box.
        QLineEdit* count = EditOf(&d, "Loop the playback (blank for infinite):");
        EXPECT_FALSE(count->isEnabled());
        Named<QCheckBox>(&d, "Loop the playback (blank for infinite):")->click();
        EXPECT_TRUE(count->isEnabled());
      });
  EXPECT_EQ(" /l /u1 /d208", w_->stored("VornPlay"));
}

TEST_F(Dialogs, NumberEditsKeepToTheirRanges) {
  w_->stored("VornComp") = "";
  w_->SetSelection("a.vrn");
  Run([&] { w_->RunCompressor(false); },
      [&](ToolDialog& d) {
        QLineEdit* preview = EditOf(&d, "Frames to preview (2-64):");
        QLineEdit* contrast = EditOf(&d, "Contrast - 0 (none) to 127 (max):");
        preview->clear();
        QTest::keyClicks(preview, "99");  // the second 9 would leave 2-64
        EXPECT_EQ("9", Text(preview->text()));
        QTest::keyClicks(contrast, "12x /o8");  // no switch gets in, and 128 is past 127
        EXPECT_EQ("12", Text(contrast->text()));
        contrast->setText("300");  // set from outside the keyboard: never saved, nor changed to fit
        preview->setText("1");
      });
  EXPECT_EQ(" /d400000 /m3.0 /l4 /p8", w_->stored("VornComp"));
}

TEST_F(Dialogs, MixerTellsHowToRemoveTheSoundAndChoosersFilterByType) {
  std::vector<int> types;
  w_->choose_inputs = [&](int type, bool, const QString&) {
    types.push_back(type);
    return std::string();
  };
  w_->SetSelection("a.vrn");
  Run([&] { w_->RunMixer(); },
      [&](ToolDialog& d) {
        bool note = false;
        for (QLabel* l : d.findChildren<QLabel*>())
          note |= !l->isHidden() &&
                  l->text() == "Enter \"-\" to remove the existing sound track (without mixing new audio).";
        EXPECT_TRUE(note);
        ButtonNamed(&d, "Browse...")->click();  // the sound's
      });
  Run([&] { w_->RunCompressor(true); },
      [&](ToolDialog& d) {
        ButtonNamed(&d, "File:")->click();
        ButtonNamed(&d, "...")->click();
      });
  answers_ = {Answer::kNo};
  Run([&] { w_->AdvancedPlay("\"a.vrn\" \"my clip.vrn\""); },
      [&](ToolDialog& d) {
        if (d.windowTitle().startsWith("Jex Video to EXE"))
          ButtonNamed(&d, "Browse...")->click();  // the inputs'
        else
          ButtonNamed(&d, "Make &EXE")->click();
      });
  w_->run_list_editor = [](ListEditor& e) {
    e.Add();
    e.done(0);
  };
  w_->OpenListEditor("");
  // Sound files, pictures (the palette), Vorn files (the EXE compiler), all media (the list).
  EXPECT_EQ((std::vector<int>{2, 1, 3, 0}), types);
}

}  // namespace
}  // namespace jexvideo
