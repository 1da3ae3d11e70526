/*
 * Merges weighted symbols two at a time into a binary tree, then walks the finished tree for codes
 * and subtree sizes. Build runs one merge loop over either list class, so the two must keep
 * exactly the same order or the trees would differ. A merged node is stored after both its
 * children, which makes the last node the root and lets sizes be summed in one forward pass.
 */
#include "flimber/huff_tree.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>

namespace {

// The literal list: entries ordered by count, largest first.
class SortedList {
 public:
  explicit SortedList(size_t n) {
    ids_.reserve(n);
    counts_.reserve(n);
  }
  size_t size() const { return ids_.size(); }
  void Insert(uint32_t id, uint64_t c) {
    // First position whose count is below c.
    const size_t p = size_t(std::upper_bound(counts_.begin(), counts_.end(), c, std::greater<uint64_t>()) -
                            counts_.begin());
    if (p == ids_.size()) {
      ids_.push_back(id);
      // Counts fall along the list, so equality with the last one means everything from p on
      // shares a count. Only the entry at p then moves: inserting n with count 4 into a:5, b:3,
      // c:3 gives a, n, c, b.
      counts_.push_back(c);
    } else if (counts_[p] == counts_.back()) {
      ids_.push_back(ids_[p]);
      counts_.push_back(counts_[p]);
      ids_[p] = id;
      counts_[p] = c;
    } else {
      ids_.insert(ids_.begin() + std::ptrdiff_t(p), id);
      counts_.insert(counts_.begin() + std::ptrdiff_t(p), c);
    }
  }
  std::vector<uint32_t> Order() const { return ids_; }
  void PopLast(uint32_t* id, uint64_t* c) {
    *id = ids_.back();
    *c = counts_.back();
    ids_.pop_back();
    counts_.pop_back();
  }

 private:
  std::vector<uint32_t> ids_;
  std::vector<uint64_t> counts_;
};

// The same order held as groups of equal count, each in list order (front first).
class CountGroups {
 public:
  size_t size() const { return size_; }
  void Insert(uint32_t id, uint64_t c) {
    auto smallest = groups_.begin();
    // Rotation applies only when exactly one group lies below c. With b and c in group 3,
    // inserting count 4 turns that group into c, b, as in SortedList; with two or more smaller
    // groups nothing moves.
    if (smallest != groups_.end() && smallest->first < c) {
      auto second = std::next(smallest);
      if (second == groups_.end() || second->first >= c) {
        // Every entry after the insert position has one count: its first moves to the end.
        std::deque<uint32_t>& g = smallest->second;
        g.push_back(g.front());
        g.pop_front();
      }
    }
    // Appending puts the new entry behind those of equal count, where upper_bound puts it in
    // SortedList.
    groups_[c].push_back(id);
    ++size_;
  }
  std::vector<uint32_t> Order() const {
    std::vector<uint32_t> ids;
    for (auto g = groups_.rbegin(); g != groups_.rend(); ++g) ids.insert(ids.end(), g->second.begin(), g->second.end());
    return ids;
  }
  void PopLast(uint32_t* id, uint64_t* c) {
    auto smallest = groups_.begin();
    *id = smallest->second.back();
    *c = smallest->first;
    smallest->second.pop_back();
    // An emptied group must go, because Insert and PopLast both take the first group to be the
    // smallest one in use.
    if (smallest->second.empty()) groups_.erase(smallest);
    --size_;
  }

 private:
  std::map<uint64_t, std::deque<uint32_t>> groups_;
  size_t size_ = 0;
};

template <typename List>
void Build(List& list, const std::vector<uint32_t>& symbols, const std::vector<uint64_t>& counts, HuffNodes* out) {
  for (size_t i = 0; i < symbols.size(); ++i) list.Insert(symbols[i], counts[i]);
  out->left.clear();
  out->right.clear();
  // Stands when no merge happens: a lone symbol is its own root, and an empty list gives 0.
  out->root = symbols.empty() ? 0 : symbols[0];
  while (list.size() >= 2) {
    uint32_t r, l;
    uint64_t rc, lc;
    // Counts A:5, B:2, C:1 merge C (right) with B (left) into node 65536 of count 3, then that
    // node (right) with A (left) into the root, 65537.
    list.PopLast(&r, &rc);
    list.PopLast(&l, &lc);
    const uint32_t k = uint32_t(out->left.size());
    out->left.push_back(l);
    out->right.push_back(r);
    list.Insert(kHuffNodeBase + k, lc + rc);
  }
  if (!out->left.empty()) out->root = kHuffNodeBase + uint32_t(out->left.size() - 1);
}

}  // namespace

void HuffBuildNodes(const std::vector<uint32_t>& symbols, const std::vector<uint64_t>& counts, HuffListKind kind,
                    HuffNodes* out) {
  if (kind == HuffListKind::kSortedList) {
    SortedList list(symbols.size());
    Build(list, symbols, counts, out);
  } else {
    CountGroups list;
    Build(list, symbols, counts, out);
  }
}

std::vector<uint32_t> HuffListAfterInserts(HuffListKind kind, const std::vector<std::pair<uint32_t, uint64_t>>& inserts) {
  if (kind == HuffListKind::kSortedList) {
    SortedList list(inserts.size());
    for (const auto& [id, c] : inserts) list.Insert(id, c);
    return list.Order();
  }
  CountGroups list;
  for (const auto& [id, c] : inserts) list.Insert(id, c);
  return list.Order();
}

bool HuffAssignCodes(const HuffNodes& nodes, uint32_t* codes, uint8_t* lengths) {
  struct Item {
    uint32_t id, depth, code;
  };
  std::vector<Item> stack;
  stack.push_back({nodes.root, 0, 0});
  bool ok = true;
  while (!stack.empty()) {
    const Item it = stack.back();
    stack.pop_back();
    // A lone symbol arrives here at depth 0 and gets code 0 with length 0.
    if (it.id < kHuffNodeBase) {
      codes[it.id] = it.code;
      lengths[it.id] = uint8_t(it.depth);
      continue;
    }
    // A leaf at depth 30 passes, an internal node there does not. Stopping here also keeps the
    // shift below within 32 bits.
    if (it.depth >= kHuffMaxDepth) {  // its leaves would lie deeper than the limit
      ok = false;
      continue;
    }
    const uint32_t k = it.id - kHuffNodeBase;
    // The branch taken at depth d sets bit d, so right then left gives code 1, length 2.
    stack.push_back({nodes.right[k], it.depth + 1, it.code | 1u << it.depth});
    stack.push_back({nodes.left[k], it.depth + 1, it.code});
  }
  return ok;
}

std::vector<uint32_t> HuffSubtreeNodes(const HuffNodes& nodes) {
  std::vector<uint32_t> sub(nodes.left.size());
  // Children have lower indexes than their parent, so their totals are ready when it is reached.
  // Symbols add nothing.
  for (size_t k = 0; k < sub.size(); ++k) {
    uint32_t s = 1;
    if (nodes.left[k] >= kHuffNodeBase) s += sub[nodes.left[k] - kHuffNodeBase];
    if (nodes.right[k] >= kHuffNodeBase) s += sub[nodes.right[k] - kHuffNodeBase];
    sub[k] = s;
  }
  return sub;
}
