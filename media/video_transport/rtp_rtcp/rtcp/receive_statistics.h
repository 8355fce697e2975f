// Per incoming SSRC: the counters an RTCP receiver report needs (RFC 3550
// section 6.4.1, appendix A.3 and A.8), the receive bitrate, and whether a
// packet is in order or an old retransmission.
#pragma once

#include <cstdint>
#include <map>

#include "media/base/system/module.h"
#include "media/video_transport/rtp_rtcp/rtp_header.h"

namespace KovraRTC {

class Clock;

class StreamStatistician {
 public:
  struct Statistics {
    uint8_t fraction_lost = 0;  // 0..255 for 0..100 %
    uint32_t cumulative_lost = 0;
    uint32_t extended_max_sequence_number = 0;
    uint32_t jitter = 0;  // RTP timestamp units
    uint32_t max_jitter = 0;
  };

  virtual ~StreamStatistician() {}
  // With reset a new report is cut; without, the last one is returned.
  // False when nothing was received or (without reset) none was cut yet.
  virtual bool GetStatistics(Statistics* statistics, bool reset) = 0;
  virtual void GetDataCounters(uint32_t* bytes_received, uint32_t* packets_received) const = 0;
  virtual uint32_t BitrateReceived() const = 0;
  virtual void ResetStatistics() = 0;
  virtual bool IsRetransmitOfOldPacket(const RTPHeader& header, int min_rtt) const = 0;
  virtual bool IsPacketInOrder(uint16_t sequence_number) const = 0;
};

typedef std::map<uint32_t, StreamStatistician*> StatisticianMap;

class ReceiveStatistics : public Module {
 public:
  ~ReceiveStatistics() override {}
  static ReceiveStatistics* Create(Clock* clock);

  virtual void IncomingPacket(const RTPHeader& rtp_header, size_t bytes, bool retransmitted) = 0;
  // Statisticians heard from within the last 8 s.
  virtual StatisticianMap GetActiveStatisticians() const = 0;
  // Valid for the life of this object; a statistician silent for long may
  // be given to a new SSRC once many exist.
  virtual StreamStatistician* GetStatistician(uint32_t ssrc) const = 0;
  virtual void SetMaxReorderingThreshold(int max_reordering_threshold) = 0;
};

class NullReceiveStatistics : public ReceiveStatistics {
 public:
  void IncomingPacket(const RTPHeader&, size_t, bool) override {}
  StatisticianMap GetActiveStatisticians() const override { return StatisticianMap(); }
  StreamStatistician* GetStatistician(uint32_t) const override { return nullptr; }
  int32_t TimeUntilNextProcess() override { return 0; }
  int32_t Process() override { return 0; }
  void SetMaxReorderingThreshold(int) override {}
};

ReceiveStatistics* NullObjectReceiveStatistics();

}  // namespace KovraRTC
