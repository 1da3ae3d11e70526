// Process-wide periodic service threads serving lists of nodes (read-ahead, sound feeding).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

struct ServiceNode;

// Priority of a node for this pass: 0 = no work; higher values are served first.
using ServiceNodePriorityFn = uint32_t (*)(ServiceNode* node, uint32_t pass);
// One unit of work; returns non-zero when it made progress (a node that made none is not
// tried again in the same pass).
using ServiceNodeWorkFn = int (*)(ServiceNode* node, uint32_t pass);

struct ServiceNode {
  ServiceNode* next = nullptr;
  std::recursive_mutex* mutex = nullptr;  // created by ServiceThreadAddNode
  ServiceNode* chain_next = nullptr;      // priority chain of the current pass
  uint32_t priority = 0;
  ServiceNodePriorityFn priority_fn = nullptr;
  ServiceNodeWorkFn work_fn = nullptr;
  void* owner = nullptr;  // the record that embeds the node
  uint32_t stalled_pass = 0;  // pass in which the work made no progress
};

enum ServiceThreadState : uint32_t {
  kServiceCreated = 0,
  kServiceRunning = 1,
  kServicePaused = 2,
  kServiceQuitting = 3,
  kServicePausing = 4,
};

struct ServiceThread {
  std::atomic<uint32_t> state{kServiceCreated};
  uint32_t period = 0;  // ms
  // Wake "event": a flag under its own mutex; signalled only to end the thread.
  std::mutex wake_mutex;
  std::condition_variable wake_cv;
  bool wake_signalled = false;
  std::thread thread;
  std::mutex list_mutex;
  bool list_owned_by_pauser = false;  // list mutex held by ServiceThreadsPause
  ServiceNode* head = nullptr;        // guarded by list_mutex
  uint32_t pass = 1;                  // guarded by list_mutex
  std::atomic<uint32_t> count{0};
  std::atomic<uint64_t> passes_run{0};    // statistics for tests: passes with work
  std::atomic<uint64_t> work_calls{0};
};

// A thread with the period 1000 / |rate| ms, not yet running (null when rate is 0).
ServiceThread* ServiceThreadCreate(int32_t rate);
// Runs a created thread, or gives a paused thread its list back. False when the system could
// not start the thread (the record stays created and can be destroyed).
bool ServiceThreadStart(ServiceThread* thread);
// Adds a node at the head of the list (under the list mutex) and creates its mutex.
void ServiceThreadAddNode(ServiceNodePriorityFn priority, ServiceNodeWorkFn work, ServiceNode* node,
                          ServiceThread* thread);
// Stops the passes of one or two threads (either may be null) until ServiceThreadStart.
void ServiceThreadsPause(ServiceThread* first, ServiceThread* second);
// Unlinks a node and waits until no pass is inside it; destroys the thread when asked and the
// list became empty (result true). The node's mutex is deleted.
bool ServiceThreadRemoveNode(ServiceThread* thread, ServiceNode* node, bool destroy_if_empty);
// Result bits of ServiceThreadsRemoveMovie.
inline constexpr int kReadThreadEnded = 1;
inline constexpr int kSoundThreadEnded = 2;
int ServiceThreadsRemoveMovie(ServiceThread* read_thread, ServiceThread* sound_thread,
                              ServiceNode* read_node, ServiceNode* sound_node, bool destroy_if_empty);
void ServiceThreadDestroy(ServiceThread* thread);
void ServiceThreadsDestroy(ServiceThread* first, ServiceThread* second);

// Non-zero when the node's mutex was taken without waiting, or the node has no mutex.
int ServiceNodeTryLock(ServiceNode* node);
void ServiceNodeLock(ServiceNode* node);
void ServiceNodeUnlock(ServiceNode* node);

// The library's two process-wide threads (null until a movie needs them). Guarded by the
// opening thread: one thread at a time opens and closes movies.
ServiceThread*& ReadServiceThread();
ServiceThread*& SoundServiceThread();
