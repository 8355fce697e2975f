// Fixed-point second-order IIR high-pass filter, one state per output
// channel, run first on every captured frame.
#pragma once

#include <cstdint>

#include "media/audio_processing/high_pass_filter.h"
#include "media/audio_processing/processing_component.h"

namespace KovraRTC {

class AudioBuffer;

// b0, b1, b2 in Q12 and -a1, -a2 in Q14.
extern const int16_t kFilterCoefficients8kHz[5];
extern const int16_t kFilterCoefficients[5];

struct HighPassFilterState {
  // Previous output as high part and Q13 low part, then the one before.
  int16_t y[4];
  // The previous two inputs.
  int16_t x[2];
  const int16_t* ba;
};

// Filters length samples in place.
void HighPassFilter_Process(HighPassFilterState* state, int16_t* data, int length);

class HighPassFilterImpl : public HighPassFilter, public ProcessingComponent {
 public:
  explicit HighPassFilterImpl(const AudioProcessingImpl* apm);
  ~HighPassFilterImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;

  // Filters every output channel's low band in place; 0.
  int ProcessCaptureAudio(AudioBuffer* audio);

 private:
  void* CreateHandle() const override;
  int InitializeHandle(void* handle) const override;
  int ConfigureHandle(void* handle) const override;
  int DestroyHandle(void* handle) const override;
  int num_handles_required() const override;
  int GetHandleError(void* handle) const override;
};

}  // namespace KovraRTC
