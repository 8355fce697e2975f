// Placeholders for the engine operations of the capture and send path, the
// receive and render path, stream selection and statistics, which arrive
// in their own files. Each one refuses (-1, false or nothing) and says so in
// the trace; a file that brings real bodies removes them from here.
#include "media/base/trace.h"
#include "media/video_engine/external_video_source.h"
#include "media/video_engine/video_engine.h"

namespace kovra {
namespace media {

namespace {
int NotYet(const char* operation) {
  KovraRTC::Trace::Add(KovraRTC::kTraceError, KovraRTC::kTraceVideo, 0xFFFF,
                       "%s: not available in this build of the engine", operation);
  return -1;
}
}  // namespace

int VideoEngine::receiveNetPacket(unsigned int, const IVideoListener::PacketInfo&) { return NotYet(__FUNCTION__); }
int VideoEngine::receiveRtcpPacket(unsigned int, const void*, unsigned int, bool) { return NotYet(__FUNCTION__); }
void VideoEngine::checkUserOffline() { NotYet(__FUNCTION__); }
int VideoEngine::startCapture(const CaptureCapability*) { return NotYet(__FUNCTION__); }
int VideoEngine::stopCapture() { return NotYet(__FUNCTION__); }
bool VideoEngine::isCapturing() { return capturing_; }
int VideoEngine::setRotateCapturedFrames(int, int) { return NotYet(__FUNCTION__); }
int VideoEngine::startRemoteRender(unsigned int) { return NotYet(__FUNCTION__); }
int VideoEngine::stopRemoteRender() { return NotYet(__FUNCTION__); }
bool VideoEngine::isRemoteRendering() { return remoteRendering_; }
int VideoEngine::startLocalRender() { return NotYet(__FUNCTION__); }
int VideoEngine::stopLocalRender() { return NotYet(__FUNCTION__); }
int VideoEngine::setCodec(VideoCodecType) { return NotYet(__FUNCTION__); }
int VideoEngine::setCodecResolution(uint16_t, uint16_t) { return NotYet(__FUNCTION__); }
int VideoEngine::setMaxVideoBitrate(unsigned int) { return NotYet(__FUNCTION__); }
unsigned int VideoEngine::getSendTargetBitRate() { return 0; }
int VideoEngine::RequestEncodeKeyFrame() { return NotYet(__FUNCTION__); }
int VideoEngine::setCodecRates(unsigned int, unsigned int) { return NotYet(__FUNCTION__); }
int VideoEngine::RequestSendKeyFrame(unsigned int) { return NotYet(__FUNCTION__); }
int VideoEngine::numberOfCaptureDevices() { return NotYet(__FUNCTION__); }
int VideoEngine::getCaptureDevice(unsigned int, char*, unsigned int, char*, unsigned int) { return NotYet(__FUNCTION__); }
int VideoEngine::setCaptureDevice(int) { return NotYet(__FUNCTION__); }
int VideoEngine::setCaptureDevice(const char*) { return NotYet(__FUNCTION__); }
int VideoEngine::requestEncodeStreamByUser(unsigned int, VideoStreamType) { return NotYet(__FUNCTION__); }
int VideoEngine::setVideoMinimumPlayout(unsigned int, int) { return NotYet(__FUNCTION__); }
int VideoEngine::notifyNetworkType(unsigned int, int) { return NotYet(__FUNCTION__); }

int VideoEngine::stopRemoteRenderWithUid(unsigned int) { return NotYet(__FUNCTION__); }
bool VideoEngine::isLocalRendering() { return localRendering_; }
int VideoEngine::setRenderMode(unsigned int, int) { return NotYet(__FUNCTION__); }
int VideoEngine::setViewOrientation(unsigned int, int) { return NotYet(__FUNCTION__); }
int VideoEngine::setCodec(int, unsigned short, unsigned short) { return NotYet(__FUNCTION__); }
void VideoEngine::OnDeviceStateChanged(const char*, int) { NotYet(__FUNCTION__); }
void VideoEngine::DeliverFrame(int, KovraRTC::I420VideoFrame*, int, const uint32_t*) { NotYet(__FUNCTION__); }
void VideoEngine::DeliverTexture(int, void*, int, int, int) { NotYet(__FUNCTION__); }
bool VideoEngine::ProcessVideoFrame(KovraRTC::I420VideoFrame* frame) {
  return ObserveCapturedFrame(frame, 0);
}
void VideoEngine::DelayChanged(int, int) {}
int VideoEngine::GetPreferedFrameSettings(int*, int*, int*) { return NotYet(__FUNCTION__); }
void VideoEngine::ProviderDestroyed(int) {}
int32_t VideoEngine::SendData(KovraRTC::FrameType, uint8_t, uint32_t, int64_t, const uint8_t*, uint32_t,
                              const KovraRTC::RTPFragmentationHeader&, const KovraRTC::RTPVideoHeader*,
                              uint32_t, int) {
  return NotYet(__FUNCTION__);
}
int32_t VideoEngine::onEncodeVideoSEI(uint8_t**, int*) { return NotYet(__FUNCTION__); }
int32_t VideoEngine::SendStatistics(uint32_t, uint32_t, double*) { return NotYet(__FUNCTION__); }
int32_t VideoEngine::RequestKeyFrame(uint32_t) { return NotYet(__FUNCTION__); }
int32_t VideoEngine::SliceLossIndicationRequest(uint64_t) { return -1; }
int32_t VideoEngine::FrameToRender(uint32_t, KovraRTC::I420VideoFrame&) { return NotYet(__FUNCTION__); }
int32_t VideoEngine::ReceivedDecodedReferenceFrame(uint64_t) { return -1; }
void VideoEngine::IncomingCodecChanged(const KovraRTC::VideoCodec&) {}
int32_t VideoEngine::OnReceiveStatisticsUpdate(uint32_t, uint32_t) { return 0; }
void VideoEngine::OnDecoderTiming(int, int, int, int, int, int, int) {}
int32_t VideoEngine::ResendPackets(const uint16_t*, uint16_t) { return -1; }
int VideoEngine::SendVideoPacket(const void*, int, int, uint32_t, int, int, int) { return NotYet(__FUNCTION__); }
int VideoEngine::SendVideoRTCPPacket(uint32_t, const void*, int) { return NotYet(__FUNCTION__); }
int VideoEngine::OnReceivePayload(const uint8_t*, uint32_t, const KovraRTC::KovraRtcVideoRTPHeader*) {
  return NotYet(__FUNCTION__);
}
void VideoEngine::RegisterDecoderBcManager(uint32_t, KovraRTC::BcManager*) {}
int VideoEngine::OnInitializeDecoder(int, int8_t, const char*, int, uint8_t, uint32_t) { return 0; }
int VideoEngine::OnReceivePayload(uint32_t, const uint8_t*, uint32_t, const KovraRTC::KovraRtcVideoRTPHeader*,
                                  int) {
  return NotYet(__FUNCTION__);
}
int VideoEngine::RegisterBcManager2Encoder(uint32_t, KovraRTC::BcManager*) { return NotYet(__FUNCTION__); }
int VideoEngine::FrameCallbackChanged() { return 0; }
void VideoEngine::onFirstVideoFrameDrawed(uint32_t, int, int) {}
void VideoEngine::onRemoteVideoRenderStat(uint32_t, int, int, int) {}
void VideoEngine::onLocalVideoSendStat() {}
bool VideoEngine::onViewSizeChanged(uint32_t, int, int) { return false; }
void VideoEngine::onNewPicRendered(uint32_t, int, int) {}
void VideoEngine::onRemoteVideoRenderRecvStat(uint32_t) {}
void VideoEngine::onLocalVideoQualityStat(int) {}
int VideoEngine::onRequestVideoFrameResize(int, int) { return NotYet(__FUNCTION__); }
void VideoEngine::onReportVideoFile() {}
void VideoEngine::onParserStat(uint32_t, bool) {}
void VideoEngine::onDecoderStat(uint32_t, bool, uint32_t, int, bool) {}
void VideoEngine::onDecoderIn(uint32_t) {}
int VideoEngine::SetVideoQosInterval(int) { return NotYet(__FUNCTION__); }
int VideoEngine::GetVideoDelayInMs(uint32_t) { return 0; }
int VideoEngine::SetVideoMinimumDelay(uint32_t, int) { return NotYet(__FUNCTION__); }
void VideoEngine::GetRemoteUserListForSync(std::queue<uint32_t>&) {}
void VideoEngine::SetUserStream(unsigned int, int) { NotYet(__FUNCTION__); }
int VideoEngine::EnableLowBitRateStream(bool) { return NotYet(__FUNCTION__); }
int VideoEngine::setCodecResolutionLow(int, int) { return NotYet(__FUNCTION__); }
int VideoEngine::setCodecFramerateLow(int) { return NotYet(__FUNCTION__); }
int VideoEngine::setMaxVideoBitrateLow(int) { return NotYet(__FUNCTION__); }
int VideoEngine::setViewLayoutType(int) { return NotYet(__FUNCTION__); }
int VideoEngine::startDesktopCapture(bool) { return NotYet(__FUNCTION__); }
int VideoEngine::stopDesktopCapture() { return NotYet(__FUNCTION__); }
int VideoEngine::setWindowSharingID(int) { return NotYet(__FUNCTION__); }
int VideoEngine::adjustCodecFrameRates(int) { return NotYet(__FUNCTION__); }
int VideoEngine::setCaptureRotation(int) { return NotYet(__FUNCTION__); }
int VideoEngine::setRenderRotation(int) { return NotYet(__FUNCTION__); }
int VideoEngine::h264WebInteropEnable(bool) { return NotYet(__FUNCTION__); }
int VideoEngine::SwitchViewByUid(unsigned int, unsigned int) { return NotYet(__FUNCTION__); }
void VideoEngine::EnableRemoteVideo(unsigned int, bool) { NotYet(__FUNCTION__); }
int VideoEngine::SourceRotation() { return 0; }

}  // namespace media
}  // namespace kovra
