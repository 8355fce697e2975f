/*
 * Checks the handle, initialisation mark, rate and frame length before the detector core runs,
 * then picks the routine for the rate. An instance must be initialised before a mode is set or
 * audio processed.
 */
#include "media/audio_processing/vad/vad.h"

#include <cstdlib>

#include "media/audio_processing/vad/vad_core.h"

namespace {
const int kValidRates[] = {8000, 16000, 32000, 48000};
// Must equal the value KovraRtcVad_InitCore stores in init_flag, or initialised handles would be
// refused.
const int kVadInitCheck = 42;
}  // namespace

VadInst* KovraRtcVad_Create() {
  auto* self = static_cast<VadInstT*>(std::calloc(1, sizeof(VadInstT)));
  if (self == nullptr) return nullptr;
  KovraRtcSpl_Init();
  self->init_flag = 0;
  return self;
}

void KovraRtcVad_Free(VadInst* handle) { std::free(handle); }

int KovraRtcVad_Init(VadInst* handle) {
  return KovraRtcVad_InitCore(handle);
}

int KovraRtcVad_set_mode(VadInst* handle, int mode) {
  if (handle == nullptr || handle->init_flag != kVadInitCheck) return -1;
  return KovraRtcVad_set_mode_core(handle, mode);
}

int KovraRtcVad_ValidRateAndFrameLength(int rate, size_t frame_length) {
  for (int valid : kValidRates) {
    if (valid != rate) continue;
    for (int ms = 10; ms <= 30; ms += 10) {
      // Lengths are samples per frame: 16000 / 1000 * 20 = 320 for 20 ms at 16 kHz.
      if (frame_length == static_cast<size_t>(rate / 1000 * ms)) return 0;
    }
    return -1;
  }
  return -1;
}

int KovraRtcVad_Process(VadInst* handle, int fs, const int16_t* audio_frame,
                        size_t frame_length) {
  if (handle == nullptr || audio_frame == nullptr) return -1;
  if (handle->init_flag != kVadInitCheck) return -1;
  if (KovraRtcVad_ValidRateAndFrameLength(fs, frame_length) != 0) return -1;
  int vad;
  if (fs == 48000)
    vad = KovraRtcVad_CalcVad48khz(handle, audio_frame, frame_length);
  else if (fs == 32000)
    vad = KovraRtcVad_CalcVad32khz(handle, audio_frame, frame_length);
  else if (fs == 16000)
    vad = KovraRtcVad_CalcVad16khz(handle, audio_frame, frame_length);
  else
    vad = KovraRtcVad_CalcVad8khz(handle, audio_frame, frame_length);
  // During hangover the core returns 2 plus the frames left, so larger positive values are folded
  // to 1 here.
  if (vad > 0) vad = 1;
  return vad;
}
