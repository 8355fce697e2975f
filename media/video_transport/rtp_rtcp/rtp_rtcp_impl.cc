/*
 * Joins one RTP sender, one RTCP sender and one RTCP receiver into a single module and keeps their
 * SSRC, start timestamp and sending state in step. Media enters through SendOutgoingData, received
 * RTCP through IncomingRtcpPacket, and Process does the timed work. A module may have a default
 * module as parent: the parent then passes frames, target rates and FEC settings to its children
 * and sums up their state. The child list is shared and is changed under two locks. Each RTCP
 * packet is sent with counters freshly read from the RTP sender.
 */
#include "media/video_transport/rtp_rtcp/rtp_rtcp_impl.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "media/audio_common/audio_coding_types.h"
#include "media/base/system/clock.h"
#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/trace/trace.h"
#include "media/video_coding_types/video_codec_interface.h"
#include "media/video_transport/remote_bitrate_estimator/remote_bitrate_estimator.h"
#include "media/video_transport/rtp_rtcp/rtcp/receive_statistics.h"

namespace KovraRTC {
namespace {

// Process asks to be called every 5 ms, but refreshes the bitrate figures only once 10 ms have
// passed since the last refresh.
constexpr int64_t kProcessIntervalMs = 5;
constexpr int64_t kBitrateIntervalMs = 10;
// A 1,400-byte IP packet less the IP and UDP headers.
constexpr uint16_t kMaxDataPayloadLength = 1400 - 28;
// Upper limit for SetMaxTransferUnit; a larger value is refused, not clamped.
constexpr uint16_t kMaxTransferUnit = 1400;
// 20 bytes of IPv4 header and 8 of UDP, the same sum SetTransportOverhead forms for (false, false,
// 0), so that call changes nothing on a new module.
constexpr uint16_t kDefaultPacketOverhead = 28;
// A NACK request carries at most this many numbers.
constexpr int kMaxNackListSize = 253;
// How long SendNACK waits before it repeats a full list while the average round trip is still 0,
// that is, unknown.
constexpr uint32_t kNackFullListWaitNoRttMs = 100;

}  // namespace

// Statistics and audio feedback start out as do-nothing objects, not null. A null clock is allowed
// here only because CreateRtpRtcp fills it in; the module's constructor reads the clock without a
// test.
RtpRtcp::Configuration::Configuration()
    : id(-1),
      audio(false),
      clock(nullptr),
      default_module(nullptr),
      receive_statistics(NullObjectReceiveStatistics()),
      outgoing_transport(nullptr),
      rtt_observer(nullptr),
      audio_feedback(NullObjectRtpAudioFeedback()),
      remote_bitrate_estimator(nullptr),
      paced_sender(nullptr),
      intra_frame_callback(nullptr),
      bandwidth_callback(nullptr),
      rtcp_feedback(nullptr) {}

// The caller's configuration is const, so a missing clock is filled in on a local copy and the
// original stays untouched.
RtpRtcp* RtpRtcp::CreateRtpRtcp(const RtpRtcp::Configuration& configuration) {
  if (configuration.clock != nullptr) return new ModuleRtpRtcpImpl(configuration);
  RtpRtcp::Configuration with_clock(configuration);
  with_clock.clock = Clock::GetRealTimeClock();
  return new ModuleRtpRtcpImpl(with_clock);
}

// The clock must not be null here. The bitrate and RTT timers copy last_process_time_, so the
// class has to declare that member before them. The default module is cast without a check and
// must itself be a ModuleRtpRtcpImpl.
ModuleRtpRtcpImpl::ModuleRtpRtcpImpl(const Configuration& configuration)
    : rtp_sender_(configuration.id, configuration.audio, configuration.clock, configuration.outgoing_transport,
                  configuration.audio_feedback, configuration.paced_sender),
      rtcp_sender_(configuration.id, configuration.audio, configuration.clock, configuration.receive_statistics),
      rtcp_receiver_(configuration.id, configuration.clock, this),
      clock_(configuration.clock),
      id_(configuration.id),
      audio_(configuration.audio),
      last_process_time_(configuration.clock->TimeInMilliseconds()),
      last_bitrate_process_time_(last_process_time_),
      last_rtt_process_time_(last_process_time_),
      packet_overhead_(kDefaultPacketOverhead),
      critical_section_module_ptrs_(CriticalSectionWrapper::CreateCriticalSection()),
      critical_section_module_ptrs_feedback_(CriticalSectionWrapper::CreateCriticalSection()),
      default_module_(static_cast<ModuleRtpRtcpImpl*>(configuration.default_module)),
      remote_bitrate_(configuration.remote_bitrate_estimator),
      rtt_observer_(configuration.rtt_observer) {
  if (default_module_ != nullptr) default_module_->RegisterChildModule(this);
  rtcp_receiver_.RegisterRtcpObservers(configuration.intra_frame_callback, configuration.bandwidth_callback,
                                       configuration.rtcp_feedback);
  rtcp_sender_.RegisterSendTransport(configuration.outgoing_transport);
  // The RTP sender owns the SSRC. Both RTCP halves take it from there, so reports and received
  // feedback refer to the stream that is really sent.
  const uint32_t ssrc = rtp_sender_.SSRC();
  rtcp_sender_.SetSSRC(ssrc);
  SetRtcpReceiverSsrcs(ssrc);
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s created", "ModuleRtpRtcpImpl");
}

// Parent and child may be destroyed in either order. A dying child takes itself off the parent's
// list, and a dying parent clears the back pointer of each child, so that a child destroyed later
// does not call a parent that is gone.
ModuleRtpRtcpImpl::~ModuleRtpRtcpImpl() {
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s deleted", "~ModuleRtpRtcpImpl");
  if (default_module_ != nullptr) default_module_->DeRegisterChildModule(this);
  {
    CriticalSectionScoped lock(critical_section_module_ptrs_.get());
    for (ModuleRtpRtcpImpl* child : child_modules_) {
      if (child->default_module_ == this) child->default_module_ = nullptr;
    }
    child_modules_.clear();
  }
}

// Changing the list takes both locks, always in this order, so a reader is protected by holding
// either one: BitrateSent uses the feedback lock, the other loops use the first. Adding to the
// list under one lock alone would break one group of readers.
void ModuleRtpRtcpImpl::RegisterChildModule(RtpRtcp* module) {
  CriticalSectionScoped lock(critical_section_module_ptrs_.get());
  CriticalSectionScoped double_lock(critical_section_module_ptrs_feedback_.get());
  child_modules_.push_back(static_cast<ModuleRtpRtcpImpl*>(module));
}

// Waits for any loop over the children that holds one of the locks, so a child leaving from its
// destructor stays intact until that loop is done. A module that is not on the list is ignored.
void ModuleRtpRtcpImpl::DeRegisterChildModule(RtpRtcp* remove_module) {
  CriticalSectionScoped lock(critical_section_module_ptrs_.get());
  CriticalSectionScoped double_lock(critical_section_module_ptrs_feedback_.get());
  auto it = std::find(child_modules_.begin(), child_modules_.end(), remove_module);
  if (it != child_modules_.end()) child_modules_.erase(it);
}

// Takes and releases the lock itself; callers ask before they lock the list for their own loop.
bool ModuleRtpRtcpImpl::HasChildren() const {
  CriticalSectionScoped lock(critical_section_module_ptrs_.get());
  return !child_modules_.empty();
}

// Milliseconds until the next Process call is due, zero or negative when it is late. With the last
// run at 1000, the answer is 2 at time 1003 and -3 at time 1008.
int32_t ModuleRtpRtcpImpl::TimeUntilNextProcess() {
  const int64_t now = clock_->TimeInMilliseconds();
  return static_cast<int32_t>(last_process_time_ + kProcessIntervalMs - now);
}

// Does the periodic work. The round trip, timeout and TMMBR steps are for a sending module without
// children; the bitrate refresh and the RTCP report check at the end run for parents and for
// modules that do not send as well.
int32_t ModuleRtpRtcpImpl::Process() {
  const int64_t now = clock_->TimeInMilliseconds();
  last_process_time_ = now;
  if (now >= last_bitrate_process_time_ + kBitrateIntervalMs) {
    rtp_sender_.ProcessBitrate();
    last_bitrate_process_time_ = now;
  }
  if (!HasChildren() && rtcp_sender_.Sending()) {
    // Round trips, at most once a second and only after a new report.
    if (rtcp_receiver_.LastReceivedReceiverReport() > last_rtt_process_time_ &&
        now >= last_rtt_process_time_ + 1000) {
      // The timer moves only when a new report was there to evaluate. After a quiet spell the next
      // report is therefore handled at once, without another second of waiting.
      last_rtt_process_time_ = now;
      // The observer gets the worst round trip among the reporting SSRCs: 40, 120 and 80 ms give
      // 120. An SSRC without a measurement is skipped, and a maximum of 0 is not passed on.
      uint16_t max_rtt = 0;
      for (uint32_t ssrc : rtcp_receiver_.ReportingSsrcs()) {
        uint16_t rtt = 0;
        if (rtcp_receiver_.RTT(ssrc, &rtt, nullptr, nullptr, nullptr) == 0) max_rtt = std::max(max_rtt, rtt);
      }
      if (max_rtt != 0 && rtt_observer_ != nullptr) rtt_observer_->OnRttUpdate(max_rtt);
    }
    // Audio gets 5 seconds without a receiver report before a warning, video 1 second. Both
    // timeouts are only traced; sending goes on. The sequence number check runs only if reports
    // themselves are not overdue.
    const int64_t interval = audio_ ? 5000 : 1000;
    if (rtcp_receiver_.RtcpRrTimeout(interval)) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Process: Timeout: No RTCP RR received.");
    } else if (rtcp_receiver_.RtcpRrSequenceNumberTimeout(interval)) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, id_,
                 "Process: Timeout: No increase in RTCP RR extended highest sequence number.");
    }
    if (remote_bitrate_ != nullptr && rtcp_sender_.TMMBR()) {
      std::vector<unsigned int> ssrcs;
      unsigned int target_bitrate = 0;
      if (remote_bitrate_->LatestEstimate(&ssrcs, &target_bitrate)) {
        // The estimate covers all listed SSRCs together, so each gets an equal share: 900,000 over
        // three SSRCs sets a target of 300,000. The test for an empty list prevents a division by
        // zero.
        if (!ssrcs.empty()) target_bitrate /= static_cast<unsigned int>(ssrcs.size());
        rtcp_sender_.SetTargetBitrate(target_bitrate);
      }
    }
  }
  if (rtcp_sender_.TimeToSendRTCPReport()) SendRTCP(0x1);
  return 0;
}

// Tells the RTCP receiver which SSRCs are ours: the main one and, while RTX is on, the RTX one
// too. It must run again after each change of SSRC or RTX mode, or the receiver goes on matching
// feedback against old numbers.
void ModuleRtpRtcpImpl::SetRtcpReceiverSsrcs(uint32_t main_ssrc) {
  std::set<uint32_t> ssrcs;
  ssrcs.insert(main_ssrc);
  RtxMode rtx_mode = kRtxOff;
  uint32_t rtx_ssrc = 0;
  int rtx_payload_type = 0;
  rtp_sender_.RTXStatus(&rtx_mode, &rtx_ssrc, &rtx_payload_type);
  if (rtx_mode != kRtxOff) ssrcs.insert(rtx_ssrc);
  rtcp_receiver_.SetSsrcs(main_ssrc, ssrcs);
}

// Sets the remote SSRC on both RTCP halves, then checks whether it equals our own. On such a
// collision our stream moves to a new SSRC. The flag that blocks further changes is cleared in
// SetSendingStatus.
int32_t ModuleRtpRtcpImpl::SetRemoteSSRC(uint32_t ssrc) {
  rtcp_sender_.SetRemoteSSRC(ssrc);
  rtcp_receiver_.SetRemoteSSRC(ssrc);
  // One new SSRC per collision until sending restarts.
  if (rtp_sender_.SSRC() == ssrc && !collision_detected_) {
    collision_detected_ = true;
    const uint32_t new_ssrc = rtp_sender_.GenerateNewSSRC();
    // With 0 there is no new SSRC to adopt: no BYE goes out and the RTCP halves keep the number
    // they have.
    if (new_ssrc == 0) return 0;
    // The BYE has to go out before the RTCP sender learns the new SSRC, because it signs off the
    // old one.
    if (rtcp_sender_.Status() != kRtcpOff) SendRTCP(0x8);  // BYE
    rtcp_sender_.SetSSRC(new_ssrc);
    SetRtcpReceiverSsrcs(new_ssrc);
  }
  return 0;
}

// The MTU counts the whole IP packet, while the RTP sender wants the room left for RTP. With the
// default overhead of 28, an MTU of 1400 gives 1372.
int32_t ModuleRtpRtcpImpl::SetMaxTransferUnit(uint16_t mtu) {
  if (mtu > kMaxTransferUnit) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Invalid in argument to SetMaxTransferUnit(%u)", mtu);
    return -1;
  }
  return rtp_sender_.SetMaxPayloadLength(static_cast<uint16_t>(mtu - packet_overhead_), packet_overhead_);
}

// Changes the header overhead and keeps the total packet size. From 1372 + 28 = 1400, a switch to
// TCP over IPv6 with 10 bytes of authentication gives an overhead of 40 + 20 + 10 = 70 and a
// payload length of 1330.
int32_t ModuleRtpRtcpImpl::SetTransportOverhead(bool tcp, bool ipv6, uint8_t authentication_overhead) {
  uint16_t packet_overhead = 0;
  packet_overhead += ipv6 ? 40 : 20;
  packet_overhead += tcp ? 20 : 8;
  packet_overhead += authentication_overhead;
  if (packet_overhead == packet_overhead_) return 0;
  // Must be computed while packet_overhead_ still holds the old value, as the sum of the old
  // length and old overhead restores the packet size.
  const int length = rtp_sender_.MaxPayloadLength() + packet_overhead_ - packet_overhead;
  packet_overhead_ = packet_overhead;
  return rtp_sender_.SetMaxPayloadLength(static_cast<uint16_t>(length), packet_overhead_);
}

uint16_t ModuleRtpRtcpImpl::MaxPayloadLength() const { return rtp_sender_.MaxPayloadLength(); }

// The smallest limit among this module and its children, found recursively and never above 1372. A
// frame handed to the parent may go out through any child, so payloads have to fit the tightest
// one.
uint16_t ModuleRtpRtcpImpl::MaxDataPayloadLength() const {
  uint16_t min_data_payload_length = kMaxDataPayloadLength;
  {
    CriticalSectionScoped lock(critical_section_module_ptrs_.get());
    for (const ModuleRtpRtcpImpl* child : child_modules_) {
      min_data_payload_length = std::min(min_data_payload_length, child->MaxDataPayloadLength());
    }
  }
  return std::min(min_data_payload_length, rtp_sender_.MaxDataPayloadLength());
}

// A negative codec rate becomes 0. Cast straight to unsigned, -1 would turn into 4,294,967,295.
int32_t ModuleRtpRtcpImpl::RegisterSendPayload(const CodecInst& voice_codec) {
  return rtp_sender_.RegisterPayload(voice_codec.plname, static_cast<int8_t>(voice_codec.pltype),
                                     static_cast<uint32_t>(voice_codec.plfreq),
                                     static_cast<uint8_t>(voice_codec.channels),
                                     voice_codec.rate < 0 ? 0u : static_cast<uint32_t>(voice_codec.rate));
}

// Also fixes how a parent spreads its work: with more than one simulcast stream, SendOutgoingData
// picks one child per frame and SetTargetSendBitrate gives each sending child its own rate.
// Otherwise the children are treated alike.
int32_t ModuleRtpRtcpImpl::RegisterSendPayload(const VideoCodec& video_codec) {
  simulcast_ = video_codec.numberOfSimulcastStreams > 1;
  return rtp_sender_.RegisterPayload(video_codec.payloadName, static_cast<int8_t>(video_codec.payloadType), 90000,
                                     0, video_codec.maxBitrate);
}

int32_t ModuleRtpRtcpImpl::DeRegisterSendPayload(int8_t payload_type) {
  return rtp_sender_.DeRegisterSendPayload(payload_type);
}

int32_t ModuleRtpRtcpImpl::RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) {
  return rtp_sender_.RegisterRtpHeaderExtension(type, id);
}

int32_t ModuleRtpRtcpImpl::DeregisterSendRtpHeaderExtension(RTPExtensionType type) {
  return rtp_sender_.DeregisterRtpHeaderExtension(type);
}

uint32_t ModuleRtpRtcpImpl::StartTimestamp() const { return rtp_sender_.StartTimestamp(); }

// Both senders need the same start value, since the RTP timestamps in sender reports must lie on
// the same scale as those in the media packets.
int32_t ModuleRtpRtcpImpl::SetStartTimestamp(uint32_t timestamp) {
  rtcp_sender_.SetStartTimestamp(timestamp);
  rtp_sender_.SetStartTimestamp(timestamp, true);
  return 0;
}

uint16_t ModuleRtpRtcpImpl::SequenceNumber() const { return rtp_sender_.SequenceNumber(); }

int32_t ModuleRtpRtcpImpl::SetSequenceNumber(uint16_t seq) {
  rtp_sender_.SetSequenceNumber(seq);
  return 0;
}

uint32_t ModuleRtpRtcpImpl::SSRC() const { return rtp_sender_.SSRC(); }

int32_t ModuleRtpRtcpImpl::SetSSRC(uint32_t ssrc) {
  rtp_sender_.SetSSRC(ssrc);
  rtcp_sender_.SetSSRC(ssrc);
  SetRtcpReceiverSsrcs(ssrc);
  return 0;
}

int32_t ModuleRtpRtcpImpl::CSRCs(uint32_t arr_of_csrc[kRtpCsrcSize]) const { return rtp_sender_.CSRCs(arr_of_csrc); }

// A parent only hands the list to its children and returns 0 whatever they answer. Without
// children, the RTCP sender takes the list first and the result comes from the RTP sender. The
// array must hold at least arr_length entries.
int32_t ModuleRtpRtcpImpl::SetCSRCs(const uint32_t arr_of_csrc[kRtpCsrcSize], uint8_t arr_length) {
  if (HasChildren()) {
    CriticalSectionScoped lock(critical_section_module_ptrs_.get());
    for (ModuleRtpRtcpImpl* child : child_modules_) child->SetCSRCs(arr_of_csrc, arr_length);
    return 0;
  }
  for (int i = 0; i < arr_length; ++i) {
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "\tidx:%d CSRC:%u", i, arr_of_csrc[i]);
  }
  rtcp_sender_.SetCSRCs(arr_of_csrc, arr_length);
  return rtp_sender_.SetCSRCs(arr_of_csrc, arr_length) == 0 ? 0 : -1;
}

int32_t ModuleRtpRtcpImpl::SetCSRCStatus(bool include) {
  rtcp_sender_.SetCSRCStatus(include);
  rtp_sender_.SetCSRCStatus(include);
  return 0;
}

int32_t ModuleRtpRtcpImpl::SetRTXSendStatus(RtxMode mode, bool set_ssrc, uint32_t ssrc) {
  rtp_sender_.SetRTXStatus(mode, set_ssrc, ssrc);
  // The mode or the RTX SSRC may have changed, so the receiver's set of own SSRCs is built anew.
  SetRtcpReceiverSsrcs(rtp_sender_.SSRC());
  return 0;
}

void ModuleRtpRtcpImpl::SetRtxSendPayloadType(int payload_type) { rtp_sender_.SetRtxPayloadType(payload_type); }

int32_t ModuleRtpRtcpImpl::RTXSendStatus(RtxMode* mode, uint32_t* ssrc, int* payload_type) const {
  rtp_sender_.RTXStatus(mode, ssrc, payload_type);
  return 0;
}

// Snapshot of the RTP sender's codec, counters and rate, taken for each RTCP send. On a parent the
// bitrate is the highest among its children, while the other fields come from its own RTP sender.
RTCPSender::FeedbackState ModuleRtpRtcpImpl::GetFeedbackState() {
  RTCPSender::FeedbackState state;
  state.send_payload_type = static_cast<uint8_t>(rtp_sender_.SendPayloadType());
  state.frequency_hz = static_cast<uint32_t>(rtp_sender_.SendPayloadFrequency());
  state.packet_count_sent = rtp_sender_.Packets();
  state.byte_count_sent = rtp_sender_.Bytes();
  uint32_t total = 0;
  BitrateSent(&total, nullptr, nullptr, nullptr);
  state.send_bitrate = total;
  return state;
}

// Starts or stops sending; a call that changes nothing returns early and leaves the collision flag
// alone. The RTCP sender goes first, so its feedback state, and the BYE sent on a stop, reflect
// the stream before the RTP sender switches. A failed BYE is traced and does not prevent the stop.
int32_t ModuleRtpRtcpImpl::SetSendingStatus(bool sending) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, sending ? "SetSendingStatus(sending)" : "SetSendingStatus(stopped)");
  if (rtcp_sender_.Sending() == sending) return 0;
  if (rtcp_sender_.SetSendingStatus(GetFeedbackState(), sending) != 0) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Failed to send RTCP BYE");
  }
  collision_detected_ = false;
  rtp_sender_.SetSendingStatus(sending);
  if (sending) rtcp_sender_.SetStartTimestamp(rtp_sender_.StartTimestamp());
  // Read again only after the RTP sender has switched, so that an SSRC changed by the switch
  // reaches both RTCP halves.
  const uint32_t ssrc = rtp_sender_.SSRC();
  rtcp_sender_.SetSSRC(ssrc);
  SetRtcpReceiverSsrcs(ssrc);
  return 0;
}

bool ModuleRtpRtcpImpl::Sending() const { return rtcp_sender_.Sending(); }

int32_t ModuleRtpRtcpImpl::SetSendingMediaStatus(bool sending) {
  rtp_sender_.SetSendingMediaStatus(sending);
  return 0;
}

// A parent's own media flag does not count once it has children; one sending child is enough for
// true.
bool ModuleRtpRtcpImpl::SendingMedia() const {
  if (!HasChildren()) return rtp_sender_.SendingMedia();
  CriticalSectionScoped lock(critical_section_module_ptrs_.get());
  for (const ModuleRtpRtcpImpl* child : child_modules_) {
    if (child->SendingMedia()) return true;
  }
  return false;
}

// A parent reports, for each rate separately, the highest value among its children, not the sum:
// totals of 300,000 and 500,000 give 500,000. The maxima may come from different children. Null
// outputs are skipped.
void ModuleRtpRtcpImpl::BitrateSent(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                                    uint32_t* nack_rate) const {
  if (!HasChildren()) {
    // The RTP sender gives this rate in kbit/s; the factor turns it into bit/s.
    if (total_rate) *total_rate = rtp_sender_.ActualSendBitrateKbit() * 1000u;
    if (video_rate) *video_rate = rtp_sender_.VideoBitrateSent();
    if (fec_rate) *fec_rate = rtp_sender_.FecOverheadRate();
    if (nack_rate) *nack_rate = rtp_sender_.NackOverheadRate();
    return;
  }
  if (total_rate) *total_rate = 0;
  if (video_rate) *video_rate = 0;
  if (fec_rate) *fec_rate = 0;
  if (nack_rate) *nack_rate = 0;
  CriticalSectionScoped lock(critical_section_module_ptrs_feedback_.get());
  for (const ModuleRtpRtcpImpl* child : child_modules_) {
    uint32_t t = 0, v = 0, f = 0, n = 0;
    child->BitrateSent(&t, &v, &f, &n);
    if (total_rate) *total_rate = std::max(*total_rate, t);
    if (video_rate) *video_rate = std::max(*video_rate, v);
    if (fec_rate) *fec_rate = std::max(*fec_rate, f);
    if (nack_rate) *nack_rate = std::max(*nack_rate, n);
  }
}

int32_t ModuleRtpRtcpImpl::SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t time_stamp,
                                            int64_t capture_time_ms, const uint8_t* payload_data,
                                            uint32_t payload_size, const RTPFragmentationHeader* fragmentation,
                                            const RTPVideoHeader* rtp_video_hdr, uint32_t frame_number,
                                            int32_t stream_index) {
  // Recorded before a report can be sent below, so a sender report that goes out ahead of this
  // frame already relates to its timestamp and capture time.
  rtcp_sender_.SetLastRtpTime(time_stamp, capture_time_ms);
  if (!HasChildren()) {
    if (rtcp_sender_.TimeToSendRTCPReport(frame_type == kVideoFrameKey)) SendRTCP(0x1);
    return rtp_sender_.SendOutgoingData(frame_type, payload_type, time_stamp, capture_time_ms, payload_data,
                                        payload_size, fragmentation, nullptr, rtp_video_hdr, frame_number,
                                        stream_index);
  }
  // Held while the children send, which keeps them from being unregistered in the middle of the
  // loop.
  CriticalSectionScoped lock(critical_section_module_ptrs_.get());
  if (simulcast_) {
    // Without the video header there is no simulcast index, and so no way to choose a child.
    if (rtp_video_hdr == nullptr) return -1;
    int idx = 0;
    for (ModuleRtpRtcpImpl* child : child_modules_) {
      if (!child->SendingMedia()) continue;
      // The index counts only children that are sending media. With children A (sending), B
      // (stopped) and C (sending), index 1 means C. SetTargetSendBitrate counts the same way, so
      // stream and rate stay matched.
      if (idx++ == rtp_video_hdr->simulcastIdx) {
        Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendOutgoingData(SimulcastIdx:%u size:%u, ssrc:0x%x)",
                   rtp_video_hdr->simulcastIdx, payload_size, child->SSRC());
        return child->SendOutgoingData(frame_type, payload_type, time_stamp, capture_time_ms, payload_data,
                                       payload_size, fragmentation, rtp_video_hdr, 0xFFFFFFFF, 0);
      }
    }
    // The index lies beyond the children now sending, so the frame goes nowhere.
    return -1;
  }
  // Without simulcast each sending child gets the same frame. The result is that of the last one,
  // or -1 if none is sending.
  int32_t ret = -1;
  for (ModuleRtpRtcpImpl* child : child_modules_) {
    if (!child->SendingMedia()) continue;
    ret = child->SendOutgoingData(frame_type, payload_type, time_stamp, capture_time_ms, payload_data, payload_size,
                                  fragmentation, rtp_video_hdr, 0xFFFFFFFF, 0);
  }
  return ret;
}

// Finds the module whose SSRC the queued packet carries and lets its RTP sender send it. A packet
// that no sending module claims yields true, just like one dealt with; false can come only from an
// RTP sender.
bool ModuleRtpRtcpImpl::TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms) {
  if (!HasChildren()) {
    if (SendingMedia() && ssrc == rtp_sender_.SSRC()) {
      return rtp_sender_.TimeToSendPacket(sequence_number, capture_time_ms);
    }
    return true;
  }
  CriticalSectionScoped lock(critical_section_module_ptrs_.get());
  for (ModuleRtpRtcpImpl* child : child_modules_) {
    if (child->SendingMedia() && ssrc == child->SSRC()) {
      return child->TimeToSendPacket(ssrc, sequence_number, capture_time_ms);
    }
  }
  return true;
}

int ModuleRtpRtcpImpl::TimeToSendPadding(int bytes) {
  if (!HasChildren()) return SendingMedia() ? rtp_sender_.TimeToSendPadding(bytes) : 0;
  CriticalSectionScoped lock(critical_section_module_ptrs_.get());
  for (ModuleRtpRtcpImpl* child : child_modules_) {
    // The first sending child gets the whole padding request; it is not split among the children.
    if (child->SendingMedia()) return child->TimeToSendPadding(bytes);
  }
  return 0;
}

// The receiver's mode counts only while the RTCP sender is on; with the sender off the answer is
// off, whatever the receiver holds.
RTCPMethod ModuleRtpRtcpImpl::RTCP() const {
  return rtcp_sender_.Status() != kRtcpOff ? rtcp_receiver_.Status() : kRtcpOff;
}

int32_t ModuleRtpRtcpImpl::SetRTCPStatus(RTCPMethod method) {
  // If the sender refuses the mode, the receiver keeps its old one.
  if (rtcp_sender_.SetRTCPStatus(method) != 0) return -1;
  return rtcp_receiver_.SetRTCPStatus(method);
}

int32_t ModuleRtpRtcpImpl::SendRTCP(uint32_t rtcp_packet_type) {
  return rtcp_sender_.SendRTCP(GetFeedbackState(), rtcp_packet_type);
}

int32_t ModuleRtpRtcpImpl::SetCNAME(const char* c_name) { return rtcp_sender_.SetCNAME(c_name); }

int32_t ModuleRtpRtcpImpl::CNAME(char c_name[kRtcpCnameSize]) { return rtcp_sender_.CNAME(c_name); }

int32_t ModuleRtpRtcpImpl::RemoteCNAME(uint32_t remote_ssrc, char c_name[kRtcpCnameSize]) const {
  if (c_name == nullptr) return -1;
  std::string cname;
  if (rtcp_receiver_.CNAME(remote_ssrc, &cname) != 0) return -1;
  // The whole buffer is cleared and at most 255 characters are copied, so the text is always
  // terminated. An unknown SSRC returns earlier and leaves the buffer as it was.
  std::memset(c_name, 0, kRtcpCnameSize);
  std::memcpy(c_name, cname.data(), std::min(cname.size(), kRtcpCnameSize - 1));
  return 0;
}

int32_t ModuleRtpRtcpImpl::RemoteNTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac,
                                     uint32_t* rtcp_arrival_time_secs, uint32_t* rtcp_arrival_time_frac,
                                     uint32_t* rtcp_timestamp) const {
  return rtcp_receiver_.NTP(received_ntp_secs, received_ntp_frac, rtcp_arrival_time_secs, rtcp_arrival_time_frac,
                            rtcp_timestamp);
}

int32_t ModuleRtpRtcpImpl::AddMixedCNAME(uint32_t ssrc, const char* c_name) {
  return rtcp_sender_.AddMixedCNAME(ssrc, c_name);
}

int32_t ModuleRtpRtcpImpl::RemoveMixedCNAME(uint32_t ssrc) { return rtcp_sender_.RemoveMixedCNAME(ssrc); }

int32_t ModuleRtpRtcpImpl::RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t* avg_rtt, uint16_t* min_rtt,
                               uint16_t* max_rtt) const {
  return rtcp_receiver_.RTT(remote_ssrc, rtt, avg_rtt, min_rtt, max_rtt);
}

int32_t ModuleRtpRtcpImpl::ResetRTT(uint32_t remote_ssrc) { return rtcp_receiver_.ResetRTT(remote_ssrc); }

// Only the low 16 bits survive the cast: 70,000 would be stored as 4,464.
void ModuleRtpRtcpImpl::SetRtt(uint32_t rtt) { rtcp_receiver_.SetRTT(static_cast<uint16_t>(rtt)); }

int32_t ModuleRtpRtcpImpl::SendRTCPReferencePictureSelection(uint64_t picture_id) {
  // The zero length and null pointer stand for an empty NACK list; the picture id travels in the
  // last argument.
  return rtcp_sender_.SendRTCP(GetFeedbackState(), 0x8000, 0, nullptr, false, picture_id);
}

int32_t ModuleRtpRtcpImpl::SendRTCPSliceLossIndication(uint8_t picture_id) {
  return rtcp_sender_.SendRTCP(GetFeedbackState(), 0x4000, 0, nullptr, false, picture_id);
}

int32_t ModuleRtpRtcpImpl::RemoteRTCPStat(RTCPSenderInfo* sender_info) {
  return rtcp_receiver_.SenderInfoReceived(sender_info);
}

int32_t ModuleRtpRtcpImpl::RemoteRTCPStat(std::vector<RTCPReportBlock>* receive_blocks) const {
  return rtcp_receiver_.StatisticsReceived(receive_blocks);
}

int32_t ModuleRtpRtcpImpl::AddRTCPReportBlock(uint32_t ssrc, const RTCPReportBlock* receive_block) {
  return rtcp_sender_.AddExternalReportBlock(ssrc, receive_block);
}

int32_t ModuleRtpRtcpImpl::RemoveRTCPReportBlock(uint32_t ssrc) {
  return rtcp_sender_.RemoveExternalReportBlock(ssrc);
}

int32_t ModuleRtpRtcpImpl::SetRTCPApplicationSpecificData(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                                          uint16_t length) {
  return rtcp_sender_.SetApplicationSpecificData(sub_type, name, data, length);
}

int32_t ModuleRtpRtcpImpl::SetRTCPVoIPMetrics(const RTCPVoIPMetric* voip_metric) {
  return rtcp_sender_.SetRTCPVoIPMetrics(voip_metric);
}

int32_t ModuleRtpRtcpImpl::SetREMBData(uint32_t bitrate, uint8_t number_of_ssrc, const uint32_t* ssrc) {
  return rtcp_sender_.SetREMBData(bitrate, number_of_ssrc, ssrc);
}

bool ModuleRtpRtcpImpl::IJ() const { return rtcp_sender_.IJ(); }

int32_t ModuleRtpRtcpImpl::SetIJStatus(bool enable) { return rtcp_sender_.SetIJStatus(enable); }

bool ModuleRtpRtcpImpl::TMMBR() const { return rtcp_sender_.TMMBR(); }

int32_t ModuleRtpRtcpImpl::SetTMMBRStatus(bool enable) { return rtcp_sender_.SetTMMBRStatus(enable); }

int32_t ModuleRtpRtcpImpl::BoundingSet(bool* tmmbr_owner, TMMBRSet* bounding_set) {
  if (tmmbr_owner == nullptr || bounding_set == nullptr) return -1;
  *tmmbr_owner = false;
  std::vector<RTCPHelp::TmmbEntry> entries;
  const int32_t result = rtcp_receiver_.BoundingSet(tmmbr_owner, &entries);
  // On failure the caller's set is not resized or filled, though *tmmbr_owner has already been
  // reset.
  if (result < 0) return result;
  bounding_set->VerifyAndAllocateSet(static_cast<uint32_t>(entries.size()));
  for (const RTCPHelp::TmmbEntry& e : entries) bounding_set->AddEntry(e.bitrate_kbps, e.packet_overhead, e.ssrc);
  return result;
}

int32_t ModuleRtpRtcpImpl::ResetSendDataCountersRTP() {
  rtp_sender_.ResetDataCounters();
  return 0;
}

int32_t ModuleRtpRtcpImpl::DataCountersRTP(uint32_t* bytes_sent, uint32_t* packets_sent) const {
  if (bytes_sent) *bytes_sent = rtp_sender_.Bytes();
  if (packets_sent) *packets_sent = rtp_sender_.Packets();
  return 0;
}

bool ModuleRtpRtcpImpl::REMB() const { return rtcp_sender_.REMB(); }

int32_t ModuleRtpRtcpImpl::SetREMBStatus(bool enable) {
  rtcp_sender_.SetREMBStatus(enable);
  return 0;
}

int ModuleRtpRtcpImpl::SelectiveRetransmissions() const { return rtp_sender_.SelectiveRetransmissions(); }

int ModuleRtpRtcpImpl::SetSelectiveRetransmissions(uint8_t settings) {
  return rtp_sender_.SetSelectiveRetransmissions(settings);
}

// Average round trip to the current remote SSRC. When the receiver has none, the local 0 is
// returned, and SendNACK takes that as unknown.
uint16_t ModuleRtpRtcpImpl::AverageRtt() const {
  uint16_t avg_rtt = 0;
  rtcp_receiver_.RTT(rtcp_receiver_.RemoteSSRC(), nullptr, &avg_rtt, nullptr, nullptr);
  return avg_rtt;
}

// Sends the full list of missing numbers only once per wait time; calls in between send just the
// numbers added since. The list has to be ordered oldest first, because everything after the last
// number sent is taken as new.
int32_t ModuleRtpRtcpImpl::SendNACK(const uint16_t* nack_list, uint16_t size) {
  // An empty list asks for nothing.
  if (nack_list == nullptr || size == 0) return 0;
  const uint16_t avg_rtt = AverageRtt();
  // One and a half round trips plus 5 ms, enough for a resent packet to arrive before it is asked
  // for again. An average of 100 ms gives 5 + 150 = 155 ms.
  const uint32_t wait_time = avg_rtt != 0 ? 5 + ((avg_rtt * 3) >> 1) : kNackFullListWaitNoRttMs;
  const uint32_t now = static_cast<uint32_t>(clock_->TimeInMilliseconds());
  int start_id = 0;
  if (nack_last_time_sent_full_ < now - wait_time) {
    nack_last_time_sent_full_ = now;
  } else {
    // The newest missing number has been requested already, so there is nothing to add until the
    // wait time is over.
    if (nack_last_seq_number_sent_ == nack_list[size - 1]) return 0;
    for (int i = 0; i < size; ++i) {
      // Skips what was sent before. With 12 as the last number sent, the list 10, 11, 12, 15, 16
      // starts at index 3 and asks for 15 and 16. If the number is no longer in the list, the
      // start stays 0 and the list is sent from its beginning.
      if (nack_last_seq_number_sent_ == nack_list[i]) {
        start_id = i + 1;
        break;
      }
    }
  }
  const int nack_length = std::min(size - start_id, kMaxNackListSize);
  // Remembers the last number really sent, not the end of the list. Of 300 numbers the first 253
  // go out now, and a call with the same list within the wait time sends the other 47.
  if (nack_length > 0) nack_last_seq_number_sent_ = nack_list[start_id + nack_length - 1];
  return rtcp_sender_.SendRTCP(GetFeedbackState(), 0x20, nack_length, &nack_list[start_id]);
}

int32_t ModuleRtpRtcpImpl::SetStorePacketsStatus(bool enable, uint16_t number_to_store) {
  rtp_sender_.SetStorePacketsStatus(enable, number_to_store);
  return 0;
}

bool ModuleRtpRtcpImpl::StorePackets() const { return rtp_sender_.StorePackets(); }

int32_t ModuleRtpRtcpImpl::SetAudioPacketSize(uint16_t packet_size_samples) {
  return rtp_sender_.SetAudioPacketSize(packet_size_samples);
}

bool ModuleRtpRtcpImpl::SendTelephoneEventActive(int8_t& telephone_event) const {
  return rtp_sender_.SendTelephoneEventActive(&telephone_event);
}

int32_t ModuleRtpRtcpImpl::SendTelephoneEventOutband(uint8_t key, uint16_t time_ms, uint8_t level) {
  return rtp_sender_.SendTelephoneEvent(key, time_ms, level);
}

int32_t ModuleRtpRtcpImpl::SetSendREDPayloadType(int8_t payload_type) { return rtp_sender_.SetRED(payload_type); }

int32_t ModuleRtpRtcpImpl::SendREDPayloadType(int8_t& payload_type) const { return rtp_sender_.RED(&payload_type); }

int32_t ModuleRtpRtcpImpl::SetRTPAudioLevelIndicationStatus(bool enable, uint8_t id) {
  return rtp_sender_.SetAudioLevelIndicationStatus(enable, id);
}

int32_t ModuleRtpRtcpImpl::GetRTPAudioLevelIndicationStatus(bool& enable, uint8_t& id) const {
  return rtp_sender_.AudioLevelIndicationStatus(&enable, &id);
}

int32_t ModuleRtpRtcpImpl::SetAudioLevel(uint8_t level_d_bov) { return rtp_sender_.SetAudioLevel(level_d_bov); }

// A parent does not keep the delay itself; it goes to the children and their results are dropped.
int32_t ModuleRtpRtcpImpl::SetCameraDelay(int32_t delay_ms) {
  if (!HasChildren()) return rtcp_sender_.SetCameraDelay(delay_ms);
  CriticalSectionScoped lock(critical_section_module_ptrs_.get());
  for (ModuleRtpRtcpImpl* child : child_modules_) child->SetCameraDelay(delay_ms);
  return 0;
}

int32_t ModuleRtpRtcpImpl::SetCVO(int32_t rotation) { return rtp_sender_.SetCVO(rotation); }

// A module without children uses only the first rate. A parent gives the first rate to every
// child, or, with simulcast, one rate to each sending child in list order.
void ModuleRtpRtcpImpl::SetTargetSendBitrate(const std::vector<uint32_t>& stream_bitrates) {
  // An empty list changes nothing.
  if (stream_bitrates.empty()) return;
  if (!HasChildren()) {
    rtp_sender_.SetTargetSendBitrate(stream_bitrates[0]);
    return;
  }
  CriticalSectionScoped lock(critical_section_module_ptrs_.get());
  if (simulcast_) {
    size_t i = 0;
    for (ModuleRtpRtcpImpl* child : child_modules_) {
      if (i >= stream_bitrates.size()) break;
      // The position advances only for a sending child. Rates of 300 and 700 for A (sending), B
      // (stopped) and C (sending) give A 300 and C 700; B keeps its old rate.
      if (child->SendingMedia()) child->rtp_sender_.SetTargetSendBitrate(stream_bitrates[i++]);
    }
    return;
  }
  for (ModuleRtpRtcpImpl* child : child_modules_) child->rtp_sender_.SetTargetSendBitrate(stream_bitrates[0]);
}

int32_t ModuleRtpRtcpImpl::SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec) {
  return rtp_sender_.SetGenericFECStatus(enable, payload_type_red, payload_type_fec);
}

// FEC counts as enabled if this module or any child has it enabled. The two payload types and the
// result always come from this module's own RTP sender.
int32_t ModuleRtpRtcpImpl::GenericFECStatus(bool& enable, uint8_t& payload_type_red, uint8_t& payload_type_fec) {
  bool child_enabled = false;
  if (HasChildren()) {
    CriticalSectionScoped lock(critical_section_module_ptrs_.get());
    for (ModuleRtpRtcpImpl* child : child_modules_) {
      bool e = false;
      uint8_t red = 0, fec = 0;
      child->GenericFECStatus(e, red, fec);
      child_enabled = child_enabled || e;
    }
  }
  const int32_t ret = rtp_sender_.GenericFECStatus(&enable, &payload_type_red, &payload_type_fec);
  // Has to follow the call above, which writes this module's own state into enable and would
  // overwrite the children's answer.
  enable = enable || child_enabled;
  return ret;
}

int32_t ModuleRtpRtcpImpl::SetPacedSenderStatus(bool enable) { return rtp_sender_.SetPacedSenderStatus(enable); }

int32_t ModuleRtpRtcpImpl::NewH264PacketizerEnable(bool enable) { return rtp_sender_.NewH264PacketizerEnable(enable); }

int32_t ModuleRtpRtcpImpl::SetFecParameters(const FecProtectionParams* delta_params,
                                            const FecProtectionParams* key_params) {
  if (!HasChildren()) return rtp_sender_.SetFecParameters(delta_params, key_params);
  CriticalSectionScoped lock(critical_section_module_ptrs_.get());
  for (ModuleRtpRtcpImpl* child : child_modules_) child->SetFecParameters(delta_params, key_params);
  return 0;
}

int32_t ModuleRtpRtcpImpl::SetKeyFrameRequestMethod(KeyFrameRequestMethod method) {
  key_frame_req_method_ = method;
  return 0;
}

int32_t ModuleRtpRtcpImpl::RequestKeyFrame() {
  // The first method sends the request through the RTP sender; the other two go out as RTCP
  // packets. Any other stored number falls through to -1.
  switch (key_frame_req_method_) {
    case kKeyFrameReqFirRtp:
      return rtp_sender_.SendRTPIntraRequest();
    case kKeyFrameReqPliRtcp:
      return SendRTCP(0x10);
    case kKeyFrameReqFirRtcp:
      return SendRTCP(0x40);
  }
  return -1;
}

int8_t ModuleRtpRtcpImpl::SendPayloadType() const { return rtp_sender_.SendPayloadType(); }

uint32_t ModuleRtpRtcpImpl::PacketCountSent() const { return rtp_sender_.Packets(); }

int ModuleRtpRtcpImpl::CurrentSendFrequencyHz() const { return rtp_sender_.SendPayloadFrequency(); }

uint32_t ModuleRtpRtcpImpl::ByteCountSent() const { return rtp_sender_.Bytes(); }

RtpVideoCodecTypes ModuleRtpRtcpImpl::SendVideoCodec() const { return rtp_sender_.VideoCodecType(); }

// Callback form of RequestKeyFrame; its result is dropped, so a failed request is not reported to
// the caller.
void ModuleRtpRtcpImpl::OnRequestIntraFrame() { RequestKeyFrame(); }

int64_t ModuleRtpRtcpImpl::SendTimeOfSendReport(uint32_t) { return 0; }

int32_t ModuleRtpRtcpImpl::IncomingRtcpPacket(const uint8_t* incoming_packet, uint16_t incoming_packet_length) {
  // An RR without report blocks is 8 bytes and is read like any other.
  if (incoming_packet != nullptr && incoming_packet_length > 0 && (incoming_packet[0] >> 6) != 2) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "IncomingRtcpPacket invalid RTP version");
    return 0;
  }
  // A null or empty packet also gets here, as it has no first byte for the version test, and is
  // left to the parser's verdict. For other packets the top two bits must be 2: a first byte of
  // 0x80 passes, 0x40 does not.
  RTCPUtility::RTCPParserV2 parser(incoming_packet, incoming_packet_length, true);
  if (!parser.IsValid()) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "IncomingRtcpPacket invalid RTCP packet");
    return -1;
  }
  RTCPHelp::RTCPPacketInformation info;
  const int32_t result = rtcp_receiver_.IncomingRTCPPacket(info, &parser);
  // What the receiver gathered in info is passed on only after the whole packet was handled with
  // result 0; any other result tells the observers nothing.
  if (result == 0) rtcp_receiver_.TriggerCallbacksFromRTCPPacket(info);
  return result;
}

void ModuleRtpRtcpImpl::OnRequestSendReport() { SendRTCP(kRtcpSr); }

void ModuleRtpRtcpImpl::SetTMMBN(const TMMBRSet* bounding_set) {
  // The configured maximum is in bit/s and the set works in kbit/s: 2,500,000 becomes 2,500.
  rtcp_sender_.SetTMMBN(bounding_set, rtp_sender_.MaxConfiguredBitrateVideo() / 1000);
}

void ModuleRtpRtcpImpl::OnReceivedNACK(const std::list<uint16_t>& nack_sequence_numbers) {
  // Without stored packets there is nothing to send again, so the request ends here.
  if (!rtp_sender_.StorePackets() || nack_sequence_numbers.empty()) return;
  // The average round trip goes along with the numbers; it is 0 while none has been measured.
  rtp_sender_.OnReceivedNACK(nack_sequence_numbers, AverageRtt());
}

}  // namespace KovraRTC
