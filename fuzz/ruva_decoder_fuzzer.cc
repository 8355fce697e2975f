// libFuzzer target: arbitrary bytes as a run of RUVA/QERD payloads into the
// decoder. The first byte picks the rate and which calls are losses; then
// each payload is a two-byte big-endian length (up to 1300, past the largest
// payload taken) and that many bytes. Nothing may crash or read outside the
// payload, and every call with a length above 0 writes exactly one frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/codecs/ruva/ruva_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  data++;
  size--;
  const RUVA_DecoderParams params{0, (control & 1) ? 32000 : 16000};
  RUVA_Decoder* dec = RUVA_Decoder_Init(&params);
  if (dec == nullptr) std::abort();
  const int frame = params.sampleRate / 50;
  size_t off = 0;
  for (int call = 0; off + 2 <= size && call < 64; call++) {
    size_t len = (static_cast<size_t>(data[off]) << 8 | data[off + 1]) % 1301;
    off += 2;
    const size_t n = len < size - off ? len : size - off;
    // An exact-size heap copy, so that any read past the payload is caught.
    uint8_t* payload = static_cast<uint8_t*>(std::malloc(n > 0 ? n : 1));
    std::memcpy(payload, data + off, n);
    off += n;
    const int lost = ((control >> 1) >> (call % 6)) & 1;
    int16_t out[640 + 1];
    out[frame] = 0x5A5A;
    int16_t samples = -2;
    RUVA_Decoder_Decode(dec, out, &samples, payload, static_cast<int>(n), lost);
    if (n > 0 && samples != frame) std::abort();
    if (out[frame] != 0x5A5A) std::abort();
    std::free(payload);
  }
  RUVA_Decoder_Uninit(dec);
  return 0;
}
