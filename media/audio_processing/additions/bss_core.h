// Two-microphone source separation core: direction of arrival from the
// phase-transform cross-correlation, a per-bin 2 x 2 unmixing filter
// adapted by natural-gradient ICA, and projection back onto microphone 0.
// Works at 16 kHz on 160-sample frames (256-point transform, 129 bins).
#pragma once

#include <cstdint>

struct BssInst;

// 0, or -1 when allocation fails.
int KovraRtcBss_Create(BssInst** handle);
// Rate ignored (the instance always runs at 16 kHz). 0; -1 null handle or
// the detector could not be created; -2 detector initialisation failed;
// -3 detector mode refused.
int KovraRtcBss_Init(BssInst* handle, int sample_rate_hz);
// Degrees, 0 to 180 inclusive; else -1.
int KovraRtcBss_Set_TargetDirection(BssInst* handle, float degrees);
// Centimetres, above 3 and at most 30; stored in metres; else -1.
int KovraRtcBss_Set_MicSpacing(BssInst* handle, float centimetres);
int KovraRtcBss_Set_DoaTracking(BssInst* handle, int on);
// One 160-sample frame. The upper bands are not read and the output upper
// band keeps its samples. -1 when not initialised.
int KovraRtcBss_Process(BssInst* handle, const int16_t* low0, const int16_t* high0,
                        const int16_t* low1, const int16_t* high1, int16_t* out_low,
                        int16_t* out_high);
float KovraRtcBss_GetTargetSignalProb(const BssInst* handle);
// Last direction found by the delay estimation (degrees) and whether the
// current frame's estimate was valid; for diagnostics and tests.
float KovraRtcBss_GetEstimatedDirection(const BssInst* handle);
float KovraRtcBss_GetTrackedDirection(const BssInst* handle);
int KovraRtcBss_GetActiveFrames(const BssInst* handle);
int KovraRtcBss_GetLastReinitFrame(const BssInst* handle);
void KovraRtcBss_Free(BssInst* handle);
