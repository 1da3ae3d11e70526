/*
 * Plays the part of a display by answering from the test's settings and writing calls to a log.
 * Both mode calls go through SetMode, which updates the screen that later surfaces copy their size
 * and format from. Each FakeSurface enters itself in its display's live list when made and leaves
 * it when destroyed, so the display must outlive its surfaces. Drawing calls move no pixels; they
 * only record their rectangles.
 */
#include "tests/support/fake_display.h"

#include <algorithm>

namespace fakedisplay {

std::string RectText(const jex::DisplayRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

// Logs the request before looking it up, so refused modes appear in the log too. A depth of 0
// accepts any depth, and the first match in the list wins.
bool FakeDisplay::SetMode(uint32_t width, uint32_t height, uint32_t depth, const char* what) {
  log.push_back(std::string(what) + " " + std::to_string(width) + "x" + std::to_string(height) + "x" +
                std::to_string(depth));
  for (const Mode& m : modes) {
    if (m.width == width && m.height == height && (depth == 0 || m.depth == depth)) {
      // The screen takes the depth the mode reports, which may differ from the depth asked for.
      screen.width = width, screen.height = height, screen.depth = m.reported_depth;
      switch (m.reported_depth) {
        case 8: screen.format = Indexed8(); break;
        case 16: screen.format = Rgb565(); break;
        case 24: screen.format = Bgr24(); break;
        case 32: screen.format = Xrgb8888(); break;
        // Any other depth gets a format without colour masks.
        default: screen.format = Rgb(m.reported_depth, 0, 0, 0); break;
      }
      mode_changed = true;
      return true;
    }
  }
  return false;
}

bool FakeDisplay::ChangeMode(jex::DisplayWindow, uint32_t width, uint32_t height, uint32_t depth) {
  return SetMode(width, height, depth, "ChangeMode");
}

void FakeDisplay::RestoreMode(jex::DisplayWindow) {
  log.push_back("RestoreMode");
  // Clears only the flag; the screen keeps the size, depth and format of the last accepted mode.
  mode_changed = false;
}

std::unique_ptr<jex::DisplaySurface> FakeDisplay::CreateBitmap(jex::DisplayWindow, uint32_t width, uint32_t height,
                                                               const jex::DisplayPixelFormat& format) {
  log.push_back("CreateBitmap " + std::to_string(width) + "x" + std::to_string(height) + " bits " +
                std::to_string(format.bits));
  // The failure comes after the log entry, so a test can see that a bitmap was tried.
  if (!bitmaps) return nullptr;
  return std::make_unique<FakeSurface>(this, "bitmap", width, height, format);
}

bool FakeDisplay::StretchBitmap(jex::DisplayWindow, jex::DisplaySurface&, const jex::DisplayRect& source,
                                const jex::DisplayRect& dest) {
  log.push_back("StretchBitmap " + RectText(source) + " -> " + RectText(dest));
  return true;
}

bool FakeDisplay::OpenDevice(jex::DisplayWindow, bool exclusive) {
  log.push_back(exclusive ? "OpenDevice exclusive" : "OpenDevice normal");
  if (!device_opens) return false;
  device_open = true;
  return true;
}

void FakeDisplay::CloseDevice() {
  log.push_back("CloseDevice");
  device_open = false;
}

bool FakeDisplay::SetDeviceMode(uint32_t width, uint32_t height, uint32_t depth) {
  return SetMode(width, height, depth, "SetDeviceMode");
}

std::unique_ptr<jex::DisplaySurface> FakeDisplay::CreatePrimary() {
  if (!primary_creates) return nullptr;
  // The surface holds its own copy of the size and format, so a later mode change does not alter
  // it.
  return std::make_unique<FakeSurface>(this, "primary", screen.width, screen.height, screen.format);
}

// Three cases, tested in this order: an overlay needs its code in overlay_fourccs, another surface
// with a code needs it in offscreen_fourccs, and one with code 0 takes the screen's format. A
// refusal returns null and is not logged.
std::unique_ptr<jex::DisplaySurface> FakeDisplay::CreateSurface(jex::SurfaceMemory memory, uint32_t width,
                                                                uint32_t height, uint32_t fourcc) {
  jex::DisplayPixelFormat f;
  std::string kind;
  if (memory == jex::SurfaceMemory::kOverlay) {
    if (!overlay_fourccs.count(fourcc)) return nullptr;
    f.fourcc = fourcc;
    kind = "overlay";
  } else if (fourcc) {
    if (!offscreen_fourccs.count(fourcc)) return nullptr;
    f.fourcc = fourcc;
    kind = "offscreen";
  } else {
    if (!offscreen_rgb) return nullptr;
    f = screen.format;
    kind = memory == jex::SurfaceMemory::kOffscreenSystem ? "system" : "video";
  }
  return std::make_unique<FakeSurface>(this, kind, width, height, f);
}

bool FakeDisplay::Blit(jex::DisplayWindow, jex::DisplaySurface&, const jex::DisplayRect& source_rect,
                       const jex::DisplayRect& screen_rect) {
  log.push_back("Blit " + RectText(source_rect) + " -> " + RectText(screen_rect));
  return true;
}

bool FakeDisplay::Fill(jex::DisplayWindow, const jex::DisplayRect& screen_rect, uint32_t colour) {
  log.push_back("Fill " + RectText(screen_rect) + " key " + std::to_string(colour));
  return true;
}

bool FakeDisplay::UpdateOverlay(jex::DisplaySurface& overlay, const jex::DisplayRect* source,
                                const jex::DisplayRect* screen_rect, bool show) {
  // Valid only for surfaces made by this display, since the cast is unchecked.
  auto& s = static_cast<FakeSurface&>(overlay);
  if (source && screen_rect) {
    s.overlay_source = *source;
    s.overlay_dest = *screen_rect;
    log.push_back(std::string(show ? "ShowOverlay " : "HideOverlay ") + RectText(*source) + " -> " +
                  RectText(*screen_rect));
  } else {
    log.push_back("HideOverlay");
  }
  // Without both rectangles the overlay counts as hidden even if show is true, and its last
  // placement is kept.
  s.shown = show && source && screen_rect;
  return true;
}

// Keeps the order of the calls; an empty prefix returns the whole log.
std::vector<std::string> FakeDisplay::Calls(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& s : log)
    if (s.compare(0, prefix.size(), prefix) == 0) out.push_back(s);
  return out;
}

FakeSurface::FakeSurface(FakeDisplay* o, std::string k, uint32_t w, uint32_t h, const jex::DisplayPixelFormat& f)
    : owner(o), kind(std::move(k)), width(w), height(h), format(f) {
  // Formats with a code count two bytes a pixel; RGB formats use their whole bytes, at least one.
  uint32_t bpp = f.fourcc ? 2 : std::max<uint32_t>(f.bits / 8, 1);
  if (f.fourcc == jex::kFourCCYV12) {
    // YV12 rows are padded to 16 bytes: 100 x 80 gets a pitch of 112 and 8960 + 2 x 2240 = 13440
    // bytes. The 0xEE fill makes unwritten bytes show.
    pitch = int32_t((w + 15) & ~15u);
    memory.assign(size_t(pitch) * h + size_t(pitch / 2) * (h / 2) * 2, 0xEE);
  } else {
    // Rows are padded to 4 bytes: 101 pixels of 24 bits take 303 bytes and get a pitch of 304.
    pitch = int32_t((w * bpp + 3) & ~3u);
    memory.assign(size_t(pitch) * h, 0xEE);
  }
  owner->live.push_back(this);
}

FakeSurface::~FakeSurface() {
  owner->live.erase(std::remove(owner->live.begin(), owner->live.end(), this), owner->live.end());
}

jex::DisplayLock FakeSurface::Lock(uint8_t** mem, int32_t* p) {
  ++locks;
  jex::DisplayLock r = kind == "primary" ? owner->primary_lock : jex::DisplayLock::kOk;
  // A queued result overrides the primary's standing one and is used up by this lock.
  if (!lock_results.empty()) {
    r = lock_results.front();
    lock_results.pop_front();
  }
  // On failure the caller's pointer and pitch are left untouched.
  if (r != jex::DisplayLock::kOk) return r;
  *mem = memory.data();
  *p = pitch;
  return r;
}

}  // namespace fakedisplay
