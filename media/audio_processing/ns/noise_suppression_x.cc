/*
 * Wraps the fixed-point core in a C-style interface that checks for null instances and manages the
 * instance's memory. Create allocates, Init must succeed before Process will accept a block, and
 * Free releases the FFT object together with the instance. The getters read state that the last
 * processed block left behind.
 */
#include "media/audio_processing/ns/noise_suppression_x.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "media/audio_processing/ns/nsx_core.h"
#include "media/base/signal_processing/signal_processing.h"

using kovra_nsx::NsxCore;

int KovraRtcNsx_Create(NsxHandle** nsx_inst) {
  if (nsx_inst == nullptr) return -1;
  // Zeroed memory matters: KovraRtcNsx_InitCore frees a non-null real_fft, so a fresh instance
  // must hold null.
  NsxCore* self = static_cast<NsxCore*>(std::calloc(1, sizeof(NsxCore)));
  *nsx_inst = self;
  if (self == nullptr) return -1;
  KovraRtcSpl_Init();
  self->init_flag = 0;
  self->real_fft = nullptr;
  return 0;
}

int KovraRtcNsx_Free(NsxHandle* nsx_inst) {
  if (nsx_inst == nullptr) return 0;
  if (nsx_inst->real_fft) KovraRtcSpl_FreeRealFFT(nsx_inst->real_fft);
  std::free(nsx_inst);
  return 0;
}

int KovraRtcNsx_Init(NsxHandle* nsx_inst, uint32_t fs) {
  return KovraRtcNsx_InitCore(nsx_inst, fs);
}

int KovraRtcNsx_set_policy(NsxHandle* nsx_inst, int mode) {
  if (nsx_inst == nullptr) return -1;
  return KovraRtcNsx_set_policy_core(nsx_inst, mode);
}

int KovraRtcNsx_Process(NsxHandle* nsx_inst, const int16_t* speech_frame,
                        const int16_t* speech_frame_hb, int16_t* out_frame,
                        int16_t* out_frame_hb, int, int, int use_configured_policy) {
  if (nsx_inst == nullptr || speech_frame == nullptr || out_frame == nullptr) return -1;
  return KovraRtcNsx_ProcessCore(nsx_inst, speech_frame, speech_frame_hb, out_frame,
                                 out_frame_hb, use_configured_policy);
}

const uint32_t* KovraRtcNsx_noise_estimate(const NsxHandle* nsx_inst, int* q) {
  if (nsx_inst == nullptr || !nsx_inst->init_flag) {
    if (q) *q = 11;
    return nullptr;
  }
  // The 11 extra fractional bits belong to prev_noise_u32: with prev_q_noise = 0, a stored 2048
  // means 1.0. The returned pointer leads into the instance, so a later block overwrites its
  // contents.
  if (q) *q = nsx_inst->prev_q_noise + 11;
  return nsx_inst->prev_noise_u32;
}

int KovraRtcNsx_num_freq() { return 129; }

float KovraRtcNsx_signal2noise_ratio(const NsxHandle* nsx_inst) {
  return nsx_inst ? nsx_inst->snr : 31.0f;
}

float KovraRtcNsx_background_noise(const NsxHandle* nsx_inst) {
  return nsx_inst ? nsx_inst->background : 1.0f;
}

int KovraRtcNsx_set_upper_band_mode(NsxHandle* nsx_inst, int mode) {
  if (nsx_inst == nullptr || mode < 0 || mode > 2) return -1;
  nsx_inst->upper_band_mode = mode;
  return 0;
}
