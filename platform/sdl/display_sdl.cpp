#include "platform/sdl/display_sdl.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace jex {

namespace {

std::map<SDL_Window*, SdlDrawHook>& DrawHooks() {
  static std::map<SDL_Window*, SdlDrawHook> hooks;
  return hooks;
}

bool IsOpenGlRenderer(SDL_Renderer* r) {
  SDL_RendererInfo info{};
  return SDL_GetRendererInfo(r, &info) == 0 && info.name && std::strncmp(info.name, "opengl", 6) == 0;
}

// GL_RENDERER of the context an OpenGL renderer made current on creation; "" when none.
std::string CurrentGlRenderer() {
  if (!SDL_GL_GetCurrentContext()) return "";
  using GetString = const unsigned char* (*)(unsigned int);
  auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  constexpr unsigned int kGlRenderer = 0x1F01;
  const unsigned char* text = get ? get(kGlRenderer) : nullptr;
  return text ? reinterpret_cast<const char*>(text) : "";
}

int SoftwareRenderDriver() {
  for (int i = 0, n = SDL_GetNumRenderDrivers(); i < n; ++i) {
    SDL_RendererInfo info{};
    if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name && std::strcmp(info.name, "software") == 0) return i;
  }
  return -1;
}

// The software renderer draws into the window's pixels, which SDL would otherwise put on the
// screen through an OpenGL texture of its own (that OpenGL too may be a software rasterizer):
// take the window system's own way (the X server's shared memory) instead, unless the user
// chose (SDL_FRAMEBUFFER_ACCELERATION). Must come before the renderer is made.
void PresentSoftwareDirectly() {
  const char* framebuffer = SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
  if (!framebuffer || !*framebuffer) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
}

// SDL's first choice, unless it is OpenGL drawn by a software rasterizer: SDL's own software
// renderer then draws the same pictures at a fraction of the cost (it writes into the window's
// pixels, with nothing to emulate). A renderer asked for by name (SDL_RENDER_DRIVER) is kept;
// the software renderer, named or chosen, presents the same way.
SDL_Renderer* CreateRendererFor(SDL_Window* w) {
  const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  if (asked && *asked) {
    if (SDL_strcasecmp(asked, "software") == 0) PresentSoftwareDirectly();
    return SDL_CreateRenderer(w, -1, 0);
  }
  SDL_Renderer* r = SDL_CreateRenderer(w, -1, 0);
  if (!r || !IsOpenGlRenderer(r) || !GlRendererIsSoftware(CurrentGlRenderer())) return r;
  const int software = SoftwareRenderDriver();
  if (software < 0) return r;
  SDL_DestroyRenderer(r);
  PresentSoftwareDirectly();
  if (SDL_Renderer* sw = SDL_CreateRenderer(w, software, SDL_RENDERER_SOFTWARE)) return sw;
  return SDL_CreateRenderer(w, -1, 0);
}

enum class Kind { kBitmap, kPrimary, kOverlay, kOffscreen };

class SdlBackend;
class SdlSurface;

// What a window shows: its renderer, the texture that keeps what was drawn, and the texture
// the primary surface's part under the window goes through.
struct Output {
  SDL_Window* window = nullptr;
  Uint32 window_id = 0;
  SDL_Renderer* renderer = nullptr;
  bool own_renderer = false;
  // The software renderer draws straight into the window's pixels, which keep what was drawn
  // from one present to the next: such an output needs no canvas (direct) unless overlays,
  // which are drawn over the picture at every present, are open on it.
  bool keeps_drawing = false;
  bool direct = false;
  SDL_Texture* canvas = nullptr;
  int canvas_w = 0, canvas_h = 0;  // the window size the canvas (or the window's pixels) was cleared at
  bool canvas_tried = false;
  // A bitmap whose picture lives in the window's pixels (see SdlBackend::Draw).
  SdlSurface* resident = nullptr;
  SDL_Rect hook_rect{};  // where the draw hook drew at the last present
  SDL_Texture* primary = nullptr;
  int primary_w = 0, primary_h = 0;
  uint32_t refs = 0;
};

// A window destroyed under its surfaces took its renderer and textures with it.
bool Alive(const Output& o) { return o.window && SDL_GetWindowFromID(o.window_id) == o.window; }

int64_t RoundUp(int64_t v, int64_t m) { return (v + m - 1) / m * m; }

class SdlSurface final : public DisplaySurface {
 public:
  SdlSurface(SdlBackend* owner, Kind kind, SDL_Window* window, const DisplayPixelFormat& format,
             uint32_t sdl_format, uint32_t width, uint32_t height, int32_t pitch, size_t bytes)
      : owner_(owner), kind_(kind), window_(window), format_(format), sdl_format_(sdl_format),
        width_(width), height_(height), pitch_(pitch), memory_(bytes, 0) {}
  ~SdlSurface() override;

  DisplayPixelFormat Format() const override { return format_; }
  DisplayLock Lock(uint8_t** memory, int32_t* pitch) override;
  void Unlock() override {
    if (texture_locked_) SDL_UnlockTexture(texture_);
    texture_locked_ = false;
    dirty_ = written_ = true;
  }
  bool Restore() override;

  // Uploads a rectangle of the memory (whole when null) to the texture.
  bool Upload(const SDL_Rect* rect);

  SdlBackend* owner_;
  Kind kind_;
  SDL_Window* window_;
  DisplayPixelFormat format_;
  uint32_t sdl_format_;
  uint32_t width_, height_;
  int32_t pitch_;
  std::vector<uint8_t> memory_;
  SDL_Texture* texture_ = nullptr;
  bool dirty_ = false;
  bool written_ = false;
  bool lost_ = false;  // the renderer lost its textures: remade by Restore
  bool shown_ = false;
  // The picture is written straight into the texture (see Make); memory_ is then unused.
  bool in_texture_ = false;
  bool texture_locked_ = false;
  // A bitmap shown unscaled and whole in a window that keeps what was drawn may live in the
  // window's pixels at window_rect_: the copy then writes what is shown, and drawing it is
  // nothing. Whatever else draws there first moves the picture back into the texture.
  bool in_window_ = false;
  bool window_lost_ = false;  // the window's pixels went before the picture was moved back
  SDL_Rect window_rect_{};
  SDL_Rect overlay_src_{}, overlay_dst_{};
};

class SdlBackend;
SdlBackend* g_backend = nullptr;

class SdlBackend final : public DisplayBackend {
 public:
  SdlBackend() {
    g_backend = this;
    SDL_AddEventWatch(WindowResized, this);
  }
  ~SdlBackend() override {
    SDL_DelEventWatch(WindowResized, this);
    if (g_backend == this) g_backend = nullptr;
    for (auto& [w, o] : outputs_) DropOutput(o);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  ScreenInfo Screen() override {
    ScreenInfo s;
    int index = 0;
    if (device_window_) index = std::max(0, SDL_GetWindowDisplayIndex(device_window_));
    SDL_DisplayMode m{};
    if (SDL_GetCurrentDisplayMode(index, &m) != 0 && SDL_GetDesktopDisplayMode(index, &m) != 0) {
      m.w = 640, m.h = 480, m.format = SDL_PIXELFORMAT_RGB888;
    }
    if (m.format == SDL_PIXELFORMAT_UNKNOWN || SDL_ISPIXELFORMAT_FOURCC(m.format)) m.format = SDL_PIXELFORMAT_RGB888;
    s.width = uint32_t(std::max(m.w, 0));
    s.height = uint32_t(std::max(m.h, 0));
    s.format = FormatFromSdl(m.format);
    s.depth = s.format.bits;
    return s;
  }

  bool Geometry(DisplayWindow window, WindowGeometry* out) override {
    auto* w = static_cast<SDL_Window*>(window);
    if (!w) return false;
    if (Output* o = Find(w); o && !Alive(*o)) return false;
    int x = 0, y = 0, cw = 0, ch = 0, top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowPosition(w, &x, &y);
    SDL_GetWindowSize(w, &cw, &ch);
    if (SDL_GetWindowBordersSize(w, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
    out->client_x = x, out->client_y = y;
    out->client_width = cw, out->client_height = ch;
    out->window = {x - left, y - top, cw + left + right, ch + top + bottom};
    Uint32 flags = SDL_GetWindowFlags(w);
    out->minimized = (flags & SDL_WINDOW_MINIMIZED) != 0;
    out->visible = (flags & SDL_WINDOW_HIDDEN) == 0;
    return true;
  }

  bool MousePresent() override { return true; }

  bool ChangeMode(DisplayWindow window, uint32_t width, uint32_t height, uint32_t depth) override {
    auto* w = static_cast<SDL_Window*>(window);
    if (!w || width > 65535 || height > 65535) return false;
    SDL_DisplayMode want{};
    switch (depth) {
      case 8: want.format = SDL_PIXELFORMAT_INDEX8; break;
      case 16: want.format = SDL_PIXELFORMAT_RGB565; break;
      case 24: want.format = SDL_PIXELFORMAT_RGB24; break;
      case 32: want.format = SDL_PIXELFORMAT_RGB888; break;
      default: want.format = 0; break;
    }
    want.w = int(width), want.h = int(height);
    SDL_DisplayMode got{};
    int index = std::max(0, SDL_GetWindowDisplayIndex(w));
    if (!SDL_GetClosestDisplayMode(index, &want, &got)) return false;
    if (got.w != want.w || got.h != want.h) return false;
    if (SDL_SetWindowDisplayMode(w, &got) != 0) return false;
    return SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN) == 0;
  }

  void RestoreMode(DisplayWindow window) override {
    if (auto* w = static_cast<SDL_Window*>(window)) SDL_SetWindowFullscreen(w, 0);
  }

  std::unique_ptr<DisplaySurface> CreateBitmap(DisplayWindow window, uint32_t width, uint32_t height,
                                               const DisplayPixelFormat& format) override {
    return Make(Kind::kBitmap, static_cast<SDL_Window*>(window), width, height, format);
  }

  bool StretchBitmap(DisplayWindow window, DisplaySurface& bitmap, const DisplayRect& source,
                     const DisplayRect& dest) override {
    auto& s = static_cast<SdlSurface&>(bitmap);
    if (s.window_ != window) return false;
    return Draw(s, source, dest);
  }

  bool LoadAccelerated() override { return SDL_GetNumRenderDrivers() > 0; }

  bool OpenDevice(DisplayWindow window, bool) override {
    auto* w = static_cast<SDL_Window*>(window);
    if (!w || !Acquire(w)) return false;
    device_window_ = w;
    return true;
  }

  void CloseDevice() override {
    if (!device_window_) return;
    if (device_mode_set_) SDL_SetWindowFullscreen(device_window_, 0);
    device_mode_set_ = false;
    Release(device_window_);
    device_window_ = nullptr;
  }

  bool SetDeviceMode(uint32_t width, uint32_t height, uint32_t depth) override {
    if (!device_window_ || !ChangeMode(device_window_, width, height, depth)) return false;
    device_mode_set_ = true;
    return true;
  }

  // The renderer scales both ways by any amount.
  uint32_t FxCaps() override { return 0x07FFFC00; }

  std::unique_ptr<DisplaySurface> CreatePrimary() override {
    if (!device_window_) return nullptr;
    ScreenInfo screen = Screen();
    auto p = Make(Kind::kPrimary, device_window_, screen.width, screen.height, screen.format);
    primary_ = static_cast<SdlSurface*>(p.get());
    return p;
  }

  std::unique_ptr<DisplaySurface> CreateSurface(SurfaceMemory memory, uint32_t width, uint32_t height,
                                                uint32_t fourcc) override {
    if (!device_window_) return nullptr;
    DisplayPixelFormat f;
    if (fourcc) {
      f.fourcc = fourcc;
    } else {
      f = Screen().format;
    }
    auto s = Make(memory == SurfaceMemory::kOverlay ? Kind::kOverlay : Kind::kOffscreen, device_window_, width,
                  height, f);
    if (s && memory == SurfaceMemory::kOverlay) overlays_.push_back(static_cast<SdlSurface*>(s.get()));
    return s;
  }

  bool Blit(DisplayWindow clip, DisplaySurface& source, const DisplayRect& source_rect,
            const DisplayRect& screen_rect) override {
    auto& s = static_cast<SdlSurface&>(source);
    WindowGeometry g;
    if (!Geometry(clip, &g) || s.window_ != clip) return false;
    DisplayRect d = screen_rect;
    d.x -= g.client_x, d.y -= g.client_y;
    return Draw(s, source_rect, d);
  }

  bool Fill(DisplayWindow clip, const DisplayRect& screen_rect, uint32_t) override {
    // Overlays are drawn over their rectangle without a key: the key area only needs to be
    // something the overlay covers.
    Output* o = Find(static_cast<SDL_Window*>(clip));
    WindowGeometry g;
    if (!o || !Alive(*o) || !Geometry(clip, &g)) return false;
    SDL_Rect r{screen_rect.x - g.client_x, screen_rect.y - g.client_y, screen_rect.width, screen_rect.height};
    Target(*o);
    SDL_SetRenderDrawColor(o->renderer, 0, 0, 0, 255);
    SDL_RenderFillRect(o->renderer, &r);
    SDL_SetRenderTarget(o->renderer, nullptr);
    return true;
  }

  bool UpdateOverlay(DisplaySurface& overlay, const DisplayRect* source, const DisplayRect* screen_rect,
                     bool show) override {
    auto& s = static_cast<SdlSurface&>(overlay);
    if (!source || !screen_rect) {
      s.shown_ = false;
      return true;
    }
    s.overlay_src_ = {source->x, source->y, source->width, source->height};
    s.overlay_dst_ = {screen_rect->x, screen_rect->y, screen_rect->width, screen_rect->height};
    s.shown_ = show;
    return true;
  }

  void Flush(DisplayWindow window) override {
    auto* w = static_cast<SDL_Window*>(window);
    Output* o = Find(w);
    if (!o || !Alive(*o)) return;
    WindowGeometry g;
    Geometry(window, &g);
    Target(*o, o->resident);
    if (primary_ && primary_->window_ == w && primary_->dirty_) DrawPrimary(*o, g);
    SDL_SetRenderTarget(o->renderer, nullptr);
    // The canvas is opaque and covers the whole window.
    if (o->canvas) SDL_RenderCopy(o->renderer, o->canvas, nullptr, nullptr);
    for (SdlSurface* s : overlays_) {
      if (s->window_ != w || !s->shown_) continue;
      if (s->dirty_) s->Upload(nullptr);
      s->dirty_ = false;
      SDL_Rect d = s->overlay_dst_;
      d.x -= g.client_x, d.y -= g.client_y;
      SDL_RenderCopy(o->renderer, s->texture_, &s->overlay_src_, &d);
    }
    auto hook = DrawHooks().find(w);
    o->hook_rect = SDL_Rect{};
    if (hook != DrawHooks().end() && hook->second) {
      o->hook_rect = hook->second(o->renderer);
      // Drawn over the resident picture: the copy's memory no longer holds it.
      if (o->resident && SDL_HasIntersection(&o->hook_rect, &o->resident->window_rect_)) Lose(*o);
    }
    SDL_RenderPresent(o->renderer);
  }

  bool CursorRect(DisplayRect* out) override {
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    *out = {x, y, 32, 32};
    return true;
  }

  int ShowCursor(bool show) override {
    cursor_count_ += show ? 1 : -1;
    SDL_ShowCursor(cursor_count_ >= 0 ? SDL_ENABLE : SDL_DISABLE);
    return cursor_count_;
  }

  void Forget(SdlSurface* s) {
    surfaces_.erase(std::remove(surfaces_.begin(), surfaces_.end(), s), surfaces_.end());
    overlays_.erase(std::remove(overlays_.begin(), overlays_.end(), s), overlays_.end());
    if (primary_ == s) primary_ = nullptr;
    Output* o = Find(s->window_);
    if (o && o->resident == s) o->resident = nullptr;
    if (s->texture_ && o && Alive(*o)) SDL_DestroyTexture(s->texture_);
    s->texture_ = nullptr;
    Release(s->window_);
  }

  // The renderer of a window lost what it drew (and, with `device`, every texture).
  void RenderReset(SDL_Window* w, bool device) {
    Output* o = Find(w);
    if (!o) return;
    Lose(*o);
    if (o->canvas) SDL_DestroyTexture(o->canvas);
    if (o->primary) SDL_DestroyTexture(o->primary);
    o->canvas = o->primary = nullptr;
    o->canvas_tried = false;
    o->canvas_w = o->canvas_h = 0;
    if (device)
      for (SdlSurface* s : surfaces_)
        if (s->window_ == w && s->kind_ != Kind::kPrimary) s->lost_ = true;
  }

  bool Remake(SdlSurface& s) {
    Output* o = Find(s.window_);
    if (!o || !Alive(*o)) return false;
    if (s.texture_) SDL_DestroyTexture(s.texture_);
    s.texture_locked_ = false;
    s.texture_ = SDL_CreateTexture(o->renderer, s.sdl_format_, SDL_TEXTUREACCESS_STREAMING, int(s.width_), int(s.height_));
    if (!s.texture_) return false;
    SDL_SetTextureScaleMode(s.texture_, s.kind_ == Kind::kOverlay ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    SDL_SetTextureBlendMode(s.texture_, SDL_BLENDMODE_NONE);
    if (s.in_texture_ && !WritableInPlace(s.texture_, s.pitch_)) {
      SDL_DestroyTexture(s.texture_);
      s.texture_ = nullptr;
      return false;
    }
    return true;
  }

  void DropResident(SdlSurface& s) {
    if (Output* o = Find(s.window_); o && o->resident == &s) o->resident = nullptr;
    s.in_window_ = false;
  }

  // Whether the surface's texture (alive) may be locked now.
  bool TextureUsable(const SdlSurface& s) {
    Output* o = Find(s.window_);
    return o && Alive(*o) && s.texture_;
  }

  Output* Find(SDL_Window* w) {
    auto it = outputs_.find(w);
    return it == outputs_.end() ? nullptr : &it->second;
  }

  // Where a resident bitmap's picture is in the window's pixels; null when they no longer fit it.
  uint8_t* ResidentPixels(const SdlSurface& s) {
    Output* o = Find(s.window_);
    if (!o || !Alive(*o)) return nullptr;
    SDL_Surface* ws = SDL_GetWindowSurface(s.window_);
    const SDL_Rect& r = s.window_rect_;
    if (!ws || !ws->pixels || ws->format->format != s.sdl_format_ || ws->pitch != s.pitch_ || r.x < 0 || r.y < 0 ||
        r.x + r.w > ws->w || r.y + r.h > ws->h)
      return nullptr;
    return static_cast<uint8_t*>(ws->pixels) + int64_t(r.y) * ws->pitch + int64_t(r.x) * ws->format->BytesPerPixel;
  }

  // The resident picture goes back into its texture before something else draws over it.
  void MoveBack(Output& o) {
    SdlSurface* s = o.resident;
    if (!s) return;
    o.resident = nullptr;
    s->in_window_ = false;
    const uint8_t* from = ResidentPixels(*s);
    void* to = nullptr;
    int pitch = 0;
    if (!from || s->texture_locked_ || SDL_LockTexture(s->texture_, nullptr, &to, &pitch) != 0) {
      s->window_lost_ = true;
      return;
    }
    const size_t row = size_t(s->width_) * (s->format_.bits / 8);
    for (uint32_t y = 0; y < s->height_; ++y)
      std::memcpy(static_cast<uint8_t*>(to) + int64_t(y) * pitch, from + int64_t(y) * s->pitch_, row);
    SDL_UnlockTexture(s->texture_);
  }

  // The window's pixels went (or were drawn over) with the resident picture in them.
  static void Lose(Output& o) {
    if (!o.resident) return;
    o.resident->in_window_ = false;
    o.resident->window_lost_ = true;
    o.resident = nullptr;
  }

 private:
  // A new size gives the window new pixels: a picture resident in the old ones is gone.
  static int WindowResized(void* backend, SDL_Event* e) {
    if (e->type != SDL_WINDOWEVENT ||
        (e->window.event != SDL_WINDOWEVENT_SIZE_CHANGED && e->window.event != SDL_WINDOWEVENT_RESIZED))
      return 0;
    auto* self = static_cast<SdlBackend*>(backend);
    for (auto& [w, o] : self->outputs_)
      if (o.window_id == e->window.windowID) Lose(o);
    return 0;
  }

  bool Acquire(SDL_Window* w) {
    Output& o = outputs_[w];
    if (!o.renderer) {
      o.window = w;
      o.window_id = SDL_GetWindowID(w);
      o.renderer = SDL_GetRenderer(w);
      if (!o.renderer) {
        o.renderer = CreateRendererFor(w);
        o.own_renderer = o.renderer != nullptr;
      }
      if (!o.renderer) {
        outputs_.erase(w);
        return false;
      }
      o.keeps_drawing = SoftwareRenderer(o.renderer);
    }
    ++o.refs;
    return true;
  }

  void Release(SDL_Window* w) {
    Output* o = Find(w);
    if (!o || --o->refs) return;
    DropOutput(*o);
    outputs_.erase(w);
  }

  static void DropOutput(Output& o) {
    if (!Alive(o)) {
      o = Output{};
      return;
    }
    if (o.canvas) SDL_DestroyTexture(o.canvas);
    if (o.primary) SDL_DestroyTexture(o.primary);
    if (o.own_renderer && o.renderer) SDL_DestroyRenderer(o.renderer);
    o = Output{};
  }

  std::unique_ptr<DisplaySurface> Make(Kind kind, SDL_Window* w, uint32_t width, uint32_t height,
                                       const DisplayPixelFormat& f) {
    if (!w || width == 0 || height == 0 || width > 16384 || height > 16384) return nullptr;
    uint32_t sdl_format = SdlFormatFor(f);
    if (sdl_format == SDL_PIXELFORMAT_UNKNOWN) return nullptr;
    int64_t pitch, bytes;
    if (f.fourcc == kFourCCYV12) {
      pitch = RoundUp(width, 16);
      // Luma, then the V and U planes of half the pitch and height; the slack covers the
      // chroma row an odd height rounds up to.
      bytes = pitch * height + 2 * (pitch / 2) * (height / 2) + pitch;
    } else {
      int64_t bpp = f.fourcc ? 2 : f.bits / 8;
      if (bpp < 1 || bpp > 4) return nullptr;
      pitch = RoundUp(int64_t(width) * bpp, 4);
      bytes = pitch * height;
    }
    if (!Acquire(w)) return nullptr;
    Output& o = *Find(w);
    SDL_Texture* t = nullptr;
    if (kind != Kind::kPrimary) {
      t = SDL_CreateTexture(o.renderer, sdl_format, SDL_TEXTUREACCESS_STREAMING, int(width), int(height));
      if (!t) {
        Release(w);
        return nullptr;
      }
      // Overlays filter as video hardware does; the others repeat pixels.
      SDL_SetTextureScaleMode(t, kind == Kind::kOverlay ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
      // A screen format with an alpha field shows the picture as it is, never blended.
      SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
    }
    // The software renderer's texture lock hands out the texture's own pixels, which keep the
    // picture from lock to lock: packed RGB bitmaps and off-screen surfaces are written there
    // directly, with no memory of their own and no copy on upload.
    bool in_texture = t && !f.fourcc && (kind == Kind::kBitmap || kind == Kind::kOffscreen) &&
                      SoftwareRenderer(o.renderer) && WritableInPlace(t, int32_t(pitch));
    auto s = std::make_unique<SdlSurface>(this, kind, w, f, sdl_format, width, height, int32_t(pitch),
                                          in_texture ? 0 : size_t(bytes));
    s->texture_ = t;
    s->in_texture_ = in_texture;
    surfaces_.push_back(s.get());
    return s;
  }

  static bool SoftwareRenderer(SDL_Renderer* r) {
    SDL_RendererInfo info{};
    return SDL_GetRendererInfo(r, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0;
  }

  // A new texture can be written in place: its lock gives rows of the surface's pitch.
  static bool WritableInPlace(SDL_Texture* t, int32_t pitch) {
    void* pixels = nullptr;
    int got = 0;
    if (SDL_LockTexture(t, nullptr, &pixels, &got) != 0) return false;
    SDL_UnlockTexture(t);
    return pixels && got == pitch;
  }

  // Points drawing at the window's canvas (made or remade at the output size), or at the window
  // itself when it keeps what was drawn. A resident picture other than `keep` moves back first.
  void Target(Output& o, const SdlSurface* keep = nullptr) {
    // In window coordinates, as every rectangle arrives; the canvas is scaled to the output.
    int w = 0, h = 0;
    SDL_GetWindowSize(o.window, &w, &h);
    const bool direct = o.keeps_drawing && !OverlayOpen(o.window);
    if (direct != o.direct) {
      MoveBack(o);
      o.direct = direct;
      if (o.canvas) SDL_DestroyTexture(o.canvas);
      o.canvas = nullptr;
      o.canvas_tried = false;
      o.canvas_w = o.canvas_h = 0;
    }
    if (direct) {
      if (o.resident && o.resident != keep) MoveBack(o);
      SDL_SetRenderTarget(o.renderer, nullptr);
      if (o.canvas_w != w || o.canvas_h != h) {
        Lose(o);
        // New window pixels hold nothing yet.
        o.canvas_w = w, o.canvas_h = h;
        SDL_SetRenderDrawColor(o.renderer, 0, 0, 0, 255);
        SDL_RenderClear(o.renderer);
        if (primary_ && primary_->window_ == o.window && primary_->written_) primary_->dirty_ = true;
      }
      return;
    }
    if (o.canvas && (o.canvas_w != w || o.canvas_h != h)) {
      SDL_DestroyTexture(o.canvas);
      o.canvas = nullptr;
      o.canvas_tried = false;
    }
    if (!o.canvas && !o.canvas_tried && w > 0 && h > 0) {
      o.canvas_tried = true;
      if (SDL_RenderTargetSupported(o.renderer))
        o.canvas = SDL_CreateTexture(o.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
      o.canvas_w = w, o.canvas_h = h;
      if (o.canvas) {
        SDL_SetTextureBlendMode(o.canvas, SDL_BLENDMODE_NONE);
        SDL_SetRenderTarget(o.renderer, o.canvas);
        SDL_SetRenderDrawColor(o.renderer, 0, 0, 0, 255);
        SDL_RenderClear(o.renderer);
        // A new canvas holds nothing yet: what was written into the screen goes on again.
        if (primary_ && primary_->window_ == o.window && primary_->written_) primary_->dirty_ = true;
      }
    }
    SDL_SetRenderTarget(o.renderer, o.canvas);
  }

  bool Draw(SdlSurface& s, const DisplayRect& source, const DisplayRect& dest) {
    Output* o = Find(s.window_);
    if (!o || !Alive(*o) || !s.texture_) return false;
    SDL_Rect src{source.x, source.y, source.width, source.height};
    SDL_Rect whole{0, 0, int(s.width_), int(s.height_)};
    SDL_Rect cut;
    if (!SDL_IntersectRect(&src, &whole, &cut)) return true;
    SDL_Rect dst{dest.x, dest.y, dest.width, dest.height};
    const bool unscaled = src.w == dst.w && src.h == dst.h;
    Target(*o, &s);
    // A resident picture is already where it is drawn unscaled at its place.
    if (s.in_window_ && unscaled && dst.x - src.x == s.window_rect_.x && dst.y - src.y == s.window_rect_.y)
      return true;
    if (s.in_window_) MoveBack(*o);
    if (!s.Upload(&cut)) return false;
    int r = SDL_RenderCopy(o->renderer, s.texture_, &src, &dst);
    SDL_SetRenderTarget(o->renderer, nullptr);
    if (r != 0) return false;
    // Drawn whole and unscaled into the window's pixels in its own layout, clear of the draw
    // hook: the picture stays there, and the next copy writes it in place.
    if (o->direct && s.kind_ == Kind::kBitmap && s.in_texture_ && unscaled && SDL_RectEquals(&src, &whole) &&
        !SDL_HasIntersection(&o->hook_rect, &dst)) {
      s.window_rect_ = dst;
      if (ResidentPixels(s)) {
        o->resident = &s;
        s.in_window_ = true;
      }
    }
    return true;
  }

  bool OverlayOpen(SDL_Window* w) const {
    return std::any_of(overlays_.begin(), overlays_.end(), [w](const SdlSurface* s) { return s->window_ == w; });
  }

  // Where the window keeps what was drawn in pixels of the screen's own format, the part of
  // the screen under it is copied straight into them: one copy, where a texture upload and a
  // draw would take two.
  bool DrawPrimaryInPlace(Output& o, const WindowGeometry& g, const SDL_Rect& part) {
    Target(o);
    if (!o.direct) return false;
    SdlSurface& p = *primary_;
    SDL_Surface* ws = SDL_GetWindowSurface(o.window);
    const SDL_Rect dst{part.x - g.client_x, part.y - g.client_y, part.w, part.h};
    if (!ws || !ws->pixels || SDL_MUSTLOCK(ws) || ws->format->format != p.sdl_format_ || dst.x < 0 || dst.y < 0 ||
        dst.x + dst.w > ws->w || dst.y + dst.h > ws->h)
      return false;
    // Drawing still queued in the renderer lands first, then the picture over it.
    SDL_RenderFlush(o.renderer);
    const int64_t bpp = p.format_.bits / 8;
    const uint8_t* src = p.memory_.data() + int64_t(part.y) * p.pitch_ + part.x * bpp;
    uint8_t* to = static_cast<uint8_t*>(ws->pixels) + int64_t(dst.y) * ws->pitch + dst.x * bpp;
    for (int y = 0; y < part.h; ++y) std::memcpy(to + int64_t(y) * ws->pitch, src + int64_t(y) * p.pitch_, size_t(part.w * bpp));
    return true;
  }

  // The primary's part under the window's client area onto the canvas.
  void DrawPrimary(Output& o, const WindowGeometry& g) {
    SdlSurface& p = *primary_;
    p.dirty_ = false;
    SDL_Rect client{g.client_x, g.client_y, g.client_width, g.client_height};
    SDL_Rect screen{0, 0, int(p.width_), int(p.height_)};
    SDL_Rect part;
    if (!SDL_IntersectRect(&client, &screen, &part)) return;
    if (DrawPrimaryInPlace(o, g, part)) return;
    if (!o.primary || o.primary_w != part.w || o.primary_h != part.h) {
      if (o.primary) SDL_DestroyTexture(o.primary);
      o.primary = SDL_CreateTexture(o.renderer, p.sdl_format_, SDL_TEXTUREACCESS_STREAMING, part.w, part.h);
      o.primary_w = part.w, o.primary_h = part.h;
      if (!o.primary) return;
      SDL_SetTextureBlendMode(o.primary, SDL_BLENDMODE_NONE);
    }
    int bpp = int(p.format_.bits / 8);
    const uint8_t* src = p.memory_.data() + int64_t(part.y) * p.pitch_ + int64_t(part.x) * bpp;
    SDL_UpdateTexture(o.primary, nullptr, src, p.pitch_);
    SDL_Rect dst{part.x - g.client_x, part.y - g.client_y, part.w, part.h};
    Target(o);
    SDL_RenderCopy(o.renderer, o.primary, nullptr, &dst);
    SDL_SetRenderTarget(o.renderer, nullptr);
  }

  std::map<SDL_Window*, Output> outputs_;
  SDL_Window* device_window_ = nullptr;
  bool device_mode_set_ = false;
  std::vector<SdlSurface*> overlays_;
  std::vector<SdlSurface*> surfaces_;
  SdlSurface* primary_ = nullptr;
  int cursor_count_ = 0;
};

SdlSurface::~SdlSurface() { owner_->Forget(this); }

// The memory kept its picture; the texture is made again and filled on the next upload.
bool SdlSurface::Restore() {
  if (!lost_) return true;
  if (!owner_->Remake(*this)) return false;
  lost_ = false;
  dirty_ = true;
  return true;
}

DisplayLock SdlSurface::Lock(uint8_t** memory, int32_t* pitch) {
  if (lost_) return DisplayLock::kLost;
  if (window_lost_) {
    // Restore has nothing to remake: the texture is written from the next lock on.
    window_lost_ = false;
    return DisplayLock::kLost;
  }
  if (in_window_) {
    uint8_t* pixels = owner_->ResidentPixels(*this);
    if (!pixels) {
      owner_->DropResident(*this);
      return DisplayLock::kLost;
    }
    *memory = pixels;
    *pitch = pitch_;
    return DisplayLock::kOk;
  }
  if (in_texture_) {
    void* pixels = nullptr;
    int got = 0;
    if (texture_locked_) return DisplayLock::kFailed;
    if (!owner_->TextureUsable(*this) || SDL_LockTexture(texture_, nullptr, &pixels, &got) != 0) return DisplayLock::kFailed;
    if (got != pitch_) {
      SDL_UnlockTexture(texture_);
      return DisplayLock::kFailed;
    }
    texture_locked_ = true;
    *memory = static_cast<uint8_t*>(pixels);
  } else {
    *memory = memory_.data();
  }
  *pitch = pitch_;
  return DisplayLock::kOk;
}

bool SdlSurface::Upload(const SDL_Rect* rect) {
  if (!texture_) return false;
  if (in_texture_) return true;
  SDL_Rect r = rect ? *rect : SDL_Rect{0, 0, int(width_), int(height_)};
  if (format_.fourcc) {
    // Packed and planar YUV: whole pixel pairs and, for YV12, whole 2x2 blocks.
    int x1 = std::min(r.x + r.w + 1, int(width_)) & ~1;
    int x0 = r.x & ~1;
    if (x1 <= x0) x1 = std::min(x0 + 2, int(width_));
    r.w = x1 - x0, r.x = x0;
    if (format_.fourcc == kFourCCYV12) {
      int y1 = std::min(r.y + r.h + 1, int(height_)) & ~1;
      int y0 = r.y & ~1;
      if (y1 <= y0) return true;
      r.h = y1 - y0, r.y = y0;
      const uint8_t* y = memory_.data() + int64_t(r.y) * pitch_ + r.x;
      int32_t cp = pitch_ / 2;
      const uint8_t* v = memory_.data() + int64_t(pitch_) * height_;
      const uint8_t* u = v + int64_t(cp) * (height_ / 2);
      int64_t off = int64_t(r.y / 2) * cp + r.x / 2;
      return SDL_UpdateYUVTexture(texture_, &r, y, pitch_, u + off, cp, v + off, cp) == 0;
    }
    if (r.w <= 0) return true;
    return SDL_UpdateTexture(texture_, &r, memory_.data() + int64_t(r.y) * pitch_ + int64_t(r.x) * 2, pitch_) == 0;
  }
  int bpp = int(format_.bits / 8);
  return SDL_UpdateTexture(texture_, &r, memory_.data() + int64_t(r.y) * pitch_ + int64_t(r.x) * bpp, pitch_) == 0;
}

}  // namespace

uint32_t SdlFormatFor(const DisplayPixelFormat& f) {
  if (f.fourcc == kFourCCYUY2) return SDL_PIXELFORMAT_YUY2;
  if (f.fourcc == kFourCCUYVY) return SDL_PIXELFORMAT_UYVY;
  if (f.fourcc == kFourCCYV12) return SDL_PIXELFORMAT_YV12;
  if (f.fourcc) return SDL_PIXELFORMAT_UNKNOWN;
  if (f.bits != 16 && f.bits != 24 && f.bits != 32) return SDL_PIXELFORMAT_UNKNOWN;
  uint32_t e = SDL_MasksToPixelFormatEnum(int(f.bits), f.red_mask, f.green_mask, f.blue_mask, f.alpha_mask);
  // The masks must describe the format exactly (SDL has no 6-bit red layouts).
  if (e == SDL_PIXELFORMAT_UNKNOWN || FormatFromSdl(e) != f) return SDL_PIXELFORMAT_UNKNOWN;
  return e;
}

DisplayPixelFormat FormatFromSdl(uint32_t e) {
  DisplayPixelFormat f;
  switch (e) {
    case SDL_PIXELFORMAT_YUY2: f.fourcc = kFourCCYUY2; return f;
    case SDL_PIXELFORMAT_UYVY: f.fourcc = kFourCCUYVY; return f;
    case SDL_PIXELFORMAT_YV12: f.fourcc = kFourCCYV12; return f;
    default: break;
  }
  int bpp = 0;
  Uint32 r = 0, g = 0, b = 0, a = 0;
  if (!SDL_PixelFormatEnumToMasks(e, &bpp, &r, &g, &b, &a)) return f;
  // SDL counts padding out (XRGB8888 is 24 bits, XRGB1555 15): the layouts count bytes.
  f.bits = SDL_BYTESPERPIXEL(e) * 8;
  f.red_mask = r, f.green_mask = g, f.blue_mask = b, f.alpha_mask = a;
  return f;
}

bool GlRendererIsSoftware(const std::string& gl_renderer) {
  std::string t = gl_renderer;
  for (char& c : t) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const char* name : {"llvmpipe", "softpipe", "software rasterizer", "swrast"})
    if (t.find(name) != std::string::npos) return true;
  return false;
}

SdlRendererChoice SdlRendererOf(SDL_Window* window) {
  SdlRendererChoice c;
  SDL_Renderer* r = window ? SDL_GetRenderer(window) : nullptr;
  SDL_RendererInfo info{};
  if (!r || SDL_GetRendererInfo(r, &info) != 0) return c;
  c.sdl_name = info.name ? info.name : "";
  if (IsOpenGlRenderer(r)) {
    SDL_GLContext was = SDL_GL_GetCurrentContext();
    SDL_Window* was_window = SDL_GL_GetCurrentWindow();
    // The renderer's context is current once it has drawn or been asked to.
    SDL_RenderFlush(r);
    c.gl_renderer = CurrentGlRenderer();
    if (was && was_window) SDL_GL_MakeCurrent(was_window, was);
  }
  return c;
}

void NotifySdlRenderReset(SDL_Window* window, bool device_lost) {
  if (g_backend) g_backend->RenderReset(window, device_lost);
}

void SetSdlWindowDrawHook(SDL_Window* window, SdlDrawHook hook) {
  if (hook)
    DrawHooks()[window] = std::move(hook);
  else
    DrawHooks().erase(window);
}

std::unique_ptr<DisplayBackend> CreateSdlDisplayBackend() {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  return std::make_unique<SdlBackend>();
}

}  // namespace jex
