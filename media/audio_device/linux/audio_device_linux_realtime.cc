// The moving half of the Linux device: the I/O callbacks, the converter
// input functions and the two workers between them and the 10 ms buffer.
#include "media/audio_device/linux/audio_device_linux.h"

#include <cstring>
#include <thread>

#include "media/audio_device/audio_device_buffer.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {
// Interrupted conversion: a format change is waiting for the converter.
const int32_t kConversionInterrupted = 2;
}  // namespace

void AudioDeviceLinux::OnIo(hal::DeviceId, const hal::IoCycle& cycle) {
  if (cycle.input != nullptr && cycle.input_frames > 0) CaptureIo(cycle);
  if (cycle.output != nullptr && cycle.output_frames > 0) RenderIo(cycle);
}

void AudioDeviceLinux::CaptureIo(const hal::IoCycle& cycle) {
  if (!recording_) return;
  const uint32_t channels = cycle.input_channels;
  const uint32_t rate = in_stream_rate_;
  if (channels == 0 || rate == 0) return;
  const uint64_t waitingUs = static_cast<uint64_t>(PaUtil_GetRingBufferReadAvailable(&capture_buffer_)) *
                             1000000ull / channels / rate;
  const uint64_t ageNs = cycle.now_ns > cycle.input_time_ns ? cycle.now_ns - cycle.input_time_ns : 0;
  capture_delay_us_ = static_cast<uint32_t>(ageNs / 1000 + waitingUs);
  // A stream whose channel count no longer matches what the converter
  // expects is dropped until the format change has been handled.
  if (channels != in_stream_channels_) return;
  PaUtil_WriteRingBuffer(&capture_buffer_, cycle.input,
                         static_cast<int32_t>(cycle.input_frames * channels));
  // The worker is woken once two blocks are in, as by a device with a 20 ms
  // capture buffer: it converts the first and finds the second waiting.
  const int32_t wanted = capture_wanted_samples_.load();
  const int32_t block = static_cast<int32_t>(rate / 100 * channels);
  if (wanted == 0 || PaUtil_GetRingBufferReadAvailable(&capture_buffer_) >= wanted + block) {
    capture_semaphore_.SignalAll();
  }
}

void AudioDeviceLinux::RenderIo(const hal::IoCycle& cycle) {
  const size_t samples = static_cast<size_t>(cycle.output_frames) * cycle.output_channels;
  if (!playing_) {
    memset(cycle.output, 0, samples * sizeof(float));
    return;
  }
  std::unique_lock<std::mutex> converterLock(render_converter_lock_, std::try_to_lock);
  if (converterLock.owns_lock() && render_flush_pending_.exchange(false)) {
    // A format change's flush, done from the reading side: everything the
    // worker has written so far is skipped, and the write index stays the
    // worker's alone.
    PaUtil_AdvanceRingBufferReadIndex(&render_buffer_, PaUtil_GetRingBufferReadAvailable(&render_buffer_));
  }
  if (!converterLock.owns_lock() || !render_converter_ ||
      render_converter_->output_format().channels != cycle.output_channels) {
    // A format change is swapping the converter: silence for this cycle.
    memset(cycle.output, 0, samples * sizeof(float));
    return;
  }
  uint32_t frames = cycle.output_frames;
  const int32_t err = render_converter_->Fill(OutConverterProc, this, &frames, cycle.output);
  if (err != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error in AudioConverterFillComplexBuffer()");
  }
  if (frames < cycle.output_frames) {
    memset(cycle.output + static_cast<size_t>(frames) * cycle.output_channels, 0,
           (samples - static_cast<size_t>(frames) * cycle.output_channels) * sizeof(float));
  }
  // What the worker writes next waits for everything ahead of it: the time
  // to this cycle's output, the piece just written (it plays first), the
  // rest of the converter's last block, then the ring.
  const uint32_t channels = out_desired_channels_;
  const uint64_t aheadNs = cycle.output_time_ns > cycle.now_ns ? cycle.output_time_ns - cycle.now_ns : 0;
  const uint32_t streamRate = render_converter_->output_format().sample_rate;
  const uint64_t pieceUs =
      (static_cast<uint64_t>(cycle.output_frames) + render_converter_->pending_frames()) * 1000000ull / streamRate;
  const uint64_t waitingUs = static_cast<uint64_t>(PaUtil_GetRingBufferReadAvailable(&render_buffer_)) *
                             1000000ull / channels / kEngineSampleRate;
  render_delay_us_ = static_cast<uint32_t>(aheadNs / 1000 + pieceUs + waitingUs);
}

int32_t AudioDeviceLinux::OutConverterProc(void* user, uint32_t* packets, const void** data) {
  AudioDeviceLinux* self = static_cast<AudioDeviceLinux*>(user);
  const uint32_t channels = self->out_desired_format_.channels;
  // The scratch block holds 1920 samples; a larger request gets that much
  // now and the rest on the next call.
  const uint32_t maxPackets = kRenderScratchSamples / channels;
  if (*packets > maxPackets) *packets = maxPackets;
  const int32_t wanted = static_cast<int32_t>(*packets * channels);
  memset(self->render_converted_, 0, wanted * sizeof(int16_t));
  PaUtil_ReadRingBuffer(&self->render_buffer_, self->render_converted_, wanted);
  // The render worker is woken once there is room for two blocks and fills
  // both, as a device with a 20 ms buffer would ask for them: smaller pulls
  // do not wake it, and it wakes once per 20 ms instead of once per block.
  // (Its own wait still ends at room for one block, so a worker that looks
  // again after its 40 ms wait never leaves the device short.)
  if (PaUtil_GetRingBufferWriteAvailable(&self->render_buffer_) - self->render_delay_offset_samples_ >=
      static_cast<int32_t>(2 * kEngineBlockFrames * channels)) {
    self->render_semaphore_.SignalAll();
  }
  *data = self->render_converted_;
  return 0;
}

int32_t AudioDeviceLinux::InConverterProc(void* user, uint32_t* packets, const void** data) {
  AudioDeviceLinux* self = static_cast<AudioDeviceLinux*>(user);
  const uint32_t channels = self->in_stream_format_.channels;
  const int32_t capacity = static_cast<int32_t>(self->capture_scratch_.size());
  int32_t wanted = static_cast<int32_t>(*packets * channels);
  if (wanted > capacity) wanted = capacity - capacity % static_cast<int32_t>(channels);
  // Told before looking, so a piece written in between still wakes us.
  self->capture_wanted_samples_ = wanted;
  while (PaUtil_GetRingBufferReadAvailable(&self->capture_buffer_) < wanted) {
    if (self->capture_semaphore_.TimedWait(kWorkerWaitMs) == AudioSemaphore::kTimedOut) {
      if (self->capture_device_is_alive_ == 0) {
        *packets = 0;
        return 1;  // the device is gone: no more data
      }
    }
    if (self->capture_swap_pending_) {
      *packets = 0;
      return kConversionInterrupted;
    }
  }
  const int32_t got = PaUtil_ReadRingBuffer(&self->capture_buffer_, self->capture_scratch_.data(), wanted);
  *packets = static_cast<uint32_t>(got) / channels;
  *data = self->capture_scratch_.data();
  return 0;
}

bool AudioDeviceLinux::RunCapture(void* obj) {
  return static_cast<AudioDeviceLinux*>(obj)->CaptureWorkerThread();
}

bool AudioDeviceLinux::RunRender(void* obj) {
  return static_cast<AudioDeviceLinux*>(obj)->RenderWorkerThread();
}

void AudioDeviceLinux::WorkerEnded(bool capture) {
  std::lock_guard<std::mutex> l(worker_mutex_);
  if (capture) {
    capture_worker_active_ = false;
  } else {
    render_worker_active_ = false;
  }
  worker_cv_.notify_all();
}

bool AudioDeviceLinux::WaitForCaptureWorkerEnd(uint32_t ms) {
  std::unique_lock<std::mutex> l(worker_mutex_);
  return worker_cv_.wait_for(l, std::chrono::milliseconds(ms), [this] { return !capture_worker_active_; });
}

bool AudioDeviceLinux::WaitForRenderWorkerEnd(uint32_t ms) {
  std::unique_lock<std::mutex> l(worker_mutex_);
  return worker_cv_.wait_for(l, std::chrono::milliseconds(ms), [this] { return !render_worker_active_; });
}

bool AudioDeviceLinux::RenderWorkerThread() {
  const int32_t channels = static_cast<int32_t>(out_desired_channels_.load());
  while (PaUtil_GetRingBufferWriteAvailable(&render_buffer_) - render_delay_offset_samples_ <
         static_cast<int32_t>(kEngineBlockFrames) * channels) {
    if (render_semaphore_.TimedWait(kWorkerWaitMs) == AudioSemaphore::kTimedOut &&
        render_device_is_alive_ == 0) {
      WorkerEnded(false);
      return false;
    }
  }
  if (audio_buffer_ == nullptr) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "  capture AudioBuffer is invalid");
    WorkerEnded(false);
    return false;
  }
  int16_t playBuffer[2 * kEngineBlockFrames];
  audio_buffer_->RequestPlayoutData(kEngineBlockFrames);
  const int32_t nSamples = audio_buffer_->GetPlayoutData(playBuffer);
  if (nSamples != static_cast<int32_t>(kEngineBlockFrames)) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "  invalid number of output samples(%d)", nSamples);
    if (nSamples <= 0 || nSamples > static_cast<int32_t>(kEngineBlockFrames)) return true;
  }
  // The buffer may have been told another channel count by a format change
  // since this block was sized; only whole blocks of the current layout go in.
  if (static_cast<int32_t>(out_desired_channels_.load()) != channels) return true;
  if (pan_right_ && channels == 2) {
    for (int32_t i = 0; i < nSamples; ++i) {
      const int16_t left = playBuffer[2 * i];
      const int16_t right = playBuffer[2 * i + 1];
      playBuffer[2 * i] = 0;
      playBuffer[2 * i + 1] = static_cast<int16_t>((left + right) / 2);
    }
  }
  PaUtil_WriteRingBuffer(&render_buffer_, playBuffer, nSamples * channels);
  return true;
}

bool AudioDeviceLinux::CaptureWorkerThread() {
  int16_t recordBuffer[2 * kEngineBlockFrames];
  uint32_t frames = kEngineBlockFrames;
  uint32_t msecOnPlaySide = 0;
  uint32_t msecOnRecordSide = 0;
  // A format change waits for the converter: let it in before taking the
  // converter lock again (the lock is not fair).
  while (capture_swap_pending_) std::this_thread::yield();
  {
    // The block is converted and cut under the converter lock, so a format
    // change cannot come between the two.
    std::lock_guard<std::mutex> converterLock(capture_converter_lock_);
    if (!capture_converter_) {
      WorkerEnded(true);
      return false;
    }
    const uint8_t channels = static_cast<uint8_t>(capture_converter_->output_format().channels);
    const int32_t err = capture_converter_->Fill(InConverterProc, this, &frames, recordBuffer);
    if (err == kConversionInterrupted) {
      capture_converter_->Reset();
      return true;
    }
    if (err == 1) {
      WorkerEnded(true);
      return false;
    }
    if (err != 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error in AudioConverterFillComplexBuffer()");
      WorkerEnded(true);
      return false;
    }
    if (frames < kEngineBlockFrames) return true;

    // Steadied per side: the raw figures swing with the workers' rhythm
    // while the true delay stands still (see StreamDelayFilter).
    msecOnPlaySide = static_cast<uint32_t>(play_delay_filter_.Update(
        static_cast<int>(1e-3 * (render_delay_us_.load() + render_latency_us_.load()) + 0.5)));
    msecOnRecordSide = static_cast<uint32_t>(record_delay_filter_.Update(
        static_cast<int>(1e-3 * (capture_delay_us_.load() + capture_latency_us_.load()) + 0.5)));
    if (audio_buffer_ == nullptr) {
      Trace::Add(kTraceCritical, kTraceAudioDevice, id_, "  capture AudioBuffer is invalid");
      WorkerEnded(true);
      return false;
    }
    if (audio_buffer_->RecordingChannels() != channels) return true;
    audio_buffer_->SetRecordedBuffer(recordBuffer, kEngineBlockFrames);
  }

  const uint32_t currentMicLevel =
      agc_ ? mic_level_steps_.BeforeDelivery(audio_buffer_, [this](uint32_t& l) { return MicrophoneVolume(l); }) : 0;
  audio_buffer_->SetVQEData(static_cast<int>(msecOnPlaySide), static_cast<int>(msecOnRecordSide), 0);
  audio_buffer_->SetTypingStatus(KeyPressed());
  audio_buffer_->DeliverRecordedData();
  if (agc_) {
    mic_level_steps_.AfterDelivery(audio_buffer_, currentMicLevel,
                                   [this](uint32_t l) { return SetMicrophoneVolume(l); }, id_);
  }
  return true;
}

bool AudioDeviceLinux::KeyPressed() {
  bool keyDown = false;
  for (int key = 0; key < kKeyCodes; ++key) {
    const bool down = hal_->KeyDown(key);
    keyDown |= down && !prev_key_state_[key];
    prev_key_state_[key] = down ? 1 : 0;
  }
  return keyDown;
}

}  // namespace KovraRTC
