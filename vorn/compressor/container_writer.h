// Output and input files of the compressor: a buffered writer on a unique temporary file beside
// the target, the final move into place, and a bounds-checked reader for re-mixing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A buffered random-access writer. Every failure latches the error flag; later writes do nothing.
class ContainerFile {
 public:
  // Creates a new file beside `target` (O_EXCL, never following a link): "<target>.tmp", or
  // "<target>.<n>.tmp" when that exists. Returns null and leaves `temporary` empty on failure.
  static ContainerFile* CreateBeside(const std::string& target, size_t buffer_size,
                                     std::string* temporary);
  ~ContainerFile();
  ContainerFile(const ContainerFile&) = delete;
  ContainerFile& operator=(const ContainerFile&) = delete;

  void Write(const void* data, size_t n);
  void WriteU32(uint32_t v);
  void Seek(uint64_t position);
  uint64_t Position() const { return position_; }
  uint64_t Size() const;
  // Writes the buffer out; with `hard` also asks the disk to keep it (fsync).
  bool Flush(bool hard);
  // Flushes, syncs and closes; false when anything failed since creation.
  bool Close();
  bool error() const { return error_; }

 private:
  ContainerFile(int fd, size_t buffer_size);
  bool WriteOut();

  int fd_;
  unsigned char* buffer_;
  size_t capacity_;
  uint64_t buffer_start_ = 0;  // file offset of buffer_[0]
  size_t buffered_ = 0;        // bytes of buffer_ holding data
  uint64_t position_ = 0;
  uint64_t file_end_ = 0;  // size of what reached the file
  bool error_ = false;
};

// Moves the finished `temporary` over `target` in one step, with the permission bits of the
// file it replaces, and makes the move durable (fsync of the folder). A target that nobody may
// write (made read-only by its user) is not replaced. On failure the target is untouched, the
// result stays under the temporary name and *report holds the text that says so.
bool ReplaceFile(const std::string& temporary, const std::string& target, std::string* report);
// Removes a file; failures are ignored.
void RemoveFile(const std::string& name);

// Read-only input with explicit bounds.
class InputFile {
 public:
  static InputFile* Open(const std::string& name);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  uint64_t Size() const { return size_; }
  // Reads exactly n bytes at offset; false when they are not all inside the file.
  bool ReadAt(uint64_t offset, void* out, size_t n);

 private:
  InputFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  uint64_t size_;
};

// The little-endian words of the container.
inline void PutU32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}
inline uint32_t GetU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
