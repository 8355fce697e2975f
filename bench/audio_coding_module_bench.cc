// The audio coding module's send path per 10 ms of 48 kHz stereo input,
// beside the same work done without the module (the resampler alone plus
// the raw encoder wrapper on the converted frame) in the same run; the NACK
// list at its 500-entry limit; the analysis routines per 30 ms block.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "media/audio_coding/acm2/acm_codec_database.h"
#include "media/audio_coding/acm2/acm_generic_codec.h"
#include "media/audio_coding/acm2/acm_resampler.h"
#include "media/signal_analysis/lpc_analysis.h"
#include "media/signal_analysis/pitch_analysis_init.h"
#include "media/signal_analysis/pitch_filter.h"
#include "media/signal_analysis/pitch_parameters.h"
#include "media/signal_analysis/pre_filterbank.h"
#include "media/audio_coding/audio_coding_module.h"
#include "media/audio_coding/nack.h"
#include "media/audio_common/audio_frame.h"

namespace {

using namespace KovraRTC;

struct RowSpec {
  const char* name;
  int freq;
  int channels;
};

const RowSpec kRows[] = {{"L16", 16000, 1},  {"L16", 32000, 1},     {"G722", 16000, 1},
                         {"G722_2ch", 16000, 2}, {"OPUS", 16000, 1},  {"OPUSFB", 48000, 1},
                         {"AACLC", 48000, 1}, {"AACLC_2ch", 48000, 2}};

std::vector<int16_t> StereoSignal(int frames) {
  std::vector<int16_t> v(frames * 960);
  uint32_t seed = 7;
  for (int i = 0; i < frames * 480; i++) {
    seed = seed * 1103515245u + 12345u;
    const double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * i / 48000);
    const double s = env * (6000 * std::sin(2 * M_PI * 180.0 * i / 48000) +
                            2500 * std::sin(2 * M_PI * 1250.0 * i / 48000)) +
                     ((seed >> 16) & 0x3FF) - 512;
    v[2 * i] = static_cast<int16_t>(s);
    v[2 * i + 1] = static_cast<int16_t>(0.8 * s);
  }
  return v;
}

class NullTransport : public AudioPacketizationCallback {
 public:
  int32_t SendData(acm::FrameType, uint8_t, uint32_t, const uint8_t*, uint16_t len,
                   const acm::RTPFragmentationHeader*) override {
    bytes += len;
    return 0;
  }
  uint64_t bytes = 0;
};

// One 10 ms step of each path on the same input, alternating, so that a
// change of machine load hits both alike.
struct RawPath {
  bool Init(const CodecInst& codec) {
    channels = codec.channels;
    freq = codec.plfreq;
    enc.reset(acm2::ACMCodecDB::CreateCodecInstance(codec));
    acm2::KovraRtcACMCodecParams params;
    params.codec_inst = codec;
    params.enable_dtx = false;
    params.enable_vad = false;
    params.vad_mode = VADNormal;
    return enc && enc->InitEncoder(&params, true) >= 0;
  }
  // Down-mix for mono rows, the resampler, the wrapper's Add10MsData and
  // Encode: what the module does, without its bookkeeping.
  void Step(const int16_t* in) {
    int ch = 2;
    if (channels == 1) {
      for (int n = 0; n < 480; n++) mono[n] = static_cast<int16_t>((in[2 * n] + in[2 * n + 1]) >> 1);
      in = mono;
      ch = 1;
    }
    int samples = 480;
    const int16_t* data = in;
    if (freq != 48000) {
      samples = resampler.Resample10Msec(in, 48000, freq, ch, 3840, converted);
      data = converted;
    }
    enc->Add10MsData(ts, data, static_cast<uint16_t>(samples), static_cast<uint8_t>(ch));
    if (enc->HasFrameToEncode()) {
      int16_t len = 0;
      uint32_t t = 0;
      acm2::KovraRtcACMEncodingType type;
      benchmark::DoNotOptimize(enc->Encode(payload, &len, &t, &type));
    }
    ts += static_cast<uint32_t>(samples);
  }
  int channels = 1;
  int freq = 16000;
  std::unique_ptr<acm2::ACMGenericCodec> enc;
  acm2::ACMResampler resampler;
  int16_t mono[480];
  int16_t converted[3840];
  uint8_t payload[2 * 7680];
  uint32_t ts = 0;
};

void BM_ModuleVsRawSend(benchmark::State& state) {
  const RowSpec& row = kRows[state.range(0)];
  state.SetLabel(std::string(row.name) + "/" + std::to_string(row.freq));
  CodecInst codec;
  AudioCodingModule::Codec(row.name, &codec, row.freq, row.channels);
  std::unique_ptr<AudioCodingModule> acm(AudioCodingModule::Create(1));
  NullTransport transport;
  acm->RegisterTransportCallback(&transport);
  RawPath raw;
  if (acm->RegisterSendCodec(codec) != 0 || !raw.Init(codec)) {
    state.SkipWithError("registration failed");
    return;
  }
  const int kFrames = 100;
  std::vector<int16_t> pcm = StereoSignal(kFrames);
  // Frames built beforehand: the raw path reads its input in place.
  std::vector<std::unique_ptr<AudioFrame>> frames;
  for (int f = 0; f < kFrames; f++) {
    frames.emplace_back(new AudioFrame());
    frames.back()->UpdateFrame(0, 0, &pcm[f * 960], 480, 48000, AudioFrame::kNormalSpeech,
                               AudioFrame::kVadUnknown, 2);
  }
  uint32_t ts = 0;
  int i = 0;
  double module_s = 0, raw_s = 0;
  uint32_t order_seed = 12345;
  for (auto _ : state) {
    AudioFrame& frame = *frames[i % kFrames];
    frame.timestamp_ = ts;
    // Which path runs first is drawn at random (packets span several
    // steps), so neither always finds the other's data in the cache.
    order_seed = order_seed * 1103515245u + 12345u;
    const bool module_first = (order_seed >> 16) & 1;
    for (int k = 0; k < 2; k++) {
      const bool module_turn = (k == 0) == module_first;
      const auto t0 = std::chrono::steady_clock::now();
      if (module_turn) {
        acm->Add10MsData(frame);
        benchmark::DoNotOptimize(acm->Process());
      } else {
        raw.Step(frame.data_);
      }
      const double dt =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      (module_turn ? module_s : raw_s) += dt;
    }
    ts += 480;
    i++;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["module_us"] = module_s / n * 1e6;
  state.counters["raw_us"] = raw_s / n * 1e6;
  state.counters["overhead_us"] = (module_s - raw_s) / n * 1e6;
  state.counters["overhead_pct"] = raw_s > 0 ? 100.0 * (module_s - raw_s) / raw_s : 0;
}
BENCHMARK(BM_ModuleVsRawSend)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

// A receive pattern that keeps the list near its 500-entry limit: every
// packet jumps 101 ahead, with one playout update per packet.
void BM_NackUpdate500(benchmark::State& state) {
  std::unique_ptr<acm2::Nack> nack(acm2::Nack::Create(2));
  nack->UpdateSampleRate(16000);
  uint16_t seq = 0;
  uint32_t ts = 0;
  nack->UpdateLastReceivedPacket(seq, ts);
  nack->UpdateLastDecodedPacket(seq, ts);
  for (int i = 0; i < 10; i++) {
    seq = static_cast<uint16_t>(seq + 101);
    ts += 101 * 320;
    nack->UpdateLastReceivedPacket(seq, ts);
  }
  size_t listed = 0;
  for (auto _ : state) {
    seq = static_cast<uint16_t>(seq + 101);
    ts += 101 * 320;
    nack->UpdateLastReceivedPacket(seq, ts);
    // The same packet still playing: every entry's time to play moves.
    nack->UpdateLastDecodedPacket(0, 0);
    listed = nack->GetNackList(50).size();
    benchmark::DoNotOptimize(listed);
  }
  state.counters["entries"] = static_cast<double>(nack->NumElements());
}
BENCHMARK(BM_NackUpdate500)->Unit(benchmark::kMicrosecond);

// What the pitch-based detector runs of these routines per 30 ms block:
// the band split, two gain-derivative runs, the plain and lookahead
// pre-filters, three order-16 recursions and the subframe conversion.
void BM_AnalysisBlock(benchmark::State& state) {
  PreFilterBankState bank;
  PitchAnalysisState pitch;
  KovraRtcIsac_InitPreFilterbank(&bank);
  KovraRtcIsac_InitPitchAnalysis(&pitch);
  std::vector<float> in(480);
  for (int i = 0; i < 480; i++) in[i] = static_cast<float>(3000 * std::sin(0.07 * i) + 800 * std::sin(0.9 * i));
  float lo[240], hi[240];
  double lo_la[264], hi_la[240];
  double out[264], deriv[4][264];
  double r[17];
  for (int k = 0; k <= 16; k++) r[k] = 1e6 * std::pow(0.9, k) * std::cos(0.3 * k);
  double prev_gain = -2.0, prev_lag = 50.0;
  for (auto _ : state) {
    KovraRtcIsac_SplitAndFilterFloat(in.data(), lo, hi, lo_la, hi_la, &bank);
    lo_la[240] = 0;
    for (int k = 240; k < 264; k++) lo_la[k] = lo_la[k - 24];
    const double lags[4] = {80, 81, 82, 83};
    double gains[4] = {0.3, 0.3, 0.3, 0.3};
    KovraRtcIsac_PitchfilterPre_gains(lo_la, out, deriv, &pitch.whitened_filter, lags, gains);
    KovraRtcIsac_PitchfilterPre_gains(lo_la, out, deriv, &pitch.whitened_filter, lags, gains);
    KovraRtcIsac_PitchfilterPre(lo_la, out, &pitch.whitened_filter, lags, gains);
    KovraRtcIsac_PitchfilterPre_la(lo_la, out, &pitch.lookahead_filter, lags, gains);
    double a[17], k[16];
    for (int c = 0; c < 3; c++) benchmark::DoNotOptimize(KovraRtcIsac_LevDurb(a, k, r, 16));
    double lag_in[4] = {80, 81, 82, 83}, log_gain[3], hz[3];
    GetSubframesPitchParameters(8000, gains, lag_in, 4, 3, &prev_gain, &prev_lag, log_gain, hz);
    benchmark::DoNotOptimize(hz[0]);
  }
}
BENCHMARK(BM_AnalysisBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
