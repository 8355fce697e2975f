/*
 * Keeps one statistician per incoming SSRC and turns packet arrivals into loss, jitter, byte and
 * packet counts. ReceiveStatisticsImpl::IncomingPacket finds or makes the statistician for the
 * header's SSRC and hands it the packet; the statistician sorts it as in order, retransmitted or
 * late, and GetStatistics later cuts a report from how far those counters moved since the report
 * before. Process has to run about once a second to drive the bitrate estimates. The lock of the
 * map is taken before that of a statistician, and no statistician calls back into the map, so the
 * lock order can't turn round.
 */
#include "media/video_transport/rtp_rtcp/rtcp/receive_statistics_impl.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "media/base/system/clock.h"
#include "media/base/system/critical_section_wrapper.h"
#include "media/video_transport/rtp_rtcp/rtp_utility.h"

namespace KovraRTC {
namespace {

// A stream silent this long is left out of the active map and may be given up once the map is
// full.
constexpr int64_t kStatisticsTimeoutMs = 8000;
constexpr int64_t kStatisticsProcessIntervalMs = 1000;
constexpr int kDefaultMaxReorderingThreshold = 50;

// Compares modulo 2^16: newer means at most 0x7FFF steps ahead. 2 is newer than 65535, as 2 -
// 65535 wraps to 3; the other way round the distance is 0xFFFD, so 65535 is older than 2.
bool IsNewerSequenceNumber(uint16_t sequence_number, uint16_t prev_sequence_number) {
  return sequence_number != prev_sequence_number &&
         static_cast<uint16_t>(sequence_number - prev_sequence_number) < 0x8000;
}

}  // namespace

StreamStatisticianImpl::StreamStatisticianImpl(Clock* clock)
    : clock_(clock),
      crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      incoming_bitrate_(clock),
      max_reordering_threshold_(kDefaultMaxReorderingThreshold) {}

StreamStatisticianImpl::~StreamStatisticianImpl() = default;

void StreamStatisticianImpl::ResetStatistics() {
  CriticalSectionScoped cs(crit_sect_.get());
  ResetStatisticsInternal();
}

// Called with crit_sect_ held. The last receive times stay as they are, so a stream that is reset
// still counts as active; Recycle clears those too.
void StreamStatisticianImpl::ResetStatisticsInternal() {
  last_report_inorder_packets_ = 0;
  last_report_old_packets_ = 0;
  last_report_seq_max_ = 0;
  last_report_extended_seq_max_ = 0;
  has_reported_ = false;
  last_reported_statistics_ = Statistics();
  jitter_q4_ = 0;
  jitter_max_q4_ = 0;
  cumulative_loss_ = 0;
  received_seq_wraps_ = 0;
  received_seq_max_ = 0;
  received_seq_first_ = 0;
  received_byte_count_ = 0;
  received_retransmitted_packets_ = 0;
  received_inorder_packet_count_ = 0;
  // Makes the next packet start a new sequence: it is taken as in order whatever its number.
  first_packet_ = true;
}

void StreamStatisticianImpl::Recycle() {
  CriticalSectionScoped cs(crit_sect_.get());
  ResetStatisticsInternal();
  ssrc_ = 0;
  last_receive_time_ms_ = 0;
  last_receive_time_secs_ = 0;
  last_receive_time_frac_ = 0;
  last_received_timestamp_ = 0;
  received_packet_overhead_ = 12;
}

void StreamStatisticianImpl::IncomingPacket(const RTPHeader& header, size_t bytes, bool retransmitted) {
  CriticalSectionScoped cs(crit_sect_.get());
  // Must be worked out before received_seq_max_ moves, since the check is made against the highest
  // number so far.
  const bool in_order = InOrderPacketInternal(header.sequenceNumber);
  ssrc_ = header.ssrc;
  incoming_bitrate_.Update(static_cast<int32_t>(bytes));
  received_byte_count_ += static_cast<uint32_t>(bytes);

  // Nothing to compare with yet: this packet becomes the base for counting losses and wraps.
  if (first_packet_) {
    first_packet_ = false;
    received_seq_first_ = header.sequenceNumber;
    received_seq_max_ = header.sequenceNumber;
    received_inorder_packet_count_ = 1;
    clock_->CurrentNtp(last_receive_time_secs_, last_receive_time_frac_);
    last_receive_time_ms_ = clock_->TimeInMilliseconds();
    return;
  }

  if (in_order) {
    received_inorder_packet_count_++;
    // Forward yet smaller: the sequence number wrapped. A restarted sender
    // that jumped back is in order too, but is no wrap.
    if (header.sequenceNumber < received_seq_max_ &&
        IsNewerSequenceNumber(header.sequenceNumber, received_seq_max_)) {
      // With 65535 as the highest, packet 2 gets here and the extended number goes from 65535 to
      // 65538.
      received_seq_wraps_++;
    }
    received_seq_max_ = header.sequenceNumber;

    // Packets of one frame share a timestamp, so the spacing between them says nothing about
    // jitter.
    if (header.timestamp != last_received_timestamp_ && received_inorder_packet_count_ > 1) {
      uint32_t receive_time_secs, receive_time_frac;
      clock_->CurrentNtp(receive_time_secs, receive_time_frac);
      const uint32_t frequency = static_cast<uint32_t>(header.payload_type_frequency);
      // Both arrival times go to RTP units so that they can be set against the timestamps. The
      // unsigned differences survive a wrap, and the cast gives the sign back.
      const uint32_t receive_time_rtp =
          RtpUtility::ConvertNTPTimeToRTP(receive_time_secs, receive_time_frac, frequency);
      const uint32_t last_receive_time_rtp =
          RtpUtility::ConvertNTPTimeToRTP(last_receive_time_secs_, last_receive_time_frac_, frequency);
      int32_t time_diff_samples = static_cast<int32_t>((receive_time_rtp - last_receive_time_rtp) -
                                                       (header.timestamp - last_received_timestamp_));
      time_diff_samples = std::abs(time_diff_samples);
      // Large jumps are restarts or clock steps, not jitter.
      if (time_diff_samples < 450000) {
        // The RFC 3550 filter, J += (|D| - J) / 16, held in 1/16 units to keep the fraction; the 8
        // rounds. From 0, a deviation of 160 gives (2560 + 8) >> 4 = 160, which is a jitter of 10.
        const int32_t jitter_diff_q4 = (time_diff_samples << 4) - static_cast<int32_t>(jitter_q4_);
        jitter_q4_ = static_cast<uint32_t>(static_cast<int32_t>(jitter_q4_) + ((jitter_diff_q4 + 8) >> 4));
      }
    }
    // The reference for the next jitter step and for IsRetransmitOfOldPacket. Late packets don't
    // reach this branch, so they can't pull it back.
    last_received_timestamp_ = header.timestamp;
    clock_->CurrentNtp(last_receive_time_secs_, last_receive_time_frac_);
    last_receive_time_ms_ = clock_->TimeInMilliseconds();
  } else if (retransmitted) {
    // Has its own counter, but GetStatistics counts it as received, so it makes up for a loss.
    received_retransmitted_packets_++;
  } else {
    // Late through reordering, not sent again. Its number was already expected, so without this it
    // would be reported as lost.
    received_inorder_packet_count_++;
  }
  const uint16_t packet_oh = static_cast<uint16_t>(header.headerLength + header.paddingLength);
  received_packet_overhead_ = static_cast<uint16_t>((15 * received_packet_overhead_ + packet_oh) >> 4);
}

void StreamStatisticianImpl::SetMaxReorderingThreshold(int max_reordering_threshold) {
  CriticalSectionScoped cs(crit_sect_.get());
  max_reordering_threshold_ = max_reordering_threshold;
}

bool StreamStatisticianImpl::GetStatistics(Statistics* statistics, bool reset) {
  CriticalSectionScoped cs(crit_sect_.get());
  // A first packet with number 0 still passes thanks to its byte count.
  if (received_seq_first_ == 0 && received_byte_count_ == 0) return false;
  if (!reset) {
    if (!has_reported_) return false;
    *statistics = last_reported_statistics_;
    return true;
  }
  // Expected packets from extended sequence numbers: a 16-bit comparison
  // would hide every loss in a report that spans a wrap.
  const int64_t extended_max = (int64_t{received_seq_wraps_} << 16) | received_seq_max_;
  // The first report counts from one before the first packet, so that this packet is itself
  // expected. The signed 64-bit value can hold -1 when the first number is 0.
  if (!has_reported_) {
    last_report_seq_max_ = static_cast<uint16_t>(received_seq_first_ - 1);
    last_report_extended_seq_max_ = int64_t{received_seq_first_} - 1;
  }
  // After a restart the highest number may lie below the last report; expected is then 0 and not a
  // huge unsigned value. First 100 and highest 109 give 109 - 99 = 10; first 65530 and a wrap to 5
  // give 65541 - 65529 = 12.
  const uint32_t exp_since_last =
      extended_max > last_report_extended_seq_max_ ? static_cast<uint32_t>(extended_max - last_report_extended_seq_max_)
                                                   : 0;
  const uint32_t rec_since_last = (received_inorder_packet_count_ + received_retransmitted_packets_) -
                                  (last_report_inorder_packets_ + last_report_old_packets_);
  uint32_t missing = 0;
  // Duplicates and late packets can push received above expected; that counts as no loss.
  if (exp_since_last > rec_since_last) missing = exp_since_last - rec_since_last;
  uint8_t local_fraction_lost = 0;
  // 10 expected and 8 received give 255 * 2 / 10 = 51, about 20 %. The 64-bit product keeps a
  // large gap from overflowing.
  if (exp_since_last) local_fraction_lost = static_cast<uint8_t>((uint64_t{255} * missing) / exp_since_last);

  Statistics stats;
  stats.fraction_lost = local_fraction_lost;
  // Adds up the losses of each report, so it doesn't shrink when a packet arrives after its report
  // was cut.
  cumulative_loss_ += missing;
  // Sampled when a report is cut, so a peak between two reports doesn't show.
  if (jitter_q4_ > jitter_max_q4_) jitter_max_q4_ = jitter_q4_;
  stats.cumulative_lost = cumulative_loss_;
  stats.extended_max_sequence_number = (uint32_t{received_seq_wraps_} << 16) | received_seq_max_;
  stats.jitter = jitter_q4_ >> 4;
  stats.max_jitter = jitter_max_q4_ >> 4;
  *statistics = stats;
  // The answer for later calls without reset; the counters saved below are the base of the next
  // report.
  last_reported_statistics_ = stats;
  has_reported_ = true;
  last_report_inorder_packets_ = received_inorder_packet_count_;
  last_report_old_packets_ = received_retransmitted_packets_;
  last_report_seq_max_ = received_seq_max_;
  last_report_extended_seq_max_ = extended_max;
  return true;
}

void StreamStatisticianImpl::GetDataCounters(uint32_t* bytes_received, uint32_t* packets_received) const {
  CriticalSectionScoped cs(crit_sect_.get());
  // Either pointer may be null when the caller wants one value.
  if (bytes_received) *bytes_received = received_byte_count_;
  if (packets_received) *packets_received = received_retransmitted_packets_ + received_inorder_packet_count_;
}

uint32_t StreamStatisticianImpl::BitrateReceived() const { return incoming_bitrate_.BitrateNow(); }

void StreamStatisticianImpl::ProcessBitrate() { incoming_bitrate_.Process(); }

void StreamStatisticianImpl::LastReceiveTimeNtp(uint32_t* secs, uint32_t* frac) const {
  CriticalSectionScoped cs(crit_sect_.get());
  *secs = last_receive_time_secs_;
  *frac = last_receive_time_frac_;
}

int64_t StreamStatisticianImpl::LastReceiveTimeMs() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return last_receive_time_ms_;
}

// Tells a retransmission from mere reordering by time: a packet that comes later than its
// timestamp plus some slack allows was sent again. At 90 kHz with min_rtt 100, a packet 3000 ticks
// behind is due at -33 ms and gets 34 ms of slack, so it counts as a retransmission when it comes
// more than 1 ms after the last in order packet.
bool StreamStatisticianImpl::IsRetransmitOfOldPacket(const RTPHeader& header, int min_rtt) const {
  CriticalSectionScoped cs(crit_sect_.get());
  if (InOrderPacketInternal(header.sequenceNumber)) return false;
  // A clock rate below 1 kHz (or none) would divide by zero below.
  const int32_t frequency_khz = std::max(1, header.payload_type_frequency / 1000);
  const int64_t time_diff_ms = clock_->TimeInMilliseconds() - last_receive_time_ms_;
  const uint32_t timestamp_diff = header.timestamp - last_received_timestamp_;
  // The cast makes an older timestamp negative, across a wrap too.
  const int32_t rtp_time_stamp_diff_ms = static_cast<int32_t>(timestamp_diff) / frequency_khz;
  int32_t max_delay_ms;
  if (min_rtt == 0) {
    // Two standard deviations of the jitter, in ms.
    const float jitter_std = std::sqrt(static_cast<float>(jitter_q4_ >> 4));
    max_delay_ms = static_cast<int32_t>((2 * jitter_std) / frequency_khz);
    // Small jitter rounds to 0, so at least 1 ms of slack is given.
    if (max_delay_ms == 0) max_delay_ms = 1;
  } else {
    max_delay_ms = (min_rtt / 3) + 1;
  }
  return time_diff_ms > rtp_time_stamp_diff_ms + max_delay_ms;
}

bool StreamStatisticianImpl::IsPacketInOrder(uint16_t sequence_number) const {
  CriticalSectionScoped cs(crit_sect_.get());
  return InOrderPacketInternal(sequence_number);
}

// Called with crit_sect_ held. With 1000 as the highest and a threshold of 50, 951 to 1000 are
// old, a duplicate of 1000 included, while 950 is taken as a restart.
bool StreamStatisticianImpl::InOrderPacketInternal(uint16_t sequence_number) const {
  if (first_packet_) return true;
  if (IsNewerSequenceNumber(sequence_number, received_seq_max_)) return true;
  // Far behind the highest: the remote side restarted, take it as in order.
  return !IsNewerSequenceNumber(sequence_number,
                                static_cast<uint16_t>(received_seq_max_ - max_reordering_threshold_));
}

// The caller owns the result.
ReceiveStatistics* ReceiveStatistics::Create(Clock* clock) { return new ReceiveStatisticsImpl(clock); }

ReceiveStatisticsImpl::ReceiveStatisticsImpl(Clock* clock)
    : clock_(clock),
      crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      last_rate_update_ms_(0) {}

ReceiveStatisticsImpl::~ReceiveStatisticsImpl() = default;

// Called with crit_sect_ held. The limit is soft: when no stream has gone silent and no object is
// spare, a new one is made and the map grows past kMaxStatisticians.
StreamStatisticianImpl* ReceiveStatisticsImpl::NewStatistician() {
  if (statisticians_.size() >= kMaxStatisticians) {
    // Give up streams silent for 8 s; their objects stay alive for reuse.
    const int64_t now_ms = clock_->TimeInMilliseconds();
    for (auto it = statisticians_.begin(); it != statisticians_.end();) {
      if (now_ms - it->second->LastReceiveTimeMs() >= kStatisticsTimeoutMs) {
        spare_.push_back(it->second);
        it = statisticians_.erase(it);
      } else {
        ++it;
      }
    }
  }
  StreamStatisticianImpl* statistician;
  if (!spare_.empty()) {
    statistician = spare_.back();
    spare_.pop_back();
    statistician->Recycle();
  } else {
    // owned_ holds the object until this container is destroyed, whatever happens to its map
    // entry.
    owned_.emplace_back(new StreamStatisticianImpl(clock_));
    statistician = owned_.back().get();
  }
  // A spare object misses threshold changes made while it was out of the map.
  statistician->SetMaxReorderingThreshold(max_reordering_threshold_);
  return statistician;
}

void ReceiveStatisticsImpl::IncomingPacket(const RTPHeader& header, size_t bytes, bool retransmitted) {
  CriticalSectionScoped cs(crit_sect_.get());
  auto it = statisticians_.find(header.ssrc);
  if (it == statisticians_.end()) it = statisticians_.emplace(header.ssrc, NewStatistician()).first;
  it->second->IncomingPacket(header, bytes, retransmitted);
}

// Moves a statistician with its counts to another SSRC. Does nothing if the old SSRC is unknown or
// the new one is taken, so no other stream's entry is overwritten.
void ReceiveStatisticsImpl::ChangeSsrc(uint32_t from_ssrc, uint32_t to_ssrc) {
  CriticalSectionScoped cs(crit_sect_.get());
  auto from_it = statisticians_.find(from_ssrc);
  if (from_it == statisticians_.end() || statisticians_.count(to_ssrc) != 0) return;
  StreamStatisticianImpl* statistician = from_it->second;
  statisticians_.erase(from_it);
  statisticians_[to_ssrc] = statistician;
}

// Returns a copy of the map; the statisticians in it still belong to this object.
StatisticianMap ReceiveStatisticsImpl::GetActiveStatisticians() const {
  CriticalSectionScoped cs(crit_sect_.get());
  StatisticianMap active_statisticians;
  uint32_t now_secs, now_frac;
  clock_->CurrentNtp(now_secs, now_frac);
  const int64_t now_ntp_ms = Clock::NtpToMs(now_secs, now_frac);
  for (const auto& entry : statisticians_) {
    uint32_t secs, frac;
    entry.second->LastReceiveTimeNtp(&secs, &frac);
    if (now_ntp_ms - Clock::NtpToMs(secs, frac) < kStatisticsTimeoutMs) active_statisticians[entry.first] = entry.second;
  }
  return active_statisticians;
}

StreamStatistician* ReceiveStatisticsImpl::GetStatistician(uint32_t ssrc) const {
  CriticalSectionScoped cs(crit_sect_.get());
  auto it = statisticians_.find(ssrc);
  return it == statisticians_.end() ? nullptr : it->second;
}

// Streams made later get the stored value in NewStatistician.
void ReceiveStatisticsImpl::SetMaxReorderingThreshold(int max_reordering_threshold) {
  CriticalSectionScoped cs(crit_sect_.get());
  max_reordering_threshold_ = max_reordering_threshold;
  for (auto& entry : statisticians_) entry.second->SetMaxReorderingThreshold(max_reordering_threshold);
}

int32_t ReceiveStatisticsImpl::Process() {
  CriticalSectionScoped cs(crit_sect_.get());
  for (auto& entry : statisticians_) entry.second->ProcessBitrate();
  last_rate_update_ms_ = clock_->TimeInMilliseconds();
  return 0;
}

// 300 ms after the last Process this gives 700; once 1000 ms have passed it gives 0 until Process
// runs.
int32_t ReceiveStatisticsImpl::TimeUntilNextProcess() {
  CriticalSectionScoped cs(crit_sect_.get());
  const int64_t time_since_last_update = clock_->TimeInMilliseconds() - last_rate_update_ms_;
  return static_cast<int32_t>(std::max<int64_t>(kStatisticsProcessIntervalMs - time_since_last_update, 0));
}

size_t ReceiveStatisticsImpl::NumStatisticians() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return statisticians_.size();
}

// Made on first use and never deleted here; callers share it and must not delete it.
ReceiveStatistics* NullObjectReceiveStatistics() {
  static NullReceiveStatistics* instance = new NullReceiveStatistics();
  return instance;
}

}  // namespace KovraRTC
