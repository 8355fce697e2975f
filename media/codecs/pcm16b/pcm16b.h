// 16-bit linear PCM payloads: each sample as a big-endian byte pair.
#pragma once

#include <cstdint>

// Writes 2 * len bytes; returns that count, or -1 for a negative len.
int16_t KovraRtcPcm16b_Encode(const int16_t* speech, int16_t len, uint8_t* encoded);

// Decodes len / 2 samples (an odd trailing byte is ignored); sets the speech
// type to 1 even when nothing is written. -1 for a negative len.
int16_t KovraRtcPcm16b_DecodeW16(void* inst, const uint8_t* encoded, int16_t len,
                                 int16_t* speech, int16_t* speech_type);
// The same without a speech type.
int16_t KovraRtcPcm16b_Decode(const uint8_t* encoded, int16_t len, int16_t* speech);
