// Auto-reset events of the media stack, with an optional timer that sets the
// event once or periodically.
#pragma once

namespace KovraRTC {

enum EventTypeWrapper { kEventSignaled = 1, kEventError = 2, kEventTimeout = 3 };

// A timeout of this many milliseconds means wait forever.
#define KOVRA_EVENT_INFINITE 0xFFFFFFFF

class EventWrapper {
 public:
  // A new event in the down state, or none when it cannot be set up.
  static EventWrapper* Create();

  virtual ~EventWrapper() {}

  // Puts the event up and wakes every thread waiting at that moment; false
  // when the event's mutex cannot be taken.
  virtual bool Set() = 0;
  // Puts the event down.
  virtual bool Reset() = 0;
  // Waits until the event is set or max_time ms pass (KOVRA_EVENT_INFINITE:
  // forever); the event is down again when it returns.
  virtual EventTypeWrapper Wait(unsigned long max_time) = 0;

  // Starts a timer that sets the event after time ms (periodic: every time ms,
  // counted from the start so late wake-ups do not shift later ticks).
  // A one-shot timer may be re-armed; a running periodic timer may not.
  virtual bool StartTimer(bool periodic, unsigned long time) = 0;
  virtual bool StopTimer() = 0;
};

class EventFactory {
 public:
  virtual ~EventFactory() {}
  virtual EventWrapper* CreateEvent() = 0;
};

class EventFactoryImpl : public EventFactory {
 public:
  ~EventFactoryImpl() override {}
  EventWrapper* CreateEvent() override;
};

}  // namespace KovraRTC
