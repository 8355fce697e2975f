/*
 * Runs the voice detector on captured audio and writes the verdict to the frame's activity.
 * ProcessCaptureAudio uses a verdict supplied from outside if one is pending; otherwise it feeds
 * the low band, mixed to one channel, through window_ to the detector. A new frame size restarts
 * the window, while a new likelihood only reconfigures the detector.
 */
#include "media/audio_processing/voice_detection_impl.h"

#include "media/audio_common/audio_frame.h"
#include "media/audio_processing/audio_buffer.h"
#include "media/audio_processing/audio_processing_impl.h"
#include "media/audio_processing/vad/vad.h"

namespace KovraRTC {

VoiceDetectionImpl::VoiceDetectionImpl(const AudioProcessingImpl* apm)
    : ProcessingComponent(apm),
      stream_has_voice_(false),
      using_external_vad_(false),
      likelihood_(kLowLikelihood),
      frame_size_ms_(10),
      frame_size_samples_(0),
      decided_(false) {}

VoiceDetectionImpl::~VoiceDetectionImpl() {}

int VoiceDetectionImpl::Enable(bool enable) {
  CriticalSectionScoped lock(apm()->crit());
  return EnableComponent(enable);
}

bool VoiceDetectionImpl::is_enabled() const { return is_component_enabled(); }

bool VoiceDetectionImpl::stream_has_voice() const { return stream_has_voice_; }

int VoiceDetectionImpl::set_stream_has_voice(bool has_voice) {
  // Good for one frame: ProcessCaptureAudio clears the flag when it uses the verdict.
  using_external_vad_ = true;
  stream_has_voice_ = has_voice;
  return AudioProcessing::kNoError;
}

int VoiceDetectionImpl::set_likelihood(Likelihood likelihood) {
  CriticalSectionScoped lock(apm()->crit());
  // An integer cast to the enum can lie outside 0..3, and ConfigureHandle would turn it into a
  // mode outside that range too.
  if (likelihood < kVeryLowLikelihood || likelihood > kHighLikelihood) {
    return AudioProcessing::kBadParameterError;
  }
  likelihood_ = likelihood;
  return Configure();
}

VoiceDetection::Likelihood VoiceDetectionImpl::likelihood() const { return likelihood_; }

int VoiceDetectionImpl::set_frame_size_ms(int size) {
  CriticalSectionScoped lock(apm()->crit());
  if (size != 10 && size != 20 && size != 30) return AudioProcessing::kBadParameterError;
  // Stored first because Initialize derives the window length from it. If the component is
  // enabled, samples gathered for the old size are dropped.
  frame_size_ms_ = size;
  return Initialize();
}

int VoiceDetectionImpl::frame_size_ms() const { return frame_size_ms_; }

int VoiceDetectionImpl::Initialize() {
  const int err = ProcessingComponent::Initialize();
  // While disabled, nothing below is set up and a new frame size is only remembered.
  if (err != AudioProcessing::kNoError || !get_enabled()) return err;
  using_external_vad_ = false;
  const int split_rate = apm()->split_sample_rate_hz();
  frame_size_samples_ = frame_size_ms_ * (split_rate / 1000);
  // A new model starts without a verdict: the window starts empty.
  if (window_.Configure(split_rate, frame_size_ms_) != 0) return AudioProcessing::kBadParameterError;
  // Configure drops the samples but keeps the last decision; Reset clears that as well.
  window_.Reset();
  decided_ = false;
  return AudioProcessing::kNoError;
}

int VoiceDetectionImpl::ProcessCaptureAudio(AudioBuffer* audio, int /*debug*/) {
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  if (audio == nullptr) return AudioProcessing::kNullPointerError;

  // Such a frame never reaches window_, so a partly filled window goes on with the next frame that
  // does.
  if (using_external_vad_) {
    // The caller's verdict stands for this frame; the detector sits it out.
    using_external_vad_ = false;
    audio->set_activity(stream_has_voice_ ? AudioFrame::kVadActive : AudioFrame::kVadPassive);
    return AudioProcessing::kNoError;
  }

  const int16_t* data = audio->low_pass_split_data(0);
  // A single detector handle serves all channels, so several are mixed to mono first.
  if (audio->num_channels() > 1) {
    audio->CopyAndMixLowPass(1);
    data = audio->mixed_low_pass_data(0);
  }
  if (data == nullptr) return AudioProcessing::kUnspecifiedError;

  const int decision = window_.Process(static_cast<VadInst*>(handle(0)), data,
                                       static_cast<size_t>(audio->samples_per_split_channel()));
  // On failure the previous stream_has_voice_ and the frame's activity stay as they were.
  if (decision != 0 && decision != 1) return AudioProcessing::kUnspecifiedError;
  // A successful call leaves gathered() at 0 only when it completed a window. With 30 ms, frames 1
  // and 2 pass untouched, frame 3 gets the first verdict, and frames 4 and 5 repeat it.
  if (window_.gathered() == 0) decided_ = true;
  // Before the first window of 20 or 30 ms is complete there is no verdict
  // to keep: the frame's own activity is left as it came.
  if (!decided_) return AudioProcessing::kNoError;

  stream_has_voice_ = decision == 1;
  audio->set_activity(stream_has_voice_ ? AudioFrame::kVadActive : AudioFrame::kVadPassive);
  return AudioProcessing::kNoError;
}

void* VoiceDetectionImpl::CreateHandle() const { return KovraRtcVad_Create(); }

int VoiceDetectionImpl::InitializeHandle(void* handle) const {
  return KovraRtcVad_Init(static_cast<VadInst*>(handle));
}

// The likelihood runs opposite to the detector's aggressiveness.
int VoiceDetectionImpl::ConfigureHandle(void* handle) const {
  // Very low likelihood gives mode 3, high gives 0, and the initial low setting gives 2.
  return KovraRtcVad_set_mode(static_cast<VadInst*>(handle), kHighLikelihood - likelihood_);
}

int VoiceDetectionImpl::DestroyHandle(void* handle) const {
  KovraRtcVad_Free(static_cast<VadInst*>(handle));
  return AudioProcessing::kNoError;
}

int VoiceDetectionImpl::num_handles_required() const { return 1; }

int VoiceDetectionImpl::GetHandleError(void* /*handle*/) const {
  return AudioProcessing::kUnspecifiedError;
}

}  // namespace KovraRTC
