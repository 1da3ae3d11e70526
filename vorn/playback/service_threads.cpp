/*
 * Wakes a worker thread once per period to serve a linked list of nodes by priority, one unit of
 * work at a time. The list mutex is held for the whole pass, so whoever gets it knows that no
 * node's work is running; pausing and unlinking both rest on this. Changing the state makes a
 * running pass give up early, and the wake flag ends the thread. A node must be unlinked before
 * its mutex is deleted, and a thread joined before its record is.
 */
#include "vorn/playback/service_threads.h"

#include <chrono>
#include <system_error>

namespace {

// Nodes tried per round: if 20 have work and the first 16 are locked elsewhere, the pass ends and
// the next period tries again.
constexpr int kChainTries = 16;

// The list mutex, unless the calling thread already owns it by ServiceThreadsPause.
class ListLock {
 public:
  // The choice is kept in owned_, so the destructor releases only what was locked here. The flag
  // does not tell which thread paused, so while it is set only the pausing thread may use the
  // list.
  explicit ListLock(ServiceThread* t) : t_(t), owned_(!t->list_owned_by_pauser) {
    if (owned_) t_->list_mutex.lock();
  }
  ~ListLock() {
    if (owned_) t_->list_mutex.unlock();
  }

 private:
  ServiceThread* t_;
  bool owned_;
};

// One pass: serve the nodes by priority until none has work, none can be locked, or the
// thread is asked to stop. A node whose work made no progress sits out the rest of the pass,
// so a node that cannot read never keeps the thread busy.
void ServiceThreadRunPass(ServiceThread* t) {
  uint32_t pass = ++t->pass;
  for (;;) {
    ServiceNode* chain = nullptr;
    for (ServiceNode* n = t->head; n; n = n->next) {
      // Checked before each node, so a pausing thread waits for little more than the callback in
      // progress.
      if (t->state.load() != kServiceRunning) return;
      n->chain_next = nullptr;
      n->priority = n->stalled_pass == pass ? 0 : n->priority_fn(n, pass);
      if (n->priority == 0) continue;
      // Equal priorities go in front of those already chained: 5, 9, 5 in list order give 9, the
      // third node, the first. The chain is rebuilt after each unit of work, since that work can
      // change the priorities.
      ServiceNode** at = &chain;
      while (*at && (*at)->priority > n->priority) at = &(*at)->chain_next;
      n->chain_next = *at;
      *at = n;
    }
    if (!chain) return;
    ServiceNode* got = nullptr;
    int tries = 0;
    for (ServiceNode* n = chain; n && tries < kChainTries; n = n->chain_next, ++tries) {
      if (!n->mutex || n->mutex->try_lock()) {
        got = n;
        break;
      }
    }
    if (!got) return;
    t->work_calls.fetch_add(1, std::memory_order_relaxed);
    int progress = got->work_fn(got, pass);
    if (got->mutex) got->mutex->unlock();
    if (!progress) got->stalled_pass = pass;
  }
}

void ServiceThreadMain(ServiceThread* t) {
  for (;;) {
    {
      std::unique_lock<std::mutex> wake(t->wake_mutex);
      if (t->wake_cv.wait_for(wake, std::chrono::milliseconds(t->period),
                              [t] { return t->wake_signalled; }))
        return;
    }
    std::lock_guard<std::mutex> list(t->list_mutex);
    // Read only once the list is held: the thread may have blocked on it through a pause, and the
    // state may have changed since.
    uint32_t state = t->state.load();
    if (state == kServiceQuitting) return;
    if (state == kServiceRunning && t->head) {
      t->passes_run.fetch_add(1, std::memory_order_relaxed);
      ServiceThreadRunPass(t);
    }
  }
}

void SignalQuit(ServiceThread* t) {
  uint32_t was = t->state.load();
  {
    std::lock_guard<std::mutex> wake(t->wake_mutex);
    t->wake_signalled = true;
  }
  // Stored before the list is released below, so a worker blocked on the list finds the quit state
  // when it gets in.
  t->state.store(kServiceQuitting);
  t->wake_cv.notify_all();
  if (was == kServiceCreated && !t->thread.joinable()) return;
  // The worker may be waiting for this mutex, and the join would then never return. A std::mutex
  // must be unlocked by the thread that locked it, so the thread that paused has to be the one
  // that ends it.
  if (t->list_owned_by_pauser) {
    t->list_owned_by_pauser = false;
    t->list_mutex.unlock();
  }
}

void JoinAndFree(ServiceThread* t) {
  if (t->thread.joinable()) t->thread.join();
  delete t;
}

}  // namespace

ServiceThread* ServiceThreadCreate(int32_t rate) {
  if (rate == 0) return nullptr;
  auto* t = new ServiceThread;
  // Widened before negating, so INT32_MIN does not overflow. A rate of -15 gives 1000 / 15 = 66
  // ms; a magnitude above 1000 gives a period of 0.
  uint32_t magnitude = rate < 0 ? uint32_t(-int64_t(rate)) : uint32_t(rate);
  t->period = 1000 / magnitude;
  return t;
}

bool ServiceThreadStart(ServiceThread* t) {
  if (!t) return false;
  uint32_t was = t->state.exchange(kServiceRunning);
  if (was == kServiceCreated && !t->thread.joinable()) {
    try {
      t->thread = std::thread(ServiceThreadMain, t);
    } catch (const std::system_error&) {
      t->state.store(kServiceCreated);
      return false;
    }
  } else if (t->list_owned_by_pauser) {
    t->list_owned_by_pauser = false;
    t->list_mutex.unlock();
  }
  return true;
}

void ServiceThreadAddNode(ServiceNodePriorityFn priority, ServiceNodeWorkFn work, ServiceNode* node,
                          ServiceThread* t) {
  node->priority_fn = priority;
  node->work_fn = work;
  node->mutex = new std::recursive_mutex;
  node->chain_next = nullptr;
  node->stalled_pass = 0;
  // The node is filled in before it is linked, because a pass can call it as soon as the list is
  // free.
  ListLock list(t);
  node->next = t->head;
  t->head = node;
  t->count.fetch_add(1);
}

void ServiceThreadsPause(ServiceThread* first, ServiceThread* second) {
  // Both states change before any lock is waited for, so both passes wind down together. The list
  // mutexes stay locked on return.
  if (first) first->state.store(kServicePausing);
  if (second) second->state.store(kServicePausing);
  if (first && second)
    std::lock(first->list_mutex, second->list_mutex);
  else if (first)
    first->list_mutex.lock();
  else if (second)
    second->list_mutex.lock();
  for (ServiceThread* t : {first, second}) {
    if (!t) continue;
    t->list_owned_by_pauser = true;
    t->state.store(kServicePaused);
  }
}

namespace {

// Unlinks the node under the list mutex (so no pass is inside it afterwards); true when found.
bool Unlink(ServiceThread* t, ServiceNode* node) {
  uint32_t was = t->state.load();
  // Makes a pass in progress stop at its next check. A callback must not remove nodes from its own
  // thread, whose pass already holds the list mutex.
  if (was == kServiceRunning) t->state.store(kServicePausing);
  bool found = false;
  {
    ListLock list(t);
    for (ServiceNode** at = &t->head; *at; at = &(*at)->next) {
      if (*at == node) {
        *at = node->next;
        node->next = nullptr;
        found = true;
        break;
      }
    }
    if (was == kServiceRunning) t->state.store(kServiceRunning);
  }
  if (found) t->count.fetch_sub(1);
  return found;
}

void CloseNode(ServiceNode* node) {
  delete node->mutex;
  node->mutex = nullptr;
}

}  // namespace

bool ServiceThreadRemoveNode(ServiceThread* t, ServiceNode* node, bool destroy_if_empty) {
  bool ended = false;
  if (t) {
    Unlink(t, node);
    if (destroy_if_empty && t->count.load() == 0) {
      ServiceThreadDestroy(t);
      ended = true;
    }
  }
  CloseNode(node);
  return ended;
}

int ServiceThreadsRemoveMovie(ServiceThread* read_thread, ServiceThread* sound_thread,
                              ServiceNode* read_node, ServiceNode* sound_node, bool destroy_if_empty) {
  bool read_found = read_thread && read_node && Unlink(read_thread, read_node);
  bool sound_found = sound_thread && sound_node && Unlink(sound_thread, sound_node);
  int result = 0;
  // Read before any destroy below, which frees the record holding the count.
  bool read_empty = read_found && read_thread->count.load() == 0;
  bool sound_empty = sound_found && sound_thread->count.load() == 0;
  if (destroy_if_empty && read_empty && sound_empty) {
    ServiceThreadsDestroy(read_thread, sound_thread);
    result = kReadThreadEnded | kSoundThreadEnded;
  } else if (destroy_if_empty && read_empty) {
    ServiceThreadDestroy(read_thread);
    result = kReadThreadEnded;
  } else if (destroy_if_empty && sound_empty) {
    ServiceThreadDestroy(sound_thread);
    result = kSoundThreadEnded;
  }
  if (read_node) CloseNode(read_node);
  if (sound_node) CloseNode(sound_node);
  return result;
}

void ServiceThreadDestroy(ServiceThread* t) {
  if (!t) return;
  SignalQuit(t);
  JoinAndFree(t);
}

void ServiceThreadsDestroy(ServiceThread* first, ServiceThread* second) {
  if (!first || !second) {
    ServiceThreadDestroy(first ? first : second);
    return;
  }
  // Both are told to quit before either is joined, so the two waits overlap.
  SignalQuit(first);
  SignalQuit(second);
  JoinAndFree(first);
  JoinAndFree(second);
}

int ServiceNodeTryLock(ServiceNode* node) {
  if (!node || !node->mutex) return 1;
  return node->mutex->try_lock() ? 1 : 0;
}

void ServiceNodeLock(ServiceNode* node) {
  if (node && node->mutex) node->mutex->lock();
}

void ServiceNodeUnlock(ServiceNode* node) {
  if (node && node->mutex) node->mutex->unlock();
}

ServiceThread*& ReadServiceThread() {
  // Handed out by reference, so the caller sets and clears the pointer; ServiceThreadDestroy frees
  // the record without touching it.
  static ServiceThread* thread = nullptr;
  return thread;
}

ServiceThread*& SoundServiceThread() {
  static ServiceThread* thread = nullptr;
  return thread;
}
