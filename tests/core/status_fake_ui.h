// A scripted UI back-end for the status window and the dialog shell: it records what the
// shells do to their windows, answers message boxes from a script, and lets a test act
// as the user at each pump.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace fake_ui {

namespace ui = jex::ui;

// Calls come in through kDriver and act on the one Fake that g points to, keyed by window handle.
// Creation adds a Win, the setters change it, and Destroy moves it to gone, so a test can read
// both live windows and the last state of closed ones. User actions go the other way, as messages
// posted by the helpers of Fake, often from the on_pump callback that Pump runs. g must be set
// before the driver is used, and scripted callbacks run with the lock released.
struct Win {
  std::string title, status, subtitle, class_name;
  std::map<int, std::string> items;
  ui::Rect rect, button;
  bool visible = false, minimised = false, dialog = false;
  int focus = 0;  // item id focused last (-1: the default button rule)
  uint32_t timer_ms = 0;
  int moved_x = -1, moved_y = -1;
};

struct Fake {
  // Recursive, so that a thread already holding it, such as a test looking at windows, can call a
  // driver function without blocking itself.
  std::recursive_mutex mu;
  std::map<ui::Window, Win> windows;
  std::vector<ui::Window> destroyed;
  std::map<ui::Window, Win> gone;  // destroyed windows as they were last
  std::vector<ui::MessageBoxSpec> boxes;
  std::deque<int> answers;  // answers of the next boxes; kIdNo when none is left
  std::function<int(const ui::MessageBoxSpec&)> on_box;  // instead of answers, when set
  std::function<void(int)> on_pump;                       // acts as the user at pump n
  int pumps = 0;
  bool fail_create = false;
  ui::Metrics metrics;
  bool owner_known = false;
  ui::Rect owner;
  ui::Rect dialog_size{0, 0, 300, 200};
  std::string dialog_caption = "Tool";
  // Handles count up and are not reused within one Fake, so an entry in destroyed or gone stands
  // for exactly one window. 0 is kept for failure.
  ui::Window next = 100;

  // The pointer stays good until the window is erased by Destroy. Hold mu while using it.
  Win* Find(ui::Window w) {
    auto it = windows.find(w);
    return it == windows.end() ? nullptr : &it->second;
  }
  // Acts as the user: a click on an item, a close request, a minimise or restore.
  static void Click(ui::Window w, int id) { ui::PostUiMessage({w, ui::kWmCommand, uint64_t(id), 0}); }
  static void Close(ui::Window w) { ui::PostUiMessage({w, ui::kWmClose, 0, 0}); }
  static void SysCommand(ui::Window w, uint64_t sc) { ui::PostUiMessage({w, ui::kWmSysCommand, sc, 0}); }
};

// Not owned: the fixture points it at its own Fake and clears it afterwards.
inline Fake* g = nullptr;

#define FAKE_LOCK std::lock_guard<std::recursive_mutex> lock_(g->mu)

inline bool Probe() { return true; }
inline ui::Metrics Metrics() { return g->metrics; }

inline ui::Window StatusCreate(const std::string& class_name, const std::string& title, const ui::Rect& r,
                               const ui::Rect& b, const std::string& button_text) {
  FAKE_LOCK;
  // Returns before next advances, so a failed creation leaves no entry and uses up no handle.
  if (g->fail_create) return 0;
  const ui::Window w = g->next++;
  Win& win = g->windows[w];
  win.class_name = class_name;
  win.title = title;
  win.rect = r;
  win.button = b;
  // The button is kept as an ordinary item, so a later SetItemText with kIdCancel changes its
  // caption where tests look for it.
  win.items[ui::kIdCancel] = button_text;
  return w;
}

inline void StatusTexts(ui::Window w, const std::string& status, const std::string& subtitle) {
  FAKE_LOCK;
  if (Win* win = g->Find(w)) {
    win->status = status;
    win->subtitle = subtitle;
  }
}

inline ui::Window DialogCreate(const std::string& ui_file, std::string* caption, ui::Rect* geometry) {
  FAKE_LOCK;
  // On failure caption and geometry are left unwritten.
  if (g->fail_create || ui_file.empty()) return 0;
  const ui::Window w = g->next++;
  Win& win = g->windows[w];
  win.dialog = true;
  win.title = g->dialog_caption;
  win.items[ui::kIdCancel] = "&Cancel";
  *caption = g->dialog_caption;
  *geometry = g->dialog_size;
  return w;
}

inline bool SetItemText(ui::Window w, int id, const std::string& text) {
  FAKE_LOCK;
  Win* win = g->Find(w);
  if (!win) return false;
  win->items[id] = text;
  return true;
}

inline bool GetItemText(ui::Window w, int id, std::string* text) {
  FAKE_LOCK;
  Win* win = g->Find(w);
  // The count comes first because operator[] would insert an empty item and make an unknown id
  // look known.
  if (!win || !win->items.count(id)) return false;
  *text = win->items[id];
  return true;
}

inline void FocusDefault(ui::Window w) {
  FAKE_LOCK;
  if (Win* win = g->Find(w)) win->focus = -1;
}

inline void StartTimer(ui::Window w, uint32_t, uint32_t ms) {
  FAKE_LOCK;
  // The timer id is ignored: a window has one interval, and 0 means that Pump sends it no ticks.
  if (Win* win = g->Find(w)) win->timer_ms = ms;
}

inline void Show(ui::Window w, int cmd) {
  FAKE_LOCK;
  if (Win* win = g->Find(w)) {
    // Both flags are set on each call, so a minimised window also counts as visible and a normal
    // show clears minimised.
    win->visible = cmd != ui::kSwHide;
    win->minimised = cmd == ui::kSwShowMinimized;
  }
}

inline bool IsVisible(ui::Window w) {
  FAKE_LOCK;
  Win* win = g->Find(w);
  return win && win->visible;
}

inline bool IsMinimised(ui::Window w) {
  FAKE_LOCK;
  Win* win = g->Find(w);
  return win && win->minimised;
}

inline void SetTitle(ui::Window w, const std::string& t) {
  FAKE_LOCK;
  if (Win* win = g->Find(w)) win->title = t;
}

inline void Move(ui::Window w, int x, int y) {
  FAKE_LOCK;
  if (Win* win = g->Find(w)) {
    win->moved_x = x;
    win->moved_y = y;
  }
}

inline void FocusItem(ui::Window w, int id) {
  FAKE_LOCK;
  if (Win* win = g->Find(w)) win->focus = id;
}

inline void Destroy(ui::Window w) {
  FAKE_LOCK;
  auto it = g->windows.find(w);
  // A repeated Destroy ends here, so destroyed lists a window once.
  if (it == g->windows.end()) return;
  g->gone[w] = it->second;
  g->windows.erase(it);
  g->destroyed.push_back(w);
}

inline bool OwnerRect(ui::Window, ui::Rect* r) {
  FAKE_LOCK;
  if (!g->owner_known) return false;
  *r = g->owner;
  return true;
}

inline int MessageBox(const ui::MessageBoxSpec& spec) {
  std::function<int(const ui::MessageBoxSpec&)> on_box;
  {
    FAKE_LOCK;
    g->boxes.push_back(spec);
    // Copied under the lock and called after it is released, so a callback that waits does not
    // block other threads.
    on_box = g->on_box;
    if (!on_box) {
      if (g->answers.empty()) return ui::kIdNo;
      const int a = g->answers.front();
      g->answers.pop_front();
      return a;
    }
  }
  return on_box(spec);
}

inline bool Pump(int) {
  std::function<void(int)> on_pump;
  int n;
  {
    FAKE_LOCK;
    n = ++g->pumps;
    on_pump = g->on_pump;
    // A running timer ticks once per pump.
    for (auto& [w, win] : g->windows)
      if (win.timer_ms) ui::PostUiMessage({w, ui::kWmTimer, 1, 0});
  }
  if (on_pump) on_pump(n);
  return false;
}

// Empty because Pump returns without sleeping, so there is no wait to break.
inline void Wake() {}

inline const ui::Driver kDriver = {
    .name = "fake",
    .probe = Probe,
    .metrics = Metrics,
    .status_create = StatusCreate,
    .status_texts = StatusTexts,
    .dialog_create = DialogCreate,
    .set_item_text = SetItemText,
    .get_item_text = GetItemText,
    .focus_default = FocusDefault,
    .start_timer = StartTimer,
    .show = Show,
    .is_visible = IsVisible,
    .is_minimised = IsMinimised,
    .set_title = SetTitle,
    .move = Move,
    .focus_item = FocusItem,
    .destroy = Destroy,
    .owner_rect = OwnerRect,
    .message_box = MessageBox,
    .pump = Pump,
    .wake = Wake,
};

#undef FAKE_LOCK

}  // namespace fake_ui
