#include "programs/vornplay/options.h"

#include <algorithm>

#include "core/switches.h"
#include "programs/vornplay/flags.h"

namespace vornplay {
namespace {

constexpr size_t npos = std::string::npos;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Display sizes of /D, indexed by n mod 100 (index 0 unused).
constexpr uint32_t kModeSizes[14][2] = {{0, 0},     {320, 200}, {320, 240},  {320, 400},  {400, 300},
                                        {480, 360}, {512, 384}, {640, 400},  {640, 480},  {800, 600},
                                        {960, 720}, {1024, 768}, {1152, 864}, {1280, 1024}};
// Depth values of /D, indexed by n / 100.
constexpr uint32_t kModeDepths[7] = {16, 24, 32, 8, 1, 2, 3};

// The getters of the switch text, each also noting whether its switch left bytes glued to
// where it stood (a value the getter could not read whole).
class SwitchTaker {
 public:
  explicit SwitchTaker(std::string& text) : t_(text) {}

  bool Flag(char letter) {
    size_t at = Find(letter, [](const std::string& t, size_t v) {
      return v >= t.size() || static_cast<signed char>(t[v]) <= 0x2F;
    });
    if (!GetSwitch(t_, letter)) return false;
    NoteGlued(at);
    return true;
  }

  bool Num(char letter, int32_t* value) {
    size_t at = Find(letter, StartsNumber);
    size_t before = t_.size();
    int32_t v = GetSwitchNum(t_, letter, 0);
    if (t_.size() == before) return false;
    *value = v;
    NoteGlued(at);
    return true;
  }

  bool Fraction(char letter, int32_t* num, int32_t* den) {
    size_t at = Find(letter, StartsNumber);
    size_t before = t_.size();
    int32_t n = 0, d = 0;
    GetSwitchFractional(t_, letter, &n, &d, 0, 0);
    if (t_.size() == before) return false;
    *num = n;
    *den = d;
    NoteGlued(at);
    return true;
  }

  bool glued() const { return glued_; }

 private:
  static bool StartsNumber(const std::string& t, size_t v) {
    return v < t.size() && (IsDigit(t[v]) || (t[v] == '-' && v + 1 < t.size() && IsDigit(t[v + 1])));
  }

  // Where the getter's match stands: the first "/" outside quotes with this letter whose
  // value has the getter's form.
  template <typename Form>
  size_t Find(char letter, Form form) const {
    for (size_t p = FindSwitch(t_); p != npos; p = FindSwitch(t_, p + 1))
      if (p + 1 < t_.size() && UpperAscii(t_[p + 1]) == letter && form(t_, p + 2)) return p;
    return npos;
  }

  // After the removal the byte that followed the value stands at `at`: it must end the
  // switch (end of text, blank or the next "/").
  void NoteGlued(size_t at) {
    if (at != npos && at < t_.size() && !IsBlank(static_cast<unsigned char>(t_[at])) && t_[at] != '/')
      glued_ = true;
  }

  std::string& t_;
  bool glued_ = false;
};

}  // namespace

ParseOutcome ParseSwitches(std::string& text, const ScreenSaverMode& saver, PlayerOptions& o,
                           const std::function<std::string()>& quick_play) {
  SwitchTaker take(text);

  if (take.Flag('!') && quick_play) {
    std::string extra = quick_play();
    if (extra.size() > size_t(kQuickPlayLimit)) extra.resize(kQuickPlayLimit);
    text += ' ';
    text += extra;
  }

  // Number-or-flag switches: the number first, the flag only when there is none.
  int32_t n = 0;
  if (take.Num('L', &n))
    o.loop_count = n;
  else if (take.Flag('L'))
    o.loop_count = 0;

  if (take.Num('#', &n)) o.parent_window = static_cast<uint32_t>(n);

  int32_t num = 0, den = 0;
  if (take.Fraction('F', &num, &den)) {
    // A negative rate would reach the timing as a huge period: such a value sets nothing.
    if (num >= 0) {
      o.rate_num = num;
      o.rate_den = den;
    }
  } else if (take.Flag('F')) {
    o.rate_num = 0;
    o.rate_den = 0;
  }
  if (o.rate_num != -1 && o.rate_den != -1) o.open_flags |= MOVIE_OPEN_RATE_OVERRIDE;

  if (take.Num('T', &n)) o.track_id = n;
  if (o.track_id != 0) o.open_flags |= MOVIE_OPEN_TRACK_LIST;
  if (take.Num('M', &n)) o.read_rate = n;
  if (o.read_rate != 0) o.open_flags |= MOVIE_OPEN_THROTTLE_READS;
  if (take.Num('E', &n)) o.read_buffer_size = n;
  if (o.read_buffer_size != -1) o.open_flags |= MOVIE_OPEN_READ_BUFFER_SIZE;
  if (take.Num('U', &n)) o.disabled_keys = n;
  if (take.Num('I', &n)) {
    o.always_on_top = n / 100;
    o.window_style = n % 100;
  }

  if (take.Flag('Z')) o.use_wave_out = true;
  if (take.Flag('S')) o.show_summary = true;
  if (take.Flag('Q')) o.show_statistics = true;
  if (take.Flag('J')) o.keep_playing_unfocused = true;
  if (take.Flag('R')) {
    o.black_background = true;
    o.window_style = 2;
  }
  if (take.Flag('C')) o.hide_cursor = true;
  if (take.Flag('N')) o.open_flags |= MOVIE_OPEN_SHOW_ALL_FRAMES;
  if (take.Flag('G')) o.open_flags |= MOVIE_OPEN_SKIP_PREFILL;
  if (take.Flag('P')) o.open_flags |= MOVIE_OPEN_LOAD_ALL;
  if (take.Flag('K')) o.open_flags |= MOVIE_OPEN_NO_BACKGROUND_READ;

  // /A: a negative value would reach the flag bits above the scale mode; it is ignored.
  if (take.Num('A', &n) && n >= 0) {
    if (n / 1000 == 1) {
      o.open_flags |= MOVIE_OPEN_DECODE_ALPHA;
      o.extra_copy_flags |= COPY_USE_ALPHA | MOVIE_OPEN_DECODE_ALPHA;
      n %= 1000;
    }
    if (n / 100 == 1) {
      o.open_flags |= MOVIE_OPEN_LUMA_ONLY;
      n %= 100;
    }
    o.open_flags = (o.open_flags & ~MOVIE_SCALE_MASK) | uint32_t(std::min(n, 7)) << MOVIE_SCALE_SHIFT;
  }

  if (take.Num('X', &n)) o.x = n;
  if (take.Num('Y', &n)) o.y = n;
  if (take.Fraction('W', &num, &den)) {
    o.width_num = num;
    o.width_den = den;
  }
  if (take.Fraction('H', &num, &den)) {
    o.height_num = num;
    o.height_den = den;
  }

  // /D: sizes 1-13 and depth codes 0-6; anything else is ignored.
  if (take.Num('D', &n) && n >= 0 && n % 100 >= 1 && n % 100 <= 13 && n / 100 <= 6) {
    const uint32_t* size = kModeSizes[n % 100];
    o.display_mode = {size[0], size[1], kModeDepths[n / 100]};
    o.screen_width = size[0];
    o.screen_height = size[1];
    o.surface_open_flags |= SURFACE_CHANGE_MODE;
  }

  // /B: styles 0-10 (0 = the first that works); anything else is ignored.
  bool has_style = take.Num('B', &n);
  if (saver.is_saver()) {
    o.loop_count = 0;
    if (saver.full_screen()) {
      o.black_background = true;
      o.window_style = 2;
      o.hide_cursor = true;
    }
    o.surface_open_flags = (o.surface_open_flags & ~SURFACE_STYLE_MASK) | 2;
  } else if (has_style && n >= 0 && n <= 10) {
    o.surface_open_flags |= uint32_t(n);
  }

  return ParseOutcome{take.glued()};
}

bool NeedsHelp(const std::string& text, const ParseOutcome& outcome) {
  if (outcome.glued_leftover || FindSwitch(text) != npos) return true;
  std::string rest = text;
  Trim(rest);
  return rest.empty();
}

uint32_t ComputeOutputSize(int32_t n, int32_t d, uint32_t m, uint32_t s, uint32_t b, uint32_t* flags) {
  if (n == 0 || d == 0) return m;
  uint64_t r;
  if (n < 0) {
    if (n == -1 && d == 1)
      r = s;
    else
      r = uint64_t(m) * uint64_t(-int64_t(n)) / uint32_t(d);
  } else {
    r = d > 0 ? uint64_t(n / d) : 0;
  }
  // A size below one pixel or beyond any surface is no stretch at all.
  if (r == 0 || r > 0x7FFFFFFF) return m;

  if (m != 0 && r != m && r % m == 0) {
    *flags |= b * 8;
    return uint32_t(r);
  }
  if (r == m) return uint32_t(r);
  if (m % r == 0) {
    *flags |= b * 2;
    return uint32_t(r);
  }
  *flags |= r > m ? b * 4 : b;
  return uint32_t(r);
}

void SetBeforeOpenSettings(const PlayerOptions& o) {
  if (o.rate_num != -1 && o.rate_den != -1) PendingFrameRate = {o.rate_num, uint32_t(o.rate_den)};
  if (o.track_id != 0) {
    uint32_t id = uint32_t(o.track_id);  // -1 (a preview) matches no track
    SetPendingTrackIds(&id, 1);
  }
  if (o.read_rate > 0) PendingReadRate = o.read_rate;
  if (o.read_buffer_size >= 0) PendingReadBufferSize = o.read_buffer_size;
}

OutputPlan PlanOutputSize(const PlayerOptions& o, uint32_t mw, uint32_t mh, uint32_t movie_flags) {
  OutputPlan p;
  p.movie_width = mw;
  p.movie_height = mh;
  p.movie_flags = movie_flags;
  // Every file starts without the previous file's stretching.
  p.surface_open_flags = o.surface_open_flags & ~SURFACE_STRETCH_MASK;
  p.width = ComputeOutputSize(o.width_num, o.width_den, mw, o.screen_width, STRETCH_WIDTH_DOWN_ANY,
                              &p.surface_open_flags);
  p.height = ComputeOutputSize(o.height_num, o.height_den, mh, o.screen_height, STRETCH_HEIGHT_DOWN_ANY,
                               &p.surface_open_flags);

  if ((movie_flags & MOVIE_SCALE_MASK) == 0) {
    uint32_t mode = 0;
    bool w2 = uint64_t(p.width) == 2 * uint64_t(mw), h2 = uint64_t(p.height) == 2 * uint64_t(mh);
    if (p.width == mw && h2)
      mode = 1;
    else if (w2 && p.height == mh)
      mode = 3;
    else if (w2 && h2)
      mode = 4;
    if (mode != 0 && mw != 0 && mh != 0) {
      if (mode != 3) p.movie_height = mh * 2;
      if (mode != 1) p.movie_width = mw * 2;
      p.movie_flags |= mode << MOVIE_SCALE_SHIFT;
      p.surface_open_flags &= ~SURFACE_STRETCH_MASK;
    }
  }
  return p;
}

}  // namespace vornplay
