/*
 * Declares the statistician that counts one incoming stream and the container that maps SSRCs to
 * statisticians. The container's IncomingPacket feeds the statisticians, while callers read them
 * directly through the StreamStatistician interface, which is why each class has a lock of its
 * own. Map entries are plain pointers; the objects belong to owned_ and live as long as the
 * container.
 */
#pragma once

#include <memory>
#include <vector>

#include "media/video_transport/rtp_rtcp/bitrate.h"
#include "media/video_transport/rtp_rtcp/rtcp/receive_statistics.h"

namespace KovraRTC {

class CriticalSectionWrapper;

class StreamStatisticianImpl : public StreamStatistician {
 public:
  explicit StreamStatisticianImpl(Clock* clock);
  ~StreamStatisticianImpl() override;

  bool GetStatistics(Statistics* statistics, bool reset) override;
  void GetDataCounters(uint32_t* bytes_received, uint32_t* packets_received) const override;
  uint32_t BitrateReceived() const override;
  void ResetStatistics() override;
  bool IsRetransmitOfOldPacket(const RTPHeader& header, int min_rtt) const override;
  bool IsPacketInOrder(uint16_t sequence_number) const override;

  void IncomingPacket(const RTPHeader& rtp_header, size_t bytes, bool retransmitted);
  void SetMaxReorderingThreshold(int max_reordering_threshold);
  void ProcessBitrate();
  virtual void LastReceiveTimeNtp(uint32_t* secs, uint32_t* frac) const;
  int64_t LastReceiveTimeMs() const;
  // Everything back to "nothing received", as for a new stream.
  void Recycle();

 private:
  // Expects crit_sect_ to be held, as does ResetStatisticsInternal.
  bool InOrderPacketInternal(uint16_t sequence_number) const;
  void ResetStatisticsInternal();

  Clock* clock_;
  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  Bitrate incoming_bitrate_;
  uint32_t ssrc_ = 0;
  int max_reordering_threshold_;
  // Jitter in 1/16 of an RTP timestamp unit; reports shift it down by 4.
  uint32_t jitter_q4_ = 0;
  uint32_t jitter_max_q4_ = 0;
  uint32_t cumulative_loss_ = 0;
  // Arrival of the last in order packet, here in ms and below as NTP time; late packets don't move
  // it.
  int64_t last_receive_time_ms_ = 0;
  uint32_t last_receive_time_secs_ = 0;
  uint32_t last_receive_time_frac_ = 0;
  uint32_t last_received_timestamp_ = 0;
  uint16_t received_seq_first_ = 0;
  uint16_t received_seq_max_ = 0;
  // Upper 16 bits of the extended sequence number.
  uint16_t received_seq_wraps_ = 0;
  // True until a packet arrives; received_seq_max_ means nothing before that.
  bool first_packet_ = true;
  uint16_t received_packet_overhead_ = 12;
  uint32_t received_byte_count_ = 0;
  uint32_t received_retransmitted_packets_ = 0;
  // Also counts late packets that weren't marked as retransmitted.
  uint32_t received_inorder_packet_count_ = 0;
  uint32_t last_report_inorder_packets_ = 0;
  uint32_t last_report_old_packets_ = 0;
  uint16_t last_report_seq_max_ = 0;
  // Base of the next report's expected count; signed, as it may be -1.
  int64_t last_report_extended_seq_max_ = 0;
  bool has_reported_ = false;
  Statistics last_reported_statistics_;
};

class ReceiveStatisticsImpl : public ReceiveStatistics {
 public:
  // Beyond this many streams, ones silent for 8 s are given up.
  static constexpr size_t kMaxStatisticians = 64;

  explicit ReceiveStatisticsImpl(Clock* clock);
  ~ReceiveStatisticsImpl() override;

  void IncomingPacket(const RTPHeader& rtp_header, size_t bytes, bool retransmitted) override;
  StatisticianMap GetActiveStatisticians() const override;
  StreamStatistician* GetStatistician(uint32_t ssrc) const override;
  void SetMaxReorderingThreshold(int max_reordering_threshold) override;
  int32_t Process() override;
  int32_t TimeUntilNextProcess() override;
  void ChangeSsrc(uint32_t from_ssrc, uint32_t to_ssrc);
  size_t NumStatisticians() const;

 private:
  StreamStatisticianImpl* NewStatistician();

  Clock* clock_;
  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  int64_t last_rate_update_ms_ = 0;
  int max_reordering_threshold_ = 50;
  // Streams in use, by SSRC; doesn't own them.
  std::map<uint32_t, StreamStatisticianImpl*> statisticians_;
  // Given up statisticians: kept alive (callers may hold them) and reused.
  std::vector<StreamStatisticianImpl*> spare_;
  // Grows but doesn't shrink, so pointers handed out stay valid.
  std::vector<std::unique_ptr<StreamStatisticianImpl>> owned_;
};

}  // namespace KovraRTC
