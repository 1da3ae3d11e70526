// The status window's rules over a scripted back-end: showing, cancelling, waiting for
// "&Done", the report to the owner over the link, and the services of overwrite and
// CheckForDup.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>

#include "jexutil.h"
#include "core/status.h"
#include "platform/link.h"
#include "tests/core/status_fake_ui.h"
#include "tests/core/temp_folder.h"

namespace {

namespace ui = jex::ui;
using fake_ui::Fake;

// The tests make the public status calls against the fake driver, queue user input as posted
// messages, and let StatusCheck or StatusClose work it off before comparing what the fake
// recorded. Waits inside StatusClose are driven from on_pump, which acts at a chosen pump. Tests
// of the link listen on a number first and pass the same number as the owner or target. The
// fixture puts the fake in place before the first reset and takes it away after the last.
int g_cancel_calls = 0;
void CountCancel() { ++g_cancel_calls; }

class StatusWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the driver is installed, because the driver functions dereference g without
    // checking it. TearDown goes in the reverse order.
    fake_ui::g = &fake_;
    ui::OverrideDriver(&fake_ui::kDriver);
    StatusReset();
    JexDialogReset();
    g_cancel_calls = 0;
    // With an empty path the folder below would become /link at the root of the file system.
    ASSERT_FALSE(tmp_.path().empty());
    setenv("JEX_LINK_DIR", (tmp_.path() + "/link").c_str(), 1);
  }
  void TearDown() override {
    StatusReset();
    ui::OverrideDriver(nullptr);
    fake_ui::g = nullptr;
    unsetenv("JEX_LINK_DIR");
  }
  // The window with the lowest handle, which is the current one since these tests have one open at
  // a time. Returns 0 when there is none.
  ui::Window Window() {
    std::lock_guard<std::recursive_mutex> lock(fake_.mu);
    return fake_.windows.empty() ? 0 : fake_.windows.begin()->first;
  }
  // Returns a copy, so it can be read without the lock but does not follow later changes. Call it
  // again after each step. Without a window it is a default Win, hidden and with empty texts.
  fake_ui::Win Win() {
    std::lock_guard<std::recursive_mutex> lock(fake_.mu);
    return fake_.windows.empty() ? fake_ui::Win{} : fake_.windows.begin()->second;
  }

  Fake fake_;
  TempFolder tmp_;
};

TEST(StatusNames, ClassNameFromTheInstancesLow16Bits) {
  // Each of the four low hex digits becomes a letter, 0 as A up to 15 as P. For 0x7ABCD the 7 is
  // dropped, and A, B, C, D become K, L, M, N.
  const struct {
    uintptr_t instance;
    const char* name;
  } cases[] = {{0, "JEXSTATUSAAAA"}, {0x1234, "JEXSTATUSBCDE"}, {0xFFFF, "JEXSTATUSPPPP"}, {0x7ABCD, "JEXSTATUSKLMN"}};
  for (const auto& c : cases) EXPECT_EQ(c.name, StatusClassName(reinterpret_cast<void*>(c.instance)));
}

TEST(StatusNames, LayoutFromTheSystemMetrics) {
  // 32 x 18 by 7 x 18, centred on 1024 x 768; the button at 7/16 and 8/21, 1/8 by 1/5.
  const StatusLayout l = StatusLayoutFor(ui::Metrics{18, 18, 1024, 768});
  EXPECT_EQ(576, l.window.width);
  EXPECT_EQ(126, l.window.height);
  // Half of the space left over: (1024 - 576) / 2 is 224, and (768 - 126) / 2 is 321 for the
  // height.
  EXPECT_EQ(224, l.window.x);
  EXPECT_EQ(321, l.window.y);
  EXPECT_EQ(252, l.button.x);
  EXPECT_EQ(48, l.button.y);
  EXPECT_EQ(72, l.button.width);
  // 126 / 5 is 25.2, and the fraction is dropped.
  EXPECT_EQ(25, l.button.height);
}

TEST_F(StatusWindow, NeverShownWindowClosesAtOnceAndStillReportsToTheOwner) {
  // Listens before the window is opened, so the report sent at closing finds someone there. 321 is
  // also the owner passed to StatusInit.
  auto server = jex::LinkServer::ListenNumber(321);
  ASSERT_TRUE(server) << server.status().message();
  StatusInit(reinterpret_cast<void*>(0x1234), 321, 0);
  ASSERT_EQ(1, StatusOpen("Compressing", "movie.vrn", nullptr));
  const fake_ui::Win win = Win();
  EXPECT_EQ("JEXSTATUSBCDE", win.class_name);
  EXPECT_EQ("&Cancel", win.items.at(ui::kIdCancel));
  EXPECT_EQ("Loading...", win.status);
  EXPECT_FALSE(win.visible);
  EXPECT_EQ(ui::Window(321), StatusGetHWND());  // hidden: the owner

  EXPECT_EQ(1, StatusClose(1));  // wait asked, but never shown: no "&Done"
  EXPECT_TRUE(fake_.windows.empty());
  EXPECT_TRUE(fake_.boxes.empty());
  // StatusClose has already returned by now, so the report cannot have needed the owner to accept
  // it first.
  auto conn = server->Accept(5000);
  ASSERT_TRUE(conn);
  auto record = conn->Receive(5000);
  ASSERT_TRUE(record) << record.status().message();
  EXPECT_EQ(0x1234u, record->tag);
  // 23 characters of title and subtitle, 2 for the line break, 12 for the indented status and the
  // closing NUL make 38. The length is given because the string would otherwise stop before the
  // NUL.
  EXPECT_EQ(std::string("Compressing - movie.vrn\r\n  Loading...\0", 38), record->bytes);
  EXPECT_EQ(0, StatusClose(0));  // nothing left to unregister
}

TEST_F(StatusWindow, CancelAsksUntilYesThenNeverAgain) {
  StatusInit(nullptr, 0, 0);
  ASSERT_EQ(1, StatusOpen("T", "s", CountCancel));
  StatusSet("Frame 1");
  const ui::Window w = Window();
  EXPECT_TRUE(Win().visible);
  EXPECT_EQ(w, StatusGetHWND());

  // The rows build on each other within one window: No leaves everything open, Yes cancels, and a
  // further click changes nothing.
  const struct {
    int answer;       // the user's answer, 0 when no question may come
    int flag;         // cancelled flag afterwards
    int cancel_calls;
    const char* status;
  } steps[] = {
      {ui::kIdNo, 0, 0, "Do you want to cancel? No."},
      {ui::kIdYes, 1, 1, "Do you want to cancel? Yes."},
      {0, 1, 1, "Do you want to cancel? Yes."},
  };
  size_t boxes = 0;
  for (const auto& s : steps) {
    // For 0 no answer is queued. A box that came up anyway would get the fake's default No and be
    // caught by the count below.
    if (s.answer) fake_.answers.push_back(s.answer);
    Fake::Click(w, ui::kIdCancel);
    // The click was only posted, and this call handles it. It returns 0 even after Yes, because
    // the button does not destroy the window.
    EXPECT_EQ(0, StatusCheck());
    EXPECT_EQ(s.answer ? boxes + 1 : boxes, fake_.boxes.size());
    boxes = fake_.boxes.size();
    EXPECT_EQ(s.cancel_calls, g_cancel_calls);
    EXPECT_EQ(s.status, Win().status);
    // Focus is back on the button whether or not a question was asked.
    EXPECT_EQ(ui::kIdCancel, Win().focus);
  }
  EXPECT_EQ(1, StatusDoCancel());
  // The question: a Yes/No box with No as the default, captioned and owned by the window.
  const ui::MessageBoxSpec& q = fake_.boxes.front();
  EXPECT_EQ("Do you want to cancel?", q.text);
  EXPECT_EQ("T", q.caption);
  EXPECT_EQ(w, q.owner);
  EXPECT_EQ(ui::Icon::kQuestion, q.icon);
  EXPECT_EQ(ui::Buttons::kYesNo, q.buttons);
  // The index counts from 0, so 1 is the second button of Yes and No.
  EXPECT_EQ(1, q.default_button);
  EXPECT_EQ(1, StatusClose(0));
}

TEST_F(StatusWindow, CloseRequestDestroysTheWindowOnlyAfterYes) {
  StatusInit(nullptr, 55, 0);
  ASSERT_EQ(1, StatusOpen("T", "s", CountCancel));
  StatusSet("x");
  const ui::Window w = Window();
  fake_.answers = {ui::kIdNo};
  Fake::Close(w);
  EXPECT_EQ(0, StatusCheck());
  // After No the window is still there and can be asked to close again.
  EXPECT_EQ(1u, fake_.windows.size());
  fake_.answers = {ui::kIdYes};
  Fake::Close(w);
  EXPECT_EQ(1, StatusCheck());  // destroyed, its quit taken: forgotten
  EXPECT_TRUE(fake_.windows.empty());
  EXPECT_EQ(1, g_cancel_calls);
  // With the window gone the handle falls back to the owner's number, as it does while a window is
  // hidden.
  EXPECT_EQ(ui::Window(55), StatusGetHWND());
  StatusSet("after");  // acts on no window
  // Returns 1 although the window is already destroyed, and asks nothing: the two boxes counted
  // below are those of the two close requests.
  EXPECT_EQ(1, StatusClose(1));
  EXPECT_EQ(2u, fake_.boxes.size());
}

TEST_F(StatusWindow, CloseWaitsForDoneOnlyWhenAskedShownAndAllowed) {
  const struct {
    int no_wait, wait;
    bool shown;
    bool waits;
  } cases[] = {
      {0, 1, true, true}, {1, 1, true, false}, {0, 0, true, false}, {0, 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "no_wait " << c.no_wait << " wait " << c.wait << " shown " << c.shown);
    // Each row needs a fresh start, since no_wait is given to StatusInit and the pump count is
    // compared per row.
    StatusReset();
    fake_.pumps = 0;
    StatusInit(nullptr, 0, c.no_wait);
    ASSERT_EQ(1, StatusOpen("T", "s", CountCancel));
    if (c.shown) StatusSet("work");
    const ui::Window w = Window();
    int done_seen_at = 0;
    // Captures this row's locals by reference, so it is removed again below before they go out of
    // scope.
    fake_.on_pump = [&](int n) {
      std::lock_guard<std::recursive_mutex> lock(fake_.mu);
      fake_ui::Win* win = fake_.Find(w);
      if (win && win->items[ui::kIdCancel] == "&Done" && !done_seen_at) done_seen_at = n;
      // If "&Done" is first seen at pump 2, the click is posted at pump 5. StatusClose must keep
      // pumping until then, which the checks below confirm.
      if (done_seen_at && n == done_seen_at + 3) Fake::Click(w, ui::kIdCancel);  // the user takes a while
    };
    // StatusOpen and StatusSet may have pumped already, so the limit for the rows that do not wait
    // applies to the difference.
    const int pumps_before = fake_.pumps;
    EXPECT_EQ(1, StatusClose(c.wait));
    fake_.on_pump = nullptr;
    EXPECT_TRUE(fake_.windows.empty());
    EXPECT_TRUE(fake_.boxes.empty());  // "&Done" closes without a question
    if (c.waits) {
      EXPECT_GT(done_seen_at, 0);
      EXPECT_GE(fake_.pumps, done_seen_at + 3);
    } else {
      EXPECT_EQ(0, done_seen_at);
      EXPECT_LE(fake_.pumps - pumps_before, 2);
    }
  }
}

TEST_F(StatusWindow, CloseRequestEndsTheDoneWait) {
  StatusInit(nullptr, 0, 0);
  ASSERT_EQ(1, StatusOpen("T", "s", nullptr));
  StatusSet("work");
  const ui::Window w = Window();
  fake_.on_pump = [&](int n) {
    // Pumps are counted from the start of the test, so any made before StatusClose count towards
    // the 5.
    if (n == 5) Fake::Close(w);
  };
  EXPECT_EQ(1, StatusClose(1));
  EXPECT_TRUE(fake_.windows.empty());
  EXPECT_TRUE(fake_.boxes.empty());
}

TEST_F(StatusWindow, ASecondWindowAsksAgain) {
  StatusInit(nullptr, 0, 0);
  ASSERT_EQ(1, StatusOpen("T", "s", CountCancel));
  EXPECT_EQ(0, StatusOpen("T", "s", CountCancel));  // one window per process
  StatusSet("one");
  const ui::Window first = Window();
  // Clicks at every pump, so one of the clicks is sure to fall into the wait for "&Done" and end
  // it.
  fake_.on_pump = [&](int) { Fake::Click(first, ui::kIdCancel); };
  EXPECT_EQ(1, StatusClose(1));
  fake_.on_pump = nullptr;
  ASSERT_EQ(1, StatusOpen("T", "s", CountCancel));
  StatusSet("two");
  fake_.answers = {ui::kIdYes};
  Fake::Click(Window(), ui::kIdCancel);
  EXPECT_EQ(0, StatusCheck());
  // The only box belongs to the second window. The clicks that closed the first raised no
  // question, and they did not count as a cancellation for the next window either.
  EXPECT_EQ(1u, fake_.boxes.size());
  EXPECT_EQ(1, g_cancel_calls);
  EXPECT_EQ(1, StatusClose(0));
}

TEST_F(StatusWindow, MinimiseAndRestoreSwitchTheMenuAndTellTheOwner) {
  auto server = jex::LinkServer::ListenNumber(88);
  ASSERT_TRUE(server);
  StatusInit(nullptr, 88, 0);
  ASSERT_EQ(1, StatusOpen("T", "s", nullptr));
  // Minimising swaps the first and the fourth flag and leaves the others alone. Restoring brings
  // this state back.
  const std::array<bool, 5> open = {false, true, false, true, false};
  EXPECT_EQ(open, StatusMenuState());
  const ui::Window w = Window();
  Fake::SysCommand(w, ui::kScMinimize);
  EXPECT_EQ(0, StatusCheck());
  EXPECT_EQ((std::array<bool, 5>{true, true, false, false, false}), StatusMenuState());
  Fake::SysCommand(w, ui::kScRestore);
  EXPECT_EQ(0, StatusCheck());
  EXPECT_EQ(open, StatusMenuState());
  auto conn = server->Accept(5000);
  ASSERT_TRUE(conn);
  auto record = conn->Receive(5000);
  ASSERT_TRUE(record);
  // Only the first record is read. It has a tag of its own and no bytes, unlike the text report
  // sent at closing.
  EXPECT_EQ(0x900u, record->tag);
  EXPECT_TRUE(record->bytes.empty());
  // A minimised window is not shown again by StatusSet.
  {
    std::lock_guard<std::recursive_mutex> lock(fake_.mu);
    // Written straight into the fake, so that IsMinimised reports true without another command
    // going through the window.
    fake_.Find(w)->minimised = true;
  }
  StatusSet("x");
  EXPECT_FALSE(Win().visible);
  EXPECT_EQ(1, StatusClose(0));
}

TEST_F(StatusWindow, MessagesTakeTheWindowsTitleAndIcon) {
  StatusInit(nullptr, 9, 0);
  StatusMessage("before", 0);  // no window: empty caption, owned by the owner
  ASSERT_EQ(1, StatusOpen("Title", "s", nullptr));
  StatusSet("x");
  StatusMessage("broken", 1);
  StatusMessageTitle("note", "Other", 0x100);  // only the low byte counts
  ASSERT_EQ(3u, fake_.boxes.size());
  EXPECT_EQ("", fake_.boxes[0].caption);
  EXPECT_EQ(ui::Window(9), fake_.boxes[0].owner);
  EXPECT_EQ(ui::Icon::kInformation, fake_.boxes[0].icon);
  EXPECT_EQ("Title", fake_.boxes[1].caption);
  EXPECT_EQ(Window(), fake_.boxes[1].owner);
  EXPECT_EQ(ui::Icon::kError, fake_.boxes[1].icon);
  EXPECT_EQ(ui::Buttons::kOk, fake_.boxes[1].buttons);
  EXPECT_EQ("Other", fake_.boxes[2].caption);
  // The low byte of 0x100 is 0, which selects the information icon. Testing the whole number for
  // nonzero would have given the error icon.
  EXPECT_EQ(ui::Icon::kInformation, fake_.boxes[2].icon);
  EXPECT_EQ(ui::kIdCancel, Win().focus);
  EXPECT_EQ(1, StatusClose(0));
}

TEST_F(StatusWindow, FailedCreationLeavesNoWindowButTextsAndBoxesWork) {
  fake_.fail_create = true;
  StatusInit(nullptr, 4, 0);
  EXPECT_EQ(0, StatusOpen("T", "s", nullptr));
  StatusSet("x");
  fake_.answers = {ui::kIdYes};
  // The question works without a window: it is owned by the owner's number, and Yes comes back as
  // 1.
  EXPECT_EQ(1, StatusAsk("Go on?", 0));
  ASSERT_EQ(1u, fake_.boxes.size());
  EXPECT_EQ(ui::Window(4), fake_.boxes[0].owner);
  EXPECT_EQ(0, fake_.boxes[0].default_button);  // Yes is the default without default-No
  // No window was opened, so there is nothing to close, and the wait that was asked for does not
  // take place.
  EXPECT_EQ(0, StatusClose(1));
}

TEST_F(StatusWindow, OverwriteAsksAndObeysAndDuplicateNamesAreReported) {
  // Done before overwrite and CheckForDup are called, as their questions and errors are expected
  // as boxes in the fake.
  InstallStatusServices();
  const std::string existing = tmp_.path() + "/out.vrn";
  FILE* f = std::fopen(existing.c_str(), "w");
  ASSERT_TRUE(f);
  std::fclose(f);
  StatusInit(nullptr, 0, 0);
  ASSERT_EQ(1, StatusOpen("T", "s", nullptr));

  EXPECT_EQ(1, overwrite((tmp_.path() + "/new.vrn").c_str(), 0));  // nothing to ask
  EXPECT_TRUE(fake_.boxes.empty());
  const struct {
    int mode, answer, result;
  } cases[] = {{0, ui::kIdYes, 1}, {0, ui::kIdNo, 0}, {1, ui::kIdYes, 1}, {1, ui::kIdNo, 0}};
  // Both modes must show the same text, buttons and default. Boxes and answers are set afresh each
  // time, so each row sees only its own question.
  for (const auto& c : cases) {
    fake_.boxes.clear();
    fake_.answers = {c.answer};
    EXPECT_EQ(c.result, overwrite(existing.c_str(), c.mode));
    ASSERT_EQ(1u, fake_.boxes.size());
    EXPECT_EQ("File " + existing + " exists, overwrite?", fake_.boxes[0].text);
    EXPECT_EQ(1, fake_.boxes[0].default_button);
    EXPECT_EQ(ui::Buttons::kYesNo, fake_.boxes[0].buttons);
  }
  // Mode 0 went through the status window, whose line keeps the answer.
  StatusSet("x");
  // The status line has just been set to "x", so the text checked below can only come from this
  // question.
  fake_.answers = {ui::kIdNo};
  (void)overwrite(existing.c_str(), 0);
  EXPECT_EQ("File " + existing + " exists, overwrite? No.", Win().status);

  fake_.boxes.clear();
  // The same path twice gives 0 and an error box. Different names give 1 further down.
  EXPECT_EQ(0, CheckForDup(existing.c_str(), existing.c_str()));
  ASSERT_EQ(1u, fake_.boxes.size());
  EXPECT_EQ("Output filename must be different than the input filename.", fake_.boxes[0].text);
  EXPECT_EQ(ui::Icon::kError, fake_.boxes[0].icon);
  EXPECT_EQ(1, CheckForDup(existing.c_str(), (tmp_.path() + "/other.vrn").c_str()));
  EXPECT_EQ(1, StatusClose(0));
}

TEST_F(StatusWindow, CopyDataReachesThePeerAndReturnsItsAnswer) {
  auto server = jex::LinkServer::ListenNumber(600);
  ASSERT_TRUE(server);
  // Runs on a thread of its own because CopyData waits for the reply, so the test thread could not
  // accept the connection as well.
  auto peer = std::async(std::launch::async, [&]() -> jex::LinkRecord {
    auto conn = server->Accept(10000);
    if (!conn) return {};
    auto r = conn->Receive(10000);
    if (!r) return {};
    (void)conn->Reply(42, 10000);
    return *r;
  });
  EXPECT_EQ(42, CopyData(600, 7, 1, 5, "hello"));
  // Waits for the peer to finish, so the record is complete and the server is no longer in use by
  // that thread.
  const jex::LinkRecord got = peer.get();
  EXPECT_EQ(1u, got.tag);
  EXPECT_EQ("hello", got.bytes);

  EXPECT_EQ(0, CopyData(601, 7, 1, 5, "hello"));  // nobody there
  EXPECT_EQ(0, CopyData(0, 7, 1, 5, "hello"));
  // A peer that takes the record but never answers: 0 after the bound.
  const auto t0 = std::chrono::steady_clock::now();
  // The server still listens on 600, but its one accepting thread has ended, so no reply comes.
  // Null data with length 0 is allowed.
  EXPECT_EQ(0, CopyData(600, 7, 1, 0, nullptr));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

TEST_F(StatusWindow, ReportToAMissingOwnerIsQuiet) {
  StatusInit(nullptr, 999, 0);
  ASSERT_EQ(1, StatusOpen("T", "s", nullptr));
  StatusSet("x");
  const auto t0 = std::chrono::steady_clock::now();
  // Nobody listens on 999. Closing still returns 1 within the time limit, and the undelivered
  // report raises no box.
  EXPECT_EQ(1, StatusClose(0));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_TRUE(fake_.boxes.empty());
}

}  // namespace
