// The media facade's view of the video engine: each "che.video." handler's
// call lands on the engine's own operation of the same meaning.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/video_engine/chat_video_engine.h"
#include "media/video_engine/video_engine.h"

namespace kovra {
namespace media {

class ChatVideoEngineAdapter : public ChatVideoEngine {
 public:
  // Takes the engine over; null is refused by the factory below.
  explicit ChatVideoEngineAdapter(VideoEngine* engine);
  ~ChatVideoEngineAdapter() override;
  ChatVideoEngineAdapter(const ChatVideoEngineAdapter&) = delete;
  ChatVideoEngineAdapter& operator=(const ChatVideoEngineAdapter&) = delete;

  VideoEngine* engine() const { return engine_.get(); }

  IVideoEngine* videoEngine() override;
  int init() override;
  int terminate() override;

  int EnableLocalVideoCapture(bool on) override;
  int stopDesktopCapture() override;
  int enableLocalVideoRender(bool on) override;
  int stopRemoteRender() override;
  int enableLocalVideoSend(bool on) override;
  int StopVideoFile() override;
  int EnableLocalViewMirror(bool on) override;
  int EnableLowBitRateStream(bool on) override;
  int EnableAutoVideoResize(bool on) override;
  int SwitchServerMode(bool mosaic) override;
  int h264WebInteropEnable(bool on) override;

  int setCaptureDevice(int index) override;
  int setWindowSharingID(int id) override;
  int startDesktopCapture(bool window) override;
  int setScreenCaptureWindow(int id) override;
  int setMaxVideoBitrate(unsigned int bitrate) override;
  int setMaxVideoBitrateLow(int bitrate) override;
  int setCodecFramerateLow(int frameRate) override;
  int adjustCodecFrameRates(int frameRate) override;
  int setCaptureRotation(int rotation) override;
  int setRenderRotation(int rotation) override;
  int stopRemoteVideo(unsigned int uid) override;
  int SetVideoQosInterval(int interval) override;
  int setSendFecLevel(unsigned int level) override;
  int setFecMode(int mode, int interval) override;
  int setViewLayoutType(int type) override;
  int setDefaultLiveVideoDelay(int delayMs) override;

  int StartVideoFile(const char* path) override;
  int setCaptureDevice(const char* id) override;

  int SwitchViewByUid(unsigned int uid1, unsigned int uid2) override;
  int setCodecResolution(uint16_t width, uint16_t height) override;
  int setCodecResolutionLow(int width, int height) override;
  int setCodecRates(unsigned int bitrate, unsigned int frameRate) override;
  int EnableRemoteVideo(unsigned int uid, bool on) override;
  int setRenderMode(unsigned int uid, int mode) override;
  int setViewOrientation(unsigned int uid, int orientation) override;
  int enableAvSync(bool on) override;
  int SetUserStream(unsigned int uid, int stream) override;
  int setCodecSEI(const char* data, unsigned int length) override;
  int setClientRole(int role, bool videoEnabled) override;

  int numberOfCaptureDevices() override;
  int getCaptureDevice(unsigned int index, char* name, unsigned int nameLength, char* id,
                       unsigned int idLength) override;
  std::string getCaptureDeviceId() override;
  std::string getUserParams(unsigned int uid) override;
  bool getCameraParameter(const char* name, std::string* value) override;

 private:
  std::unique_ptr<VideoEngine> engine_;
};

// The program's video engine for the facade: a real engine bound to the
// observer and the voice engine's synchronisation view; none when the
// engine cannot be made.
ChatVideoEngine* createRealChatVideoEngine(IChatEngineObserver* observer,
                                           KovraRTC::VoEVideoSync* sync);

}  // namespace media
}  // namespace kovra
