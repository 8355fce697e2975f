// C-style interface of the fixed-point noise suppressor (one instance per
// channel). Functions return 0 on success and -1 on failure.
#pragma once

#include <cstdint>

namespace kovra_nsx {
struct NsxCore;
}
typedef kovra_nsx::NsxCore NsxHandle;

int KovraRtcNsx_Create(NsxHandle** nsx_inst);
int KovraRtcNsx_Free(NsxHandle* nsx_inst);
// fs: 8000, 16000, 32000 or 48000.
int KovraRtcNsx_Init(NsxHandle* nsx_inst, uint32_t fs);
// mode 0..3: mild, medium, aggressive, very aggressive.
int KovraRtcNsx_set_policy(NsxHandle* nsx_inst, int mode);
// One 10 ms block; the two unnamed ints are unused. input and output may be
// the same buffer; the upper pointers carry the 8-16 kHz band at 32 kHz.
int KovraRtcNsx_Process(NsxHandle* nsx_inst, const int16_t* speech_frame,
                        const int16_t* speech_frame_hb, int16_t* out_frame,
                        int16_t* out_frame_hb, int, int, int use_configured_policy);
// Previous-noise array (bin count entries) in Q(*q); null with q = 11 when
// the instance is null or uninitialised.
const uint32_t* KovraRtcNsx_noise_estimate(const NsxHandle* nsx_inst, int* q);
int KovraRtcNsx_num_freq();
float KovraRtcNsx_signal2noise_ratio(const NsxHandle* nsx_inst);
float KovraRtcNsx_background_noise(const NsxHandle* nsx_inst);
// Upper-band stage handling at 32 kHz (kovra_nsx::NsxUpperBandMode); lets
// the module keep both bands on the same delay when two suppressors run.
int KovraRtcNsx_set_upper_band_mode(NsxHandle* nsx_inst, int mode);
