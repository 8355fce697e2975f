// The send half of the video channel: between the coding layer's output and
// the RTP/RTCP module. It registers both codecs' send payloads, owns the
// paced sender, turns the bitrate controller's estimate into pacing rates
// and per-stream targets (standard RTP only), fills in contributing sources
// and forwards every packet the module cuts to its receiver unchanged.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "media/video_coding_types/video_codec_interface.h"
#include "media/video_transport/congestion/bitrate_controller.h"
#include "media/video_transport/congestion/paced_sender.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp_defines.h"

namespace KovraRTC {

class Clock;
class Config;
class ProcessThread;
class RtpRtcp;
class VideoCodingModule;
class ViEPacker;
class ViEPackerReceiver;

// The bitrate controller's view of the packer.
class ViEBitrateObserver : public BitrateObserver {
 public:
  explicit ViEBitrateObserver(ViEPacker* owner) : owner_(owner) {}
  void OnNetworkChanged(uint32_t bitrateBps, uint8_t fractionLost, uint32_t rttMs) override;

 private:
  ViEPacker* owner_;
};

// The paced sender's releases go to the RTP/RTCP module.
class ViEPacedSenderCallback : public PacedSender::Callback {
 public:
  explicit ViEPacedSenderCallback(ViEPacker* owner) : owner_(owner) {}
  bool TimeToSendPacket(uint32_t ssrc, uint16_t sequenceNumber, int64_t captureTimeMs) override;
  int TimeToSendPadding(int bytes) override;

 private:
  ViEPacker* owner_;
};

class ViEPacker : public Transport {
 public:
  // What a contributing-source list in an RTP header holds at most.
  static constexpr int kMaxCsrcs = 15;

  // clock: null for the real-time clock (not owned).
  ViEPacker(int32_t engineId, int32_t channelId, const Config& config, ProcessThread& processThread,
            VideoCodingModule& codingModule, Clock* clock = nullptr);
  ~ViEPacker() override;
  ViEPacker(const ViEPacker&) = delete;
  ViEPacker& operator=(const ViEPacker&) = delete;

  // One encoded frame: 0 while the module does not send media, else the
  // module's result. Encoder thread.
  virtual int32_t SendData(FrameType frameType, uint8_t payloadType, uint32_t timestamp,
                           int64_t captureTimeMs, const uint8_t* payload, uint32_t size,
                           const RTPFragmentationHeader& fragmentation,
                           const RTPVideoHeader* videoHeader, uint32_t frameNumber, int stream);
  // Transport: forwarded to the receiver (0 without one).
  int SendPacket(int channel, const uint8_t* data, int length, int frameType, uint32_t frameNumber,
                 int packetCount, int packetIndex, int stream) override;
  int SendRTCPPacket(int channel, const uint8_t* data, int length) override;

  // Set by the engine before Init; not owned.
  void SetRtpRtcpModule(RtpRtcp* module) { rtpRtcp_ = module; }
  void SetBitrateController(BitrateController* controller) { bitrateController_ = controller; }

  bool Init();
  int RegisterSendPayload(const VideoCodec& codec, bool restart);
  // The count is clamped to 0..15: an RTP header has room for no more.
  int SetCSRCs(int count, const uint32_t* csrcs);
  int MaxDataPayloadLength() const;
  void RegisterReceiver(ViEPackerReceiver* receiver);

  void OnNetworkChanged(uint32_t bitrateBps, uint8_t fractionLost, uint32_t rttMs);
  static std::vector<uint32_t> AllocateStreamBitrates(uint32_t totalBitrateBps,
                                                      const SimulcastStream* streams,
                                                      unsigned char numberOfStreams);

  PacedSender* pacedSender() const { return pacedSender_.get(); }
  RtpRtcp* rtpRtcp() const { return rtpRtcp_; }
  BitrateObserver* bitrateObserver() const { return bitrateObserver_.get(); }
  int64_t lastFrameTimeMs();
  bool paddingEnabled() const { return padding_; }
  bool videoAutoMuted() const { return videoAutoMuted_; }
  // The rates last handed to the paced sender (kbps): target, maximum
  // padding, pad-up-to; all -1 before the first network change.
  struct PacingRates {
    int targetKbps = -1;
    int maxPaddingKbps = -1;
    int padUpToKbps = -1;
  };
  PacingRates lastPacing() const { return lastPacing_; }

 private:
  friend class ViEPacedSenderCallback;

  const int32_t engineId_;
  const int32_t channelId_;
  // Written under callbackLock_, read by the sending threads without it.
  std::atomic<ViEPackerReceiver*> receiver_{nullptr};
  RtpRtcp* rtpRtcp_ = nullptr;
  BitrateController* bitrateController_ = nullptr;
  std::mutex callbackLock_;
  std::unique_ptr<ViEBitrateObserver> bitrateObserver_;
  std::unique_ptr<ViEPacedSenderCallback> pacingCallback_;
  std::unique_ptr<PacedSender> pacedSender_;
  Clock* clock_;
  int64_t lastFrameTimeMs_ = 0;  // callbackLock_
  bool padding_ = false;
  ProcessThread& processThread_;
  VideoCodingModule& codingModule_;
  bool videoAutoMuted_ = false;
  bool pacerRegistered_ = false;
  PacingRates lastPacing_;
};

}  // namespace KovraRTC
