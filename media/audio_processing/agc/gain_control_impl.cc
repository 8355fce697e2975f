#include "media/audio_processing/agc/gain_control_impl.h"

#include <algorithm>

#include "media/audio_engine/audio_frame.h"
#include "media/audio_processing/additions/compressor.h"
#include "media/audio_processing/audio_buffer.h"
#include "media/audio_processing/audio_processing_impl.h"
#include "media/base/device_profile.h"

namespace KovraRTC {

GainControlImpl::GainControlImpl(const AudioProcessingImpl* apm) : ProcessingComponent(apm) {}

GainControlImpl::~GainControlImpl() {}

int GainControlImpl::Enable(bool enable) {
  CriticalSectionScoped lock(apm()->crit());
  return EnableComponent(enable);
}

bool GainControlImpl::is_enabled() const { return is_component_enabled(); }

int GainControlImpl::AnalyzeCaptureAudio(AudioBuffer* /*audio*/, int /*debug*/) { return 0; }

int GainControlImpl::ProcessCaptureAudio(AudioBuffer* /*audio*/, int /*debug*/) { return 0; }

int GainControlImpl::ProcessRenderAudio(AudioBuffer* /*audio*/) { return 0; }

int GainControlImpl::SetCompressionParameters(float ratio) {
  if (ratio <= 1.0f) return 0;
  if (compressor_) {
    compressor_->SetCompressionRatio(ratio);
  } else {
    compressor_.reset(new Compressor(ratio, 1));
  }
  return 0;
}

int GainControlImpl::ProcessCompressAudio(AudioBuffer* audio) {
  if (!compressor_) return -1;
  return compressor_->ProcessBlock(audio->data(0), audio->samples_per_channel(),
                                   audio->num_channels());
}

float GainControlImpl::DeviceAttenuation(int d, int r, int application_mode) {
  switch (d) {
    case 6:
    case 7:
    case 19:
      if (r == 0 || r == 2 || r == 3) return 0.1f;
      if (r == 1) return 0.5f;
      return 0.f;
    case 8:
      return r == 3 ? 0.25f : 0.f;
    case 12:
      return (r == 1 || r == 3) ? 0.8f : 0.f;
    case 14:
      return r == 3 ? 0.2f : 0.f;
    case 15:
      return (r == 0 || r == 2) ? 0.5f : 0.f;
    case 20:
    case 33:
      return r == 3 ? 0.5f : 0.f;
    case 24:
      return r == 0 ? 0.1f : 0.f;
    case 25:
    case 30:
      return r == 3 ? 0.3f : 0.f;
    case 48:
      return r == 3 ? 1.5f : 0.f;
    case 57:
      return r == 3 ? 0.3f : 0.f;
    case 82:
      return r == 3 ? 0.2f : 0.f;
    case 93:
    case 94:
    case 151:
      return r == 3 ? 0.2f : 0.f;
    case 127:
    case 145:
      return r == 3 ? 0.3f : 0.f;
    case 135:
    case 136:
    case 139:
      return r == 3 ? 0.5f : 0.f;
    case 179:
      return (r == 3 && application_mode == 0) ? 0.3f : 0.f;
    case 203:
      return r == 3 ? 0.2f : 0.f;
    case 809:
      return r == 3 ? 0.3f : 0.f;
    case 990:
      return 0.5f;
    case 3001:
    case 3002:
      return 0.1f;
    case 4000:
    case 4003:
      return r == 3 ? 0.3f : 0.f;
    default:
      return 0.f;
  }
}

int GainControlImpl::ProcessRenderFrame(AudioFrame* frame) {
  if (frame == nullptr || frame->num_channels_ != 1) return 0;
  const int d = apm()->get_magicId();
  const int app_mode = d == 179 ? kovra::profile::GetAudioEngineIntValue("applicationMode", 0) : 0;
  const float factor = DeviceAttenuation(d, apm()->get_routing_mode(), app_mode);
  if (factor == 0.f) return 0;
  const size_t n = frame->SampleCount();
  for (size_t i = 0; i < n; ++i) {
    const float v = std::min(30000.f, std::max(-30000.f, frame->data_[i] * factor));
    frame->data_[i] = static_cast<int16_t>(v);
  }
  return 0;
}

// No automatic gain control core yet: creation fails.
void* GainControlImpl::CreateHandle() const { return nullptr; }

int GainControlImpl::InitializeHandle(void* /*handle*/) const { return -1; }

int GainControlImpl::ConfigureHandle(void* /*handle*/) const { return 0; }

int GainControlImpl::DestroyHandle(void* /*handle*/) const { return 0; }

int GainControlImpl::num_handles_required() const { return apm()->num_output_channels(); }

int GainControlImpl::GetHandleError(void* /*handle*/) const { return -1; }

}  // namespace KovraRTC
