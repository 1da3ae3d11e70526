// The terminal back-end: windows exist only as state; the status line goes to stderr
// (rewritten in place on a terminal), questions to the controlling terminal and, without
// one, get No. A window waiting for "&Done" waits for Enter on the terminal.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "platform/file_util.h"
#include "platform/ui.h"

namespace jex::ui {

namespace {

// What the back-end remembers of a window. timer_ms is 0 while no timer runs; done_pending is set
// when the Cancel button becomes "&Done" and cleared when Pump takes it up.
struct TermWindow {
  std::string title, status;
  std::map<int, std::string> items;
  bool visible = false, dialog = false, done_pending = false;
  uint32_t timer_ms = 0;
  std::chrono::steady_clock::time_point timer_due;
};

// Guards the windows, the id counter and g_line_open. It is released before a terminal read, which
// can block for as long as the user likes, and before posting messages.
std::mutex g_mu;
std::map<Window, TermWindow> g_windows;
// Ids count up and are not handed out twice, so a late call for a destroyed window finds nothing
// instead of hitting a newer one.
Window g_next = Window(1) << 48;
bool g_line_open = false;  // a status line without its newline on a terminal

// Writes one line to stderr; the caller holds g_mu. On a terminal a transient line stays without
// its newline, so that the next call can return to column 0 and erase it. Elsewhere each text gets
// a line of its own.
void Emit(const std::string& line, bool transient) {
  const bool tty = ::isatty(2) != 0;
  std::string out;
  if (g_line_open) out += tty ? "\r\033[K" : "\n";
  out += line;
  if (tty && transient) {
    g_line_open = true;
  } else {
    out += '\n';
    g_line_open = false;
  }
  (void)WriteFull(2, out.data(), out.size());
}

// Ends a status line left open on a terminal (g_mu held).
void EndLine() {
  if (!g_line_open) return;
  (void)WriteFull(2, "\n", 1);
  g_line_open = false;
}

// Reads one line from the controlling terminal after the prompt; false without one.
bool AskTerminal(const std::string& prompt, std::string* answer) {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  (void)WriteFull(fd, prompt.data(), prompt.size());
  answer->clear();
  char c;
  bool got = false;
  // Reading byte by byte stops right at the newline and leaves later input for the next question.
  // A bare Enter returns true with an empty answer; end of input before any byte returns false.
  while (::read(fd, &c, 1) == 1) {
    got = true;
    if (c == '\n') break;
    *answer += c;
  }
  ::close(fd);
  return got;
}

// Removes the keyboard mnemonics: "&Done" gives "Done", "&&" gives "&", and a lone "&" at the end
// stays.
std::string StripAmpersand(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

// The top-level windowTitle of a Qt Designer file, with the XML escapes undone.
bool ReadUiCaption(const std::string& file, std::string* caption) {
  auto text = ReadWholeFile(file);
  // A file that cannot be read or has no "<ui" fails. A description without a title succeeds with
  // an empty caption.
  if (!text || text->find("<ui") == std::string::npos) return false;
  caption->clear();
  const size_t p = text->find("<property name=\"windowTitle\">");
  if (p == std::string::npos) return true;
  const size_t a = text->find("<string", p);
  // A failed search is handed on as npos through the next ones, so the single test of e covers all
  // three.
  const size_t b = a == std::string::npos ? a : text->find('>', a);
  const size_t e = b == std::string::npos ? b : text->find("</string>", b);
  if (e == std::string::npos) return true;
  const std::string raw = text->substr(b + 1, e - b - 1);
  static const std::pair<const char*, char> kEscapes[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  // One pass from left to right, so text an escape produced is not read again: "&amp;lt;" becomes
  // "&lt;" and not "<". An unknown escape is copied as it stands.
  for (size_t i = 0; i < raw.size();) {
    bool matched = false;
    for (const auto& [name, c] : kEscapes) {
      const std::string_view n(name);
      if (raw.compare(i, n.size(), n) == 0) {
        *caption += c;
        i += n.size();
        matched = true;
        break;
      }
    }
    if (!matched) *caption += raw[i++];
  }
  return true;
}

bool Probe() { return true; }
Metrics GetMetrics() { return Metrics{}; }

Window StatusCreate(const std::string&, const std::string& title, const Rect&, const Rect&, const std::string&) {
  std::lock_guard<std::mutex> lock(g_mu);
  const Window w = g_next++;
  g_windows[w].title = title;
  return w;
}

void StatusTexts(Window w, const std::string& status, const std::string&) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_windows.find(w);
  // An unchanged status is dropped; with stderr in a file it would otherwise add the same line
  // over and over.
  if (it == g_windows.end() || it->second.status == status) return;
  it->second.status = status;
  if (it->second.visible) Emit(status, true);
}

Window DialogCreate(const std::string& ui_file, std::string* caption, Rect* geometry) {
  // The file is read before g_mu is taken, so a slow disk does not hold up other threads' windows.
  if (!ReadUiCaption(ui_file, caption)) return 0;
  *geometry = Rect{};
  std::lock_guard<std::mutex> lock(g_mu);
  const Window w = g_next++;
  g_windows[w].title = *caption;
  g_windows[w].dialog = true;
  return w;
}

bool SetItemText(Window w, int id, const std::string& text) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_windows.find(w);
  if (it == g_windows.end()) return false;
  it->second.items[id] = text;
  // This caption does not print anything; it arms the prompt that Pump shows. Other items of a
  // visible dialog are printed as lasting lines, except the captions of OK and Cancel.
  if (id == kIdCancel && text == "&Done") {
    it->second.done_pending = true;
  } else if (it->second.dialog && id != kIdOk && id != kIdCancel && it->second.visible) {
    Emit(text, false);
  }
  return true;
}

bool GetItemText(Window w, int id, std::string* text) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_windows.find(w);
  if (it == g_windows.end()) return false;
  auto item = it->second.items.find(id);
  if (item == it->second.items.end()) return false;
  *text = item->second;
  return true;
}

void FocusDefault(Window) {}

void StartTimer(Window w, uint32_t, uint32_t ms) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_windows.find(w);
  if (it == g_windows.end()) return;
  // 0 would mean "no timer" to Pump, so a zero period becomes 1 ms.
  it->second.timer_ms = ms ? ms : 1;
  it->second.timer_due = std::chrono::steady_clock::now() + std::chrono::milliseconds(it->second.timer_ms);
}

void Show(Window w, int show_command) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_windows.find(w);
  if (it == g_windows.end() || show_command == kSwHide) return;
  if (!it->second.visible && !it->second.title.empty()) Emit(it->second.title, false);
  it->second.visible = true;
}

bool IsVisible(Window w) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_windows.find(w);
  return it != g_windows.end() && it->second.visible;
}

bool IsMinimised(Window) { return false; }

void SetTitle(Window w, const std::string& title) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_windows.find(w);
  if (it == g_windows.end()) return;
  it->second.title = title;
  if (it->second.visible) Emit(title, false);
}

void Move(Window, int, int) {}
void FocusItem(Window, int) {}

void Destroy(Window w) {
  std::lock_guard<std::mutex> lock(g_mu);
  // An unknown window leaves the open status line alone.
  if (g_windows.erase(w)) EndLine();  // the last status line stays on the screen
}

bool OwnerRect(Window, Rect*) { return false; }

int MessageBoxTerm(const MessageBoxSpec& spec) {
  const bool question = spec.buttons == Buttons::kYesNo || spec.buttons == Buttons::kYesNoCancel;
  const std::string head = spec.caption.empty() ? spec.text : spec.caption + ": " + spec.text;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // A question on a terminal carries its text in the prompt, so here only the open status line
    // is ended. With stderr redirected the text is written there as well.
    if (!question || ::isatty(2) == 0) {
      Emit(head, false);
    } else {
      EndLine();
    }
  }
  if (!question) {
    // Nothing to choose on a terminal but going on.
    return kIdOk;
  }
  const bool cancel = spec.buttons == Buttons::kYesNoCancel;
  const int ids[3] = {kIdYes, kIdNo, kIdCancel};
  // A default outside the buttons on offer falls back to the first: default_button 2 with kYesNo
  // gives Yes, with kYesNoCancel it gives Cancel.
  const int def = ids[spec.default_button >= 0 && spec.default_button < (cancel ? 3 : 2) ? spec.default_button : 0];
  // The capital marks what Enter chooses: default No with three buttons shows "y/N/c", default
  // Cancel "y/n/C".
  std::string choices = def == kIdYes ? "Y/n" : def == kIdNo ? "y/N" : "y/n";
  if (cancel) choices += def == kIdCancel ? "/C" : "/c";
  // Five answers that fit no choice end in No, so stray input cannot keep the loop going.
  for (int tries = 0; tries < 5; ++tries) {
    std::string answer;
    if (!AskTerminal(head + " [" + choices + "] ", &answer)) return kIdNo;
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
    if (answer.empty()) return def;
    // Setting bit 0x20 lowers an ASCII letter: 'Y' (0x59) becomes 'y' (0x79).
    const char c = static_cast<char>(answer[0] | 0x20);
    if (c == 'y') return kIdYes;
    if (c == 'n') return kIdNo;
    if (cancel && c == 'c') return kIdCancel;
  }
  return kIdNo;
}

// Collects due timers and finished windows under g_mu and acts on them after releasing it. It does
// not sleep for wait_ms itself: it returns false, which sends the caller to wait on its own queue.
bool Pump(int wait_ms) {
  std::vector<Message> posts;
  std::vector<std::pair<Window, std::string>> done;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    const auto now = std::chrono::steady_clock::now();
    for (auto& [w, tw] : g_windows) {
      if (tw.timer_ms && now >= tw.timer_due) {
        posts.push_back({w, kWmTimer, 1, 0});
        // Counted from now and not from the missed time, so a late pump posts one tick and not a
        // burst.
        tw.timer_due = now + std::chrono::milliseconds(tw.timer_ms);
      }
      // The prompt blocks until Enter, so a pump called with no time to wait leaves it for a later
      // one.
      if (wait_ms > 0 && tw.done_pending && tw.visible) {
        tw.done_pending = false;
        done.emplace_back(w, tw.title);
      }
    }
  }
  for (const Message& m : posts) PostUiMessage(m);
  for (const auto& [w, title] : done) {
    {
      std::lock_guard<std::mutex> lock(g_mu);
      EndLine();
    }
    std::string ignored;
    (void)AskTerminal(StripAmpersand("Done: press Enter to close. "), &ignored);
    // Posted whether or not a line was read, so a run without a terminal closes its window too.
    PostUiMessage({w, kWmClose, 0, 0});
  }
  return false;
}

void Wake() {}

const Driver kTerminal = {
    .name = "terminal",
    .probe = Probe,
    .metrics = GetMetrics,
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
    .message_box = MessageBoxTerm,
    .pump = Pump,
    .wake = Wake,
};

}  // namespace

const Driver* TerminalDriver() { return &kTerminal; }

}  // namespace jex::ui
