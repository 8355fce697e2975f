// The media engine context object the engine context owns. Its lock
// operations are not supported, so the media engine is always created
// without a context.
#pragma once

namespace kovra {
namespace rtc {
namespace che {
struct chat_engine_context_t;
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
