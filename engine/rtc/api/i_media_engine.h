// The media engine interface the engine hands out (interface id 4): lets the
// application register its raw audio and video frame observers and its
// external video renderer with the media library.
//
// The order of the virtual operations is part of the binary interface that
// applications are built against: never reorder, insert or remove one.
#pragma once

namespace kovra {
namespace media {
class IAudioFrameObserver;
class IVideoFrameObserver;
class IExternalVideoRenderFactory;
}  // namespace media

namespace rtc {

class IMediaEngine {
 public:
  // The engine owns the object: release does nothing.
  virtual void release() = 0;
  // Each returns 0, or -7 while the media library is not bound yet.
  virtual int registerAudioFrameObserver(media::IAudioFrameObserver* observer) = 0;
  virtual int registerVideoFrameObserver(media::IVideoFrameObserver* observer) = 0;
  virtual int registerVideoRenderFactory(media::IExternalVideoRenderFactory* factory) = 0;

 protected:
  // Never deleted through this interface.
  ~IMediaEngine() = default;
};

}  // namespace rtc
}  // namespace kovra
