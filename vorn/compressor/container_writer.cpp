/*
 * Collects output in one contiguous run of bytes and sends it to disk at its own offset, so a
 * caller may seek back and patch earlier data. A write or seek that doesn't continue the run
 * pushes it out first. CreateBeside makes the temporary file and ReplaceFile moves it over the
 * target; Close has to come between them, since until then bytes may still sit in the buffer.
 * InputFile is the reading side and checks ranges against the size taken at opening.
 */
#include "vorn/compressor/container_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "platform/file_util.h"

ContainerFile::ContainerFile(int fd, size_t buffer_size)
    : fd_(fd), buffer_(new (std::nothrow) unsigned char[buffer_size]), capacity_(buffer_size) {
  if (!buffer_) error_ = true;
}

ContainerFile::~ContainerFile() {
  if (fd_ >= 0) ::close(fd_);
  delete[] buffer_;
}

ContainerFile* ContainerFile::CreateBeside(const std::string& target, size_t buffer_size,
                                           std::string* temporary) {
  temporary->clear();
  if (target.empty()) return nullptr;
  // Creating with O_EXCL is itself the test for a free name, so two processes can't get the same
  // one. For "a.vorn" the tries are "a.vorn.tmp", "a.vorn.1.tmp" and so on.
  for (int n = 0; n < 1000; ++n) {
    std::string name = n == 0 ? target + ".tmp" : target + "." + std::to_string(n) + ".tmp";
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    // With a capacity of 0, Write would copy nothing and loop for ever, hence at least one byte.
    auto* f = new (std::nothrow) ContainerFile(fd, buffer_size == 0 ? 1 : buffer_size);
    if (!f || f->error_) {
      delete f;
      // When the object exists, its destructor has closed fd already; a second close could hit
      // another file.
      if (!f) ::close(fd);
      ::unlink(name.c_str());
      return nullptr;
    }
    *temporary = name;
    return f;
  }
  return nullptr;
}

bool ContainerFile::WriteOut() {
  if (buffered_ == 0) return true;
  if (jex::WriteFullAt(fd_, buffer_, buffered_, buffer_start_) != buffered_) {
    error_ = true;
    buffered_ = 0;
    return false;
  }
  file_end_ = std::max(file_end_, buffer_start_ + buffered_);
  buffer_start_ += buffered_;
  buffered_ = 0;
  return true;
}

void ContainerFile::Write(const void* data, size_t n) {
  if (error_) return;
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    // With a capacity of 4 and 3 bytes buffered, a write of 6 copies 1, empties the buffer, copies
    // 4, empties it again and leaves 1 buffered.
    if (buffered_ == capacity_ || position_ != buffer_start_ + buffered_) {
      if (!WriteOut()) return;
      buffer_start_ = position_;
    }
    size_t k = std::min(n, capacity_ - buffered_);
    memcpy(buffer_ + buffered_, p, k);
    buffered_ += k;
    position_ += k;
    p += k;
    n -= k;
  }
}

void ContainerFile::WriteU32(uint32_t v) {
  unsigned char b[4];
  PutU32(b, v);
  Write(b, 4);
}

void ContainerFile::Seek(uint64_t position) {
  if (error_) return;
  if (buffered_ && position != buffer_start_ + buffered_) {
    if (!WriteOut()) return;
  }
  if (!buffered_) buffer_start_ = position;
  position_ = position;
}

// After a seek back the buffered run may end before file_end_, hence the larger of the two.
uint64_t ContainerFile::Size() const { return std::max(file_end_, buffer_start_ + buffered_); }

bool ContainerFile::Flush(bool hard) {
  if (error_) return false;
  if (buffered_ && !WriteOut()) return false;
  buffer_start_ = position_;
  if (hard && ::fsync(fd_) != 0) error_ = true;
  return !error_;
}

bool ContainerFile::Close() {
  bool ok = Flush(true);
  if (fd_ >= 0) {
    if (::close(fd_) != 0) ok = false;
    fd_ = -1;
  }
  if (!ok) error_ = true;
  return ok;
}

bool ReplaceFile(const std::string& temporary, const std::string& target, std::string* report) {
  const std::string kept = "Vorn couldn't overwrite, '" + target +
                           "', so the new Vorn file is called: '" + temporary + "'.";
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // A rename needs write access to the folder, not to the file, so a mode such as 0444 has to be
    // refused here.
    if ((st.st_mode & 0222) == 0) {
      *report = kept;
      return false;
    }
    // The new file was made with the umask's bits; it takes the replaced file's instead.
    (void)::chmod(temporary.c_str(), st.st_mode & 0777);
  }
  if (jex::MoveReplace(temporary, target).ok()) return true;
  *report = ::lstat(target.c_str(), &st) == 0 ? kept : "Vorn couldn't rename the temporary file.";
  return false;
}

void RemoveFile(const std::string& name) {
  if (!name.empty()) ::unlink(name.c_str());
}

InputFile* InputFile::Open(const std::string& name) {
  // A FIFO or device would block or never end: regular files only.
  int fd = jex::OpenRegularFile(name, O_RDONLY);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return nullptr;
  }
  auto* f = new (std::nothrow) InputFile(fd, static_cast<uint64_t>(st.st_size));
  if (!f) ::close(fd);
  return f;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InputFile::ReadAt(uint64_t offset, void* out, size_t n) {
  // Written as a subtraction because offset + n could wrap: for size 100, offset 90 and n 20, 20 >
  // 10 refuses.
  if (offset > size_ || n > size_ - offset) return false;
  return jex::ReadFullAt(fd_, out, n, offset) == static_cast<int64_t>(n);
}
