/*
 * Reads incoming RTCP packets, keeps what each remote party has reported, and passes the news on.
 * A packet takes two calls: IncomingRTCPPacket walks the parser under crit_, updates the stored
 * state and collects flags and values in an RTCPPacketInformation, and
 * TriggerCallbacksFromRTCPPacket then turns these into calls to the module and the observers.
 * crit_ guards the stored state and crit_cb_ the observer pointers; neither is held here around a
 * call to the module, while observers are called under crit_cb_. The timeout methods work by being
 * polled and change state when they fire.
 */
#include "media/video_transport/rtp_rtcp/rtcp/rtcp_receiver.h"

#include <algorithm>

#include "media/base/system/clock.h"
#include "media/base/system/critical_section_wrapper.h"

namespace KovraRTC {

using RTCPHelp::RTCPPacketInformation;
using RTCPHelp::RTCPReceiveInformation;
using RTCPHelp::TmmbEntry;

namespace {
// FIR requests closer together than this are one request.
constexpr int64_t kRtcpMinFrameLengthMs = 17;
// Used twice: for the age of a single TMMBR entry and for how long a remote party may be silent.
constexpr int64_t kTmmbrTimeoutMs = 25000;
// A TMMBR or TMMBN packet is read only when at most 200 items follow.
constexpr ptrdiff_t kMaxTmmbBytes = 1608;
}  // namespace

RTCPReceiver::RTCPReceiver(int32_t id, Clock* clock, RTCPReceiverModule* owner)
    : id_(id),
      clock_(clock),
      owner_(owner),
      crit_(CriticalSectionWrapper::CreateCriticalSection()),
      crit_cb_(CriticalSectionWrapper::CreateCriticalSection()) {}

RTCPReceiver::~RTCPReceiver() = default;

void RTCPReceiver::ChangeUniqueId(int32_t id) {
  CriticalSectionScoped cs(crit_.get());
  id_ = id;
}

RTCPMethod RTCPReceiver::Status() const {
  CriticalSectionScoped cs(crit_.get());
  return method_;
}

int32_t RTCPReceiver::SetRTCPStatus(RTCPMethod method) {
  CriticalSectionScoped cs(crit_.get());
  method_ = method;
  return 0;
}

int64_t RTCPReceiver::LastReceived() const {
  CriticalSectionScoped cs(crit_.get());
  return last_received_ms_;
}

// The newest report from any remote party, sender reports included. A party that timed out holds
// 0, so when all have timed out the result is -1, as when none was heard.
int64_t RTCPReceiver::LastReceivedReceiverReport() const {
  CriticalSectionScoped cs(crit_.get());
  int64_t last = -1;
  for (const auto& entry : receive_info_) last = std::max(last, entry.second.lastTimeReceived);
  return last > 0 ? last : -1;
}

// The stored sender info came from the former sender, so it goes; SenderInfoReceived then fails
// until the new one has sent a report.
void RTCPReceiver::SetRemoteSSRC(uint32_t ssrc) {
  CriticalSectionScoped cs(crit_.get());
  remote_sender_info_ = RTCPSenderInfo();
  last_received_sr_ntp_secs_ = 0;
  last_received_sr_ntp_frac_ = 0;
  remote_ssrc_ = ssrc;
}

uint32_t RTCPReceiver::RemoteSSRC() const {
  CriticalSectionScoped cs(crit_.get());
  return remote_ssrc_;
}

// Observers are called with crit_cb_ held, so this waits for a callback running on another thread,
// and after it returns the replaced observers get no more calls.
void RTCPReceiver::RegisterRtcpObservers(RtcpIntraFrameObserver* intra_frame, RtcpBandwidthObserver* bandwidth,
                                         RtcpFeedback* feedback) {
  CriticalSectionScoped cs(crit_cb_.get());
  intra_frame_observer_ = intra_frame;
  bandwidth_observer_ = bandwidth;
  feedback_ = feedback;
}

void RTCPReceiver::SetSsrcs(uint32_t main_ssrc, const std::set<uint32_t>& registered_ssrcs) {
  uint32_t old_ssrc;
  {
    // The lock ends with this block, so that crit_ isn't held while the observer runs.
    CriticalSectionScoped cs(crit_.get());
    old_ssrc = main_ssrc_;
    main_ssrc_ = main_ssrc;
    registered_ssrcs_ = registered_ssrcs;
  }
  CriticalSectionScoped cs(crit_cb_.get());
  if (intra_frame_observer_ != nullptr && old_ssrc != main_ssrc) {
    intra_frame_observer_->OnLocalSsrcChanged(old_ssrc, main_ssrc);
  }
}

uint32_t RTCPReceiver::MainSsrc() const {
  CriticalSectionScoped cs(crit_.get());
  return main_ssrc_;
}

bool RTCPReceiver::IsRegisteredSsrc(uint32_t ssrc) const {
  CriticalSectionScoped cs(crit_.get());
  return registered_ssrcs_.count(ssrc) != 0;
}

// The keys are the parties that sent report blocks about our streams, not the streams themselves.
std::vector<uint32_t> RTCPReceiver::ReportingSsrcs() const {
  CriticalSectionScoped cs(crit_.get());
  std::vector<uint32_t> out;
  for (const auto& entry : report_blocks_) out.push_back(entry.first);
  return out;
}

// Fails until the remote party has sent a block about a registered SSRC. After that the values can
// still be 0, when no block could be matched to a sender report of ours.
int32_t RTCPReceiver::RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t* avg_rtt, uint16_t* min_rtt,
                          uint16_t* max_rtt) const {
  CriticalSectionScoped cs(crit_.get());
  auto it = report_blocks_.find(remote_ssrc);
  if (it == report_blocks_.end()) return -1;
  if (rtt) *rtt = it->second.RTT;
  if (avg_rtt) *avg_rtt = it->second.avgRTT;
  if (min_rtt) *min_rtt = it->second.minRTT;
  if (max_rtt) *max_rtt = it->second.maxRTT;
  return 0;
}

int32_t RTCPReceiver::ResetRTT(uint32_t remote_ssrc) {
  CriticalSectionScoped cs(crit_.get());
  auto it = report_blocks_.find(remote_ssrc);
  if (it == report_blocks_.end()) return -1;
  it->second.RTT = it->second.minRTT = it->second.maxRTT = it->second.avgRTT = 0;
  return 0;
}

// The value from SetRTT stands in only while no report block is stored. Once there is one this
// gives 0, and the measured times are read per remote party through the other overload.
uint16_t RTCPReceiver::RTT() const {
  CriticalSectionScoped cs(crit_.get());
  return report_blocks_.empty() ? rtt_ms_ : 0;
}

// Refused once real reports exist, which take precedence over a value set by hand.
int32_t RTCPReceiver::SetRTT(uint16_t rtt) {
  CriticalSectionScoped cs(crit_.get());
  if (!report_blocks_.empty()) return -1;
  rtt_ms_ = rtt;
  return 0;
}

// Returns 0 even before a sender report has come; SenderInfoReceived is the call that tells the
// difference. Any pointer may be null.
int32_t RTCPReceiver::NTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac,
                          uint32_t* rtcp_arrival_time_secs, uint32_t* rtcp_arrival_time_frac,
                          uint32_t* rtcp_timestamp) const {
  CriticalSectionScoped cs(crit_.get());
  if (received_ntp_secs) *received_ntp_secs = remote_sender_info_.NTPseconds;
  if (received_ntp_frac) *received_ntp_frac = remote_sender_info_.NTPfraction;
  if (rtcp_arrival_time_secs) *rtcp_arrival_time_secs = last_received_sr_ntp_secs_;
  if (rtcp_arrival_time_frac) *rtcp_arrival_time_frac = last_received_sr_ntp_frac_;
  if (rtcp_timestamp) *rtcp_timestamp = remote_sender_info_.RTPtimeStamp;
  return 0;
}

int32_t RTCPReceiver::SenderInfoReceived(RTCPSenderInfo* sender_info) const {
  if (sender_info == nullptr) return -1;
  CriticalSectionScoped cs(crit_.get());
  if (last_received_sr_ntp_secs_ == 0) return -1;  // no sender report yet
  *sender_info = remote_sender_info_;
  return 0;
}

// Appends to the vector without clearing it, one block per remote party: the last one stored.
int32_t RTCPReceiver::StatisticsReceived(std::vector<RTCPReportBlock>* receive_blocks) const {
  if (receive_blocks == nullptr) return -1;
  CriticalSectionScoped cs(crit_.get());
  for (const auto& entry : report_blocks_) receive_blocks->push_back(entry.second.remoteReceiveBlock);
  return 0;
}

// Also fails after the party's BYE, which removes its name.
int32_t RTCPReceiver::CNAME(uint32_t remote_ssrc, std::string* cname) const {
  if (cname == nullptr) return -1;
  CriticalSectionScoped cs(crit_.get());
  auto it = cnames_.find(remote_ssrc);
  if (it == cnames_.end()) return -1;
  *cname = it->second.substr(0, 255);
  return 0;
}

// Makes the entry if there is none. The report handler uses this one, so a party becomes known by
// its first sender or receiver report.
RTCPReceiveInformation* RTCPReceiver::CreateReceiveInformation(uint32_t ssrc) { return &receive_info_[ssrc]; }

// Doesn't make an entry, so feedback from a party that has sent no report can't fill the map.
RTCPReceiveInformation* RTCPReceiver::GetReceiveInformation(uint32_t ssrc) {
  auto it = receive_info_.find(ssrc);
  return it == receive_info_.end() ? nullptr : &it->second;
}

// Walks a whole compound packet. Each case has to move the parser on at least once, or the loop
// would see the same block for ever; info gathers the results of all blocks.
int32_t RTCPReceiver::IncomingRTCPPacket(RTCPPacketInformation& info, RTCPUtility::RTCPParserV2* parser) {
  CriticalSectionScoped cs(crit_.get());
  last_received_ms_ = clock_->TimeInMilliseconds();
  RTCPUtility::RTCPPacketTypes type = parser->Begin();
  while (type != RTCPUtility::kRtcpNotValidCode) {
    switch (type) {
      case RTCPUtility::kRtcpSrCode:
      case RTCPUtility::kRtcpRrCode:
        HandleSenderReceiverReport(*parser, info);
        break;
      case RTCPUtility::kRtcpSdesCode:
        HandleSdes(*parser);
        break;
      case RTCPUtility::kRtcpByeCode:
        HandleBye(*parser);
        break;
      case RTCPUtility::kRtcpExtendedIjCode:
        for (type = parser->Iterate(); type == RTCPUtility::kRtcpExtendedIjItemCode; type = parser->Iterate()) {
          // With several items the last one stays in info.
          info.rtcpPacketTypeFlags |= kRtcpTransmissionTimeOffset;
          info.interArrivalJitter = parser->Packet().ExtendedJitterReportItem.Jitter;
        }
        // Goes to the while test, not round the inner loop: type already holds the first block
        // after the items, so it needn't be read again.
        continue;
      case RTCPUtility::kRtcpRtpfbNackCode:
        HandleNack(*parser, info);
        break;
      case RTCPUtility::kRtcpPsfbPliCode:
        // A request about another stream is dropped, yet the parser still has to move on.
        if (parser->Packet().Feedback.MediaSSRC == main_ssrc_) info.rtcpPacketTypeFlags |= kRtcpPli;
        parser->Iterate();
        break;
      case RTCPUtility::kRtcpPsfbRpsiCode:
        HandleRpsi(*parser, info);
        break;
      case RTCPUtility::kRtcpPsfbSliCode:
        for (type = parser->Iterate(); type == RTCPUtility::kRtcpPsfbSliItemCode; type = parser->Iterate()) {
          info.rtcpPacketTypeFlags |= kRtcpSli;
          info.sliPictureId = parser->Packet().SLIItem.PictureId;
        }
        continue;
      case RTCPUtility::kRtcpPsfbAppCode:
        // If this isn't a REMB block, the parser already stands on whatever follows and the outer
        // loop takes it from there.
        type = parser->Iterate();
        if (type == RTCPUtility::kRtcpPsfbRembCode) {
          type = parser->Iterate();
          if (type == RTCPUtility::kRtcpPsfbRembItemCode) {
            info.rtcpPacketTypeFlags |= kRtcpRemb;
            info.receiverEstimatedMaxBitrate = parser->Packet().REMBItem.BitRate;
            parser->Iterate();
          }
        }
        break;
      case RTCPUtility::kRtcpRtpfbTmmbrCode:
        HandleTmmbr(*parser, info);
        break;
      case RTCPUtility::kRtcpRtpfbTmmbnCode:
        HandleTmmbn(*parser, info);
        break;
      case RTCPUtility::kRtcpPsfbFirCode:
        HandleFir(*parser, info);
        break;
      case RTCPUtility::kRtcpRtpfbSrReqCode:
        info.rtcpPacketTypeFlags |= kRtcpSrReq;
        parser->Iterate();
        break;
      case RTCPUtility::kRtcpXrVoipMetricCode:
        if (parser->Packet().XRVOIPMetricItem.SSRC == main_ssrc_) {
          // The metric is copied, as the parser moves on below while info is read only later.
          info.VoIPMetric.reset(new RTCPVoIPMetric(parser->Packet().XRVOIPMetricItem.Metric));
          info.rtcpPacketTypeFlags |= kRtcpXrVoipMetric;
        }
        parser->Iterate();
        break;
      case RTCPUtility::kRtcpAppCode:
        HandleApp(*parser, info);
        break;
      default:
        parser->Iterate();
        break;
    }
    // The handlers stop at the first block that isn't theirs, so the current type is read afresh
    // here.
    type = parser->PacketType();
  }
  return 0;
}

void RTCPReceiver::HandleSenderReceiverReport(RTCPUtility::RTCPParserV2& parser, RTCPPacketInformation& info) {
  const RTCPUtility::RTCPPacketTypes type = parser.PacketType();
  const RTCPUtility::RTCPPacket& packet = parser.Packet();
  const uint32_t remote_ssrc = type == RTCPUtility::kRtcpSrCode ? packet.SR.SenderSSRC : packet.RR.SenderSSRC;
  info.remoteSSRC = remote_ssrc;
  // From here on the party's TMMBR and TMMBN are accepted and its FIR requests are filtered.
  RTCPReceiveInformation* receive_info = CreateReceiveInformation(remote_ssrc);
  if (type == RTCPUtility::kRtcpSrCode) {
    // Sender info is kept for the chosen remote SSRC. A sender report from another party is
    // flagged as a receiver report, since its report blocks still matter.
    if (remote_ssrc == remote_ssrc_) {
      info.rtcpPacketTypeFlags |= kRtcpSr;
      info.ntp_secs = packet.SR.NTPMostSignificant;
      info.ntp_frac = packet.SR.NTPLeastSignificant;
      info.rtp_timestamp = packet.SR.RTPTimestamp;
      remote_sender_info_.NTPseconds = packet.SR.NTPMostSignificant;
      remote_sender_info_.NTPfraction = packet.SR.NTPLeastSignificant;
      remote_sender_info_.RTPtimeStamp = packet.SR.RTPTimestamp;
      remote_sender_info_.sendPacketCount = packet.SR.SenderPacketCount;
      remote_sender_info_.sendOctetCount = packet.SR.SenderOctetCount;
      // Local arrival time. Its seconds also serve as the mark that a sender report has come.
      clock_->CurrentNtp(last_received_sr_ntp_secs_, last_received_sr_ntp_frac_);
    } else {
      info.rtcpPacketTypeFlags |= kRtcpRr;
    }
  } else {
    info.rtcpPacketTypeFlags |= kRtcpRr;
  }
  // Has to come before the loop: HandleReportBlock drops crit_ for a while, and another thread
  // could then erase the entry behind receive_info.
  receive_info->lastTimeReceived = clock_->TimeInMilliseconds();
  for (RTCPUtility::RTCPPacketTypes t = parser.Iterate(); t == RTCPUtility::kRtcpReportBlockItemCode; t = parser.Iterate()) {
    HandleReportBlock(parser.Packet(), info, remote_ssrc);
  }
}

// Called with the receiver lock held; releases it around the module call.
void RTCPReceiver::HandleReportBlock(const RTCPUtility::RTCPPacket& packet, RTCPPacketInformation& info, uint32_t remote_ssrc) {
  const RTCPUtility::RTCPPacketReportBlockItem& rb = packet.ReportBlockItem;
  if (registered_ssrcs_.count(rb.SSRC) == 0) return;  // about someone else's stream

  // Copied before the lock is dropped, so that the values used afterwards don't depend on the
  // parser's buffer.
  const RTCPUtility::RTCPPacketReportBlockItem block = rb;
  int64_t send_time_ms = 0;
  if (owner_ != nullptr) {
    crit_->Leave();
    // Looks up when the sender report named by LastSR was sent; 0 means there is no time to
    // measure from.
    send_time_ms = owner_->SendTimeOfSendReport(block.LastSR);
    crit_->Enter();
  }

  // Looked up only after the lock is back, because a BYE handled meanwhile on another thread may
  // have erased it.
  RTCPHelp::RTCPReportBlockInformation& entry = report_blocks_[remote_ssrc];
  const int64_t now = clock_->TimeInMilliseconds();
  last_received_rb_ms_ = now;
  RTCPReportBlock& stored = entry.remoteReceiveBlock;
  stored.remoteSSRC = remote_ssrc;
  stored.sourceSSRC = block.SSRC;
  stored.fractionLost = block.FractionLost;
  stored.cumulativeLost = block.CumulativeNumOfPacketsLost;
  // Feeds RtcpRrSequenceNumberTimeout: the remote party is still getting new packets of ours.
  if (block.ExtendedHighestSequenceNumber > stored.extendedHighSeqNum) last_increased_sequence_number_ms_ = now;
  stored.extendedHighSeqNum = block.ExtendedHighestSequenceNumber;
  stored.jitter = block.Jitter;
  stored.delaySinceLastSR = block.DelayLastSR;
  stored.lastSR = block.LastSR;
  entry.remoteMaxJitter = std::max(entry.remoteMaxJitter, block.Jitter);

  if (send_time_ms != 0) {
    const uint32_t d = block.DelayLastSR;
    // The delay comes in 1/65536 s. 0x00018000 gives 1 * 1000 + (32768 * 1000 >> 16) = 1500 ms.
    const int64_t delay_ms = int64_t{d >> 16} * 1000 + ((int64_t{d & 0xFFFF} * 1000) >> 16);
    // Time since our report left, less the time the remote party held it. Now 10000, sent 8400 and
    // held 1500 give 100 ms.
    int64_t rtt = clock_->CurrentNtpInMilliseconds() - delay_ms - send_time_ms;
    // Clocks that differ slightly can give 0 or less. At least 1 is stored, as 0 stands for no
    // measurement yet, and at most 0xFFFF, to fit 16 bits.
    rtt = std::max<int64_t>(rtt, 1);
    rtt = std::min<int64_t>(rtt, 0xFFFF);
    const uint16_t r = static_cast<uint16_t>(rtt);
    if (r > entry.maxRTT) entry.maxRTT = r;
    if (entry.minRTT == 0 || entry.minRTT > r) entry.minRTT = r;
    entry.RTT = r;
    if (entry.numAverageCalcs != 0) {
      const double n = entry.numAverageCalcs;
      // Running mean of n + 1 values; the 0.5 rounds before the cast. An average of 100 over 3
      // values and a new 140 give 35 + 75 + 0.5, stored as 110.
      const double avg = r / (n + 1) + entry.avgRTT * n / (n + 1) + 0.5;
      entry.avgRTT = static_cast<uint16_t>(avg);
    } else {
      entry.avgRTT = r;
    }
    entry.numAverageCalcs++;
  }
  info.report_blocks.push_back(stored);
  // The round trip time of the last block handled. If that block gave no new measurement, the
  // earlier one for this party is passed on.
  info.rtt = entry.RTT;
}

void RTCPReceiver::HandleSdes(RTCPUtility::RTCPParserV2& parser) {
  for (RTCPUtility::RTCPPacketTypes t = parser.Iterate(); t == RTCPUtility::kRtcpSdesChunkCode; t = parser.Iterate()) {
    const RTCPUtility::RTCPPacketSDESCName& c = parser.Packet().CName;
    // A repeated chunk replaces the name. The cut to 255 keeps to what an SDES length byte can
    // express.
    cnames_[c.SenderSSRC] = std::string(c.CName).substr(0, 255);
  }
}

void RTCPReceiver::HandleBye(RTCPUtility::RTCPParserV2& parser) {
  const uint32_t ssrc = parser.Packet().BYE.SenderSSRC;
  report_blocks_.erase(ssrc);
  // Only marked here. UpdateRTCPReceiveInformationTimers erases the entry later, once it has also
  // timed out.
  if (RTCPReceiveInformation* ri = GetReceiveInformation(ssrc)) ri->readyForDelete = true;
  cnames_.erase(ssrc);
  parser.Iterate();
}

void RTCPReceiver::HandleNack(RTCPUtility::RTCPParserV2& parser, RTCPPacketInformation& info) {
  if (parser.Packet().Feedback.MediaSSRC != main_ssrc_) {
    // Steps past the header alone; the NACK items that follow run through the default branch of
    // IncomingRTCPPacket.
    parser.Iterate();
    return;
  }
  info.nackSequenceNumbers.clear();
  for (RTCPUtility::RTCPPacketTypes t = parser.Iterate(); t == RTCPUtility::kRtcpRtpfbNackItemCode; t = parser.Iterate()) {
    const RTCPUtility::RTCPPacketRTPFBNACKItem& item = parser.Packet().NACKItem;
    // Numbers beyond the limit are dropped, but the loop reads on so that the parser ends up
    // behind the items.
    if (info.nackSequenceNumbers.size() < RTCPHelp::kMaxNackListSize) info.nackSequenceNumbers.push_back(item.PacketID);
    for (int b = 0; b < 16; ++b) {
      // Bit b stands for the packet b + 1 after PacketID. PacketID 100 with mask 0x0005 asks for
      // 100, 101 and 103.
      if ((item.BitMask >> b) & 1) {
        if (info.nackSequenceNumbers.size() < RTCPHelp::kMaxNackListSize) {
          // The cast wraps the number: the packet after 65535 is 0.
          info.nackSequenceNumbers.push_back(static_cast<uint16_t>(item.PacketID + b + 1));
        }
      }
    }
    info.rtcpPacketTypeFlags |= kRtcpNack;
  }
}

void RTCPReceiver::HandleRpsi(RTCPUtility::RTCPParserV2& parser, RTCPPacketInformation& info) {
  for (RTCPUtility::RTCPPacketTypes t = parser.Iterate(); t == RTCPUtility::kRtcpPsfbRpsiCode; t = parser.Iterate()) {
    const RTCPUtility::RTCPPacketPSFBRPSI& rpsi = parser.Packet().RPSI;
    info.rtcpPacketTypeFlags |= kRtcpRpsi;
    if (rpsi.NumberOfValidBits % 8 != 0) continue;  // not whole bytes
    const int n = rpsi.NumberOfValidBits / 8;
    uint64_t id = 0;
    for (int i = 0; i < n; ++i) {
      // Each byte carries 7 bits of the id, highest first, and its top bit is masked off. The
      // bytes 0x81 0x05 give (1 << 7) + 5 = 133.
      id += rpsi.NativeBitString[i] & 0x7F;
      if (i + 1 < n) id <<= 7;
    }
    info.rpsiPictureId = id;
  }
}

void RTCPReceiver::HandleTmmbr(RTCPUtility::RTCPParserV2& parser, RTCPPacketInformation& info) {
  const uint32_t sender = parser.Packet().Feedback.SenderSSRC;
  uint32_t media = parser.Packet().Feedback.MediaSSRC;
  RTCPReceiveInformation* ri = GetReceiveInformation(sender);
  const ptrdiff_t remaining = parser.LengthLeft();
  // Limits are kept per known sender, and an oversized packet is not read at all. The items are
  // still stepped over, so that the next block is found.
  if (ri == nullptr || remaining >= kMaxTmmbBytes) {
    for (RTCPUtility::RTCPPacketTypes t = parser.Iterate(); t == RTCPUtility::kRtcpRtpfbTmmbrItemCode;) t = parser.Iterate();
    return;
  }
  // With no media SSRC given, the limit is filed under the sender of the request.
  if (media == 0) media = sender;
  const int64_t now = clock_->TimeInMilliseconds();
  for (RTCPUtility::RTCPPacketTypes t = parser.Iterate(); t == RTCPUtility::kRtcpRtpfbTmmbrItemCode; t = parser.Iterate()) {
    const RTCPUtility::RTCPPacketRTPFBTMMBRItem& item = parser.Packet().TMMBRItem;
    // Takes limits meant for our own stream; a bitrate of 0 is not taken as a limit.
    if (item.SSRC != main_ssrc_ || item.MaxTotalMediaBitRate == 0) continue;
    TmmbEntry entry;
    entry.bitrate_kbps = item.MaxTotalMediaBitRate;
    entry.packet_overhead = item.MeasuredOverhead;
    entry.ssrc = media;
    bool replaced = false;
    // One entry per SSRC, so a newer request replaces the old one and renews its time. TmmbrSet
    // and TmmbrSetTimeouts run in parallel: whatever changes one at an index must change the
    // other.
    for (size_t i = 0; i < ri->TmmbrSet.size(); ++i) {
      if (ri->TmmbrSet[i].ssrc == media) {
        ri->TmmbrSet[i] = entry;
        ri->TmmbrSetTimeouts[i] = now;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      ri->TmmbrSet.push_back(entry);
      ri->TmmbrSetTimeouts.push_back(now);
    }
    info.rtcpPacketTypeFlags |= kRtcpTmmbr;
  }
}

void RTCPReceiver::HandleTmmbn(RTCPUtility::RTCPParserV2& parser, RTCPPacketInformation& info) {
  RTCPReceiveInformation* ri = GetReceiveInformation(parser.Packet().Feedback.SenderSSRC);
  if (ri == nullptr) {
    for (RTCPUtility::RTCPPacketTypes t = parser.Iterate(); t == RTCPUtility::kRtcpRtpfbTmmbnItemCode;) t = parser.Iterate();
    return;
  }
  info.rtcpPacketTypeFlags |= kRtcpTmmbn;
  // Measured before the first Iterate, while the items are still ahead.
  const bool take = parser.LengthLeft() < kMaxTmmbBytes;
  // Each TMMBN states the whole set, so the old one goes first and a TMMBN without items leaves it
  // empty. A packet that is too long leaves the old set as it was.
  if (take) ri->TmmbnBoundingSet.clear();
  for (RTCPUtility::RTCPPacketTypes t = parser.Iterate(); t == RTCPUtility::kRtcpRtpfbTmmbnItemCode; t = parser.Iterate()) {
    // Goes on to the next Iterate, so the items are passed over without being stored.
    if (!take) continue;
    const RTCPUtility::RTCPPacketRTPFBTMMBRItem& item = parser.Packet().TMMBRItem;
    TmmbEntry entry;
    entry.bitrate_kbps = item.MaxTotalMediaBitRate;
    entry.packet_overhead = item.MeasuredOverhead;
    entry.ssrc = item.SSRC;
    ri->TmmbnBoundingSet.push_back(entry);
  }
}

void RTCPReceiver::HandleFir(RTCPUtility::RTCPParserV2& parser, RTCPPacketInformation& info) {
  RTCPReceiveInformation* ri = GetReceiveInformation(parser.Packet().Feedback.SenderSSRC);
  for (RTCPUtility::RTCPPacketTypes t = parser.Iterate(); t == RTCPUtility::kRtcpPsfbFirItemCode; t = parser.Iterate()) {
    const RTCPUtility::RTCPPacketPSFBFIRItem& item = parser.Packet().FIRItem;
    if (item.SSRC != main_ssrc_) continue;
    // A sender that has no entry yet has no history to check against, so its request goes through.
    if (ri != nullptr) {
      const int64_t now = clock_->TimeInMilliseconds();
      if (ri->lastFIRSequenceNumber == item.CommandSequenceNumber) continue;  // a repeat
      // A request 17 ms after the last accepted one is dropped, one after 18 ms passes. The
      // dropped number isn't stored, so the same request sent again later can still get through.
      if (ri->lastFIRRequest != 0 && now - ri->lastFIRRequest <= kRtcpMinFrameLengthMs) continue;
      ri->lastFIRRequest = now;
      ri->lastFIRSequenceNumber = item.CommandSequenceNumber;
    }
    info.rtcpPacketTypeFlags |= kRtcpFir;
  }
}

void RTCPReceiver::HandleApp(RTCPUtility::RTCPParserV2& parser, RTCPPacketInformation& info) {
  info.rtcpPacketTypeFlags |= kRtcpApp;
  info.applicationSubType = parser.Packet().APP.SubType;
  info.applicationName = parser.Packet().APP.Name;
  for (RTCPUtility::RTCPPacketTypes t = parser.Iterate(); t == RTCPUtility::kRtcpAppItemCode; t = parser.Iterate()) {
    const RTCPUtility::RTCPPacketAPP& app = parser.Packet().APP;
    // The length reported to the application is 16 bits.
    const size_t room = 0xFFFF - info.applicationData.size();
    // Cuts the data to what fits: with 65000 bytes held and 1000 coming in, 535 are taken. The
    // size therefore can't go past 0xFFFF and room doesn't wrap.
    const size_t take = std::min<size_t>(app.Size, room);
    info.applicationData.insert(info.applicationData.end(), app.Data, app.Data + take);
  }
}

// Works out the limits to announce and to obey from all stored TMMBR entries. The entries are
// fetched in two steps, a count and then a copy, each of which takes crit_ for itself.
int32_t RTCPReceiver::UpdateTMMBR() {
  const int32_t size = TMMBRReceived(0, 0, nullptr);
  std::vector<TmmbEntry> entries;
  if (size > 0) TMMBRReceived(static_cast<uint32_t>(size), 0, &entries);
  TMMBRSet* candidates = VerifyAndAllocateCandidateSet(size > 0 ? static_cast<uint32_t>(size) : 0);
  // Runs over what was copied, which may be fewer than the count, because the copy leaves out
  // entries that have expired.
  for (uint32_t i = 0; i < entries.size(); ++i) {
    candidates->SetEntry(i, entries[i].bitrate_kbps, entries[i].packet_overhead, entries[i].ssrc);
  }
  TMMBRSet* bounding = nullptr;
  const int32_t found = FindTMMBRBoundingSet(bounding);
  if (found < 0) return -1;  // no bounding set could be found
  // A null set tells the module that no limit is in force any more.
  if (owner_ != nullptr) owner_->SetTMMBN(found > 0 ? bounding : nullptr);
  uint32_t min_kbit = 0;
  if (found > 0 && CalcMinBitRate(&min_kbit)) {
    CriticalSectionScoped cs(crit_cb_.get());
    // The limits are kept in kbit/s and the observer gets bit/s: 300 becomes 300000.
    if (bandwidth_observer_ != nullptr) bandwidth_observer_->OnReceivedEstimatedBitrate(min_kbit * 1000);
  }
  return 0;
}

void RTCPReceiver::TriggerCallbacksFromRTCPPacket(RTCPPacketInformation& info) {
  // Done before crit_cb_ is taken below, because UpdateTMMBR calls the module and takes both locks
  // itself for short stretches.
  if (info.rtcpPacketTypeFlags & kRtcpTmmbr) UpdateTMMBR();
  // Copied under its own lock, so that crit_ isn't held during the callbacks.
  uint32_t local_ssrc;
  {
    CriticalSectionScoped cs(crit_.get());
    local_ssrc = main_ssrc_;
  }
  if (owner_ != nullptr) {
    if (info.rtcpPacketTypeFlags & kRtcpSrReq) owner_->OnRequestSendReport();
    // The list can be empty although a NACK flag is set, so both are checked.
    if ((info.rtcpPacketTypeFlags & kRtcpNack) && !info.nackSequenceNumbers.empty()) {
      owner_->OnReceivedNACK(info.nackSequenceNumbers);
    }
  }
  CriticalSectionScoped cs(crit_cb_.get());
  if (intra_frame_observer_ != nullptr) {
    // A PLI and a FIR in the same packet lead to one request.
    if (info.rtcpPacketTypeFlags & (kRtcpPli | kRtcpFir)) intra_frame_observer_->OnReceivedIntraFrameRequest(local_ssrc);
    if (info.rtcpPacketTypeFlags & kRtcpSli) intra_frame_observer_->OnReceivedSLI(local_ssrc, info.sliPictureId);
    if (info.rtcpPacketTypeFlags & kRtcpRpsi) intra_frame_observer_->OnReceivedRPSI(local_ssrc, info.rpsiPictureId);
  }
  if (bandwidth_observer_ != nullptr) {
    if (info.rtcpPacketTypeFlags & kRtcpRemb) {
      bandwidth_observer_->OnReceivedEstimatedBitrate(info.receiverEstimatedMaxBitrate);
    }
    // Either kind of report may carry report blocks. The list is empty if none was about a
    // registered SSRC.
    if (info.rtcpPacketTypeFlags & (kRtcpSr | kRtcpRr)) {
      bandwidth_observer_->OnReceivedRtcpReceiverReport(info.report_blocks, info.rtt, clock_->TimeInMilliseconds());
    }
  }
  if (feedback_ != nullptr) {
    if (!(info.rtcpPacketTypeFlags & kRtcpSr)) feedback_->OnRtcpReceiverReport(id_, info.remoteSSRC);
    if ((info.rtcpPacketTypeFlags & kRtcpXrVoipMetric) && info.VoIPMetric) {
      feedback_->OnRtcpVoipMetric(id_, *info.VoIPMetric);
    }
    if (info.rtcpPacketTypeFlags & kRtcpApp) {
      // The size fits 16 bits because HandleApp stops at 0xFFFF.
      feedback_->OnRtcpAppData(id_, info.applicationSubType, info.applicationName,
                               static_cast<uint16_t>(info.applicationData.size()), info.applicationData.data());
    }
  }
}

// True once when no report block about our streams has come for three intervals. With an interval
// of 1000 and the last block at 5000, 8000 is still in time and 8001 is not.
bool RTCPReceiver::RtcpRrTimeout(int64_t rtcp_interval_ms) {
  CriticalSectionScoped cs(crit_.get());
  if (last_received_rb_ms_ == 0) return false;
  if (clock_->TimeInMilliseconds() > last_received_rb_ms_ + 3 * rtcp_interval_ms) {
    // 0 switches the check off until the next report block sets the time again, so one silence is
    // reported once.
    last_received_rb_ms_ = 0;
    return true;
  }
  return false;
}

// Catches the case where blocks may still come but the highest sequence number in them no longer
// grows, so new media isn't getting through. Fires once in the same way.
bool RTCPReceiver::RtcpRrSequenceNumberTimeout(int64_t rtcp_interval_ms) {
  CriticalSectionScoped cs(crit_.get());
  if (last_increased_sequence_number_ms_ == 0) return false;
  if (clock_->TimeInMilliseconds() > last_increased_sequence_number_ms_ + 3 * rtcp_interval_ms) {
    last_increased_sequence_number_ms_ = 0;
    return true;
  }
  return false;
}

// An entry goes in two stages: a call that finds it silent for over 25 s empties it and sets its
// time to 0, and a later call erases it if a BYE was seen. A report in between sets the time again
// and keeps it. True means limits were cleared and the bounding set should be worked out anew.
bool RTCPReceiver::UpdateRTCPReceiveInformationTimers() {
  CriticalSectionScoped cs(crit_.get());
  const int64_t now = clock_->TimeInMilliseconds();
  bool update_bounding_set = false;
  for (auto it = receive_info_.begin(); it != receive_info_.end();) {
    RTCPReceiveInformation& ri = it->second;
    if (ri.lastTimeReceived != 0) {
      if (now - ri.lastTimeReceived > kTmmbrTimeoutMs) {
        ri.TmmbrSet.clear();
        ri.TmmbrSetTimeouts.clear();
        ri.lastTimeReceived = 0;
        update_bounding_set = true;
      }
      ++it;
    } else if (ri.readyForDelete) {
      // erase gives the next entry, so the iterator isn't stepped in this branch.
      it = receive_info_.erase(it);
    } else {
      ++it;
    }
  }
  return update_bounding_set;
}

// Gives -1 for an unknown remote party, 0 for an empty set and else its size. The vector is left
// untouched in the first two cases.
int32_t RTCPReceiver::BoundingSet(bool* tmmbr_owner, std::vector<TmmbEntry>* bounding_set) {
  CriticalSectionScoped cs(crit_.get());
  RTCPReceiveInformation* ri = GetReceiveInformation(remote_ssrc_);
  if (ri == nullptr) return -1;
  if (ri->TmmbnBoundingSet.empty()) return 0;
  if (bounding_set != nullptr) *bounding_set = ri->TmmbnBoundingSet;
  for (const TmmbEntry& e : ri->TmmbnBoundingSet) {
    // Only ever set to true, so the caller has to start it as false.
    if (e.ssrc == main_ssrc_ && tmmbr_owner != nullptr) *tmmbr_owner = true;
  }
  return static_cast<int32_t>(ri->TmmbnBoundingSet.size());
}

// With a null vector this counts the stored entries, expired ones included; otherwise it copies up
// to size of them and removes expired ones on the way. -1 means that no remote party is known.
int32_t RTCPReceiver::TMMBRReceived(uint32_t size, uint32_t start, std::vector<TmmbEntry>* candidates) {
  CriticalSectionScoped cs(crit_.get());
  if (receive_info_.empty()) return -1;
  if (candidates == nullptr) {
    size_t total = 0;
    for (const auto& entry : receive_info_) total += entry.second.TmmbrSet.size();
    return static_cast<int32_t>(total);
  }
  const int64_t now = clock_->TimeInMilliseconds();
  uint32_t copied = 0;
  for (auto& entry : receive_info_) {
    RTCPReceiveInformation& ri = entry.second;
    for (size_t i = start; i < ri.TmmbrSet.size() && copied < size;) {
      // An entry exactly 25000 ms old is still used. Both vectors lose the same index, which keeps
      // them in step.
      if (now - ri.TmmbrSetTimeouts[i] > kTmmbrTimeoutMs) {
        ri.TmmbrSet.erase(ri.TmmbrSet.begin() + static_cast<ptrdiff_t>(i));
        ri.TmmbrSetTimeouts.erase(ri.TmmbrSetTimeouts.begin() + static_cast<ptrdiff_t>(i));
        // i stays, as the next entry has moved into this place.
        continue;
      }
      candidates->push_back(ri.TmmbrSet[i]);
      ++copied;
      ++i;
    }
  }
  return static_cast<int32_t>(copied);
}

}  // namespace KovraRTC
