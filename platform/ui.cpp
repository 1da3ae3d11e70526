/*
 * Carries window messages from drivers to the queue each window was bound to, and picks the driver
 * that serves the process. A driver calls PostUiMessage, which finds the queue under the route
 * lock, appends the message and then wakes the active driver's pump. ActiveDriver keeps its first
 * choice, so SetDrivers has to come before it.
 */
#include "platform/ui.h"

#include <atomic>
#include <chrono>
#include <map>
#include <vector>

namespace jex::ui {

void MessageQueue::Post(const Message& m) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    q_.push_back(m);
  }
  cv_.notify_all();
}

bool MessageQueue::Take(Message* m) {
  std::lock_guard<std::mutex> lock(mu_);
  if (q_.empty()) return false;
  *m = q_.front();
  q_.pop_front();
  return true;
}

bool MessageQueue::Wait(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate also covers a message posted before the wait began. A negative timeout counts as
  // 0 and merely checks.
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms), [&] { return !q_.empty(); });
}

void MessageQueue::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  q_.clear();
}

namespace {

std::mutex g_routes_mu;
std::map<Window, MessageQueue*> g_routes;

std::mutex g_driver_mu;
std::vector<const Driver*> g_drivers;
std::atomic<const Driver*> g_active{nullptr};

}  // namespace

void BindWindow(Window w, MessageQueue* queue) {
  std::lock_guard<std::mutex> lock(g_routes_mu);
  g_routes[w] = queue;
}

void UnbindWindow(Window w) {
  std::lock_guard<std::mutex> lock(g_routes_mu);
  g_routes.erase(w);
}

void PostUiMessage(const Message& m) {
  {
    std::lock_guard<std::mutex> lock(g_routes_mu);
    auto it = g_routes.find(m.window);
    if (it == g_routes.end()) return;
    // Posting under the route lock means that once UnbindWindow has returned, no post for that
    // window can still reach its queue.
    it->second->Post(m);
  }
  if (const Driver* d = g_active.load()) d->wake();
}

void SetDrivers(const Driver* const* drivers, int count) {
  std::lock_guard<std::mutex> lock(g_driver_mu);
  g_drivers.assign(drivers, drivers + count);
}

const Driver& ActiveDriver() {
  if (const Driver* d = g_active.load()) return *d;
  std::lock_guard<std::mutex> lock(g_driver_mu);
  // Another thread may have finished probing while this one waited for the lock.
  if (const Driver* d = g_active.load()) return *d;
  const Driver* chosen = TerminalDriver();
  for (const Driver* d : g_drivers) {
    if (d && d->probe()) {
      chosen = d;
      break;
    }
  }
  g_active.store(chosen);
  return *chosen;
}

void OverrideDriver(const Driver* driver) { g_active.store(driver); }

}  // namespace jex::ui
