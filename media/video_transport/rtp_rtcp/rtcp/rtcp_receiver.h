// RTCP receiving half of the RTP/RTCP module. Given a parsed compound RTCP
// packet it keeps per-remote-sender state (sender reports, report blocks
// with round-trip times, CNAMEs, TMMBR and TMMBN sets, FIR bookkeeping),
// collects what the packet asked for into an RTCPPacketInformation, and
// then calls the module and the registered observers. Report blocks about
// sources that are not ours are ignored.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "media/video_transport/rtp_rtcp/rtcp/rtcp_sender.h"
#include "media/video_transport/rtp_rtcp/rtcp/rtcp_utility.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp_defines.h"
#include "media/video_transport/rtp_rtcp/rtcp/tmmbr_help.h"

namespace KovraRTC {

class Clock;
class CriticalSectionWrapper;

// Packet type flags of RTCPPacketInformation (also the module's SendRTCP
// mask, where 0x1 means "report").
enum RTCPPacketType : uint32_t {
  kRtcpReport = 0x1,
  kRtcpSr = 0x2,
  kRtcpRr = 0x4,
  kRtcpPli = 0x10,
  kRtcpNack = 0x20,
  kRtcpFir = 0x40,
  kRtcpTmmbr = 0x80,
  kRtcpTmmbn = 0x100,
  kRtcpSrReq = 0x200,
  kRtcpXrVoipMetric = 0x400,
  kRtcpApp = 0x800,
  kRtcpSli = 0x4000,
  kRtcpRpsi = 0x8000,
  kRtcpRemb = 0x10000,
  kRtcpTransmissionTimeOffset = 0x20000,
};

// What the receiver asks of the module that owns it.
class RTCPReceiverModule {
 public:
  // Send time (ms) of our sender report whose middle NTP bits are last_sr;
  // 0 when unknown.
  virtual int64_t SendTimeOfSendReport(uint32_t last_sr) = 0;
  virtual void OnRequestSendReport() = 0;
  virtual void OnReceivedNACK(const std::list<uint16_t>& nack_sequence_numbers) = 0;
  // The new TMMBR bounding set, to be announced in a TMMBN.
  virtual void SetTMMBN(const TMMBRSet* bounding_set) = 0;

 protected:
  virtual ~RTCPReceiverModule() {}
};

namespace RTCPHelp {

// One TMMBR or TMMBN entry.
struct TmmbEntry {
  uint32_t bitrate_kbps = 0;
  uint32_t packet_overhead = 0;
  uint32_t ssrc = 0;
};

struct RTCPReportBlockInformation {
  RTCPReportBlock remoteReceiveBlock;
  uint32_t remoteMaxJitter = 0;
  uint16_t RTT = 0, minRTT = 0, maxRTT = 0, avgRTT = 0;
  uint32_t numAverageCalcs = 0;
};

struct RTCPReceiveInformation {
  int64_t lastTimeReceived = 0;
  int32_t lastFIRSequenceNumber = -1;
  int64_t lastFIRRequest = 0;
  std::vector<TmmbEntry> TmmbnBoundingSet;
  std::vector<TmmbEntry> TmmbrSet;
  std::vector<int64_t> TmmbrSetTimeouts;  // arrival time per TMMBR entry
  bool readyForDelete = false;
};

constexpr size_t kMaxNackListSize = 20000;

struct RTCPPacketInformation {
  uint32_t rtcpPacketTypeFlags = 0;
  uint32_t remoteSSRC = 0;
  std::list<uint16_t> nackSequenceNumbers;
  uint8_t applicationSubType = 0;
  uint32_t applicationName = 0;
  std::vector<uint8_t> applicationData;
  ReportBlockList report_blocks;
  uint16_t rtt = 0;
  uint32_t interArrivalJitter = 0;
  uint8_t sliPictureId = 0;
  uint64_t rpsiPictureId = 0;
  uint32_t receiverEstimatedMaxBitrate = 0;
  uint32_t ntp_secs = 0, ntp_frac = 0, rtp_timestamp = 0;
  std::unique_ptr<RTCPVoIPMetric> VoIPMetric;
};

}  // namespace RTCPHelp

class RTCPReceiver : public TMMBRHelp {
 public:
  RTCPReceiver(int32_t id, Clock* clock, RTCPReceiverModule* owner);
  ~RTCPReceiver() override;

  void ChangeUniqueId(int32_t id);
  RTCPMethod Status() const;
  int32_t SetRTCPStatus(RTCPMethod method);
  int64_t LastReceived() const;
  // Latest report arrival over all remote senders; -1 while none arrived.
  int64_t LastReceivedReceiverReport() const;
  void SetRemoteSSRC(uint32_t ssrc);
  uint32_t RemoteSSRC() const;
  void RegisterRtcpObservers(RtcpIntraFrameObserver* intra_frame, RtcpBandwidthObserver* bandwidth,
                             RtcpFeedback* feedback);
  void SetSsrcs(uint32_t main_ssrc, const std::set<uint32_t>& registered_ssrcs);
  uint32_t MainSsrc() const;
  bool IsRegisteredSsrc(uint32_t ssrc) const;
  // The SSRCs that sent report blocks about our stream.
  std::vector<uint32_t> ReportingSsrcs() const;

  // Round trips measured from report blocks of a reporting SSRC; -1 while
  // none arrived from it.
  int32_t RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t* avg_rtt, uint16_t* min_rtt, uint16_t* max_rtt) const;
  int32_t ResetRTT(uint32_t remote_ssrc);
  // The RTT set from outside, used while no report block arrived.
  uint16_t RTT() const;
  int32_t SetRTT(uint16_t rtt);

  int32_t NTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac, uint32_t* rtcp_arrival_time_secs,
              uint32_t* rtcp_arrival_time_frac, uint32_t* rtcp_timestamp) const;
  int32_t SenderInfoReceived(RTCPSenderInfo* sender_info) const;
  int32_t StatisticsReceived(std::vector<RTCPReportBlock>* receive_blocks) const;
  // The CNAME of an SSRC (at most 255 characters); -1 when none arrived.
  int32_t CNAME(uint32_t remote_ssrc, std::string* cname) const;

  int32_t IncomingRTCPPacket(RTCPHelp::RTCPPacketInformation& info, RTCPUtility::RTCPParserV2* parser);
  void TriggerCallbacksFromRTCPPacket(RTCPHelp::RTCPPacketInformation& info);

  // True (once, then re-armed by the next report block) when report blocks
  // stopped for three intervals; never before the first one arrived.
  bool RtcpRrTimeout(int64_t rtcp_interval_ms);
  // The same for the reported highest sequence number not growing.
  bool RtcpRrSequenceNumberTimeout(int64_t rtcp_interval_ms);
  // Expires TMMBR entries of silent senders and drops senders that said
  // BYE; true when the TMMBR bounding set must be recomputed.
  bool UpdateRTCPReceiveInformationTimers();

  // The TMMBN set the remote SSRC sent; *tmmbr_owner tells whether it
  // names our main SSRC. -1 without receive information for it.
  int32_t BoundingSet(bool* tmmbr_owner, std::vector<RTCPHelp::TmmbEntry>* bounding_set);
  // With no output: the number of TMMBR entries held. With one: up to size
  // entries no older than 25 s from index start (older ones are dropped).
  int32_t TMMBRReceived(uint32_t size, uint32_t start, std::vector<RTCPHelp::TmmbEntry>* candidates);
  // Recomputes the bounding set from the TMMBR entries held, hands it to
  // the module and tells the bandwidth observer the lowest request.
  int32_t UpdateTMMBR();

 private:
  RTCPHelp::RTCPReceiveInformation* CreateReceiveInformation(uint32_t ssrc);
  RTCPHelp::RTCPReceiveInformation* GetReceiveInformation(uint32_t ssrc);
  void HandleSenderReceiverReport(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandleReportBlock(const RTCPUtility::RTCPPacket& packet, RTCPHelp::RTCPPacketInformation& info,
                         uint32_t remote_ssrc);
  void HandleSdes(RTCPUtility::RTCPParserV2& parser);
  void HandleBye(RTCPUtility::RTCPParserV2& parser);
  void HandleNack(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandleTmmbr(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandleTmmbn(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandleFir(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandleRpsi(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);
  void HandleApp(RTCPUtility::RTCPParserV2& parser, RTCPHelp::RTCPPacketInformation& info);

  int32_t id_;
  Clock* clock_;
  RTCPReceiverModule* owner_;
  std::unique_ptr<CriticalSectionWrapper> crit_;
  std::unique_ptr<CriticalSectionWrapper> crit_cb_;
  RTCPMethod method_ = kRtcpOff;
  int64_t last_received_ms_ = 0;
  RtcpFeedback* feedback_ = nullptr;
  RtcpBandwidthObserver* bandwidth_observer_ = nullptr;
  RtcpIntraFrameObserver* intra_frame_observer_ = nullptr;
  uint32_t main_ssrc_ = 0;
  uint32_t remote_ssrc_ = 0;
  std::set<uint32_t> registered_ssrcs_;
  std::map<uint32_t, RTCPHelp::RTCPReportBlockInformation> report_blocks_;
  std::map<uint32_t, RTCPHelp::RTCPReceiveInformation> receive_info_;
  std::map<uint32_t, std::string> cnames_;
  RTCPSenderInfo remote_sender_info_;
  uint32_t last_received_sr_ntp_secs_ = 0;
  uint32_t last_received_sr_ntp_frac_ = 0;
  int64_t last_received_rb_ms_ = 0;
  int64_t last_increased_sequence_number_ms_ = 0;
  uint16_t rtt_ms_ = 0;
};

}  // namespace KovraRTC
