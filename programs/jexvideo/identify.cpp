/*
 * Recognises Vorn and Flimber movies by their first four bytes, not by file extension, and finds
 * them inside player executables too. IdentifyVideoFile can first ask the probe for an appended
 * movie, then reads the four bytes at the offset found, or at 0 for a plain file.
 * PlayersWithMovies runs the same identification over a folder's executables. File contents are
 * read through a FileProbe, while the folder listing goes straight to the file system.
 */
#include "programs/jexvideo/identify.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/file_util.h"
#include "platform/option_block.h"

namespace jexvideo {

namespace {

class Disk final : public FileProbe {
 public:
  bool IsRegularFile(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  bool Exists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }
  std::optional<std::string> ReadMagic(const std::string& path, uint64_t offset) override {
    const int fd = jex::OpenRegularFile(path, O_RDONLY);
    if (fd < 0) return std::nullopt;
    char magic[4];
    const int64_t got = jex::ReadFullAt(fd, magic, sizeof magic, offset);
    ::close(fd);
    // A file that ends before offset plus four bytes gives nothing, just like one that cannot be
    // opened.
    if (got != 4) return std::nullopt;
    return std::string(magic, 4);
  }
  std::optional<Embedded> FindEmbedded(const std::string& path) override {
    if (!IsRegularFile(path)) return std::nullopt;
    jex::Result<jex::EmbeddedMovie> found = jex::FindEmbeddedMovie(path);
    if (!found) return std::nullopt;
    return Embedded{found->movie_offset, found->switches};
  }
};

// Options stored inside an outside file are untrusted: no control bytes, bounded length.
std::string CleanSwitches(const std::string& text) {
  std::string out;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) continue;
    out += c;
    // Only kept bytes count towards the limit, and testing after the append stops at exactly 255.
    if (out.size() == kStoredSwitchesLimit) break;
  }
  return out;
}

}  // namespace

FileProbe& DiskProbe() {
  static Disk disk;
  return disk;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (name.empty() || name[0] == '/' || folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

Identification IdentifyVideoFile(const std::string& folder, const std::string& name, bool read_executables,
                                 FileProbe& probe) {
  Identification id;
  const std::string path = JoinPath(folder, name);
  if (read_executables) {
    if (std::optional<FileProbe::Embedded> e = probe.FindEmbedded(path)) {
      id.movie_offset = e->offset;
      id.switches = CleanSwitches(e->switches);
    }
  }
  std::optional<std::string> magic = probe.ReadMagic(path, id.movie_offset);
  // The result may already carry an offset and switches here while its kind is still kOther, so a
  // nonzero offset alone does not prove a known movie.
  if (!magic || magic->size() != 4) return id;
  const std::string& m = *magic;
  if (m.compare(0, 3, "VRN") == 0) {
    const char r = m[3];
    // This range must be tested first because the next one contains it: "VRNg" gives kVorn, "VRNb"
    // and "VRNG" give kOldVorn, and "VRN1" stays kOther.
    if (r >= 'f' && r <= 'i')
      id.kind = FileKind::kVorn;
    else if ((r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z'))
      id.kind = FileKind::kOldVorn;
  } else if (m == "FLM2" || m == "FLM4") {
    id.kind = FileKind::kFlimber;
  }
  return id;
}

std::vector<std::string> PlayersWithMovies(const std::string& folder, FileProbe& probe,
                                           const std::vector<FileKind>& kinds) {
  std::vector<std::string> out;
  if (kinds.empty()) return out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  // A folder of programs (a bin folder) is no folder of movies: the probes stop there.
  int probes = kPlayerProbeLimit;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = JoinPath(folder, name);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
      continue;
    // Files skipped above use up no probe. The 257th executable finds the counter at 0 and ends
    // the loop, with the folder still closed below.
    if (probes-- == 0) break;
    const Identification id = IdentifyVideoFile(folder, name, true, probe);
    // The offset test leaves out a plain movie file that merely has an execute bit set.
    if (id.movie_offset != 0 && std::find(kinds.begin(), kinds.end(), id.kind) != kinds.end()) out.push_back(name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace jexvideo
