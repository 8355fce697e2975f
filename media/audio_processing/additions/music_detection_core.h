// The music detector's instance: created, initialised for a sample rate and
// freed. The module never hands it audio.
#pragma once

struct KovraRtcMdInst;

// 0 and a new instance in *handle; -1 for a null pointer.
int KovraRtcMd_Create(KovraRtcMdInst** handle);
// 16000, 32000 and 48000 Hz; an instance already initialised at the rate is
// left as it is. -1 for another rate or a null handle.
int KovraRtcMd_Init(KovraRtcMdInst* handle, int sample_rate_hz);
// -1 for null.
int KovraRtcMd_Free(KovraRtcMdInst* handle);
// The rate of the last initialisation (0 before), for tests and traces.
int KovraRtcMd_SampleRate(const KovraRtcMdInst* handle);
