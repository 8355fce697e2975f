// Internals of the voice activity detector: the instance record and the
// steps of one decision, one step per function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/base/signal_processing/signal_processing.h"

enum { kNumChannels = 6, kNumGaussians = 2, kTableSize = kNumChannels * kNumGaussians,
       kMinEnergy = 10 };

struct KovraRtcVadInst {
  int vad;  // last decision
  int32_t downsampling_filter_states[4];
  KovraRtcSpl_State48khzTo8khz state_48_to_8;
  int16_t noise_means[kTableSize];
  int16_t speech_means[kTableSize];
  int16_t noise_stds[kTableSize];
  int16_t speech_stds[kTableSize];
  int32_t frame_counter;
  int16_t over_hang;
  int16_t num_of_speech;
  int16_t index_vector[16 * kNumChannels];
  int16_t low_value_vector[16 * kNumChannels];
  int16_t mean_value[kNumChannels];
  int16_t upper_state[5];
  int16_t lower_state[5];
  int16_t hp_filter_state[4];
  int16_t over_hang_max_1[3];
  int16_t over_hang_max_2[3];
  int16_t individual[3];
  int16_t total[3];
  int init_flag;
};
typedef KovraRtcVadInst VadInstT;

int KovraRtcVad_InitCore(VadInstT* self);
int KovraRtcVad_set_mode_core(VadInstT* self, int mode);
int KovraRtcVad_CalcVad8khz(VadInstT* self, const int16_t* speech_frame, size_t frame_length);
int KovraRtcVad_CalcVad16khz(VadInstT* self, const int16_t* speech_frame, size_t frame_length);
int KovraRtcVad_CalcVad32khz(VadInstT* self, const int16_t* speech_frame, size_t frame_length);
int KovraRtcVad_CalcVad48khz(VadInstT* self, const int16_t* speech_frame, size_t frame_length);

// Filter bank: six log energies (Q4) of an 8 kHz frame of 80, 160 or 240
// samples; returns the total energy indicator.
int16_t KovraRtcVad_CalculateFeatures(VadInstT* self, const int16_t* data_in,
                                      size_t data_length, int16_t* features);
// Halves the rate with two all-pass branches; in_length is even.
void KovraRtcVad_Downsampling(const int16_t* signal_in, int16_t* signal_out,
                              int32_t* filter_state, size_t in_length);
// Smoothed minimum of the channel's recent feature values.
int16_t KovraRtcVad_FindMinimum(VadInstT* self, int16_t feature_value, int channel);
// Gaussian probability (Q20) of input (Q4) for mean and std (Q7); delta (Q11).
int32_t KovraRtcVad_GaussianProbability(int16_t input, int16_t mean, int16_t std,
                                        int16_t* delta);
