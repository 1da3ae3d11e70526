/*
 * Hands out 32-byte aligned blocks on top of malloc and packs several buffers behind one head into
 * a single block. Registering a buffer only adds up strides; Commit then allocates once and walks
 * the entries in the same order to give each its address. One AlignedFree of the returned base
 * releases the whole group.
 */
#include "core/alloc.h"

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define JEX_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define JEX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define JEX_POISON(p, n) ((void)(p), (void)(n))
#define JEX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

void* AlignedAlloc(uint64_t size) {
  if (size == 0 || size == 0xFFFFFFFFu || size > kAlignedAllocMax) return nullptr;
  auto* raw = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size) + 64));
  if (!raw) return nullptr;
  // The sum lands on a multiple of 32 and the distance is at least 33, so the byte before the
  // block can hold it. An address 16 past a multiple gives 48 and leaves 16 spare bytes behind the
  // block.
  const unsigned offset = 64 - static_cast<unsigned>(reinterpret_cast<uintptr_t>(raw) % 32);
  unsigned char* block = raw + offset;
  block[-1] = static_cast<unsigned char>(offset);
  // The slack around the block belongs to nobody: let ASan catch overruns into it.
  JEX_POISON(raw, offset - 1);
  JEX_POISON(block + size, 64 - offset);
  return block;
}

void AlignedFree(void* block) {
  if (!block) return;
  auto* b = static_cast<unsigned char*>(block);
  unsigned char* raw = b - b[-1];
  JEX_UNPOISON(raw, b[-1] - 1);
  std::free(raw);
}

// If this buffer starts at unit t of 32 bytes, the next starts at unit 2t+1 modulo 32. At total 0,
// 100 bytes take 128 plus 29 * 32, so 1056, and the next buffer starts at unit 33.
uint64_t GroupAlloc::NextStride(uint64_t size) const {
  if (size > kAlignedAllocMax) return 0;
  const uint64_t a = (size + 31) & ~uint64_t{31};
  // Padding of 0..31 units of 32 bytes that depends on where the buffer will start.
  return a + 32 * (((total_ / 32) - (a / 32) + 1) & 31);
}

void GroupAlloc::AddRaw(std::function<void(unsigned char*)> fill, uint64_t size) {
  const uint64_t stride = NextStride(size);
  // A buffer of size 0 can get stride 0 without any error, so the size has to be tested too.
  if (stride == 0 && size != 0) {
    failed_ = true;
    return;
  }
  if (total_ + stride > kAlignedAllocMax) {
    failed_ = true;
    return;
  }
  entries_.push_back(Entry{std::move(fill), size, stride});
  total_ += stride;
}

void* GroupAlloc::Commit(uint64_t head_size) {
  std::vector<Entry> entries;
  // Emptied before the checks, so a failed commit leaves nothing behind for the next group.
  entries.swap(entries_);
  const uint64_t total = total_;
  const bool failed = failed_;
  total_ = 0;
  failed_ = false;
  if (failed || head_size > kAlignedAllocMax) return nullptr;
  const uint64_t h = (head_size + 31) & ~uint64_t{31};
  auto* base = static_cast<unsigned char*>(AlignedAlloc(total + h));
  if (!base) return nullptr;
  JEX_POISON(base + head_size, h - head_size);
  unsigned char* cursor = base + h;
  for (Entry& e : entries) {
    e.fill(cursor);
    JEX_POISON(cursor + e.size, e.stride - e.size);
    cursor += e.stride;
  }
  return base;
}
