// The engine's answers to frame-provider and decoder callbacks that need no
// work of their own: the observer's veto before a broadcast, and the
// callbacks the engine acknowledges without acting on them.
#include "media/video_engine/send/external_video_source.h"
#include "media/video_engine/video_engine.h"
#include "media/video_processing/i420_video_frame.h"

namespace kovra {
namespace media {

bool VideoEngine::ProcessVideoFrame(KovraRTC::I420VideoFrame* frame) {
  // A texture frame has no planes to show the observer.
  if (frame != nullptr && frame->native_handle() != nullptr) return true;
  return ObserveCapturedFrame(frame, 0);
}
void VideoEngine::DelayChanged(int, int) {}
void VideoEngine::ProviderDestroyed(int) {}
int32_t VideoEngine::SliceLossIndicationRequest(uint64_t) { return 0; }
int32_t VideoEngine::ReceivedDecodedReferenceFrame(uint64_t) { return 0; }
void VideoEngine::IncomingCodecChanged(const KovraRTC::VideoCodec&) {}
int32_t VideoEngine::OnReceiveStatisticsUpdate(uint32_t, uint32_t) { return 0; }
void VideoEngine::OnDecoderTiming(int, int, int, int, int, int, int) {}
int32_t VideoEngine::ResendPackets(const uint16_t*, uint16_t) { return 0; }
int VideoEngine::OnInitializeDecoder(int, int8_t, const char*, int, uint8_t, uint32_t) { return 0; }
// The engine is no capture provider of its own: nothing to restart.
int VideoEngine::FrameCallbackChanged() { return -1; }

}  // namespace media
}  // namespace kovra
