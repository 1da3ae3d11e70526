// Writes jexvideo's icon as PNG files in the folder layout of an icon theme:
//   jex_write_icon FOLDER SIZE...   writes FOLDER/<SIZE>x<SIZE>/apps/jexvideo.png
#include <QDir>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "platform/qt/icons.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: jex_write_icon FOLDER SIZE...\n");
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    char* end = nullptr;
    const long size = std::strtol(argv[i], &end, 10);
    if (*end || size < 8 || size > 1024) {
      std::fprintf(stderr, "jex_write_icon: not a size: %s\n", argv[i]);
      return 2;
    }
    const QString dir = QString("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
    const QString file = dir + "/jexvideo.png";
    if (!QDir().mkpath(dir) || !jex::qt::IconImage(jex::qt::SuiteIcon::kJexVid, int(size)).save(file, "PNG")) {
      std::fprintf(stderr, "jex_write_icon: cannot write %s\n", file.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
