// The dialogs' number edits against the switches they write: a text the switch reads (signed,
// fractional, a scale, blank) reaches the tool's command line as it was typed; one it cannot
// read is refused where it is typed, with what the edit takes shown there; a half-typed value
// keeps OK from going on; and a stored value comes back as it stands, in its row's range or not.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolTip>

#include <functional>
#include <sstream>

#include "programs/jexvideo/ui/tool_dialog.h"
#include "tests/frontend/dialog_controls.h"
#include "tests/frontend/window_fixture.h"

namespace jexvideo {
namespace {

using test::Window;

enum Tool { kVornComp, kFlimbComp, kVornMix, kFlimbMix, kConv, kVornPlay, kFlimbPlay };

struct ToolInfo {
  const char* key;        // the profile key
  const char* selection;  // what the main window has selected
  const char* program;    // the stand-in that OK starts ("" where there is none)
  bool stays;             // OK ("&Play") leaves the dialog open
};

const ToolInfo kTools[] = {
    {"VornComp", "a.vrn", "vorn", false},
    {"FlimbComp", "b.flm", "", false},
    {"VornMix", "\"a.vrn\" \"song.wav\"", "vornmix", false},
    {"FlimbMix", "\"b.flm\" \"song.wav\"", "flimbmix", false},
    {"VornConv", "a.vrn", "vornconv", false},
    {"VornPlay", "a.vrn", "vornplay", true},
    {"FlimbPlay", "b.flm", "flimbplw", true},
};

std::string Text(const QString& s) { return s.toStdString(); }

using test::EditOf;

// Types `text` into the emptied edit that `caption` names (in `group`); the edit, or null.
QLineEdit* TypeInto(QWidget* dialog, const char* caption, const char* group, const char* text) {
  QLineEdit* e = EditOf(dialog, caption, group);
  if (!e) return nullptr;
  e->clear();
  QTest::keyClicks(e, text);
  return e;
}

bool Contains(const std::vector<std::string>& args, const std::string& token) {
  return std::find(args.begin(), args.end(), token) != args.end();
}

class Fields : public Window {
 protected:
  void SetUp() override {
    Window::SetUp();
    media_.Write("song.wav", "RIFF");
    w_ = Open(media_.path());
  }

  // Opens the tool's dialog over `stored`; `act` works on it; then its OK button ("&Play" for
  // the players) is pressed when `ok`, and Cancel ends what is still open. Returns the text
  // stored afterwards and, through `finished_by_ok`, whether OK closed the dialog.
  std::string Use(Tool t, const std::string& stored, const std::function<void(ToolDialog&)>& act, bool ok,
                  bool* finished_by_ok = nullptr) {
    const ToolInfo& info = kTools[t];
    w_->stored(info.key) = stored;
    w_->SetSelection(info.selection);
    bool closed = false;
    w_->run_dialog = [&](ToolDialog& d) {
      QObject::connect(&d, &QDialog::finished, &d, [&] { closed = true; });
      d.show();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
      act(d);
      if (ok) d.ok_button()->click();
      const bool by_ok = closed;
      if (!closed) d.Finish(kButtonCancel);
      if (finished_by_ok) *finished_by_ok = by_ok;
      return static_cast<int>(by_ok ? kButtonOk : kButtonCancel);
    };
    if (t == kVornPlay || t == kFlimbPlay)
      w_->AdvancedPlay(info.selection);
    else if (t == kVornMix || t == kFlimbMix)
      w_->RunMixer();
    else if (t == kConv)
      w_->RunConverter();
    else
      w_->RunCompressor(t == kFlimbComp);
    return w_->stored(info.key);
  }

  std::unique_ptr<MainWindow> w_;
};

TEST_F(Fields, TypedTextsReachTheCommandLineAsTyped) {
  struct Case {
    Tool tool;
    const char* stored;
    const char* group;  // "" where the caption is the dialog's only one
    const char* caption;
    const char* typed;  // keystrokes, into the emptied edit
    const char* saved;  // the switch text, also handed to the tool
  };
  const Case cases[] = {
      // Output sizes: negative values scale ("/(-2" doubles).
      {kVornComp, "", " Output size: ", "Width:", "-2", " /d400000 /m3.0 /l4 /p8 /(-2"},
      {kFlimbComp, "/l104", " Output size: ", "Height:", "-0.5", " /n250000 /m3.0 /l104 /v8 /)-0.5"},
      {kConv, "/z", " Output size: ", "Height:", "-1.5", " /)-1.5"},
      // Frame rates: fractions, and negative milliseconds a frame.
      {kVornComp, "", "", "Force (no adding or removing) to:", "-40", " /d400000 /m3.0 /l4 /p8 /f-40"},
      {kConv, "/z", "", "Adjust (adds/removes frames) to:", "30;1.001", " /a30;1.001"},
      // The player's size: pixels, a scale factor, or -1 for the screen.
      {kVornPlay, "", " Window: ", "Width:", "-2", " /w-2"},
      {kVornPlay, "", " Window: ", "Width:", "-1", " /w-1"},
      {kVornPlay, "", " Window: ", "Height:", "-1.5", " /h-1.5"},
      {kVornPlay, "", " Window: ", "Width:", "640", " /w640"},
      // The Flimber compressor's preview has no 2-64 of its own; a track mask of -1 is every track.
      {kFlimbComp, "/l104", "", "Frames to preview:", "100", " /n250000 /m3.0 /l104 /v100"},
      {kFlimbPlay, "", "", "Play tracks (masked):", "-1", " /t-1"},
      // A peak multiple up to 10, reached through a divisor.
      {kVornComp, "", "", "multiple of the overall data rate:", "30;3", " /d400000 /m30;3 /l4 /p8"},
      // Whole-number switches stay whole: what no switch reads is refused key by key.
      {kVornComp, "", " Crop: ", "Width:", "-1.5", " /d400000 /m3.0 /l4 /p8 /w15"},
      {kVornComp, "", "", "Frames to preview (2-64):", "99", " /d400000 /m3.0 /l4 /p9"},
      {kFlimbMix, "/l104", "", "Mix into what track number (1 to 7 - replaces existing track):", "8", " /l104"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kTools[c.tool].key) + " " + c.caption + " " + c.typed);
    bool by_ok = false;
    const std::string saved = Use(
        c.tool, c.stored,
        [&](ToolDialog& d) {
          QLineEdit* e = TypeInto(&d, c.caption, c.group, c.typed);
          ASSERT_NE(nullptr, e);
        },
        true, &by_ok);
    EXPECT_EQ(c.saved, saved);
    if (!kTools[c.tool].stays) {
      EXPECT_TRUE(by_ok);
    }
    if (*kTools[c.tool].program) {
      const test::Args args = WaitFor(kTools[c.tool].program);
      std::istringstream tokens(c.saved);
      for (std::string token; tokens >> token;) EXPECT_TRUE(Contains(args, token)) << token;
    }
  }
}

TEST_F(Fields, StoredValuesComeBackAsTheyStand) {
  struct Case {
    Tool tool;
    const char* stored;
    const char* saved;
  };
  const Case cases[] = {
      // The Flimber compressor's preview has no range of its own row's to be held to.
      {kFlimbComp, "/l104 /v100", " /n250000 /m3.0 /l104 /v100"},
      // A peak the switch reads is written again, as its row writes it even when odd.
      {kVornComp, "/m-2.0", " /d400000 /m-2.0 /l4 /p8"},
      // Values outside the captions' ranges.
      {kVornComp, "/p100 /{300 /}-4 /:150 /j120", " /d400000 /m3.0 /l4 /p100 /{300 /}-4 /:150 /j120"},
      {kVornComp, "/d0", " /d0 /m3.0 /l4 /p8"},
      {kFlimbPlay, "/t-1", " /t-1"},
      {kFlimbMix, "/l104 /t9", " /l104 /t9"},
      {kConv, "/q300 /i400 /$-3 /]-0.5 /[-20 /z1", " /[-20 /]-0.5 /q300 /i400 /$-3 /z1"},
      {kVornPlay, "/w-2 /h-1.5 /e-1", " /w-2 /h-1.5 /e-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // Untouched, through OK (Play) and through Cancel alike.
    EXPECT_EQ(c.saved, Use(c.tool, c.stored, [](ToolDialog&) {}, true));
    EXPECT_EQ(c.saved, Use(c.tool, c.stored, [](ToolDialog&) {}, false));
  }
  // A stored value still gives way to one typed in its place.
  EXPECT_EQ(" /n250000 /m3.0 /l104 /v12", Use(kFlimbComp, "/l104 /v100", [](ToolDialog& d) {
              QLineEdit* e = EditOf(&d, "Frames to preview:");
              ASSERT_NE(nullptr, e);
              e->clear();
              QTest::keyClicks(e, "12");
            }, true));
}

TEST_F(Fields, HalfTypedValuesHoldOkAtTheirEditAndAreNeverSavedChanged) {
  struct Case {
    Tool tool;
    const char* stored;
    const char* group;
    const char* caption;
    const char* typed;  // on its way to a value the edit takes, not there yet
    const char* range;  // what the edit shows it takes
    const char* kept;   // saved on Cancel: the value before
  };
  const Case cases[] = {
      {kVornComp, "/d300000", "", "Compress to a data rate (bytes):", "150", "A whole number, 201 or more.",
       " /d300000 /m3.0 /l4 /p8"},
      {kVornComp, "", "", "Frames to preview (2-64):", "1", "A whole number from 2 to 64.", " /d400000 /m3.0 /l4 /p8"},
      {kVornComp, "/m2.5", "", "multiple of the overall data rate:", "30",
       "A number from 0 to 10; fractions as 2.5 or 5;2.", " /d400000 /m2.5 /l4 /p8"},
      {kVornPlay, "/w320", " Window: ", "Width:", "-",
       "A number, negative or positive; fractions as 2.5 or 30;1.001. Negative numbers scale: -2 doubles, -1.5 gives "
       "3/2, -1 fills the screen.",
       " /w320"},
      {kConv, "/(640", " Output size: ", "Width:", "-",
       "A number, negative or positive; fractions as 2.5 or 30;1.001. Negative numbers scale: -2 doubles, -1.5 gives "
       "3/2, -1 follows the other side's scale.",
       " /(640"},
      {kVornMix, "", "", "Start mixing at what frame (use minus to specify milliseconds):", "-",
       "A whole number, negative or positive.", " /l4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kTools[c.tool].key) + " " + c.caption + " " + c.typed);
    bool by_ok = true;
    const std::string saved = Use(
        c.tool, c.stored,
        [&](ToolDialog& d) {
          QLineEdit* e = TypeInto(&d, c.caption, c.group, c.typed);
          ASSERT_NE(nullptr, e);
          EXPECT_EQ(c.typed, Text(e->text()));  // kept as typed
          EXPECT_EQ(c.range, Text(e->toolTip()));
          QToolTip::hideText();
          d.ok_button()->click();
          // Still open, at the edit, showing what it takes.
          EXPECT_EQ(e, d.focusWidget());
          EXPECT_TRUE(QToolTip::isVisible());
          EXPECT_EQ(c.range, Text(QToolTip::text()));
          EXPECT_EQ(c.typed, Text(e->text()));
        },
        true, &by_ok);
    EXPECT_FALSE(by_ok);
    EXPECT_EQ(c.kept, saved);
  }
}

TEST_F(Fields, PlayerButtonsThatUseTheSettingsWaitForAFinishedValue) {
  w_->stored("VornPlay") = "/w320";
  answers_ = {Answer::kYes};  // for "Set as Q&uick", were it to ask
  int opened = 0;
  w_->run_dialog = [&](ToolDialog& d) {
    if (opened++ == 0) {
      QLineEdit* e = EditOf(&d, "Width:", " Window: ");
      if (e) {
        e->clear();
        QTest::keyClicks(e, "-");
        for (QAbstractButton* b : d.findChildren<QAbstractButton*>())
          if (b->text() == "Make &EXE" || b->text() == "Set as Q&uick") b->click();
        EXPECT_EQ("-", Text(e->selectedText()));  // held at the edit, ready to be typed over
        QTest::keyClick(e, Qt::Key_End);
        QTest::keyClicks(e, "2");
      }
    }
    d.Finish(kButtonCancel);
    return static_cast<int>(kButtonCancel);
  };
  w_->AdvancedPlay("a.vrn");
  EXPECT_EQ(1, opened);            // no EXE compiler
  EXPECT_EQ(1u, answers_.size());  // no question about the quick options
  EXPECT_EQ(" /w-2", w_->stored("VornPlay"));
}

TEST_F(Fields, KeystrokesNoSwitchReadsAreRefusedWithTheRangeShown) {
  Use(kVornComp, "",
      [](ToolDialog& d) {
        QLineEdit* contrast = EditOf(&d, "Contrast - 0 (none) to 127 (max):");
        QLineEdit* rate = EditOf(&d, "Force (no adding or removing) to:");
        ASSERT_TRUE(contrast && rate);
        QToolTip::hideText();
        QTest::keyClicks(contrast, "12x");
        EXPECT_EQ("12", Text(contrast->text()));
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ("A whole number from 0 to 127.", Text(QToolTip::text()));
        // A sign after the start, a second divisor, a blank: each would leave text the
        // switch reader stops at.
        QToolTip::hideText();
        QTest::keyClicks(rate, "2-5;1;2 /o");
        EXPECT_EQ("25;12", Text(rate->text()));
        EXPECT_TRUE(QToolTip::isVisible());
      },
      false);
}

}  // namespace
}  // namespace jexvideo
