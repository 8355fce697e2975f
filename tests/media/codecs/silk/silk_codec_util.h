// Helpers of the SILK codec tests: encoder and decoder holders, round trips
// of a signal, delay by cross-correlation and segmental SNR.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "media/codecs/silk/silk_decoder.h"
#include "media/codecs/silk/silk_encoder.h"
#include "tests/media/codecs/codec_test_util.h"
#include "tests/support/test_paths.h"

namespace silk_test {

// Builds the audio fixtures once per process and wraps the SDK's C calls in holders that own the
// codec's state memory. A test fills a control record with Settings, gives it to Enc, passes each
// payload to Dec and gathers the decoded samples in one growing signal. Delay then finds the shift
// that SegmentalSnr needs to line that signal up with its reference.
inline const std::string& Fixtures() {
  static const std::string dir = [] {
    std::string d = codec_test::MakeTempDir();
    // The result is cached in a static, so a failed set-up also stays empty for the whole process
    // and is not retried.
    if (d.empty()) return d;
    if (codec_test::Run(std::string("sh ") + KOVRA_SOURCE_DIR + "/tests/fixtures/audio/make_silk_fixtures.sh '" + d +
                        "'") != 0)
      return std::string();
    return d;
  }();
  return dir;
}

inline std::vector<int16_t> Fixture(const std::string& name) {
  // An empty result stands for a failed set-up, so tests assert that the fixture is not empty
  // before indexing it.
  if (Fixtures().empty()) return {};
  return codec_test::ReadS16(Fixtures() + "/" + name);
}

struct Enc {
  explicit Enc(SKP_SILK_SDK_EncControlStruct c) : ctrl(c) {
    int32_t size = 0;
    SKP_Silk_SDK_Get_Encoder_Size(&size);
    mem.resize(static_cast<size_t>(size));
    SKP_SILK_SDK_EncControlStruct status;
    SKP_Silk_SDK_InitEncoder(mem.data(), &status);
  }
  int Encode(const int16_t* in, int n, std::vector<uint8_t>* out, int16_t room = 1024, int16_t* primary = nullptr) {
    // At least one byte is allocated, so data() points at real storage even when room is 0 or
    // negative.
    out->assign(static_cast<size_t>(room > 0 ? room : 1), 0);
    // nBytes carries the capacity in and the written length out.
    int16_t nBytes = room;
    const int ret = SKP_Silk_SDK_Encode(mem.data(), &ctrl, in, n, out->data(), &nBytes, primary);
    // Success may still mean 0 bytes, for instance while a packet is being gathered or DTX
    // suppresses it.
    out->resize(ret == 0 || nBytes > 0 ? static_cast<size_t>(nBytes) : 0);
    return ret;
  }
  SKP_SILK_SDK_EncControlStruct ctrl;
  std::vector<uint8_t> mem;
};

struct Dec {
  explicit Dec(int32_t rate) {
    int32_t size = 0;
    SKP_Silk_SDK_Get_Decoder_Size(&size);
    mem.resize(static_cast<size_t>(size));
    SKP_Silk_SDK_InitDecoder(mem.data());
    ctrl.API_sampleRate = rate;
  }
  int Decode(const std::vector<uint8_t>& p, int lost, std::vector<int16_t>* out) {
    // 960 samples are 20 ms at 48 kHz.
    int16_t buf[960];
    int16_t n = 0;
    const int ret = SKP_Silk_SDK_Decode(mem.data(), &ctrl, lost, p.empty() ? nullptr : p.data(),
                                        static_cast<int32_t>(p.size()), buf, &n);
    // Samples are appended, so successive calls form one continuous signal; a caller wanting a
    // single frame clears the vector first.
    out->insert(out->end(), buf, buf + n);
    return ret;
  }
  SKP_SILK_SDK_DecControlStruct ctrl{};
  std::vector<uint8_t> mem;
};

inline SKP_SILK_SDK_EncControlStruct Settings(int rate, int maxInternal, int bitrate, int complexity,
                                               int packet_ms = 20, int fec = 0, int loss = 0, int dtx = 0) {
  SKP_SILK_SDK_EncControlStruct c{};
  c.inputRateHz = rate;
  c.maxInternalRateHz = maxInternal;
  // The division comes first and drops any fraction of a kHz: 16000 and 20 ms give 320, 11025
  // gives 220.
  c.packetSamples = rate / 1000 * packet_ms;
  c.bitRateBps = bitrate;
  c.lossPercent = loss;
  c.complexity = complexity;
  c.useInbandFec = fec;
  c.useDtx = dtx;
  return c;
}

// Second-order Butterworth high-pass (150 Hz) of the segmental SNR.
inline std::vector<double> HighPass150(const std::vector<int16_t>& x, int rate) {
  const double k = std::tan(M_PI * 150.0 / rate), n = 1 + std::sqrt(2.0) * k + k * k;
  const double b0 = 1 / n, b1 = -2 / n, b2 = 1 / n, a1 = 2 * (k * k - 1) / n, a2 = (1 - std::sqrt(2.0) * k + k * k) / n;
  std::vector<double> y(x.size());
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (size_t i = 0; i < x.size(); i++) {
    const double v = b0 * x[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x[i];
    y2 = y1;
    y1 = v;
    y[i] = v;
  }
  return y;
}

// Delay (samples) of out against ref, searched over 0 .. maxLag.
inline int Delay(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, int maxLag) {
  int best = 0;
  double bestC = -1e300;
  // Both signals must be at least maxLag samples long, as this subtraction is unsigned. Using the
  // same n for each lag keeps the sums comparable and out[i + lag] in range.
  const size_t n = std::min(ref.size(), out.size()) - maxLag;
  for (int lag = 0; lag <= maxLag; lag++) {
    double c = 0;
    for (size_t i = 0; i < n; i++) c += double(ref[i]) * out[i + lag];
    // The strict comparison keeps the smallest lag on a tie, so silence yields 0.
    if (c > bestC) {
      bestC = c;
      best = lag;
    }
  }
  return best;
}

// Mean segmental SNR over 20 ms segments, both signals high-passed at
// 150 Hz, segments quieter than -50 dBFS skipped, each clamped to -10..35 dB.
inline double SegmentalSnr(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, int delay, int rate) {
  const std::vector<double> r = HighPass150(ref, rate), o = HighPass150(out, rate);
  const size_t seg = static_cast<size_t>(rate / 50);
  // Energy of a whole segment at -50 dBFS: an amplitude of about 103.6, squared and times 320
  // samples at 16 kHz, is about 3.4 million.
  const double floor = seg * std::pow(32768.0 * std::pow(10.0, -50.0 / 20.0), 2);
  double sum = 0;
  int count = 0;
  for (size_t s = 0; s + seg + delay <= o.size() && s + seg <= r.size(); s += seg) {
    double sig = 0, err = 0;
    for (size_t i = 0; i < seg; i++) {
      const double a = r[s + i], b = o[s + i + delay];
      sig += a * a;
      err += (a - b) * (a - b);
    }
    if (sig < floor) continue;
    // The small term keeps the ratio finite for identical segments, which then clamp to 35 dB.
    double snr = 10 * std::log10(sig / (err + 1e-9));
    snr = std::fmax(-10.0, std::fmin(35.0, snr));
    sum += snr;
    count++;
  }
  // With no segment loud enough the result is -100, well below the clamp range, so it cannot pass
  // for a measured value.
  return count ? sum / count : -100;
}

}  // namespace silk_test
