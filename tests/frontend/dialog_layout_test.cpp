// The layout of the converter and the two compressor dialogs, measured on the shown dialog:
// the number edits of a column line up, every switch sits inside the group whose controls it
// enables, no column leaves a tall gap, "Scaling type..." is a menu button of its own width,
// and each dialog with its window frame fits a 1024x700 screen.
// With JEX_DIALOG_SHOTS naming a folder, each dialog is also saved there as a PNG.
#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "programs/jexvideo/ui/tool_dialog.h"
#include "tests/frontend/window_fixture.h"

namespace jexvideo {
namespace {

using test::Window;

// A screen of 1024x700 (768 lines less a desktop panel). Without a window manager (offscreen,
// bare Xvfb) a dialog has no real frame: it is allowed at least a 30-pixel title bar and
// 4-pixel borders.
constexpr int kScreenWidth = 1024, kScreenHeight = 700;
constexpr int kBorder = 4, kTitleBar = 30;
// The most a column may stop short of the lowest control of its dialog: two rows.
constexpr int kMostGap = 60;

std::string Text(const QString& s) { return s.toStdString(); }

QRect InDialog(QWidget* w, QWidget* d) { return QRect(w->mapTo(d, QPoint(0, 0)), w->size()); }

QGroupBox* GroupOf(QWidget* w) {
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
    if (auto* g = qobject_cast<QGroupBox*>(p)) return g;
  return nullptr;
}

bool Inside(QWidget* w, QWidget* ancestor) {
  for (QWidget* p = w; p; p = p->parentWidget())
    if (p == ancestor) return true;
  return false;
}

// What the user sees of a widget: shown, and not the frame of a group.
std::vector<QWidget*> Controls(QWidget* d) {
  std::vector<QWidget*> out;
  for (QWidget* w : d->findChildren<QWidget*>())
    if (w->isVisible() && !w->isWindow() && !qobject_cast<QGroupBox*>(w) &&
        w->metaObject() != &QWidget::staticMetaObject)
      out.push_back(w);
  return out;
}

// The number edits (those with a validator), by column (the left edge of the group holding
// them), each column's edits by row, left to right; every k-th edit of a row in a column must
// start at the same x. Returns what does not.
std::vector<std::string> Misaligned(QWidget* d) {
  struct Edit {
    int x, y;
    QGroupBox* group;
  };
  std::map<int, std::vector<Edit>> columns;
  for (QLineEdit* e : d->findChildren<QLineEdit*>()) {
    if (!e->isVisible() || !e->validator()) continue;
    QGroupBox* g = GroupOf(e);
    const QRect r = InDialog(e, d);
    columns[g ? InDialog(g, d).left() : 0].push_back({r.left(), r.center().y(), g});
  }
  std::vector<std::string> faults;
  for (auto& [column, edits] : columns) {
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
      return std::abs(a.y - b.y) > 3 ? a.y < b.y : a.x < b.x;
    });
    std::map<int, std::set<int>> at;  // k -> the x of the k-th edits
    for (size_t i = 0, k = 0; i < edits.size(); ++i) {
      k = i > 0 && edits[i].group == edits[i - 1].group && std::abs(edits[i].y - edits[i - 1].y) <= 3 ? k + 1 : 0;
      at[int(k)].insert(edits[i].x);
    }
    for (const auto& [k, xs] : at) {
      if (xs.size() < 2) continue;
      std::ostringstream s;
      s << "column at " << column << ", field " << k + 1 << " of its row, starts at";
      for (int x : xs) s << ' ' << x;
      faults.push_back(s.str());
    }
  }
  return faults;
}

// Each check box is clicked twice: every control it enables or disables must lie inside the
// group that holds the box.
std::vector<std::string> SwitchesOutsideTheirGroups(QWidget* d) {
  std::vector<std::string> faults;
  for (QCheckBox* box : d->findChildren<QCheckBox*>()) {
    if (!box->isVisible() || !box->isEnabled()) continue;
    std::map<QWidget*, bool> before;
    for (QWidget* w : Controls(d)) before[w] = w->isEnabled();
    box->click();
    std::vector<QWidget*> follow;
    for (QWidget* w : Controls(d))
      if (w != box && before.count(w) && before[w] != w->isEnabled()) follow.push_back(w);
    box->click();
    if (follow.empty()) continue;
    // The group holding the box holds them all, and no group inside it does.
    auto holds_all = [&](QWidget* g) {
      return std::all_of(follow.begin(), follow.end(), [g](QWidget* w) { return Inside(w, g); });
    };
    QGroupBox* group = GroupOf(box);
    const std::string what = "\"" + Text(box->text()) + "\"";
    if (!group || !holds_all(group)) {
      faults.push_back(what + " is outside the group of what it enables");
      continue;
    }
    for (QGroupBox* inner : group->findChildren<QGroupBox*>())
      if (holds_all(inner))
        faults.push_back(what + " is outside \"" + Text(inner->title()) + "\", which holds what it enables");
  }
  return faults;
}

// For each column (the controls of groups that hold no further group, by the group's left
// edge; groups as wide as half the dialog are rows, not columns), how far its lowest control
// stops above the lowest control of all columns.
std::vector<std::string> Gaps(ToolDialog* d) {
  std::map<int, int> bottom;  // column -> lowest control
  int lowest = 0;
  for (QWidget* w : Controls(d)) {
    QGroupBox* g = GroupOf(w);
    if (!g || !g->findChildren<QGroupBox*>().isEmpty() || g->width() * 2 > d->width()) continue;
    const int column = InDialog(g, d).left();
    const int b = InDialog(w, d).bottom();
    bottom[column] = std::max(bottom[column], b);
    lowest = std::max(lowest, b);
  }
  std::vector<std::string> faults;
  for (const auto& [column, b] : bottom)
    if (lowest - b > kMostGap)
      faults.push_back("column at " + std::to_string(column) + " stops " + std::to_string(lowest - b) + " px short");
  return faults;
}

class DialogLayout : public Window {
 protected:
  void SetUp() override {
    Window::SetUp();
    w_ = Open(media_.path());
  }

  struct Case {
    const char* name;
    const char* selection;
    const char* key;
    const char* stored;
    std::function<void(MainWindow&)> command;
  };
  // The three dialogs, with settings that switch every group on (256 colours, a palette file).
  static std::vector<Case> Cases() {
    return {
        {"converter", "a.vrn", "VornConv", "/z2 /&pal.act", [](MainWindow& w) { w.RunConverter(); }},
        {"vorn_compressor", "a.vrn", "VornComp", "", [](MainWindow& w) { w.RunCompressor(false); }},
        {"flimber_compressor", "b.flm", "FlimbComp", "", [](MainWindow& w) { w.RunCompressor(true); }},
    };
  }
  // Shows each dialog and hands it to `check`, then cancels it.
  void ForEach(std::function<void(ToolDialog&)> check) {
    for (const Case& c : Cases()) {
      SCOPED_TRACE(c.name);
      w_->stored(c.key) = c.stored;
      w_->SetSelection(c.selection);
      int seen = 0;
      w_->run_dialog = [&](ToolDialog& d) {
        ++seen;
        d.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
        QCoreApplication::processEvents();
        if (const char* dir = std::getenv("JEX_DIALOG_SHOTS"))
          d.grab().save(QString::fromStdString(std::string(dir) + "/" + c.name + ".png"));
        check(d);
        d.Finish(kButtonCancel);
        return static_cast<int>(kButtonCancel);
      };
      c.command(*w_);
      EXPECT_EQ(1, seen);
    }
  }

  std::unique_ptr<MainWindow> w_;
};

TEST_F(DialogLayout, NumberEditsOfAColumnLineUp) {
  ForEach([](ToolDialog& d) { EXPECT_EQ(std::vector<std::string>{}, Misaligned(&d)); });
}

TEST_F(DialogLayout, SwitchesSitInsideTheGroupsTheyEnable) {
  ForEach([](ToolDialog& d) { EXPECT_EQ(std::vector<std::string>{}, SwitchesOutsideTheirGroups(&d)); });
}

TEST_F(DialogLayout, NoColumnLeavesATallGap) {
  ForEach([](ToolDialog& d) { EXPECT_EQ(std::vector<std::string>{}, Gaps(&d)); });
}

TEST_F(DialogLayout, ScalingTypeIsAMenuButtonOfItsOwnWidth) {
  ForEach([](ToolDialog& d) {
    int found = 0;
    for (QAbstractButton* b : d.findChildren<QAbstractButton*>()) {
      if (b->text() != "Scaling type...") continue;
      ++found;
      auto* push = qobject_cast<QPushButton*>(b);
      auto* tool = qobject_cast<QToolButton*>(b);
      EXPECT_TRUE((push && push->menu()) || (tool && tool->menu()));
      // Neither stretched across its column nor cut.
      EXPECT_EQ(b->sizeHint().width(), b->width());
      EXPECT_LE(b->minimumSizeHint().height(), b->height());
    }
    EXPECT_EQ(1, found);
  });
}

TEST_F(DialogLayout, EachFitsA1024x700ScreenWithItsFrame) {
  ForEach([](ToolDialog& d) {
    // The frame the platform reports, when it is larger (a window manager's).
    const QRect frame = d.frameGeometry(), inner = d.geometry();
    const QSize shown = d.size().expandedTo(d.sizeHint());
    const int width = shown.width() + std::max(frame.width() - inner.width(), 2 * kBorder);
    const int height = shown.height() + std::max(frame.height() - inner.height(), kTitleBar + kBorder);
    EXPECT_LE(width, kScreenWidth);
    EXPECT_LE(height, kScreenHeight);
  });
}

}  // namespace
}  // namespace jexvideo
