// Request queue into the engine loop with a synchronous form: a caller may
// wait (with a time-out) for the loop to answer its request. Answers are
// matched to requests strictly in queue order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "engine/commons/async_queue.h"
#include "engine/commons/json_wrapper.h"

namespace kovra {
namespace commons {

template <typename Request = std::string, typename Result = cjson::JsonWrapper,
          typename Wakeup = efd_socketpair, typename Lock = std::mutex>
class promise_async_queue2 : public async_queue<Request, Wakeup, Lock> {
 public:
  using base_type = async_queue<Request, Wakeup, Lock>;
  using base_type::base_type;

  // Any thread but the loop's. timeout_ms <= 0 queues without waiting.
  // Returns 0 (answered, or queued without waiting), -1 (the loop could not
  // be woken) or -60 (no answer in time; result is left unchanged).
  int send_request(Request&& request, Result& result, int timeout_ms) {
    if (timeout_ms <= 0) return this->push(std::move(request)) ? 0 : -1;

    auto slot = std::make_shared<result_slot>();
    std::unique_lock<std::mutex> guard(promise_lock_);
    // The entry is registered before the loop can answer: the loop needs the
    // promise lock, which is held until the wait releases it.
    if (!this->push(std::move(request))) return -1;
    pending_.push_back(slot);
    // The predicate looks at this request's own slot, so neither a spurious
    // wake-up nor another request's answer ends the wait.
    if (!cv_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                      [&slot] { return slot->filled; })) {
      return -60;
    }
    result = std::move(slot->value);
    return 0;
  }

  // Loop thread. Gives value to the oldest pending request; dropped when
  // nothing is pending or that request no longer waits.
  void set_promise_result(Result&& value) {
    std::lock_guard<std::mutex> guard(promise_lock_);
    if (pending_.empty()) return;
    std::weak_ptr<result_slot> oldest = std::move(pending_.front());
    pending_.pop_front();
    if (std::shared_ptr<result_slot> slot = oldest.lock()) {
      slot->value = std::move(value);
      slot->filled = true;
      cv_.notify_all();
    }
  }

  size_t pending_count() const {
    std::lock_guard<std::mutex> guard(promise_lock_);
    return pending_.size();
  }

 private:
  struct result_slot {
    Result value;
    bool filled = false;
  };

  mutable std::mutex promise_lock_;
  std::condition_variable cv_;
  std::deque<std::weak_ptr<result_slot>> pending_;
};

}  // namespace commons
}  // namespace kovra
