// Block analysis on worker threads: a persistent pool per job; each stage is one routine that
// every thread (and the caller's) runs until a shared counter passes the last block.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Process-wide worker count (1..32): the processor count from the first call on.
uint32_t WorkerCount();
// Sets the count when 1 <= n <= 32; returns the count in force before.
int32_t SetWorkerCount(int32_t n);

class WorkerPool {
 public:
  // Starts up to `threads` - 1 helpers; fewer when the system refuses some (`startable` lets
  // tests refuse the ones after it).
  explicit WorkerPool(uint32_t threads, uint32_t startable = 32);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Calls routine(i) once for every i in [0, count), spread over the pool and the caller's thread;
  // returns when every call has finished.
  void Run(uint32_t count, const std::function<void(uint32_t)>& routine);
  // Run in two halves: Start hands the calls to the helpers and returns at once, so the caller
  // can do other work; Finish takes the caller's share and returns when every call has
  // finished. The routine must live until Finish; one Start at a time, each with its Finish.
  void Start(uint32_t count, const std::function<void(uint32_t)>& routine);
  void Finish();
  uint32_t helpers() const { return static_cast<uint32_t>(threads_.size()); }

 private:
  void HelperLoop();
  void Claim();

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  uint64_t generation_ = 0;
  uint32_t busy_ = 0;
  bool stop_ = false;
  const std::function<void(uint32_t)>* routine_ = nullptr;
  uint32_t count_ = 0;
  bool started_ = false;  // the helpers have the calls of the last Start
  std::atomic<uint32_t> next_{0};
};

// Byte histograms of long ranges, made piece by piece on the pool (on the caller's thread when
// pool is null). fill(range, begin, end, hist) adds bytes [begin, end) of range `range` into
// hist[0..255]; hists[r][0..255] receives the sums over the pieces of range r (bin 256 is left
// alone). Integer sums: the result does not depend on the pieces or the threads.
using HistogramFill = std::function<void(uint32_t range, uint64_t begin, uint64_t end,
                                         uint32_t* hist)>;
void PieceHistograms(WorkerPool* pool, const uint64_t* sizes, uint32_t ranges,
                     const HistogramFill& fill, uint32_t (*hists)[257]);
