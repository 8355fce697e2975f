// The video side of the media engine as the facade and the "che.video."
// keys drive it: the video engine implements it
// (chat_video_engine_adapter.h), the facade makes one through
// createChatVideoEngine (media/audio_engine/chat_video_engine_factory.h).
#pragma once

#include <cstdint>
#include <string>

namespace KovraRTC {
class VoEVideoSync;
}  // namespace KovraRTC

namespace kovra {
namespace media {

class IChatEngineObserver;
class IVideoEngine;

class ChatVideoEngine {
 public:
  virtual ~ChatVideoEngine() {}

  // What the engine core's adapter drives (IChatEngine::getVideoEngine).
  virtual IVideoEngine* videoEngine() = 0;
  virtual int init() = 0;
  virtual int terminate() = 0;

  // Boolean keys.
  virtual int EnableLocalVideoCapture(bool on) = 0;
  virtual int stopDesktopCapture() = 0;
  virtual int enableLocalVideoRender(bool on) = 0;
  virtual int stopRemoteRender() = 0;
  virtual int enableLocalVideoSend(bool on) = 0;
  virtual int StopVideoFile() = 0;
  virtual int EnableLocalViewMirror(bool on) = 0;
  virtual int EnableLowBitRateStream(bool on) = 0;
  virtual int EnableAutoVideoResize(bool on) = 0;
  virtual int SwitchServerMode(bool mosaic) = 0;
  virtual int h264WebInteropEnable(bool on) = 0;

  // Integer keys.
  virtual int setCaptureDevice(int index) = 0;
  virtual int setWindowSharingID(int id) = 0;
  virtual int startDesktopCapture(bool window) = 0;
  // Keeps the window to share (0: the whole screen) and, while the screen
  // or a window is being shared, moves the capture there; what
  // stopDesktopCapture restores stays as it was before sharing began.
  virtual int setScreenCaptureWindow(int id) = 0;
  virtual int setMaxVideoBitrate(unsigned int bitrate) = 0;
  virtual int setMaxVideoBitrateLow(int bitrate) = 0;
  virtual int setCodecFramerateLow(int frameRate) = 0;
  virtual int adjustCodecFrameRates(int frameRate) = 0;
  virtual int setCaptureRotation(int rotation) = 0;
  virtual int setRenderRotation(int rotation) = 0;
  virtual int stopRemoteVideo(unsigned int uid) = 0;
  virtual int SetVideoQosInterval(int interval) = 0;
  virtual int setSendFecLevel(unsigned int level) = 0;
  virtual int setFecMode(int mode, int interval) = 0;
  virtual int setViewLayoutType(int type) = 0;
  virtual int setDefaultLiveVideoDelay(int delayMs) = 0;

  // String keys.
  virtual int StartVideoFile(const char* path) = 0;
  virtual int setCaptureDevice(const char* id) = 0;

  // Object keys.
  virtual int SwitchViewByUid(unsigned int uid1, unsigned int uid2) = 0;
  virtual int setCodecResolution(uint16_t width, uint16_t height) = 0;
  virtual int setCodecResolutionLow(int width, int height) = 0;
  virtual int setCodecRates(unsigned int bitrate, unsigned int frameRate) = 0;
  virtual int EnableRemoteVideo(unsigned int uid, bool on) = 0;
  virtual int setRenderMode(unsigned int uid, int mode) = 0;
  virtual int setViewOrientation(unsigned int uid, int orientation) = 0;
  virtual int enableAvSync(bool on) = 0;
  virtual int SetUserStream(unsigned int uid, int stream) = 0;
  virtual int setCodecSEI(const char* data, unsigned int length) = 0;
  virtual int setClientRole(int role, bool videoEnabled) = 0;

  // Read keys.
  virtual int numberOfCaptureDevices() = 0;
  virtual int getCaptureDevice(unsigned int index, char* name, unsigned int nameLength,
                               char* id, unsigned int idLength) = 0;
  virtual std::string getCaptureDeviceId() = 0;
  virtual std::string getUserParams(unsigned int uid) = 0;
  // The value text of a camera parameter; false when the camera has none.
  virtual bool getCameraParameter(const char* name, std::string* value) = 0;
};

}  // namespace media
}  // namespace kovra
