#include "media/video_engine/receive/vie_unpacker.h"

#include <cstring>

#include "media/base/system/clock.h"
#include "media/base/system/trace/trace.h"
#include "media/video_coding/receiver/video_rtp_header.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_engine/send/vie_packet_rules.h"
#include "media/video_engine/receive/vie_unpacker_receiver.h"
#include "media/video_transport/back_channel/bc_manager.h"
#include "media/video_transport/fec/fec_receiver.h"
#include "media/video_transport/private_fec/fec_decoder.h"
#include "media/video_transport/rtp_rtcp/rtcp/receive_statistics.h"
#include "media/video_transport/rtp_rtcp/rtp_header_parser.h"
#include "media/video_transport/rtp_rtcp/rtp_payload_registry.h"
#include "media/video_transport/rtp_rtcp/rtp_receiver.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp.h"

namespace KovraRTC {

namespace {

constexpr uint32_t kVideoClockRate = 90000;
// Refused uids remembered for their one warning; past this many a refusal
// is still dropped, with no further lines.
constexpr size_t kMaxRememberedRefusals = 4096;

int32_t ViEId(int32_t engineId) { return (engineId << 16) + 0xFFFF; }

// The decoder-side record of a rebuilt private-mode frame.
KovraRtcVideoRTPHeader FromPrivateHeader(uint32_t uid, const PrivateFrameHeader& in) {
  KovraRtcVideoRTPHeader out;
  out.header.markerBit = in.marker;
  out.header.payloadType = in.payload_type;
  out.header.timestamp = in.timestamp;
  out.header.ssrc = uid;
  out.header.cvo = in.rotation & 3;
  out.header.payload_type_frequency = kVideoClockRate;
  out.frameType = in.key_frame ? kVideoFrameKey : kVideoFrameDelta;
  out.video.isFirstPacket = in.is_first_packet;
  if (in.codec == kPrivateCodecH264) {
    out.video.codec = kRtpVideoH264;
    out.video.codecHeader.H264.nalu_type = 0;
    out.video.codecHeader.H264.packetization_type = kH264SingleNalu;
    out.video.codecHeader.H264.frame_num = in.frame_number;
  } else {
    out.video.codec = kRtpVideoVp8;
    out.video.codecHeader.VP8.InitRTPVideoHeaderVP8();
    out.video.codecHeader.VP8.pictureId = in.picture_id;
    out.video.codecHeader.VP8.tl0PicIdx = in.tl0_pic_idx;
    out.video.codecHeader.VP8.temporalIdx = in.temporal_idx;
  }
  out.interopVersion = 1;
  out.timeValue = in.complete_time_ms;
  out.privateFrameNumber = in.frame_number;
  return out;
}

KovraRtcVideoRTPHeader FromRtpHeader(const rtp::KovraRtcRTPHeader& in) {
  KovraRtcVideoRTPHeader out;
  out.header = in.header;
  out.frameType = in.frameType;
  out.video = in.type.Video;
  out.interopVersion = in.interopVersion;
  out.timeValue = in.timeValue;
  return out;
}

}  // namespace

bool ViEUnpacker::SniffPacket(const uint8_t* packet, int length, int interopMode, bool standardRtp, int* codec,
                              bool* redRewrite) {
  if (packet == nullptr || length < 2) return false;
  // One reading of byte 1 for the whole engine: the receive path's rules.
  const uint8_t b1 = packet[1];
  if (codec != nullptr) *codec = kovra::media::SniffVideoCodec(b1, !standardRtp);
  if (redRewrite != nullptr) {
    *redRewrite = (b1 & 0x7F) == kovra::media::kRedPayloadType &&
                  interopMode <= kovra::media::kRedRewriteMaxInteropMode;
  }
  return true;
}

ViEUnpacker::ViEUnpacker(int id, Clock* clock, bool startDecodeThreads)
    : id_(id),
      clock_(clock != nullptr ? clock : Clock::GetRealTimeClock()),
      startDecodeThreads_(startDecodeThreads),
      headerParser_(RtpHeaderParser::Create()),
      payloadRegistry_(new RTPPayloadRegistry(id, RTPPayloadStrategy::CreateStrategy(false))),
      rtpReceiver_(RtpReceiver::CreateVideoReceiver(id, clock_, this, this, payloadRegistry_.get())),
      receiveStatistics_(ReceiveStatistics::Create(clock_)),
      fecReceiver_(FecReceiver::Create(id, this)) {
  memset(restoredPacket_, 0, sizeof(restoredPacket_));
}

ViEUnpacker::~ViEUnpacker() {
  std::lock_guard<std::mutex> teardown(teardownLock_);
  std::map<uint32_t, VideoMsgManager> users;
  {
    std::lock_guard<std::recursive_mutex> lock(usersLock_);
    users.swap(users_);
  }
  for (auto& entry : users) DestroyUser(entry.second);
}

void ViEUnpacker::RegisterReceiver(ViEUnpackerReceiver* receiver) {
  std::lock_guard<std::mutex> lock(receiveLock_);
  receiver_ = receiver;
}

void ViEUnpacker::RegisterEncoderMsg(ViEUnpackerBcManager* registrar) {
  std::lock_guard<std::mutex> lock(receiveLock_);
  registrar_ = registrar;
}

int ViEUnpacker::FecDecoderBufferingEnable(bool enable) {
  std::lock_guard<std::recursive_mutex> lock(usersLock_);
  fecDecoderBuffering_ = enable;
  return 0;
}

void ViEUnpacker::StartReceive() {
  std::lock_guard<std::mutex> lock(receiveLock_);
  receiving_ = true;
}

void ViEUnpacker::StopReceive() {
  std::lock_guard<std::mutex> lock(receiveLock_);
  receiving_ = false;
}

bool ViEUnpacker::Receiving() {
  std::lock_guard<std::mutex> lock(receiveLock_);
  return receiving_;
}

bool ViEUnpacker::SetReceiveCodec(const VideoCodec& codec) {
  int8_t oldType = -1;
  if (payloadRegistry_->ReceivePayloadType(codec.payloadName, kVideoClockRate, 0, codec.maxBitrate,
                                           &oldType) != -1) {
    rtpReceiver_->DeRegisterReceivePayload(oldType);
  }
  return rtpReceiver_->RegisterReceivePayload(codec.payloadName, static_cast<int8_t>(codec.payloadType),
                                              kVideoClockRate, 0, codec.maxBitrate) == 0;
}

void ViEUnpacker::RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id) {
  headerParser_->RegisterRtpHeaderExtension(type, id);
}

uint32_t ViEUnpacker::GetRemoteSsrc() const { return rtpReceiver_->SSRC(); }

int ViEUnpacker::GetCsrcs(uint32_t* csrcs) const { return rtpReceiver_->CSRCs(csrcs); }

VideoMsgManager* ViEUnpacker::FindUser(uint32_t uid) {
  auto it = users_.find(uid);
  return it == users_.end() ? nullptr : &it->second;
}

void ViEUnpacker::DestroyUser(VideoMsgManager& user) {
  if (user.bcManager != nullptr) user.bcManager->SetDecoderStatusHandler(nullptr);
  // Joins the decoder's thread first: that thread reports to the back
  // channel manager until it ends.
  delete user.fecDecoder;
  user.fecDecoder = nullptr;
  delete user.bcManager;
  user.bcManager = nullptr;
  user.decoderCreated = false;
}

int ViEUnpacker::InsertRemoteUser(uint32_t uid, VideoCodingModule* vcm, int requestedStream) {
  std::lock_guard<std::recursive_mutex> lock(usersLock_);
  VideoMsgManager* user = FindUser(uid);
  if (user == nullptr) {
    if (users_.size() >= kMaxRemoteVideoUsers) {
      if (refusedUids_.size() < kMaxRememberedRefusals && refusedUids_.insert(uid).second) {
        Trace::Add(kTraceWarning, kTraceVideo, ViEId(id_),
                   "%s: %u remote video users already, packets of uid %u are dropped",
                   "InsertRemoteUser", static_cast<unsigned>(kMaxRemoteVideoUsers), uid);
      }
      return -1;
    }
    refusedUids_.erase(uid);
    user = &users_[uid];
    user->streamType = -1;
    user->requestedStream = requestedStream;
    user->bcManager = new BcManager(*BcManager::Instance());
    user->bcManager->set_user_id(uid);
    ViEUnpackerBcManager* registrar = registrar_;
    if (registrar != nullptr) registrar->RegisterBcManager2Encoder(uid, user->bcManager);
  }
  if (vcm != nullptr && user->fecDecoder == nullptr) {
    user->fecDecoder = new FecDecoder(uid, fecDecoderBuffering_, clock_, startDecodeThreads_);
    user->bcManager->SetDecoderStatusHandler(user->fecDecoder);
    user->fecDecoder->SetBcManager(user->bcManager);
    user->fecDecoder->RegisterDecodeCallBack(this);
    ViEUnpackerReceiver* receiver = receiver_;
    if (receiver != nullptr) receiver->RegisterDecoderBcManager(uid, user->bcManager);
    user->decoderCreated = true;
  }
  user->bcManager->SetRequestedStreamType(requestedStream);
  return 0;
}

int ViEUnpacker::ReceivedRTPPacket(uint32_t uid, const void* data, int length, int64_t arrivalTimeMs,
                                   VideoCodingModule* vcm, int requestedStream,
                                   const kovra::media::IVideoListener::PacketInfo* info) {
  std::lock_guard<std::recursive_mutex> lock(usersLock_);
  if (!Receiving()) return -1;
  if (data == nullptr || length <= 0) return -1;
  if (info != nullptr) {
    lastFrameNumber_ = info->frameNumber;
    lastInteropMode_ = static_cast<uint8_t>(info->interopMode & 0xFF);
  }
  const uint8_t* packet = static_cast<const uint8_t*>(data);

  if (g_tv_fec) {
    if (InsertRemoteUser(uid, vcm, requestedStream) != 0) return -1;
    RTPHeader header;
    if (!headerParser_->Parse(packet, static_cast<size_t>(length), &header)) {
      Trace::Add(kTraceError, kTraceVideo, ViEId(id_), "Incoming packet: Invalid RTP header");
      return -1;
    }
    if (length < kMinPrivatePacketLength) return -1;
    VideoMsgManager* user = FindUser(uid);
    if (user == nullptr || user->fecDecoder == nullptr) {
      Trace::Add(kTraceWarning, kTraceVideo, ViEId(id_), "Bad FecDecoder pointer: lost one packet");
      return 0;
    }
    const bool keyFrame = info != nullptr && info->frameType == 0;
    return user->fecDecoder->Decode(packet, length, keyFrame);
  }

  RTPHeader header;
  if (!headerParser_->Parse(packet, static_cast<size_t>(length), &header)) {
    Trace::Add(kTraceDebug, kTraceVideo, ViEId(id_), "Incoming packet: Invalid RTP header");
    return -1;
  }
  header.payload_type_frequency = kVideoClockRate;
  // From here on the uid is the stream's SSRC.
  header.ssrc = uid;
  StreamStatistician* statistician = receiveStatistics_->GetStatistician(header.ssrc);
  const bool inOrder = statistician != nullptr && statistician->IsPacketInOrder(header.sequenceNumber);
  receiveStatistics_->IncomingPacket(header, static_cast<size_t>(length),
                                     IsPacketRetransmitted(header, inOrder));
  payloadRegistry_->SetIncomingPayloadType(header);
  return ReceivePacket(packet, length, header, inOrder, arrivalTimeMs) ? 0 : -1;
}

bool ViEUnpacker::IsPacketRetransmitted(const RTPHeader& header, bool inOrder) const {
  if (payloadRegistry_->RtxEnabled()) return false;
  StreamStatistician* statistician = receiveStatistics_->GetStatistician(header.ssrc);
  if (statistician == nullptr) return false;
  if (inOrder) return false;
  uint16_t minRtt = 0;
  if (rtpRtcp_ != nullptr) rtpRtcp_->RTT(rtpReceiver_->SSRC(), nullptr, nullptr, &minRtt, nullptr);
  return statistician->IsRetransmitOfOldPacket(header, minRtt);
}

bool ViEUnpacker::ReceivePacket(const uint8_t* packet, int length, const RTPHeader& header,
                                bool inOrder, int64_t arrivalTimeMs) {
  if (payloadRegistry_->IsEncapsulated(header)) {
    return ParseAndHandleEncapsulatingHeader(packet, length, header);
  }
  PayloadUnion specifics;
  if (!payloadRegistry_->GetPayloadSpecifics(header.payloadType, &specifics)) return false;
  const int headerLength = header.headerLength;
  if (headerLength > length) return false;
  return rtpReceiver_->IncomingRtpPacket(header, packet + headerLength, length - headerLength,
                                         specifics, inOrder, arrivalTimeMs, lastInteropMode_);
}

bool ViEUnpacker::ParseAndHandleEncapsulatingHeader(const uint8_t* packet, int length,
                                                    const RTPHeader& header) {
  if (payloadRegistry_->IsRed(header)) {
    const int8_t ulpfecType = payloadRegistry_->ulpfec_payload_type();
    if (fecReceiver_->AddReceivedRedPacket(header, packet, length,
                                           static_cast<uint8_t>(ulpfecType)) != 0) {
      Trace::Add(kTraceDebug, kTraceVideo, ViEId(id_), "Incoming RED packet error");
      return false;
    }
    return fecReceiver_->ProcessReceivedFec() == 0;
  }
  if (payloadRegistry_->IsRtx(header) && length <= kRtxRestoreBufferSize) {
    if (length < header.headerLength) return false;
    std::unique_lock<std::mutex> lock(receiveLock_);
    if (restoredPacketInUse_) {
      Trace::Add(kTraceDebug, kTraceVideo, ViEId(id_),
                 "Multiple RTX headers detected, dropping packet");
      return false;
    }
    int restoredLength = length;
    if (!payloadRegistry_->RestoreOriginalPacket(restoredPacket_, packet, &restoredLength,
                                                 rtpReceiver_->SSRC(), header)) {
      Trace::Add(kTraceDebug, kTraceVideo, ViEId(id_), "Incoming RTX packet: invalid RTP header");
      return false;
    }
    restoredPacketInUse_ = true;
    lock.unlock();
    const bool ok = OnRecoveredPacket(restoredPacket_, restoredLength);
    lock.lock();
    restoredPacketInUse_ = false;
    return ok;
  }
  return false;
}

bool ViEUnpacker::OnRecoveredPacket(const uint8_t* packet, int length) {
  RTPHeader header;
  if (packet == nullptr || length <= 0 ||
      !headerParser_->Parse(packet, static_cast<size_t>(length), &header)) {
    Trace::Add(kTraceDebug, kTraceVideo, ViEId(id_), "IncomingPacket invalid RTP header");
    return false;
  }
  header.payload_type_frequency = kVideoClockRate;
  return ReceivePacket(packet, length, header, false, clock_->TimeInMilliseconds());
}

int32_t ViEUnpacker::OnReceivedPayloadData(const uint8_t* data, uint32_t length,
                                           const rtp::KovraRtcRTPHeader* header) {
  ViEUnpackerReceiver* receiver = receiver_;
  if (receiver == nullptr || header == nullptr) return -1;
  KovraRtcVideoRTPHeader video = FromRtpHeader(*header);
  if (video.video.codec == kRtpVideoH264) video.video.codecHeader.H264.frame_num = lastFrameNumber_;
  return receiver->OnReceivePayload(video.header.ssrc, data, length, &video, 0);
}

int ViEUnpacker::OnReceivedPayloadData(uint32_t uid, const uint8_t* frame, int length,
                                       const PrivateFrameHeader& header, int streamFlag) {
  ViEUnpackerReceiver* receiver = receiver_;
  if (receiver == nullptr || length < 0) return -1;
  const KovraRtcVideoRTPHeader video = FromPrivateHeader(uid, header);
  return receiver->OnReceivePayload(uid, frame, static_cast<uint32_t>(length), &video, streamFlag);
}

int32_t ViEUnpacker::OnInitializeDecoder(int32_t id, int8_t payloadType,
                                         const char payloadName[kPayloadNameSize], int frequency,
                                         uint8_t channels, uint32_t rate) {
  ViEUnpackerReceiver* receiver = receiver_;
  if (receiver != nullptr) receiver->OnInitializeDecoder(id, payloadType, payloadName, frequency, channels, rate);
  return 0;
}

void ViEUnpacker::OnIncomingSSRCChanged(int32_t /*id*/, uint32_t ssrc) {
  if (rtpRtcp_ != nullptr) rtpRtcp_->SetRemoteSSRC(ssrc);
}

void ViEUnpacker::OnIncomingCSRCChanged(int32_t /*id*/, uint32_t /*csrc*/, bool /*added*/) {}

void ViEUnpacker::ResetStatistics(uint32_t ssrc) {
  StreamStatistician* statistician = receiveStatistics_->GetStatistician(ssrc);
  if (statistician != nullptr) statistician->ResetStatistics();
}

void ViEUnpacker::OnReceiveBitrateChanged(const std::vector<unsigned int>& /*ssrcs*/,
                                          unsigned int /*bitrate*/) {}

int ViEUnpacker::ReceivedRTCPPacket(uint32_t uid, const void* data, int length, int requestedStream) {
  std::lock_guard<std::recursive_mutex> lock(usersLock_);
  if (rtpRtcp_ == nullptr) return -1;
  if (data == nullptr || length <= 0) return -1;
  if (g_tv_fec) {
    if (InsertRemoteUser(uid, nullptr, requestedStream) != 0) return -1;
    VideoMsgManager* user = FindUser(uid);
    if (user == nullptr || user->bcManager == nullptr) return -1;
    return user->bcManager->OnIncomingMessage(static_cast<const uint8_t*>(data), length) ? 1 : 0;
  }
  if (gApplicationMode == 1) {
    return BcManager::Instance()->OnIncomingMessage(static_cast<const uint8_t*>(data), length) ? 1 : 0;
  }
  return 0;
}

int ViEUnpacker::RequestRemoteKeyFrame(uint32_t uid) {
  std::lock_guard<std::recursive_mutex> lock(usersLock_);
  VideoMsgManager* user = FindUser(uid);
  if (user == nullptr) {
    Trace::Add(kTraceError, kTraceVideo, ViEId(id_), "%s : request key frame : uid %u is not valid",
               __FUNCTION__, uid);
    return -2;
  }
  if (user->streamType == 1) {
    Trace::Add(kTraceInfo, kTraceVideo, ViEId(id_),
               "%s : small stream can not send intra request (%u)", __FUNCTION__, uid);
    return 0;
  }
  if (user->fecDecoder == nullptr) {
    Trace::Add(kTraceError, kTraceVideo, ViEId(id_), "%s : the FEC decoder (%u) is null", __FUNCTION__,
               uid);
    return -3;
  }
  user->fecDecoder->send_intra_request();
  return 0;
}

int ViEUnpacker::HandleStreamTypeChange(uint32_t uid, int streamType) {
  std::lock_guard<std::recursive_mutex> lock(usersLock_);
  VideoMsgManager* user = FindUser(uid);
  if (user == nullptr) return -2;
  if (user->fecDecoder == nullptr) return -3;
  if (streamType != user->streamType) {
    // The first stream a new user reports is no change: the decoder holds
    // that stream's first packets (the engine reports the stream before it
    // hands a packet over, and the first packet made the decoder), and
    // dropping them would cost the newcomer its first key frame.
    const bool firstStream = user->streamType == -1;
    user->fecDecoder->ResetBwEst(streamType == 1 ? 5 : 1, firstStream);
    user->streamType = streamType;
  }
  return 0;
}

// A decode thread may take the users lock (a key frame request for its user
// takes it), so the user leaves the table under that lock and its decode
// thread is joined without it. The teardown lock keeps two teardowns from
// meeting on one decoder.
void ViEUnpacker::RemoveRemoteVideo(uint32_t uid) {
  std::lock_guard<std::mutex> teardown(teardownLock_);
  VideoMsgManager user;
  {
    std::lock_guard<std::recursive_mutex> lock(usersLock_);
    auto it = users_.find(uid);
    if (it == users_.end()) return;
    user = it->second;
    users_.erase(it);
  }
  DestroyUser(user);
}

bool ViEUnpacker::StopDecodeThread(uint32_t uid) {
  std::lock_guard<std::mutex> teardown(teardownLock_);
  FecDecoder* decoder = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(usersLock_);
    VideoMsgManager* user = FindUser(uid);
    if (user != nullptr) decoder = user->fecDecoder;
  }
  // Only a teardown deletes a decoder, and this one holds the teardown lock.
  return decoder == nullptr || decoder->StopDecodeThread();
}

int ViEUnpacker::SetRequestedStreamType2Bcm(uint32_t uid, int streamType) {
  if (!g_tv_fec) return 0;
  std::lock_guard<std::recursive_mutex> lock(usersLock_);
  VideoMsgManager* user = FindUser(uid);
  if (user == nullptr) return 0;
  if (user->bcManager == nullptr) return -1;
  user->bcManager->SetRequestedStreamType(streamType);
  return 0;
}

int ViEUnpacker::GetLossRateAfterFec(uint32_t uid) {
  if (!g_tv_fec) return 0;
  std::lock_guard<std::recursive_mutex> lock(usersLock_);
  VideoMsgManager* user = FindUser(uid);
  if (user == nullptr || user->fecDecoder == nullptr) return 0;
  return static_cast<int>(user->fecDecoder->LossRateAfterFec() * 100);
}

int ViEUnpacker::GetFecDecoderDelayInMs(uint32_t uid) {
  if (!g_tv_fec) return 0;
  std::lock_guard<std::recursive_mutex> lock(usersLock_);
  VideoMsgManager* user = FindUser(uid);
  if (user == nullptr || user->fecDecoder == nullptr) return 0;
  return user->fecDecoder->GetVideoDelayInMs();
}

int ViEUnpacker::SetFecDecoderDelayInMs(uint32_t uid, int delayMs) {
  if (!g_tv_fec || delayMs < 0) return 0;
  std::lock_guard<std::recursive_mutex> lock(usersLock_);
  VideoMsgManager* user = FindUser(uid);
  if (user == nullptr || user->fecDecoder == nullptr) return 0;
  return user->fecDecoder->SetVideoDelay(delayMs);
}

int ViEUnpacker::RegisterAllBackChannelManager() {
  std::lock_guard<std::recursive_mutex> lock(usersLock_);
  BcManager::Instance()->Reset();
  ViEUnpackerBcManager* registrar = registrar_;
  for (auto& entry : users_) {
    if (entry.second.bcManager == nullptr) continue;
    entry.second.bcManager->Reset();
    if (registrar != nullptr) registrar->RegisterBcManager2Encoder(entry.first, entry.second.bcManager);
  }
  return 0;
}

size_t ViEUnpacker::NumberOfUsers() {
  std::lock_guard<std::recursive_mutex> lock(usersLock_);
  return users_.size();
}

bool ViEUnpacker::HasUser(uint32_t uid) {
  std::lock_guard<std::recursive_mutex> lock(usersLock_);
  return FindUser(uid) != nullptr;
}

FecDecoder* ViEUnpacker::UserFecDecoder(uint32_t uid) {
  std::lock_guard<std::recursive_mutex> lock(usersLock_);
  VideoMsgManager* user = FindUser(uid);
  return user != nullptr ? user->fecDecoder : nullptr;
}

BcManager* ViEUnpacker::UserBcManager(uint32_t uid) {
  std::lock_guard<std::recursive_mutex> lock(usersLock_);
  VideoMsgManager* user = FindUser(uid);
  return user != nullptr ? user->bcManager : nullptr;
}

int ViEUnpacker::UserStreamType(uint32_t uid) {
  std::lock_guard<std::recursive_mutex> lock(usersLock_);
  VideoMsgManager* user = FindUser(uid);
  return user != nullptr ? user->streamType : -2;
}

}  // namespace KovraRTC
