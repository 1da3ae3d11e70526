#include "platform/sdl/player_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/sdl/display_sdl.h"

namespace jex {

std::string FindMonospaceFont() {
  std::string file;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return file;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("monospace"));
  if (pattern) {
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcChar8* path = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
      file = reinterpret_cast<const char*>(path);
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
  }
  FcConfigDestroy(config);
  return file;
}

namespace {

// Whether an X window exists, asked on a connection of our own with errors caught: a bad
// window number given on the command line must not end the program through Xlib's default
// error handler. Xlib is reached through the library SDL itself loads.
bool XWindowExists(uint64_t window) {
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  using OpenFn = void* (*)(const char*);
  using CloseFn = int (*)(void*);
  using HandlerFn = int (*)(void*, void*);
  using SetHandlerFn = HandlerFn (*)(HandlerFn);
  using AttributesFn = int (*)(void*, unsigned long, void*);
  using SyncFn = int (*)(void*, int);
  auto open = reinterpret_cast<OpenFn>(dlsym(lib, "XOpenDisplay"));
  auto close = reinterpret_cast<CloseFn>(dlsym(lib, "XCloseDisplay"));
  auto set_handler = reinterpret_cast<SetHandlerFn>(dlsym(lib, "XSetErrorHandler"));
  auto attributes = reinterpret_cast<AttributesFn>(dlsym(lib, "XGetWindowAttributes"));
  auto sync = reinterpret_cast<SyncFn>(dlsym(lib, "XSync"));
  bool exists = false;
  if (open && close && set_handler && attributes && sync) {
    if (void* display = open(nullptr)) {
      HandlerFn previous = set_handler([](void*, void*) { return 0; });
      alignas(16) unsigned char attrs[512] = {};  // XWindowAttributes, well inside this
      exists = attributes(display, static_cast<unsigned long>(window), attrs) != 0;
      sync(display, 0);
      set_handler(previous);
      close(display);
    }
  }
  dlclose(lib);
  return exists;
}

// While the player draws into another program's window, X errors about that window (it may
// go away, or refuse an event mask another client holds) are ignored rather than ending the
// program through Xlib's default handler. Returns the handler to restore, or null.
void* IgnoreXErrors(void* restore) {
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  using HandlerFn = int (*)(void*, void*);
  using SetHandlerFn = HandlerFn (*)(HandlerFn);
  auto set_handler = reinterpret_cast<SetHandlerFn>(dlsym(lib, "XSetErrorHandler"));
  HandlerFn previous = nullptr;
  if (set_handler)
    previous = set_handler(restore ? reinterpret_cast<HandlerFn>(restore) : [](void*, void*) { return 0; });
  dlclose(lib);
  return reinterpret_cast<void*>(previous);
}

// Makes the window transient for an X window of another program, the X form of an owned
// window: the window manager keeps it above its owner and hides it with it.
void SetTransientFor(SDL_Window* window, uint64_t owner) {
  if (owner == 0 || owner > 0xFFFFFFFFu) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  // The hint only stores the number, so a stale one would be kept without any error.
  if (!XWindowExists(owner)) return;
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return;
  using TransientFn = int (*)(Display*, ::Window, ::Window);
  using FlushFn = int (*)(Display*);
  auto transient = reinterpret_cast<TransientFn>(dlsym(lib, "XSetTransientForHint"));
  auto flush = reinterpret_cast<FlushFn>(dlsym(lib, "XFlush"));
  if (transient && flush) {
    transient(info.info.x11.display, info.info.x11.window, static_cast<::Window>(owner));
    flush(info.info.x11.display);
  }
  dlclose(lib);
}

// The descriptor of the X connection SDL reads the window's events from, or -1.
int XConnectionFd(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return -1;
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return -1;
  using ConnectionFn = int (*)(Display*);
  auto connection = reinterpret_cast<ConnectionFn>(dlsym(lib, "XConnectionNumber"));
  int fd = connection ? connection(info.info.x11.display) : -1;
  dlclose(lib);
  return fd;
}

// Wakes a wait for events: SDL calls it for every event put into its queue, from any thread.
// Set on the thread that waits for the window's events: what it queues itself, it sees when it
// looks at the queue after pumping.
thread_local bool t_waits_for_events = false;

int WakeOnEvent(void* fd, SDL_Event* e) {
  // SDL marks the end of each look for events with an event of its own.
  if (e->type == SDL_POLLSENTINEL || t_waits_for_events) return 0;
  uint64_t one = 1;
  (void)!write(int(reinterpret_cast<intptr_t>(fd)), &one, sizeof one);
  return 0;
}

// Another program's window is an X window: SDL's own choice of driver is not left to chance
// (a user's SDL_VIDEODRIVER still counts).
void AskForX11() {
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (!asked || !*asked) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
}

}  // namespace

void LeaveTerminationSignalsToTheProgram() { SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1"); }

bool ForeignWindowClientSize(uint64_t window, uint32_t* width, uint32_t* height) {
  if (window == 0) return false;
  AskForX11();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::string(driver) != "x11" || !XWindowExists(window)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  bool ok = false;
  if (SDL_Window* w = SDL_CreateWindowFrom(reinterpret_cast<const void*>(uintptr_t(window)))) {
    int cw = 0, ch = 0;
    SDL_GetWindowSize(w, &cw, &ch);
    ok = cw > 0 && ch > 0;
    *width = uint32_t(std::max(cw, 0));
    *height = uint32_t(std::max(ch, 0));
    SDL_DestroyWindow(w);  // a foreign window itself stays
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return ok;
}

struct PlayerWindow::Impl {
  SDL_Window* window = nullptr;
  bool foreign = false;
  uint64_t owner = 0;  // X window the player's window is transient for
  void* x_handler = nullptr;  // the X error handler to restore after a foreign window
  TTF_Font* font = nullptr;
  bool font_tried = false;
  bool ttf_started = false;
  SDL_Rect text_rect{};
  std::string text;
  bool text_on = false;
  int queued_fd = -1;  // readable after an event was queued
  int x_fd = -1;       // the X connection, whose events SDL queues when it reads them
  // Every event reaches SDL's queue through queued_fd's watch or the X connection.
  bool events_watched = false;

  TTF_Font* Font() {
    if (font || font_tried) return font;
    font_tried = true;
    if (!TTF_WasInit()) {
      if (TTF_Init() != 0) return nullptr;
      ttf_started = true;
    }
    std::string file = FindMonospaceFont();
    if (!file.empty()) font = TTF_OpenFont(file.c_str(), 12);
    return font;
  }

  SDL_Rect Draw(SDL_Renderer* r) {
    if (!text_on) return SDL_Rect{};
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_RenderFillRect(r, &text_rect);
    TTF_Font* f = Font();
    if (!f || text.empty()) return text_rect;
    SDL_Surface* s = TTF_RenderUTF8_Shaded(f, text.c_str(), SDL_Color{255, 255, 0, 255}, SDL_Color{0, 0, 0, 255});
    if (!s) return text_rect;
    SDL_Rect d{text_rect.x + text_rect.w / 2 - s->w / 2, text_rect.y, s->w, s->h};
    if (SDL_Texture* t = SDL_CreateTextureFromSurface(r, s)) {
      SDL_RenderCopy(r, t, nullptr, &d);
      SDL_DestroyTexture(t);
    }
    SDL_FreeSurface(s);
    SDL_Rect drawn;
    SDL_UnionRect(&text_rect, &d, &drawn);
    return drawn;
  }

  void Borders(int* top, int* left, int* bottom, int* right) const {
    *top = *left = *bottom = *right = 0;
    if (SDL_GetWindowBordersSize(window, top, left, bottom, right) != 0) *top = *left = *bottom = *right = 0;
  }
};

PlayerWindow::PlayerWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PlayerWindow::~PlayerWindow() {
  Destroy();
  if (impl_->font) TTF_CloseFont(impl_->font);
  if (impl_->ttf_started) TTF_Quit();
}

std::unique_ptr<PlayerWindow> PlayerWindow::Create(const PlayerWindowStyle& style, std::string* error) {
  if (style.foreign_window) AskForX11();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (error) *error = SDL_GetError();
    return nullptr;
  }
  Uint32 flags = SDL_WINDOW_HIDDEN;
  if (!style.caption) flags |= SDL_WINDOW_BORDERLESS;
  if (style.always_on_top) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  void* x_handler = nullptr;
  if (style.foreign_window) {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::string(driver) != "x11") {
      if (error) *error = "Only X windows can show a preview.";
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      return nullptr;
    }
    x_handler = IgnoreXErrors(nullptr);
  }
  SDL_Window* w = style.foreign_window
                      ? SDL_CreateWindowFrom(reinterpret_cast<const void*>(uintptr_t(style.foreign_window)))
                      : SDL_CreateWindow(style.title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 32, 32, flags);
  if (!w) {
    if (error) *error = SDL_GetError();
    if (x_handler) IgnoreXErrors(x_handler);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  if (style.hide_cursor) SDL_ShowCursor(SDL_DISABLE);
  auto impl = std::make_unique<Impl>();
  if (!style.foreign_window) impl->owner = style.owner_window;
  impl->window = w;
  impl->foreign = style.foreign_window != 0;
  impl->x_handler = x_handler;
  Impl* raw = impl.get();
  SetSdlWindowDrawHook(w, [raw](SDL_Renderer* r) { return raw->Draw(r); });
  raw->queued_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (raw->queued_fd >= 0) {
    SDL_AddEventWatch(WakeOnEvent, reinterpret_cast<void*>(intptr_t(raw->queued_fd)));
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    raw->x_fd = driver == "x11" ? XConnectionFd(w) : -1;
    raw->events_watched = raw->x_fd >= 0 || driver == "dummy" || driver == "offscreen";
  }
  return std::unique_ptr<PlayerWindow>(new PlayerWindow(std::move(impl)));
}

DisplayWindow PlayerWindow::handle() const { return impl_->window; }

bool PlayerWindow::ShowsNothingUnasked() const {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver) return true;
  const std::string d = driver;
  if (d != "offscreen" && d != "dummy") return false;
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  return !asked || !*asked;
}

bool PlayerWindow::Poll(UiEvent* out) {
  SDL_Event e;
  while (impl_->window && SDL_PollEvent(&e)) {
    *out = UiEvent{};
    switch (e.type) {
      case SDL_QUIT:
        out->kind = UiEvent::kClose;
        return true;
      case SDL_WINDOWEVENT:
        if (e.window.windowID != SDL_GetWindowID(impl_->window)) break;
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE: out->kind = UiEvent::kClose; return true;
          // The focus of another program's window (a preview's) is that program's: it
          // must not pause the picture drawn into it.
          case SDL_WINDOWEVENT_FOCUS_GAINED:
            if (impl_->foreign) break;
            out->kind = UiEvent::kFocusGained;
            return true;
          case SDL_WINDOWEVENT_FOCUS_LOST:
            if (impl_->foreign) break;
            out->kind = UiEvent::kFocusLost;
            return true;
          case SDL_WINDOWEVENT_EXPOSED: out->kind = UiEvent::kExposed; return true;
          case SDL_WINDOWEVENT_MINIMIZED:
          case SDL_WINDOWEVENT_RESTORED: out->kind = UiEvent::kPlaced; return true;
          case SDL_WINDOWEVENT_MOVED: {
            int top, left, bottom, right;
            impl_->Borders(&top, &left, &bottom, &right);
            out->kind = UiEvent::kMoved;
            out->x = e.window.data1 - left;
            out->y = e.window.data2 - top;
            return true;
          }
          default: break;
        }
        break;
      case SDL_KEYDOWN: {
        out->kind = UiEvent::kKeyDown;
        SDL_Keycode k = e.key.keysym.sym;
        if (k == SDLK_RETURN || k == SDLK_KP_ENTER)
          out->code = 13;
        else if (k == SDLK_KP_PERIOD)
          out->code = '.';
        else if (k > 0 && k < 128)
          out->code = k;
        return true;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        out->kind = e.type == SDL_MOUSEBUTTONDOWN ? UiEvent::kButtonDown : UiEvent::kButtonUp;
        out->code = e.button.button == SDL_BUTTON_LEFT ? 1 : e.button.button == SDL_BUTTON_MIDDLE ? 2 : 3;
        out->x = e.button.x;
        out->y = e.button.y;
        return true;
      case SDL_MOUSEMOTION:
        out->kind = UiEvent::kMouseMove;
        out->x = e.motion.x;
        out->y = e.motion.y;
        return true;
      case SDL_APP_WILLENTERBACKGROUND:
        out->kind = UiEvent::kActivated;
        out->code = 0;
        return true;
      default:
        break;
    }
  }
  return false;
}

void PlayerWindow::WaitForEvent(int32_t timeout_ms, int wake_fd) {
  Impl& m = *impl_;
  t_waits_for_events = true;
  uint64_t signalled = 0;
  if (m.queued_fd >= 0 && read(m.queued_fd, &signalled, sizeof signalled) != sizeof signalled) signalled = 0;
  if (m.window) {
    // SDL runs its event watch before it queues the event: after a signal from another thread
    // the event may still be on its way, so look again for a while (within the timeout)
    // rather than wait for a signal that has already come.
    const int32_t in_flight = timeout_ms < 0 ? 100 : std::min(timeout_ms, int32_t{100});
    for (int32_t waited = 0;; ++waited) {
      SDL_PumpEvents();
      if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return;
      if (!signalled || waited >= in_flight) break;
      poll(nullptr, 0, 1);
    }
    if (signalled && timeout_ms >= 0) timeout_ms = std::max(0, timeout_ms - in_flight);
  }
  if (!m.events_watched && (timeout_ms < 0 || timeout_ms > 10)) timeout_ms = 10;
  pollfd fds[3];
  nfds_t n = 0;
  for (int fd : {m.queued_fd, m.x_fd, wake_fd})
    if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
  poll(fds, n, timeout_ms < 0 ? -1 : timeout_ms);
}

void PlayerWindow::SetIcon(const uint32_t* pixels, int size) {
  if (!impl_->window || impl_->foreign || !pixels || size <= 0) return;
  // SDL copies the pixels into the window's icon property.
  SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), size, size, 32, size * 4,
                                                         SDL_PIXELFORMAT_ARGB8888);
  if (!icon) return;
  SDL_SetWindowIcon(impl_->window, icon);
  SDL_FreeSurface(icon);
}

void PlayerWindow::Place(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!impl_->window || impl_->foreign) return;
  int top, left, bottom, right;
  impl_->Borders(&top, &left, &bottom, &right);
  SDL_SetWindowSize(impl_->window, std::max(1, width - left - right), std::max(1, height - top - bottom));
  SDL_SetWindowPosition(impl_->window, x + left, y + top);
}

void PlayerWindow::OuterPosition(int32_t* x, int32_t* y) const {
  int cx = 0, cy = 0, top, left, bottom, right;
  if (impl_->window) SDL_GetWindowPosition(impl_->window, &cx, &cy);
  if (impl_->window) impl_->Borders(&top, &left, &bottom, &right);
  else top = left = 0;
  *x = cx - left;
  *y = cy - top;
}

void PlayerWindow::Show() {
  if (!impl_->window || impl_->foreign) return;
  SDL_ShowWindow(impl_->window);
  // After mapping: SDL makes a window it maps transient for the root window.
  SetTransientFor(impl_->window, impl_->owner);
}

void PlayerWindow::Hide() {
  if (impl_->window && !impl_->foreign) SDL_HideWindow(impl_->window);
}

void PlayerWindow::Destroy() {
  if (!impl_->window) return;
  if (impl_->queued_fd >= 0) {
    SDL_DelEventWatch(WakeOnEvent, reinterpret_cast<void*>(intptr_t(impl_->queued_fd)));
    close(impl_->queued_fd);
    impl_->queued_fd = -1;
  }
  impl_->x_fd = -1;
  impl_->events_watched = false;
  SetSdlWindowDrawHook(impl_->window, {});
  SDL_DestroyWindow(impl_->window);
  impl_->window = nullptr;
  if (impl_->x_handler) IgnoreXErrors(impl_->x_handler);
  impl_->x_handler = nullptr;
  SDL_ShowCursor(SDL_ENABLE);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool PlayerWindow::MeasureText(const std::string& text, int32_t* width, int32_t* height) {
  TTF_Font* f = impl_->Font();
  int w = 0, h = 0;
  if (!f || TTF_SizeUTF8(f, text.c_str(), &w, &h) != 0) {
    // Without a font the line keeps its place: a fixed cell of 7 x 14 pixels.
    w = int(text.size()) * 7;
    h = 14;
    *width = w;
    *height = h;
    return false;
  }
  *width = w;
  *height = h;
  return true;
}

void PlayerWindow::SetOverlayText(int32_t left, int32_t top, int32_t right, int32_t bottom, const std::string& text) {
  impl_->text_rect = {left, top, right - left, bottom - top};
  impl_->text = text;
  impl_->text_on = true;
}

void PlayerWindow::ClearOverlayText() { impl_->text_on = false; }

}  // namespace jex
