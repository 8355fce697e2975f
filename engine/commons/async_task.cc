#include "engine/commons/async_task.h"

#include <chrono>
#include <utility>

#include "engine/commons/clock.h"
#include "engine/commons/log.h"
#include "engine/commons/system_util.h"

namespace kovra {
namespace commons {

namespace {
// How long a synchronous stop waits for the task in hand.
constexpr std::chrono::seconds kStopWait(2);
}  // namespace

void async_task::thread_data::clear() {
  std::list<task_type> dropped;
  {
    std::lock_guard<std::mutex> guard(lock);
    dropped.swap(tasks);
    profiler.reset();
  }
  // Destroyed outside the lock: a task's captures may push again.
}

async_task::async_task(const std::string& name, bool start_now)
    : data_(std::make_shared<thread_data>(name)) {
  if (start_now) start();
}

async_task::~async_task() { stop(true); }

bool async_task::start() {
  if (thread_ != nullptr) return true;
  data_->clear();
  {
    std::lock_guard<std::mutex> guard(data_->lock);
    data_->running = true;
  }
  thread_ = std::make_unique<std::thread>(&async_task::worker_loop, data_);
  return true;
}

std::shared_ptr<async_task::thread_data> async_task::state() const {
  return std::atomic_load(&data_);
}

void async_task::push(task_type task, bool front) {
  std::shared_ptr<thread_data> data = state();
  {
    std::lock_guard<std::mutex> guard(data->lock);
    if (data->size_limit != 0 && data->tasks.size() > data->size_limit) {
      data->tasks.pop_front();
      data->profiler.on_drop_front();
    }
    if (front) {
      data->tasks.push_front(std::move(task));
      data->profiler.on_push_front(steady_ms());
    } else {
      data->tasks.push_back(std::move(task));
      data->profiler.on_push_back(steady_ms());
    }
  }
  data->cv.notify_one();
}

void async_task::push_back(task_type task) { push(std::move(task), false); }

void async_task::push_front(task_type task) { push(std::move(task), true); }

void async_task::signal_stop() {
  {
    std::lock_guard<std::mutex> guard(data_->lock);
    data_->running = false;
  }
  data_->cv.notify_all();
}

void async_task::renew_state() {
  auto fresh = std::make_shared<thread_data>(data_->name);
  fresh->size_limit = data_->size_limit;
  // Pushers on other threads read the pointer concurrently.
  std::atomic_store(&data_, std::move(fresh));
}

void async_task::stop(bool synchronous) {
  if (thread_ == nullptr) return;
  if (synchronous) {
    sync_stop();
    return;
  }
  signal_stop();
  thread_->detach();
  log(LOG_INFO, "async task notify worker thread to exit and return");
  thread_.reset();
  renew_state();
}

bool async_task::sync_stop() {
  if (thread_ == nullptr) return true;
  signal_stop();
  bool joined = false;
  // From a task of this very worker the execution lock is ours already:
  // waiting for it would never succeed (and relocking is undefined).
  if (thread_->get_id() != std::this_thread::get_id() &&
      data_->exec_lock.try_lock_until(std::chrono::steady_clock::now() + kStopWait)) {
    thread_->join();
    data_->exec_lock.unlock();
    log(LOG_INFO, "async task worker thread exited gracefully");
    joined = true;
  } else {
    thread_->detach();
    log(LOG_WARN,
        "!!DEAD LOCKED detected in async task! Don't release RTC engine within its callbacks. "
        "Call release(false) instead, or call release(true) in a separate thread.");
  }
  thread_.reset();
  if (!joined) renew_state();
  return joined;
}

bool async_task::running() const {
  std::shared_ptr<thread_data> data = state();
  std::lock_guard<std::mutex> guard(data->lock);
  return data->running;
}

void async_task::get_counters(perf_counter_data& out) const {
  state()->profiler.get_counters(out);
}

void async_task::reset_perf_window() { state()->profiler.reset_window(); }

void async_task::worker_loop(std::shared_ptr<thread_data> data) {
  if (!data->name.empty()) set_thread_name(data->name.c_str());
  for (;;) {
    task_type task;
    {
      std::unique_lock<std::mutex> guard(data->lock);
      // A spurious wake-up finds neither a task nor a stop and waits again.
      data->cv.wait(guard, [&data] { return !data->running || !data->tasks.empty(); });
      if (!data->running) break;
      task = std::move(data->tasks.front());
      data->tasks.pop_front();
      data->profiler.on_dequeue();
    }
    if (data->exec_lock.try_lock()) {
      task();
      data->exec_lock.unlock();
    } else {
      log(LOG_WARN, "ignore async task due to try_lock failed");
    }
  }
  data->clear();
}

}  // namespace commons
}  // namespace kovra
