// The Qt back-end on the offscreen platform: the status window's texts, button and
// painting, a dialog loaded from a Qt Designer file and run with its worker, and message
// boxes answered by a timer the way a user would.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <functional>

#include "jexutil.h"
#include "core/status.h"
#include "platform/qt/icons.h"
#include "platform/qt/ui_qt.h"
#include "tests/core/temp_folder.h"
#include "tests/support/qt_watcher.h"

namespace {

namespace ui = jex::ui;

using jex::test::Watcher;

// The tests run real Qt widgets, and a modal box or the wait for "&Done" holds up the test body
// until someone clicks. The clicks therefore come from Watcher callbacks, set up before the
// blocking call, which return false until their moment has come and true once they have acted.
// Answer builds such a callback for a message box and copies what the box showed into a BoxSeen.
// The fixture installs the Qt driver and resets the status and dialog state around each test.
QMessageBox* ActiveBox() { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }

// Filled in just before the answer is clicked. If no box appears the empty defaults remain, and
// the comparisons in the test fail.
struct BoxSeen {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton default_button = QMessageBox::NoButton;
};

// Answers the next box with `answer`, keeping what it showed.
std::function<bool()> Answer(QMessageBox::StandardButton answer, BoxSeen* seen) {
  // Keeps the bare pointer, so seen has to outlive the Watcher that holds this callback. The tests
  // declare it first.
  return [answer, seen] {
    QMessageBox* box = ActiveBox();
    if (!box) return false;
    seen->title = box->windowTitle();
    seen->text = box->text();
    seen->icon = box->icon();
    seen->buttons = box->standardButtons();
    // A box without a default button gives null here, which is recorded as NoButton.
    seen->default_button = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
    // Clicked last, since it closes the box whose properties are read above. The answer must be
    // one of the box's buttons, as button() returns null for others.
    box->button(answer)->click();
    return true;
  };
}

// Pixels of a band of rows that differ from the background.
int InkInRows(const QImage& img, int y0, int y1, QRgb background) {
  // The band runs from y0 up to but not including y1 and is clipped to the image, so a band
  // starting above the top is cut short. Alpha is masked off, so only colour counts.
  int ink = 0;
  for (int y = std::max(0, y0); y < std::min(img.height(), y1); ++y)
    for (int x = 0; x < img.width(); ++x) ink += (img.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF);
  return ink;
}

// The window's icon at 32 pixels, as drawn by the icon code.
QImage IconShown(const QWidget* w) {
  // Brought to one fixed pixel format because the result is compared with IconImage by QImage
  // equality, which can fail between different formats.
  return w->windowIcon().pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

int g_cancels = 0;
void OnCancel() { ++g_cancels; }

class QtBackend : public ::testing::Test {
 protected:
  // Qt reads this variable when the application object is constructed, so it is set before the
  // first test calls probe().
  static void SetUpTestSuite() { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
  void SetUp() override {
    ASSERT_TRUE(ui::QtDriver()->probe());
    ui::OverrideDriver(ui::QtDriver());
    StatusReset();
    JexDialogReset();
    g_cancels = 0;
  }
  void TearDown() override {
    // The resets run while the Qt driver is still in place, so whatever they do to open windows
    // goes to the back-end that made them.
    StatusReset();
    JexDialogReset();
    ui::OverrideDriver(nullptr);
  }
  TempFolder tmp_;
};

TEST_F(QtBackend, StatusWindowPaintsItsLinesAndWaitsForDone) {
  StatusInit(reinterpret_cast<void*>(0x1234), 0, 0);
  ASSERT_EQ(1, StatusOpen("Compressing", "movie.vrn", OnCancel));
  // Shows the window with an empty status line, which gives the first grab below its baseline
  // without text.
  StatusSet("");
  const ui::Window w = StatusGetHWND();
  QWidget* widget = ui::QtWidget(w);
  ASSERT_NE(nullptr, widget);
  EXPECT_TRUE(widget->isVisible());
  EXPECT_EQ("Compressing", widget->windowTitle().toStdString());
  // The letters come from the instance 0x1234 passed to StatusInit: the digits 1, 2, 3, 4 become
  // B, C, D, E.
  EXPECT_EQ("JEXSTATUSBCDE", widget->objectName().toStdString());
  EXPECT_EQ(jex::qt::IconImage(jex::qt::SuiteIcon::kStatus, 32), IconShown(widget));
  auto* button = widget->findChild<QPushButton*>();
  ASSERT_NE(nullptr, button);
  EXPECT_EQ("&Cancel", button->text().toStdString());
  EXPECT_TRUE(button->isDefault());

  const int h = widget->height();
  const int line = QFontMetrics(widget->font()).height();
  const QRgb grey = qRgb(0xC0, 0xC0, 0xC0);
  // Without a status line the band above its baseline is plain background; with one it is not.
  const QImage empty = widget->grab().toImage();
  // Alpha is forced to 255 so that the pixel can be compared with the opaque value from qRgb.
  EXPECT_EQ(grey, empty.pixel(1, 1) | 0xFF000000);
  // The positions are whole rows: for a height of 126, 126 * 8 / 27 gives baseline row 37, and 126
  // * 11 / 12 gives row 115 for the subtitle. The band is one text line high.
  EXPECT_EQ(0, InkInRows(empty, h * 8 / 27 - line, h * 8 / 27 - 1, grey));
  EXPECT_GT(InkInRows(empty, h * 11 / 12 - line, h * 11 / 12, grey), 20);  // the subtitle
  StatusSet("Frame 12 of 100");
  const QImage shown = widget->grab().toImage();
  EXPECT_GT(InkInRows(shown, h * 8 / 27 - line, h * 8 / 27, grey), 40);

  // "&Done" is pressed a while after it appears.
  int ticks = 0;
  // Must exist before StatusClose(1), which does not return until the button is pressed. The
  // widget is looked up again each time because the window may have gone.
  Watcher done([&] {
    QWidget* still = ui::QtWidget(w);
    auto* b = still ? still->findChild<QPushButton*>() : nullptr;
    // The conditions short-circuit, so ticks counts only once the caption is "&Done": the first
    // four such polls return false and the fifth clicks.
    if (!b || b->text() != "&Done" || ++ticks < 5) return false;
    b->click();
    return true;
  });
  EXPECT_EQ(1, StatusClose(1));
  EXPECT_EQ(nullptr, ui::QtWidget(w));
  // The same button that cancels while work is running does not call OnCancel once it reads
  // "&Done".
  EXPECT_EQ(0, g_cancels);
}

TEST_F(QtBackend, CancelButtonAsksWithNoAsTheDefault) {
  StatusInit(nullptr, 0, 0);
  ASSERT_EQ(1, StatusOpen("Mixing", "a.vrn", OnCancel));
  StatusSet("working");
  QWidget* widget = ui::QtWidget(StatusGetHWND());
  ASSERT_NE(nullptr, widget);
  BoxSeen no, yes;
  {
    // In place before the click, so it can answer the question whether it comes up during click()
    // or during StatusCheck. The block ends this watcher before the next one starts.
    Watcher answer(Answer(QMessageBox::No, &no));
    widget->findChild<QPushButton*>()->click();
    EXPECT_EQ(0, StatusCheck());
  }
  EXPECT_EQ(0, g_cancels);
  EXPECT_EQ("Do you want to cancel?", no.text.toStdString());
  EXPECT_EQ("Mixing", no.title.toStdString());
  EXPECT_EQ(QMessageBox::Question, no.icon);
  EXPECT_EQ(QMessageBox::Yes | QMessageBox::No, no.buttons);
  EXPECT_EQ(QMessageBox::No, no.default_button);
  {
    Watcher answer(Answer(QMessageBox::Yes, &yes));
    widget->findChild<QPushButton*>()->click();
    // Still 0 after Yes, because the button leaves the window open. The cancellation shows in the
    // callback count and in StatusDoCancel.
    EXPECT_EQ(0, StatusCheck());
  }
  EXPECT_EQ(1, g_cancels);
  EXPECT_EQ(1, StatusDoCancel());  // no question any more
  EXPECT_EQ(1, StatusClose(0));
}

TEST_F(QtBackend, MessageBoxesShowTheirIconsButtonsAndDefaults) {
  // The default and the clicked button are separate columns because they can differ: in the third
  // row Cancel is the default but Ok is clicked, and 0 is expected. The same 34 gives JexDialogAsk
  // three buttons and JexDialogMessage two.
  const struct {
    std::function<int32_t()> call;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton def, answer;
    int32_t result;
  } cases[] = {
      {[] { return JexDialogAsk("Sure?", 34); }, QMessageBox::Question,
       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel, QMessageBox::Cancel, 2},
      {[] { return JexDialogAsk("Sure?", 1); }, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
       QMessageBox::Yes, QMessageBox::Yes, 1},
      {[] { return JexDialogMessage("Note", 34); }, QMessageBox::Information, QMessageBox::Ok | QMessageBox::Cancel,
       QMessageBox::Cancel, QMessageBox::Ok, 0},
      {[] {
         // StatusMessage gives no result to check, so the lambda supplies the 0 that the table
         // expects.
         StatusMessage("Broken", 1);
         return 0;
       },
       QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok, 0},
  };
  for (const auto& c : cases) {
    BoxSeen seen;
    Watcher answer(Answer(c.answer, &seen));
    EXPECT_EQ(c.result, c.call());
    EXPECT_EQ(c.icon, seen.icon);
    EXPECT_EQ(c.buttons, seen.buttons);
    EXPECT_EQ(c.def, seen.default_button);
  }
}

// A tool's dialog description: a label for progress, Start as the default button, and a
// button box whose Cancel is the dialog's IDCANCEL.
const char kUi[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>ToolDialog</class>
 <widget class="QDialog" name="ToolDialog">
  <property name="geometry"><rect><x>0</x><y>0</y><width>320</width><height>140</height></rect></property>
  <property name="windowTitle"><string>Example &amp; Tool</string></property>
  <layout class="QVBoxLayout" name="layout">
   <item><widget class="QLabel" name="progress">
    <property name="text"><string>Waiting</string></property>
    <property name="id" stdset="0"><number>1001</number></property>
   </widget></item>
   <item><widget class="QPushButton" name="start">
    <property name="text"><string>&amp;Start</string></property>
    <property name="default"><bool>true</bool></property>
    <property name="id" stdset="0"><number>1002</number></property>
   </widget></item>
   <item><widget class="QDialogButtonBox" name="buttons">
    <property name="standardButtons"><set>QDialogButtonBox::Cancel</set></property>
   </widget></item>
  </layout>
 </widget>
 <connections>
  <connection><sender>buttons</sender><signal>rejected()</signal><receiver>ToolDialog</receiver><slot>reject()</slot></connection>
 </connections>
</ui>
)";

// ToolCommand receives no context pointer, so what the callbacks see is passed to the test through
// globals.
std::vector<int32_t> g_commands;
std::string g_label_at_done;
// Starts at a value that is not the expected answer, so a worker that never reached its question
// is noticed.
int32_t g_ask_answer = -1;

int32_t ToolCommand(int32_t id, JexWindow dialog) {
  g_commands.push_back(id);
  char buf[64];
  // Overwritten at each command, so the value left at the end is the label as it was at the last
  // one, when "&Done" was pressed.
  if (JexDialogGetItemText(dialog, 1001, buf, sizeof buf)) g_label_at_done = buf;
  return id == JEXDLG_IDCANCEL ? 0 : 1;
}

int32_t ToolWork(void*, JexWindow dialog) {
  // From the worker's thread: carried over to the GUI thread.
  for (int i = 1; i <= 3; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "Frame %d", i);
    JexDialogSetItemText(dialog, 1001, text);
  }
  // The worker stays in this call until the watcher on the GUI thread has clicked Yes, which comes
  // back as 1.
  g_ask_answer = JexDialogAsk("Go on?", 1);
  return 0;
}

TEST_F(QtBackend, DialogFromADesignerFileRunsItsWorkAndEndsWithDone) {
  const std::string file = tmp_.path() + "/tool.ui";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_TRUE(f);
  std::fputs(kUi, f);
  std::fclose(f);
  g_commands.clear();
  g_label_at_done.clear();
  BoxSeen asked;
  std::string title_at_done, button_at_done;
  QImage icon;
  bool clicked_start = false;
  auto answer = Answer(QMessageBox::Yes, &asked);
  bool answered = false;
  // Plays the user in stages, one step per poll: answer the worker's question, click Start, wait
  // for "&Done", note what is shown, and click it.
  Watcher user([&] {
    // Nothing else happens until the question is answered. The work therefore runs without Start
    // having been pressed.
    if (!answered) {
      answered = answer();
      return false;
    }
    QWidget* top = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "ToolDialog" && w->isVisible()) top = w;
    if (!top) return false;
    auto* cancel = top->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel);
    if (!clicked_start) {
      clicked_start = true;
      top->findChild<QPushButton*>("start")->click();
      return false;
    }
    if (cancel->text() != "&Done") return false;
    // Title, icon and caption are read before the click, because that click ends the dialog.
    title_at_done = top->windowTitle().toStdString();
    icon = IconShown(top);
    button_at_done = cancel->text().toStdString();
    cancel->click();
    return true;
  });
  EXPECT_EQ(0, JexDialogInit(file.c_str(), 0, nullptr, JEXDLG_SW_SHOWNORMAL, 0, ToolWork, ToolCommand));
  EXPECT_EQ("Example & Tool - Done!", title_at_done);
  EXPECT_EQ("&Done", button_at_done);
  EXPECT_EQ(jex::qt::IconImage(jex::qt::SuiteIcon::kVorn, 32), icon);
  EXPECT_EQ("Frame 3", g_label_at_done);
  EXPECT_EQ(1, g_ask_answer);
  EXPECT_EQ("Go on?", asked.text.toStdString());
  // The question came up while work was running, so its caption lacks the " - Done!" that the
  // title has at the end.
  EXPECT_EQ("Example & Tool", asked.title.toStdString());
  ASSERT_FALSE(g_commands.empty());
  EXPECT_EQ(JEXDLG_IDCANCEL, g_commands.back());
  EXPECT_TRUE(clicked_start);
  // The Start button's id, set in the designer file. Being first shows that no command was sent
  // before the user's click.
  EXPECT_EQ(1002, g_commands.front());
  // Hidden widgets are checked too, so a dialog that was merely hidden instead of destroyed would
  // fail here.
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_NE("ToolDialog", w->objectName().toStdString());
}

TEST_F(QtBackend, MissingDesignerFileSaysItCouldNotCreateTheWindow) {
  BoxSeen seen;
  Watcher answer(Answer(QMessageBox::Ok, &seen));
  // The result is 0 here as in the successful run above, so the message box is what tells the two
  // apart.
  EXPECT_EQ(0, JexDialogInit((tmp_.path() + "/none.ui").c_str(), 0, nullptr, JEXDLG_SW_SHOWNORMAL, 0, ToolWork,
                             ToolCommand));
  EXPECT_EQ("Couldn't create window.", seen.text.toStdString());
  EXPECT_EQ(QMessageBox::Information, seen.icon);
}

}  // namespace
