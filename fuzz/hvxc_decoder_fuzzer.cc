// libFuzzer target: arbitrary bytes as HVXC payloads of any length into the
// decoder. The first byte picks the header (rate mode), the bit rate, the
// speed and pitch factors and the loss simulation; the rest is cut into
// payloads whose lengths come from the data itself. Nothing may crash, a
// refused payload gives -1 and no samples, and an accepted one never more
// than 960 samples.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/codecs/hvxc/hvxc_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  data++;
  size--;
  static const unsigned char kHeaders[4] = {0x00, 0x20, 0x40, 0x60};
  static const float kSpeeds[8] = {1.0f, 0.2f, 0.5f, 2.0f, 0.05f, 1.7f, 3.0f, 0.33f};
  static const float kPitches[4] = {1.0f, 2.0f, 0.5f, 0.01f};
  DecHvxcHandle* d = DecHvxcOpen();
  if (!d) return 0;
  HvxcDecoderConfig c{};
  c.sampleRate = 8000;
  c.bitRate = (control & 4) ? 2000.0f : 4000.0f;
  c.lossRate = (control & 8) ? 30 : 0;
  c.delayMode = 1;
  if (DecHvxcInit(&c, d, kHeaders[control & 3]) != 0) abort();
  const float speed = kSpeeds[(control >> 4) & 7];
  const float pitch = kPitches[(control >> 6) & 3];
  size_t off = 0;
  int16_t out[kHvxcMaxDecodedSamples + 1];
  while (off < size) {
    const int len = data[off] % 66;
    off++;
    const size_t take = off + static_cast<size_t>(len) <= size ? static_cast<size_t>(len) : size - off;
    // An exact-size heap copy, so that any read past the payload is caught.
    unsigned char* p = static_cast<unsigned char*>(std::malloc(take ? take : 1));
    if (take) std::memcpy(p, data + off, take);
    int used = 0, n = 0;
    out[kHvxcMaxDecodedSamples] = 0x5A5A;
    int rc = DecHvxcFrame(d, p, static_cast<int>(take), out, &used, &n, speed, pitch);
    std::free(p);
    if (rc != 0 && n != 0) abort();
    if (n < 0 || n > kHvxcMaxDecodedSamples || out[kHvxcMaxDecodedSamples] != 0x5A5A) abort();
    if (used < 0 || used > static_cast<int>(take) * 8) abort();
    off += take;
  }
  DecHvxcFree(d);
  return 0;
}
