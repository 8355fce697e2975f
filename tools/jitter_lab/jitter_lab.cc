/*
 * Simulates speech sent over an imperfect network into the NetEq receiver and measures what comes
 * out. MakeTrace encodes the speech into 20 ms packets and gives each an arrival time, or a
 * negative one if it is lost. RunReceiver replays that trace on a simulated clock, pulls 10 ms of
 * audio at a time and notes which send time each block stems from. LogSpectralDistance uses those
 * notes to line the output up with the input speech, and WritePcap stores the same trace as a
 * capture. The sender's first timestamp and SSRC jump are shared constants, because the receiver
 * side subtracts them to get back to send times.
 */
#include "tools/jitter_lab/jitter_lab.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

#include "media/audio_coding/acm_receiver.h"
#include "media/audio_coding/jitter_buffer/neteq.h"
#include "media/audio_coding/jitter_buffer/control/rtcp.h"
#include "media/audio_coding/jitter_buffer/control/statistics_calculator.h"
#include "media/audio_common/audio_frame.h"
#include "media/base/common_audio/rdft.h"
#include "media/base/system/clock.h"
#include "media/codecs/g722_interface.h"
#include "media/codecs/opus_interface.h"

namespace kovra {
namespace jitter_lab {

namespace {

// Rate of the input speech and of the audio pulled from the receiver; kFrame and the fixed 160 and
// 320 sample counts below depend on it.
constexpr int kFs = 16000;
constexpr int kFrame = 320;          // 20 ms
constexpr uint16_t kFirstSequence = 65500;  // wraps within the first seconds
// 65536 ticks before the wrap, which comes after about 4.1 s at 16 kHz and 1.4 s at 48 kHz.
constexpr uint32_t kFirstTimestamp = 0xFFFF0000u;
constexpr uint8_t kCnPayloadType = 98;

// Rows of the codec table the receiver registers.
int CodecRow(Codec codec) {
  switch (codec) {
    case Codec::kL16: return 1;
    case Codec::kG722: return 3;
    case Codec::kOpus: return 5;
    case Codec::kOpusFb: return 7;
  }
  return 1;
}

// A jump far ahead for both numbers at an SSRC change; the timestamp jump
// is a whole number of packets at every clock.
constexpr uint16_t kSsrcSequenceJump = 20000;
// 960 is a multiple of the packet steps 160, 320 and 960. RunReceiver takes positions beyond half
// this jump as the second stream, so with an SSRC change the first stream has to stay below that:
// about 79 s at 48 kHz.
constexpr uint32_t kSsrcTimestampJump = 7919u * 960u;

// 16 to 48 kHz by a windowed-sinc interpolator (three phases of 32 taps).
std::vector<int16_t> UpsampleBy3(const std::vector<int16_t>& in) {
  constexpr int kHalf = 16;
  std::vector<double> taps[3];
  for (int phase = 0; phase < 3; ++phase) {
    for (int k = -kHalf + 1; k <= kHalf; ++k) {
      // Output 3n + phase lies phase/3 past input n, and tap k weighs input n + k. For phase 1 the
      // inputs n and n + 1 are 1/3 and 2/3 away, with sinc values 0.83 and 0.41.
      const double x = k - phase / 3.0;  // distance in input samples
      const double sinc = x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
      const double window = 0.5 + 0.5 * std::cos(M_PI * x / (kHalf + 1));
      taps[phase].push_back(sinc * window * 0.98);
    }
  }
  std::vector<int16_t> out(in.size() * 3);
  for (size_t n = 0; n < in.size(); ++n) {
    for (int phase = 0; phase < 3; ++phase) {
      double acc = 0;
      for (int k = -kHalf + 1; k <= kHalf; ++k) {
        const long idx = static_cast<long>(n) + k;
        // Samples beyond either end count as zero, so the output is exactly three times as long as
        // the input.
        if (idx >= 0 && idx < static_cast<long>(in.size())) acc += taps[phase][k + kHalf - 1] * in[idx];
      }
      out[3 * n + phase] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, std::lround(acc) * 1.0)));
    }
  }
  return out;
}

}  // namespace

// Used both to stamp the packets and to register the decoder, so the two sides agree. No value may
// equal kCnPayloadType.
uint8_t PayloadType(Codec codec) {
  switch (codec) {
    case Codec::kL16: return 108;
    case Codec::kG722: return 9;
    case Codec::kOpus: return 120;
    case Codec::kOpusFb: return 122;
  }
  return 108;
}

// Ticks per second of the RTP timestamps. MakeTrace steps by it and RunReceiver uses it to find
// the start of a block, so both must be given the same codec.
int ClockRate(Codec codec) {
  switch (codec) {
    case Codec::kG722: return 8000;  // its RTP clock runs at half the sample rate
    case Codec::kOpusFb: return 48000;
    default: return kFs;
  }
}

double RunResult::MeanDelay() const {
  if (delay_ms.empty()) return 0.0;
  double sum = 0;
  for (double d : delay_ms) sum += d;
  return sum / static_cast<double>(delay_ms.size());
}

// p is a fraction from 0 to 1. The index is p times the count, rounded down: p = 0.5 of four
// values gives the third smallest. The clamp makes p = 1 the maximum; without delays the result is
// 0.
double RunResult::PercentileDelay(double p) const {
  if (delay_ms.empty()) return 0.0;
  std::vector<double> sorted = delay_ms;
  std::sort(sorted.begin(), sorted.end());
  const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())));
  return sorted[index];
}

// Builds the packets in sending order; lost ones stay in the trace and a duplicate follows its
// original. All randomness comes from one generator seeded by the config, so a run can be
// repeated, but adding, removing or reordering draws changes the trace for a given seed.
std::vector<TracePacket> MakeTrace(const std::vector<int16_t>& speech, Codec codec,
                                   const NetworkConfig& network) {
  std::mt19937 rng(network.seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);

  G722EncInst* g722 = nullptr;
  OpusEncInst* opus = nullptr;
  if (codec == Codec::kG722) {
    KovraRtcG722_CreateEncoder(&g722);
    KovraRtcG722_EncoderInit(g722);
  } else if (codec == Codec::kOpus || codec == Codec::kOpusFb) {
    KovraRtcOpus_EncoderCreate(&opus, ClockRate(codec), 1, 0);
    KovraRtcOpus_SetBitRate(opus, 32000);
    if (network.opus_fec) {
      KovraRtcOpus_EnableFec(opus);
      // Opus adds no FEC when it expects no loss, so a rate that rounds to 0 percent is raised to
      // 1.
      KovraRtcOpus_SetPacketLossRate(
          opus, std::max(1, static_cast<int>(std::lround(100.0 * network.loss_rate))));
    }
  }
  // Ticks per packet: 320 for L16 and kOpus, 160 for G.722, 960 for kOpusFb.
  const uint32_t timestamp_step = static_cast<uint32_t>(kFrame * ClockRate(codec) / kFs);
  const std::vector<int16_t> wide = codec == Codec::kOpusFb ? UpsampleBy3(speech) : std::vector<int16_t>();
  uint32_t ssrc = 0x5EED;
  uint32_t timestamp_jump = 0;

  std::vector<TracePacket> trace;
  // Drift changes the spacing of the packets but not their timestamps: at +100 ppm they leave
  // every 19.998 ms, each still marked as a full 20 ms.
  const double period_ms = 20.0 / (1.0 + network.drift_ppm * 1e-6);
  bool bad_state = false;
  const double p_bad_to_good = 1.0 / std::max(network.burst_length, 1.0);
  // Chosen so that the long-run share of the bad state equals loss_rate. For 10 % loss in bursts
  // of 4, p_bad_to_good is 0.25 and this is 0.1 * 0.25 / 0.9 = 0.028, and 0.028 / (0.028 + 0.25)
  // is 0.1 again. A loss rate of 1 would divide by zero and is handled apart.
  const double p_good_to_bad =
      network.loss_rate >= 1.0 ? 1.0
                               : network.loss_rate * p_bad_to_good / (1.0 - network.loss_rate);
  uint16_t sequence_number = kFirstSequence;
  // A last piece shorter than 20 ms is not sent.
  const size_t frames = speech.size() / kFrame;
  for (size_t k = 0; k < frames; ++k) {
    const double send_ms = static_cast<double>(k) * period_ms;
    // The comparison with the first SSRC makes the change happen only once.
    if (network.ssrc_change_s > 0 && ssrc == 0x5EED && send_ms >= network.ssrc_change_s * 1000.0) {
      ssrc = 0xC0FFEE;
      sequence_number = static_cast<uint16_t>(sequence_number + kSsrcSequenceJump);
      timestamp_jump = kSsrcTimestampJump;
    }
    // Derived from the frame index, not from the packets sent, so time keeps running through the
    // frames skipped in silence. The sum wraps modulo 2^32.
    const uint32_t timestamp = kFirstTimestamp + timestamp_jump + static_cast<uint32_t>(k) * timestamp_step;
    bool silent = false;
    if (network.talk_s > 0 && network.silent_s > 0) {
      const double cycle = network.talk_s + network.silent_s;
      silent = std::fmod(send_ms / 1000.0, cycle) >= network.talk_s;
      // In silence one comfort-noise update every 100 ms.
      if (silent && k % 5 != 0) continue;
    }
    TracePacket packet;
    packet.sequence_number = sequence_number++;
    packet.timestamp = timestamp;
    packet.send_ms = send_ms;
    packet.ssrc = ssrc;
    const int16_t* pcm = &speech[k * kFrame];
    if (silent) {
      packet.payload_type = kCnPayloadType;
      packet.comfort_noise = true;
      packet.payload = {40, 127, 127, 127, 127, 127, 127, 127, 127};
    } else {
      packet.payload_type = PayloadType(codec);
      switch (codec) {
        case Codec::kL16:
          packet.payload.resize(2 * kFrame);
          for (int i = 0; i < kFrame; ++i) {
            // L16 goes out high byte first, whatever the host's byte order.
            packet.payload[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(pcm[i]) >> 8);
            packet.payload[2 * i + 1] = static_cast<uint8_t>(pcm[i] & 0xFF);
          }
          break;
        case Codec::kG722:
          // G.722 packs two samples into a byte: 160 bytes for 320 samples.
          packet.payload.resize(kFrame / 2);
          KovraRtcG722_Encode(g722, pcm, kFrame, packet.payload.data());
          break;
        case Codec::kOpus: {
          uint8_t buffer[1500];
          const int n = KovraRtcOpus_Encode(opus, pcm, kFrame, sizeof(buffer), buffer);
          // A negative result means the encoder failed; the packet is then sent with an empty
          // payload.
          packet.payload.assign(buffer, buffer + std::max(n, 0));
          break;
        }
        case Codec::kOpusFb: {
          uint8_t buffer[1500];
          const int n = KovraRtcOpus_Encode(opus, &wide[k * kFrame * 3], kFrame * 3, sizeof(buffer), buffer);
          packet.payload.assign(buffer, buffer + std::max(n, 0));
          break;
        }
      }
    }
    // Loss.
    bool lost = false;
    if (network.loss == LossModel::kBernoulli) {
      lost = uniform(rng) < network.loss_rate;
    } else if (network.loss == LossModel::kGilbertElliott) {
      // Moves the state first, then loses the packet if the new state is bad. A burst goes on with
      // probability 1 - p_bad_to_good, which gives the configured mean length.
      bad_state = bad_state ? uniform(rng) >= p_bad_to_good : uniform(rng) < p_good_to_bad;
      lost = bad_state;
    }
    // Delay.
    double delay = network.base_delay_ms;
    if (network.jitter == JitterModel::kNormal) {
      // Limits negative jitter so that a packet takes at least 1 ms: with a base of 40 ms, a draw
      // of -60 counts as -39.
      delay += std::max(-network.base_delay_ms + 1.0, network.jitter_ms * normal(rng));
    } else if (network.jitter == JitterModel::kPareto) {
      // A heavy-tailed delay that only adds. With shape 2, a draw of 0.75 gives 0.25^-0.5 - 1 = 1,
      // so one jitter_ms. Since the draw stays below 1, 1 - draw is above zero and the power is
      // finite.
      delay += network.jitter_ms * (std::pow(1.0 - uniform(rng), -1.0 / network.pareto_shape) - 1.0);
    }
    if (network.spike_period_s > 0) {
      const double period = network.spike_period_s * 1000.0;
      const double offset = std::fmod(send_ms, period);
      // Everything sent during the spike arrives when it ends.
      if (send_ms >= period && offset < network.spike_ms) delay += network.spike_ms - offset;
    }
    packet.arrival_ms = lost ? -1.0 : send_ms + delay;
    const bool duplicate = !lost && uniform(rng) < network.duplicate_rate;
    trace.push_back(packet);
    if (duplicate) {
      TracePacket copy = packet;
      copy.duplicate = true;
      // The copy keeps number, timestamp and payload and arrives 1 to 11 ms after the original.
      copy.arrival_ms += 1.0 + 10.0 * uniform(rng);
      trace.push_back(copy);
    }
  }
  if (g722) KovraRtcG722_FreeEncoder(g722);
  if (opus) KovraRtcOpus_EncoderFree(opus);
  return trace;
}

// Replays the trace in steps of 1 ms: due packets go in first, then every tenth step pulls a
// block. Each pull adds one entry to output_types and block_source_ms, so a block's index gives
// its place in the output. The arrival list points into the trace.
RunResult RunReceiver(const std::vector<TracePacket>& trace, Codec codec, double duration_ms) {
  RunResult result;
  KovraRTC::SimulatedClock clock(1000000);
  KovraRTC::NetEq::Config config;
  KovraRTC::acm2::AcmReceiver receiver(0, &clock, config);
  receiver.AddCodec(CodecRow(codec), PayloadType(codec), 1, nullptr);
  receiver.AddCodec(9, kCnPayloadType, 1, nullptr);

  std::vector<const TracePacket*> arrivals;
  for (const TracePacket& p : trace) {
    // Duplicates are left out of the sent, lost and arrived totals, so arrivals are not counted
    // twice; comfort-noise packets are included.
    if (!p.duplicate) ++result.sent;
    if (p.arrival_ms < 0) {
      if (!p.duplicate) ++result.lost_in_network;
      continue;
    }
    arrivals.push_back(&p);
  }
  // Jitter can reorder packets, so they are sorted by arrival; packets with equal times keep their
  // sending order.
  std::stable_sort(arrivals.begin(), arrivals.end(),
                   [](const TracePacket* a, const TracePacket* b) { return a->arrival_ms < b->arrival_ms; });
  // Send time of a timestamp, from the trace's packet period.
  double period_ms = 20.0;
  if (trace.size() >= 2) {
    for (size_t i = 1; i < trace.size(); ++i) {
      const uint32_t dts = trace[i].timestamp - trace[0].timestamp;
      if (dts > 0) {
        // This is the time of kFrame ticks, not of a packet: 20 ms for L16, 40 ms for G.722 with
        // its 160 ticks per packet, 6.67 ms for kOpusFb. Drift is included. The search skips a
        // duplicate of the first packet, whose timestamp difference is 0.
        period_ms = (trace[i].send_ms - trace[0].send_ms) * kFrame / static_cast<double>(dts);
        break;
      }
    }
  }
  bool has_ssrc_change = false;
  for (const TracePacket& p : trace) has_ssrc_change = has_ssrc_change || p.ssrc != trace.front().ssrc;
  size_t next = 0;
  std::vector<bool> played(65536, false);
  int window_plc = 0;
  KovraRTC::AudioFrame frame;
  // Set by the first block of normal speech. Until then concealment is not added to plc_blocks and
  // no delay is measured, so the start-up does not distort them; window_plc counts from the
  // beginning.
  bool playing = false;
  for (int t = 0; t < static_cast<int>(duration_ms); ++t) {
    while (next < arrivals.size() && arrivals[next]->arrival_ms <= t) {
      const TracePacket& p = *arrivals[next++];
      KovraRTC::KovraRtcRTPHeader header = {};
      header.payload_type = p.payload_type;
      header.sequence_number = p.sequence_number;
      header.timestamp = p.timestamp;
      header.ssrc = p.ssrc;
      receiver.InsertPacket(header, p.payload.data(), static_cast<int>(p.payload.size()));
      if (p.duplicate) {
        ++result.duplicates_delivered;
      } else {
        ++result.arrived;
      }
    }
    if (t % 10 == 0) {
      if (receiver.GetAudio(kFs, &frame) == 0) {
        result.output.insert(result.output.end(), frame.data_, frame.data_ + frame.samples_per_channel_);
        result.output_types.push_back(static_cast<int>(frame.speech_type_));
        if (frame.speech_type_ == KovraRTC::AudioFrame::kNormalSpeech) playing = true;
        if (playing && (frame.speech_type_ == KovraRTC::AudioFrame::kPLC ||
                        frame.speech_type_ == KovraRTC::AudioFrame::kPLCCNG)) {
          ++result.plc_blocks;
        }
        if (frame.speech_type_ == KovraRTC::AudioFrame::kPLC ||
            frame.speech_type_ == KovraRTC::AudioFrame::kPLCCNG) {
          ++window_plc;
        }
        if (frame.speech_type_ == KovraRTC::AudioFrame::kCNG) ++result.cng_blocks;
      } else {
        // A failed pull still yields 10 ms of zeros and a type of -1, which keeps block b at
        // sample 160 * b for LogSpectralDistance.
        result.output.insert(result.output.end(), kFs / 100, 0);
        result.output_types.push_back(-1);
      }
      // The packets taken for decoding since the last pull: a consecutive
      // run of sequence numbers.
      uint32_t last = 0, first = 0;
      if (receiver.neteq()->GetMaxMinSeqNumber(&last, &first) == 0 && first != 0xFFFFFFFFu &&
          last != 0xFFFFFFFFu) {
        // The 16-bit counter follows the wrap: from 65534 to 1 it marks 65534, 65535, 0 and 1. The
        // end is tested for equality after marking, as a "less than" test would fail there.
        for (uint16_t sn = static_cast<uint16_t>(first);; ++sn) {
          played[sn] = true;
          if (sn == static_cast<uint16_t>(last)) break;
        }
      }
      uint32_t playout = 0;
      // NaN marks a block without a known source; LogSpectralDistance skips it.
      double source = std::nan("");
      // Subtracting the first timestamp as unsigned and reading the result as signed gives the
      // right position across the timestamp wrap, and a negative one for audio before the first
      // packet.
      if (playing && receiver.GetPlayoutTimestamp(&playout)) {
        // The block handed out now starts 10 ms before the playout position.
        int32_t position = static_cast<int32_t>(playout - ClockRate(codec) / 100 - kFirstTimestamp);
        // Takes the SSRC jump out again, so that both streams share one time line.
        if (has_ssrc_change && position > static_cast<int32_t>(kSsrcTimestampJump / 2)) {
          position -= static_cast<int32_t>(kSsrcTimestampJump);
        }
        // For G.722, position 160 is half of kFrame, and half of 40 ms gives the 20 ms at which
        // the second packet left.
        const double send = static_cast<double>(position) / kFrame * period_ms;
        result.delay_ms.push_back(static_cast<double>(t) - send);
        source = send;
      }
      result.block_source_ms.push_back(source);
      // At the last pull of each full second. A remainder shorter than that gives no report.
      if (t % 1000 == 990) {
        KovraRTC::NetEqNetworkStatistics stats;
        receiver.neteq()->NetworkStatistics(&stats);
        result.expand_blocks += stats.expand_blocks;
        // The rates are Q14, where 16384 stands for 1. They are summed here and turned into means
        // after the loop.
        result.loss_rate += stats.loss_rate_q14 / 16384.0;
        result.accelerate_rate += stats.shorten_rate_q14 / 16384.0;
        result.preemptive_rate += stats.lengthen_rate_q14 / 16384.0;
        result.buffer_ms.push_back(stats.buffer_size_ms);
        result.window_expand_blocks.push_back(stats.expand_blocks);
        result.window_plc_blocks.push_back(window_plc);
        window_plc = 0;
        result.target_ms.push_back(stats.target_buffer_size_ms);
      }
    }
    // Advances the receiver's clock in step with t, after the work of this millisecond.
    clock.AdvanceTimeMilliseconds(1);
  }
  // Late: arrived in time for nothing, never taken for decoding (the
  // last second is left out: its packets may simply not have been due).
  for (const TracePacket* p : arrivals) {
    // Packets lost in the network are not in this list. Duplicates and comfort noise are left out,
    // so the count covers speech packets only.
    if (!p->duplicate && !p->comfort_noise && p->arrival_ms < duration_ms - 1000 &&
        p->send_ms < duration_ms - 1000 && !played[p->sequence_number]) {
      ++result.late;
    }
  }
  KovraRTC::RtcpStatistics rtcp;
  receiver.neteq()->GetRtcpStatisticsNoReset(&rtcp);
  result.rtcp_cumulative_lost = static_cast<long>(rtcp.cumulative_lost);
  result.rtcp_extended_max_sequence = rtcp.extended_max_sequence_number;
  // At least 1, so a run too short for any report does not divide by zero.
  const double reports = static_cast<double>(std::max<size_t>(result.buffer_ms.size(), 1));
  result.loss_rate /= reports;
  result.accelerate_rate /= reports;
  result.preemptive_rate /= reports;
  return result;
}

// Writes the packets that arrive, in order of arrival, each wrapped in made-up IPv4, UDP and RTP
// headers. Returns false only if the file cannot be opened.
bool WritePcap(const std::vector<TracePacket>& trace, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  auto u32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  u32(0xA1B2C3D4u);  // microsecond pcap, host byte order
  u16(2);
  u16(4);
  u32(0);
  u32(0);
  u32(65535);
  u32(101);  // raw IPv4
  std::vector<const TracePacket*> arrivals;
  for (const TracePacket& p : trace) {
    if (p.arrival_ms >= 0) arrivals.push_back(&p);
  }
  std::stable_sort(arrivals.begin(), arrivals.end(),
                   [](const TracePacket* a, const TracePacket* b) { return a->arrival_ms < b->arrival_ms; });
  for (const TracePacket* p : arrivals) {
    // IPv4, UDP and RTP headers, all zero at first. Fields not set below stay zero, among them the
    // UDP checksum, where zero means "not computed" over IPv4.
    std::vector<uint8_t> d(20 + 8 + 12);
    const size_t total = d.size() + p->payload.size();
    // IPv4 127.0.0.1 -> 127.0.0.1, UDP 40000 -> 40002.
    d[0] = 0x45;
    d[2] = static_cast<uint8_t>(total >> 8);
    d[3] = static_cast<uint8_t>(total);
    d[8] = 64;
    d[9] = 17;
    const uint8_t lo[4] = {127, 0, 0, 1};
    std::copy(lo, lo + 4, &d[12]);
    std::copy(lo, lo + 4, &d[16]);
    // The IPv4 header checksum: the ones' complement of the sum of its 16-bit words. It has to
    // come after the other header fields are set and while bytes 10 and 11 are still zero.
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += static_cast<uint32_t>(d[i] << 8 | d[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    d[10] = static_cast<uint8_t>(~sum >> 8);
    d[11] = static_cast<uint8_t>(~sum);
    // Counts the UDP header as well as the RTP packet behind it.
    const size_t udp_length = total - 20;
    d[20] = 0x9C; d[21] = 0x40;  // 40000
    d[22] = 0x9C; d[23] = 0x42;  // 40002
    d[24] = static_cast<uint8_t>(udp_length >> 8);
    d[25] = static_cast<uint8_t>(udp_length);
    // RTP header.
    d[28] = 0x80;
    d[29] = p->payload_type;
    d[30] = static_cast<uint8_t>(p->sequence_number >> 8);
    d[31] = static_cast<uint8_t>(p->sequence_number);
    for (int i = 0; i < 4; ++i) d[32 + i] = static_cast<uint8_t>(p->timestamp >> (24 - 8 * i));
    d[36] = 0; d[37] = 0; d[38] = 0x5E; d[39] = 0xED;
    d.insert(d.end(), p->payload.begin(), p->payload.end());
    const double arrival_us = p->arrival_ms * 1000.0;
    // Seconds, then the microseconds within the second: an arrival at 1234.5 ms gives 1 and
    // 234500. Time starts at zero with the trace.
    u32(static_cast<uint32_t>(arrival_us / 1e6));
    u32(static_cast<uint32_t>(std::fmod(arrival_us, 1e6)));
    // Captured and original length are the same, since packets are stored whole.
    u32(static_cast<uint32_t>(d.size()));
    u32(static_cast<uint32_t>(d.size()));
    std::fwrite(d.data(), 1, d.size(), f);
  }
  std::fclose(f);
  return true;
}

namespace {

// Power spectrum of 320 samples under a Hann window, 512 points.
void PowerSpectrum(const int16_t* x, float* power, float* work, size_t* ip, float* w) {
  // The 320 samples are padded with zeros to 512, which gives 257 bins spaced 31.25 Hz apart.
  for (int n = 0; n < 512; ++n) {
    work[n] = n < 320 ? static_cast<float>(x[n] * (0.5 - 0.5 * std::cos(2 * M_PI * (n + 0.5) / 320))) : 0.0f;
  }
  KovraRtc_rdft(512, 1, work, ip, w);
  // The transform works in place and packs its two purely real bins, 0 Hz and 8 kHz, into the
  // first two values; the others follow as pairs of real and imaginary part.
  power[0] = work[0] * work[0];
  power[256] = work[1] * work[1];
  for (int k = 1; k < 256; ++k) power[k] = work[2 * k] * work[2 * k] + work[2 * k + 1] * work[2 * k + 1];
}

}  // namespace

// Mean distance in dB between the spectra of the output and of the speech it stems from, over the
// band lo_hz to hi_hz. It is computed for alignments up to 20 ms apart and the smallest mean is
// returned, or -1 if no frame could be compared. The band has to contain at least one bin.
double LogSpectralDistance(const std::vector<int16_t>& speech, const RunResult& run, double lo_hz,
                           double hi_hz) {
  std::vector<float> work(512), w(256), ref_power(257), out_power(257);
  // The zero in ip[0] makes the first transform build its tables in ip and w; later calls reuse
  // them, so both have to live across the loops.
  std::vector<size_t> ip(2 + 32, 0);
  // Rounded inwards, so only bins inside the band count: 300 to 3400 Hz gives bins 10 to 108.
  const int k_lo = std::max(0, static_cast<int>(std::ceil(lo_hz * 512 / kFs)));
  const int k_hi = std::min(256, static_cast<int>(std::floor(hi_hz * 512 / kFs)));
  // Energy of 320 samples at an RMS 50 dB below full scale, about 104. Quieter speech frames are
  // skipped.
  const double floor_energy = 320.0 * std::pow(32768.0 * std::pow(10.0, -50.0 / 20.0), 2);
  double best = -1;
  // Tries lags of 0 to 20 ms in steps of half a millisecond, as the decoded speech may lag behind
  // its timestamps.
  for (int shift = 0; shift <= 20 * 16; shift += 8) {
    double sum = 0;
    int frames = 0;
    for (size_t b = 0; b < run.block_source_ms.size(); ++b) {
      const double source = run.block_source_ms[b];
      if (std::isnan(source)) continue;
      const long start = std::lround(source * 16.0) - shift;
      const size_t out_start = b * 160;
      // A frame covers this block and the next, so the last block has no full frame. Speech
      // positions outside the input are skipped too.
      if (start < 0 || static_cast<size_t>(start) + 320 > speech.size() || out_start + 320 > run.output.size()) {
        continue;
      }
      double energy = 0;
      for (int n = 0; n < 320; ++n) energy += static_cast<double>(speech[start + n]) * speech[start + n];
      if (energy < floor_energy) continue;
      PowerSpectrum(&speech[start], ref_power.data(), work.data(), ip.data(), w.data());
      PowerSpectrum(&run.output[out_start], out_power.data(), work.data(), ip.data(), w.data());
      double d2 = 0;
      for (int k = k_lo; k <= k_hi; ++k) {
        // The added 1 keeps the logarithm finite for empty bins, as in blocks of pure zeros.
        const double d = 10 * std::log10(ref_power[k] + 1.0) - 10 * std::log10(out_power[k] + 1.0);
        d2 += d * d;
      }
      sum += std::sqrt(d2 / (k_hi - k_lo + 1));
      ++frames;
    }
    // Means are compared, not sums, as the number of usable frames can differ between lags.
    if (frames > 0 && (best < 0 || sum / frames < best)) best = sum / frames;
  }
  return best;
}

}  // namespace jitter_lab
}  // namespace kovra
