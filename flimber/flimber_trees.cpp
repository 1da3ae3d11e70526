#include "flimber/flimber_trees.h"

#include <cstring>
#include <new>
#include <vector>

#include "core/alloc.h"

namespace {

constexpr uint32_t kTableBits[4] = {12, 12, 12, 10};

struct Item {
  uint32_t idx, depth, code;
};

// Fills a lookup table of `bits` bits for the subtree at `root`: entry i is the entry reached
// by walking with the bits of i (bit 0 first), stopping at a leaf or after `bits` bits.
// Nodes reached after `bits` bits are passed to `at_limit`, which gives the table entry.
template <typename AtLimit>
void FillTable(const uint32_t* entries, uint32_t root, uint32_t* table, uint32_t bits, AtLimit at_limit) {
  Item stack[64];
  uint32_t top = 0;
  stack[top++] = {root, 0, 0};
  while (top > 0) {
    const Item it = stack[--top];
    const uint32_t e = entries[it.idx];
    if (!(e & kFlimbNode) || it.depth == bits) {
      const uint32_t value = (e & kFlimbNode) ? at_limit(it.idx) : (it.idx << 5 | it.depth);
      for (uint32_t i = it.code; i < (1u << bits); i += 1u << it.depth) table[i] = value;
      continue;
    }
    stack[top++] = {e & ~kFlimbNode, it.depth + 1, it.code | 1u << it.depth};
    stack[top++] = {it.idx + 1, it.depth + 1, it.code};
  }
}

void BuildTable(const uint32_t* entries, uint32_t* table, uint32_t bits) {
  FillTable(entries, 0, table, bits, [&](uint32_t idx) { return idx << 5 | bits; });
}

// Depth of the subtree at idx, counted up to `limit`.
uint32_t SubtreeDepth(const uint32_t* entries, uint32_t idx, uint32_t limit) {
  Item stack[64];
  uint32_t top = 0, deepest = 0;
  stack[top++] = {idx, 0, 0};
  while (top > 0) {
    const Item it = stack[--top];
    const uint32_t e = entries[it.idx];
    if (it.depth > deepest) deepest = it.depth;
    if (!(e & kFlimbNode) || it.depth == limit) continue;
    stack[top++] = {e & ~kFlimbNode, it.depth + 1, 0};
    stack[top++] = {it.idx + 1, it.depth + 1, 0};
  }
  return deepest;
}

// The first-level table, and a second-level table of up to 8 bits for every node the first
// level stops at; codes longer than both are walked bit by bit.
void BuildTables(FlimbTree* t, uint32_t bits, std::vector<uint32_t>& pool) {
  pool.clear();
  FillTable(t->entries, 0, t->table, bits, [&](uint32_t idx) {
    const uint32_t k = SubtreeDepth(t->entries, idx, kFlimbSubTableBits);
    const uint32_t off = uint32_t(pool.size());
    pool.resize(pool.size() + 1 + (size_t(1) << k));
    pool[off] = k;
    FillTable(t->entries, idx, pool.data() + off + 1, k, [&](uint32_t node) { return node << 5 | k; });
    return kFlimbSubTable | off << 5 | bits;
  });
}

// Reads a tree body in preorder: 1 = node (left subtree, then right subtree follow), 0 = leaf
// (its value read by `leaf`), one closing bit after the last leaf. At most `capacity` entries.
template <typename LeafFn>
jex::Status ReadBody(FlimbBitReader& br, uint32_t* entries, uint32_t capacity, uint32_t* stack,
                     uint32_t* count_out, LeafFn leaf) {
  uint32_t count = 0, depth = 0;
  for (;;) {
    if (br.overrun()) return jex::Status::Fail("tree data ends inside a tree");
    if (count >= capacity) return jex::Status::Fail("tree larger than its storage size");
    if (br.bit()) {
      entries[count] = kFlimbNode;
      stack[depth++] = count++;
      continue;
    }
    uint32_t value = 0;
    JEX_TRY(leaf(&value));
    entries[count++] = value;
    if (depth == 0) break;
    const uint32_t node = stack[--depth];
    entries[node] = kFlimbNode | count;
  }
  (void)br.bit();  // closing bit
  if (br.overrun()) return jex::Status::Fail("tree data ends inside a tree");
  *count_out = count;
  return jex::Status::Ok();
}

}  // namespace

jex::Status FlimbReadByteTree(FlimbBitReader& br, FlimbByteTree* tree) {
  uint32_t stack[kFlimbByteTreeEntries];
  JEX_TRY(ReadBody(br, tree->entries, kFlimbByteTreeEntries, stack, &tree->entry_count, [&](uint32_t* v) {
    *v = br.get(8);
    return jex::Status::Ok();
  }));
  BuildTable(tree->entries, tree->table, kFlimbByteTableBits);
  return jex::Status::Ok();
}

namespace {

jex::Status ReadTree16(FlimbBitReader& br, FlimbTree* t, uint32_t table_bits, std::vector<uint32_t>& stack,
                       std::vector<uint32_t>& pool, FlimbByteTree* low, FlimbByteTree* high) {
  if (!br.bit()) {  // absent: one harmless leaf, never used by valid data
    t->present = false;
    return jex::Status::Ok();
  }
  const bool has_low = br.bit();
  if (has_low) JEX_TRY(FlimbReadByteTree(br, low));
  const bool has_high = br.bit();
  if (has_high) JEX_TRY(FlimbReadByteTree(br, high));
  uint32_t escape[3];
  for (uint32_t& e : escape) e = br.get(16);
  const uint32_t body_capacity = t->capacity - 3;
  if (stack.size() < body_capacity) stack.resize(body_capacity);
  bool taken[3] = {false, false, false};
  JEX_TRY(ReadBody(br, t->entries, body_capacity, stack.data(), &t->entry_count, [&](uint32_t* v) {
    if (!has_low || !has_high) return jex::Status::Fail("tree leaf needs an absent byte tree");
    const uint32_t lo = FlimbDecodeByte(*low, br);
    const uint32_t hi = FlimbDecodeByte(*high, br);
    *v = lo | hi << 8;
    return jex::Status::Ok();
  }));
  // Escape leaves, compared in the order e0, e1, e2.
  for (uint32_t i = 0; i < t->entry_count; ++i) {
    const uint32_t e = t->entries[i];
    if (e & kFlimbNode) continue;
    for (uint32_t k = 0; k < 3; ++k) {
      if (e == escape[k]) {
        if (!taken[k]) {
          taken[k] = true;
          t->slots[k] = i;
        }
        break;
      }
    }
  }
  uint32_t next = t->entry_count;
  for (uint32_t k = 0; k < 3; ++k)
    if (!taken[k]) t->slots[k] = next++;
  t->present = true;
  BuildTables(t, table_bits, pool);
  if (!pool.empty()) {
    t->sub = static_cast<uint32_t*>(AlignedAlloc(pool.size() * 4));
    if (!t->sub) return jex::Status::Fail("no memory for the lookup tables");
    std::memcpy(t->sub, pool.data(), pool.size() * 4);
  }
  return jex::Status::Ok();
}

}  // namespace

namespace {

jex::Result<FlimbTrees*> BuildTrees(const uint8_t* data, uint64_t size, const uint32_t sizes[4]) {
  // Entries per tree from the header's sizes: 4 bytes per entry, 12 for the escape slots.
  uint32_t capacity[4];
  uint64_t table_words = 0, entry_words = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t bytes = sizes[i] < kFlimbMaxTreeBytes ? sizes[i] : kFlimbMaxTreeBytes;
    capacity[i] = (bytes >= 12 ? (bytes - 12) / 4 : 0) + 3;
    table_words += 1u << kTableBits[i];
    entry_words += capacity[i] + 1;  // +1: the stand-in leaf of an absent tree
  }
  void* block = AlignedAlloc((table_words + entry_words) * 4);
  auto* trees = static_cast<FlimbTrees*>(AlignedAlloc(sizeof(FlimbTrees)));
  if (!block || !trees) {
    AlignedFree(block);
    AlignedFree(trees);
    return jex::Status::Fail("Couldn't allocate the Flimber tree storage");
  }
  std::memset(block, 0, (table_words + entry_words) * 4);
  std::memset(trees, 0, sizeof *trees);
  trees->block = block;
  auto* words = static_cast<uint32_t*>(block);
  for (int i = 0; i < 4; ++i) {
    FlimbTree& t = trees->tree[i];
    t.table = words;
    words += 1u << kTableBits[i];
    t.table_mask = (1u << kTableBits[i]) - 1;
  }
  for (int i = 0; i < 4; ++i) {
    FlimbTree& t = trees->tree[i];
    t.entries = words;
    t.capacity = capacity[i] + 1;
    words += capacity[i] + 1;
    // Until read (and for an absent tree): one leaf 0 and its escape slots.
    t.entry_count = 1;
    t.slots[0] = 1;
    t.slots[1] = 2;
    t.slots[2] = 3;
  }
  FlimbBitReader br(data, size);
  std::vector<uint32_t> stack, pool;
  auto* bytes = static_cast<FlimbByteTree*>(AlignedAlloc(2 * sizeof(FlimbByteTree)));
  if (!bytes) {
    FlimbFreeTrees(trees);
    return jex::Status::Fail("Couldn't allocate the Flimber tree storage");
  }
  for (int i = 0; i < 4; ++i) {
    FlimbTree& t = trees->tree[i];
    t.capacity = capacity[i];
    jex::Status s = ReadTree16(br, &t, kTableBits[i], stack, pool, &bytes[0], &bytes[1]);
    if (!s.ok()) {
      AlignedFree(bytes);
      FlimbFreeTrees(trees);
      return jex::Status::Fail("Malformed Flimber tree data: " + s.message());
    }
    if (!t.present) {
      t.entry_count = 1;
      t.entries[0] = 0;
      t.slots[0] = 1;
      t.slots[1] = 2;
      t.slots[2] = 3;
      // The table is all zeros: entry 0, no bits.
    }
  }
  AlignedFree(bytes);
  return trees;
}

}  // namespace

jex::Result<FlimbTrees*> FlimbBuildTrees(const uint8_t* data, uint64_t size, const uint32_t sizes[4]) {
  try {
    return BuildTrees(data, size, sizes);
  } catch (const std::bad_alloc&) {
    return jex::Status::Fail("Couldn't allocate the Flimber tree storage");
  }
}

void FlimbFreeTrees(FlimbTrees* trees) {
  if (!trees) return;
  for (FlimbTree& t : trees->tree) AlignedFree(t.sub);
  AlignedFree(trees->block);
  AlignedFree(trees);
}

void FlimbResetRecent(FlimbTrees* trees) {
  for (FlimbTree& t : trees->tree) {
    t.recent[0] = t.recent[1] = t.recent[2] = 0;
    t.entries[t.slots[0]] = 0;
    t.entries[t.slots[1]] = 0;
    t.entries[t.slots[2]] = 0;
  }
}
