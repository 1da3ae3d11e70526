// The JexDialog shell's rules over a scripted back-end: the worker's end, closing during
// the work, commands, the filter and timer functions, placement by the owner and the
// question boxes.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "jexutil.h"
#include "core/status.h"
#include "tests/core/status_fake_ui.h"

namespace {

namespace ui = jex::ui;
using fake_ui::Fake;

// What the tool's functions saw.
struct Tool {
  // Held by CommandFn and FilterFn while they record, and by tests that look at the records while
  // the dialog runs.
  std::mutex mu;
  std::vector<int32_t> commands;
  std::vector<ui::Window> command_windows;
  int32_t command_result = 1;  // what the command function answers
  int32_t worker_result = 0;
  // True by default, so the worker returns at once. A test that needs the dialog during the work
  // clears it before JexDialogInit and sets it from on_pump.
  std::atomic<bool> release{true};  // the worker returns once this is set
  // Stays 0 until Worker has started, which tests use both to wait for the work and to show that
  // none ran.
  std::atomic<ui::Window> worker_dialog{0};
  std::atomic<int> ticks{0};
  std::vector<uint32_t> filtered;
  uint32_t swallow = 0;  // message the filter takes
  uint64_t swallow_wparam = 0;
};
// The command, timer and filter functions get no user pointer, so they reach the running test's
// Tool through this.
Tool* t = nullptr;

// Publishes its dialog, then spins until release is set. The result is read only after that, so a
// test must choose worker_result before it sets release.
int32_t Worker(void* user, JexWindow dialog) {
  EXPECT_EQ(t, user);
  t->worker_dialog = dialog;
  while (!t->release.load()) std::this_thread::yield();
  return t->worker_result;
}

// The answer decides what happens to the dialog: 0 closes it, and the default 1 keeps it open.
int32_t CommandFn(int32_t id, JexWindow dialog) {
  std::lock_guard<std::mutex> lock(t->mu);
  t->commands.push_back(id);
  t->command_windows.push_back(dialog);
  return t->command_result;
}

void TimerFn(JexWindow) { ++t->ticks; }

// Records before it decides, so a message it takes is still listed in filtered.
intptr_t FilterFn(JexWindow, uint32_t message, uintptr_t wparam, intptr_t) {
  std::lock_guard<std::mutex> lock(t->mu);
  t->filtered.push_back(message);
  return message == t->swallow && wparam == t->swallow_wparam ? 1 : 0;
}

// Runs the shell over the fake back-end. JexDialogInit blocks until the dialog is over, so tests
// play the user from fake_.on_pump, which is called while the shell runs.
class Dialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake is in place before its driver is installed, and TearDown removes the driver before
    // the fake, so the driver is never active without one.
    fake_ui::g = &fake_;
    t = &tool_;
    ui::OverrideDriver(&fake_ui::kDriver);
    StatusReset();
    JexDialogReset();
  }
  void TearDown() override {
    JexDialogReset();
    ui::OverrideDriver(nullptr);
    fake_ui::g = nullptr;
    t = nullptr;
  }
  // Returns a copy taken under the lock. The mutex is not recursive, so this must not be called
  // while tool_.mu is held.
  std::vector<int32_t> Commands() {
    std::lock_guard<std::mutex> lock(tool_.mu);
    return tool_.commands;
  }
  // The window of the dialog while the shell runs.
  ui::Window DialogWindow() {
    std::lock_guard<std::recursive_mutex> lock(fake_.mu);
    for (auto& [w, win] : fake_.windows)
      if (win.dialog) return w;
    // Zero means either not yet created or already destroyed; a test that cares must remember
    // which.
    return 0;
  }
  fake_ui::Win Win(ui::Window w) {
    std::lock_guard<std::recursive_mutex> lock(fake_.mu);
    fake_ui::Win* win = fake_.Find(w);
    return win ? *win : fake_ui::Win{};
  }

  Fake fake_;
  Tool tool_;
};

// A non-zero result closes the dialog by itself, and so does close_when_done. Only result 0
// without that flag leaves it open for the user.
TEST_F(Dialog, TheWorkersEndClosesOrLeavesDone) {
  const struct {
    int32_t result;
    int close_when_done;
    bool closes_itself;
  } cases[] = {{0, 0, false}, {5, 0, true}, {0, 1, true}, {-7, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "result " << c.result << " close_when_done " << c.close_when_done);
    // All rounds share one fixture, so the shell's state and the records of the last round are
    // cleared first.
    JexDialogReset();
    fake_.destroyed.clear();
    fake_.gone.clear();
    tool_.commands.clear();
    tool_.worker_result = c.result;
    tool_.command_result = 0;  // "&Done" (IDCANCEL) closes
    tool_.filtered.clear();
    // Serves here as a recorder: its last entry tells the pump function that the worker's end has
    // come through.
    JexDialogSetFilter(FilterFn);
    fake_.on_pump = [&](int) {
      const ui::Window w = DialogWindow();
      // The lock is still held at the click below, so the click has to be delivered later;
      // FilterFn, called on the spot, would wait for the same mutex.
      std::lock_guard<std::mutex> lock(tool_.mu);
      // Once the worker's end has been handled and the dialog stayed, the user presses "&Done".
      if (w && !tool_.filtered.empty() && tool_.filtered.back() == JEXDLG_WM_WORKER_DONE) Fake::Click(w, ui::kIdCancel);
    };
    EXPECT_EQ(c.result, JexDialogInit("tool.ui", 0, &tool_, ui::kSwShowNormal, c.close_when_done, Worker, CommandFn));
    fake_.on_pump = nullptr;
    JexDialogSetFilter(nullptr);
    ASSERT_EQ(1u, fake_.destroyed.size());
    EXPECT_EQ(fake_.destroyed[0], tool_.worker_dialog.load());
    // The fake keeps the last state of a destroyed window in gone, which allows a look at its
    // texts after JexDialogInit has returned.
    const fake_ui::Win at_end = fake_.gone[fake_.destroyed[0]];
    // A zero result leaves "&Done" and the caption with " - Done!", whatever closes the dialog.
    EXPECT_EQ(c.result == 0 ? "&Done" : "&Cancel", at_end.items.at(ui::kIdCancel));
    EXPECT_EQ(c.result == 0 ? "Tool - Done!" : "Tool", at_end.title);
    if (c.closes_itself) {
      EXPECT_TRUE(Commands().empty());
    } else {
      // The press on "&Done" does go through the command function, exactly once, and its answer 0
      // closes the dialog.
      EXPECT_EQ(std::vector<int32_t>{ui::kIdCancel}, Commands());
    }
  }
}

TEST_F(Dialog, ClosingDuringTheWorkOnlyPassesCancelToTheTool) {
  tool_.release = false;
  tool_.worker_result = 3;
  int closes = 0;
  fake_.on_pump = [&](int) {
    const ui::Window w = DialogWindow();
    // Waits for the worker to report its dialog, so that both close requests fall within the work.
    if (!w || !tool_.worker_dialog.load()) return;
    // One request for each pump. The work is released only when both have arrived as kIdCancel,
    // and result 3 then closes the dialog.
    if (closes < 2) {
      ++closes;
      Fake::Close(w);
    } else if (Commands().size() == 2) {
      EXPECT_TRUE(fake_.destroyed.empty());  // still there after two close requests
      tool_.release = true;
    }
  };
  EXPECT_EQ(3, JexDialogInit("tool.ui", 0, &tool_, ui::kSwShowNormal, 0, Worker, CommandFn));
  fake_.on_pump = nullptr;
  EXPECT_EQ((std::vector<int32_t>{ui::kIdCancel, ui::kIdCancel}), Commands());
  EXPECT_EQ(1u, fake_.destroyed.size());
}

// command_result is still 1, which would keep the dialog open if the tool were asked, so the
// return from JexDialogInit shows that it was not.
TEST_F(Dialog, ClosingAfterTheWorkClosesWithoutAskingTheTool) {
  tool_.worker_result = 0;
  JexDialogSetFilter(FilterFn);
  fake_.on_pump = [&](int) {
    const ui::Window w = DialogWindow();
    std::lock_guard<std::mutex> lock(tool_.mu);
    if (w && !tool_.filtered.empty() && tool_.filtered.back() == JEXDLG_WM_WORKER_DONE) Fake::Close(w);
  };
  EXPECT_EQ(0, JexDialogInit("tool.ui", 0, &tool_, ui::kSwShowNormal, 0, Worker, CommandFn));
  JexDialogSetFilter(nullptr);
  EXPECT_TRUE(Commands().empty());
}

// The command's answer 0 destroys the dialog while the worker still spins. The shell has to go on
// pumping without a window, since only a later pump sets release, and must then return the
// worker's 11.
TEST_F(Dialog, ACommandThatClosesEarlyStillWaitsForTheWorkersResult) {
  tool_.release = false;
  tool_.worker_result = 11;
  tool_.command_result = 0;
  bool clicked = false;
  fake_.on_pump = [&](int) {
    const ui::Window w = DialogWindow();
    // clicked separates a dialog that has gone from one not yet created, as DialogWindow gives 0
    // for both.
    if (w && !clicked) {
      clicked = true;
      Fake::Click(w, 1001);
    } else if (!w && clicked) {
      tool_.release = true;  // the dialog is gone; now the work ends
    }
  };
  EXPECT_EQ(11, JexDialogInit("tool.ui", 0, &tool_, ui::kSwShowNormal, 0, Worker, CommandFn));
  EXPECT_EQ(std::vector<int32_t>{1001}, Commands());
}

TEST_F(Dialog, FilterSeesEveryMessageFirstAndCanTakeIt) {
  tool_.release = false;
  tool_.worker_result = 1;
  tool_.swallow = ui::kWmCommand;
  tool_.swallow_wparam = 1001;
  JexDialogSetFilter(FilterFn);
  int step = 0;
  fake_.on_pump = [&](int) {
    const ui::Window w = DialogWindow();
    if (!w || !tool_.worker_dialog.load()) return;
    if (step == 0) {
      Fake::Click(w, 1001);  // taken by the filter
      // Sent after 1001, so once this command has arrived the first one must already have been
      // dealt with.
      Fake::Click(w, 1002);
      step = 1;
    } else if (step == 1 && Commands().size() == 1) {
      tool_.release = true;
      step = 2;
    }
  };
  EXPECT_EQ(1, JexDialogInit("tool.ui", 0, &tool_, ui::kSwShowNormal, 0, Worker, CommandFn));
  JexDialogSetFilter(nullptr);
  EXPECT_EQ(std::vector<int32_t>{1002}, Commands());
  // Both clicks appear as kWmCommand although the tool got only 1002. Result 1 closes the dialog,
  // so destruction follows the worker's end directly.
  const std::vector<uint32_t> expected = {ui::kWmCreate,  ui::kWmSetFocus, ui::kWmCommand,
                                          ui::kWmCommand, JEXDLG_WM_WORKER_DONE, ui::kWmDestroy};
  EXPECT_EQ(expected, tool_.filtered);
}

TEST_F(Dialog, TimerFunctionRunsOnTheDialogsTicks) {
  tool_.release = false;
  tool_.worker_result = 1;
  fake_.on_pump = [&](int) {
    // Only the third tick ends the work, so the dialog cannot finish unless the timer runs.
    if (tool_.ticks.load() >= 3) tool_.release = true;
  };
  JexDialogSetTimer(TimerFn, 40);  // before the dialog exists: stored, no timer yet
  // The worker starts the timer once the dialog is there.
  struct Local {
    static int32_t Work(void* user, JexWindow) {
      // Called from the worker while the dialog is up, replacing the interval stored earlier.
      JexDialogSetTimer(TimerFn, 25);
      return Worker(user, 0);
    }
  };
  EXPECT_EQ(1, JexDialogInit("tool.ui", 0, &tool_, ui::kSwShowNormal, 0, Local::Work, CommandFn));
  EXPECT_GE(tool_.ticks.load(), 3);
}

TEST_F(Dialog, FailedCreationSaysSoAndRunsNoWork) {
  fake_.fail_create = true;
  tool_.worker_result = 9;
  // Gives 0 rather than the worker's 9, and the owner 77 passed here becomes the owner of the
  // message box.
  EXPECT_EQ(0, JexDialogInit("tool.ui", 77, &tool_, ui::kSwShowNormal, 0, Worker, CommandFn));
  ASSERT_EQ(1u, fake_.boxes.size());
  EXPECT_EQ("Couldn't create window.", fake_.boxes[0].text);
  EXPECT_EQ(ui::Window(77), fake_.boxes[0].owner);
  EXPECT_EQ(ui::Icon::kInformation, fake_.boxes[0].icon);
  EXPECT_EQ(0u, tool_.worker_dialog.load());
}

TEST_F(Dialog, PlacedByTheOwnerAndKeptOnTheScreen) {
  // Rectangles are x, y, width, height. A dialog is centred while one and a half times its width
  // is below the owner's: 300 < 400 gives x = 100 + (400 - 200) / 2 = 200. Otherwise x is the
  // owner's right edge less 20: 500 - 20 = 480. In the third case 1080 + 300 passes 1024, so x =
  // 1024 - 300 = 724. In the last, y = 600 + (300 - 400) / 2 = 550 and 550 + 400 passes 768, so y
  // = 768 - 400 = 368.
  const struct {
    ui::Rect dialog, owner;
    int x, y;
  } cases[] = {
      {{0, 0, 200, 100}, {100, 100, 400, 300}, 200, 200},   // narrow: centred on the owner
      {{0, 0, 300, 100}, {100, 100, 400, 300}, 480, 200},   // 450 >= 400: beside the right edge
      {{0, 0, 300, 100}, {700, 100, 400, 300}, 724, 200},   // would pass the right edge
      {{0, 0, 200, 400}, {100, 600, 400, 300}, 200, 368},   // would pass the bottom
  };
  for (const auto& c : cases) {
    const ui::Rect r = PlaceByOwner(c.dialog, c.owner, 1024, 768);
    EXPECT_EQ(c.x, r.x);
    EXPECT_EQ(c.y, r.y);
  }
  // At creation, by the owner's rectangle from the back-end.
  fake_.owner_known = true;
  // The numbers of the first case again, so the created window must be moved to 200, 200.
  fake_.owner = {100, 100, 400, 300};
  fake_.dialog_size = {0, 0, 200, 100};
  fake_.metrics = ui::Metrics{18, 18, 1024, 768};
  tool_.worker_result = 1;
  EXPECT_EQ(1, JexDialogInit("tool.ui", 5, &tool_, ui::kSwShowNormal, 0, Worker, CommandFn));
  ASSERT_EQ(1u, fake_.gone.size());
  EXPECT_EQ(200, fake_.gone.begin()->second.moved_x);
  EXPECT_EQ(200, fake_.gone.begin()->second.moved_y);
}

TEST_F(Dialog, AskAndMessageBoxesFromTheirFlags) {
  // Flag 32 adds Cancel, and the low bits choose the default button: 0 gives 1, 1 gives 0, 2 gives
  // 2. So 34 = 32 + 2 asks with three buttons and default 2. Yes returns 1, No 0 and Cancel 2;
  // flag 64 changes nothing checked here.
  const struct {
    int32_t flags;
    ui::Buttons buttons;
    int default_button;
    int answer, result;
  } asks[] = {
      {0, ui::Buttons::kYesNo, 1, ui::kIdYes, 1},        {1, ui::Buttons::kYesNo, 0, ui::kIdNo, 0},
      {2, ui::Buttons::kYesNo, 2, ui::kIdNo, 0},         {32, ui::Buttons::kYesNoCancel, 1, ui::kIdCancel, 2},
      {34, ui::Buttons::kYesNoCancel, 2, ui::kIdYes, 1}, {33, ui::Buttons::kYesNoCancel, 0, ui::kIdNo, 0},
      {64, ui::Buttons::kYesNo, 1, ui::kIdYes, 1},
  };
  for (const auto& c : asks) {
    fake_.boxes.clear();
    // One scripted answer for the one box of this round.
    fake_.answers = {c.answer};
    EXPECT_EQ(c.result, JexDialogAsk("Sure?", c.flags)) << c.flags;
    ASSERT_EQ(1u, fake_.boxes.size());
    EXPECT_EQ(c.buttons, fake_.boxes[0].buttons) << c.flags;
    EXPECT_EQ(c.default_button, fake_.boxes[0].default_button) << c.flags;
    EXPECT_EQ(ui::Icon::kQuestion, fake_.boxes[0].icon);
  }
  // Here OK returns 0 and Cancel 2. The default button is counted differently from the questions:
  // 32 gives 0 and 34 gives 1.
  const struct {
    int32_t flags;
    ui::Buttons buttons;
    int default_button;
    int answer, result;
  } messages[] = {
      {0, ui::Buttons::kOk, 0, ui::kIdOk, 0},
      {32, ui::Buttons::kOkCancel, 0, ui::kIdCancel, 2},
      {34, ui::Buttons::kOkCancel, 1, ui::kIdOk, 0},
  };
  for (const auto& c : messages) {
    fake_.boxes.clear();
    fake_.answers = {c.answer};
    EXPECT_EQ(c.result, JexDialogMessage("Note", c.flags)) << c.flags;
    ASSERT_EQ(1u, fake_.boxes.size());
    EXPECT_EQ(c.buttons, fake_.boxes[0].buttons) << c.flags;
    EXPECT_EQ(c.default_button, fake_.boxes[0].default_button) << c.flags;
    EXPECT_EQ(ui::Icon::kInformation, fake_.boxes[0].icon);
  }
}

TEST_F(Dialog, WorkerAsksOwnedByTheDialogWithItsCaption) {
  struct Local {
    static int32_t Work(void*, JexWindow dialog) {
      // No window is passed, so the shell itself has to supply the dialog as owner and its
      // caption.
      const int32_t a = JexDialogAsk("Overwrite?", 0);
      EXPECT_EQ(1, JexDialogSetItemText(dialog, 1001, "frame 3"));
      char buf[16];
      EXPECT_EQ(1, JexDialogGetItemText(dialog, 1001, buf, sizeof buf));
      EXPECT_STREQ("frame 3", buf);
      // "frame 3" needs 8 bytes with its terminator. With 7 the call returns 0 and empties the
      // buffer instead of cutting the text short.
      EXPECT_EQ(0, JexDialogGetItemText(dialog, 1001, buf, 7));  // does not fit
      EXPECT_STREQ("", buf);
      // Both values are non-zero, so the dialog closes without a user; 4 shows that the Yes
      // reached the worker.
      return a ? 4 : 8;
    }
  };
  fake_.answers = {ui::kIdYes};
  EXPECT_EQ(4, JexDialogInit("tool.ui", 0, &tool_, ui::kSwShowNormal, 0, Local::Work, CommandFn));
  ASSERT_EQ(1u, fake_.boxes.size());
  EXPECT_EQ("Tool", fake_.boxes[0].caption);
  EXPECT_NE(0u, fake_.boxes[0].owner);
  EXPECT_EQ(fake_.destroyed.at(0), fake_.boxes[0].owner);
}

}  // namespace
