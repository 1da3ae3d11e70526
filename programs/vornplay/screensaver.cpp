/*
 * Decides from text alone whether the program acts as a screen saver and in which mode. The name
 * is tested first; only then is the command line worth reading, since that step never answers "not
 * a saver".
 */
#include "programs/vornplay/screensaver.h"

namespace vornplay {

bool IsScreenSaverName(std::string_view name) {
  if (!name.empty() && name.back() == '"') name.remove_suffix(1);
  if (name.size() <= 4 || name.size() > 255) return false;
  std::string_view tail = name.substr(name.size() - 3);
  auto lower = [](char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  return lower(tail[0]) == 's' && lower(tail[1]) == 'c' && lower(tail[2]) == 'r';
}

ScreenSaverMode GetScreenSaverMode(std::string_view line) {
  size_t at = line.find_first_of("/-");
  if (at == std::string_view::npos || at + 1 >= line.size()) return {SaverKind::kRun, 0};
  switch (line[at + 1]) {
    case 's':
    case 'S':
      return {SaverKind::kSaver, 0};
    case 'c':
    case 'C':
      return {SaverKind::kConfigure, 0};
    case 'p':
    case 'P': {
      // Whatever stands between the letter and the first digit is skipped, so "/p 1234" and
      // "/p:1234" both give 1234. Without digits d is npos and window stays 0.
      size_t d = line.find_first_of("0123456789", at + 1);
      uint64_t window = 0;
      for (; d < line.size() && line[d] >= '0' && line[d] <= '9'; ++d) {
        // Stops before the next digit could overflow 64 bits.
        if (window > (UINT64_MAX - 9) / 10) return {SaverKind::kPreviewNoWindow, 0};
        window = window * 10 + uint64_t(line[d] - '0');
      }
      if (window == 0) return {SaverKind::kPreviewNoWindow, 0};
      return {SaverKind::kPreview, window};
    }
    default:
      return {SaverKind::kRun, 0};
  }
}

}  // namespace vornplay
