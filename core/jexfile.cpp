/*
 * Buffered file access for bytes, little-endian numbers and single bits, with one buffer that
 * serves either reading or writing. Gets pass through ToReading and puts through ToWriting, which
 * carry the logical position over when the direction changes. Whole bytes move through
 * JexFileGetNB and JexFilePutNB; the bit functions shift them by the bits already used or waiting.
 * Data reaches the file through RawWrite, whose failures stay recorded in the handle until
 * JexFileClose reports them. The record belongs to the caller from open or create until that
 * close.
 */
#include "core/jexfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "core/alloc.h"
#include "platform/file_util.h"

namespace {

// Marks a size not yet measured and a seek that failed.
constexpr uint64_t kUnknown = ~uint64_t{0};
constexpr uint64_t kFiletimeEpoch = 11644473600ull;  // seconds from 1601 to 1970

}  // namespace

struct JexFile {
  int fd = -1;
  uint32_t write_error = 0;
  std::string name;
  unsigned char* buffer = nullptr;
  // The wanted buffer size; 0 means unbuffered.
  uint32_t capacity = 0;
  // While reading, the number of bytes the last fill delivered; while writing, the fill level at
  // which the buffer is spilled.
  uint32_t limit = 0;
  uint32_t bufpos = 0;
  // The descriptor's own position: the end of the buffered bytes while reading, the place where
  // the buffer will go while writing.
  uint64_t offset = 0;
  uint64_t cached_size = kUnknown;
  // Bits already used of the byte in bitbuf while reading, bits waiting in it while writing; 0
  // means byte aligned.
  uint32_t pending = 0;
  uint32_t bitbuf = 0;
  uint32_t writing = 0;
  bool seekable = true;
  bool eof_seen = false;  // a read came back short (what tells the end of a pipe)
};

namespace {

uint64_t SeekTo(int fd, uint64_t pos, int whence) {
  const off_t r = ::lseek(fd, static_cast<off_t>(pos), whence);
  return r < 0 ? kUnknown : static_cast<uint64_t>(r);
}

uint32_t RawRead(JexFile* f, void* dest, uint32_t n) {
  const int64_t got = jex::ReadFull(f->fd, dest, n);
  // An error counts as a short read too, so loops that wait for the end of a pipe also stop on it.
  if (got < static_cast<int64_t>(n)) f->eof_seen = true;
  if (got <= 0) return 0;
  f->offset += static_cast<uint64_t>(got);
  return static_cast<uint32_t>(got);
}

uint32_t RawWrite(JexFile* f, const void* src, uint32_t n) {
  const size_t done = jex::WriteFull(f->fd, src, n);
  // Never reset, so one short write makes every later flush in writing mode and the close report
  // failure.
  if (done < n) f->write_error = 1;
  f->offset += done;
  // The size grows with what reaches the file, never with a move past the end.
  if (f->cached_size != kUnknown && f->offset != kUnknown && f->offset > f->cached_size) f->cached_size = f->offset;
  return static_cast<uint32_t>(done);
}

void MakeBuffer(JexFile* f) {
  // The buffer is made on first use. If there is no memory for it, all three sizes become 0 and
  // the file simply works unbuffered.
  if (f->buffer || f->capacity == 0) return;
  f->buffer = static_cast<unsigned char*>(AlignedAlloc(f->capacity));
  if (!f->buffer) f->capacity = f->limit = f->bufpos = 0;
}

// Takes over fd and closes it when there is no memory for the record.
JexFile* MakeRecord(int fd, int32_t buffer_size, const char* name, bool writing) {
  void* mem = AlignedAlloc(sizeof(JexFile));
  if (!mem) {
    ::close(fd);
    return nullptr;
  }
  auto* f = new (mem) JexFile();
  f->fd = fd;
  f->name = name;
  // Only the magnitude counts, so -4096 gives a buffer of 4096. The 64-bit step is needed because
  // the lowest int32_t has no positive counterpart.
  const int64_t magnitude = buffer_size < 0 ? -static_cast<int64_t>(buffer_size) : buffer_size;
  f->capacity = static_cast<uint32_t>(magnitude);
  f->limit = f->capacity;
  // For reading, bufpos equal to limit means an empty buffer, so the first get fills it.
  f->bufpos = writing ? 0 : f->capacity;
  f->writing = writing ? 1 : 0;
  f->seekable = ::lseek(fd, 0, SEEK_CUR) >= 0;
  (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return f;
}

// A folder is no file to write (devices such as /dev/full are).
bool IsUsable(int fd) {
  struct stat st{};
  return ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
}

JexFile* CreateWithFlags(int32_t buffer_size, const char* name, int flags) {
  if (!name) return nullptr;
  const int fd = ::open(name, flags | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  if (!IsUsable(fd)) {
    ::close(fd);
    return nullptr;
  }
  return MakeRecord(fd, buffer_size, name, true);
}

// Writes the waiting bits of a writing record as one byte padded with zero bits.
void PadBits(JexFile* f) {
  if (f->writing && f->pending) {
    const unsigned char b = static_cast<unsigned char>(f->bitbuf);
    f->pending = 0;
    f->bitbuf = 0;
    (void)JexFilePutNB(f, &b, 1);
  }
}

// Every get starts in reading mode: waiting bits are padded out and the buffer written.
void ToReading(JexFile* f) {
  if (!f->writing) return;
  // Taken before the flush, because waiting bits are not part of the position. With 10 bytes and 3
  // bits written, p is 10 and the flush ends at 11; the seek back makes the padded byte the first
  // one read.
  const uint64_t p = JexFileGetPos(f);
  (void)JexFileFlush(f, 0);
  f->writing = 0;
  f->bufpos = f->limit;
  (void)JexFileSetPos(f, p);
}

// Every put starts in writing mode, buffered or not, so that the bit state always means
// bits waiting to be written and is never dropped (a partly read byte is written over).
void ToWriting(JexFile* f) {
  MakeBuffer(f);
  if (f->writing) return;
  // While reading, the descriptor is ahead of the caller: after a fill of 4096 with 100 bytes
  // used, p is 100. The fields are switched to writing first, so that JexFileSetPos sees 4096 as
  // the current position and seeks back.
  const uint64_t p = JexFileGetPos(f);
  f->bufpos = 0;
  f->pending = 0;
  f->bitbuf = 0;
  f->writing = 1;
  // The spill size is the whole buffer again, whatever the last fill delivered.
  f->limit = f->capacity;
  (void)JexFileSetPos(f, p);
}

}  // namespace

extern "C" {

JexFile* JexFileOpen(int32_t buffer_size, const char* name, uint32_t mode) {
  if (!name) return nullptr;
  int flags;
  if (mode == JEXFILE_READ) {
    flags = O_RDONLY;
  } else if (mode == JEXFILE_READWRITE) {
    flags = O_RDWR;
  } else {
    return nullptr;
  }
  // Regular files only: a read from a FIFO or a device can wait for ever.
  const int fd = jex::OpenRegularFile(name, flags);
  if (fd < 0) return nullptr;
  return MakeRecord(fd, buffer_size, name, false);
}

JexFile* JexFileCreate(int32_t buffer_size, const char* name) {
  return CreateWithFlags(buffer_size, name, O_RDWR | O_CREAT | O_TRUNC);
}

JexFile* JexFileCreateWithRead(int32_t buffer_size, const char* name) {
  return CreateWithFlags(buffer_size, name, O_RDWR | O_CREAT | O_TRUNC);
}

JexFile* JexFileCreateCore(int32_t buffer_size, const char* name, uint32_t /*share_read*/) {
  return CreateWithFlags(buffer_size, name, O_RDWR | O_CREAT | O_TRUNC);
}

int32_t JexFileClose(JexFile* f) {
  if (!f) return 0;
  // Flushed while the descriptor is still open. The result covers failures of earlier writes as
  // well, and the record is freed even when it is -1.
  const bool flushed = JexFileFlush(f, 0) == 0;
  const bool closed = ::close(f->fd) == 0;
  const bool ok = flushed && closed && !f->write_error;
  AlignedFree(f->buffer);
  f->~JexFile();
  AlignedFree(f);
  return ok ? 0 : -1;
}

uint32_t JexFileWriteError(JexFile* f) { return f ? f->write_error : 0; }

uint32_t JexFileBitPos(JexFile* f) { return f ? f->pending : 0; }

uint64_t JexFileGetPos(JexFile* f) {
  if (!f) return 0;
  if (f->writing && f->bufpos <= f->limit) return f->offset + f->bufpos;
  // The unread rest of the buffer is taken off, and a partly read byte still counts as unread.
  // With offset 4096, limit 4096, bufpos 10 and bits pending, the position is 9.
  return f->offset - (f->limit - f->bufpos) - (f->pending ? 1 : 0);
}

uint64_t JexFileSize(JexFile* f) {
  if (!f) return 0;
  // Measured once and then kept up by RawWrite, so growth through another handle is not noticed.
  // The descriptor is put back where it was.
  if (f->cached_size == kUnknown) {
    const uint64_t here = SeekTo(f->fd, 0, SEEK_CUR);
    if (here != kUnknown) {
      f->cached_size = SeekTo(f->fd, 0, SEEK_END);
      (void)SeekTo(f->fd, here, SEEK_SET);
    }
  }
  const uint64_t pos = JexFileGetPos(f);
  if (f->cached_size == kUnknown) return pos;
  // Bytes still in the write buffer lie beyond the measured size, so the position wins when it is
  // larger.
  return f->cached_size > pos ? f->cached_size : pos;
}

// Returns the position before the move, not the new one.
uint64_t JexFileSetPos(JexFile* f, uint64_t p) {
  if (!f) return 0;
  const uint64_t c = JexFileGetPos(f);
  if (p == c) return c;
  if (f->writing) {
    (void)JexFileFlush(f, 0);
  } else {
    // The buffer covers the limit bytes before offset. With offset 8192 and limit 4096, going to
    // 5000 just sets bufpos to 904. The bufpos test comes first because a buffer never filled also
    // has a limit.
    if (f->bufpos < f->limit && f->offset - f->limit <= p && p < f->offset) {
      f->bufpos = static_cast<uint32_t>(p - (f->offset - f->limit));
      return c;
    }
    // Empty the buffer; a zero-byte fill must not leave the file unbuffered for good.
    f->limit = f->bufpos = f->capacity;
  }
  f->offset = SeekTo(f->fd, p, SEEK_SET);
  f->pending = 0;
  return c;
}

uint32_t JexFileIsInBuffer(JexFile* f, uint64_t p) {
  if (!f) return 0;
  return !f->writing && f->bufpos < f->limit && f->offset - f->limit <= p && p < f->offset;
}

uint32_t JexFileAtEnd(JexFile* f) {
  if (!f) return 1;
  // A pipe has no size to compare with: it is at its end once a read came back short and the
  // buffer is used up.
  if (!f->seekable) return f->eof_seen && (f->writing || f->bufpos >= f->limit);
  return JexFileGetPos(f) >= JexFileSize(f);
}

void JexFileByteAlign(JexFile* f) {
  if (!f) return;
  PadBits(f);
  // While reading, this skips the unused bits, and the position moves on to the next byte.
  f->pending = 0;
}

void JexFileAlign(JexFile* f, uint32_t n) {
  if (!f) return;
  JexFileByteAlign(f);
  if (n == 0) return;
  const uint64_t p = JexFileGetPos(f);
  const uint64_t r = p % n;
  if (r == 0) return;
  // Any n works, not just powers of two. From 10 with n 8 the target is 16; if the file has only
  // 12 bytes, the position goes to 12 and four zero bytes are written.
  const uint64_t t = p + n - r;
  const uint64_t size = JexFileSize(f);
  if (t <= size) {
    (void)JexFileSetPos(f, t);
    return;
  }
  (void)JexFileSetPos(f, size);
  for (uint64_t left = t - size; left > 0; --left) {
    if (f->writing && f->buffer && f->pending == 0 && f->bufpos < f->limit) {
      f->buffer[f->bufpos++] = 0;
    } else {
      const unsigned char zero = 0;
      (void)JexFilePut(f, &zero, 1);
    }
  }
}

int32_t JexFileFlush(JexFile* f, uint32_t hard) {
  if (!f || !f->writing) return 0;
  PadBits(f);
  // Read after the padding, which may have added a byte to the buffer.
  const uint32_t n = f->bufpos;
  if (n > 0) {
    (void)RawWrite(f, f->buffer, n);
    f->bufpos = 0;
  }
  if (hard && n > 0 && !jex::SyncFd(f->fd)) f->write_error = 1;
  return f->write_error ? -1 : 0;
}

// Reads whole bytes and ignores the bit state; JexFileGet builds on it and does the shifting.
uint32_t JexFileGetNB(JexFile* f, void* dest, uint32_t n) {
  if (!f || n == 0) return 0;
  ToReading(f);
  MakeBuffer(f);
  auto* out = static_cast<unsigned char*>(dest);
  uint32_t total = 0;
  for (;;) {
    const uint32_t rest = n - total;
    const uint32_t avail = f->limit - f->bufpos;
    const uint32_t take = avail < rest ? avail : rest;
    if (take > 0) {
      std::memcpy(out + total, f->buffer + f->bufpos, take);
      f->bufpos += take;
      total += take;
    }
    if (total == n) return total;
    // The buffer is empty here. A rest smaller than the last fill goes through a new fill, a
    // larger one is read straight into dest. Since a short fill lowers limit, the end of the file
    // leads to the direct read and the loop ends.
    if (n - total < f->limit) {
      f->limit = RawRead(f, f->buffer, f->capacity);
      f->bufpos = 0;
      continue;
    }
    return total + RawRead(f, out + total, n - total);
  }
}

// Counts bytes put in the buffer as written; if they fail to reach the file later, only
// write_error shows it.
uint32_t JexFilePutNB(JexFile* f, const void* src, uint32_t n) {
  if (!f || n == 0) return 0;
  ToWriting(f);
  const auto* in = static_cast<const unsigned char*>(src);
  uint32_t total = 0;
  for (;;) {
    const uint32_t rest = n - total;
    // A large block skips an empty buffer. With limit 8, 20 bytes go out directly; with 5 bytes
    // waiting, 3 fill the buffer, 8 are spilled and the other 17 go out directly.
    if (f->bufpos < f->limit && (f->bufpos > 0 || rest <= f->limit)) {
      const uint32_t room = f->limit - f->bufpos;
      const uint32_t take = room < rest ? room : rest;
      std::memcpy(f->buffer + f->bufpos, in + total, take);
      f->bufpos += take;
      total += take;
      if (total == n) return total;
    }
    if (f->bufpos > 0) {
      (void)RawWrite(f, f->buffer, f->bufpos);
      f->bufpos = 0;
    }
    if (n - total < f->limit) continue;
    return total + RawWrite(f, in + total, n - total);
  }
}

uint32_t JexFileGet(JexFile* f, void* dest, uint32_t n) {
  if (!f) return 0;
  ToReading(f);
  const uint32_t got = JexFileGetNB(f, dest, n);
  if (f->pending == 0 || got == 0) return got;
  const uint32_t k = f->pending;
  auto* p = static_cast<unsigned char*>(dest);
  uint32_t prev = f->bitbuf;
  for (uint32_t i = 0; i < got; ++i) {
    const uint32_t raw = p[i];
    // The low bits of a byte come first. With 3 bits used of 0xE8, a raw 0x05 gives 0x1D | 0xA0,
    // so 0xBD, and 0x05 is kept for the next byte. The number of used bits stays the same.
    p[i] = static_cast<unsigned char>((prev >> k) | (raw << (8 - k)));
    prev = raw;
  }
  f->bitbuf = prev;
  return got;
}

namespace {

uint32_t GetLE(JexFile* f, uint32_t size) {
  ToReading(f);
  // Zeroed so that bytes missing at the end of the file read as 0.
  unsigned char b[4] = {0, 0, 0, 0};
  if (f->buffer && !f->writing && f->pending == 0 && f->bufpos + size <= f->limit) {
    std::memcpy(b, f->buffer + f->bufpos, size);
    f->bufpos += size;
  } else {
    (void)JexFileGet(f, b, size);
  }
  return b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

uint32_t PutLE(JexFile* f, uint32_t value, uint32_t size) {
  const unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                              static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  // Comes before the test below, as it makes the buffer and sets limit for writing.
  ToWriting(f);
  if (f->buffer && f->writing && f->pending == 0 && f->bufpos + size <= f->limit) {
    std::memcpy(f->buffer + f->bufpos, b, size);
    f->bufpos += size;
    return size;
  }
  return JexFilePut(f, b, size);
}

// A shift by 32 would be undefined for a 32-bit value, hence the separate case.
uint32_t Mask(uint32_t d) { return d >= 32 ? ~0u : (1u << d) - 1; }

}  // namespace

uint32_t JexFileGet8(JexFile* f) { return f ? GetLE(f, 1) : 0; }
uint32_t JexFileGet16(JexFile* f) { return f ? GetLE(f, 2) : 0; }
uint32_t JexFileGet32(JexFile* f) { return f ? GetLE(f, 4) : 0; }

uint32_t JexFileGetBits(JexFile* f, uint32_t n) {
  if (!f || n == 0) return 0;
  ToReading(f);
  // Brings any count into 1 to 32: 33 becomes 1 and 64 becomes 32.
  n = ((n - 1) % 32) + 1;
  if (n == 32) return JexFileGet32(f);
  uint32_t value = 0, taken = 0;
  if (n >= 24) {
    value = GetLE(f, 3);
    taken = 24;
  } else if (n >= 16) {
    value = JexFileGet16(f);
    taken = 16;
  } else if (n >= 8) {
    value = JexFileGet8(f);
    taken = 8;
  }
  // Whole bytes gave the low part, up to 7 bits remain. For n 13 with 6 bits used, 8 bits come
  // first; then 5 are needed and 2 are left, so another byte is read and 3 of its bits are used.
  const uint32_t d = n - taken;
  if (d == 0) return value;
  const uint32_t k = f->pending;
  const uint32_t avail = k > 0 ? 8 - k : 0;
  const uint32_t e = k > 0 ? (f->bitbuf & 0xFF) >> k : 0;
  uint32_t field;
  if (d > avail) {
    unsigned char g = 0;
    if (JexFileGetNB(f, &g, 1) == 1) {
      f->bitbuf = g;
      f->pending = (k + d) % 8;
    } else {
      // Past the end: zero bits, and the position stays at the end of the data.
      f->bitbuf = 0;
      f->pending = 0;
    }
    field = (e | (uint32_t{g} << avail)) & Mask(d);
  } else {
    f->pending = k + d;
    // A byte used up exactly goes back to aligned, otherwise the position would still count it as
    // unread.
    if (f->pending == 8) f->pending = f->bitbuf = 0;
    field = e & Mask(d);
  }
  return value | (field << taken);
}

uint32_t JexFilePut(JexFile* f, const void* src, uint32_t n) {
  if (!f) return 0;
  if (n > 0) ToWriting(f);
  if (f->pending == 0) return JexFilePutNB(f, src, n);
  const uint32_t k = f->pending;
  const auto* p = static_cast<const unsigned char*>(src);
  uint32_t total = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // Each byte is shifted up over the k waiting bits. With 3 bits 101 waiting, 0xFF gives 0x7FD:
    // 0xFD is written and 7 waits. The number of waiting bits does not change.
    const uint32_t w = (f->bitbuf & 0xFF) | (uint32_t{p[i]} << k);
    const unsigned char low = static_cast<unsigned char>(w);
    total += JexFilePutNB(f, &low, 1);
    f->bitbuf = (w >> 8) & 0xFF;
  }
  return total;
}

uint32_t JexFilePut8(JexFile* f, uint32_t v) { return f ? PutLE(f, v, 1) : 0; }
uint32_t JexFilePut16(JexFile* f, uint32_t v) { return f ? PutLE(f, v, 2) : 0; }
uint32_t JexFilePut32(JexFile* f, uint32_t v) { return f ? PutLE(f, v, 4) : 0; }

void JexFilePutBits(JexFile* f, uint32_t v, uint32_t n) {
  if (!f || n == 0) return;
  ToWriting(f);
  n = ((n - 1) % 32) + 1;
  if (n == 32) {
    (void)JexFilePut32(f, v);
    return;
  }
  uint32_t taken = 0;
  if (n >= 24) {
    (void)PutLE(f, v, 3);
    taken = 24;
  } else if (n >= 16) {
    (void)JexFilePut16(f, v);
    taken = 16;
  } else if (n >= 8) {
    (void)JexFilePut8(f, v);
    taken = 8;
  }
  const uint32_t d = n - taken;
  if (d == 0) return;
  v >>= taken;
  const uint32_t k = f->pending;
  // With 5 bits 0x11 waiting, 6 bits of value 0x2B give 0x571: 0x71 goes out, and 3 bits with
  // value 5 remain.
  const uint32_t w = (k ? (f->bitbuf & 0xFF) : 0) | ((v & Mask(d)) << k);
  if (k + d < 8) {
    f->pending = k + d;
    f->bitbuf = w & 0xFF;
    return;
  }
  // A whole byte is complete: it goes out raw, past the bit state.
  const unsigned char low = static_cast<unsigned char>(w);
  (void)JexFilePutNB(f, &low, 1);
  f->pending = (k + d) % 8;
  f->bitbuf = (w >> 8) & 0xFF;
}

// The returned pointer belongs to the record and ends with JexFileClose. A dest, if given, must
// have 128 bytes.
const char* JexFileGetName(JexFile* f, char* dest) {
  if (!f) return nullptr;
  if (dest) {
    if (f->name.size() < 128) {
      std::memcpy(dest, f->name.c_str(), f->name.size() + 1);
    } else {
      dest[0] = '\0';  // does not fit the caller's 128 bytes: never cut a name
    }
  }
  return f->name.c_str();
}

// A line longer than max - 1 comes in pieces: with max 5, "abcdefg" is returned as "abcd" and then
// "efg". An empty line and the end of the file both give an empty string, so JexFileAtEnd has to
// tell them apart.
char* JexFileGetLine(JexFile* f, char* buffer, uint32_t max) {
  if (!buffer || max == 0) return buffer;
  buffer[0] = '\0';
  if (!f || max < 2) return buffer;
  ToReading(f);
  uint32_t count = 0;
  while (count < max - 1 && !JexFileAtEnd(f)) {
    char c;
    if (f->buffer && !f->writing && f->pending == 0 && f->bufpos < f->limit) {
      c = static_cast<char>(f->buffer[f->bufpos++]);
    } else if (JexFileGet(f, &c, 1) == 0) {
      break;  // a pipe or a file that shrank: no size tells where it ends
    }
    buffer[count++] = c;
    if (c == '\n') break;
  }
  while (count > 0 && (buffer[count - 1] == '\n' || buffer[count - 1] == '\r')) --count;
  buffer[count] = '\0';
  return buffer;
}

uint32_t JexFileGetTime(JexFile* f) {
  if (!f) return 0;
  struct stat st{};
  if (::fstat(f->fd, &st) != 0) return 0;
  // Counts steps of 100 ns since 1601. Only the upper half is returned, so one unit is about 429
  // seconds and files closer in time than that can compare equal.
  const uint64_t ft = (static_cast<uint64_t>(st.st_mtim.tv_sec) + kFiletimeEpoch) * 10000000u +
                      static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100u;
  return static_cast<uint32_t>(ft >> 32);
}

void JexFileSetTime(JexFile* f, uint32_t high) {
  if (!f) return;
  (void)JexFileFlush(f, 0);
  // The lower half is taken as 0, and access and modification time get the same value. The flush
  // comes first, so that waiting bytes do not change the time again on close.
  const uint64_t ft = uint64_t{high} << 32;
  const int64_t secs = static_cast<int64_t>(ft / 10000000u) - static_cast<int64_t>(kFiletimeEpoch);
  timespec ts[2];
  ts[0].tv_sec = secs;
  ts[0].tv_nsec = static_cast<long>(ft % 10000000u) * 100;
  ts[1] = ts[0];
  (void)::futimens(f->fd, ts);
}

// Returns 0 when removed, 1 when there was no such file and 2 for any other failure.
uint32_t JexFileErase(const char* name) {
  if (!name) return 2;
  if (::unlink(name) == 0) return 0;
  return errno == ENOENT ? 1 : 2;
}

// The new name comes first here, while MoveNoReplace takes the old one first.
uint32_t JexFileRename(const char* new_name, const char* old_name) {
  if (!new_name || !old_name) return 2;
  switch (jex::MoveNoReplace(old_name, new_name)) {
    case jex::MoveResult::kMoved:
      return 0;
    case jex::MoveResult::kSourceMissing:
      return 1;
    default:
      return 2;
  }
}

// Opens and closes the log on each call and adds no line end of its own. A text of up to 1024
// bytes is buffered and written on close, a longer one goes out directly, so either way it is one
// RawWrite. Failures are not reported.
void LogString(const char* name, const char* text) {
  if (!name || !text) return;
  // O_APPEND: several writers of one log never overwrite each other's lines.
  JexFile* f = CreateWithFlags(1024, name, O_WRONLY | O_CREAT | O_APPEND);
  if (!f) return;
  (void)JexFileSetPos(f, JexFileSize(f));
  (void)JexFilePut(f, text, static_cast<uint32_t>(std::strlen(text)));
  (void)JexFileClose(f);
}

}  // extern "C"
