// Fixed-point voice activity detector: 10, 20 or 30 ms frames of 16-bit
// audio at 8, 16, 32 or 48 kHz; four aggressiveness modes (0 quality ..
// 3 very aggressive).
#pragma once

#include <cstddef>
#include <cstdint>

struct KovraRtcVadInst;
typedef struct KovraRtcVadInst VadInst;

// Returns a new, uninitialised instance, or null.
VadInst* KovraRtcVad_Create();
void KovraRtcVad_Free(VadInst* handle);
// 0, or -1 for a null handle. Leaves the instance in mode 0.
int KovraRtcVad_Init(VadInst* handle);
// 0, or -1 for a null or uninitialised handle or a mode outside 0..3.
int KovraRtcVad_set_mode(VadInst* handle, int mode);
// 1 voice, 0 no voice, -1 for a bad argument (null, uninitialised, rate not
// 8/16/32/48 kHz, length not 10/20/30 ms).
int KovraRtcVad_Process(VadInst* handle, int fs, const int16_t* audio_frame,
                        size_t frame_length);
// 0 when the pair is valid, else -1.
int KovraRtcVad_ValidRateAndFrameLength(int rate, size_t frame_length);
