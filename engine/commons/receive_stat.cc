/*
 * Files packets under two indexes, sequence number and receive time, and turns a finished stretch
 * into loss, jitter and rate figures. onReceive filters a packet and enters it in both maps.
 * calculate finds the window's ends in the receive-time map, gathers its packets from the sequence
 * map, has doCalculate fill the record and then erases what was used. last_rts_ and last_seq_ mark
 * the end of the previous window: onReceive refuses what lies before them and calculate starts
 * from them.
 */
#include "engine/commons/receive_stat.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <type_traits>

#include "engine/commons/log.h"

namespace kovra {
namespace commons {

namespace {

unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

uint16_t saturate16(uint64_t v) {
  return v > std::numeric_limits<uint16_t>::max() ? std::numeric_limits<uint16_t>::max()
                                                  : static_cast<uint16_t>(v);
}

// Position floor(fraction * n) of the sorted jitter list, in single precision
// as the figures have always been computed (exact for every n a window holds).
size_t percentile_index(float fraction, size_t n) {
  const size_t index = static_cast<size_t>(fraction * static_cast<float>(n));
  // Keeps the index inside the list should the product reach n. n must not be 0, or n - 1 would
  // wrap; calculate turns away an empty packet list beforehand.
  return std::min(index, n - 1);
}

// The fraction is cut off: 1 missing of 30 gives 3, 1 of 300 gives 0. expected is a divisor and
// must not be 0.
uint8_t percent_missing(uint32_t expected, uint32_t arrived) {
  const uint32_t missing = expected > arrived ? expected - arrived : 0;
  return static_cast<uint8_t>(static_cast<float>(missing) * 100.0f /
                              static_cast<float>(expected));
}

}  // namespace

template <class Seq>
basic_receive_stat<Seq>::basic_receive_stat(uint32_t delay_allowance_ms)
    : delay_allowance_(delay_allowance_ms) {}

template <class Seq>
bool basic_receive_stat<Seq>::precedes(Seq a, Seq b) {
  using Signed = typename std::make_signed<Seq>::type;
  // In 16 bits, 65535 against 2 gives 65533, read as -3, so 65535 precedes 2 across the wrap.
  // Equal numbers do not precede each other.
  return static_cast<Signed>(static_cast<Seq>(a - b)) < 0;
}

template <class Seq>
bool basic_receive_stat<Seq>::compareRtsPacket(const rts_entry& a, const rts_entry& b) {
  return precedes(a.second, b.second);
}

template <class Seq>
uint32_t basic_receive_stat<Seq>::getNetFlux(const std::vector<packet_record>& packets) {
  uint32_t sum = 0;
  for (const auto& p : packets) sum += p.size + kHeaderOverhead;
  return sum;
}

template <class Seq>
bool basic_receive_stat<Seq>::checkResult(const simple_receive_stat_data& record) {
  return record.meta.packets >= kMinSeqDistance && record.meta.packets <= kMaxPackets;
}

template <class Seq>
bool basic_receive_stat<Seq>::getLatestSeq(Seq& seq) const {
  if (!started_) return false;
  seq = latest_seq_;
  return true;
}

template <class Seq>
void basic_receive_stat<Seq>::onReceive(Seq seq, Seq ts, uint64_t receive_ms,
                                        uint32_t payload_size) {
  // Set ahead of the checks, so even a packet that is dropped below moves it.
  latest_rts_ = receive_ms;
  if (!started_) {
    // The window starts just before the first packet. A first packet at time 0
    // must not put that start at the far end of the clock, which would refuse
    // every later packet.
    last_rts_ = receive_ms > 0 ? receive_ms - 1 : 0;
    // One below the first number, because calculate begins a window at last_seq_ + 1 and the first
    // packet must be part of it. For seq 0 this wraps to the largest number.
    last_seq_ = static_cast<Seq>(seq - 1);
    latest_seq_ = seq;
    started_ = true;
  }
  if (precedes(seq, last_seq_)) {
    log(LOG_DEBUG, "[warn] drop seq %u. reason: seq %u < lastSeq %u.",
        static_cast<unsigned>(seq), static_cast<unsigned>(seq),
        static_cast<unsigned>(last_seq_));
    return;
  }
  if (receive_ms < last_rts_) {
    log(LOG_DEBUG, "[warn] drop seq %u. reason: receiveTs %llu < lastRts %llu.",
        static_cast<unsigned>(seq), ull(receive_ms), ull(last_rts_));
    return;
  }
  if (payload_size > kMaxPayloadSize) {
    log(LOG_DEBUG, "[warn] drop seq %u. reason: payloadSize %u > %u.",
        static_cast<unsigned>(seq), payload_size, kMaxPayloadSize);
    return;
  }
  if (seq_packets_.size() >= kMaxPackets) {
    log(LOG_DEBUG, "[warn] drop seq %u. reason: seqPackets.size() %u > %u.",
        static_cast<unsigned>(seq), static_cast<unsigned>(seq_packets_.size()), kMaxPackets);
    reset();
    return;
  }
  if (rts_packets_.size() >= kMaxRtsEntries) {
    log(LOG_DEBUG, "[warn] drop seq %u. reason: rtsPackets.size() %u > %u.",
        static_cast<unsigned>(seq), static_cast<unsigned>(rts_packets_.size()),
        kMaxRtsEntries);
    reset();
    return;
  }
  // emplace leaves an existing key alone, so a repeated number counts once as received, while the
  // receive-time map gains an entry for each accepted arrival.
  seq_packets_.emplace(seq, packet_record{seq, ts, payload_size, receive_ms});
  rts_packets_.emplace(receive_ms, seq);
  if (precedes(latest_seq_, seq)) latest_seq_ = seq;
}

// duration_ms is a minimum, as the window reaches up to about now_ms minus the allowance. With
// last_rts_ 10000, a duration of 5000 and an allowance of 500, nothing is evaluated before 15500.
// Refusals up to the distance check keep the window's start, so a later call can try again with
// more packets; the exception is an empty receive-time map, which resets.
template <class Seq>
bool basic_receive_stat<Seq>::calculate(uint64_t now_ms, uint32_t duration_ms,
                                        simple_receive_stat_data& record) {
  if (now_ms < last_rts_) {
    log(LOG_DEBUG, "[warn] cancel calculate. reason: nowMs %llu < lastRts %llu", ull(now_ms),
        ull(last_rts_));
    return false;
  }
  if (duration_ms < kMinDurationMs || duration_ms > kMaxDurationMs) {
    log(LOG_DEBUG,
        "[warn] cancel calculate. reason: invalid durationMs %u, supposed between [%u, %u]",
        duration_ms, kMinDurationMs, kMaxDurationMs);
    return false;
  }
  // now - allowance >= last + duration, kept free of unsigned underflow.
  if (now_ms - last_rts_ < static_cast<uint64_t>(duration_ms) + delay_allowance_) {
    log(LOG_DEBUG,
        "[warn] cancel calculate. reason: (nowMs - lastRts) %llu ms < (durationMs + deferMs) "
        "%u ms",
        ull(now_ms - last_rts_), static_cast<unsigned>(duration_ms + delay_allowance_));
    return false;
  }
  if (rts_packets_.empty()) {
    log(LOG_DEBUG, "[warn] cancel calculate. reason: rtsPackets.empty()");
    reset();
    return false;
  }
  const auto first = rts_packets_.lower_bound(last_rts_);
  if (first == rts_packets_.end()) {
    log(LOG_DEBUG,
        "[warn] cancel calculate. reason: rtsPacket.lower_bound(%llu) is null. rtsPackets.size() "
        "%u",
        ull(last_rts_), static_cast<unsigned>(rts_packets_.size()));
    return false;
  }
  // Takes the first entry at or after the cut-off, else the newest: with entries at 15000 and
  // 15020 and a cut-off of 15010 the window ends at 15020. The subtraction cannot wrap once the
  // due check has passed.
  auto last = rts_packets_.lower_bound(now_ms - delay_allowance_);
  if (last == rts_packets_.end()) last = std::prev(rts_packets_.end());
  const uint64_t start_rts = first->first;
  const uint64_t end_rts = last->first;
  if (end_rts < start_rts || end_rts - start_rts <= kMinWindowSpanMs) {
    log(LOG_DEBUG,
        "[warn] cancel calculate. reason: (rtsBegin - rtsEnd) = (%llu - %llu) = %llu < %u",
        ull(end_rts), ull(start_rts), ull(end_rts - start_rts),
        static_cast<unsigned>(kMinWindowSpanMs + 1));
    return false;
  }

  const Seq seq_end = getSeqEnd(first, last);
  const Seq seq_begin = static_cast<Seq>(last_seq_ + 1);
  // One less than the count of numbers: a distance of 10 means 11 of them. If seq_end equals
  // last_seq_, the result wraps (65535 in 16 bits) and the upper limit refuses it.
  const Seq distance = static_cast<Seq>(seq_end - seq_begin);
  if (distance < kMinSeqDistance || distance > kMaxPackets) {
    log(LOG_DEBUG,
        "[warn] cancel calculate. reason: invalid seq distance (%u - %u) = %u. supposed between "
        "[%u, %u]",
        static_cast<unsigned>(seq_end), static_cast<unsigned>(seq_begin),
        static_cast<unsigned>(distance), kMinSeqDistance, kMaxPackets);
    return false;
  }

  // The window moves on whatever follows: a window without usable packets is
  // skipped, not retried.
  last_rts_ = end_rts;
  // From here on onReceive drops numbers that precede seq_end.
  last_seq_ = seq_end;

  // Chosen by sequence number, not by receive time: a packet that came after end_rts but belongs
  // to this range still counts as received. This is what the delay allowance waits for.
  const std::vector<packet_record> packets = getPackets(seq_begin, seq_end);
  if (packets.empty()) {
    log(LOG_DEBUG, "[warn] cancel calculate. reason: empty packets for seq in (%u, %u)",
        static_cast<unsigned>(seq_begin), static_cast<unsigned>(seq_end));
    return false;
  }
  if (!doCalculate(start_rts, end_rts, seq_begin, seq_end, packets, record)) {
    reset();
    return false;
  }
  cleanRtsPackets(first, last);
  cleanSeqPackets(packets);
  return true;
}

template <class Seq>
void basic_receive_stat<Seq>::reset() {
  // latest_rts_ and the allowance survive a reset. The zeros below only hold until onReceive finds
  // started_ false and sets the marks from the next packet.
  log(LOG_DEBUG, "[warn] Receive Stat is to reset. Before: %d %llu %u %u %u %u",
      started_ ? 1 : 0, ull(last_rts_), static_cast<unsigned>(last_seq_),
      static_cast<unsigned>(latest_seq_), static_cast<unsigned>(seq_packets_.size()),
      static_cast<unsigned>(rts_packets_.size()));
  started_ = false;
  last_rts_ = 0;
  last_seq_ = 0;
  latest_seq_ = 0;
  seq_packets_.clear();
  rts_packets_.clear();
}

template <class Seq>
Seq basic_receive_stat<Seq>::getSeqEnd(typename rts_map::const_iterator first,
                                       typename rts_map::const_iterator last) const {
  Seq end = first->second;
  // Arrival order need not be sequence order, so each entry is compared: 7, 9, 8 gives 9. The test
  // for last follows the comparison so that last counts too; first must not lie behind it.
  for (auto it = first;; ++it) {
    if (precedes(end, it->second)) end = it->second;
    if (it == last) break;
  }
  return end;
}

template <class Seq>
std::vector<typename basic_receive_stat<Seq>::packet_record> basic_receive_stat<Seq>::getPackets(
    Seq begin, Seq end) const {
  std::vector<packet_record> packets;
  // The map sorts by plain value, not by precedes, hence the two cases: 65530 to 5 is read as
  // 65530..65535, then 0..5.
  if (begin <= end) {
    for (auto it = seq_packets_.lower_bound(begin); it != seq_packets_.end() && it->first <= end;
         ++it)
      packets.push_back(it->second);
  } else {
    // The window wraps: begin up to the largest number, then 0 up to end.
    for (auto it = seq_packets_.lower_bound(begin); it != seq_packets_.end(); ++it)
      packets.push_back(it->second);
    for (auto it = seq_packets_.begin(); it != seq_packets_.end() && it->first <= end; ++it)
      packets.push_back(it->second);
  }
  return packets;
}

template <class Seq>
std::vector<uint64_t> basic_receive_stat<Seq>::getJitter(const std::vector<packet_record>& packets,
                                                         int64_t& base_transit) {
  using Signed = typename std::make_signed<Seq>::type;
  // Transit = receive time - (send stamp - first packet's stamp). Stamps wrap
  // and only their residue is known, so each packet's transit is taken
  // relative to the first packet's, as the difference nearest to zero in the
  // stamp width: for ordinary windows this is the plain difference, and it
  // stays right both when a stamp is a little older than the first one and
  // when the window spans more than half the stamp range.
  const packet_record& ref = packets.front();
  std::vector<int64_t> transits;
  transits.reserve(packets.size());
  for (const auto& p : packets) {
    const Seq receive_step = static_cast<Seq>(p.rts - ref.rts);
    const Seq send_step = static_cast<Seq>(p.ts - ref.ts);
    // Example: the first packet is stamped 1000 and received at 50000, this one stamped 1020 and
    // received at 50035. The steps are 20 and 35, the offset 15, the transit 50015. Received at
    // 50010 instead, its offset would be -10.
    const Signed offset = static_cast<Signed>(static_cast<Seq>(receive_step - send_step));
    transits.push_back(static_cast<int64_t>(ref.rts) + offset);
  }
  std::sort(transits.begin(), transits.end());
  // The quickest packet becomes the zero point, which cancels the unknown offset between the
  // sender's and the receiver's clocks.
  base_transit = transits.front();
  std::vector<uint64_t> jitter;
  jitter.reserve(transits.size());
  for (int64_t t : transits) jitter.push_back(static_cast<uint64_t>(t - base_transit));
  return jitter;
}

template <class Seq>
bool basic_receive_stat<Seq>::doCalculate(uint64_t start_rts, uint64_t end_rts, Seq begin,
                                          Seq end, const std::vector<packet_record>& packets,
                                          simple_receive_stat_data& record) const {
  int64_t base_transit = 0;
  const std::vector<uint64_t> jitter = getJitter(packets, base_transit);
  // The inner cast brings the promoted difference back to sequence width: in 16 bits, 65530 to 5
  // gives 11, and adding 1 makes 12 numbers.
  const uint32_t expected = static_cast<uint32_t>(static_cast<Seq>(end - begin)) + 1;
  const uint32_t received = static_cast<uint32_t>(packets.size());
  uint32_t within400 = 0;
  uint32_t within800 = 0;
  // Late packets count as lost at each limit: with 100 expected, 97 received and 95 of them under
  // 400 ms, lost_400 is 5 and lost is 3. The delay is relative to the quickest packet.
  for (uint64_t j : jitter) {
    if (j < 400) ++within400;
    if (j < 800) ++within800;
  }

  record = simple_receive_stat_data();
  record.meta.seq_begin = begin;
  record.meta.packets = static_cast<uint16_t>(expected);
  record.meta.receive_ts = start_rts;
  // Rates use the full span; only the stored figure is limited to 16 bits.
  const uint64_t duration = end_rts - start_rts;
  record.meta.duration = saturate16(duration);

  record.loss.lost_400 = percent_missing(expected, within400);
  record.loss.lost_800 = percent_missing(expected, within800);
  record.loss.lost = percent_missing(expected, received);

  const size_t n = jitter.size();
  record.jitter.base = static_cast<uint16_t>(static_cast<uint64_t>(base_transit) - start_rts);
  record.jitter.j100 = static_cast<uint16_t>(jitter.back());
  record.jitter.j95 = static_cast<uint16_t>(jitter[percentile_index(0.95f, n)]);
  record.jitter.j90 = static_cast<uint16_t>(jitter[percentile_index(0.9f, n)]);
  record.jitter.j80 = static_cast<uint16_t>(jitter[percentile_index(0.8f, n)]);

  if (duration != 0) {
    // Bytes times 8 over milliseconds is kbit/s: 125000 bytes in 1000 ms give 1000.
    record.bandwidth = saturate16(static_cast<uint64_t>(getNetFlux(packets)) * 8 / duration);
    record.packet_rate = saturate16((static_cast<uint64_t>(received) * 1000 + 1000) / duration);
  }

  if (expected >= kMinSeqDistance && expected <= kMaxPackets) return true;
  if (log_enabled(LOG_DEBUG)) {
    log(LOG_DEBUG, "[warn] dump: %llu %llu %u %u\n", ull(start_rts), ull(end_rts),
        static_cast<unsigned>(begin), static_cast<unsigned>(end));
    for (const auto& p : packets)
      log(LOG_DEBUG, "%u %u %llu %u\n", static_cast<unsigned>(p.seq), static_cast<unsigned>(p.ts),
          ull(p.rts), p.size);
  }
  return false;
}

template <class Seq>
void basic_receive_stat<Seq>::cleanRtsPackets(typename rts_map::iterator first,
                                              typename rts_map::iterator last) {
  // erase leaves out its end position, so next is needed to remove last as well.
  rts_packets_.erase(first, std::next(last));
}

template <class Seq>
void basic_receive_stat<Seq>::cleanSeqPackets(const std::vector<packet_record>& packets) {
  // Packets with newer numbers stay for the next window.
  for (const auto& p : packets) seq_packets_.erase(p.seq);
}

// The member bodies are not in the header, which declares these two instantiations extern; another
// width needs a line in both places.
template class basic_receive_stat<uint16_t>;
template class basic_receive_stat<uint32_t>;

}  // namespace commons
}  // namespace kovra
