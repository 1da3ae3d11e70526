// The small user-interface layer under the status window and the dialog shell: a driver
// record per back-end (Qt, terminal, a test's fake), window messages in the system's
// numbering, and the message queues the shells read them from.
//
// Threading: a driver's functions may be called from any thread; a back-end whose toolkit
// has a thread of its own (Qt) carries each call over to that thread and waits for it.
// Drivers report what happens to their windows with PostUiMessage, from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace jex::ui {

using Window = uint64_t;  // 0: none

// Messages, numbered as the system numbers them.
enum : uint32_t {
  kWmCreate = 0x0001,
  kWmDestroy = 0x0002,
  kWmSetFocus = 0x0007,
  kWmClose = 0x0010,
  kWmQueryEndSession = 0x0011,
  kWmQuit = 0x0012,
  kWmCommand = 0x0111,
  kWmSysCommand = 0x0112,
  kWmTimer = 0x0113,
};
constexpr uint64_t kScMinimize = 0xF020;
constexpr uint64_t kScRestore = 0xF120;
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

struct Message {
  Window window = 0;
  uint32_t message = 0;
  uint64_t wparam = 0;
  int64_t lparam = 0;
};

// A thread-safe queue of messages: one per shell, as each thread has its own on the system.
class MessageQueue {
 public:
  void Post(const Message& m);
  bool Take(Message* m);
  // Waits up to timeout_ms for a message; true when one is there.
  bool Wait(int timeout_ms);
  void Clear();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Message> q_;
};

// Routes a driver's message to the queue its window was bound to; unknown windows are
// ignored. Wakes the driver's waiting pump.
void PostUiMessage(const Message& m);
void BindWindow(Window w, MessageQueue* queue);
void UnbindWindow(Window w);

enum class Icon { kInformation, kQuestion, kError };
enum class Buttons { kOk, kOkCancel, kYesNo, kYesNoCancel };

struct MessageBoxSpec {
  Window owner = 0;
  std::string text, caption;
  Icon icon = Icon::kInformation;
  Buttons buttons = Buttons::kOk;
  int default_button = 0;  // 0 first, 1 second, 2 third
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// System metrics the window layout is made of.
struct Metrics {
  int caption_button_width = 18;  // SM_CXSIZE
  int caption_height = 18;        // SM_CYCAPTION
  int screen_width = 1024;
  int screen_height = 768;
};

// Show commands of a dialog.
enum : int { kSwHide = 0, kSwShowNormal = 1, kSwShowMinimized = 2, kSwShowMaximized = 3 };

struct Driver {
  const char* name;
  // Whether the back-end can serve this process (a display, a terminal, ...).
  bool (*probe)();
  Metrics (*metrics)();

  // The status window: created hidden, with the Cancel button (id kIdCancel) at `button`.
  // 0 when it cannot be made. Its painting shows the status text centred at 8/27 and the
  // subtitle at 11/12 of the client height on 0xC0C0C0.
  Window (*status_create)(const std::string& class_name, const std::string& title, const Rect& window,
                          const Rect& button, const std::string& button_text);
  void (*status_texts)(Window w, const std::string& status, const std::string& subtitle);

  // A dialog made from a Qt Designer description; 0 when it cannot be made. Its caption
  // and size come back; buttons carry their command ids in the property "id".
  Window (*dialog_create)(const std::string& ui_file, std::string* caption, Rect* geometry);
  bool (*set_item_text)(Window w, int id, const std::string& text);
  bool (*get_item_text)(Window w, int id, std::string* text);
  // Focuses the first default push button, else the first child that takes the focus.
  void (*focus_default)(Window w);
  void (*start_timer)(Window w, uint32_t id, uint32_t ms);

  // Any window.
  void (*show)(Window w, int show_command);  // kSwShowNormal also raises and activates
  bool (*is_visible)(Window w);
  bool (*is_minimised)(Window w);
  void (*set_title)(Window w, const std::string& title);
  void (*move)(Window w, int x, int y);
  void (*focus_item)(Window w, int id);
  void (*destroy)(Window w);
  // Screen rectangle of a window of another program (the owner), when it can be known.
  bool (*owner_rect)(Window owner, Rect* rect);

  // Modal message box; the id of the answer (kIdOk, kIdCancel, kIdYes, kIdNo).
  int (*message_box)(const MessageBoxSpec& spec);

  // Handles what happened to the windows, waiting up to wait_ms for something when the
  // calling thread is the toolkit's. False when the caller should wait on its own queue.
  bool (*pump)(int wait_ms);
  // Ends a waiting pump (from any thread).
  void (*wake)();
};

// Back-ends are probed in this order on first use; the last should always serve.
void SetDrivers(const Driver* const* drivers, int count);
// The chosen back-end.
const Driver& ActiveDriver();
// Tests: use this driver from now on (null: probe again).
void OverrideDriver(const Driver* driver);

// The terminal back-end: status lines on stderr, questions on the controlling terminal
// (No without one).
const Driver* TerminalDriver();

}  // namespace jex::ui
