/*
 * Converts each engine frame to the handler's format and gathers samples until one observer call's
 * worth is there; in the other direction it cuts the observer's samples back into 10 ms blocks.
 * Reading uses only the input buffer, writing only the output buffer, and read-write passes
 * samples from the first to the second. The process operations do nothing while a format field is
 * still -1, so CheckRawAudioDataFormat has to complete such fields first. Buffer counts and
 * samples_per_call cover all channels together, while the resampler counts per channel.
 */
#include "media/audio_engine/raw_audio/raw_audio_handler.h"

#include <cstring>

#include "media/audio_file/simple_resampler.h"

namespace kovra {
namespace media {
IAudioFrameObserver* ExternalAudioFrameObserver = nullptr;
}  // namespace media
}  // namespace kovra

namespace KovraRTC {

using kovra::media::IAudioFrameObserver;

RawAudioHandler::RawAudioHandler(int sample_rate_hz, int num_channels, int samples, int mode_)
    : sample_rate(sample_rate_hz),
      channels(num_channels),
      samples_per_call(samples),
      mode(mode_),
      input_buffer_(kBlockBufferSamples),
      output_buffer_(kBlockBufferSamples),
      scratch_(new int16_t[Simple_Resampler::kMaxBlockSamples]()) {}

RawAudioHandler::~RawAudioHandler() {}

bool RawAudioHandler::CheckRawAudioDataFormat(const AudioFrame& frame) {
  // Only fields still at -1 are filled, so the first frame fixes them and later frames in another
  // format are resampled.
  if (sample_rate == -1) sample_rate = frame.sample_rate_hz_;
  if (channels == -1) channels = frame.num_channels_;
  if (samples_per_call == -1 && sample_rate >= 100 && channels > 0) {
    samples_per_call = BlockSamples();
  }
  return Usable();
}

// The length is compared too, so a frame at the right rate that is not 10 ms long goes through the
// resampler.
bool RawAudioHandler::SameFormat(const AudioFrame& frame) const {
  return frame.sample_rate_hz_ == sample_rate && frame.num_channels_ == channels &&
         frame.samples_per_channel_ == sample_rate / 100;
}

bool RawAudioHandler::CallObserver(IAudioFrameObserver::AudioFrame& observer_frame,
                                   int16_t* data, bool capture) {
  // The pointer is read once, so the null test and the call below use the same observer.
  IAudioFrameObserver* observer = kovra::media::ExternalAudioFrameObserver;
  // The observer is given a per-channel count: 960 samples in stereo are reported as 480.
  observer_frame.samplesPerChannel = samples_per_call / channels;
  observer_frame.channelCount = channels;
  observer_frame.sampleRate = sample_rate;
  observer_frame.data = data;
  // Without an observer the answer is "keep", so no frame is dropped.
  if (observer == nullptr) return true;
  return capture ? observer->onCaptureFrame(observer_frame)
                 : observer->onPlaybackFrame(observer_frame);
}

bool RawAudioHandler::ConvertIn(const AudioFrame& frame) {
  if (SameFormat(frame)) {
    input_buffer_.Push(frame.data_, static_cast<int>(frame.SampleCount()));
    return true;
  }
  if (!input_resampler_) input_resampler_.reset(new PushResampler());
  const int written = Simple_Resampler::ProcessResample(
      frame.data_, frame.samples_per_channel_, static_cast<int8_t>(frame.num_channels_),
      frame.sample_rate_hz_, scratch_.get(), Simple_Resampler::kMaxBlockSamples,
      static_cast<int8_t>(channels), sample_rate, *input_resampler_);
  if (written < 0) return false;
  // written counts samples per channel, the buffer counts all of them.
  input_buffer_.Push(scratch_.get(), written * channels);
  return true;
}

bool RawAudioHandler::ConvertOut(AudioFrame& frame) {
  const size_t frame_samples = frame.SampleCount();
  bool ok = false;
  if (SameFormat(frame)) {
    ok = output_buffer_.Pop(frame.data_, static_cast<int>(frame_samples));
  } else if (output_buffer_.Pop(scratch_.get(), BlockSamples())) {
    if (!output_resampler_) output_resampler_.reset(new PushResampler());
    int16_t converted[AudioFrame::kMaxDataSizeSamples];
    const int written = Simple_Resampler::ProcessResample(
        scratch_.get(), sample_rate / 100, static_cast<int8_t>(channels), sample_rate, converted,
        AudioFrame::kMaxDataSizeSamples, static_cast<int8_t>(frame.num_channels_),
        frame.sample_rate_hz_, *output_resampler_);
    // Only a full frame is accepted. On any other length the block is already popped and the frame
    // becomes silence.
    if (written == frame.samples_per_channel_) {
      std::memcpy(frame.data_, converted, sizeof(int16_t) * frame_samples);
      ok = true;
    }
  }
  if (!ok) std::memset(frame.data_, 0, sizeof(int16_t) * frame_samples);
  return ok;
}

// In write mode the observer fills the engine frame's array with one call's
// samples, and a block may wait beside them: beyond that bound it would
// write past the array. A count that is not whole frames would swap the
// channels after the first call.
bool RawAudioHandler::Usable() const {
  // At 48 kHz stereo a block is 960 samples, so 960 to 2880 samples per call are accepted.
  const int block = BlockSamples();
  return sample_rate >= 100 && (channels == 1 || channels == 2) && samples_per_call >= block &&
         samples_per_call <= static_cast<int>(AudioFrame::kMaxDataSizeSamples) - block &&
         samples_per_call % channels == 0;
}

bool RawAudioHandler::ProcessRawAudioDataRead(IAudioFrameObserver::AudioFrame& observer_frame,
                                              AudioFrame& frame, bool capture) {
  if (!Usable()) return false;  // the frame passes untouched
  if (!ConvertIn(frame) || !input_buffer_.dataAvailable(samples_per_call)) return false;
  // The observer sees the buffer's own memory, so the samples may be discarded only after it
  // returns. Its changes go no further in this mode.
  const bool keep =
      CallObserver(observer_frame, const_cast<int16_t*>(input_buffer_.data()), capture);
  input_buffer_.Discard(samples_per_call);
  return !keep;
}

bool RawAudioHandler::ProcessRawAudioDataWrite(IAudioFrameObserver::AudioFrame& observer_frame,
                                               AudioFrame& frame, bool capture) {
  if (!Usable()) return false;  // the frame passes untouched
  // The observer is asked only when less than a block is left. With 1440 samples per call and
  // blocks of 960, the first call leaves 480, the second 960, and the third frame is served
  // without asking.
  if (!output_buffer_.dataAvailable(BlockSamples())) {
    // The observer writes straight into the frame's array, which holds
    // more than the largest accepted samples per call.
    if (!CallObserver(observer_frame, frame.data_, capture)) return true;
    output_buffer_.Push(frame.data_, samples_per_call);
  }
  ConvertOut(frame);
  return false;
}

bool RawAudioHandler::ProcessRawAudioDataReadWrite(
    IAudioFrameObserver::AudioFrame& observer_frame, AudioFrame& frame, bool capture) {
  if (!Usable()) return false;  // the frame passes untouched
  // One observer call per frame is enough to keep up, because samples_per_call is never below a
  // block.
  if (ConvertIn(frame) && input_buffer_.dataAvailable(samples_per_call)) {
    int16_t* block = const_cast<int16_t*>(input_buffer_.data());
    if (!CallObserver(observer_frame, block, capture)) {
      input_buffer_.Discard(samples_per_call);
      return true;
    }
    // block points into the input buffer, so it has to be copied out before the discard.
    output_buffer_.Push(block, samples_per_call);
    input_buffer_.Discard(samples_per_call);
  }
  if (output_buffer_.dataAvailable(BlockSamples())) {
    ConvertOut(frame);
  } else {
    // Nothing is ready until the first call's samples are gathered: with 1440 per call and blocks
    // of 960, the first frame goes out silent and the second triggers the observer.
    std::memset(frame.data_, 0, sizeof(int16_t) * frame.SampleCount());
  }
  return false;
}

}  // namespace KovraRTC
