#include "media/codecs/pcm16b/pcm16b.h"

// Counts are 16-bit: callers refuse longer frames instead of cutting their
// length, and a negative count is refused here.

int16_t KovraRtcPcm16b_Encode(const int16_t* speech, int16_t len, uint8_t* encoded) {
  if (len < 0 || len > 16383) return -1;
  for (int i = 0; i < len; i++) {
    uint16_t v = static_cast<uint16_t>(speech[i]);
    encoded[2 * i] = static_cast<uint8_t>(v >> 8);
    encoded[2 * i + 1] = static_cast<uint8_t>(v & 0xFF);
  }
  return static_cast<int16_t>(2 * len);
}

int16_t KovraRtcPcm16b_Decode(const uint8_t* encoded, int16_t len, int16_t* speech) {
  if (len < 0) return -1;
  int n = len / 2;
  for (int i = 0; i < n; i++) {
    speech[i] = static_cast<int16_t>(
        static_cast<uint16_t>((encoded[2 * i] << 8) | encoded[2 * i + 1]));
  }
  return static_cast<int16_t>(n);
}

int16_t KovraRtcPcm16b_DecodeW16(void* /*inst*/, const uint8_t* encoded, int16_t len,
                                 int16_t* speech, int16_t* speech_type) {
  if (speech_type) *speech_type = 1;
  return KovraRtcPcm16b_Decode(encoded, len, speech);
}
