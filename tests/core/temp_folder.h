// A fresh folder under /tmp for one test, removed with everything in it afterwards.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

class TempFolder {
 public:
  TempFolder() {
    char tmpl[] = "/tmp/jexcoreXXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
  }
  ~TempFolder() {
    if (path_.empty()) return;
    chmod(path_.c_str(), 0700);  // a test may have taken its own rights away
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // Empty when no folder could be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
