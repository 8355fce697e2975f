// The media engine context object the engine context owns. Its lock
// operations are not supported, so the media engine is always created
// without a context.
#pragma once

namespace kovra {
namespace rtc {
namespace che {
// What the engine core would share with a new media engine while the context
// is locked. The lock is not supported, so nothing ever fills it and the
// media engine is created without one.
struct chat_engine_context_t {
  void* data = nullptr;
};
}  // namespace che

class IMediaEngineContext {
 public:
  virtual ~IMediaEngineContext() {}
  virtual int lockContext(che::chat_engine_context_t& context) = 0;
  virtual int unlockContext(che::chat_engine_context_t& context) = 0;

  // A new MediaEngineContextImpl; the caller owns it.
  static IMediaEngineContext* create();
};

class MediaEngineContextImpl : public IMediaEngineContext {
 public:
  // Both -4 (not supported).
  int lockContext(che::chat_engine_context_t& context) override;
  int unlockContext(che::chat_engine_context_t& context) override;
};

}  // namespace rtc
}  // namespace kovra
