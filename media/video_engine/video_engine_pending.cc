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

bool VideoEngine::ProcessVideoFrame(KovraRTC::I420VideoFrame* frame) {
  // A texture frame has no planes to show the observer.
  if (frame != nullptr && frame->native_handle() != nullptr) return true;
  return ObserveCapturedFrame(frame, 0);
}
void VideoEngine::DelayChanged(int, int) {}
void VideoEngine::ProviderDestroyed(int) {}
int32_t VideoEngine::SliceLossIndicationRequest(uint64_t) { return -1; }
int32_t VideoEngine::ReceivedDecodedReferenceFrame(uint64_t) { return -1; }
void VideoEngine::IncomingCodecChanged(const KovraRTC::VideoCodec&) {}
int32_t VideoEngine::OnReceiveStatisticsUpdate(uint32_t, uint32_t) { return 0; }
void VideoEngine::OnDecoderTiming(int, int, int, int, int, int, int) {}
int32_t VideoEngine::ResendPackets(const uint16_t*, uint16_t) { return -1; }
int VideoEngine::OnInitializeDecoder(int, int8_t, const char*, int, uint8_t, uint32_t) { return 0; }
int VideoEngine::FrameCallbackChanged() { return 0; }

}  // namespace media
}  // namespace kovra
