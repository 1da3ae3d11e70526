// The list of names in the option text and the forms a name can take.
#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"

namespace vornplay {

enum class NameForm {
  kFile,      // a movie file; ".vrn" is added when the name has no extension
  kEmbedded,  // ":" and an offset: the player's own executable at that byte
  kOffset,    // a name, "|" and an offset: that file at that byte
};

struct MovieName {
  NameForm form = NameForm::kFile;
  std::string path;     // the file to open (the player's own for kEmbedded)
  uint64_t offset = 0;  // where the movie starts
  bool bad_offset = false;  // the offset does not fit 64 bits
};

// The player's own executable, which the ":" form opens.
inline constexpr char kOwnExecutable[] = "/proc/self/exe";

// Recognises the form of one name token.
MovieName ParseMovieName(const std::string& token);

// The error text for a file of the ":" or "|" form that cannot be opened.
const char* OpenErrorText(NameForm form);

// A file opened for a ":" or "|" name, positioned at the movie; closed with the object.
class MovieHandle {
 public:
  MovieHandle() = default;
  MovieHandle(MovieHandle&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  MovieHandle& operator=(MovieHandle&& o) noexcept;
  ~MovieHandle();
  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void Close();

  // Opens the file of the name for reading and positions it at the offset, which must lie
  // inside the file. Fails with the form's error text.
  static jex::Result<MovieHandle> Open(const MovieName& name);

 private:
  int fd_ = -1;
};

// True when the front end's executable ("jexvideo") lies in the player's own folder.
bool LauncherIsInstalled(const std::string& program_path);

// The names of the option text, taken one by one; a round can start again from the copy.
class FileList {
 public:
  explicit FileList(std::string text, int32_t loop_count);

  // The next name, or false when the text holds no more.
  bool Next(std::string* name);
  bool HasMore() const;
  // A quit request: no more names and no further round.
  void Quit() {
    text_.clear();
    list_loops_ = 1;
  }
  // Counts a round down; true when another round starts (the names are restored).
  bool NextRound();

  bool list_mode() const { return list_mode_; }
  // The loop count each file plays with: 1 in list mode, else the /L count.
  int32_t file_loop_count() const { return file_loops_; }

 private:
  std::string text_;
  std::string copy_;
  bool list_mode_ = false;
  int32_t list_loops_ = 1;
  int32_t file_loops_ = 1;
};

}  // namespace vornplay
