// Quadrature mirror filter bank: splits a 32 kHz frame of 320 samples into
// a low and a high band of 160 samples each and merges them back. Each band
// pair is built from two chains of three allpass sections; analysis
// followed by synthesis gives the input delayed through an allpass.
#include "media/base/signal_processing/signal_processing.h"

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

// The three sections of one chain, run sample by sample. Same arithmetic
// and states as KovraRtcSpl_AllPassQMF, but the three recurrences (and the
// two chains a band pair runs) overlap in the pipeline instead of each
// waiting for the previous section's whole block.
namespace {

struct AllpassChain {
  AllpassChain(const uint16_t* coefficients, int32_t* state)
      : c0(coefficients[0]), c1(coefficients[1]), c2(coefficients[2]), s(state),
        in0(state[0]), out0(state[1]), in1(state[2]), out1(state[3]), in2(state[4]),
        out2(state[5]) {}
  ~AllpassChain() {
    s[0] = in0;
    s[1] = out0;
    s[2] = in1;
    s[3] = out1;
    s[4] = in2;
    s[5] = out2;
  }
  int32_t Step(int32_t x) {
    const int32_t y0 = KovraRtcSpl_MulAccumQ16(c0, KovraRtcSpl_SubSatW32(x, out0), in0);
    in0 = x;
    out0 = y0;
    const int32_t y1 = KovraRtcSpl_MulAccumQ16(c1, KovraRtcSpl_SubSatW32(y0, out1), in1);
    in1 = y0;
    out1 = y1;
    const int32_t y2 = KovraRtcSpl_MulAccumQ16(c2, KovraRtcSpl_SubSatW32(y1, out2), in2);
    in2 = y1;
    out2 = y2;
    return y2;
  }
  const uint16_t c0, c1, c2;
  int32_t* const s;
  int32_t in0, out0, in1, out1, in2, out2;
};

}  // namespace

void KovraRtcSpl_AnalysisQMF(const int16_t* in_data, int16_t* low_band,
                             int16_t* high_band, int32_t* filter_state1,
                             int32_t* filter_state2) {
  AllpassChain odd(KovraRtcSpl_kAllPassFilter1, filter_state1);
  AllpassChain even(KovraRtcSpl_kAllPassFilter2, filter_state2);
  for (int i = 0; i < kBandLength; ++i) {
    const int32_t filter1 = odd.Step((int32_t)in_data[2 * i + 1] * 1024);  // Q10
    const int32_t filter2 = even.Step((int32_t)in_data[2 * i] * 1024);
    const int64_t sum = (int64_t)filter1 + filter2 + 1024;
    const int64_t diff = (int64_t)filter1 - filter2 + 1024;
    low_band[i] = KovraRtcSpl_SatW32ToW16(KovraRtcSpl_SatW64ToW32(sum >> 11));
    high_band[i] = KovraRtcSpl_SatW32ToW16(KovraRtcSpl_SatW64ToW32(diff >> 11));
  }
}

void KovraRtcSpl_SynthesisQMF(const int16_t* low_band,
                              const int16_t* high_band, int16_t* out_data,
                              int32_t* filter_state1, int32_t* filter_state2) {
  AllpassChain sum_chain(KovraRtcSpl_kAllPassFilter2, filter_state1);
  AllpassChain diff_chain(KovraRtcSpl_kAllPassFilter1, filter_state2);
  for (int i = 0; i < kBandLength; ++i) {
    const int32_t low = low_band[i];
    const int32_t high = high_band[i];
    const int32_t filter1 = sum_chain.Step((low + high) * 1024);
    const int32_t filter2 = diff_chain.Step((low - high) * 1024);
    out_data[2 * i] = KovraRtcSpl_SatW32ToW16(
        KovraRtcSpl_SatW64ToW32(((int64_t)filter2 + 512) >> 10));
    out_data[2 * i + 1] = KovraRtcSpl_SatW32ToW16(
        KovraRtcSpl_SatW64ToW32(((int64_t)filter1 + 512) >> 10));
  }
}
