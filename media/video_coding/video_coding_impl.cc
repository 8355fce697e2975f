#include "media/video_coding/video_coding_impl.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "media/base/system/sleep.h"
#include "media/base/system/trace/trace.h"
#include "media/video_coding/codec_database.h"
#include "media/video_processing/texture_video_frame.h"

namespace KovraRTC {

namespace {
std::atomic<int> g_live_modules{0};
}  // namespace

// ---- static queries ----

VideoCodingModule* VideoCodingModule::Create(int32_t id) {
  return new VideoCodingModuleImpl(id, Clock::GetRealTimeClock(), new EventFactoryImpl(), true);
}

VideoCodingModule* VideoCodingModule::Create(int32_t id, Clock* clock, EventFactory* event_factory) {
  return new VideoCodingModuleImpl(id, clock, event_factory, false);
}

void VideoCodingModule::Destroy(VideoCodingModule* module) { delete module; }

int VideoCodingModule::LiveInstances() { return g_live_modules.load(); }

int32_t VideoCodingModule::NumberOfCodecs() { return VCMCodecDataBase::NumberOfCodecs(); }

int32_t VideoCodingModule::Codec(uint8_t list_id, VideoCodec* codec) {
  if (!codec) return VCM_PARAMETER_ERROR;
  return VCMCodecDataBase::Codec(list_id, codec) ? 0 : -1;
}

int32_t VideoCodingModule::Codec(VideoCodecType codec_type, VideoCodec* codec) {
  if (!codec) return VCM_PARAMETER_ERROR;
  return VCMCodecDataBase::Codec(codec_type, codec) ? 0 : -1;
}

int32_t VideoCodingModule::NumberOfSizes() { return VCMCodecDataBase::NumberOfSizes(); }

int32_t VideoCodingModule::CodecSize(int row, int* width, int* height) {
  return VCMCodecDataBase::CodecSize(row, width, height) ? 0 : -1;
}

// ---- VideoCodingModuleImpl ----

VideoCodingModuleImpl::VideoCodingModuleImpl(int32_t id, Clock* clock, EventFactory* event_factory,
                                             bool owns_event_factory)
    : id_(id),
      sender_(new vcm::VideoSender(id, clock)),
      receiver_(new vcm::VideoReceiver(id, clock, event_factory)),
      event_factory_(event_factory),
      owns_event_factory_(owns_event_factory),
      queue_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      frame_event_(EventWrapper::Create()),
      thread_lock_(CriticalSectionWrapper::CreateCriticalSection()) {
  g_live_modules.fetch_add(1);
}

VideoCodingModuleImpl::~VideoCodingModuleImpl() {
  StopEncodeThread();
  sender_.reset();
  receiver_.reset();
  if (owns_event_factory_) delete event_factory_;
  g_live_modules.fetch_sub(1);
}

size_t VideoCodingModuleImpl::QueuedFrames() const {
  CriticalSectionScoped cs(queue_lock_.get());
  return queue_.size();
}

int32_t VideoCodingModuleImpl::AddVideoFrame(I420VideoFrame& frame, const VideoContentMetrics* metrics,
                                             const CodecSpecificInfo* info) {
  QueuedFrame entry;
  if (metrics) entry.metrics.reset(new VideoContentMetrics(*metrics));
  if (info) entry.info.reset(new CodecSpecificInfo(*info));
  if (frame.native_handle() != nullptr) {
    // A texture has no planes to copy: the queue shares its handle.
    entry.frame.reset(new TextureVideoFrame(frame.native_handle(), frame.width(), frame.height(),
                                            frame.timestamp(), frame.render_time_ms()));
  } else {
    // Most frames are dropped by the encoder's frame-rate control: the queue
    // takes the caller's buffers and hands back a recycled frame's of the
    // same layout, so a frame costs no copy whatever becomes of it. Only
    // while no such frame is at hand (the first frames, a new size) is the
    // picture copied, which leaves the caller's frame as it was.
    {
      CriticalSectionScoped cs(queue_lock_.get());
      for (size_t i = 0; i < recycled_.size(); ++i) {
        const I420VideoFrame* spare = recycled_[i].get();
        if (spare->width() != frame.width() || spare->height() != frame.height() ||
            spare->stride(kYPlane) != frame.stride(kYPlane) ||
            spare->stride(kUPlane) != frame.stride(kUPlane) ||
            spare->stride(kVPlane) != frame.stride(kVPlane)) {
          continue;
        }
        entry.frame = std::move(recycled_[i]);
        recycled_.erase(recycled_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    if (entry.frame) {
      entry.frame->SwapFrame(&frame);
      moved_frames_.fetch_add(1);
    } else {
      entry.frame.reset(new I420VideoFrame());
      if (entry.frame->CopyFrame(frame) != 0) return VCM_OK;
      copied_frames_.fetch_add(1);
    }
  }
  CriticalSectionScoped cs(queue_lock_.get());
  queue_.push_back(std::move(entry));
  // The capture thread never waits: the oldest frame gives way.
  while (queue_.size() > kMaxQueuedFrames) {
    RecycleLocked(std::move(queue_.front().frame));
    queue_.pop_front();
  }
  frame_event_->Set();
  return VCM_OK;
}

void VideoCodingModuleImpl::RecycleLocked(std::unique_ptr<I420VideoFrame> frame) {
  if (!frame || frame->native_handle() != nullptr || frame->IsZeroSize()) return;
  if (recycled_.size() >= kMaxRecycledFrames) recycled_.erase(recycled_.begin());  // the oldest
  recycled_.push_back(std::move(frame));
}

bool VideoCodingModuleImpl::EncodeThreadFun(void* obj) {
  return static_cast<VideoCodingModuleImpl*>(obj)->EncodeThreadProcess();
}

bool VideoCodingModuleImpl::EncodeThreadProcess() {
  if (!encode_thread_alive_.load()) return false;
  QueuedFrame entry;
  bool have = false;
  {
    CriticalSectionScoped cs(queue_lock_.get());
    if (!queue_.empty()) {
      entry = std::move(queue_.front());
      queue_.pop_front();
      have = true;
    }
  }
  if (have) {
    sender_->AddVideoFrame(*entry.frame, entry.metrics.get(), entry.info.get());
    {
      CriticalSectionScoped cs(queue_lock_.get());
      RecycleLocked(std::move(entry.frame));
    }
    returned_frames_.fetch_add(1);
    SleepMs(kEncodePauseMs);
    return true;
  }
  // Nothing queued (an audio-only call has no frames at all): wait for the
  // next frame rather than polling every pause.
  frame_event_->Wait(kIdleWaitMs);
  return true;
}

int32_t VideoCodingModuleImpl::StartEncodeThread() {
  StopEncodeThread();
  std::unique_ptr<ThreadWrapper> thread(
      ThreadWrapper::CreateThread(EncodeThreadFun, this, kHighPriority, "VideoEncodeThread"));
  if (!thread) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_, "%s: No thread", "StartEncodeThread");
    return -1;
  }
  encode_thread_alive_ = true;
  unsigned int thread_id = 0;
  if (!thread->Start(thread_id)) {
    encode_thread_alive_ = false;
    Trace::Add(kTraceError, kTraceVideoCoding, id_, "%s: Could not start send thread", "StartEncodeThread");
    return -1;
  }
  Trace::Add(kTraceDebugInfo, kTraceVideoCoding, id_, "%s: thread started: %u", "StartEncodeThread", thread_id);
  encode_thread_ = std::move(thread);
  return 0;
}

int32_t VideoCodingModuleImpl::StopEncodeThread() {
  {
    CriticalSectionScoped cs(queue_lock_.get());
    queue_.clear();
    recycled_.clear();
  }
  if (!encode_thread_) return 0;
  encode_thread_alive_ = false;
  encode_thread_->SetNotAlive();
  frame_event_->Set();
  // Join: the thread runs on this object, so it must have ended before the
  // handle goes (an encoder stuck for a while only delays us).
  while (!encode_thread_->Stop()) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, id_, "%s: encode thread still running, waiting",
               "StopEncodeThread");
  }
  encode_thread_.reset();
  return 0;
}

int32_t VideoCodingModuleImpl::TimeUntilNextProcess() {
  if (!sender_ || !receiver_) return 1000;
  return std::min(sender_->TimeUntilNextProcess(), receiver_->TimeUntilNextProcess());
}

int32_t VideoCodingModuleImpl::Process() {
  if (!sender_ || !receiver_) return -1;
  const int32_t send_result = sender_->Process();
  const int32_t receive_result = receiver_->Process();
  return send_result != 0 ? send_result : receive_result;
}

int32_t VideoCodingModuleImpl::InitializeSender() { return sender_ ? sender_->InitializeSender() : -1; }

int32_t VideoCodingModuleImpl::RegisterSendCodec(const VideoCodec* send_codec, uint32_t number_of_cores,
                                                 uint32_t max_payload_size) {
  {
    CriticalSectionScoped cs(thread_lock_.get());
    StartEncodeThread();
  }
  return sender_ ? sender_->RegisterSendCodec(send_codec, number_of_cores, max_payload_size) : -1;
}

int32_t VideoCodingModuleImpl::SendCodec(VideoCodec* c) const { return sender_ ? sender_->SendCodec(c) : -1; }
VideoCodecType VideoCodingModuleImpl::SendCodec() const {
  return sender_ ? sender_->SendCodec() : kVideoCodecUnknown;
}
int32_t VideoCodingModuleImpl::RegisterExternalEncoder(VideoEncoder* e, uint8_t pt, bool internal_source) {
  return sender_ ? sender_->RegisterExternalEncoder(e, pt, internal_source) : -1;
}
int32_t VideoCodingModuleImpl::CodecConfigParameters(uint8_t* b, int32_t s) {
  return sender_ ? sender_->CodecConfigParameters(b, s) : -1;
}
int32_t VideoCodingModuleImpl::SetRates(uint32_t bps, uint32_t fr) { return sender_ ? sender_->SetRates(bps, fr) : -1; }
int32_t VideoCodingModuleImpl::SetFrameRateToEncoder(uint32_t fr) {
  return sender_ ? sender_->SetFrameRateToEncoder(fr) : -1;
}
int32_t VideoCodingModuleImpl::SetMaxVideoBitrate(uint32_t bps) { return sender_ ? sender_->SetMaxVideoBitrate(bps) : -1; }
int32_t VideoCodingModuleImpl::SetSendFecLevel(uint32_t level) { return sender_ ? sender_->SetSendFecLevel(level) : -1; }
int32_t VideoCodingModuleImpl::SetFecMode(int a, int b) { return sender_ ? sender_->SetFecMode(a, b) : -1; }
int32_t VideoCodingModuleImpl::SetCodecApplicationMode(int mode) {
  return sender_ ? sender_->SetCodecApplicationMode(mode) : -1;
}
int32_t VideoCodingModuleImpl::SetCodecSEIInformation(const uint8_t* d, uint32_t l) {
  return sender_ ? sender_->SetCodecSEIInformation(d, l) : -1;
}
int32_t VideoCodingModuleImpl::Bitrate(unsigned int* b) const { return sender_ ? sender_->Bitrate(b) : -1; }
int32_t VideoCodingModuleImpl::FrameRate(unsigned int* f) const { return sender_ ? sender_->FrameRate(f) : -1; }
int32_t VideoCodingModuleImpl::SetChannelParameters(uint32_t t, uint8_t l, uint32_t r) {
  return sender_ ? sender_->SetChannelParameters(t, l, r) : -1;
}
int32_t VideoCodingModuleImpl::SetReceiveChannelParameters(uint32_t rtt) {
  return receiver_ ? receiver_->SetReceiveChannelParameters(rtt) : -1;
}
int32_t VideoCodingModuleImpl::RegisterTransportCallback(VCMPacketizationCallback* t) {
  return sender_ ? sender_->RegisterTransportCallback(t) : -1;
}
int32_t VideoCodingModuleImpl::RegisterSendStatisticsCallback(VCMSendStatisticsCallback* s) {
  return sender_ ? sender_->RegisterSendStatisticsCallback(s) : -1;
}
int32_t VideoCodingModuleImpl::RegisterVideoQMCallback(VCMQMSettingsCallback* q) {
  return sender_ ? sender_->RegisterVideoQMCallback(q) : -1;
}
int32_t VideoCodingModuleImpl::RegisterProtectionCallback(VCMProtectionCallback* p) {
  return sender_ ? sender_->RegisterProtectionCallback(p) : -1;
}
int32_t VideoCodingModuleImpl::SetVideoProtection(VCMVideoProtection protection, bool enable) {
  if (!sender_ || !receiver_) return -1;
  const int32_t send_result = sender_->SetVideoProtection(protection, enable);
  const int32_t receive_result = receiver_->SetVideoProtection(protection, enable);
  return send_result != 0 ? send_result : receive_result;
}
int32_t VideoCodingModuleImpl::IntraFrameRequest(int stream_index) {
  return sender_ ? sender_->IntraFrameRequest(stream_index) : -1;
}
int32_t VideoCodingModuleImpl::EnableFrameDropper(bool enable) { return sender_ ? sender_->EnableFrameDropper(enable) : -1; }
int32_t VideoCodingModuleImpl::SentFrameCount(VCMFrameCount* c) const { return sender_ ? sender_->SentFrameCount(c) : -1; }
int32_t VideoCodingModuleImpl::InitializeReceiver() { return receiver_ ? receiver_->InitializeReceiver() : -1; }
int32_t VideoCodingModuleImpl::RegisterReceiveCodec(const VideoCodec* c, int32_t cores, bool key) {
  return receiver_ ? receiver_->RegisterReceiveCodec(c, cores, key) : -1;
}
int32_t VideoCodingModuleImpl::RegisterExternalDecoder(VideoDecoder* d, uint8_t pt, bool timing) {
  return receiver_ ? receiver_->RegisterExternalDecoder(d, pt, timing) : -1;
}
int32_t VideoCodingModuleImpl::RegisterReceiveCallback(VCMReceiveCallback* c) {
  return receiver_ ? receiver_->RegisterReceiveCallback(c) : -1;
}
int32_t VideoCodingModuleImpl::RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* c) {
  return receiver_ ? receiver_->RegisterReceiveStatisticsCallback(c) : -1;
}
int32_t VideoCodingModuleImpl::RegisterDecoderTimingCallback(VCMDecoderTimingCallback* c) {
  return receiver_ ? receiver_->RegisterDecoderTimingCallback(c) : -1;
}
int32_t VideoCodingModuleImpl::RegisterFrameTypeCallback(VCMFrameTypeCallback* c) {
  return receiver_ ? receiver_->RegisterFrameTypeCallback(c) : -1;
}
int32_t VideoCodingModuleImpl::RegisterPacketRequestCallback(VCMPacketRequestCallback* c) {
  return receiver_ ? receiver_->RegisterPacketRequestCallback(c) : -1;
}
int32_t VideoCodingModuleImpl::RegisterRenderBufferSizeCallback(VCMRenderBufferSizeCallback* c) {
  return receiver_ ? receiver_->RegisterRenderBufferSizeCallback(c) : -1;
}
int32_t VideoCodingModuleImpl::Decode(uint16_t wait) { return receiver_ ? receiver_->Decode(wait) : -1; }
int32_t VideoCodingModuleImpl::DecodeDualFrame(uint16_t wait) { return receiver_ ? receiver_->DecodeDualFrame(wait) : -1; }
int32_t VideoCodingModuleImpl::ResetDecoder() { return receiver_ ? receiver_->ResetDecoder() : -1; }
int32_t VideoCodingModuleImpl::ReceiveCodec(VideoCodec* c) const { return receiver_ ? receiver_->ReceiveCodec(c) : -1; }
VideoCodecType VideoCodingModuleImpl::ReceiveCodec() const {
  return receiver_ ? receiver_->ReceiveCodec() : kVideoCodecUnknown;
}
int32_t VideoCodingModuleImpl::IncomingPacket(const uint8_t* payload, uint32_t length,
                                              const KovraRtcVideoRTPHeader& rtp_info, int stream_type) {
  return receiver_ ? receiver_->IncomingPacket(payload, length, rtp_info, stream_type) : -1;
}
int32_t VideoCodingModuleImpl::SetMinimumPlayoutDelay(uint32_t ms) {
  return receiver_ ? receiver_->SetMinimumPlayoutDelay(ms) : -1;
}
int32_t VideoCodingModuleImpl::SetMaximumPlayoutDelay(uint32_t ms) {
  return receiver_ ? receiver_->SetMaximumPlayoutDelay(ms) : -1;
}
int32_t VideoCodingModuleImpl::SetRenderDelay(uint32_t ms) { return receiver_ ? receiver_->SetRenderDelay(ms) : -1; }
int32_t VideoCodingModuleImpl::Delay() const { return receiver_ ? receiver_->Delay() : 0; }
uint32_t VideoCodingModuleImpl::DiscardedPackets() const { return receiver_ ? receiver_->DiscardedPackets() : 0; }
int32_t VideoCodingModuleImpl::ReceivedFrameCount(VCMFrameCount* c) const {
  return receiver_ ? receiver_->ReceivedFrameCount(c) : 0;
}
int32_t VideoCodingModuleImpl::SetSenderNackMode(int mode) { return sender_ ? sender_->SetSenderNackMode(mode) : -1; }
int32_t VideoCodingModuleImpl::SetSenderReferenceSelection(bool enable) {
  return sender_ ? sender_->SetSenderReferenceSelection(enable) : -1;
}
int32_t VideoCodingModuleImpl::SetSenderFEC(bool enable) { return sender_ ? sender_->SetSenderFEC(enable) : -1; }
int32_t VideoCodingModuleImpl::SetSenderKeyFramePeriod(int period_ms) {
  return sender_ ? sender_->SetSenderKeyFramePeriod(period_ms) : -1;
}
int32_t VideoCodingModuleImpl::SetReceiverRobustnessMode(int robustness, int mode) {
  return receiver_ ? receiver_->SetReceiverRobustnessMode(static_cast<vcm::ReceiverRobustness>(robustness),
                                                          static_cast<VCMDecodeErrorMode>(mode))
                   : -1;
}
void VideoCodingModuleImpl::SetDecodeErrorMode(int mode) {
  if (receiver_) receiver_->SetDecodeErrorMode(static_cast<VCMDecodeErrorMode>(mode));
}
void VideoCodingModuleImpl::SetNackSettings(size_t size, int age, int incomplete_ms) {
  if (receiver_) receiver_->SetNackSettings(size, age, incomplete_ms);
}
int VideoCodingModuleImpl::SetMinReceiverDelay(int ms) { return receiver_ ? receiver_->SetMinReceiverDelay(ms) : -1; }
int VideoCodingModuleImpl::StartDebugRecording(const char* path) { return sender_ ? sender_->StartDebugRecording(path) : 0; }
int VideoCodingModuleImpl::StopDebugRecording() { return sender_ ? sender_->StopDebugRecording() : -1; }
void VideoCodingModuleImpl::EnableAutoMuting() {
  if (sender_) sender_->EnableAutoMuting();
}
void VideoCodingModuleImpl::DisableAutoMuting() {
  if (sender_) sender_->DisableAutoMuting();
}
bool VideoCodingModuleImpl::VideoMuted() const { return sender_ ? sender_->VideoMuted() : true; }
void VideoCodingModuleImpl::SetListener(VideoQualityListener* listener) {
  if (!sender_ || !receiver_) return;
  sender_->SetListener(listener);
  receiver_->SetListener(listener);
}
void VideoCodingModuleImpl::RegisterVideoFileCallback(VCMVideoFileCallback* callback) {
  if (!sender_ || !receiver_) return;
  sender_->RegisterVideoFileCallback(callback);
  receiver_->RegisterVideoFileCallback(callback);
}
void VideoCodingModuleImpl::StartVideoFile(const char* path) {
  if (sender_) sender_->StartVideoFile(path);
}
void VideoCodingModuleImpl::StopVideoFile() {
  if (sender_) sender_->StopVideoFile();
}
int32_t VideoCodingModuleImpl::RegisterEncoderBcManager(uint32_t uid, BcManager* m) {
  if (!sender_) return -1;
  sender_->RegisterBcManager(uid, m);
  return 0;
}
int32_t VideoCodingModuleImpl::DeRegisterEncoderBcManager() {
  if (!sender_) return -1;
  sender_->DeRegisterBcManager();
  return 0;
}
int32_t VideoCodingModuleImpl::DeRegisterEncoderBcManager(uint32_t uid) {
  if (!sender_) return -1;
  sender_->DeRegisterBcManager(uid);
  return 0;
}
int32_t VideoCodingModuleImpl::ForceQuickEncKeyFrame(bool enable) {
  if (!sender_) return -1;
  sender_->ForceQuickEncKeyFrame(enable);
  return 0;
}
int32_t VideoCodingModuleImpl::GetEncoderStatistics(EncoderStats* stats) {
  if (!stats || !sender_) return -1;
  return sender_->GetEncoderStatistics(stats);
}
int32_t VideoCodingModuleImpl::Set264spspps(const uint8_t* d, int l) { return sender_ ? sender_->Set264spspps(d, l) : -1; }

int32_t VideoCodingModuleImpl::RegisterDecoderBcManager(BcManager* m) {
  return receiver_ ? receiver_->RegisterBcManager(m) : -1;
}
int32_t VideoCodingModuleImpl::PumpFrame(uint16_t wait) { return receiver_ ? receiver_->PumpFrame(wait) : -1; }
int32_t VideoCodingModuleImpl::FlushDecoderFrames() { return receiver_ ? receiver_->FlushDecoderFrames() : -1; }

}  // namespace KovraRTC
