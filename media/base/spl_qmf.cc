// Quadrature mirror filter bank: splits a 32 kHz frame of 320 samples into
// a low and a high band of 160 samples each and merges them back. Each band
// pair is built from two chains of three allpass sections; analysis
// followed by synthesis gives the input delayed through an allpass.
#include "media/base/signal_processing.h"

namespace {

const int kBandLength = 160;

// One first-order allpass section y[n] = x[n-1] + c (x[n] - y[n-1]) over a
// block; state[0] is the previous input and state[1] the previous output.
void AllpassSection(const int32_t* in, int length, int32_t* out, uint16_t c,
                    int32_t* state) {
  int32_t diff = KovraRtcSpl_SubSatW32(in[0], state[1]);
  out[0] = KovraRtcSpl_MulAccumQ16(c, diff, state[0]);
  for (int k = 1; k < length; ++k) {
    diff = KovraRtcSpl_SubSatW32(in[k], out[k - 1]);
    out[k] = KovraRtcSpl_MulAccumQ16(c, diff, in[k - 1]);
  }
  state[0] = in[length - 1];
  state[1] = out[length - 1];
}

}  // namespace

void KovraRtcSpl_AllPassQMF(int32_t* in_data, int data_length,
                            int32_t* out_data,
                            const uint16_t* filter_coefficients,
                            int32_t* filter_state) {
  if (data_length <= 0) return;
  // Sections alternate between the two buffers: in -> out -> in -> out.
  AllpassSection(in_data, data_length, out_data, filter_coefficients[0],
                 filter_state);
  AllpassSection(out_data, data_length, in_data, filter_coefficients[1],
                 filter_state + 2);
  AllpassSection(in_data, data_length, out_data, filter_coefficients[2],
                 filter_state + 4);
}

void KovraRtcSpl_AnalysisQMF(const int16_t* in_data, int16_t* low_band,
                             int16_t* high_band, int32_t* filter_state1,
                             int32_t* filter_state2) {
  int32_t half_in1[kBandLength];
  int32_t half_in2[kBandLength];
  int32_t filter1[kBandLength];
  int32_t filter2[kBandLength];
  for (int i = 0; i < kBandLength; ++i) {
    half_in2[i] = (int32_t)in_data[2 * i] * 1024;      // even, Q10
    half_in1[i] = (int32_t)in_data[2 * i + 1] * 1024;  // odd, Q10
  }
  KovraRtcSpl_AllPassQMF(half_in1, kBandLength, filter1,
                         KovraRtcSpl_kAllPassFilter1, filter_state1);
  KovraRtcSpl_AllPassQMF(half_in2, kBandLength, filter2,
                         KovraRtcSpl_kAllPassFilter2, filter_state2);
  for (int i = 0; i < kBandLength; ++i) {
    const int64_t sum = (int64_t)filter1[i] + filter2[i] + 1024;
    const int64_t diff = (int64_t)filter1[i] - filter2[i] + 1024;
    low_band[i] = KovraRtcSpl_SatW32ToW16(KovraRtcSpl_SatW64ToW32(sum >> 11));
    high_band[i] = KovraRtcSpl_SatW32ToW16(KovraRtcSpl_SatW64ToW32(diff >> 11));
  }
}

void KovraRtcSpl_SynthesisQMF(const int16_t* low_band,
                              const int16_t* high_band, int16_t* out_data,
                              int32_t* filter_state1, int32_t* filter_state2) {
  int32_t half_in1[kBandLength];
  int32_t half_in2[kBandLength];
  int32_t filter1[kBandLength];
  int32_t filter2[kBandLength];
  for (int i = 0; i < kBandLength; ++i) {
    const int32_t low = low_band[i];
    const int32_t high = high_band[i];
    half_in1[i] = (low + high) * 1024;
    half_in2[i] = (low - high) * 1024;
  }
  KovraRtcSpl_AllPassQMF(half_in1, kBandLength, filter1,
                         KovraRtcSpl_kAllPassFilter2, filter_state1);
  KovraRtcSpl_AllPassQMF(half_in2, kBandLength, filter2,
                         KovraRtcSpl_kAllPassFilter1, filter_state2);
  for (int i = 0; i < kBandLength; ++i) {
    out_data[2 * i] = KovraRtcSpl_SatW32ToW16(
        KovraRtcSpl_SatW64ToW32(((int64_t)filter2[i] + 512) >> 10));
    out_data[2 * i + 1] = KovraRtcSpl_SatW32ToW16(
        KovraRtcSpl_SatW64ToW32(((int64_t)filter1[i] + 512) >> 10));
  }
}
