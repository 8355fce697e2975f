// Receive statistics of one incoming packet stream. Every received packet is
// recorded (sequence number, sender's time stamp, receive time, size); once per
// period the packets of a finished window become loss percentages, a one-way
// delay spread (jitter) and a bit rate in a simple_receive_stat_data record.
//
// Packets are kept for a while: a window is evaluated only when its end lies
// at least the delay allowance in the past, so that late packets still count
// as received.
//
// ReceiveStat takes 16-bit sequence numbers and time stamps, ReceiveStat2
// 32-bit ones. Sequence numbers and time stamps wrap: one precedes another
// when their difference, read as a signed number of that width, is negative.
//
// All times are milliseconds given by the caller (the receive path and the
// statistics timer read the engine's steady clock). Engine thread only;
// nothing is locked.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "engine/commons/simple_receive_stat_data.h"

namespace kovra {
namespace commons {

// The collector for one sequence/time-stamp width (uint16_t or uint32_t).
template <class Seq>
class basic_receive_stat {
 public:
  using sequence_type = Seq;
  struct packet_record {
    Seq seq;
    Seq ts;             // sender's millisecond clock, wrapping
    uint32_t size;      // payload bytes
    uint64_t rts;       // receive time, ms
  };
  // Receive time -> sequence number.
  using rts_map = std::multimap<uint64_t, Seq>;
  using rts_entry = typename rts_map::value_type;

  // Larger payloads are refused.
  static constexpr uint32_t kMaxPayloadSize = 1400;
  // Packets kept by sequence number before the collector starts anew; also the
  // largest sequence distance of a window.
  static constexpr uint32_t kMaxPackets = 2499;
  // Receive-time entries kept before the collector starts anew. Duplicates add
  // entries but no packet records, so a stream that repeats one sequence
  // number would otherwise grow this map without end.
  static constexpr uint32_t kMaxRtsEntries = 2 * kMaxPackets;
  static constexpr uint32_t kMinSeqDistance = 10;
  static constexpr uint32_t kMinDurationMs = 1000;
  static constexpr uint32_t kMaxDurationMs = 50000;
  // A window must span more than this much receive time (ms).
  static constexpr uint64_t kMinWindowSpanMs = 999;
  // IP and UDP header bytes counted per packet in the bit rate.
  static constexpr uint32_t kHeaderOverhead = 28;

  explicit basic_receive_stat(uint32_t delay_allowance_ms);

  // Records one packet; packets too old, too large or of a finished window are
  // dropped (with a debug line).
  void onReceive(Seq seq, Seq ts, uint64_t receive_ms, uint32_t payload_size);

  // Evaluates the next window of duration_ms when it is due. True when the
  // record was filled; false when the window was refused or is not due yet.
  bool calculate(uint64_t now_ms, uint32_t duration_ms, simple_receive_stat_data& record);

  // Forgets every packet; the next packet starts a fresh window.
  void reset();

  // False when no packet has been seen since construction or the last reset.
  bool getLatestSeq(Seq& seq) const;

  // True when the record's expected packet count lies in 10..2499.
  static bool checkResult(const simple_receive_stat_data& record);
  // Sum of (payload size + 28) over the packets.
  static uint32_t getNetFlux(const std::vector<packet_record>& packets);
  // True when the first entry's sequence number precedes the second's.
  static bool compareRtsPacket(const rts_entry& a, const rts_entry& b);
  // True when a precedes b in the wrapping sequence/time-stamp order.
  static bool precedes(Seq a, Seq b);

  // State, for diagnostics and tests.
  bool started() const { return started_; }
  uint64_t lastRts() const { return last_rts_; }
  uint64_t latestRts() const { return latest_rts_; }
  Seq lastSeq() const { return last_seq_; }
  uint32_t delayAllowance() const { return delay_allowance_; }
  size_t seqPacketCount() const { return seq_packets_.size(); }
  size_t rtsPacketCount() const { return rts_packets_.size(); }

 private:
  using seq_map = std::map<Seq, packet_record>;

  // Newest sequence number among the entries first..last (both included).
  Seq getSeqEnd(typename rts_map::const_iterator first,
                typename rts_map::const_iterator last) const;
  // Packet records of the sequence numbers begin..end, in sequence order.
  std::vector<packet_record> getPackets(Seq begin, Seq end) const;
  // Fills the record from the collected packets; false when the window is
  // not a valid one.
  bool doCalculate(uint64_t start_rts, uint64_t end_rts, Seq begin, Seq end,
                   const std::vector<packet_record>& packets,
                   simple_receive_stat_data& record) const;
  // Jitter of every packet (transit minus the smallest transit), ascending;
  // the smallest transit goes to base_transit.
  static std::vector<uint64_t> getJitter(const std::vector<packet_record>& packets,
                                         int64_t& base_transit);
  void cleanRtsPackets(typename rts_map::iterator first, typename rts_map::iterator last);
  void cleanSeqPackets(const std::vector<packet_record>& packets);

  bool started_ = false;
  uint64_t last_rts_ = 0;    // receive time where the next window starts
  uint64_t latest_rts_ = 0;  // receive time of the most recent packet
  uint32_t delay_allowance_;
  Seq last_seq_ = 0;    // last sequence number of the previous window
  Seq latest_seq_ = 0;  // newest sequence number seen
  seq_map seq_packets_;   // first record of a sequence number wins
  rts_map rts_packets_;   // one entry per accepted packet, duplicates included
};

extern template class basic_receive_stat<uint16_t>;
extern template class basic_receive_stat<uint32_t>;

// 16-bit sequence numbers and time stamps.
class ReceiveStat : public basic_receive_stat<uint16_t> {
 public:
  explicit ReceiveStat(uint32_t delay_allowance_ms)
      : basic_receive_stat<uint16_t>(delay_allowance_ms) {}
};

// 32-bit sequence numbers and time stamps.
class ReceiveStat2 : public basic_receive_stat<uint32_t> {
 public:
  explicit ReceiveStat2(uint32_t delay_allowance_ms)
      : basic_receive_stat<uint32_t>(delay_allowance_ms) {}
};

}  // namespace commons
}  // namespace kovra
