// libFuzzer target: arbitrary bytes as a run of SILK payloads into the
// decoder, its redundancy search and its table of contents. The first byte
// picks the output rate and which calls are losses; then each payload is a
// length byte and that many bytes. Nothing may crash or read outside the
// payload, and every decode call writes exactly one frame at the output rate.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/codecs/silk/silk_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const int32_t kRates[8] = {8000, 12000, 16000, 24000, 32000, 44100, 48000, 16000};
  const uint8_t control = data[0];
  data++;
  size--;
  int32_t stateSize = 0;
  SKP_Silk_SDK_Get_Decoder_Size(&stateSize);
  std::vector<uint8_t> state(static_cast<size_t>(stateSize));
  SKP_Silk_SDK_InitDecoder(state.data());
  SKP_SILK_SDK_DecControlStruct ctrl = {};
  ctrl.API_sampleRate = kRates[control & 7];
  const int16_t frame = static_cast<int16_t>(ctrl.API_sampleRate / 50);
  size_t off = 0;
  for (int call = 0; off < size && call < 64; call++) {
    const size_t len = data[off++];
    const size_t n = len < size - off ? len : size - off;
    // An exact-size heap copy, so that any read past the payload is caught.
    uint8_t* payload = static_cast<uint8_t*>(std::malloc(n > 0 ? n : 1));
    std::memcpy(payload, data + off, n);
    off += n;
    const int lost = ((control >> 3) >> (call % 5)) & 1;
    int16_t out[960 + 1];
    out[frame] = 0x5A5A;
    int16_t nOut = -1;
    int more = 0;
    do {
      SKP_Silk_SDK_Decode(state.data(), &ctrl, lost, payload, static_cast<int32_t>(n), out, &nOut);
      if (nOut != frame || out[frame] != 0x5A5A) std::abort();
      more = ctrl.moreInternalDecoderFrames && !lost;
    } while (more);
    uint8_t lbrr[1024];
    int16_t nLbrr = 0;
    SKP_Silk_SDK_search_for_LBRR(payload, static_cast<int32_t>(n), 1 + (call & 1), lbrr, &nLbrr);
    if (nLbrr < 0 || static_cast<size_t>(nLbrr) > n) std::abort();
    SKP_Silk_TOC_struct toc;
    SKP_Silk_SDK_get_TOC(payload, static_cast<int32_t>(n), &toc);
    if (toc.framesInPacket < 0 || toc.framesInPacket > 5) std::abort();
    std::free(payload);
  }
  return 0;
}
