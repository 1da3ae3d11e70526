// The Status window: a progress window driven by a tool that does its work on the calling
// thread and lets the window live through the Status calls. One per process; its state is
// used only by the thread that calls the Status functions, while the back-end posts what
// happens to the window into the status queue.
#include <cstring>

#include "core/status.h"
#include "platform/link.h"

namespace ui = jex::ui;

namespace {

constexpr uint32_t kMsgOwnerRestore = 0x900;
constexpr int kLinkTimeoutMs = 1000;

struct StatusState {
  void* instance = nullptr;
  ui::Window owner = 0;
  bool no_wait = false;
  ui::Window window = 0;
  // Set before the window is torn down, while `window` stays nonzero until Dispatch takes the
  // WM_QUIT; the pair tells a dying window from a live one.
  bool destroyed = false;  // destroyed, forgotten once its WM_QUIT is taken
  bool registered = false;
  std::string title, text, subtitle;
  StatusCancelFn cancel = nullptr;
  // Once nonzero, StatusDoCancel answers from it without asking again.
  uint8_t cancelled = 0;
  // Counts calls of StatusDoCancel. StatusClose compares it for inequality, so wrapping past 255
  // does no harm there.
  uint8_t clicks = 0;
  // Items 0 and 3 are opposites: 0 is on while the window is minimised, 3 while it is not.
  std::array<bool, 5> menu{};
  ui::MessageQueue queue;
};

StatusState& S() {
  static StatusState* s = new StatusState;  // lives to the end: the back-end may post late
  return *s;
}

const ui::Driver& D() { return ui::ActiveDriver(); }

void Repaint() {
  if (S().window) D().status_texts(S().window, S().text, S().subtitle);
}

// Declared early because the two call each other: a close message destroys the window, and
// destroying it runs StatusProc.
void DestroyStatusWindow();

// The status window's procedure.
int64_t StatusProc(const ui::Message& m) {
  StatusState& s = S();
  switch (m.message) {
    case ui::kWmCommand:
      StatusDoCancel();
      return 0;
    case ui::kWmClose:
      // The window stays open when the user declines. After StatusClose has set `cancelled`, this
      // goes through without a question.
      if (StatusDoCancel()) DestroyStatusWindow();
      return 0;
    case ui::kWmQueryEndSession:
      return StatusDoCancel();
    case ui::kWmDestroy:
      // WM_QUIT goes through the queue, so the window is forgotten by Dispatch and not in the
      // middle of handling a message.
      s.queue.Post({0, ui::kWmQuit, 0, 0});
      return 0;
    case ui::kWmSysCommand:
      // The low four bits of a system command belong to the system itself and must be masked off
      // before comparing.
      if ((m.wparam & 0xFFF0) == ui::kScMinimize) {
        s.menu[0] = true;
        s.menu[3] = false;
      } else if ((m.wparam & 0xFFF0) == ui::kScRestore) {
        if (s.owner) (void)jex::LinkSend(s.owner, {kMsgOwnerRestore, {}}, kLinkTimeoutMs, false);
        s.menu[0] = false;
        s.menu[3] = true;
      }
      return 0;
    default:
      return 0;
  }
}

void DestroyStatusWindow() {
  StatusState& s = S();
  // A second call can come while WM_QUIT is still queued; it must not destroy the window or post
  // another WM_QUIT.
  if (!s.window || s.destroyed) return;
  s.destroyed = true;
  D().destroy(s.window);
  ui::UnbindWindow(s.window);
  // The window is already unbound from the queue, so the destroy message is handed to the
  // procedure directly.
  StatusProc({s.window, ui::kWmDestroy, 0, 0});
}

// Handles what is pending; true when WM_QUIT was taken (the window is then forgotten).
bool Dispatch() {
  ui::Message m;
  // StatusProc can re-enter this loop through StatusAsk and Pump, so a message is taken off the
  // queue before it is handled.
  while (S().queue.Take(&m)) {
    if (m.message == ui::kWmQuit) {
      S().window = 0;
      return true;
    }
    StatusProc(m);
  }
  return false;
}

bool Pump(int wait_ms = 0) {
  // With the default wait of 0 the queue wait is skipped and just what is pending gets handled.
  if (!D().pump(wait_ms) && wait_ms > 0) S().queue.Wait(wait_ms);
  return Dispatch();
}

void FocusCancelAndRepaint() {
  StatusState& s = S();
  if (s.window && D().is_visible(s.window)) {
    D().focus_item(s.window, ui::kIdCancel);
    Repaint();
  }
}

std::string WindowTitle() { return S().window ? S().title : std::string(); }

}  // namespace

std::string StatusClassName(const void* instance) {
  const auto low = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(instance));
  std::string name = "JEXSTATUS";
  // Highest group first: low bits 0x12AB give B, C, K, L, hence "JEXSTATUSBCKL".
  for (int shift = 12; shift >= 0; shift -= 4) name += static_cast<char>('A' + ((low >> shift) & 0xF));
  return name;
}

StatusLayout StatusLayoutFor(const ui::Metrics& m) {
  StatusLayout l;
  // With a caption button 20 wide, a caption 30 high and a 1920x1080 screen, the window is 640x210
  // at (640, 435). The button is 80x42 at (280, 80), relative to the window, which centres it
  // across the width.
  l.window.width = 32 * m.caption_button_width;
  l.window.height = 7 * m.caption_height;
  l.window.x = (m.screen_width - l.window.width) / 2;
  l.window.y = (m.screen_height - l.window.height) / 2;
  l.button.x = l.window.width * 7 / 16;
  l.button.y = l.window.height * 8 / 21;
  l.button.width = l.window.width / 8;
  l.button.height = l.window.height / 5;
  return l;
}

std::array<bool, 5> StatusMenuState() { return S().menu; }

std::string StatusReportText() { return S().title + " - " + S().subtitle + "\r\n  " + S().text; }

void StatusReset() {
  StatusState& s = S();
  if (s.window) {
    D().destroy(s.window);
    ui::UnbindWindow(s.window);
  }
  // Cleared after the unbinding, so messages of the old window do not reach the next one. No
  // WM_QUIT is awaited here, unlike in StatusClose.
  s.queue.Clear();
  s.instance = nullptr;
  s.owner = 0;
  s.no_wait = false;
  s.window = 0;
  s.destroyed = false;
  s.registered = false;
  s.title.clear();
  s.text.clear();
  s.subtitle.clear();
  s.cancel = nullptr;
  s.cancelled = 0;
  s.clicks = 0;
  s.menu = {};
}

extern "C" {

void* StatusInit(void* instance, JexWindow owner, int32_t no_wait) {
  StatusState& s = S();
  // The instance feeds the class name in StatusOpen, and the owner receives the reports and stands
  // in as parent for message boxes, so this call belongs before StatusOpen.
  s.instance = instance;
  s.owner = owner;
  s.no_wait = no_wait != 0;
  return instance;
}

int32_t StatusOpen(const char* title, const char* subtitle, StatusCancelFn cancel) {
  StatusState& s = S();
  // The callback and subtitle are stored before the check below, so a refused second open still
  // replaces them, while title and text stay.
  s.cancel = cancel;
  s.subtitle = subtitle ? subtitle : "";
  // One window per process, as one registered class per instance allows.
  if (s.registered || s.window) return 0;
  s.registered = true;
  // A new window asks again: the flags of an earlier window (set by its close) do not carry over.
  s.cancelled = 0;
  s.clicks = 0;
  // A WM_QUIT left over from an earlier window would make the first Pump forget the new one.
  s.queue.Clear();
  const StatusLayout layout = StatusLayoutFor(D().metrics());
  s.title = title ? title : "";
  s.window = D().status_create(StatusClassName(s.instance), s.title, layout.window, layout.button, "&Cancel");
  if (!s.window) {
    // Undone so that a later StatusOpen can try again.
    s.registered = false;
    return 0;
  }
  s.destroyed = false;
  ui::BindWindow(s.window, &s.queue);
  s.menu = {false, true, false, true, false};
  s.text = "Loading...";
  Repaint();
  Pump();
  // Pump may have taken a WM_QUIT, so the handle is tested again.
  if (s.window) D().focus_item(s.window, ui::kIdCancel);
  return 1;
}

void StatusSet(const char* text) {
  StatusState& s = S();
  // A minimised window is left alone, so progress updates don't pop it up against the user's wish.
  if (s.window && !D().is_visible(s.window) && !D().is_minimised(s.window)) D().show(s.window, ui::kSwShowNormal);
  s.text = text ? text : "";
  Repaint();
  Pump();
}

int32_t StatusCheck(void) { return Pump() ? 1 : 0; }

int32_t StatusAsk(const char* question, int32_t default_no) {
  StatusState& s = S();
  const std::string q = question ? question : "";
  // The question becomes the status text, so the answer can be appended and stays readable in the
  // window and the final report.
  s.text = q;
  Repaint();
  ui::MessageBoxSpec box;
  box.owner = StatusGetHWND();
  box.text = q;
  box.caption = WindowTitle();
  box.icon = ui::Icon::kQuestion;
  box.buttons = ui::Buttons::kYesNo;
  // Just the low byte counts as the flag; 1 selects the second button, No.
  box.default_button = (default_no & 0xFF) ? 1 : 0;
  const bool yes = D().message_box(box) == ui::kIdYes;
  s.text += yes ? " Yes." : " No.";
  FocusCancelAndRepaint();
  Pump();
  return yes ? 1 : 0;
}

int32_t StatusDoCancel(void) {
  StatusState& s = S();
  // Counted even when the answer is already known: this is how StatusClose notices a press of
  // "&Done".
  ++s.clicks;
  if (s.cancelled) return s.cancelled;
  if (!StatusAsk("Do you want to cancel?", 1)) return s.cancelled;
  // Set before the callback, so a callback that gets back here is not met with a second question.
  s.cancelled = 1;
  if (s.cancel) s.cancel();
  return s.cancelled;
}

void StatusMessageTitle(const char* text, const char* caption, int32_t error) {
  StatusState& s = S();
  ui::MessageBoxSpec box;
  box.owner = StatusGetHWND();
  box.text = text ? text : "";
  box.caption = caption ? caption : "";
  box.icon = (error & 0xFF) ? ui::Icon::kError : ui::Icon::kInformation;
  (void)D().message_box(box);
  if (s.window && D().is_visible(s.window)) {
    D().show(s.window, ui::kSwShowNormal);
    FocusCancelAndRepaint();
  }
  Pump();
}

void StatusMessage(const char* text, int32_t error) {
  // Copied before the box opens; empty when there is no window, even if an old title is still
  // stored.
  const std::string caption = WindowTitle();
  StatusMessageTitle(text, caption.c_str(), error);
}

JexWindow StatusGetHWND(void) {
  StatusState& s = S();
  // A hidden window would make a poor parent for a message box, so the owner takes its place.
  return s.window && D().is_visible(s.window) ? s.window : s.owner;
}

int32_t StatusClose(int32_t wait) {
  StatusState& s = S();
  if (s.window && s.owner) {
    // Built while the texts are intact; the terminating zero is sent as part of the data.
    std::string report = StatusReportText();
    report.push_back('\0');
    (void)jex::LinkSend(s.owner, {JEX_STATUS_REPORT_TAG, report}, kLinkTimeoutMs, false);
  }
  bool waiting = false;
  if (s.window) {
    if (!s.no_wait && wait && D().is_visible(s.window)) {
      s.cancelled = 1;  // "&Done" closes without a question
      (void)D().set_item_text(s.window, ui::kIdCancel, "&Done");
      waiting = true;
    } else {
      DestroyStatusWindow();
    }
  }
  // Taken after the button changes to "&Done", so earlier clicks don't count as the closing one.
  const uint8_t clicks = s.clicks;
  // Runs until WM_QUIT clears the handle, also when the window was destroyed just above. Closing
  // by the title bar destroys the window inside Pump and raises `clicks` too; the second destroy
  // then returns at once.
  while (s.window) {
    if (Pump(200)) break;
    if (waiting && s.clicks != clicks) {
      DestroyStatusWindow();
      waiting = false;
    }
  }
  const int32_t unregistered = s.registered ? 1 : 0;
  s.registered = false;
  return unregistered;
}

}  // extern "C"
