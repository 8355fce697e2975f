// The media engine interface object the engine hands out for interface id 4.
// The engine owns it; every registration forwards to the media library.
#pragma once

#include "engine/rtc/api/i_media_engine.h"

namespace kovra {
namespace rtc {

class MediaEngineImpl : public IMediaEngine {
 public:
  MediaEngineImpl() = default;
  ~MediaEngineImpl() = default;
  MediaEngineImpl(const MediaEngineImpl&) = delete;
  MediaEngineImpl& operator=(const MediaEngineImpl&) = delete;

  // Nothing: the engine deletes the object.
  void release() override {}
  int registerAudioFrameObserver(media::IAudioFrameObserver* observer) override;
  int registerVideoFrameObserver(media::IVideoFrameObserver* observer) override;
  int registerVideoRenderFactory(media::IExternalVideoRenderFactory* factory) override;
};

}  // namespace rtc
}  // namespace kovra
