#include "media/video_engine/chat_video_engine_adapter.h"

#include <new>

namespace kovra {
namespace media {

ChatVideoEngineAdapter::ChatVideoEngineAdapter(VideoEngine* engine) : engine_(engine) {}

ChatVideoEngineAdapter::~ChatVideoEngineAdapter() = default;

IVideoEngine* ChatVideoEngineAdapter::videoEngine() { return engine_.get(); }
int ChatVideoEngineAdapter::init() { return engine_->init(); }
int ChatVideoEngineAdapter::terminate() { return engine_->terminate(); }

int ChatVideoEngineAdapter::EnableLocalVideoCapture(bool on) {
  return engine_->EnableLocalVideoCapture(on);
}
int ChatVideoEngineAdapter::stopDesktopCapture() { return engine_->stopDesktopCapture(); }
int ChatVideoEngineAdapter::enableLocalVideoRender(bool on) {
  return engine_->enableLocalVideoRender(on);
}
int ChatVideoEngineAdapter::stopRemoteRender() { return engine_->stopRemoteRender(); }
int ChatVideoEngineAdapter::enableLocalVideoSend(bool on) { return engine_->enableLocalVideoSend(on); }
int ChatVideoEngineAdapter::StopVideoFile() { return engine_->StopVideoFile(); }
int ChatVideoEngineAdapter::EnableLocalViewMirror(bool on) {
  return engine_->EnableLocalViewMirror(on);
}
int ChatVideoEngineAdapter::EnableLowBitRateStream(bool on) {
  return engine_->EnableLowBitRateStream(on);
}
int ChatVideoEngineAdapter::EnableAutoVideoResize(bool on) {
  return engine_->EnableAutoVideoResize(on);
}
int ChatVideoEngineAdapter::SwitchServerMode(bool mosaic) { return engine_->SwitchServerMode(mosaic); }
int ChatVideoEngineAdapter::h264WebInteropEnable(bool on) { return engine_->h264WebInteropEnable(on); }

int ChatVideoEngineAdapter::setCaptureDevice(int index) { return engine_->setCaptureDevice(index); }
int ChatVideoEngineAdapter::setWindowSharingID(int id) { return engine_->setWindowSharingID(id); }
int ChatVideoEngineAdapter::setScreenCaptureWindow(int id) {
  return engine_->setScreenCaptureWindow(id);
}
int ChatVideoEngineAdapter::startDesktopCapture(bool window) {
  return engine_->startDesktopCapture(window);
}
int ChatVideoEngineAdapter::setMaxVideoBitrate(unsigned int bitrate) {
  return engine_->setMaxVideoBitrate(bitrate);
}
int ChatVideoEngineAdapter::setMaxVideoBitrateLow(int bitrate) {
  return engine_->setMaxVideoBitrateLow(bitrate);
}
int ChatVideoEngineAdapter::setCodecFramerateLow(int frameRate) {
  return engine_->setCodecFramerateLow(frameRate);
}
int ChatVideoEngineAdapter::adjustCodecFrameRates(int frameRate) {
  return engine_->adjustCodecFrameRates(frameRate);
}
int ChatVideoEngineAdapter::setCaptureRotation(int rotation) {
  return engine_->setCaptureRotation(rotation);
}
int ChatVideoEngineAdapter::setRenderRotation(int rotation) {
  return engine_->setRenderRotation(rotation);
}
int ChatVideoEngineAdapter::stopRemoteVideo(unsigned int uid) {
  return engine_->stopRemoteVideo(uid);
}
int ChatVideoEngineAdapter::SetVideoQosInterval(int interval) {
  return engine_->SetVideoQosInterval(interval);
}
int ChatVideoEngineAdapter::setSendFecLevel(unsigned int level) {
  return engine_->setSendFecLevel(level);
}
int ChatVideoEngineAdapter::setFecMode(int mode, int interval) {
  return engine_->setFecMode(mode, interval);
}
int ChatVideoEngineAdapter::setViewLayoutType(int type) { return engine_->setViewLayoutType(type); }
int ChatVideoEngineAdapter::setDefaultLiveVideoDelay(int delayMs) {
  return engine_->setDefaultLiveVideoDelay(delayMs);
}

int ChatVideoEngineAdapter::StartVideoFile(const char* path) { return engine_->StartVideoFile(path); }
int ChatVideoEngineAdapter::setCaptureDevice(const char* id) { return engine_->setCaptureDevice(id); }

int ChatVideoEngineAdapter::SwitchViewByUid(unsigned int uid1, unsigned int uid2) {
  return engine_->SwitchViewByUid(uid1, uid2);
}
int ChatVideoEngineAdapter::setCodecResolution(uint16_t width, uint16_t height) {
  return engine_->setCodecResolution(width, height);
}
int ChatVideoEngineAdapter::setCodecResolutionLow(int width, int height) {
  return engine_->setCodecResolutionLow(width, height);
}
int ChatVideoEngineAdapter::setCodecRates(unsigned int bitrate, unsigned int frameRate) {
  return engine_->setCodecRates(bitrate, frameRate);
}
int ChatVideoEngineAdapter::EnableRemoteVideo(unsigned int uid, bool on) {
  engine_->EnableRemoteVideo(uid, on);
  return 0;
}
int ChatVideoEngineAdapter::setRenderMode(unsigned int uid, int mode) {
  return engine_->setRenderMode(uid, mode);
}
int ChatVideoEngineAdapter::setViewOrientation(unsigned int uid, int orientation) {
  return engine_->setViewOrientation(uid, orientation);
}
int ChatVideoEngineAdapter::enableAvSync(bool on) { return engine_->enableAvSync(on); }
int ChatVideoEngineAdapter::SetUserStream(unsigned int uid, int stream) {
  engine_->SetUserStream(uid, stream);
  return 0;
}
int ChatVideoEngineAdapter::setCodecSEI(const char* data, unsigned int length) {
  return engine_->setCodecSEI(data, length);
}
int ChatVideoEngineAdapter::setClientRole(int role, bool videoEnabled) {
  return engine_->setClientRole(role, videoEnabled);
}

int ChatVideoEngineAdapter::numberOfCaptureDevices() { return engine_->numberOfCaptureDevices(); }
int ChatVideoEngineAdapter::getCaptureDevice(unsigned int index, char* name,
                                             unsigned int nameLength, char* id,
                                             unsigned int idLength) {
  return engine_->getCaptureDevice(index, name, nameLength, id, idLength);
}
std::string ChatVideoEngineAdapter::getCaptureDeviceId() {
  const char* id = engine_->getCaptureDeviceId();
  return id != nullptr ? std::string(id) : std::string();
}
std::string ChatVideoEngineAdapter::getUserParams(unsigned int uid) {
  return engine_->getUserParams(uid);
}
bool ChatVideoEngineAdapter::getCameraParameter(const char* /*name*/, std::string* /*value*/) {
  // No camera of this program exposes parameters by name.
  return false;
}

ChatVideoEngine* createRealChatVideoEngine(IChatEngineObserver* observer,
                                           KovraRTC::VoEVideoSync* sync) {
  std::unique_ptr<VideoEngine> engine(createVideoEngine(observer, sync));
  if (engine == nullptr) return nullptr;
  ChatVideoEngineAdapter* adapter = new (std::nothrow) ChatVideoEngineAdapter(engine.get());
  if (adapter != nullptr) engine.release();
  return adapter;
}

}  // namespace media
}  // namespace kovra
