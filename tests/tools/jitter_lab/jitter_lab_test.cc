// The receive path measured on the network model: bit-exactness of a clean
// stream across the sequence and timestamp wraps, loss and concealment
// against the ground truth, clock drift, tshark on the pcap, and the delay
// against speexdsp's jitter buffer on the same arrivals.
#include <gtest/gtest.h>

#include <speex/speex_jitter.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/audio_common/audio_frame.h"
#include "tools/jitter_lab/jitter_lab.h"

namespace kovra {
namespace jitter_lab {
namespace {

std::string RunShell(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    *status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  *status = pclose(pipe);
  return out;
}

// A few seconds of espeak-ng speech at 16 kHz, repeated to the length asked.
const std::vector<int16_t>& SpeechClip() {
  static const std::vector<int16_t> clip = [] {
    std::vector<int16_t> samples;
    char path[] = "/tmp/kovra_lab_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return samples;
    close(fd);
    int status = 0;
    RunShell(std::string("espeak-ng -s 150 --stdout 'Jitter buffers hold packets until their time has "
                    "come, and conceal the ones that never arrive.' | sox -R -t wav - -r 16000 -c 1 "
                    "-e signed -b 16 -t raw ") + path + " 2>/dev/null",
        &status);
    if (status == 0) {
      FILE* f = fopen(path, "rb");
      int16_t buffer[4096];
      size_t n;
      while (f && (n = fread(buffer, 2, 4096, f)) > 0) samples.insert(samples.end(), buffer, buffer + n);
      if (f) fclose(f);
    }
    remove(path);
    return samples;
  }();
  return clip;
}

std::vector<int16_t> Speech(double seconds) {
  const std::vector<int16_t>& clip = SpeechClip();
  std::vector<int16_t> out;
  if (clip.empty()) return out;
  const size_t n = static_cast<size_t>(seconds * 16000);
  while (out.size() < n) out.insert(out.end(), clip.begin(), clip.end());
  out.resize(n);
  return out;
}

struct SpeexRun {
  double mean_delay_ms = 0;
  int late = 0;
};

// speexdsp's jitter buffer on the same arrivals, played in 20 ms steps.
SpeexRun RunSpeex(const std::vector<TracePacket>& trace, double duration_ms, int max_late_rate) {
  JitterBuffer* jb = jitter_buffer_init(320);
  spx_int32_t rate = max_late_rate;
  jitter_buffer_ctl(jb, JITTER_BUFFER_SET_MAX_LATE_RATE, &rate);
  std::vector<const TracePacket*> arrivals;
  for (const TracePacket& p : trace) {
    if (p.arrival_ms >= 0 && !p.duplicate && !p.comfort_noise) arrivals.push_back(&p);
  }
  std::stable_sort(arrivals.begin(), arrivals.end(),
                   [](const TracePacket* a, const TracePacket* b) { return a->arrival_ms < b->arrival_ms; });
  const uint32_t first_ts = trace.front().timestamp;
  std::vector<char> buffer(2000);
  std::vector<bool> played(trace.size() + 70000, false);
  size_t next = 0;
  SpeexRun run;
  double delay_sum = 0;
  int delay_count = 0;
  bool started = false;
  for (int t = 0; t < static_cast<int>(duration_ms); t += 20) {
    while (next < arrivals.size() && arrivals[next]->arrival_ms <= t) {
      const TracePacket& p = *arrivals[next++];
      JitterBufferPacket packet;
      packet.data = reinterpret_cast<char*>(const_cast<uint8_t*>(p.payload.data()));
      packet.len = static_cast<spx_uint32_t>(p.payload.size());
      packet.timestamp = p.timestamp - first_ts;
      packet.span = 320;
      packet.sequence = p.sequence_number;
      packet.user_data = (p.timestamp - first_ts) / 320;
      jitter_buffer_put(jb, &packet);
    }
    JitterBufferPacket got;
    got.data = buffer.data();
    got.len = static_cast<spx_uint32_t>(buffer.size());
    spx_int32_t offset = 0;
    const int ret = jitter_buffer_get(jb, &got, 320, &offset);
    if (ret == JITTER_BUFFER_OK) {
      started = true;
      if (got.user_data < played.size()) played[got.user_data] = true;
    }
    jitter_buffer_tick(jb);
    if (started) {
      // The packet just fetched ends at the pointer and starts 20 ms before.
      const double pointer = jitter_buffer_get_pointer_timestamp(jb);
      delay_sum += t - (pointer - 320) / 16.0;
      ++delay_count;
    }
  }
  jitter_buffer_destroy(jb);
  for (const TracePacket* p : arrivals) {
    const uint32_t index = (p->timestamp - first_ts) / 320;
    if (p->arrival_ms < duration_ms - 1000 && index < played.size() && !played[index]) ++run.late;
  }
  run.mean_delay_ms = delay_count ? delay_sum / delay_count : 0;
  return run;
}

class JitterLabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (SpeechClip().empty()) GTEST_SKIP() << "espeak-ng or sox missing";
  }
};

TEST_F(JitterLabTest, CleanL16IsBitExactAcrossTheWraps) {
  const std::vector<int16_t> speech = Speech(6.0);
  NetworkConfig network;  // no loss, no jitter
  const std::vector<TracePacket> trace = MakeTrace(speech, Codec::kL16, network);
  const RunResult run = RunReceiver(trace, Codec::kL16, 6000);
  EXPECT_EQ(run.lost_in_network, 0);
  EXPECT_EQ(run.late, 0);
  EXPECT_EQ(run.plc_blocks, 0);
  // One fixed delay reproduces the last four seconds exactly (the sequence
  // numbers wrap after 36 packets, the timestamps after 204).
  const size_t from = 2 * 16000;
  const size_t to = run.output.size() - 16000;
  int delay = -1;
  for (int d = 0; d < 16000 && delay < 0; ++d) {
    if (std::memcmp(&run.output[from], &speech[from - d], 400 * sizeof(int16_t)) == 0) delay = d;
  }
  ASSERT_GE(delay, 0);
  for (size_t i = from; i < to; ++i) ASSERT_EQ(run.output[i], speech[i - delay]) << i;
}

TEST_F(JitterLabTest, LossRateMatchesTheGroundTruth) {
  struct Case {
    LossModel loss;
    double rate;
    JitterModel jitter;
    double jitter_ms;
  };
  const Case cases[] = {{LossModel::kBernoulli, 0.05, JitterModel::kNone, 0},
                        {LossModel::kBernoulli, 0.10, JitterModel::kNormal, 10},
                        {LossModel::kGilbertElliott, 0.05, JitterModel::kNone, 0}};
  for (const Case& c : cases) {
    NetworkConfig network;
    network.seed = 11;
    network.loss = c.loss;
    network.loss_rate = c.rate;
    network.jitter = c.jitter;
    network.jitter_ms = c.jitter_ms;
    const std::vector<int16_t> speech = Speech(20.0);
    const std::vector<TracePacket> trace = MakeTrace(speech, Codec::kL16, network);
    const RunResult run = RunReceiver(trace, Codec::kL16, 20000);
    const double truth = static_cast<double>(run.lost_in_network + run.late) / run.sent;
    EXPECT_NEAR(run.loss_rate, truth, 0.01) << "rate " << c.rate;
    EXPECT_GT(run.plc_blocks, 0);
  }
}

TEST_F(JitterLabTest, ExpandBlocksFollowTheConcealmentHeard) {
  NetworkConfig network;
  network.seed = 8;
  network.loss = LossModel::kGilbertElliott;
  network.loss_rate = 0.10;
  network.jitter = JitterModel::kNormal;
  network.jitter_ms = 15;
  const std::vector<TracePacket> trace = MakeTrace(Speech(30.0), Codec::kL16, network);
  const RunResult run = RunReceiver(trace, Codec::kL16, 30000);
  ASSERT_EQ(run.window_expand_blocks.size(), run.window_plc_blocks.size());
  ASSERT_GE(run.window_plc_blocks.size(), 25u);
  int total = 0;
  for (size_t i = 1; i < run.window_plc_blocks.size(); ++i) {
    // The report halves the count of 10 ms blocks.
    EXPECT_NEAR(run.window_expand_blocks[i], (run.window_plc_blocks[i] + 1) / 2, 1) << "window " << i;
    total += run.window_plc_blocks[i];
  }
  EXPECT_GT(total, 50);
}

TEST_F(JitterLabTest, DtxSilenceIsComfortNoiseNotConcealment) {
  NetworkConfig network;
  network.talk_s = 2.0;
  network.silent_s = 1.0;
  const std::vector<TracePacket> trace = MakeTrace(Speech(12.0), Codec::kL16, network);
  const RunResult run = RunReceiver(trace, Codec::kL16, 12000);
  // Blocks in the middle of each silent second (after the 40 ms path delay).
  int cng = 0, plc = 0, blocks = 0;
  for (int second : {2, 5, 8}) {
    for (int b = second * 100 + 20; b < second * 100 + 90; ++b) {
      ++blocks;
      cng += run.output_types[static_cast<size_t>(b)] == 2 ? 1 : 0;  // AudioFrame::kCNG
      plc += run.output_types[static_cast<size_t>(b)] == 1 ? 1 : 0;  // AudioFrame::kPLC
    }
  }
  EXPECT_GT(cng, blocks * 9 / 10) << "plc " << plc;
  EXPECT_LT(plc, blocks / 20);
}

// tshark's count of lost packets on the pcap of what arrived, and the
// jitter buffer's RTCP statistics of the same arrivals, against the ground
// truth.
TEST_F(JitterLabTest, PcapLossAsTsharkCountsIt) {
  int status = 0;
  RunShell("command -v tshark >/dev/null 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "tshark missing";
  NetworkConfig network;
  network.seed = 5;
  network.loss = LossModel::kBernoulli;
  network.loss_rate = 0.08;
  const std::vector<TracePacket> trace = MakeTrace(Speech(10.0), Codec::kL16, network);
  int lost = 0;
  for (const TracePacket& p : trace) lost += p.arrival_ms < 0 ? 1 : 0;
  // tshark cannot see losses before the first or after the last packet
  // that arrived.
  for (auto it = trace.rbegin(); it != trace.rend() && it->arrival_ms < 0; ++it) --lost;
  for (auto it = trace.begin(); it != trace.end() && it->arrival_ms < 0; ++it) --lost;
  const std::string path = ::testing::TempDir() + "kovra_lab_trace_" + std::to_string(getpid()) + ".pcap";
  ASSERT_TRUE(WritePcap(trace, path));
  const std::string out = RunShell("tshark -r " + path +
                                  " -d udp.port==40002,rtp -q -z rtp,streams 2>/dev/null",
                              &status);
  ASSERT_EQ(status, 0);
  // The stream line carries "... Payload Packets Lost ..." columns; find
  // "<lost> (" as tshark prints the count with its percentage.
  const std::string needle = " " + std::to_string(lost) + " (";
  EXPECT_NE(out.find(needle), std::string::npos) << out << "\nexpected lost " << lost;
  remove(path.c_str());
  // The jitter buffer's RTCP statistics count the same. They number the
  // packets by frame (timestamp / 320, from the unwrapped timestamp), so
  // the extended highest number is the first frame's 16-bit number plus the
  // frames up to the last packet that arrived, across the timestamp wrap.
  const RunResult run = RunReceiver(trace, Codec::kL16, 12000);
  EXPECT_EQ(run.rtcp_cumulative_lost, lost);
  const TracePacket* first = nullptr;
  const TracePacket* last = nullptr;
  for (const TracePacket& p : trace) {
    if (p.arrival_ms < 0) continue;
    if (!first) first = &p;
    last = &p;
  }
  ASSERT_TRUE(first && last);
  ASSERT_GT(first->timestamp, last->timestamp) << "the trace crosses the timestamp wrap";
  const uint64_t first_frame = first->timestamp / 320u;
  const uint64_t last_frame = (uint64_t{first->timestamp} + (last->timestamp - first->timestamp)) / 320u;
  EXPECT_EQ(run.rtcp_extended_max_sequence, (first_frame & 0xFFFFu) + (last_frame - first_frame));
}

TEST_F(JitterLabTest, ClockDriftIsAbsorbedByTimeStretching) {
  for (double ppm : {1000.0, -1000.0}) {
    NetworkConfig network;
    network.drift_ppm = ppm;
    network.jitter = JitterModel::kNormal;
    network.jitter_ms = 5;
    network.seed = 3;
    const double seconds = 600.0;
    const std::vector<TracePacket> trace = MakeTrace(Speech(seconds), Codec::kL16, network);
    const RunResult run = RunReceiver(trace, Codec::kL16, seconds * 1000 - 2000);
    ASSERT_FALSE(run.buffer_ms.empty());
    // The buffer stays within the target plus three packets throughout the
    // last minute.
    for (size_t i = run.buffer_ms.size() - 60; i < run.buffer_ms.size(); ++i) {
      EXPECT_LE(run.buffer_ms[i], run.target_ms[i] + 60) << "ppm " << ppm << " second " << i;
    }
    const double stretch = ppm > 0 ? run.accelerate_rate - run.preemptive_rate
                                   : run.preemptive_rate - run.accelerate_rate;
    EXPECT_NEAR(stretch, std::fabs(ppm) * 1e-6, 0.2 * std::fabs(ppm) * 1e-6) << "ppm " << ppm;
  }
}

// At no setting of its late rate may speexdsp play with both less delay
// and no more late loss than we do on the same normal-jitter arrivals.
void CompareWithSpeex(double sigma) {
  NetworkConfig network;
  network.seed = 21;
  network.jitter = JitterModel::kNormal;
  network.jitter_ms = sigma;
  network.base_delay_ms = 80;
  const double seconds = 60;
  const std::vector<TracePacket> trace = MakeTrace(Speech(seconds), Codec::kL16, network);
  const RunResult ours = RunReceiver(trace, Codec::kL16, seconds * 1000);
  const double our_late = static_cast<double>(ours.late) / ours.sent;
  std::printf("sigma %.0f ms: ours mean %.1f ms, p95 %.1f ms, late %.2f %%\n", sigma,
              ours.MeanDelay(), ours.PercentileDelay(0.95), 100 * our_late);
  // (speexdsp divides by the rate: 0 is not a setting.)
  for (int max_late : {1, 2, 3, 5, 8, 12, 20}) {
    const SpeexRun speex = RunSpeex(trace, seconds * 1000, max_late);
    const double speex_late = static_cast<double>(speex.late) / ours.sent;
    std::printf("  speexdsp max late rate %d %%: mean %.1f ms, late %.2f %%\n", max_late,
                speex.mean_delay_ms, 100 * speex_late);
    if (speex_late <= our_late + 0.001) {
      EXPECT_GE(speex.mean_delay_ms, ours.MeanDelay())
          << "sigma " << sigma << ": speexdsp at max late rate " << max_late
          << " plays earlier with no more late loss";
    }
  }
}

TEST_F(JitterLabTest, DelayAgainstSpeexAtTheSameLateLoss) {
  CompareWithSpeex(20.0);
  CompareWithSpeex(30.0);
}

// At 50 ms of normal jitter packets overtake each other all the time; their
// waits must not pass for delay peaks (which would hold the target at the
// largest of them).
TEST_F(JitterLabTest, DelayAgainstSpeexAtFiftyMsJitter) { CompareWithSpeex(50.0); }

TEST_F(JitterLabTest, DelayAgainstSpeexAtEightyMsJitter) { CompareWithSpeex(80.0); }

}  // namespace
}  // namespace jitter_lab
}  // namespace kovra

namespace kovra {
namespace jitter_lab {
namespace {

RunResult RunSpeech(const std::vector<int16_t>& speech, Codec codec, const NetworkConfig& network) {
  return RunReceiver(MakeTrace(speech, codec, network), codec, speech.size() / 16.0);
}

// Every codec the lab sends plays a clean stream without concealment or
// late packets; a 5 % loss is concealed block by block. The distances are
// guard bounds a little above what each codec gives (L16 is exact).
TEST_F(JitterLabTest, CodecsThroughTheLab) {
  struct Case {
    Codec codec;
    const char* name;
    double clean_lsd;
    double lossy_lsd;
  } cases[] = {{Codec::kL16, "L16", 0.1, 1.6},
               {Codec::kG722, "G.722", 9.0, 10.0},
               {Codec::kOpus, "Opus 16 kHz", 6.0, 7.5},
               {Codec::kOpusFb, "Opus 48 kHz", 7.5, 8.5}};
  const std::vector<int16_t> speech = Speech(12);
  for (const Case& c : cases) {
    NetworkConfig network;
    network.seed = 11;
    const RunResult clean= RunSpeech(speech, c.codec, network);
    EXPECT_EQ(clean.plc_blocks, 0) << c.name;
    EXPECT_EQ(clean.late, 0) << c.name;
    const double clean_lsd = LogSpectralDistance(speech, clean, 100, 7000);
    EXPECT_GT(clean_lsd, 0.0) << c.name;
    EXPECT_LT(clean_lsd, c.clean_lsd) << c.name;
    // The playout delay is the network's 40 ms plus a few packets.
    EXPECT_LT(clean.MeanDelay(), 120.0) << c.name;

    network.loss = LossModel::kBernoulli;
    network.loss_rate = 0.05;
    const RunResult lossy= RunSpeech(speech, c.codec, network);
    EXPECT_GE(lossy.plc_blocks, lossy.lost_in_network) << c.name << ": at least one block per lost packet";
    EXPECT_LE(lossy.plc_blocks, 3 * lossy.lost_in_network) << c.name;
    EXPECT_EQ(lossy.late, 0) << c.name;
    const double lossy_lsd = LogSpectralDistance(speech, lossy, 100, 7000);
    EXPECT_GT(lossy_lsd, clean_lsd) << c.name;
    EXPECT_LT(lossy_lsd, c.lossy_lsd) << c.name;
    std::printf("%s: LSD clean %.2f dB, 5 %% loss %.2f dB\n", c.name, clean_lsd, lossy_lsd);
  }
}

// Opus's in-band FEC at 16 and 48 kHz: at 10 % loss the jitter buffer
// decodes most lost frames from the next packet's redundancy, so far fewer
// blocks are concealed and the speech is closer to what was sent.
TEST_F(JitterLabTest, OpusFecLowersConcealmentAndDistance) {
  const std::vector<int16_t> speech = Speech(20);
  for (Codec codec : {Codec::kOpus, Codec::kOpusFb}) {
    NetworkConfig network;
    network.seed = 11;
    network.loss = LossModel::kBernoulli;
    network.loss_rate = 0.10;
    const RunResult plain= RunSpeech(speech, codec, network);
    network.opus_fec = true;
    const RunResult fec= RunSpeech(speech, codec, network);
    ASSERT_EQ(plain.lost_in_network, fec.lost_in_network) << "the same losses";
    ASSERT_GT(plain.lost_in_network, 50);
    EXPECT_LT(fec.plc_blocks * 3, plain.plc_blocks) << ClockRate(codec);
    const double lsd_plain = LogSpectralDistance(speech, plain, 100, 7000);
    const double lsd_fec = LogSpectralDistance(speech, fec, 100, 7000);
    EXPECT_LT(lsd_fec, lsd_plain) << ClockRate(codec);
    std::printf("Opus %d Hz, 10 %% loss: concealed blocks %d -> %d with FEC, LSD %.2f -> %.2f dB\n",
                ClockRate(codec), plain.plc_blocks, fec.plc_blocks, lsd_plain, lsd_fec);
  }
}

// The distance per network condition (L16, so the codec adds nothing):
// it grows with the loss and stays under guard bounds a little above what
// the conditions give.
TEST_F(JitterLabTest, LogSpectralDistancePerCondition) {
  struct Case {
    const char* name;
    LossModel loss;
    double loss_rate;
    JitterModel jitter;
    double jitter_ms;
    double bound;
  } cases[] = {{"clean", LossModel::kNone, 0, JitterModel::kNone, 0, 0.1},
               {"normal jitter 30 ms", LossModel::kNone, 0, JitterModel::kNormal, 30, 1.0},
               {"Bernoulli 5 %", LossModel::kBernoulli, 0.05, JitterModel::kNone, 0, 1.6},
               {"Bernoulli 10 %", LossModel::kBernoulli, 0.10, JitterModel::kNone, 0, 3.3},
               {"Gilbert-Elliott 10 %", LossModel::kGilbertElliott, 0.10, JitterModel::kNone, 0, 3.5},
               {"Pareto jitter 20 ms, 5 % loss", LossModel::kBernoulli, 0.05, JitterModel::kPareto, 20,
                3.2}};
  const std::vector<int16_t> speech = Speech(15);
  double previous_loss_lsd = 0;
  for (const Case& c : cases) {
    NetworkConfig network;
    network.seed = 5;
    network.loss = c.loss;
    network.loss_rate = c.loss_rate;
    network.jitter = c.jitter;
    network.jitter_ms = c.jitter_ms;
    const RunResult run= RunSpeech(speech, Codec::kL16, network);
    const double lsd = LogSpectralDistance(speech, run, 100, 7000);
    std::printf("%s: LSD %.2f dB, concealed blocks %d, late %d\n", c.name, lsd, run.plc_blocks, run.late);
    EXPECT_GE(lsd, 0.0) << c.name;
    EXPECT_LT(lsd, c.bound) << c.name;
    if (c.loss == LossModel::kBernoulli && c.jitter == JitterModel::kNone) {
      EXPECT_GT(lsd, previous_loss_lsd) << c.name << ": more loss, more distance";
      previous_loss_lsd = lsd;
    }
  }
}

// The sender restarts under a new SSRC with sequence numbers and
// timestamps far ahead: the receiver follows at once, plays every packet of
// the new stream and keeps its delay.
TEST_F(JitterLabTest, SsrcChangeIsFollowed) {
  const double seconds = 16;
  const std::vector<int16_t> speech = Speech(seconds);
  NetworkConfig network;
  network.seed = 2;
  network.ssrc_change_s = 8;
  const std::vector<TracePacket> trace = MakeTrace(speech, Codec::kL16, network);
  ASSERT_NE(trace.front().ssrc, trace.back().ssrc);
  const RunResult run = RunReceiver(trace, Codec::kL16, seconds * 1000);
  // The new stream flushes what the old one still had buffered (its last
  // packet or two); nothing else goes unplayed.
  EXPECT_LE(run.late, 2);
  // Concealment only around the change.
  int plc_before = 0, plc_after = 0;
  for (size_t b = 0; b < run.output_types.size(); ++b) {
    const bool concealed = run.output_types[b] == KovraRTC::AudioFrame::kPLC ||
                           run.output_types[b] == KovraRTC::AudioFrame::kPLCCNG;
    if (b > 100 && b < 780) plc_before += concealed;
    if (b >= 900) plc_after += concealed;
  }
  EXPECT_EQ(plc_before, 0);
  EXPECT_EQ(plc_after, 0);
  // The new stream plays at about the old delay: the sender time of each
  // block follows its playout time.
  double before = 0, after = 0;
  int n_before = 0, n_after = 0;
  for (size_t b = 0; b < run.block_source_ms.size(); ++b) {
    if (std::isnan(run.block_source_ms[b])) continue;
    const double delay = b * 10.0 - run.block_source_ms[b];
    if (b > 300 && b < 780) before += delay, ++n_before;
    if (b > 1000 && b < 1500) after += delay, ++n_after;
  }
  ASSERT_GT(n_before, 100);
  ASSERT_GT(n_after, 100);
  EXPECT_NEAR(after / n_after, before / n_before, 40.0);
  // And what plays after the change is the speech sent after it.
  const double lsd = LogSpectralDistance(speech, run, 100, 7000);
  EXPECT_LT(lsd, 1.0);
}

// The shorten and lengthen rates the jitter buffer reports against what
// the playout did: with the sender's clock off by a few per cent the
// receiver must play that much more (or less) audio than real time, and
// the audio each 10 ms block advances by tells how much it did.
TEST_F(JitterLabTest, StretchRatesFollowThePlayout) {
  const double seconds = 30;
  for (double ppm : {20000.0, -20000.0}) {
    NetworkConfig network;
    network.seed = 9;
    network.jitter = JitterModel::kNormal;
    network.jitter_ms = 10;
    network.drift_ppm = ppm;
    const RunResult run = RunReceiver(MakeTrace(Speech(seconds), Codec::kL16, network), Codec::kL16,
                                      seconds * 1000);
    // Audio time of each block's first sample: the sender's clock.
    double first = std::nan(""), last = 0, played = 0;
    int concealed = 0;
    // From 3 s on, and only while packets come (a fast sender's 30 s of
    // speech are all sent before 30 s have passed).
    for (size_t b = 300; b < std::min<size_t>(run.block_source_ms.size(), 2800); ++b) {
      if (std::isnan(run.block_source_ms[b])) continue;
      const double audio = run.block_source_ms[b] * (1.0 + ppm * 1e-6);
      if (std::isnan(first)) {
        first = audio;
      } else {
        played += 10.0;
      }
      last = audio;
      const int type = run.output_types[b];
      concealed += type == KovraRTC::AudioFrame::kPLC || type == KovraRTC::AudioFrame::kPLCCNG;
    }
    ASSERT_GT(played, 20000.0);
    // Stretching, not concealment, absorbs the drift (a slow sender's
    // buffer may run dry for a block or two).
    EXPECT_LE(concealed, 3) << ppm;
    const double net = (last - first - played) / played;  // > 0: shortened
    const double reported = run.accelerate_rate - run.preemptive_rate;
    std::printf("%+.0f ppm: played %.3f %% more audio than time, reported shorten %.3f %% lengthen %.3f %%\n",
                ppm, 100 * net, 100 * run.accelerate_rate, 100 * run.preemptive_rate);
    EXPECT_NEAR(net, ppm * 1e-6, 0.002) << ppm;
    // Within one percentage point, the one that does the work and the net.
    EXPECT_NEAR(reported, net, 0.01) << ppm;
    EXPECT_NEAR(ppm > 0 ? run.accelerate_rate : run.preemptive_rate, std::fabs(net), 0.01) << ppm;
    EXPECT_LT(ppm > 0 ? run.preemptive_rate : run.accelerate_rate, 0.005) << ppm;
  }
}

// Mean and 95th-percentile delay against late loss as the jitter grows,
// beside speexdsp's curve (its late-rate setting swept) on the same
// arrivals. On normal jitter the delay rises with the jitter while the
// late loss stays small; on Pareto jitter (long tails) we play earlier than
// speexdsp at a higher late loss, which stays bounded.
TEST_F(JitterLabTest, DelayCurves) {
  struct Point {
    JitterModel model;
    double jitter_ms;
  } points[] = {{JitterModel::kNormal, 10}, {JitterModel::kNormal, 20}, {JitterModel::kNormal, 30},
                {JitterModel::kNormal, 50}, {JitterModel::kNormal, 80}, {JitterModel::kPareto, 10},
                {JitterModel::kPareto, 20}, {JitterModel::kPareto, 40}};
  const double seconds = 60;
  const std::vector<int16_t> speech = Speech(seconds);
  double previous_mean = 0;
  for (const Point& p : points) {
    NetworkConfig network;
    network.seed = 21;
    network.jitter = p.model;
    network.jitter_ms = p.jitter_ms;
    network.base_delay_ms = 80;
    const std::vector<TracePacket> trace = MakeTrace(speech, Codec::kL16, network);
    const RunResult ours = RunReceiver(trace, Codec::kL16, seconds * 1000);
    const double late = static_cast<double>(ours.late) / ours.sent;
    const char* name = p.model == JitterModel::kNormal ? "normal" : "Pareto";
    std::printf("%s %.0f ms: ours mean %.1f ms, p95 %.1f ms, late %.2f %%; speexdsp", name, p.jitter_ms,
                ours.MeanDelay(), ours.PercentileDelay(0.95), 100 * late);
    for (int max_late : {1, 5, 20}) {
      const SpeexRun speex = RunSpeex(trace, seconds * 1000, max_late);
      std::printf(" [%d %%: %.1f ms, late %.2f %%]", max_late, speex.mean_delay_ms,
                  100.0 * speex.late / ours.sent);
    }
    std::printf("\n");
    EXPECT_GE(ours.PercentileDelay(0.95), ours.MeanDelay()) << name << " " << p.jitter_ms;
    EXPECT_GT(ours.MeanDelay(), network.base_delay_ms) << name << " " << p.jitter_ms;
    // Normal jitter: the late loss stays near the 1 % mark; Pareto's long
    // tail costs more late loss (the target follows the bulk of the
    // arrivals, not the tail) but stays bounded.
    EXPECT_LE(late, p.model == JitterModel::kNormal ? 0.015 : 0.05) << name << " " << p.jitter_ms;
    if (p.model == JitterModel::kNormal) {
      EXPECT_GE(ours.MeanDelay(), previous_mean - 5.0) << "the delay follows the jitter, " << p.jitter_ms;
      previous_mean = ours.MeanDelay();
    }
  }
}

}  // namespace
}  // namespace jitter_lab
}  // namespace kovra
