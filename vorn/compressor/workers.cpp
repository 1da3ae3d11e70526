/*
 * Spreads numbered calls over a fixed set of helper threads plus the caller's, and builds byte
 * histograms on top of that. Start publishes the routine and count, then bumps a generation number
 * under the mutex to wake the helpers, which draw indices from a shared atomic counter. Finish
 * draws indices too, then waits until each helper has checked out, so the next Start finds them
 * idle.
 */
#include "vorn/compressor/workers.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <system_error>

namespace {

std::atomic<uint32_t> g_worker_count{1};
std::once_flag g_worker_once;

void InitWorkerCount() {
  std::call_once(g_worker_once, [] {
    unsigned n = std::thread::hardware_concurrency();
    // Zero means the processor count is unknown; the count then stays at its initial 1.
    if (n == 0) return;
    g_worker_count.store(n > 32 ? 32 : n);
  });
}

}  // namespace

uint32_t WorkerCount() {
  InitWorkerCount();
  return g_worker_count.load();
}

int32_t SetWorkerCount(int32_t n) {
  // Runs the one-time setup first; otherwise a later WorkerCount would overwrite the value set
  // here with the processor count.
  InitWorkerCount();
  uint32_t old = g_worker_count.load();
  if (n >= 1 && n <= 32) g_worker_count.store(static_cast<uint32_t>(n));
  return static_cast<int32_t>(old);
}

WorkerPool::WorkerPool(uint32_t threads, uint32_t startable) {
  if (threads > 32) threads = 32;
  // Counts from 1 because the caller's thread is one of `threads`: 4 gives three helpers, 0 or 1
  // none.
  for (uint32_t i = 1; i < threads; ++i) {
    try {
      if (i > startable)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      threads_.emplace_back([this] { HelperLoop(); });
    } catch (const std::system_error&) {
      break;  // the caller's thread takes the missing share
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::Claim() {
  for (;;) {
    // Relaxed order is enough to hand out distinct indices; routine_ and count_ reach the helpers
    // through the mutex.
    uint32_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= count_) return;
    (*routine_)(i);
  }
}

void WorkerPool::HelperLoop() {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
    }
    Claim();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A helper checks out once per generation even if it drew no index, matching the busy_ value
      // Start set.
      if (--busy_ == 0) done_.notify_all();
    }
  }
}

void WorkerPool::Run(uint32_t count, const std::function<void(uint32_t)>& routine) {
  Start(count, routine);
  Finish();
}

void WorkerPool::Start(uint32_t count, const std::function<void(uint32_t)>& routine) {
  routine_ = &routine;
  count_ = count;
  started_ = !threads_.empty() && count > 1;
  if (!started_) return;  // Finish does the calls on the caller's thread
  {
    std::lock_guard<std::mutex> lock(mutex_);
    next_.store(0, std::memory_order_relaxed);
    busy_ = static_cast<uint32_t>(threads_.size());
    ++generation_;
  }
  start_.notify_all();
}

void WorkerPool::Finish() {
  if (!started_) {
    for (uint32_t i = 0; i < count_; ++i) (*routine_)(i);
  } else {
    Claim();
    // An exhausted counter does not mean the calls are done: a helper may still be inside its last
    // one.
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
  }
  routine_ = nullptr;
  count_ = 0;
  started_ = false;
}

void PieceHistograms(WorkerPool* pool, const uint64_t* sizes, uint32_t ranges,
                     const HistogramFill& fill, uint32_t (*hists)[257]) {
  constexpr uint64_t kPiece = 32768;
  struct Piece {
    uint32_t range;
    uint64_t begin, end;
  };
  std::vector<Piece> pieces;
  for (uint32_t r = 0; r < ranges; ++r) {
    memset(hists[r], 0, 256 * sizeof(uint32_t));
    // 70000 bytes give [0, 32768), [32768, 65536) and [65536, 70000); an empty range gives no
    // piece and keeps its zeroed bins.
    for (uint64_t b = 0; b < sizes[r]; b += kPiece)
      pieces.push_back({r, b, std::min(sizes[r], b + kPiece)});
  }
  if (!pool || pieces.size() < 2) {
    for (const Piece& p : pieces) fill(p.range, p.begin, p.end, hists[p.range]);
    return;
  }
  // Each piece counts into a histogram of its own, summed in piece order afterwards.
  std::vector<std::array<uint32_t, 256>> partial(pieces.size());
  pool->Run(static_cast<uint32_t>(pieces.size()), [&](uint32_t i) {
    partial[i].fill(0);
    fill(pieces[i].range, pieces[i].begin, pieces[i].end, partial[i].data());
  });
  for (size_t i = 0; i < pieces.size(); ++i)
    for (int b = 0; b < 256; ++b) hists[pieces[i].range][b] += partial[i][b];
}
