// The reference-counted holder of the media engine adapter inside the call
// context. The first holder (a join or echo test, the preview, a device
// manager, the HTTP-FLV puller) creates the adapter, which creates the media
// engine; the last one to let go deletes it. Engine thread only.
#pragma once

#include <memory>

#include "engine/rtc/media/media_engine.h"

namespace kovra {
namespace rtc {

class CallContext;

// A new adapter for the call context (it initialises the media engine at
// once), as its call-session face.
MediaEngine* createMediaEngine(CallContext& context);

class SharedMediaEngine {
 public:
  // Creates the adapter with createMediaEngine by default; tests may put
  // another factory in place.
  using Factory = MediaEngine* (*)(CallContext& context);

  explicit SharedMediaEngine(Factory factory = &createMediaEngine) : factory_(factory) {}
  SharedMediaEngine(const SharedMediaEngine&) = delete;
  SharedMediaEngine& operator=(const SharedMediaEngine&) = delete;

  // Count + 1 (a result of 0 becomes 1); creates the adapter when none
  // exists.
  void addRef(CallContext& context);
  // Count - 1; at 0 or below the adapter goes and the count is 0 again, so
  // an unmatched release never leaves a negative count.
  void delRef();
  // Deletes an adapter that still exists, whoever holds a reference (the
  // call context goes away).
  void reset();

  MediaEngine* get() const { return adapter_.get(); }
  int refCount() const { return refCount_; }

 private:
  Factory factory_;
  int refCount_ = 0;
  std::unique_ptr<MediaEngine> adapter_;
};

}  // namespace rtc
}  // namespace kovra
