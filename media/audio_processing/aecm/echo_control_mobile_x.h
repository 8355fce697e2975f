// Instance interface of the mobile echo control (one instance per pair of
// capture and render channel): far-end buffering, the start-up that waits
// for a stable sound-card delay, configuration and error codes. Functions
// return 0, or -1 with the last error set (a null instance sets nothing).
#pragma once

#include <cstddef>
#include <cstdint>

enum {
  AECM_UNSPECIFIED_ERROR = 12000,
  AECM_UNSUPPORTED_FUNCTION_ERROR = 12001,
  AECM_UNINITIALIZED_ERROR = 12002,
  AECM_NULL_POINTER_ERROR = 12003,
  AECM_BAD_PARAMETER_ERROR = 12004,
  AECM_BAD_PARAMETER_WARNING = 12100,
};

struct AecmConfig {
  int16_t cngMode;     // 0 or 1
  int16_t echoMode;    // routing mode 0..4
  int16_t detectEcho;  // echo-presence detection 0 or 1
  int16_t magicId;
};

struct AecMobile;

int32_t KovraRtcAecm_Create(AecMobile** aecm_inst);
int32_t KovraRtcAecm_Free(AecMobile* aecm_inst);
// 8000, 16000, 32000 (48000 read as 32000).
int32_t KovraRtcAecm_Init(AecMobile* aecm_inst, int32_t sample_freq);
int32_t KovraRtcAecm_BufferFarend(AecMobile* aecm_inst, const int16_t* farend,
                                  int16_t nr_of_samples, const int16_t* farend_h, int debug);
// A delay outside 0..500 ms is clamped, the frame processed and -1 returned
// with the warning 12100.
int32_t KovraRtcAecm_Process(AecMobile* aecm_inst, const int16_t* nearend_noisy,
                             const int16_t* nearend_clean, int16_t* out, int16_t nr_of_samples,
                             int16_t ms_in_snd_card_buf, const int16_t* nearend_h, int16_t* out_h,
                             int debug);
int32_t KovraRtcAecm_set_config(AecMobile* aecm_inst, AecmConfig config);
int32_t KovraRtcAecm_get_echo_status(AecMobile* aecm_inst, int16_t* status);
int32_t KovraRtcAecm_get_db_suppressed(AecMobile* aecm_inst);
int32_t KovraRtcAecm_InitEchoPath(AecMobile* aecm_inst, const void* echo_path, size_t size_bytes);
int32_t KovraRtcAecm_GetEchoPath(AecMobile* aecm_inst, void* echo_path, size_t size_bytes);
size_t KovraRtcAecm_echo_path_size_bytes();
int32_t KovraRtcAecm_get_error_code(AecMobile* aecm_inst);

// For tests: start-up flag, far samples buffered and the stored delay.
int KovraRtcAecm_in_startup(const AecMobile* aecm_inst);
int KovraRtcAecm_far_samples_buffered(const AecMobile* aecm_inst);
int KovraRtcAecm_stored_delay(const AecMobile* aecm_inst);
int KovraRtcAecm_buffer_start_size(const AecMobile* aecm_inst);
