#include "media/audio_coding/jitter_buffer/playout/dsp_helper.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "media/base/signal_processing/signal_processing.h"

namespace KovraRTC {

const int16_t DspHelper::kDownsample8kHzTbl[3] = {1229, 1638, 1229};
const int16_t DspHelper::kDownsample16kHzTbl[5] = {614, 819, 1229, 819, 614};
const int16_t DspHelper::kDownsample32kHzTbl[7] = {584, 512, 625, 667, 625, 512, 584};
const int16_t DspHelper::kDownsample48kHzTbl[7] = {1019, 390, 427, 440, 427, 390, 1019};

const int16_t DspHelper::kParabolaCoefficients[17][3] = {
    {120, 32, 64},   {140, 44, 75},   {150, 50, 80},   {160, 57, 85},   {180, 72, 96},
    {200, 89, 107},  {210, 98, 112},  {220, 108, 117}, {240, 128, 128}, {260, 150, 139},
    {270, 162, 144}, {280, 174, 149}, {300, 200, 160}, {320, 228, 171}, {330, 242, 176},
    {340, 257, 181}, {360, 288, 192}};

int DspHelper::RampSignal(const int16_t* input, size_t length, int factor, int increment,
                          int16_t* output) {
  int factor_q20 = (factor << 6) + 32;
  for (size_t i = 0; i < length; ++i) {
    output[i] = static_cast<int16_t>((factor * input[i] + 8192) >> 14);
    factor_q20 = std::max(factor_q20 + increment, 0);
    factor = std::min(factor_q20 >> 6, 16384);
  }
  return factor;
}

int DspHelper::RampSignal(int16_t* signal, size_t length, int factor, int increment) {
  return RampSignal(signal, length, factor, increment, signal);
}

void DspHelper::PeakDetection(int16_t* data, int data_length, int num_peaks, int fs_mult,
                              int* peak_index, int16_t* peak_value) {
  // With one peak the fit may read data[data_length]: the caller keeps it.
  const int search_length = num_peaks == 1 ? data_length : data_length - 1;
  if (search_length <= 0) return;
  for (int i = 0; i < num_peaks; ++i) {
    int index = 0;
    for (int j = 1; j < search_length; ++j)
      if (data[j] > data[index]) index = j;
    peak_index[i] = index;
    if (index == 0) {
      // Checked first: a fit at index 0 would read before the data.
      peak_value[i] = data[0];
      peak_index[i] = 0;
    } else if (index != search_length - 1) {
      ParabolicFit(&data[index - 1], fs_mult, &peak_index[i], &peak_value[i]);
    } else if (data[index] > data[index + 1]) {
      ParabolicFit(&data[index - 1], fs_mult, &peak_index[i], &peak_value[i]);
    } else {
      peak_value[i] = static_cast<int16_t>((data[index] + data[index + 1]) >> 1);
      peak_index[i] = (index * 2 + 1) * fs_mult;
    }
    if (i != num_peaks - 1) {
      const int min_index = std::max(0, index - 2);
      const int max_index = std::min(search_length, index + 2);
      for (int k = min_index; k <= max_index; ++k) data[k] = 0;
    }
  }
}

void DspHelper::ParabolicFit(int16_t* signal_points, int fs_mult, int* peak_index,
                             int16_t* peak_value) {
  uint16_t fit_index[13];
  if (fs_mult == 1) {
    fit_index[0] = 0; fit_index[1] = 8; fit_index[2] = 16;
  } else if (fs_mult == 2) {
    fit_index[0] = 0; fit_index[1] = 4; fit_index[2] = 8; fit_index[3] = 12; fit_index[4] = 16;
  } else if (fs_mult == 4) {
    for (int i = 0; i < 9; ++i) fit_index[i] = static_cast<uint16_t>(2 * i);
  } else {
    const uint16_t idx[13] = {0, 1, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15, 16};
    for (int i = 0; i < 13; ++i) fit_index[i] = idx[i];
    fs_mult = 6;
  }
  const int p0 = signal_points[0], p1 = signal_points[1], p2 = signal_points[2];
  const int num = -3 * p0 + 4 * p1 - p2;
  const int den = p0 - 2 * p1 + p2;
  const int temp = num * 120;
  const int stp = kParabolaCoefficients[fit_index[fs_mult]][0] -
                  kParabolaCoefficients[fit_index[fs_mult - 1]][0];
  const int strt = (kParabolaCoefficients[fit_index[fs_mult]][0] +
                    kParabolaCoefficients[fit_index[fs_mult - 1]][0]) / 2;
  if (temp < -den * strt) {
    int lmt = strt - stp;
    int flag = 1;
    while (flag != fs_mult && temp <= -den * lmt) {
      lmt -= stp;
      flag++;
    }
    const int16_t* row = kParabolaCoefficients[fit_index[fs_mult - flag]];
    *peak_value = static_cast<int16_t>((den * row[1] + num * row[2] + p0 * 256) / 256);
    *peak_index = *peak_index * 2 * fs_mult - flag;
  } else if (temp > -den * (strt + stp)) {
    int lmt = strt + 2 * stp;
    int flag = 1;
    while (flag != fs_mult && temp >= -den * lmt) {
      lmt += stp;
      flag++;
    }
    const int16_t* row = kParabolaCoefficients[fit_index[fs_mult + flag]];
    *peak_value = static_cast<int16_t>((den * row[1] + num * row[2] + p0 * 256) / 256);
    *peak_index = *peak_index * 2 * fs_mult + flag;
  } else {
    *peak_value = static_cast<int16_t>(p1);
    *peak_index = *peak_index * 2 * fs_mult;
  }
}

int DspHelper::MinDistortion(const int16_t* signal, int min_lag, int max_lag, int length,
                             int32_t* distortion_value) {
  int best_index = -1;
  int32_t min_distortion = INT_MAX;
  for (int i = min_lag; i <= max_lag; ++i) {
    int32_t sum_diff = 0;
    const int16_t* data1 = signal;
    const int16_t* data2 = signal - i;
    for (int j = 0; j < length; ++j) sum_diff += std::abs(data1[j] - data2[j]);
    if (sum_diff < min_distortion) {
      min_distortion = sum_diff;
      best_index = i;
    }
  }
  *distortion_value = min_distortion;
  return best_index;
}

void DspHelper::CrossFade(const int16_t* input1, const int16_t* input2, size_t length,
                          int16_t* mix_factor, int16_t factor_decrement, int16_t* output) {
  int16_t factor = *mix_factor;
  int16_t complement_factor = static_cast<int16_t>(16384 - factor);
  for (size_t i = 0; i < length; ++i) {
    output[i] = static_cast<int16_t>(
        (factor * input1[i] + complement_factor * input2[i] + 8192) >> 14);
    factor = static_cast<int16_t>(factor - factor_decrement);
    complement_factor = static_cast<int16_t>(complement_factor + factor_decrement);
  }
  *mix_factor = factor;
}

void DspHelper::UnmuteSignal(const int16_t* input, size_t length, int16_t* factor,
                             int16_t increment, int16_t* output) {
  uint16_t factor_16b = static_cast<uint16_t>(*factor);
  int32_t factor_32b = (static_cast<int32_t>(factor_16b) << 6) + 32;
  for (size_t i = 0; i < length; ++i) {
    output[i] = static_cast<int16_t>((factor_16b * input[i] + 8192) >> 14);
    factor_32b = std::max(factor_32b + increment, 0);
    factor_16b = static_cast<uint16_t>(std::min(16384, factor_32b >> 6));
  }
  *factor = static_cast<int16_t>(factor_16b);
}

void DspHelper::MuteSignal(int16_t* signal, int16_t mute_slope, size_t length) {
  int32_t factor = (16384 << 6) + 32;
  for (size_t i = 0; i < length; ++i) {
    signal[i] = static_cast<int16_t>(((factor >> 6) * signal[i] + 8192) >> 14);
    factor = std::max(factor - mute_slope, 0);
  }
}

int DspHelper::DownsampleTo4kHz(const int16_t* input, size_t input_length, int output_length,
                                int input_rate_hz, bool compensate_delay, int16_t* output) {
  const int16_t* filter_coefficients;
  int filter_length;
  int factor;
  int filter_delay;
  switch (input_rate_hz) {
    case 8000:
      filter_length = 3; factor = 2; filter_coefficients = kDownsample8kHzTbl; filter_delay = 2;
      break;
    case 16000:
      filter_length = 5; factor = 4; filter_coefficients = kDownsample16kHzTbl; filter_delay = 3;
      break;
    case 32000:
      filter_length = 7; factor = 8; filter_coefficients = kDownsample32kHzTbl; filter_delay = 4;
      break;
    case 48000:
      filter_length = 7; factor = 12; filter_coefficients = kDownsample48kHzTbl; filter_delay = 4;
      break;
    default:
      return -1;
  }
  if (!compensate_delay) filter_delay = 0;
  if (input == nullptr || output == nullptr || output_length < 0 ||
      input_length < static_cast<size_t>(filter_length)) {
    return -1;
  }
  if (KovraRtcSpl_DownsampleFast == nullptr) KovraRtcSpl_Init();
  return KovraRtcSpl_DownsampleFast(&input[filter_length - 1],
                                    static_cast<int>(input_length) - (filter_length - 1),
                                    output, output_length, filter_coefficients, filter_length,
                                    factor, filter_delay);
}

}  // namespace KovraRTC
