// Repeats a peer broadcast message (mute, unmute) a few times on a timer,
// then removes itself from the slot that owns it. Engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/commons/event_engine.h"
#include "engine/commons/packet.h"

namespace kovra {
namespace rtc {

class BroadcastHelper {
 public:
  // What the repeater needs of the call: the call manager's older-format
  // broadcast send, and a repeating timer on the engine loop (destroying the
  // returned timer stops it).
  struct CallHooks {
    std::function<int(const std::string& frame)> sendBroadcastPacket_compat;
    std::function<std::unique_ptr<commons::timer_event>(std::function<void()> callback,
                                                        uint64_t intervalMs)>
        startRepeatingTimer;
  };

  // Sends message once at once, then every intervalMs while repeats remain.
  // owner is the slot that will hold this repeater; the repeater resets it
  // when done.
  BroadcastHelper(std::unique_ptr<BroadcastHelper>& owner, CallHooks hooks, int repeats,
                  uint64_t intervalMs, const commons::packet& message);
  ~BroadcastHelper();
  BroadcastHelper(const BroadcastHelper&) = delete;
  BroadcastHelper& operator=(const BroadcastHelper&) = delete;

  // Replaces (and so destroys) whatever repeater owner held.
  static void start(std::unique_ptr<BroadcastHelper>& owner, CallHooks hooks, int repeats,
                    uint64_t intervalMs, const commons::packet& message);

  // A tick of the timer: sends again while repeats remain, else stops the
  // timer and destroys this repeater through its owner slot.
  void onTimer();

  int remainingRepeats() const { return repeats_; }

 private:
  void send();

  std::unique_ptr<BroadcastHelper>& owner_;
  CallHooks hooks_;
  std::unique_ptr<commons::timer_event> timer_;
  int repeats_;
  commons::packet message_;
};

}  // namespace rtc
}  // namespace kovra
