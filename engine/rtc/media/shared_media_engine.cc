/*
 * Holders share one adapter: the first addRef builds it through the factory, and it is destroyed
 * when the count falls to zero or on reset.
 */
#include "engine/rtc/media/shared_media_engine.h"

#include "engine/commons/log.h"
#include "engine/rtc/media/chat_engine.h"

namespace kovra {
namespace rtc {

MediaEngine* createMediaEngine(CallContext& context) { return new che::ChatEngine(context); }

void SharedMediaEngine::addRef(CallContext& context) {
  ++refCount_;
  if (refCount_ == 0) refCount_ = 1;
  commons::log(commons::LOG_INFO, "addRef of media engine, ref=%d", refCount_);
  // Tests the pointer, not the count, so a later addRef tries again after the factory returned
  // null.
  if (!adapter_ && factory_ != nullptr) adapter_.reset(factory_(context));
}

void SharedMediaEngine::delRef() {
  --refCount_;
  commons::log(commons::LOG_INFO, "delRef of media engine, ref=%d", refCount_);
  if (refCount_ <= 0) {
    adapter_.reset();
    refCount_ = 0;
  }
}

void SharedMediaEngine::reset() {
  adapter_.reset();
  refCount_ = 0;
}

}  // namespace rtc
}  // namespace kovra
