/*
 * Each playout frame pulls one 10 ms block from the reader, scales it, converts it to the frame's
 * format, hands it to the sink when published, and then adds it to the frame or overwrites the
 * frame with it. Reaching the end of the file is handled last, by another pass or by closing the
 * reader. Control calls and the playout call share lock_, so a start or stop falls between two
 * blocks. Store and Restore carry the position across players through the process-wide state,
 * whose mutex is taken here only while lock_ is already held.
 */
#include "media/audio_engine/mixer/farend_audio_file_player.h"

#include <cstring>

#include "media/audio_file/simple_resampler.h"
#include "media/base/common_audio/audio_util.h"
#include "media/base/data/device_profile.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

AudioFileStateStruct AudioFileMixingState;
std::mutex AudioFileMixingStateMutex;

namespace {
// Profiles whose devices need the file reopened for each pass.
bool ReopensForEachPass() {
  const int magic = kovra::profile::GetAudioEngineIntValue("magicId", 0);
  return magic == 93 || magic == 1;
}
}  // namespace

// own_lock_ is declared before lock_ in the class and so is initialised first, which lock_ relies
// on when it takes own_lock_.get().
FarendAudioFilePlayer::FarendAudioFilePlayer(int instance_id, CriticalSectionWrapper* mixer_lock,
                                             AudioPacketSink* publish_sink)
    : instance_id_(instance_id),
      own_lock_(mixer_lock == nullptr ? CriticalSectionWrapper::CreateCriticalSection() : nullptr),
      lock_(mixer_lock == nullptr ? own_lock_.get() : mixer_lock),
      publish_sink_(publish_sink),
      playing_(false),
      paused_(false),
      finished_(false),
      mix_(true),
      publish_(false),
      repeat_count_(0),
      endless_(false),
      volume_(1.0f),
      played_ms_(0),
      length_ms_(0) {}

FarendAudioFilePlayer::~FarendAudioFilePlayer() {}

void FarendAudioFilePlayer::SetPublishSink(AudioPacketSink* sink) {
  CriticalSectionScoped cs(lock_);
  publish_sink_ = sink;
}

int FarendAudioFilePlayer::StartRenderFarendAudioFile(const char* path, int repeat_count,
                                                      bool publish, bool replace) {
  CriticalSectionScoped cs(lock_);
  const std::string name = path != nullptr ? path : "";
  {
    std::lock_guard<std::mutex> state_lock(AudioFileMixingStateMutex);
    AudioFileMixingState.path = name;
    AudioFileMixingState.repeat_count = repeat_count;
    AudioFileMixingState.publish = publish;
    AudioFileMixingState.replace = replace;
    // Zero means nothing saved, so a Restore that follows this start without a Store in between
    // does nothing.
    AudioFileMixingState.frame_position = 0;
  }
  return StartLocked(name, repeat_count, publish, replace);
}

// The caller must hold lock_. An existing reader is reused for the new file. If opening fails, the
// reader is dropped, which makes the playout call return early, and the result is -1. The volume
// is left alone, so it carries over from one file to the next.
int FarendAudioFilePlayer::StartLocked(const std::string& path, int repeat_count, bool publish,
                                       bool replace) {
  if (!reader_) reader_.reset(new AudioFileReaderMac());
  if (!reader_->AudioFileOpen(path.c_str())) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(),
               "OutputMixer::StartRenderFarendAudioFile() cannot open the file");
    reader_.reset();
    playing_ = false;
    paused_ = false;
    return -1;
  }
  playing_ = true;
  paused_ = false;
  // mix_ steers only the published block; what happens to the playout frame is decided by the mode
  // argument of MixAudioFileOnFarend.
  mix_ = !replace;
  endless_ = repeat_count == -1;
  repeat_count_ = repeat_count;
  publish_ = publish;
  played_ms_ = 0;
  length_ms_ = reader_->AudioFileLengthMs();
  // The block size depends on the file's format, so this buffer can be allocated only after a
  // successful open.
  file_buffer_.reset(new int16_t[reader_->AudioFile10msSize()]());
  resampled_buffer_.reset(new int16_t[Simple_Resampler::kMaxBlockSamples]());
  // A new resampler for each start keeps samples of the previous file out of this one.
  resampler_.reset(new PushResampler());
  return length_ms_;
}

int FarendAudioFilePlayer::StopRenderFarendAudioFile() {
  CriticalSectionScoped cs(lock_);
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "OutputMixer::StopRenderFarendAudioFile()");
  // The reader object is kept after closing, and length_ms_ and played_ms_ can still be read.
  // finished_ is not set, since a requested stop is not an end of playback by itself.
  if (reader_) reader_->AudioFileClose();
  playing_ = false;
  paused_ = false;
  return 0;
}

int FarendAudioFilePlayer::PauseRenderFarendAudioFile(bool pause) {
  CriticalSectionScoped cs(lock_);
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "OutputMixer::PauseRenderFarendAudioFile()");
  paused_ = pause;
  return 0;
}

int FarendAudioFilePlayer::SetRenderFarendAudioFileMode(bool replace) {
  CriticalSectionScoped cs(lock_);
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
             "OutputMixer::SetRenderFarendAudioFileMode() replace = %d", replace ? 1 : 0);
  mix_ = !replace;
  return 0;
}

int FarendAudioFilePlayer::SetRenderFarendAudioFileVolume(int percent) {
  CriticalSectionScoped cs(lock_);
  // There is no range check: 50 gives a factor of 0.5, and 150 gives 1.5, which amplifies.
  volume_ = percent / 100.0f;
  return 0;
}

int FarendAudioFilePlayer::GetRenderFarendAudioFileVolume() {
  CriticalSectionScoped cs(lock_);
  // Truncated; the small bias undoes the float's rounding of percent / 100.
  return static_cast<int>(volume_ * 100.0f + (volume_ >= 0 ? 1e-3f : -1e-3f));
}

int FarendAudioFilePlayer::GetRenderFarendAudioFileLengthMs() {
  CriticalSectionScoped cs(lock_);
  return length_ms_;
}

int FarendAudioFilePlayer::GetRenderFarendAudioFilePlayedMs() {
  CriticalSectionScoped cs(lock_);
  return played_ms_;
}

void FarendAudioFilePlayer::StoreFarendAudioFileState() {
  CriticalSectionScoped cs(lock_);
  // Without a reader there is no position to read, so the state saved earlier stays as it was.
  if (!reader_) return;
  std::lock_guard<std::mutex> state_lock(AudioFileMixingStateMutex);
  AudioFileMixingState.frame_position = reader_->GetAudioFileCurrentPosition();
  AudioFileMixingState.played_ms = played_ms_;
}

void FarendAudioFilePlayer::RestoreFarendAudioFileState() {
  CriticalSectionScoped cs(lock_);
  AudioFileStateStruct saved;
  {
    std::lock_guard<std::mutex> state_lock(AudioFileMixingStateMutex);
    // Working on a copy releases the state mutex before the file is opened.
    saved = AudioFileMixingState;
  }
  if (saved.frame_position == 0) return;
  if (StartLocked(saved.path, saved.repeat_count, saved.publish, saved.replace) < 0) return;
  // StartLocked begins at the top of the file with played_ms_ at 0, so the position and the
  // elapsed time have to be set after it.
  reader_->SetAudioFileCurrentPosition(saved.frame_position);
  played_ms_ = saved.played_ms;
}

bool FarendAudioFilePlayer::AudioFileMixingFinished() {
  CriticalSectionScoped cs(lock_);
  const bool finished = finished_;
  // Reading clears the flag, so each end of playback is reported to one call only.
  finished_ = false;
  return finished;
}

bool FarendAudioFilePlayer::playing() {
  CriticalSectionScoped cs(lock_);
  return playing_;
}

bool FarendAudioFilePlayer::paused() {
  CriticalSectionScoped cs(lock_);
  return paused_;
}

bool FarendAudioFilePlayer::MixAudioFileOnFarend(AudioFrame& frame, FileMixMode mode) {
  CriticalSectionScoped cs(lock_);
  // While paused this returns true, with the frame untouched and played_ms_ standing still.
  if (!reader_ || !playing_ || paused_) return playing_;

  const int c = reader_->AudioFileChannels();
  // n counts the samples of all channels together, hence n / c wherever a per-channel count is
  // needed.
  const int n = reader_->AudioFile10msSize();
  played_ms_ += 10;
  // A false result marks the last block of the pass. That block is still scaled, published and
  // mixed below before the end is dealt with.
  const bool full_block = reader_->AudioFileRead(file_buffer_.get());
  // Scaling ahead of the resampling gives the speakers and the published audio the same volume.
  for (int i = 0; i < n; ++i) file_buffer_[i] = FloatS16ToS16(file_buffer_[i] * volume_);

  const int frame_samples = static_cast<int>(frame.SampleCount());
  if (Simple_Resampler::ProcessResample(
          file_buffer_.get(), n / c, static_cast<int8_t>(c), reader_->AudioFileSampleRate(),
          resampled_buffer_.get(), Simple_Resampler::kMaxBlockSamples,
          static_cast<int8_t>(frame.num_channels_), frame.sample_rate_hz_, *resampler_) < 0) {
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
               "OutputMixer::MixAudioFileOnFarend(), resample error");
  }

  if (publish_ && publish_sink_ != nullptr) {
    const FileMixMode publish_mode = mix_ ? kFileMix : kFileReplace;
    // The converted block is reused when the sink runs at the playout format. Otherwise the sink
    // gets the scaled block in the file's own format, described by the arguments passed with it.
    if (frame_samples > 0 && publish_sink_->sample_rate_hz() == frame.sample_rate_hz_ &&
        publish_sink_->num_output_channels() == frame.num_channels_) {
      publish_sink_->PushAudioPacket(resampled_buffer_.get(), frame.samples_per_channel_,
                                     frame.num_channels_, frame.sample_rate_hz_, publish_mode);
    } else {
      publish_sink_->PushAudioPacket(file_buffer_.get(), n / c, c, reader_->AudioFileSampleRate(),
                                     publish_mode);
    }
  }

  if (mode == kFileMix) {
    SaturateAddS16(frame.data_, resampled_buffer_.get(), frame_samples);
  } else {
    std::memcpy(frame.data_, resampled_buffer_.get(), sizeof(int16_t) * frame_samples);
  }

  if (!full_block) {
    // Tested before the decrement, so the count is the total number of passes: 3 goes to 2, then
    // to 1, and the third end stops. Both 0 and 1 play the file once.
    const bool again = endless_ || repeat_count_ > 1;
    if (!endless_) --repeat_count_;
    if (again) {
      if (ReopensForEachPass()) {
        std::string path;
        bool publish;
        bool replace;
        {
          std::lock_guard<std::mutex> state_lock(AudioFileMixingStateMutex);
          path = AudioFileMixingState.path;
          publish = AudioFileMixingState.publish;
          replace = AudioFileMixingState.replace;
        }
        reader_->AudioFileClose();
        reader_.reset();
        // StartLocked overwrites repeat_count_, so it is given the passes still left, or -1 to
        // stay endless. It also resets played_ms_, and clears playing_ if the file can't be opened
        // again.
        StartLocked(path, endless_ ? -1 : repeat_count_, publish, replace);
      } else {
        reader_->AudioFileRewind();
        played_ms_ = 0;
      }
    } else {
      reader_->AudioFileClose();
      playing_ = false;
      finished_ = true;
    }
  }
  return playing_;
}

}  // namespace KovraRTC
