#include "media/video_engine/send/vie_packer.h"

#include <algorithm>

#include "media/base/system/clock.h"
#include "media/base/system/process_thread.h"
#include "media/base/system/trace/trace.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_coding/video_coding_module.h"
#include "media/video_engine/send/vie_packer_receiver.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp.h"

namespace KovraRTC {

namespace {

// Initial pacing: 2000 kbps, released at 1.5 times the target.
constexpr int kInitialPacingKbps = 2000;
constexpr float kPaceMultiplier = 1.5f;
// The ceiling the packer registers with the bitrate controller.
constexpr uint32_t kMaxBitrateBps = 3000000;
// With no frame for this long, no padding is sent.
constexpr int64_t kPaddingFrameTimeoutMs = 2000;

int32_t ViEId(int32_t engineId, int32_t channelId) { return (engineId << 16) + channelId; }

}  // namespace

void ViEBitrateObserver::OnNetworkChanged(uint32_t bitrateBps, uint8_t fractionLost,
                                          uint32_t rttMs) {
  owner_->OnNetworkChanged(bitrateBps, fractionLost, rttMs);
}

bool ViEPacedSenderCallback::TimeToSendPacket(uint32_t ssrc, uint16_t sequenceNumber,
                                              int64_t captureTimeMs) {
  RtpRtcp* module = owner_->rtpRtcp_;
  return module != nullptr && module->TimeToSendPacket(ssrc, sequenceNumber, captureTimeMs);
}

int ViEPacedSenderCallback::TimeToSendPadding(int bytes) {
  RtpRtcp* module = owner_->rtpRtcp_;
  if (!owner_->padding_ || module == nullptr) return 0;
  return module->TimeToSendPadding(bytes);
}

ViEPacker::ViEPacker(int32_t engineId, int32_t channelId, const Config& /*config*/,
                     ProcessThread& processThread, VideoCodingModule& codingModule, Clock* clock)
    : engineId_(engineId),
      channelId_(channelId),
      clock_(clock != nullptr ? clock : Clock::GetRealTimeClock()),
      processThread_(processThread),
      codingModule_(codingModule) {
  Trace::Add(kTraceMemory, kTraceVideo, ViEId(engineId_, channelId_),
             "%s(engine_id: %d) 0x%p - Constructor", "ViEPacker", engineId_,
             static_cast<void*>(this));
  bitrateObserver_.reset(new ViEBitrateObserver(this));
  pacingCallback_.reset(new ViEPacedSenderCallback(this));
  pacedSender_.reset(
      new PacedSender(clock_, pacingCallback_.get(), kInitialPacingKbps, kPaceMultiplier));
}

ViEPacker::~ViEPacker() {
  Trace::Add(kTraceMemory, kTraceVideo, ViEId(engineId_, channelId_),
             "ViEPacker Destructor 0x%p, engine_id: %d", static_cast<void*>(this), engineId_);
  if (bitrateController_ != nullptr) bitrateController_->RemoveBitrateObserver(bitrateObserver_.get());
  if (pacerRegistered_) {
    processThread_.DeRegisterModule(pacedSender_.get());
    pacedSender_->SetProcessThread(nullptr);
  }
}

bool ViEPacker::Init() {
  if (processThread_.RegisterModule(pacedSender_.get()) != 0) {
    Trace::Add(kTraceError, kTraceVideo, ViEId(engineId_, channelId_), "%s RegisterModule failure",
               __FUNCTION__);
    return false;
  }
  pacerRegistered_ = true;
  pacedSender_->SetProcessThread(&processThread_);
  if (rtpRtcp_ == nullptr) {
    Trace::Add(kTraceError, kTraceVideo, ViEId(engineId_, channelId_),
               "%s RegisterSendPayload failure", __FUNCTION__);
    return false;
  }
  // Both codecs' payloads are known to the module from the start, H.264 first.
  for (VideoCodecType type : {kVideoCodecH264, kVideoCodecVP8}) {
    VideoCodec codec;
    memset(&codec, 0, sizeof(codec));
    if (VideoCodingModule::Codec(type, &codec) != VCM_OK) {
      Trace::Add(kTraceError, kTraceVideo, ViEId(engineId_, channelId_), "%s Codec failure",
                 __FUNCTION__);
      return false;
    }
    padding_ = codec.numberOfSimulcastStreams > 1;
    if (rtpRtcp_->RegisterSendPayload(codec) != 0) {
      Trace::Add(kTraceError, kTraceVideo, ViEId(engineId_, channelId_),
                 "%s RegisterSendPayload failure", __FUNCTION__);
      return false;
    }
  }
  rtpRtcp_->SetRTCPStatus(kRtcpCompound);
  return true;
}

int ViEPacker::RegisterSendPayload(const VideoCodec& codec, bool restart) {
  Trace::Add(kTraceInfo, kTraceVideo, ViEId(engineId_, channelId_),
             "%s: CodecType: %d, width: %u, height: %u", __FUNCTION__, codec.codecType,
             codec.width, codec.height);
  if (rtpRtcp_ == nullptr || rtpRtcp_->RegisterSendPayload(codec) != 0) {
    Trace::Add(kTraceError, kTraceVideo, ViEId(engineId_, channelId_),
               "Could register RTP module video payload");
    return -1;
  }
  if (restart) rtpRtcp_->SetSendingStatus(false);
  rtpRtcp_->SetTargetSendBitrate(AllocateStreamBitrates(
      codec.startBitrate * 1000, codec.simulcastStreams, codec.numberOfSimulcastStreams));
  padding_ = codec.numberOfSimulcastStreams > 1;
  if (!rtpRtcp_->Sending() && rtpRtcp_->SetSendingStatus(true) != 0) {
    Trace::Add(kTraceError, kTraceVideo, ViEId(engineId_, channelId_),
               "Could start RTP module sending");
    return -1;
  }
  if (bitrateController_ != nullptr) {
    bitrateController_->SetBitrateObserver(bitrateObserver_.get(), codec.startBitrate * 1000,
                                           codec.minBitrate * 1000, kMaxBitrateBps);
  }
  return 0;
}

int32_t ViEPacker::SendData(FrameType frameType, uint8_t payloadType, uint32_t timestamp,
                            int64_t captureTimeMs, const uint8_t* payload, uint32_t size,
                            const RTPFragmentationHeader& fragmentation,
                            const RTPVideoHeader* videoHeader, uint32_t frameNumber, int stream) {
  bool sending;
  {
    std::lock_guard<std::mutex> lock(callbackLock_);
    lastFrameTimeMs_ = clock_->TimeInMilliseconds();
    sending = rtpRtcp_ != nullptr && rtpRtcp_->SendingMedia();
  }
  if (!sending) return 0;
  return rtpRtcp_->SendOutgoingData(frameType, static_cast<int8_t>(payloadType), timestamp,
                                    captureTimeMs, payload, size, &fragmentation, videoHeader,
                                    frameNumber, stream);
}

int ViEPacker::SendPacket(int /*channel*/, const uint8_t* data, int length, int frameType,
                          uint32_t frameNumber, int packetCount, int packetIndex, int stream) {
  ViEPackerReceiver* receiver = receiver_;
  if (receiver == nullptr) return 0;
  return receiver->SendVideoPacket(data, length, frameType, frameNumber, packetCount, packetIndex,
                                   stream);
}

int ViEPacker::SendRTCPPacket(int channel, const uint8_t* data, int length) {
  ViEPackerReceiver* receiver = receiver_;
  if (receiver == nullptr) return 0;
  return receiver->SendVideoRTCPPacket(static_cast<uint32_t>(channel), data, length);
}

int ViEPacker::SetCSRCs(int count, const uint32_t* csrcs) {
  Trace::Add(kTraceStream, kTraceVideo, ViEId(engineId_, channelId_), "%s: ", "SetCSRCs");
  if (count <= 0 || csrcs == nullptr || rtpRtcp_ == nullptr) return 0;
  if (count > kMaxCsrcs) {
    Trace::Add(kTraceWarning, kTraceVideo, ViEId(engineId_, channelId_),
               "%s: %d contributing sources, keeping the first %d", "SetCSRCs", count, kMaxCsrcs);
    count = kMaxCsrcs;
  }
  uint32_t list[kRtpCsrcSize] = {};
  const uint32_t ownSsrc = rtpRtcp_->SSRC();
  for (int i = 0; i < count; ++i) list[i] = csrcs[i] == 1 ? ownSsrc : csrcs[i];
  rtpRtcp_->SetCSRCs(list, static_cast<uint8_t>(count));
  return 0;
}

int ViEPacker::MaxDataPayloadLength() const {
  return rtpRtcp_ != nullptr ? static_cast<int>(rtpRtcp_->MaxDataPayloadLength()) : 0;
}

void ViEPacker::RegisterReceiver(ViEPackerReceiver* receiver) {
  std::lock_guard<std::mutex> lock(callbackLock_);
  receiver_ = receiver;
}

int64_t ViEPacker::lastFrameTimeMs() {
  std::lock_guard<std::mutex> lock(callbackLock_);
  return lastFrameTimeMs_;
}

std::vector<uint32_t> ViEPacker::AllocateStreamBitrates(uint32_t totalBitrateBps,
                                                        const SimulcastStream* streams,
                                                        unsigned char numberOfStreams) {
  if (numberOfStreams == 0 || streams == nullptr) return std::vector<uint32_t>(1, totalBitrateBps);
  std::vector<uint32_t> result(numberOfStreams, 0);
  uint32_t left = totalBitrateBps;
  for (unsigned i = 0; i < numberOfStreams && left > 0; ++i) {
    const uint32_t share = std::min(streams[i].maxBitrate * 1000, left);
    result[i] = share;
    left -= share;
  }
  return result;
}

void ViEPacker::OnNetworkChanged(uint32_t bitrateBps, uint8_t fractionLost, uint32_t rttMs) {
  Trace::Add(kTraceInfo, kTraceVideo, ViEId(engineId_, channelId_),
             "%s(bitrate_bps: %u, fraction_lost: %u, rtt_ms: %u", __FUNCTION__, bitrateBps,
             static_cast<unsigned>(fractionLost), rttMs);
  // The private packet mode's rate control lives in the back channel.
  if (g_tv_fec) return;
  codingModule_.SetChannelParameters(bitrateBps, fractionLost, rttMs);
  const bool muted = codingModule_.VideoMuted();
  VideoCodec codec;
  memset(&codec, 0, sizeof(codec));
  if (codingModule_.SendCodec(&codec) != 0) return;
  const int bitrateKbps = static_cast<int>(bitrateBps / 1000);
  const int n = codec.numberOfSimulcastStreams;
  std::vector<uint32_t> allocation =
      AllocateStreamBitrates(bitrateBps, codec.simulcastStreams, codec.numberOfSimulcastStreams);

  int maxPaddingKbps = 0;
  int padUpToKbps = 0;
  if (n == 0) {
    maxPaddingKbps = static_cast<int>(codec.minBitrate);
    padUpToKbps = static_cast<int>(codec.minBitrate);
  } else {
    for (int i = n - 1; i >= 0; --i) {
      if (allocation[i] > 0) {
        maxPaddingKbps = static_cast<int>(
            std::min<uint32_t>((allocation[i] + 500) / 1000, codec.simulcastStreams[i].minBitrate));
        break;
      }
    }
    padUpToKbps = static_cast<int>(codec.simulcastStreams[n - 1].minBitrate);
    for (int i = 0; i < n - 1; ++i) padUpToKbps += codec.simulcastStreams[i].targetBitrate;
  }
  padUpToKbps = (muted || n > 1) ? std::min(padUpToKbps, bitrateKbps) : 0;
  {
    std::lock_guard<std::mutex> lock(callbackLock_);
    if (clock_->TimeInMilliseconds() - lastFrameTimeMs_ > kPaddingFrameTimeoutMs) maxPaddingKbps = 0;
  }
  pacedSender_->UpdateBitrate(bitrateKbps, maxPaddingKbps, padUpToKbps);
  lastPacing_ = {bitrateKbps, maxPaddingKbps, padUpToKbps};
  if (rtpRtcp_ != nullptr) rtpRtcp_->SetTargetSendBitrate(allocation);
  if (muted != videoAutoMuted_) {
    videoAutoMuted_ = muted;
    Trace::Add(kTraceInfo, kTraceVideo, ViEId(engineId_, channelId_),
               "%s: video_auto_muted_ changed to %i", __FUNCTION__, muted ? 1 : 0);
  }
}

}  // namespace KovraRTC
