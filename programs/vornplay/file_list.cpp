/*
 * Hands out the names of the option text one by one, works out which form each has, and opens a
 * parsed name at its movie's first byte. FileList gives a token, ParseMovieName turns it into a
 * MovieName, and MovieHandle::Open takes that. FileList also decides whether the loop count
 * repeats the whole list or a single file.
 */
#include "programs/vornplay/file_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "core/switches.h"
#include "platform/file_util.h"

namespace vornplay {
namespace {

// Reads a decimal offset from s (all of it digits, at least one); false when s is not one.
bool ParseOffset(const std::string& s, uint64_t* value, bool* overflow) {
  if (s.empty()) return false;
  uint64_t v = 0;
  *overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // Tested before the multiply: a v up to 1844674407370955160 can take one more digit, even 9,
    // without wrapping. The loop still runs on, so a later non-digit rejects the text.
    if (v > (UINT64_MAX - 9) / 10) *overflow = true;
    v = v * 10 + uint64_t(c - '0');
  }
  *value = v;
  return true;
}

}  // namespace

MovieName ParseMovieName(const std::string& token) {
  MovieName name;
  uint64_t offset = 0;
  bool overflow = false;
  if (token.size() > 1 && token[0] == ':' && ParseOffset(token.substr(1), &offset, &overflow)) {
    name.form = NameForm::kEmbedded;
    name.path = kOwnExecutable;
    name.offset = offset;
    name.bad_offset = overflow;
    return name;
  }
  size_t bar = token.rfind('|');
  // The last bar splits, so "a|b|100" is file "a|b" at byte 100, while "|100" and "a|x" fall
  // through to a plain file name.
  if (bar != std::string::npos && bar > 0 && ParseOffset(token.substr(bar + 1), &offset, &overflow)) {
    name.form = NameForm::kOffset;
    name.path = token.substr(0, bar);
    name.offset = offset;
    name.bad_offset = overflow;
    return name;
  }
  name.path = token;
  if (HasExtension(name.path) == std::string::npos) name.path += ".vrn";
  return name;
}

const char* OpenErrorText(NameForm form) {
  return form == NameForm::kEmbedded ? "Error opening EXE file." : "Error opening file.";
}

MovieHandle& MovieHandle::operator=(MovieHandle&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

MovieHandle::~MovieHandle() { Close(); }

void MovieHandle::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

jex::Result<MovieHandle> MovieHandle::Open(const MovieName& name) {
  jex::Status failed = jex::Status::Fail(OpenErrorText(name.form));
  if (name.bad_offset) return failed;
  MovieHandle h;
  h.fd_ = jex::OpenRegularFile(name.path, O_RDONLY);
  if (h.fd_ < 0) return failed;
  struct stat st;
  // At least one byte must lie past the offset, so an empty file fails even at offset 0; h closes
  // the descriptor on failure.
  if (fstat(h.fd_, &st) != 0 || !S_ISREG(st.st_mode) || name.offset >= uint64_t(st.st_size)) return failed;
  if (lseek(h.fd_, off_t(name.offset), SEEK_SET) != off_t(name.offset)) return failed;
  posix_fadvise(h.fd_, off_t(name.offset), 0, POSIX_FADV_SEQUENTIAL);
  return h;
}

bool LauncherIsInstalled(const std::string& program_path) {
  size_t slash = program_path.rfind('/');
  std::string launcher = (slash == std::string::npos ? std::string() : program_path.substr(0, slash + 1)) + "jexvideo";
  struct stat st;
  return stat(launcher.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

FileList::FileList(std::string text, int32_t loop_count) : text_(std::move(text)), copy_(text_) {
  file_loops_ = loop_count;
  // Looked at before the first name is taken: more than one name makes a list.
  std::string probe = text_, first;
  GetAndRemoveFirstQuoted(first, probe);
  // With two names and a count of 3 the list runs three rounds and each file gets count 1; a lone
  // name gets count 3 in one round.
  if (!first.empty() && !probe.empty()) {
    list_mode_ = true;
    list_loops_ = loop_count;
    file_loops_ = 1;
  }
}

bool FileList::Next(std::string* name) {
  name->clear();
  if (!HasMore()) return false;
  GetAndRemoveFirstQuoted(*name, text_);
  return true;
}

bool FileList::HasMore() const {
  std::string rest = text_;
  Trim(rest);
  return !rest.empty();
}

bool FileList::NextRound() {
  // A count of 3 gives true, true, false: three rounds. The count then rests at 0, which means for
  // ever, so the first false must be the last call.
  if (list_loops_ != 0) {  // 0 repeats the list for ever
    --list_loops_;
    if (list_loops_ == 0) return false;
  }
  text_ = copy_;
  return true;
}

}  // namespace vornplay
