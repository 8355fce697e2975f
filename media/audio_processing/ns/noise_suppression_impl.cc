/*
 * Runs one fixed-point suppressor per output channel and turns their state into figures for the
 * rest of the module. The component base holds the handles, and this class supplies the hooks that
 * create, initialise, configure and free them. ProcessCaptureAudio and ProcessHBCaptureAudio drive
 * the same kind of handle in two ways: the first takes the low band with an upper band beside it,
 * the second treats the high band as the main signal. The noise and SNR getters average over the
 * handles.
 */
#include "media/audio_processing/ns/noise_suppression_impl.h"

#include <cmath>

#include "media/audio_processing/audio_buffer.h"
#include "media/audio_processing/audio_processing_impl.h"
#include "media/audio_processing/ns/noise_suppression_x.h"
#include "media/audio_processing/ns/nsx_core.h"

namespace KovraRTC {

namespace {

NsxHandle* AsNsx(void* handle) { return static_cast<NsxHandle*>(handle); }

// 8-16 kHz band of the frame as the upper-band input: band 2 of a 48 kHz
// frame is the extra band, never touched here.
int16_t* UpperPointer(AudioBuffer* audio, int channel) {
  return audio->samples_per_channel() == 480 ? audio->extra_pass_split_data(channel)
                                             : audio->high_pass_split_data(channel);
}

}  // namespace

NoiseSuppressionImpl::NoiseSuppressionImpl(const AudioProcessingImpl* apm)
    : ProcessingComponent(apm), level_(kModerate) {}

// Called here because DestroyHandle is virtual: once this destructor has finished, the override
// can no longer be reached.
NoiseSuppressionImpl::~NoiseSuppressionImpl() { Destroy(); }

int NoiseSuppressionImpl::Enable(bool enable) {
  CriticalSectionScoped lock(apm()->crit());
  return EnableComponent(enable);
}

bool NoiseSuppressionImpl::is_enabled() const { return is_component_enabled(); }

int NoiseSuppressionImpl::set_level(Level level) {
  CriticalSectionScoped lock(apm()->crit());
  if (static_cast<int>(level) < 0 || static_cast<int>(level) > 3) {
    return AudioProcessing::kBadParameterError;
  }
  // ConfigureHandle reads level_, so it is stored before Configure runs.
  level_ = level;
  return Configure();
}

NoiseSuppression::Level NoiseSuppressionImpl::level() const { return level_; }

float NoiseSuppressionImpl::speech_probability() const {
  return static_cast<float>(AudioProcessing::kUnsupportedFunctionError);
}

std::vector<float> NoiseSuppressionImpl::noise_estimate() {
  noise_result_.assign(noise_freq_num(), 0.0f);
  const int handles = num_handles();
  for (int h = 0; h < handles; ++h) {
    int q = 0;
    const uint32_t* noise = KovraRtcNsx_noise_estimate(AsNsx(handle(h)), &q);
    if (noise == nullptr) continue;
    // Averages over handles and removes the Q: with two handles and q = 11 the scale is 1/4096, so
    // a stored 4096 adds 1.0.
    const float scale = 1.0f / (static_cast<float>(handles) * std::ldexp(1.0f, q));
    const int bins = AsNsx(handle(h))->magn_len;
    // magn_len is 65 at 8 kHz while the result has 129 entries; the remaining bins stay zero.
    for (int i = 0; i < bins && i < noise_freq_num(); ++i) {
      noise_result_[i] += static_cast<float>(noise[i]) * scale;
    }
  }
  return noise_result_;
}

int NoiseSuppressionImpl::noise_freq_num() const { return KovraRtcNsx_num_freq(); }

uint8_t NoiseSuppressionImpl::Signal2NoiseCode(float x) {
  // An x of 1 gives trunc(102.18) = 102; the lower clamp gives code 1.
  if (x < 0.005f) x = 0.005f;
  if (x > 31.0f) x = 31.0f;
  // Clamped rather than wrapped: 31 maps to 255 exactly.
  const float v = std::trunc(45.985905f * std::log(1.0f + 8.225806f * x));
  if (v >= 255.0f) return 255;
  if (v <= 0.0f) return 0;
  return static_cast<uint8_t>(v);
}

uint8_t NoiseSuppressionImpl::BackgroundNoiseCode(float m, bool have_handles) {
  float y = 1.0f;
  if (have_handles && m >= 3.9e7f) y = std::log(m);
  // Means below 3.9e7 end at y = 17.5, code 39. A y of 18 gives 93.8 * ln(2) + 1, code 66, and the
  // receiver's formula returns 2, which is y - 16.
  if (y < 17.5f) y = 17.5f;
  // A loud noise must not wrap round to a quiet code: clamp at 255.
  const float v = std::trunc(93.8f * std::log(y - 16.0f) + 1.0f);
  if (v >= 255.0f) return 255;
  if (v <= 0.0f) return 0;
  return static_cast<uint8_t>(v);
}

uint8_t NoiseSuppressionImpl::signal2noise_ratio() const {
  const int handles = num_handles();
  // Without handles the ratio stays at its ceiling, so the code is 255.
  float x = 31.0f;
  if (handles > 0) {
    float sum = 0.0f;
    for (int h = 0; h < handles; ++h) sum += KovraRtcNsx_signal2noise_ratio(AsNsx(handle(h)));
    x = sum / static_cast<float>(handles);
  }
  return Signal2NoiseCode(x);
}

uint8_t NoiseSuppressionImpl::background_noise() const {
  const int handles = num_handles();
  float m = 0.0f;
  for (int h = 0; h < handles; ++h) m += KovraRtcNsx_background_noise(AsNsx(handle(h)));
  if (handles > 0) m /= static_cast<float>(handles);
  return BackgroundNoiseCode(m, handles > 0);
}

int NoiseSuppressionImpl::ProcessCaptureAudio(AudioBuffer* audio, int debug, int mode_flag,
                                              bool upper_band_done) {
  if (!is_component_enabled()) return 0;
  for (int i = 0; i < num_handles(); ++i) {
    NsxHandle* nsx = AsNsx(handle(i));
    // Set again on each call, since the mode persists in the handle.
    KovraRtcNsx_set_upper_band_mode(nsx, upper_band_done ? kovra_nsx::kNsxUpperBandInPlace
                                                         : kovra_nsx::kNsxUpperBandDelayed);
    int16_t* upper = UpperPointer(audio, i);
    const int err = KovraRtcNsx_Process(nsx, audio->low_pass_split_data(i), upper,
                                        audio->low_pass_split_data(i), upper, 1, debug,
                                        mode_flag);
    // The first failing channel ends the loop; channels before it are already suppressed in place.
    if (err != 0) return GetHandleError(nsx);
  }
  return 0;
}

int NoiseSuppressionImpl::ProcessHBCaptureAudio(AudioBuffer* audio, int /*debug*/) {
  if (!is_component_enabled()) return 0;
  for (int i = 0; i < num_handles(); ++i) {
    NsxHandle* nsx = AsNsx(handle(i));
    // The band is a stand-alone signal here: no upper-band stage of its own,
    // which would delay it a second time.
    KovraRtcNsx_set_upper_band_mode(nsx, kovra_nsx::kNsxUpperBandOff);
    int16_t* band = audio->high_pass_split_data(i);
    // The final 0 makes the core use policy 1 whatever set_level chose. The upper pointers must
    // still be non-null at 32 kHz, though the Off mode never writes through them.
    const int err = KovraRtcNsx_Process(nsx, band, UpperPointer(audio, i), band,
                                        UpperPointer(audio, i), 1, 0, 0);
    if (err != 0) return GetHandleError(nsx);
  }
  return 0;
}

void* NoiseSuppressionImpl::CreateHandle() const {
  NsxHandle* handle = nullptr;
  if (KovraRtcNsx_Create(&handle) != 0) return nullptr;
  return handle;
}

int NoiseSuppressionImpl::InitializeHandle(void* handle) const {
  // Initialising clears the whole instance, policy included, so a handle needs ConfigureHandle
  // after this.
  return KovraRtcNsx_Init(AsNsx(handle), static_cast<uint32_t>(apm()->sample_rate_hz()));
}

int NoiseSuppressionImpl::ConfigureHandle(void* handle) const {
  const int mode = static_cast<int>(level_) >= 4 ? -1 : static_cast<int>(level_);
  return KovraRtcNsx_set_policy(AsNsx(handle), mode);
}

int NoiseSuppressionImpl::DestroyHandle(void* handle) const {
  return KovraRtcNsx_Free(AsNsx(handle));
}

int NoiseSuppressionImpl::num_handles_required() const { return apm()->num_output_channels(); }

int NoiseSuppressionImpl::GetHandleError(void* /*handle*/) const { return -1; }

}  // namespace KovraRTC
