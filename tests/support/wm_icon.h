// The icon a window manager reads from a window, as xprop prints it.
#pragma once

#include <QImage>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace jex::test {

// The xprop command that prints the _NET_WM_ICON property of the window named `title` in
// decimal, for WmIcon.
inline std::string XpropIconCommand(const std::string& title) {
  return "xprop -name '" + title + "' -notype -f _NET_WM_ICON 32c _NET_WM_ICON";
}

// The size x size image among the icons of that output ("_NET_WM_ICON = w, h, argb..., w, h,
// argb..."); null when there is none.
inline QImage WmIcon(const std::string& xprop, int size) {
  const size_t eq = xprop.find('=');
  if (eq == std::string::npos) return {};
  std::vector<uint32_t> v;
  std::istringstream in(xprop.substr(eq + 1));
  for (std::string n; std::getline(in, n, ',');) v.push_back(uint32_t(std::strtoul(n.c_str(), nullptr, 10)));
  for (size_t at = 0; at + 2 <= v.size();) {
    const uint64_t w = v[at], h = v[at + 1], n = w * h;
    if (at + 2 + n > v.size()) break;  // xprop cuts long properties
    if (w == uint64_t(size) && h == uint64_t(size)) {
      QImage img(size, size, QImage::Format_ARGB32);
      for (int i = 0; i < size * size; ++i) img.setPixel(i % size, i / size, v[at + 2 + size_t(i)]);
      return img;
    }
    at += 2 + n;
  }
  return {};
}

// Pixels of two ARGB images that differ: in alpha, or by more than 1 in a colour where not
// transparent.
inline int PixelsApart(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
  if (x.size() != y.size()) return x.width() * x.height() + 1;
  int off = 0;
  for (int j = 0; j < x.height(); ++j)
    for (int i = 0; i < x.width(); ++i) {
      const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
      off += qAlpha(p) != qAlpha(q) || (qAlpha(p) && (std::abs(qRed(p) - qRed(q)) > 1 ||
                                                      std::abs(qGreen(p) - qGreen(q)) > 1 ||
                                                      std::abs(qBlue(p) - qBlue(q)) > 1));
    }
  return off;
}

}  // namespace jex::test
