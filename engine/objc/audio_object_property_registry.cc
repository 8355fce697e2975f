/*
 * Keeps a table of property listeners and calls them when the sound server gains or loses a
 * device. While a watcher runs, its thread passes sink and source events to serverChanged, which
 * uses fire to call the matching listeners. addListener starts a watcher when none is held, and
 * removing the last listener stops it. dispatchLock_ is taken before lock_ and held while
 * listeners run; lock_ guards the tables and the watcher pointer, and is released before listeners
 * are called or a watcher is started or stopped.
 */
#include "engine/objc/audio_object_property_registry.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdio>

namespace kovra {
namespace objc {

// A PulseAudio client on a threaded main loop of its own, subscribed to
// sink and source events.
class AudioObjectPropertyRegistry::ServerWatcher {
 public:
  explicit ServerWatcher(AudioObjectPropertyRegistry* registry) : registry_(registry) {}
  // Also cleans up after a start that failed halfway; a second stop returns at once because loop_
  // is null by then.
  ~ServerWatcher() { stop(); }

  // False when no sound server could be reached.
  bool start() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "kovra-objc-device-watch");
    if (context_ == nullptr) return false;
    // Both callbacks are set before connecting, so no state change or event can slip past them.
    pa_context_set_state_callback(context_, &ServerWatcher::onState, this);
    pa_context_set_subscribe_callback(context_, &ServerWatcher::onEvent, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    // Held from before the thread starts, so no state change can fall between a check below and
    // its wait; the wait itself releases the lock.
    pa_threaded_mainloop_lock(loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) {
      pa_threaded_mainloop_unlock(loop_);
      return false;
    }
    running_ = true;
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) break;
      // A failed or terminated context never becomes ready, so waiting on would hang.
      if (!PA_CONTEXT_IS_GOOD(state)) {
        pa_threaded_mainloop_unlock(loop_);
        return false;
      }
      pa_threaded_mainloop_wait(loop_);
    }
    pa_operation* op = pa_context_subscribe(
        context_, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                      PA_SUBSCRIPTION_MASK_SOURCE),
        &ServerWatcher::onSubscribed, this);
    // The subscription is only requested above; onSubscribed stores the answer and wakes this
    // loop. With a null operation subscribed_ stays false and start fails.
    while (op != nullptr && pa_operation_get_state(op) == PA_OPERATION_RUNNING)
      pa_threaded_mainloop_wait(loop_);
    if (op != nullptr) pa_operation_unref(op);
    pa_threaded_mainloop_unlock(loop_);
    return subscribed_;
  }

  // False once the server went away (it stopped, or was restarted).
  bool alive() const { return alive_.load(); }

  // The thread is stopped first, so the rest can touch the timer and the context without the
  // loop's lock. It must not be called with that lock held or from the loop's own thread.
  void stop() {
    if (loop_ == nullptr) return;
    if (running_) pa_threaded_mainloop_stop(loop_);
    running_ = false;
    if (settle_ != nullptr) {
      pa_threaded_mainloop_get_api(loop_)->time_free(settle_);
      settle_ = nullptr;
    }
    if (context_ != nullptr) {
      // Disconnecting can run onState, which signals loop_, so the loop is freed last.
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }

 private:
  static void onState(pa_context* context, void* self) {
    auto* watcher = static_cast<ServerWatcher*>(self);
    // Never set back to true: addListener replaces a watcher that has lost its server.
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) watcher->alive_ = false;
    pa_threaded_mainloop_signal(watcher->loop_, 0);
  }
  static void onSubscribed(pa_context*, int success, void* self) {
    auto* watcher = static_cast<ServerWatcher*>(self);
    watcher->subscribed_ = success != 0;
    pa_threaded_mainloop_signal(watcher->loop_, 0);
  }
  static void onEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self) {
    // The mask drops the bits that tell sink from source: a source removal, 0x21, becomes 0x20,
    // the same as a sink removal.
    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A device's list entry changes only when it comes or goes.
    if (kind != PA_SUBSCRIPTION_EVENT_NEW && kind != PA_SUBSCRIPTION_EVENT_REMOVE) return;
    auto* watcher = static_cast<ServerWatcher*>(self);
    watcher->registry_->serverChanged();
    watcher->armSettleReport();
  }

  // The engine's own device list follows the server a moment later: one
  // more report once the server has been quiet for kSettleUsec, so that a
  // listener comparing lists sees the change even when the first report
  // came too early.
  static constexpr pa_usec_t kSettleUsec = 300 * 1000;
  // Runs on the loop's thread. With events at 0 and 200 ms the timer moves from 300 to 500 ms, so
  // both events share one late report.
  void armSettleReport() {
    const pa_usec_t when = pa_rtclock_now() + kSettleUsec;
    if (settle_ != nullptr) {
      pa_context_rttime_restart(context_, settle_, when);
      return;
    }
    settle_ = pa_context_rttime_new(context_, when, &ServerWatcher::onSettled, this);
  }
  static void onSettled(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                        void* self) {
    auto* watcher = static_cast<ServerWatcher*>(self);
    api->time_free(event);
    // Cleared because the event is freed: the next device event then makes a new timer, and stop
    // does not free this one again.
    watcher->settle_ = nullptr;
    watcher->registry_->serverChanged();
  }

  AudioObjectPropertyRegistry* registry_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_time_event* settle_ = nullptr;
  std::atomic<bool> alive_{true};
  bool running_ = false;
  bool subscribed_ = false;
};

namespace {
std::atomic<uint64_t> reports{0};
// Makes the message below appear once per process, however many starts fail.
std::atomic<bool> saidUnreachable{false};

// All three fields must match when adding, removing or looking up a value; fire compares the
// selector alone.
bool sameAddress(const AudioObjectPropertyAddress& a, const AudioObjectPropertyAddress& b) {
  return a.mSelector == b.mSelector && a.mScope == b.mScope && a.mElement == b.mElement;
}
}  // namespace

AudioObjectPropertyRegistry& AudioObjectPropertyRegistry::instance() {
  // Never destroyed: listeners may be removed from static destructors.
  static AudioObjectPropertyRegistry* registry = new AudioObjectPropertyRegistry();
  return *registry;
}

// Defined here, where ServerWatcher is complete, so that the owning pointer can delete it.
AudioObjectPropertyRegistry::AudioObjectPropertyRegistry() = default;
AudioObjectPropertyRegistry::~AudioObjectPropertyRegistry() = default;

// Returns -2 for a null proc or an exact duplicate, else 0, even when no server is reached: the
// listener stays registered and fire can still call it.
int AudioObjectPropertyRegistry::addListener(AudioObjectID object,
                                             const AudioObjectPropertyAddress& address,
                                             AudioObjectPropertyListenerProc proc,
                                             void* clientData) {
  if (proc == nullptr) return -2;
  bool watching = false;
  std::unique_ptr<ServerWatcher> gone;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const Listener& l : listeners_) {
      if (l.object == object && sameAddress(l.address, address) && l.proc == proc &&
          l.clientData == clientData) {
        return -2;
      }
    }
    listeners_.push_back({object, address, proc, clientData});
    if (watcher_ && !watcher_->alive()) gone = std::move(watcher_);
    watching = watcher_ != nullptr;
  }
  if (gone) gone->stop();
  // Tried again for every new listener while no server is watched: the
  // sound server may have started since.
  if (!watching) {
    // Started without lock_, since start needs the loop's lock while the loop's thread, holding
    // that one, may want lock_ in fire.
    auto watcher = std::make_unique<ServerWatcher>(this);
    if (watcher->start()) {
      std::lock_guard<std::mutex> guard(lock_);
      // If two threads got here together, the later one's watcher is dropped, and stopped by its
      // destructor after lock_ is released.
      if (!watcher_) watcher_ = std::move(watcher);
    } else if (!saidUnreachable.exchange(true)) {
      std::fprintf(stderr, "kovra objc: no sound server to watch for audio devices\n");
    }
  }
  return 0;
}

int AudioObjectPropertyRegistry::removeListener(AudioObjectID object,
                                                const AudioObjectPropertyAddress& address,
                                                AudioObjectPropertyListenerProc proc,
                                                void* clientData) {
  std::unique_ptr<ServerWatcher> stopping;
  {
    // Waits for a dispatch running on another thread to finish, so that thread is no longer using
    // clientData when this returns.
    std::lock_guard<std::recursive_mutex> dispatch(dispatchLock_);
    std::lock_guard<std::mutex> guard(lock_);
    bool found = false;
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
      if (it->object == object && sameAddress(it->address, address) && it->proc == proc &&
          it->clientData == clientData) {
        listeners_.erase(it);
        found = true;
        break;
      }
    }
    if (!found) return -1;
    // Leaves watcher_ null, so the next addListener starts a fresh one.
    if (listeners_.empty()) stopping = std::move(watcher_);
  }
  // Stopped outside the locks: its thread may be waiting for them.
  if (stopping) stopping->stop();
  return 0;
}

void AudioObjectPropertyRegistry::fire(AudioObjectID object, uint32_t numberAddresses,
                                       const AudioObjectPropertyAddress* addresses) {
  if (addresses == nullptr || numberAddresses == 0) return;
  std::lock_guard<std::recursive_mutex> dispatch(dispatchLock_);
  std::vector<Listener> called;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const Listener& l : listeners_) {
      if (l.object != object) continue;
      for (uint32_t i = 0; i < numberAddresses; ++i) {
        if (addresses[i].mSelector == l.address.mSelector) {
          called.push_back(l);
          // One call per listener even if several addresses match; it receives the whole array.
          break;
        }
      }
    }
  }
  // Called from a copy with lock_ released, so a listener can use propertyValue, and changes to
  // listeners_ do not disturb this loop.
  for (const Listener& l : called) l.proc(object, numberAddresses, addresses, l.clientData);
}

uint32_t AudioObjectPropertyRegistry::propertyValue(AudioObjectID object,
                                                    const AudioObjectPropertyAddress& address) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const Value& v : values_) {
    if (v.object == object && sameAddress(v.address, address)) return v.value;
  }
  // A value never set reads as 0, just like a stored 0.
  return 0;
}

// Replaces the stored value or adds a new entry; listeners are not told, which takes a separate
// call to fire.
void AudioObjectPropertyRegistry::setPropertyValue(AudioObjectID object,
                                                   const AudioObjectPropertyAddress& address,
                                                   uint32_t value) {
  std::lock_guard<std::mutex> guard(lock_);
  for (Value& v : values_) {
    if (v.object == object && sameAddress(v.address, address)) {
      v.value = value;
      return;
    }
  }
  values_.push_back({object, address, value});
}

uint64_t AudioObjectPropertyRegistry::serverReports() const { return reports.load(); }

void AudioObjectPropertyRegistry::serverChanged() {
  // Counts settle reports too, whether or not a listener matches.
  reports.fetch_add(1);
  const AudioObjectPropertyAddress devices = {kAudioHardwarePropertyDevices,
                                              kAudioObjectPropertyScopeGlobal,
                                              kAudioObjectPropertyElementMaster};
  fire(kAudioObjectSystemObject, 1, &devices);
}

}  // namespace objc
}  // namespace kovra
