// Howling (acoustic feedback) and large-echo detection on the captured low
// band, aligned with the far end through a buffered far-end spectrum ring.
// The instance functions return 0 on success and -1 with an error code set.
#pragma once

#include <cstdint>

struct EdInst;
struct EdCore;

enum {
  kEdInitError = 12000,
  kEdUnsupportedError = 12001,
  kEdUninitializedError = 12002,
  kEdNullPointerError = 12003,
  kEdBadParameterError = 12004,
  kEdBadStreamParameterWarning = 12050,
};

struct EdConfig {
  int16_t mode;
  int16_t delay_logging;
};

int KovraRtcEd_Create(EdInst** handle);
int KovraRtcEd_Free(EdInst* handle);
int KovraRtcEd_Init(EdInst* handle, int sample_rate_hz, int device_rate_hz);
int KovraRtcEd_set_config(EdInst* handle, EdConfig config);
int KovraRtcEd_BufferFarend(EdInst* handle, const int16_t* farend, int16_t n);
int KovraRtcEd_Process(EdInst* handle, int16_t* low, int16_t* high, int16_t n,
                       int16_t stream_delay_ms, int flag, float voice_probability);
int KovraRtcEd_GetDelayMetrics(EdInst* handle, int* median, int* deviation, int* quality);
int KovraRtcEd_get_error_code(const EdInst* handle);
EdCore* KovraRtcEd_ed_core(EdInst* handle);
int KovraRtcEd_set_special_config(EdInst* handle, int magic_id, int routing_mode);
int KovraRtcEd_large_echo_probability(const EdInst* handle);
int KovraRtcEd_set_howling_control(EdInst* handle, int on);
// State x 1024 + suppressed frames since the last call (which clears them).
// Safe to call from a thread other than the capture thread.
int KovraRtcEd_howling_state(EdInst* handle);
// Writes the peak frequency; 1 when a report was pending (cleared), else 0.
int KovraRtcEd_howling_frequency(EdInst* handle, float* frequency_hz);
// Safe to call from threads other than the capture thread.
int KovraRtcEd_instant_howling_state(const EdInst* handle);
int KovraRtcEd_set_farend_howling(EdInst* handle, int state);

// Diagnostics for tests and tools.
float KovraRtcEd_gain(const EdInst* handle);
int KovraRtcEd_near_field(const EdInst* handle);
int KovraRtcEd_fullband_count(const EdInst* handle);
int KovraRtcEd_known_delay(const EdInst* handle);
int KovraRtcEd_filtered_delay(const EdInst* handle);
