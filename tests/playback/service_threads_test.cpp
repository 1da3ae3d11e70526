/*
 * Runs real service threads against nodes built on the test's stack and checks which work
 * callbacks get called, in what order and when they stop. A node's owner pointer leads the
 * callbacks back to its TestNode, where the service thread counts calls that the test thread reads
 * through atomics. The usual path is create, start, add node, wait, remove node, destroy; nodes
 * are removed before they go out of scope because the thread works on them in place. A thread that
 * a remove call reports as ended must not be used or destroyed again.
 */
#include "vorn/playback/service_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A node with a fixed priority that records the order in which it was served.
struct TestNode {
  ServiceNode node;
  uint32_t priority = 0;
  // Counted down by TestWork on the service thread without a lock, so set it before the node is
  // added.
  int budget = 0;  // work calls that still make progress
  std::atomic<int> calls{0};
  std::vector<int>* order = nullptr;
  std::mutex* order_mutex = nullptr;
  int name = 0;
};

// A spent budget turns the priority into 0, which means no work wanted: with budget 1 the node is
// served once and then left alone.
uint32_t TestPriority(ServiceNode* n, uint32_t) {
  auto* t = static_cast<TestNode*>(n->owner);
  return t->budget > 0 ? t->priority : 0;
}

// Returns 1 for progress even on the call that uses up the budget; the next priority query then
// reports 0. A node with order set needs order_mutex too, since the mutex is dereferenced
// unchecked.
int TestWork(ServiceNode* n, uint32_t) {
  auto* t = static_cast<TestNode*>(n->owner);
  t->calls.fetch_add(1);
  if (t->order) {
    std::lock_guard<std::mutex> lock(*t->order_mutex);
    t->order->push_back(t->name);
  }
  --t->budget;
  return 1;
}

// Always asks for work, never makes progress (a node that cannot read).
uint32_t StuckPriority(ServiceNode*, uint32_t) { return 0xFFFFFFFFu; }
int StuckWork(ServiceNode* n, uint32_t) {
  static_cast<TestNode*>(n->owner)->calls.fetch_add(1);
  return 0;
}

// Polls about every 2 ms and gives up with false after the limit. The condition is tested before
// the clock, so one that comes true during the last sleep still counts.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(ServiceThread, PeriodFromRate) {
  struct Case {
    int32_t rate;
    // Milliseconds, from whole-number division of 1000 by the rate's magnitude: 1000 / 5 = 200,
    // and -13 gives 1000 / 13 = 76. Rate 0 has no period and yields no thread.
    uint32_t period;
  } cases[] = {{5, 200}, {-13, 76}, {1, 1000}, {1000, 1}};
  for (const Case& c : cases) {
    ServiceThread* t = ServiceThreadCreate(c.rate);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->period, c.period);
    ServiceThreadDestroy(t);  // never started
  }
  EXPECT_EQ(ServiceThreadCreate(0), nullptr);
}

TEST(ServiceThread, ServesHigherPrioritiesFirstWithinAPass) {
  std::vector<int> order;
  std::mutex order_mutex;
  TestNode nodes[3];
  uint32_t priorities[3] = {10, 30, 20};
  ServiceThread* t = ServiceThreadCreate(1000);
  for (int i = 0; i < 3; ++i) {
    nodes[i].node.owner = &nodes[i];
    nodes[i].priority = priorities[i];
    nodes[i].budget = 1;
    nodes[i].order = &order;
    nodes[i].order_mutex = &order_mutex;
    nodes[i].name = i;
  }
  // Added before the thread runs, so the first pass sees all three.
  for (auto& n : nodes) ServiceThreadAddNode(TestPriority, TestWork, &n.node, t);
  EXPECT_EQ(t->count.load(), 3u);
  ServiceThreadStart(t);
  // TestWork appends from the service thread, so the size is read under the same mutex.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(order_mutex);
    return order.size() == 3;
  }));
  // Priorities 30, 20, 10 belong to nodes 1, 2, 0. The unlocked read relies on all budgets being
  // spent by now, so nothing appends any more.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 0}));
  for (auto& n : nodes) ServiceThreadRemoveNode(t, &n.node, false);
  EXPECT_EQ(t->count.load(), 0u);
  ServiceThreadDestroy(t);
}

TEST(ServiceThread, NodeWithoutProgressDoesNotSpin) {
  TestNode stuck;
  stuck.node.owner = &stuck;
  ServiceThread* t = ServiceThreadCreate(100);  // 10 ms period
  ServiceThreadStart(t);
  ServiceThreadAddNode(StuckPriority, StuckWork, &stuck.node, t);
  std::this_thread::sleep_for(300ms);
  ServiceThreadRemoveNode(t, &stuck.node, false);
  // Read after the removal, so that the pass count covers the calls it is compared with. 300 ms at
  // a 10 ms period makes roughly 30 passes.
  uint64_t passes = t->passes_run.load();
  // One try per pass at most; a spinning pass would call it millions of times.
  EXPECT_GT(stuck.calls.load(), 0);
  EXPECT_LE(uint64_t(stuck.calls.load()), passes);
  ServiceThreadDestroy(t);
}

TEST(ServiceThread, LockedNodeEndsThePass) {
  TestNode busy;
  busy.node.owner = &busy;
  busy.priority = 5;
  busy.budget = 1000000;
  ServiceThread* t = ServiceThreadCreate(100);
  ServiceThreadStart(t);
  ServiceThreadAddNode(TestPriority, TestWork, &busy.node, t);
  ServiceNodeLock(&busy.node);  // the caller's thread works on the node
  // Three further passes have to go by while the lock is held, which shows that the thread neither
  // blocks on the node nor works on it.
  uint64_t before = t->passes_run.load();
  ASSERT_TRUE(WaitFor([&] { return t->passes_run.load() >= before + 3; }));
  EXPECT_EQ(busy.calls.load(), 0);
  // The node mutex is re-entrant: the owner may take it again.
  EXPECT_EQ(ServiceNodeTryLock(&busy.node), 1);
  // Two unlocks pair with the lock and the successful try; after just one, the node would still be
  // held and the wait below would time out.
  ServiceNodeUnlock(&busy.node);
  ServiceNodeUnlock(&busy.node);
  ASSERT_TRUE(WaitFor([&] { return busy.calls.load() > 0; }));
  ServiceThreadRemoveNode(t, &busy.node, false);
  ServiceThreadDestroy(t);
}

TEST(ServiceThread, PausedThreadDoesNoWork) {
  TestNode n;
  n.node.owner = &n;
  n.priority = 5;
  n.budget = 1000000;
  ServiceThread* t = ServiceThreadCreate(200);
  ServiceThreadStart(t);
  ServiceThreadsPause(t, nullptr);
  EXPECT_EQ(t->state.load(), uint32_t(kServicePaused));
  ServiceThreadAddNode(TestPriority, TestWork, &n.node, t);
  // Ten periods of 5 ms, enough for a running thread to have called the node.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(n.calls.load(), 0);
  // Start also resumes a paused thread, and the node added during the pause is then served.
  ServiceThreadStart(t);
  ASSERT_TRUE(WaitFor([&] { return n.calls.load() > 0; }));
  ServiceThreadRemoveNode(t, &n.node, false);
  ServiceThreadDestroy(t);
}

TEST(ServiceThread, DestroyingAPausedThreadEndsIt) {
  ServiceThread* a = ServiceThreadCreate(5);
  ServiceThread* b = ServiceThreadCreate(-13);
  ServiceThreadStart(a);
  ServiceThreadStart(b);
  // Neither thread is started again, so the destroy call has to end them out of the paused state.
  ServiceThreadsPause(a, b);
  ServiceThreadsDestroy(a, b);  // must not hang
}

TEST(ServiceThread, RemovingTheLastNodesEndsTheThreads) {
  struct Case {
    bool read, sound, destroy;
    int expected;
  } cases[] = {
      {true, true, true, kReadThreadEnded | kSoundThreadEnded},
      {true, false, true, kReadThreadEnded},
      {false, true, true, kSoundThreadEnded},
      {true, true, false, 0},
  };
  for (const Case& c : cases) {
    ServiceThread* rt = ServiceThreadCreate(100);
    ServiceThread* st = ServiceThreadCreate(100);
    ServiceThreadStart(rt);
    ServiceThreadStart(st);
    TestNode rn, sn;
    rn.node.owner = &rn;
    sn.node.owner = &sn;
    rn.priority = sn.priority = 1;
    // Large enough that the nodes still want work when they are removed; otherwise unchanged call
    // counts would prove nothing.
    rn.budget = sn.budget = 1000000;
    if (c.read) ServiceThreadAddNode(TestPriority, TestWork, &rn.node, rt);
    if (c.sound) ServiceThreadAddNode(TestPriority, TestWork, &sn.node, st);
    std::this_thread::sleep_for(20ms);
    // A null node stands for a movie without that track. Its thread is then not ended, as in the
    // second case, where just the read bit comes back and the test destroys st itself.
    int r = ServiceThreadsRemoveMovie(rt, st, c.read ? &rn.node : nullptr,
                                      c.sound ? &sn.node : nullptr, c.destroy);
    EXPECT_EQ(r, c.expected);
    EXPECT_EQ(rn.node.mutex, nullptr);
    EXPECT_EQ(sn.node.mutex, nullptr);
    // No pass may touch a removed node any more.
    int rc = rn.calls.load(), sc = sn.calls.load();
    // Without the ended bit the thread still runs, even with no nodes left, so about three more
    // periods can show a stray call before the test destroys it.
    if (!(r & kReadThreadEnded)) {
      std::this_thread::sleep_for(30ms);
      EXPECT_EQ(rn.calls.load(), rc);
      ServiceThreadDestroy(rt);
    }
    if (!(r & kSoundThreadEnded)) {
      std::this_thread::sleep_for(30ms);
      EXPECT_EQ(sn.calls.load(), sc);
      ServiceThreadDestroy(st);
    }
  }
}

TEST(ServiceThread, RemoveNodeDestroysOnlyWhenEmptyAndAsked) {
  ServiceThread* t = ServiceThreadCreate(100);
  ServiceThreadStart(t);
  TestNode a, b;
  a.node.owner = &a;
  b.node.owner = &b;
  ServiceThreadAddNode(TestPriority, TestWork, &a.node, t);
  ServiceThreadAddNode(TestPriority, TestWork, &b.node, t);
  // b is still on the thread, so the request to destroy is not carried out and t stays valid for
  // the next call.
  EXPECT_FALSE(ServiceThreadRemoveNode(t, &a.node, true));
  EXPECT_TRUE(ServiceThreadRemoveNode(t, &b.node, true));  // t is gone now
}

}  // namespace
