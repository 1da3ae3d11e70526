// The JexDialog shell: the tool's own dialog on the calling thread, its work on a second
// thread. The dialog's handle, the done flag, the close-when-done flag and the stored
// functions are shared with the worker and kept atomic; the result is read after the
// worker has been joined.
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/status.h"

namespace ui = jex::ui;

namespace {

constexpr uint32_t kMsgWorkerDone = JEXDLG_WM_WORKER_DONE;

// One instance serves the whole process. The plain fields user and command are set before the
// worker starts, so starting the thread makes them visible to it; result travels back the same way
// through the join.
struct DialogState {
  std::atomic<ui::Window> owner{0};
  void* user = nullptr;
  std::atomic<bool> close_when_done{false};
  JexDialogCommandFn command = nullptr;
  std::atomic<JexDialogTimerFn> timer{nullptr};
  std::atomic<JexDialogFilterFn> filter{nullptr};
  // 0 while no dialog exists. It also keeps a second JexDialogInit out while one is running.
  std::atomic<ui::Window> dialog{0};
  // Guards caption, which the worker reads for the final title and which message boxes read from
  // whatever thread shows them.
  std::mutex caption_mu;
  std::string caption;
  jex::ui::Rect geometry;  // the dialog's size as made, for its placement
  int32_t result = 0;
  std::atomic<bool> done{false};
  ui::MessageQueue queue;
};

DialogState& J() {
  static DialogState* s = new DialogState;  // lives to the end: the back-end may post late
  return *s;
}

const ui::Driver& D() { return ui::ActiveDriver(); }

std::string Caption() {
  std::lock_guard<std::mutex> lock(J().caption_mu);
  return J().caption;
}

// An answer of 0 means that the dialog may close. Without a command function the answer is 1, so
// the dialog stays.
int32_t Command(int32_t id, ui::Window dialog) { return J().command ? J().command(id, dialog) : 1; }

int64_t DialogProc(const ui::Message& m);

// The destroy message goes straight to DialogProc instead of through the queue; handling it posts
// the quit and clears the handle. A later call then finds 0 and does nothing.
void DestroyDialog() {
  const ui::Window d = J().dialog.load();
  if (!d) return;
  D().destroy(d);
  ui::UnbindWindow(d);
  DialogProc({d, ui::kWmDestroy, 0, 0});
}

int64_t DialogProc(const ui::Message& m) {
  DialogState& s = J();
  // The filter sees each message before the dialog does, create and destroy included, and a
  // non-zero answer from it ends the handling here.
  if (JexDialogFilterFn f = s.filter.load()) {
    if (const intptr_t r = f(m.window, m.message, m.wparam, m.lparam)) return r;
  }
  switch (m.message) {
    case ui::kWmCreate: {
      ui::Rect owner_rect;
      if (s.owner.load() && D().owner_rect(s.owner.load(), &owner_rect)) {
        const ui::Metrics metrics = D().metrics();
        const ui::Rect at = PlaceByOwner(s.geometry, owner_rect, metrics.screen_width, metrics.screen_height);
        D().move(m.window, at.x, at.y);
      }
      return 0;
    }
    case ui::kWmSetFocus:
      D().focus_default(m.window);
      return 0;
    case ui::kWmClose:
      // While the work is running a close is just a cancel request whose answer is ignored, so the
      // dialog stays open. Once the work is done the same message destroys it.
      if (s.done.load()) {
        DestroyDialog();
      } else {
        (void)Command(ui::kIdCancel, m.window);
      }
      return 0;
    case ui::kWmQueryEndSession:
      // 1 lets the session end: at once when the work is done, otherwise only if the command
      // answers the cancel with 0.
      if (s.done.load()) return 1;
      return Command(ui::kIdCancel, m.window) == 0 ? 1 : 0;
    case ui::kWmCommand:
      // The id sits in the low 16 bits. Closing the dialog here does not stop the worker;
      // JexDialogInit still waits for it.
      if (Command(static_cast<int32_t>(m.wparam & 0xFFFF), m.window) == 0) DestroyDialog();
      return 0;
    case ui::kWmTimer:
      if (JexDialogTimerFn t = s.timer.load()) t(m.window);
      return 0;
    case kMsgWorkerDone:
      if (s.close_when_done.load()) {
        DestroyDialog();
      } else {
        D().focus_default(static_cast<ui::Window>(m.wparam));
      }
      return 0;
    case ui::kWmDestroy:
      // The quit ends the message loop of JexDialogInit, and the cleared handle tells the worker
      // that there is no dialog left to update.
      s.queue.Post({0, ui::kWmQuit, 0, 0});
      s.dialog.store(0);
      return 0;
    default:
      return 0;
  }
}

// Handles what is pending; true when WM_QUIT was taken.
bool Dispatch() {
  ui::Message m;
  while (J().queue.Take(&m)) {
    if (m.message == ui::kWmQuit) return true;
    DialogProc(m);
  }
  return false;
}

void WorkerThread(JexDialogWorkerFn worker) {
  DialogState& s = J();
  const ui::Window dialog = s.dialog.load();
  const int32_t r = worker ? worker(s.user, dialog) : 0;
  s.result = r;
  // Read again because the dialog may have been closed while the worker ran.
  const ui::Window d = s.dialog.load();
  if (d) {
    // A non-zero result closes the dialog even if the caller asked for it to stay open: with
    // close_when_done 0 and a worker returning 5, the dialog goes away and JexDialogInit returns
    // 5.
    if (r) {
      s.close_when_done.store(true);
    } else {
      (void)D().set_item_text(d, ui::kIdCancel, "&Done");
      D().set_title(d, Caption() + " - Done!");
    }
  }
  // Done before the message: a close request handled after it always finds the work ended.
  s.done.store(true);
  if (d) s.queue.Post({d, kMsgWorkerDone, d, 0});
  D().wake();
}

}  // namespace

// Centres a dialog that is clearly narrower than its owner and otherwise puts it at the owner's
// right edge. With an owner at x 100 and 800 wide, a width of 400 gives x 300. A width of 600
// gives 880, which a 1280 wide screen pulls back to 680.
ui::Rect PlaceByOwner(const ui::Rect& dialog, const ui::Rect& owner, int screen_width, int screen_height) {
  ui::Rect r = dialog;
  if (dialog.width * 3 / 2 < owner.width) {
    r.x = owner.x + (owner.width - dialog.width) / 2;
  } else {
    r.x = owner.x + owner.width - 20;
  }
  r.y = owner.y + (owner.height - dialog.height) / 2;
  if (r.x + r.width > screen_width) r.x = screen_width - r.width;
  if (r.y + r.height > screen_height) r.y = screen_height - r.height;
  return r;
}

// Also clears the timer and filter functions, which JexDialogInit leaves as they are from one
// dialog to the next.
void JexDialogReset() {
  DialogState& s = J();
  s.owner = 0;
  s.user = nullptr;
  s.close_when_done = false;
  s.command = nullptr;
  s.timer = nullptr;
  s.filter = nullptr;
  s.dialog = 0;
  s.caption.clear();
  s.result = 0;
  s.done = false;
  s.queue.Clear();
}

bool DialogOrStatusAsk(const std::string& question, int mode) {
  if (mode == 0) return StatusAsk(question.c_str(), 1) != 0;
  ui::MessageBoxSpec box;
  const ui::Window d = J().dialog.load();
  box.owner = d ? d : J().owner.load();
  box.text = question;
  box.caption = Caption();
  box.icon = ui::Icon::kQuestion;
  box.buttons = ui::Buttons::kYesNo;
  box.default_button = 1;
  // Any answer other than Yes counts as a no.
  return D().message_box(box) == ui::kIdYes;
}

extern "C" {

int32_t JexDialogInit(const char* ui_file, JexWindow owner, void* user, int32_t show, int32_t close_when_done,
                      JexDialogWorkerFn worker, JexDialogCommandFn command) {
  DialogState& s = J();
  if (s.dialog.load()) return 0;  // one shell at a time
  s.owner = owner;
  s.user = user;
  s.close_when_done = close_when_done != 0;
  s.command = command;
  s.queue.Clear();
  {
    // Emptied before the create, so that the message about a failed one does not carry the
    // previous dialog's caption.
    std::lock_guard<std::mutex> lock(s.caption_mu);
    s.caption.clear();
  }

  std::string caption;
  const ui::Window d = D().dialog_create(ui_file ? ui_file : "", &caption, &s.geometry);
  if (!d) {
    ui::MessageBoxSpec box;
    box.owner = owner;
    box.text = "Couldn't create window.";
    box.caption = Caption();
    box.icon = ui::Icon::kInformation;
    (void)D().message_box(box);
    return 0;
  }
  // Has to be set before the thread starts, since the worker takes the handle from here as its
  // first step.
  s.dialog = d;
  ui::BindWindow(d, &s.queue);
  DialogProc({d, ui::kWmCreate, 0, 0});
  {
    std::lock_guard<std::mutex> lock(s.caption_mu);
    s.caption = caption;
  }
  D().show(d, show);
  DialogProc({d, ui::kWmSetFocus, 0, 0});

  s.done = false;
  s.result = 0;
  std::thread thread(WorkerThread, worker);
  // Runs until the quit is taken. When the back-end had nothing to pump, the thread waits on the
  // queue instead of spinning.
  while (!Dispatch()) {
    if (!D().pump(50)) s.queue.Wait(50);
  }
  // The dialog is gone; the work may still be running (a command closed the dialog early).
  // Keep handling the back-end's calls from the worker until it returns.
  while (!s.done.load()) {
    if (!D().pump(50)) s.queue.Wait(50);
    ui::Message m;
    // No dialog is left to act on these messages, so they are taken and dropped.
    while (s.queue.Take(&m)) {
    }
  }
  // Besides making result readable, the join waits for the worker's last post and wake, so the
  // Clear after it removes a late done message as well.
  thread.join();
  s.queue.Clear();
  return s.result;
}

// Flags 32 to 63 add a Cancel button and the low five bits choose the default: 34 gives
// Yes/No/Cancel with default_button 2. Returns 1 for Yes, 0 for No and 2 for anything else.
int32_t JexDialogAsk(const char* text, int32_t flags) {
  ui::MessageBoxSpec box;
  const ui::Window d = J().dialog.load();
  box.owner = d ? d : J().owner.load();
  box.text = text ? text : "";
  box.caption = Caption();
  box.icon = ui::Icon::kQuestion;
  box.buttons = (flags >= 32 && flags <= 63) ? ui::Buttons::kYesNoCancel : ui::Buttons::kYesNo;
  const int def = flags & 31;
  box.default_button = def == 0 ? 1 : def == 2 ? 2 : 0;
  const int answer = D().message_box(box);
  return answer == ui::kIdYes ? 1 : answer == ui::kIdNo ? 0 : 2;
}

// Reads flags as JexDialogAsk does, so 34 gives OK/Cancel with default_button 1. Returns 0 for OK
// and 2 otherwise.
int32_t JexDialogMessage(const char* text, int32_t flags) {
  ui::MessageBoxSpec box;
  const ui::Window d = J().dialog.load();
  box.owner = d ? d : J().owner.load();
  box.text = text ? text : "";
  box.caption = Caption();
  box.icon = ui::Icon::kInformation;
  box.buttons = (flags >= 32 && flags <= 63) ? ui::Buttons::kOkCancel : ui::Buttons::kOk;
  box.default_button = (flags & 31) == 2 ? 1 : 0;
  return D().message_box(box) == ui::kIdOk ? 0 : 2;
}

void JexDialogSetFilter(JexDialogFilterFn filter) { J().filter = filter; }

// Called before a dialog exists, this keeps the function but starts no timer.
void JexDialogSetTimer(JexDialogTimerFn fn, uint32_t ms) {
  J().timer = fn;
  if (const ui::Window d = J().dialog.load()) D().start_timer(d, 1, ms);
}

int32_t JexDialogSetItemText(JexWindow dialog, int32_t id, const char* text) {
  if (!dialog || !text) return 0;
  return D().set_item_text(dialog, id, text) ? 1 : 0;
}

int32_t JexDialogGetItemText(JexWindow dialog, int32_t id, char* dest, uint32_t size) {
  if (!dest || size == 0) return 0;
  // Emptied first, so that every later failure leaves a valid empty string; a text that is too
  // long is refused, not cut.
  dest[0] = '\0';
  std::string text;
  if (!dialog || !D().get_item_text(dialog, id, &text) || text.size() >= size) return 0;
  std::memcpy(dest, text.c_str(), text.size() + 1);
  return 1;
}

}  // extern "C"
