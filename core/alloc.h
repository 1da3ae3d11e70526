// 32-byte aligned allocator and grouped allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Largest request the allocator serves; larger ones are refused with null.
inline constexpr uint64_t kAlignedAllocMax = uint64_t{1} << 40;

// A block of `size` bytes aligned to 32, or null (size 0, size 0xFFFFFFFF or above the
// allocator's range, or no memory). The byte before the block holds its offset (33..64).
void* AlignedAlloc(uint64_t size);
// Releases a block of AlignedAlloc or the base of a committed group; null is ignored.
void AlignedFree(void* block);

// Collects several buffers that belong together and allocates them as one aligned block
// behind a head of the caller's (a record and its work buffers). A local builder: each
// caller owns its own, so groups on different threads never meet.
class GroupAlloc {
 public:
  // Registers one buffer of the coming group; its address is written to *slot on commit.
  template <typename T>
  void Add(T** slot, uint64_t size) {
    AddRaw([slot](unsigned char* p) { *slot = reinterpret_cast<T*>(p); }, size);
  }
  // Allocates the head and every registered buffer as one block, fills the slots in the
  // order of registration and returns the base (null on failure: slots left unwritten).
  // Always empties the group.
  void* Commit(uint64_t head_size);
  // Bytes of the group registered so far (strides included), for callers keeping a total.
  uint64_t total() const { return total_; }
  // Stride the next registration of `size` bytes would get (0 when it cannot fit).
  uint64_t NextStride(uint64_t size) const;

 private:
  void AddRaw(std::function<void(unsigned char*)> fill, uint64_t size);
  struct Entry {
    std::function<void(unsigned char*)> fill;
    uint64_t size;
    uint64_t stride;
  };
  std::vector<Entry> entries_;
  uint64_t total_ = 0;
  bool failed_ = false;
};
