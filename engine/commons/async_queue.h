// Cross-thread FIFO into the engine loop: any thread pushes, the loop thread
// drains and hands every item to a handler. A socket pair carries the
// wake-up so the loop needs nothing but its ordinary read events.
#pragma once

#include <event2/event.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "engine/commons/log.h"
#include "engine/commons/queue_perf_profiler.h"

namespace kovra {
namespace commons {

// Local stream socket pair used as a wake-up signal: one byte per push.
class efd_socketpair {
 public:
  efd_socketpair();
  ~efd_socketpair();
  efd_socketpair(const efd_socketpair&) = delete;
  efd_socketpair& operator=(const efd_socketpair&) = delete;

  // Sends one wake-up byte. False when the pair is unusable or the send
  // failed. A full pair counts as delivered: the reader has bytes pending
  // and will wake anyway, and a producer must never block on a busy loop.
  bool notify();
  // Reads and discards up to 64 pending wake-up bytes.
  void consume();

  int write_fd() const { return write_fd_; }
  int read_fd() const { return read_fd_; }

 private:
  int write_fd_ = -1;
  int read_fd_ = -1;
};

template <typename T, typename Wakeup = efd_socketpair, typename Lock = std::mutex>
class async_queue {
 public:
  using item_type = T;
  using handler_type = std::function<void(T&)>;

  // Loop thread. The wake-up event is added to the loop at once; its owner
  // may set its priority right after construction.
  async_queue(struct event_base* base, handler_type handler)
      : handler_(std::move(handler)), profiler_(&lock_) {
    wakeup_event = event_new(base, wakeup_.read_fd(), EV_READ | EV_PERSIST,
                             &async_queue::on_wakeup, this);
    if (wakeup_event != nullptr) event_add(wakeup_event, nullptr);
    log(LOG_DEBUG, "async_queue created: %p", static_cast<void*>(this));
  }

  // Loop thread. Items still queued are destroyed unhandled.
  ~async_queue() {
    if (wakeup_event != nullptr) event_free(wakeup_event);
    wakeup_event = nullptr;
  }

  async_queue(const async_queue&) = delete;
  async_queue& operator=(const async_queue&) = delete;

  // Any thread. enqueue_ms 0 means now. Returns whether the loop was woken;
  // the item is queued either way.
  bool push(T&& item, uint64_t enqueue_ms = 0) {
    {
      std::lock_guard<Lock> guard(lock_);
      if (size_limit != 0 && items_.size() > size_limit) {
        items_.pop_front();
        profiler_.on_drop_front();
      }
      items_.push_back(std::move(item));
      profiler_.on_push_back(enqueue_ms != 0 ? enqueue_ms : steady_ms());
    }
    return wakeup_.notify();
  }

  // Drops every queued item and resets the delay figures.
  void clear() {
    std::deque<T> dropped;
    {
      std::lock_guard<Lock> guard(lock_);
      dropped.swap(items_);
      profiler_.reset();
    }
  }

  size_t size() const {
    std::lock_guard<Lock> guard(lock_);
    return items_.size();
  }

  void get_counters(perf_counter_data& out) const { profiler_.get_counters(out); }
  queue_perf_profiler<std::deque<uint64_t>, Lock>& profiler() { return profiler_; }

  // Public so that the owner can set its priority (event_priority_set).
  struct event* wakeup_event = nullptr;
  // 0 = unbounded; otherwise a push onto more than size_limit items drops the
  // oldest one first.
  size_t size_limit = 0;

 private:
  static void on_wakeup(evutil_socket_t, short, void* arg) {
    static_cast<async_queue*>(arg)->drain();
  }

  // Loop thread. The lock is not held while the handler runs, so a handler
  // may push (also onto this queue); such items are handled in this pass.
  void drain() {
    wakeup_.consume();
    std::unique_lock<Lock> guard(lock_);
    while (!items_.empty()) {
      {
        T item = std::move(items_.front());
        items_.pop_front();
        profiler_.on_dequeue();
        guard.unlock();
        handler_(item);
      }  // the item is destroyed outside the lock
      guard.lock();
    }
  }

  Wakeup wakeup_;
  mutable Lock lock_;
  std::deque<T> items_;
  handler_type handler_;
  queue_perf_profiler<std::deque<uint64_t>, Lock> profiler_;
};

}  // namespace commons
}  // namespace kovra
