// Recognising Vorn and Flimber files, also a movie appended to a player executable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jexvideo {

enum class FileKind : int { kOther = 0, kVorn = 1, kFlimber = 2, kOldVorn = 16 };

// What identification reads from the disk; tests inject their own.
class FileProbe {
 public:
  virtual ~FileProbe() = default;
  // True for an existing regular file (FIFOs and devices are never opened).
  virtual bool IsRegularFile(const std::string& path) = 0;
  // True when anything (a file, a folder, a device) has the name.
  virtual bool Exists(const std::string& path) = 0;
  // The four bytes at the offset of a regular file, or nothing.
  virtual std::optional<std::string> ReadMagic(const std::string& path, uint64_t offset) = 0;
  // ":" offset and stored switches of a player with a movie appended, or nothing.
  struct Embedded {
    uint64_t offset = 0;
    std::string switches;
  };
  virtual std::optional<Embedded> FindEmbedded(const std::string& path) = 0;
};

// The probe over the real file system.
FileProbe& DiskProbe();

struct Identification {
  FileKind kind = FileKind::kOther;
  uint64_t movie_offset = 0;  // inside a player executable, else 0
  std::string switches;       // stored with such a movie: control bytes dropped, at most 255
};

inline constexpr char kOldVornMessage[] =
    "This Vorn file uses an old or beta Vorn file format - please re-Vorn the original video file.";
inline constexpr size_t kStoredSwitchesLimit = 255;

// `name` is relative to `folder` unless it starts with "/". With `read_executables`, a player
// with an appended movie is recognised by its content. kOldVorn: the caller reports
// kOldVornMessage and stops.
Identification IdentifyVideoFile(const std::string& folder, const std::string& name, bool read_executables,
                                 FileProbe& probe);

// The names of the folder's players that hold a movie of the formats asked for, found by
// content: the executable regular files that identification takes for such a movie inside a
// player. At most kPlayerProbeLimit executables are probed, so that a folder of programs does
// not hold up the listing.
inline constexpr int kPlayerProbeLimit = 256;
std::vector<std::string> PlayersWithMovies(const std::string& folder, FileProbe& probe,
                                           const std::vector<FileKind>& kinds);

// The folder joined with a relative name; an absolute name stays.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace jexvideo
