/*
 * Reads a movie from a POSIX descriptor through a read-ahead ring. The background step appends 16
 * KB blocks at ring_write, the frame read drains them at ring_read, and when the ring runs dry the
 * frame read takes the rest straight from the file. The bytes between consumer_pos and file_pos
 * are those waiting in the ring, so a move of one position has to be matched in the ring. Filling
 * and draining meet through the atomic fill and free counters, so a frame read served by the ring
 * needs no lock; moving file_pos or emptying the ring does.
 */
#include "vorn/playback/io_provider.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/file_util.h"
#include "vorn/playback/movie.h"

namespace {

// Wraps after about 49.7 days; unsigned subtraction of two readings still gives the right interval
// across the wrap.
uint32_t SteadyMs() {
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Repeats after short reads and interrupted calls. End of file and a real error look the same to
// the caller: a count below the one asked for.
uint64_t PreadAll(int fd, void* destination, uint64_t count, uint64_t offset) {
  auto* out = static_cast<uint8_t*>(destination);
  uint64_t done = 0;
  while (done < count) {
    ssize_t got = ::pread(fd, out + done, count - done, off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += uint64_t(got);
  }
  return done;
}

// The callbacks are null until MovieOpen installs them, so its header, table and first frame reads
// run unlocked.
void LockIo(IoProvider* io) {
  if (io->Lock) io->Lock(io);
}
void UnlockIo(IoProvider* io) {
  if (io->Unlock) io->Unlock(io);
}

// Keeps ring_fill + ring_free equal to ring_size. The write position returns to the start, which
// keeps block writes aligned to the ring.
void EmptyRing(IoProvider* io) {
  io->ring_read = io->ring_write = io->ring_start;
  IoStore(io->ring_fill, 0u);
  IoStore(io->ring_free, io->ring_size);
}

// Bytes still to be consumed, capped by the ring: with 10000 bytes left and a 65536-byte ring the
// target is 10000.
uint32_t WantedFill(const IoProvider* io) {
  uint64_t left = io->movie_size > io->consumer_pos ? io->movie_size - io->consumer_pos : 0;
  return uint32_t(std::min<uint64_t>(left, io->ring_size));
}

// Sleeps until the simulated read rate has caught up with the bytes just read. A negative
// debt stays as credit for the next read. The sleep is cut into short slices so that a
// closing movie does not wait for a slow simulated rate (one block at 1 byte a second would
// hold the node lock, and the service pass, for hours).
void Throttle(IoProvider* io, uint32_t bytes, uint32_t start) {
  if (io->read_rate == 0) return;
  constexpr int64_t kSliceMs = 20;
  // At 1000000 bytes a second a 16384-byte block costs 16 ms; if the read itself took 5 ms, 11 ms
  // are added to the debt.
  int64_t cost = int64_t(uint64_t(bytes) * 1000 / io->read_rate);
  uint32_t last = SteadyMs();
  io->throttle_debt += cost - int64_t(last - start);
  while (io->throttle_debt > 0) {
    if (IoLoad(io->closing)) {
      io->throttle_debt = 0;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(io->throttle_debt, kSliceMs)));
    uint32_t now = SteadyMs();
    // Subtracts the time that really passed, not the slice asked for, so oversleeping turns into
    // credit.
    io->throttle_debt -= int64_t(now - last);
    last = now;
  }
}

}  // namespace

bool FileIoOpen(IoProvider* io, const void* source, uint32_t flags) {
  *io = IoProvider{};
  // 0 is a valid descriptor, so -1 marks "none" and FileIoClose tests for it.
  io->fd = -1;
  if (!source) return false;
  if (flags & MOVIE_OPEN_WIN32_HANDLE) {
    int fd = *static_cast<const int*>(source);
    // The current position becomes movie offset 0, so a movie may lie inside a larger file. A
    // descriptor that cannot seek, such as a pipe, is refused here.
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (fd < 0 || at < 0) return false;
    io->fd = fd;
    io->caller_owns_handle = 1;
    io->base_offset = uint64_t(at);
  } else {
    // Never blocks on a FIFO or device named as a movie; those are refused.
    int fd = jex::OpenRegularFile(static_cast<const char*>(source), O_RDONLY);
    if (fd < 0) return false;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    io->fd = fd;
  }
  io->Read = FileIoRead;
  io->ReadFrame = FileIoReadFrame;
  io->RoundBufferSize = FileIoRoundBufferSize;
  io->SetRing = FileIoSetRing;
  io->BackgroundStep = FileIoBackgroundStep;
  io->Close = FileIoClose;
  return true;
}

uint32_t FileIoRead(IoProvider* io, int64_t offset, void* destination, uint32_t count) {
  LockIo(io);
  uint32_t start = SteadyMs();
  // After a seek the ring's bytes no longer lead up to file_pos, so they are dropped.
  if (offset != -1 && uint64_t(offset) != io->file_pos) {
    IoStore(io->file_pos, uint64_t(offset));
    if (io->ring_size) EmptyRing(io);
  }
  uint64_t got = PreadAll(io->fd, destination, count, io->base_offset + io->file_pos);
  if (got < count) IoStore(io->read_error, 1u);
  IoStore(io->file_pos, io->file_pos + got);
  io->consumer_pos = io->file_pos;
  IoAdd(io->bytes_read, got);
  IoAdd(io->read_time, SteadyMs() - start);
  IoStore(io->wanted_fill, WantedFill(io));
  UnlockIo(io);
  return uint32_t(got);
}

// Drains the ring without the lock where it can, and takes the lock for a seek or when the ring
// cannot fill the request. A short count means the data ended, and the error is then latched.
uint32_t FileIoReadFrame(IoProvider* io, uint32_t /*frame*/, int64_t offset, void* destination,
                         uint32_t count) {
  if (IoLoad(io->read_error)) return 0;
  uint32_t start = SteadyMs();
  bool locked = false;
  if (offset != -1 && uint64_t(offset) != io->consumer_pos) {
    LockIo(io);
    locked = true;
    uint64_t at = uint64_t(offset);
    // The target is already buffered, so the bytes before it are dropped from the ring. With
    // consumer_pos 1000 and offset 5096, 4096 bytes are skipped. A target behind the consumer or
    // beyond file_pos restarts the ring instead.
    if (at > io->consumer_pos && at <= io->file_pos) {
      uint32_t skip = uint32_t(at - io->consumer_pos);
      io->consumer_pos = at;
      io->ring_read += skip;
      if (io->ring_read >= io->ring_end) io->ring_read -= io->ring_size;
      IoAdd(io->ring_free, skip);
      IoAdd(io->ring_fill, 0u - skip);
    } else {
      IoStore(io->file_pos, at);
      io->consumer_pos = at;
      EmptyRing(io);
    }
  }
  auto* out = static_cast<uint8_t*>(destination);
  uint32_t want = count, delivered = 0;
  for (;;) {
    uint32_t n = std::min(IoLoad(io->ring_fill), want);
    if (n) {
      // Copies in two parts at the ring's end: with a 65536-byte ring, the read position at 60000
      // and n 10000, 5536 bytes come from the end and 4464 from the start.
      uint32_t first = std::min<uint32_t>(n, uint32_t(io->ring_end - io->ring_read));
      std::memcpy(out, io->ring_read, first);
      std::memcpy(out + first, io->ring_start, n - first);
      io->ring_read += n;
      if (io->ring_read >= io->ring_end) io->ring_read -= io->ring_size;
      io->consumer_pos += n;
      out += n;
      want -= n;
      delivered += n;
      // The counters change after the copy, because a raised ring_free lets the background step
      // overwrite these bytes. Adding 0u - n subtracts n by unsigned wrap.
      IoAdd(io->ring_fill, 0u - n);
      IoAdd(io->ring_free, n);
    }
    if (want == 0) break;
    // Taking the lock waits out a block read in progress. The ring is then drained once more, so
    // that file_pos equals consumer_pos before the direct read below; otherwise bytes would be
    // read twice or out of order.
    if (!locked) {
      LockIo(io);
      locked = true;
      continue;  // a block may have arrived meanwhile
    }
    uint32_t read_start = SteadyMs();
    uint64_t got = PreadAll(io->fd, out, want, io->base_offset + io->file_pos);
    if (got < want) IoStore(io->read_error, 1u);
    IoStore(io->file_pos, io->file_pos + got);
    io->consumer_pos += got;
    delivered += uint32_t(got);
    IoAdd(io->bytes_read, got);
    Throttle(io, uint32_t(got), read_start);
    IoAdd(io->read_time, SteadyMs() - read_start);
    break;
  }
  IoAdd(io->frame_read_time, SteadyMs() - start);
  uint32_t wanted = WantedFill(io);
  uint32_t fill = IoLoad(io->ring_fill);
  // With no room for another block below the target, the target drops to the present fill, and
  // ReadNodePriority then sees the ring as full.
  if (uint64_t(fill) + kIoBlock > wanted) wanted = fill;
  IoStore(io->wanted_fill, wanted);
  if (locked) UnlockIo(io);
  return delivered;
}

uint64_t FileIoRoundBufferSize(IoProvider*, uint64_t size) {
  // Rounds up to whole blocks: 20000 becomes 32768.
  return (size + kIoBlock - 1) / kIoBlock * kIoBlock;
}

void FileIoSetRing(IoProvider* io, uint8_t* buffer, uint64_t size, uint64_t movie_size,
                   uint32_t read_rate) {
  LockIo(io);
  // Rounds down to whole blocks, so 40000 gives 32768. The background step relies on this: a block
  // written at ring_write cannot cross ring_end.
  io->ring_size = buffer ? uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFu) / kIoBlock * kIoBlock) : 0;
  io->ring_start = buffer;
  io->ring_end = buffer ? buffer + io->ring_size : nullptr;
  EmptyRing(io);
  IoStore(io->movie_size, movie_size);
  io->read_rate = read_rate;
  IoStore(io->wanted_fill, WantedFill(io));
  UnlockIo(io);
}

int32_t FileIoBackgroundStep(IoProvider* io) {
  if (IoLoad(io->read_error)) return 0;
  // Sampled here and again after the read, so that a read overlapping frame work at either end
  // counts as busy time.
  bool busy_at_start = IoLoad(io->busy) != 0;
  if (io->TryLock && !io->TryLock(io)) {
    if (io->Yield) io->Yield(io);
    return -1;
  }
  int32_t result = 0;
  uint64_t file_pos = io->file_pos;
  uint64_t left = io->movie_size > file_pos ? io->movie_size - file_pos : 0;
  // A tail shorter than a block is not read ahead; the frame read fetches it directly.
  if (IoLoad(io->ring_free) >= kIoBlock && left >= kIoBlock && io->ring_size) {
    uint32_t start = SteadyMs();
    IoStore(io->reading, 1u);
    uint64_t got = PreadAll(io->fd, io->ring_write, kIoBlock, io->base_offset + file_pos);
    IoStore(io->reading, 0u);
    IoAdd(io->bytes_read, got);
    if (got < kIoBlock) {
      // The file ends early (or the read failed): read-ahead stops here, and the frame read
      // that reaches this point reads directly and latches the error where the data ends.
      IoStore(io->movie_size, file_pos);
      IoStore(io->wanted_fill, IoLoad(io->ring_fill));
    } else {
      IoStore(io->file_pos, file_pos + kIoBlock);
      io->ring_write += kIoBlock;
      if (io->ring_write >= io->ring_end) io->ring_write = io->ring_start;
      IoAdd(io->ring_free, 0u - kIoBlock);
      // Raised after the block is in place, which lets the frame read copy it without the lock.
      uint32_t fill = IoAdd(io->ring_fill, kIoBlock);
      if (fill > IoLoad(io->highest_fill)) IoStore(io->highest_fill, fill);
      Throttle(io, kIoBlock, start);
      result = int32_t(kIoBlock);
    }
    uint32_t spent = SteadyMs() - start;
    IoAdd(io->read_time, spent);
    if (busy_at_start || IoLoad(io->busy))
      IoAdd(io->busy_read_time, spent);
    else
      IoAdd(io->idle_read_time, spent);
  } else {
    IoStore(io->wanted_fill, IoLoad(io->ring_fill));
  }
  UnlockIo(io);
  return result;
}

void FileIoClose(IoProvider* io) {
  LockIo(io);
  if (io->fd >= 0 && !io->caller_owns_handle) ::close(io->fd);
  io->fd = -1;
  UnlockIo(io);
}

uint32_t ReadNodePriority(ServiceNode* node, uint32_t pass) {
  auto* io = static_cast<IoProvider*>(node->owner);
  if (IoLoad(io->read_error)) return 0;
  uint64_t file_pos = IoLoad(io->file_pos);
  if (IoLoad(io->ring_free) < kIoBlock || IoLoad(io->movie_size) < file_pos + kIoBlock) return 0;
  // Fill as a percentage of the target; the added ones avoid division by zero. A fill of 16384
  // against 65536 gives 25 and so a result near the top of the range, higher the emptier the ring.
  // From 50 on, the result falls with the pass last served, so the node waiting longest ranks
  // first.
  uint64_t p = (uint64_t(IoLoad(io->ring_fill)) + 1) * 100 / (uint64_t(IoLoad(io->wanted_fill)) + 1);
  if (p < 50) return 0xFFFFFFFFu - uint32_t(p);
  if (io->node_pass == pass) return 0;
  return 0x80000000u - io->node_pass;
}

int ReadNodeWork(ServiceNode* node, uint32_t pass) {
  auto* io = static_cast<IoProvider*>(node->owner);
  int32_t got = io->BackgroundStep ? io->BackgroundStep(io) : 0;
  // Stamped even when the lock was busy, so a node at least half full is not picked again in this
  // pass.
  io->node_pass = pass;
  return got > 0;
}

void MovieIoLock(IoProvider* io) {
  if (io->read_node.mutex) io->read_node.mutex->lock();
}
int MovieIoTryLock(IoProvider* io) {
  // Reports success without a mutex; a 0 would make the background step return -1 each time, and
  // the prefill loop in MovieOpen would not end.
  return io->read_node.mutex ? io->read_node.mutex->try_lock() : 1;
}
void MovieIoUnlock(IoProvider* io) {
  if (io->read_node.mutex) io->read_node.mutex->unlock();
}
void MovieIoYield(IoProvider*) { std::this_thread::yield(); }
