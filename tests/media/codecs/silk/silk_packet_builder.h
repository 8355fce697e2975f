// Test helper: builds SILK payloads from chosen or random frame indices and
// pulses through the real parameter writer and range encoder.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "media/codecs/silk/silk_code_params.h"
#include "media/codecs/silk/silk_range_coder.h"
#include "media/codecs/silk/silk_tables.h"

namespace silk_test {

struct Frame {
  SKP_Silk_frame_indices idx;
  std::vector<int8_t> pulses;
};

inline int CdfSymbols(const uint16_t* cdf) {
  int n = 0;
  while (cdf[n + 1] != 65535) n++;
  return n + 1;
}

// Random indices valid for the rate; pulse magnitudes up to max_pulse.
inline Frame RandomFrame(std::mt19937& rng, int fs_kHz, bool first, int max_pulse, int sigtype = -1) {
  Frame f{};
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  f.idx.sigtype = sigtype >= 0 ? sigtype : pick(2);
  f.idx.QuantOffsetType = pick(2);
  f.idx.GainsIndices[0] = first ? pick(64) : pick(45);
  for (int k = 1; k < 4; k++) f.idx.GainsIndices[k] = pick(45);
  const SKP_Silk_NLSF_CB_struct* cb = SKP_Silk_NLSF_codebook(fs_kHz, f.idx.sigtype);
  for (int s = 0; s < cb->nStages; s++) f.idx.NLSFIndices[s] = pick(cb->CBStages[s].nVectors);
  f.idx.NLSFInterpCoef_Q2 = pick(5);
  if (f.idx.sigtype == 0) {
    f.idx.lagIndex = pick(16 * fs_kHz);
    f.idx.contourIndex = pick(fs_kHz == 8 ? 11 : 34);
    f.idx.PERIndex = pick(3);
    const int sizes[3] = {10, 20, 40};
    for (int k = 0; k < 4; k++) f.idx.LTPIndex[k] = pick(sizes[f.idx.PERIndex]);
    f.idx.LTP_scaleIndex = pick(3);
  }
  f.idx.Seed = pick(4);
  f.idx.vadFlag = pick(2);
  f.pulses.resize(20 * fs_kHz);
  for (auto& p : f.pulses) {
    const int r = pick(100);
    int mag = r < 60 ? 0 : r < 85 ? 1 : r < 95 ? 2 + pick(3) : pick(max_pulse + 1);
    p = static_cast<int8_t>(pick(2) ? mag : -mag);
  }
  return f;
}

// One payload of the frames (terminators 1 between them, `last_term` at
// the end), with `extra` bytes appended after the coded data.
inline std::vector<uint8_t> BuildPayload(std::vector<Frame>& frames, int fs_kHz, int last_term = 0,
                                         const std::vector<uint8_t>& extra = {}) {
  SKP_Silk_range_coder_state rc;
  SKP_Silk_range_enc_init(&rc);
  int typeOffsetPrev = 0;
  for (size_t i = 0; i < frames.size(); i++) {
    SKP_Silk_encode_parameters(&rc, &frames[i].idx, fs_kHz, i == 0, &typeOffsetPrev,
                               frames[i].pulses.data());
    SKP_Silk_range_encoder(&rc, i + 1 < frames.size() ? 1 : last_term,
                           SKP_Silk_FrameTermination_CDF);
  }
  int nBytes = 0;
  SKP_Silk_range_coder_get_length(&rc, &nBytes);
  SKP_Silk_range_enc_wrap_up(&rc);
  std::vector<uint8_t> out(rc.buffer, rc.buffer + nBytes);
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// A payload of one quiet frame: unvoiced, low gain, few pulses.
inline std::vector<uint8_t> SimplePayload(int fs_kHz, uint32_t seed = 1, int vad = 1, int term = 0,
                                          const std::vector<uint8_t>& extra = {}) {
  std::mt19937 rng(seed);
  std::vector<Frame> fr{RandomFrame(rng, fs_kHz, true, 3)};
  fr[0].idx.vadFlag = vad;
  fr[0].idx.GainsIndices[0] = 20;
  return BuildPayload(fr, fs_kHz, term, extra);
}

}  // namespace silk_test
