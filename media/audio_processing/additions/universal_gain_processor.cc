/*
 * Multiplies 16-bit samples by a gain and bends the result with a table-driven curve. Both entry
 * points read the atomic gain once, so a whole block uses one value even if another thread sets it
 * meanwhile. They scale each sample to floats around [-1, 1], pass it through Shape and convert it
 * back in place.
 */
#include "media/audio_processing/additions/universal_gain_processor.h"

#include <algorithm>
#include <cmath>

#include "media/audio_common/audio_frame.h"
#include "media/audio_processing/audio_buffer.h"
#include "media/base/common_audio/audio_util.h"

namespace KovraRTC {

// The share that Shape takes away from a sample, at steps of 1/32 in its absolute value. It rises
// from about 0.06 at 0 to 0.75 at 4, so louder samples lose more.
const float kFourOddHarmonicsZeroGainTable[129] = {
    5.772803e-02f, 5.789601e-02f, 5.839973e-02f, 5.923852e-02f, 6.041130e-02f, 6.191653e-02f,
    6.375224e-02f, 6.591605e-02f, 6.840511e-02f, 7.121620e-02f, 7.434565e-02f, 7.778937e-02f,
    8.154291e-02f, 8.560137e-02f, 8.995951e-02f, 9.461166e-02f, 9.955181e-02f, 0.1047736f,
    0.1102703f,    0.1160348f,    0.1220597f,    0.1283373f,    0.1348595f,    0.1416182f,
    0.1486046f,    0.1558099f,    0.1632251f,    0.1708407f,    0.1786472f,    0.186635f,
    0.1947939f,    0.2031139f,    0.2115848f,    0.2201962f,    0.2289375f,    0.2377982f,
    0.2467675f,    0.2558348f,    0.2649891f,    0.2742198f,    0.283516f,     0.292867f,
    0.3022619f,    0.31169f,      0.3211408f,    0.3306037f,    0.3400683f,    0.3495242f,
    0.3589614f,    0.36837f,      0.3777401f,    0.3870621f,    0.3963269f,    0.4055252f,
    0.4146482f,    0.4236875f,    0.4326348f,    0.4414822f,    0.4502221f,    0.4588472f,
    0.4673507f,    0.4757261f,    0.4839672f,    0.4920685f,    0.5000246f,    0.5078305f,
    0.515482f,     0.5229751f,    0.5303062f,    0.5374722f,    0.5444707f,    0.5512995f,
    0.5579569f,    0.5644419f,    0.5707537f,    0.5768922f,    0.5828577f,    0.588651f,
    0.5942733f,    0.5997264f,    0.6050125f,    0.6101342f,    0.6150947f,    0.6198973f,
    0.6245461f,    0.6290454f,    0.6333998f,    0.6376146f,    0.641695f,     0.6456468f,
    0.6494759f,    0.6531886f,    0.6567914f,    0.6602908f,    0.6636938f,    0.6670071f,
    0.6702378f,    0.6733928f,    0.676479f,     0.6795033f,    0.6824725f,    0.6853929f,
    0.688271f,     0.6911126f,    0.6939233f,    0.6967082f,    0.6994718f,    0.702218f,
    0.7049501f,    0.7076706f,    0.710381f,     0.7130819f,    0.7157729f,    0.7184523f,
    0.7211174f,    0.7237638f,    0.7263857f,    0.7289757f,    0.7315248f,    0.7340218f,
    0.736454f,     0.7388061f,    0.7410606f,    0.7431977f,    0.745195f,     0.7470274f,
    0.7486667f,    0.7500817f,    0.7512381f};

// Interpolates between the two nearest table entries; using the absolute value keeps the curve
// symmetric. For x = 0.5 the index is 16, the share 0.0996 and the result 0.45; for x = 1 the
// index is 32 and the result 0.788.
float UniversalGainProcessor::Shape(float x) {
  const float u = std::fabs(x) * 32.f;
  // From an absolute value of 4 upwards both indices are 128, so the difference is 0 and the last
  // share applies.
  const int i = std::min(static_cast<int>(u), 128);
  const int j = std::min(i + 1, 128);
  const float t = kFourOddHarmonicsZeroGainTable[i] +
                  (u - i) * (kFourOddHarmonicsZeroGainTable[j] - kFourOddHarmonicsZeroGainTable[i]);
  return (1.f - t) * x;
}

void UniversalGainProcessor::ProcessAudioBuffer(AudioBuffer* buffer) const {
  const float g = gain();
  // Near unity the samples stay bit-exact: the curve is skipped too, although it would lower even
  // quiet samples by about 6 percent.
  if (std::fabs(g - 1.f) < 0.02f || buffer == nullptr) return;
  // Joins the gain with the scaling to floats. With a gain of 2, sample 8192 becomes 0.5, which
  // the curve turns into 0.45.
  const float k = g / 32768.f;
  for (int c = 0; c < buffer->num_channels(); ++c) {
    int16_t* s = buffer->data(c);
    for (int i = 0; i < buffer->samples_per_channel(); ++i) s[i] = FloatToS16(Shape(s[i] * k));
  }
}

void UniversalGainProcessor::ProcessAudioFrame(AudioFrame* frame) const {
  const float g = gain();
  // The test uses the gain before the factor 1.1, so a frame at unity gain is left alone and not
  // raised by 10 percent.
  if (std::fabs(g - 1.f) < 0.02f || frame == nullptr) return;
  const float k = std::min(4.f, std::max(0.f, g * 1.1f / 32768.f));
  const size_t n = frame->SampleCount();
  for (size_t i = 0; i < n; ++i) frame->data_[i] = FloatToS16(Shape(frame->data_[i] * k));
}

}  // namespace KovraRTC
