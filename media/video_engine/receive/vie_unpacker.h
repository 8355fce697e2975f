// The receive front of the video channel: takes every video and
// back-channel packet of the remote users, keyed by uid, and turns them into
// frame payloads for the users' coding modules.
//
// Default packet mode: one unpacker serves every remote user; each uid gets
// a record with its own copy of the back-channel manager and, on its first
// video packet, a packet FEC decoder that rebuilds frames on its own
// "videoDecodeThread". Standard RTP mode: one unpacker per remote user;
// packets are parsed as RTP, counted, un-wrapped from RED/ULPFEC or RTX and
// handed to the RTP video receiver, which calls back with payloads.
//
// Locks: the users lock (recursive) before the receive lock. The FEC decoder
// threads never take the users lock, so a decoder may be destroyed (its
// thread joined) under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "media/video_engine/i_video_listener.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_transport/remote_bitrate_estimator/remote_bitrate_estimator.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp_defines.h"

namespace KovraRTC {

class BcManager;
class Clock;
class FecDecoder;
class FecReceiver;
class ReceiveStatistics;
class RTPPayloadRegistry;
class RtpHeaderParser;
class RtpReceiver;
class RtpRtcp;
class VideoCodingModule;
class ViEUnpackerBcManager;
class ViEUnpackerReceiver;
struct KovraRtcVideoRTPHeader;
struct VideoCodec;

// One remote user of the default packet mode.
struct VideoMsgManager {
  BcManager* bcManager = nullptr;    // owned, always set
  FecDecoder* fecDecoder = nullptr;  // owned, may be null
  bool decoderCreated = false;
  int streamType = -1;
  int requestedStream = 0;
};

class ViEUnpacker : public RtpData,
                    public RtpFeedback,
                    public RemoteBitrateObserver,
                    public IRebuiltFrameReceiver {
 public:
  // Remote video users the default packet mode keeps at once. Any uid can
  // reach us, even by one back-channel packet, and each costs a manager
  // copy and a decoder thread: packets of further uids are dropped until a
  // slot is freed.
  static constexpr size_t kMaxRemoteVideoUsers = 128;
  // Shortest packet of the default packet mode (its header and one byte).
  static constexpr int kMinPrivatePacketLength = 24;
  static constexpr int kRtxRestoreBufferSize = 1500;

  // What a received video packet's byte 1 says: codec 0 VP8, 1 H.264, -1
  // unknown. A RED packet (payload type 127) of a sender whose interop
  // mode is at most 9 carries H.264 as payload type 107: redRewrite is set
  // and RedRewrittenByte gives the byte to put in a copy of the packet (the
  // received buffer is the caller's and stays as it is). false, with
  // nothing read, for a packet under 2 bytes.
  static bool SniffPacket(const uint8_t* packet, int length, int interopMode, bool standardRtp, int* codec,
                          bool* redRewrite);
  static uint8_t RedRewrittenByte(uint8_t byte1) { return static_cast<uint8_t>((byte1 & 0x80) | 107); }

  // clock: null for the real-time clock (not owned). startDecodeThreads:
  // false lets tests drive the FEC decoders themselves.
  explicit ViEUnpacker(int id, Clock* clock = nullptr, bool startDecodeThreads = true);
  ~ViEUnpacker() override;
  ViEUnpacker(const ViEUnpacker&) = delete;
  ViEUnpacker& operator=(const ViEUnpacker&) = delete;

  // RtpData (RTP video receiver and ULPFEC receiver).
  int32_t OnReceivedPayloadData(const uint8_t* data, uint32_t length,
                                const rtp::KovraRtcRTPHeader* header) override;
  bool OnRecoveredPacket(const uint8_t* packet, int length) override;
  // A rebuilt frame from a uid's FEC decoder (its decode thread).
  int OnReceivedPayloadData(uint32_t uid, const uint8_t* frame, int length,
                            const PrivateFrameHeader& header, int streamFlag) override;
  // RtpFeedback.
  int32_t OnInitializeDecoder(int32_t id, int8_t payloadType, const char payloadName[kPayloadNameSize],
                              int frequency, uint8_t channels, uint32_t rate) override;
  void OnIncomingSSRCChanged(int32_t id, uint32_t ssrc) override;
  void OnIncomingCSRCChanged(int32_t id, uint32_t csrc, bool added) override;
  void ResetStatistics(uint32_t ssrc) override;
  // RemoteBitrateObserver: nothing to do.
  void OnReceiveBitrateChanged(const std::vector<unsigned int>& ssrcs, unsigned int bitrate) override;

  virtual int RequestRemoteKeyFrame(uint32_t uid);
  virtual int HandleStreamTypeChange(uint32_t uid, int streamType);
  virtual void RemoveRemoteVideo(uint32_t uid);
  virtual bool StopDecodeThread(uint32_t uid);

  // Set-up.
  bool SetReceiveCodec(const VideoCodec& codec);
  void RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id);
  void SetRtpRtcpModule(RtpRtcp* module) { rtpRtcp_ = module; }
  void RegisterReceiver(ViEUnpackerReceiver* receiver);
  void RegisterEncoderMsg(ViEUnpackerBcManager* registrar);
  int FecDecoderBufferingEnable(bool enable);
  void StartReceive();
  void StopReceive();
  bool Receiving();

  ReceiveStatistics* GetReceiveStatistics() const { return receiveStatistics_.get(); }
  uint32_t GetRemoteSsrc() const;
  int GetCsrcs(uint32_t* csrcs) const;

  // One received video packet. vcm: the user's coding module (null: none
  // yet). requestedStream: the stream asked of this user.
  int ReceivedRTPPacket(uint32_t uid, const void* data, int length, int64_t arrivalTimeMs,
                        VideoCodingModule* vcm, int requestedStream,
                        const kovra::media::IVideoListener::PacketInfo* info);
  // One received back-channel packet.
  int ReceivedRTCPPacket(uint32_t uid, const void* data, int length, int requestedStream);

  // 0; -1 when the uid is refused because every slot is taken.
  int InsertRemoteUser(uint32_t uid, VideoCodingModule* vcm, int requestedStream);
  int SetRequestedStreamType2Bcm(uint32_t uid, int streamType);
  int GetLossRateAfterFec(uint32_t uid);
  int GetFecDecoderDelayInMs(uint32_t uid);
  int SetFecDecoderDelayInMs(uint32_t uid, int delayMs);
  int RegisterAllBackChannelManager();

  // Read-outs.
  size_t NumberOfUsers();
  bool HasUser(uint32_t uid);
  // Null when the uid has no record or no decoder. The pointer is valid
  // until the uid is removed.
  FecDecoder* UserFecDecoder(uint32_t uid);
  BcManager* UserBcManager(uint32_t uid);
  int UserStreamType(uint32_t uid);
  uint32_t lastFrameNumber() const { return lastFrameNumber_; }
  uint8_t lastInteropMode() const { return lastInteropMode_; }

 private:
  bool ReceivePacket(const uint8_t* packet, int length, const RTPHeader& header, bool inOrder,
                     int64_t arrivalTimeMs);
  bool ParseAndHandleEncapsulatingHeader(const uint8_t* packet, int length,
                                         const RTPHeader& header);
  bool IsPacketRetransmitted(const RTPHeader& header, bool inOrder) const;
  // Users lock held.
  VideoMsgManager* FindUser(uint32_t uid);
  void DestroyUser(VideoMsgManager& user);

  std::mutex receiveLock_;
  const int id_;
  Clock* clock_;
  const bool startDecodeThreads_;
  std::unique_ptr<RtpHeaderParser> headerParser_;
  std::unique_ptr<RTPPayloadRegistry> payloadRegistry_;
  std::unique_ptr<RtpReceiver> rtpReceiver_;
  std::unique_ptr<ReceiveStatistics> receiveStatistics_;
  std::unique_ptr<FecReceiver> fecReceiver_;
  RtpRtcp* rtpRtcp_ = nullptr;
  bool receiving_ = false;  // receiveLock_
  uint8_t restoredPacket_[kRtxRestoreBufferSize];
  bool restoredPacketInUse_ = false;
  // Written under receiveLock_, read by the decoder threads without it.
  std::atomic<ViEUnpackerReceiver*> receiver_{nullptr};
  std::atomic<ViEUnpackerBcManager*> registrar_{nullptr};
  std::map<uint32_t, VideoMsgManager> users_;  // usersLock_
  // Refused uids already warned about (bounded).
  std::set<uint32_t> refusedUids_;  // usersLock_
  std::recursive_mutex usersLock_;
  // Held by whatever stops or deletes a user's decoder, never by a decode
  // thread; taken before usersLock_.
  std::mutex teardownLock_;
  bool fecDecoderBuffering_ = false;
  std::atomic<uint32_t> lastFrameNumber_{0};
  std::atomic<uint8_t> lastInteropMode_{0};
};

}  // namespace KovraRTC
