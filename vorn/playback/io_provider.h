// The movie's reader: a record of six operations with a read-ahead ring filled in 16 KB blocks.
#pragma once

#include <atomic>
#include <cstdint>

#include "vorn/playback/service_threads.h"

struct Movie;
struct IoProvider;

inline constexpr uint32_t kIoBlock = 16384;

// Fields shared between threads without the lock are read and changed through these.
template <typename T>
inline T IoLoad(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_acquire);
}
template <typename T>
inline void IoStore(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_release);
}
template <typename T>
inline T IoAdd(T& field, T delta) {
  return std::atomic_ref<T>(field).fetch_add(delta, std::memory_order_acq_rel) + delta;
}

struct IoProvider {
  // Plain read at an offset (-1: at the file position), not through the ring.
  uint32_t (*Read)(IoProvider* io, int64_t offset, void* destination, uint32_t count);
  // Read at an offset (-1: the consumer position) through the ring.
  uint32_t (*ReadFrame)(IoProvider* io, uint32_t frame, int64_t offset, void* destination,
                        uint32_t count);
  uint64_t (*RoundBufferSize)(IoProvider* io, uint64_t size);
  void (*SetRing)(IoProvider* io, uint8_t* buffer, uint64_t size, uint64_t movie_size,
                  uint32_t read_rate);
  // Bytes read into the ring, 0 when nothing was read, -1 when the lock was busy.
  int32_t (*BackgroundStep)(IoProvider* io);
  void (*Close)(IoProvider* io);

  Movie* movie;
  uint32_t read_error;  // latched; shared
  uint32_t reading;     // inside a background block read; shared
  uint64_t bytes_read;
  uint32_t busy;  // the caller's thread is busy with a frame; shared
  uint32_t read_time;
  uint32_t frame_read_time;
  uint32_t idle_read_time;
  uint32_t busy_read_time;
  uint32_t ring_size;
  uint32_t highest_fill;
  uint32_t wanted_fill;  // shared
  uint32_t ring_fill;    // shared, atomic adds
  int fd;
  uint64_t file_pos;      // movie offset of the next byte read from the file
  uint64_t consumer_pos;  // movie offset of the next byte handed out
  uint8_t* ring_read;
  uint32_t ring_free;  // shared, atomic adds
  uint8_t* ring_start;
  uint8_t* ring_end;
  uint8_t* ring_write;
  uint32_t caller_owns_handle;
  uint64_t base_offset;
  uint64_t movie_size;
  uint32_t read_rate;
  int64_t throttle_debt;  // ms; negative is credit
  void (*Lock)(IoProvider* io);
  int (*TryLock)(IoProvider* io);
  void (*Unlock)(IoProvider* io);
  void (*Yield)(IoProvider* io);
  ServiceNode read_node;
  uint32_t node_pass;  // pass in which the read node was last served
  uint32_t closing;    // set by MovieClose: a throttled read stops waiting; shared
  void* user;  // free for a caller's provider
};

// (provider, source, movie open flags) -> true when opened. The source is a file name, or with
// MOVIE_OPEN_WIN32_HANDLE a pointer to an int file descriptor positioned at the movie.
using IoProviderOpen = bool (*)(IoProvider* io, const void* source, uint32_t flags);

// The library's default provider over a POSIX file.
bool FileIoOpen(IoProvider* io, const void* source, uint32_t flags);
uint32_t FileIoRead(IoProvider* io, int64_t offset, void* destination, uint32_t count);
uint32_t FileIoReadFrame(IoProvider* io, uint32_t frame, int64_t offset, void* destination,
                         uint32_t count);
uint64_t FileIoRoundBufferSize(IoProvider* io, uint64_t size);
void FileIoSetRing(IoProvider* io, uint8_t* buffer, uint64_t size, uint64_t movie_size,
                   uint32_t read_rate);
int32_t FileIoBackgroundStep(IoProvider* io);
void FileIoClose(IoProvider* io);

// Read node callbacks (the movie's node on the read thread).
uint32_t ReadNodePriority(ServiceNode* node, uint32_t pass);
int ReadNodeWork(ServiceNode* node, uint32_t pass);

// Lock callbacks on the read node's mutex (no-ops for a movie without the node's mutex).
void MovieIoLock(IoProvider* io);
int MovieIoTryLock(IoProvider* io);
void MovieIoUnlock(IoProvider* io);
void MovieIoYield(IoProvider* io);
