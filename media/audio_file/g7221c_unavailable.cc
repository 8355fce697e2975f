// Stands in for the G.722.1 Annex C codec until it is part of the build:
// no encoder or decoder can be made, so the coded recording and playback
// files fail to open and say so, while every other file kind works. Every
// call on an instance fails, since none can exist. Remove this file when the
// codec's own implementation of these functions links.
#include "media/codecs/g7221c_interface.h"

int16_t KovraRtcG7221C_CreateEncoder(G7221CEncInst** encoder) {
  if (encoder != nullptr) *encoder = nullptr;
  return -1;
}
int16_t KovraRtcG7221C_FreeEncoder(G7221CEncInst*) { return 0; }
int16_t KovraRtcG7221C_EncoderInit(G7221CEncInst*, int32_t) { return -1; }
int16_t KovraRtcG7221C_Encode(G7221CEncInst*, const int16_t*, int16_t, int16_t*) { return -1; }

int16_t KovraRtcG7221C_CreateDecoder(G7221CDecInst** decoder) {
  if (decoder != nullptr) *decoder = nullptr;
  return -1;
}
int16_t KovraRtcG7221C_FreeDecoder(G7221CDecInst*) { return 0; }
int16_t KovraRtcG7221C_DecoderInit(G7221CDecInst*, int32_t) { return -3; }
int16_t KovraRtcG7221C_Decode(G7221CDecInst*, const int16_t*, int16_t, int16_t*) { return -1; }
