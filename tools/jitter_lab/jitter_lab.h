// A measuring harness for the audio receive path, on a drivable clock:
// speech is coded into 20 ms packets with the project's encoders, passed
// through a seeded network model and into a receiver pulled every 10 ms.
// The run records the output, its types, the playout delay, the ground
// truth of lost and late packets, the jitter buffer's statistics and a
// pcap of what arrived. The packet trace is kept so that another jitter
// buffer can be driven with exactly the same arrivals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kovra {
namespace jitter_lab {

// kOpusFb: Opus at 48 kHz (the speech upsampled by 3 before coding).
enum class Codec { kL16, kG722, kOpus, kOpusFb };
enum class LossModel { kNone, kBernoulli, kGilbertElliott };
enum class JitterModel { kNone, kNormal, kPareto };

struct NetworkConfig {
  uint32_t seed = 1;
  LossModel loss = LossModel::kNone;
  double loss_rate = 0.0;          // Bernoulli probability, or GE mean loss
  double burst_length = 3.0;       // GE: mean packets per bad state
  JitterModel jitter = JitterModel::kNone;
  double jitter_ms = 0.0;          // normal: sigma; Pareto: scale
  double pareto_shape = 2.5;
  double base_delay_ms = 40.0;
  double duplicate_rate = 0.0;
  // A delay spike of spike_ms every spike_period_s seconds (0: none).
  double spike_period_s = 0.0;
  double spike_ms = 600.0;
  // Sender clock error: positive runs fast (more packets per receiver second).
  double drift_ppm = 0.0;
  // Silence (DTX): after every talk_s seconds, silent_s seconds in which the
  // sender emits one comfort-noise packet every 100 ms.
  double talk_s = 0.0;
  double silent_s = 0.0;
  // Opus: in-band FEC, with the encoder told the expected loss.
  bool opus_fec = false;
  // From this send time on (0: never) the sender restarts under a new SSRC
  // with sequence numbers and timestamps that jump far ahead.
  double ssrc_change_s = 0.0;
};

struct TracePacket {
  uint16_t sequence_number = 0;
  uint32_t timestamp = 0;
  uint8_t payload_type = 0;
  std::vector<uint8_t> payload;
  double send_ms = 0.0;     // receiver clock
  double arrival_ms = 0.0;  // receiver clock; negative: lost on the way
  bool duplicate = false;
  bool comfort_noise = false;
  uint32_t ssrc = 0x5EED;
};

struct RunResult {
  std::vector<int16_t> output;         // 16 kHz mono
  std::vector<int> output_types;       // NetEqOutputType per 10 ms
  // Per 10 ms once playing: when the block's first sample plays minus when
  // the sender produced it.
  std::vector<double> delay_ms;
  int sent = 0;
  int lost_in_network = 0;             // ground truth
  int arrived = 0;
  int late = 0;                        // arrived, never taken for decoding
  int duplicates_delivered = 0;
  int plc_blocks = 0;
  int cng_blocks = 0;
  // Sums over the statistics reports (one per second of output).
  long expand_blocks = 0;
  double loss_rate = 0.0;      // mean of the reported Q14 rates, as a fraction
  double accelerate_rate = 0.0;
  double preemptive_rate = 0.0;
  std::vector<int> buffer_ms;  // reported buffer sizes, one per second
  std::vector<int> window_expand_blocks;  // reported per one-second window
  std::vector<int> window_plc_blocks;     // concealment blocks seen in it
  std::vector<int> target_ms;  // reported targets
  // Per 10 ms block: the sender time (ms) of its first sample, NaN before
  // playing started.
  std::vector<double> block_source_ms;
  // The jitter buffer's RTCP receive statistics at the end of the run.
  long rtcp_cumulative_lost = -1;
  uint32_t rtcp_extended_max_sequence = 0;
  double MeanDelay() const;
  double PercentileDelay(double p) const;
};

// 20 ms packets of the signal (16 kHz mono) with the given network applied.
std::vector<TracePacket> MakeTrace(const std::vector<int16_t>& speech, Codec codec,
                                   const NetworkConfig& network);

// Runs the trace through the audio coding module's receiver (16 kHz out).
RunResult RunReceiver(const std::vector<TracePacket>& trace, Codec codec, double duration_ms);

// Writes the arriving packets as UDP/RTP on 127.0.0.1 in pcap format.
bool WritePcap(const std::vector<TracePacket>& trace, const std::string& path);

uint8_t PayloadType(Codec codec);
// The codec's RTP clock in Hz (G.722: 8000, half its sample rate).
int ClockRate(Codec codec);

// Mean log-spectral distance (dB) between lo_hz and hi_hz of the output
// against the speech that was sent (16 kHz), over 20 ms Hann frames of the
// played blocks whose source is active speech (above -50 dBFS), each
// compared with the speech at its own playout delay; the codec's own delay
// is found as the shift (0 to 20 ms) that gives the smallest distance.
double LogSpectralDistance(const std::vector<int16_t>& speech, const RunResult& run, double lo_hz,
                           double hi_hz);

}  // namespace jitter_lab
}  // namespace kovra
