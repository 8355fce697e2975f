#include "engine/rtc/media/media_engine_context.h"

#include <mutex>

namespace kovra {
namespace rtc {

namespace {
// Would guard the media engine's shared context; kept for the day the lock
// operations are supported.
std::mutex g_contextLock;
}  // namespace

IMediaEngineContext* IMediaEngineContext::create() { return new MediaEngineContextImpl(); }

int MediaEngineContextImpl::lockContext(che::chat_engine_context_t&) {
  (void)g_contextLock;
  return -4;
}

int MediaEngineContextImpl::unlockContext(che::chat_engine_context_t&) { return -4; }

}  // namespace rtc
}  // namespace kovra
