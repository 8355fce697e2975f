// A named worker thread with its own task list. Tasks run one at a time in
// push order (push_front jumps the line); more than 1000 queued tasks drop
// the oldest.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/commons/queue_perf_profiler.h"

namespace kovra {
namespace commons {

class async_task {
 public:
  using task_type = std::function<void()>;

  // State shared by the owner and its worker; a detached worker keeps its
  // own reference and may outlive the async_task.
  struct thread_data {
    explicit thread_data(std::string thread_name) : name(std::move(thread_name)) {}
    // Drops every queued task and resets the delay figures.
    void clear();

    std::mutex lock;                // tasks, running, enqueue times
    std::timed_mutex exec_lock;     // held while a task runs
    std::condition_variable cv;     // wakes the worker
    std::list<task_type> tasks;
    bool running = false;
    size_t size_limit = 1000;
    std::string name;
    queue_perf_profiler<std::list<uint64_t>, std::mutex> profiler{&lock};
  };

  explicit async_task(const std::string& name = std::string(), bool start_now = false);
  ~async_task();
  async_task(const async_task&) = delete;
  async_task& operator=(const async_task&) = delete;

  // True at once when already running; otherwise drops queued tasks, resets
  // the figures and starts a new worker.
  bool start();
  void push_back(task_type task);
  void push_front(task_type task);
  // Asks the worker to leave. Synchronous: waits (at most 2 s) for the task in
  // hand and joins; otherwise the worker is detached.
  void stop(bool synchronous);
  // The synchronous stop: true when the worker was joined (or there was
  // none), false when it had to be detached.
  bool sync_stop();

  bool running() const;
  // Queue length, samples, mean and maximum delay since the last reset.
  void get_counters(perf_counter_data& out) const;
  // Starts a new measuring window.
  void reset_perf_window();

 private:
  static void worker_loop(std::shared_ptr<thread_data> data);
  void push(task_type task, bool front);
  // The current state; safe against a concurrent renew_state.
  std::shared_ptr<thread_data> state() const;
  // Wakes the worker with running cleared. Caller checked thread_.
  void signal_stop();
  // A detached worker keeps the old state; later work goes to a fresh one so
  // that a restart can never share a task list with it. start and stop are
  // called by the owner; pushes may come from any thread meanwhile.
  void renew_state();

  std::unique_ptr<std::thread> thread_;
  std::shared_ptr<thread_data> data_;
};

}  // namespace commons
}  // namespace kovra
