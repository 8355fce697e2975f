#include "media/codecs/g711_interface.h"

int16_t KovraRtcG711_AlawToLinear(uint8_t code) {
  // Even bits are inverted on the line; 3-bit segment, 4-bit mantissa.
  int v = code ^ 0x55;
  int segment = (v >> 4) & 0x07;
  int mantissa = v & 0x0F;
  int magnitude = (mantissa << 4) + 8;
  if (segment > 0) magnitude = (magnitude + 0x100) << (segment - 1);
  return static_cast<int16_t>((v & 0x80) ? magnitude : -magnitude);
}

int16_t KovraRtcG711_UlawToLinear(uint8_t code) {
  // All bits are inverted on the line; the bias of 132 is removed.
  int v = ~code & 0xFF;
  int segment = (v >> 4) & 0x07;
  int mantissa = v & 0x0F;
  int magnitude = (((mantissa << 3) + 0x84) << segment) - 0x84;
  return static_cast<int16_t>((v & 0x80) ? -magnitude : magnitude);
}

int16_t KovraRtcG711_DecodeA(void* /*state*/, const uint8_t* encoded, int16_t len,
                             int16_t* decoded, int16_t* speech_type) {
  if (speech_type) *speech_type = 1;
  if (len < 0) return -1;
  for (int i = 0; i < len; i++) decoded[i] = KovraRtcG711_AlawToLinear(encoded[i]);
  return len;
}

int16_t KovraRtcG711_DecodeU(void* /*state*/, const uint8_t* encoded, int16_t len,
                             int16_t* decoded, int16_t* speech_type) {
  if (speech_type) *speech_type = 1;
  if (len < 0) return -1;
  for (int i = 0; i < len; i++) decoded[i] = KovraRtcG711_UlawToLinear(encoded[i]);
  return len;
}
