/*
 * Runs a second-order recursive filter in place over the low band of each captured channel, in
 * integer arithmetic. Each channel has its own state, which carries the last two inputs and
 * outputs across calls, so frames must arrive in order. InitializeHandle must run before
 * filtering, because a new state has a null coefficient pointer.
 */
#include "media/audio_processing/high_pass_filter_impl.h"

#include <cstring>

#include "media/audio_processing/audio_buffer.h"
#include "media/audio_processing/audio_processing_impl.h"

namespace KovraRTC {

// The first three values sum to zero (3798 - 7596 + 3798), which is what removes a constant input.
const int16_t kFilterCoefficients8kHz[5] = {3798, -7596, 3798, 7807, -3733};
const int16_t kFilterCoefficients[5] = {4012, -8024, 4012, 8002, -3913};

void HighPassFilter_Process(HighPassFilterState* hpf, int16_t* data, int length) {
  int16_t* y = hpf->y;
  int16_t* x = hpf->x;
  const int16_t* ba = hpf->ba;
  for (int i = 0; i < length; ++i) {
    // y[i] = b0 x[i] + b1 x[i-1] + b2 x[i-2] - a1 y[i-1] - a2 y[i-2], the
    // feedback kept in double precision (high word and Q13 remainder).
    int32_t t = (y[1] * ba[3] + y[3] * ba[4]) >> 15;
    t += y[0] * ba[3] + y[2] * ba[4];
    // y[0] is t >> 13, half the output of t >> 12, so the feedback is doubled.
    t = 2 * t;
    t += data[i] * ba[0] + x[0] * ba[1] + x[1] * ba[2];

    // Older values move first, or they would be overwritten.
    x[1] = x[0];
    x[0] = data[i];
    y[2] = y[0];
    y[3] = y[1];
    y[0] = static_cast<int16_t>(t >> 13);
    // The remainder is 0..8191, so after << 2 it is at most 32764 and fits.
    y[1] =
        static_cast<int16_t>(static_cast<uint32_t>(t - (static_cast<int32_t>(y[0]) * 8192)) << 2);

    // Half of 4096, for rounding. The state was saved before this, so rounding and clamping never
    // enter the feedback.
    t += 2048;
    // Saturate rather than wrap: the result must fit 16 bits after >> 12.
    if (t > 134217727) t = 134217727;
    if (t < -134217728) t = -134217728;
    data[i] = static_cast<int16_t>(t >> 12);
  }
}

HighPassFilterImpl::HighPassFilterImpl(const AudioProcessingImpl* apm) : ProcessingComponent(apm) {}

HighPassFilterImpl::~HighPassFilterImpl() {}

int HighPassFilterImpl::Enable(bool enable) {
  CriticalSectionScoped lock(apm()->crit());
  return EnableComponent(enable);
}

bool HighPassFilterImpl::is_enabled() const { return is_component_enabled(); }

int HighPassFilterImpl::ProcessCaptureAudio(AudioBuffer* audio) {
  if (!is_component_enabled()) return 0;
  // Handle i holds the memory of channel i, so the pairing must not change between frames.
  for (int i = 0; i < num_handles() && i < audio->num_channels(); ++i) {
    HighPassFilter_Process(static_cast<HighPassFilterState*>(handle(i)),
                           audio->low_pass_split_data(i), audio->samples_per_split_channel());
  }
  return 0;
}

void* HighPassFilterImpl::CreateHandle() const { return new HighPassFilterState(); }

int HighPassFilterImpl::InitializeHandle(void* handle) const {
  HighPassFilterState* hpf = static_cast<HighPassFilterState*>(handle);
  // Rates other than 8000 share the second set.
  hpf->ba = apm()->sample_rate_hz() == 8000 ? kFilterCoefficients8kHz : kFilterCoefficients;
  std::memset(hpf->x, 0, sizeof(hpf->x));
  std::memset(hpf->y, 0, sizeof(hpf->y));
  return 0;
}

int HighPassFilterImpl::ConfigureHandle(void* /*handle*/) const { return 0; }

int HighPassFilterImpl::DestroyHandle(void* handle) const {
  delete static_cast<HighPassFilterState*>(handle);
  return 0;
}

int HighPassFilterImpl::num_handles_required() const { return apm()->num_output_channels(); }

int HighPassFilterImpl::GetHandleError(void* /*handle*/) const { return -1; }

}  // namespace KovraRTC
