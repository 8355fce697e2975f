// Adapts the engine's 10 ms frames to the format and block size an
// application asked for, hands them to its frame observer and, in the write
// modes, puts the observer's samples back into the stream. One handler per
// side (capture, playback), used by that side's thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "media/audio_common/audio_frame.h"
#include "media/audio_common/i_audio_frame_observer.h"
#include "media/audio_file/audio_file_pcm_buffer.h"
#include "media/base/common_audio/push_resampler.h"

namespace kovra {
namespace media {
// The application's observer, or null. Set before audio starts.
extern IAudioFrameObserver* ExternalAudioFrameObserver;
}  // namespace media
}  // namespace kovra

namespace KovraRTC {

class RawAudioHandler {
 public:
  enum Mode { kRead = 0, kWrite = 1, kReadWrite = 2 };
  // Samples each block buffer holds at first (they grow for larger calls).
  static const int kBlockBufferSamples = 2048;

  RawAudioHandler(int sample_rate = -1, int channels = -1, int samples_per_call = -1,
                  int mode = kReadWrite);
  ~RawAudioHandler();

  // Completes -1 fields from the engine frame. true when the handler can
  // work with it: samples per call at least one 10 ms block, at most the
  // engine frame's 3840 samples less one block, and whole frames of its
  // channel count. Otherwise the frame should pass untouched (the process
  // operations below leave it so and call no observer).
  bool CheckRawAudioDataFormat(const AudioFrame& frame);

  // The result true means the observer declined and the caller drops the
  // frame. capture picks onCaptureFrame, else onPlaybackFrame.
  bool ProcessRawAudioDataRead(kovra::media::IAudioFrameObserver::AudioFrame& observer_frame,
                               AudioFrame& frame, bool capture);
  bool ProcessRawAudioDataWrite(kovra::media::IAudioFrameObserver::AudioFrame& observer_frame,
                                AudioFrame& frame, bool capture);
  bool ProcessRawAudioDataReadWrite(kovra::media::IAudioFrameObserver::AudioFrame& observer_frame,
                                    AudioFrame& frame, bool capture);

  int sample_rate;
  int channels;
  int samples_per_call;
  int mode;

  bool has_input_resampler() const { return input_resampler_ != nullptr; }
  bool has_output_resampler() const { return output_resampler_ != nullptr; }

 private:
  bool Usable() const;
  int BlockSamples() const { return channels * (sample_rate / 100); }
  bool SameFormat(const AudioFrame& frame) const;
  bool CallObserver(kovra::media::IAudioFrameObserver::AudioFrame& observer_frame,
                    int16_t* data, bool capture);
  // Pushes the frame, converted to the handler's format, into the input
  // buffer; false when it could not be converted.
  bool ConvertIn(const AudioFrame& frame);
  // Fills the frame from the output buffer; false (frame zeroed) when it
  // holds too little or conversion fails.
  bool ConvertOut(AudioFrame& frame);

  std::unique_ptr<PushResampler> input_resampler_;
  std::unique_ptr<PushResampler> output_resampler_;
  AudioFilePCMBuffer input_buffer_;
  AudioFilePCMBuffer output_buffer_;
  // One 10 ms block in either format.
  std::unique_ptr<int16_t[]> scratch_;
};

}  // namespace KovraRTC
