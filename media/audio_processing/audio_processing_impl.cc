/*
 * Runs the processing chain around each 10 ms frame. ProcessStream wraps a captured frame in a
 * buffer, splits it into bands at 32 and 48 kHz, passes it through the components in a fixed
 * order, merges the bands, writes the frame back and mixes in queued outside audio.
 * AnalyzeReverseStream prepares the far-end frame and shows it to the components that need it.
 * Both hold crit_, as do changes of rate or channel count, which rebuild the buffers and
 * initialise the components again. The far-end meter has a lock of its own. Initialize has to
 * succeed before the first frame.
 */
#include "media/audio_processing/audio_processing_impl.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "media/audio_file/simple_resampler.h"
#include "media/audio_processing/additions/bss_impl.h"
#include "media/audio_processing/additions/exception_detection_impl_wrapper.h"
#include "media/audio_processing/intelligibility/intelligibility_enhancer.h"
#include "media/audio_processing/additions/music_detection_impl.h"
#include "media/audio_processing/aec/echo_cancellation_impl_wrapper.h"
#include "media/audio_processing/aecm/echo_control_mobile_impl.h"
#include "media/audio_processing/agc/agc_manager_direct.h"
#include "media/audio_processing/agc/gain_control_impl.h"
#include "media/audio_processing/audio_buffer.h"
#include "media/audio_processing/high_pass_filter_impl.h"
#include "media/audio_processing/level_estimator_impl.h"
#include "media/audio_processing/ns/noise_suppression_impl.h"
#include "media/audio_processing/additions/tone_remover.h"
#include "media/audio_processing/splitting_filter.h"
#include "media/audio_processing/voice_detection_impl.h"
#include "media/base/common_audio/audio_util.h"
#include "media/base/data/device_profile.h"
#include "media/base/system/platform/file_calls.h"
#include "media/base/common_audio/push_resampler.h"

namespace KovraRTC {

namespace {

// The adaptive gain manager raises a lower microphone level to this at its
// first volume check.
const int kAgcStartupMinLevel = 240;

// Lock and string are allocated once and never freed, so a thread still running while the process
// exits can go on using them. The string is read and written only with this lock held.
std::mutex& DumpDirectoryLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

std::string& DumpDirectoryStorage() {
  static std::string* dir = new std::string();
  return *dir;
}

// Creates (truncates) name inside dir without following a symlink there.
FILE* OpenDumpFile(const std::string& dir, const char* name) {
  const std::string path = dir + "/" + name;
  const int fd = SystemOpenFile(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "wb");
  // On success the FILE owns the descriptor and fclose closes it; when fdopen fails it is still
  // ours to close.
  if (f == nullptr) close(fd);
  return f;
}

}  // namespace

int SetAudioProcessingDumpDirectory(const std::string& directory) {
  std::string resolved;
  if (!directory.empty()) {
    PathStatus st;
    // The path is resolved and checked before the lock is taken, so slow file system calls hold up
    // nobody. An empty directory skips the check and stores an empty path, on which
    // StartDebugRecording fails. Files that are already open stay where they are.
    if (!SystemRealPath(directory, &resolved) ||
        SystemPathStatus(resolved.c_str(), true, &st) != 0 || st.kind != PathKind::kDirectory) {
      return -1;
    }
  }
  std::lock_guard<std::mutex> lock(DumpDirectoryLock());
  DumpDirectoryStorage() = resolved;
  return 0;
}

std::string AudioProcessingDumpDirectory() {
  std::lock_guard<std::mutex> lock(DumpDirectoryLock());
  return DumpDirectoryStorage();
}

// The caller owns the module. Deleting it after a failed Initialize also releases the components
// that had been set up by then.
AudioProcessing* AudioProcessing::Create(int id) {
  AudioProcessingImpl* apm = new AudioProcessingImpl(id);
  if (apm->Initialize() != 0) {
    delete apm;
    return nullptr;
  }
  return apm;
}

AudioProcessingImpl::AudioProcessingImpl(int id)
    : id_(id),
      debug_recording_(0),
      echo_voice_probability_(-1.0f),
      near_end_level_(true),
      far_end_level_(true),
      crit_(CriticalSectionWrapper::CreateCriticalSection()),
      magic_id_(0),
      routing_mode_(1),
      voice_activity_(true),
      capture_muted_(false),
      intelligibility_permitted_(kovra::profile::GetAudioEngineIntValue("applicationMode", 0) != 1),
      transient_suppression_enabled_(false),
      pitch_smoothing_enabled_(false),
      downlink_compression_(0),
      sample_rate_hz_(16000),
      split_sample_rate_hz_(16000),
      samples_per_channel_(160),
      stream_delay_ms_(0),
      delay_offset_ms_(0),
      was_stream_delay_set_(false),
      num_reverse_channels_(1),
      num_input_channels_(1),
      num_output_channels_(1),
      file_mixing_started_(false),
      mix_mode_(kFileMixReplace),
      dropped_packets_(0),
      stereo_codec_(false),
      far_in_file_(nullptr),
      near_in_file_(nullptr),
      near_out_file_(nullptr),
      dump_(0),
      apm_call_count_(0) {
  // The list owns the components: the destructor deletes them through it, and the named members
  // are plain pointers to the same objects. List order is also the order of initialisation. The
  // two audio buffers are not made here but in InitializeLocked.
  echo_cancellation_ = EchoCancellationImplWrapper::Create(this);
  component_list_.push_back(echo_cancellation_);
  echo_control_mobile_ = new EchoControlMobileImpl(this);
  component_list_.push_back(echo_control_mobile_);
  gain_control_ = new GainControlImpl(this);
  component_list_.push_back(gain_control_);
  high_pass_filter_ = new HighPassFilterImpl(this);
  component_list_.push_back(high_pass_filter_);
  level_estimator_ = new LevelEstimatorImpl(this);
  component_list_.push_back(level_estimator_);
  noise_suppression_ = new NoiseSuppressionImpl(this);
  component_list_.push_back(noise_suppression_);
  noise_suppression2_ = new NoiseSuppressionImpl(this);
  component_list_.push_back(noise_suppression2_);
  voice_detection_ = new VoiceDetectionImpl(this);
  component_list_.push_back(voice_detection_);
  bss_ = new BssImpl(this);
  component_list_.push_back(bss_);
  music_detection_ = new MusicDetectionImpl(this);
  component_list_.push_back(music_detection_);
  exception_detection_ = new ExceptionDetectionImplWrapper(this);
  component_list_.push_back(exception_detection_);
  gain_control_for_new_agc_.reset(new GainControlForExperimentalAgc(gain_control_));
}

AudioProcessingImpl::~AudioProcessingImpl() {
  {
    CriticalSectionScoped lock(crit_);
    // The manager holds a pointer to gain_control_, so it goes before the components do.
    agc_manager_.reset();
    for (ProcessingComponent* component : component_list_) {
      component->Destroy();
      delete component;
    }
    component_list_.clear();
    render_audio_.reset();
    capture_audio_.reset();
    if (far_in_file_) fclose(far_in_file_);
    if (near_in_file_) fclose(near_in_file_);
    if (near_out_file_) fclose(near_out_file_);
  }
  // Deleted outside the block above, because the scoped lock still has to release it at the end of
  // that block.
  delete crit_;
}

int32_t AudioProcessingImpl::ChangeUniqueId(const int32_t id) {
  CriticalSectionScoped lock(crit_);
  id_ = id;
  return 0;
}

int AudioProcessingImpl::Initialize() {
  CriticalSectionScoped lock(crit_);
  return InitializeLocked();
}

// Called with crit_ held, at the start and after each change of format. The new buffers begin with
// cleared split filter states. The first component that fails ends the loop, and its error is
// returned with the new format already stored.
int AudioProcessingImpl::InitializeLocked() {
  render_audio_.reset(new AudioBuffer(num_reverse_channels_, samples_per_channel_));
  capture_audio_.reset(new AudioBuffer(num_input_channels_, samples_per_channel_));
  was_stream_delay_set_ = false;
  for (ProcessingComponent* component : component_list_) {
    const int err = component->Initialize();
    if (err != 0) return err;
  }
  // Made once and kept, then initialised with the rest every time. The mute state is handed over
  // again afterwards, so a mute set earlier survives a change of format.
  if (!agc_manager_) {
    agc_manager_.reset(
        new AgcManagerDirect(gain_control_, gain_control_for_new_agc_.get(), kAgcStartupMinLevel));
  }
  agc_manager_->Initialize();
  agc_manager_->SetCaptureMuted(capture_muted_);
  // The tone remover and the intelligibility enhancer start over with every
  // initialisation.
  tone_remover_.reset(new ToneRemover(this));
  InitializeIntelligibility();
  InitializeTransient();
  InitializePitch();
  return 0;
}

void AudioProcessingImpl::SetExtraOptions(const Config& config) {
  CriticalSectionScoped lock(crit_);
  for (ProcessingComponent* component : component_list_) component->SetExtraOptions(config);
}

int AudioProcessingImpl::set_sample_rate_hz(int rate) {
  CriticalSectionScoped lock(crit_);
  // The same rate returns before anything is reset, so a caller may set it for every frame without
  // losing the components' adaptation.
  if (rate == sample_rate_hz_) return 0;
  if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) return kBadParameterError;
  sample_rate_hz_ = rate;
  // 10 ms of samples: 48000 gives 480 per channel with a split rate of 16000, while 8000 gives 80
  // and keeps 8000 as its split rate.
  samples_per_channel_ = rate / 100;
  split_sample_rate_hz_ = (rate == 32000 || rate == 48000) ? 16000 : rate;
  return InitializeLocked();
}

// Takes the lock, so a caller on another thread waits out a 48 kHz frame in progress, during which
// the rate reads 32000.
int AudioProcessingImpl::sample_rate_hz() const {
  CriticalSectionScoped lock(crit_);
  return sample_rate_hz_;
}

int AudioProcessingImpl::split_sample_rate_hz() const { return split_sample_rate_hz_; }

int AudioProcessingImpl::set_num_channels(int input_channels, int output_channels) {
  CriticalSectionScoped lock(crit_);
  if (input_channels == num_input_channels_ && output_channels == num_output_channels_) return 0;
  // Channels can be mixed down but not made up: 1 in and 1 out, 2 and 1, and 2 and 2 are accepted,
  // 1 and 2 is not.
  if (output_channels > input_channels) return kBadParameterError;
  if (input_channels < 1 || input_channels > 2 || output_channels < 1 || output_channels > 2) {
    return kBadParameterError;
  }
  num_input_channels_ = input_channels;
  num_output_channels_ = output_channels;
  return InitializeLocked();
}

int AudioProcessingImpl::num_input_channels() const { return num_input_channels_; }
int AudioProcessingImpl::num_output_channels() const { return num_output_channels_; }

// A new count starts the whole module over, capture side included. AnalyzeReverseStream calls this
// for each frame, so a far end that alternates between mono and stereo costs all components their
// state each time.
int AudioProcessingImpl::set_num_reverse_channels(int channels) {
  CriticalSectionScoped lock(crit_);
  if (channels == num_reverse_channels_) return 0;
  if (channels < 1 || channels > 2) return kBadParameterError;
  num_reverse_channels_ = channels;
  return InitializeLocked();
}

int AudioProcessingImpl::num_reverse_channels() const { return num_reverse_channels_; }

void AudioProcessingImpl::set_output_will_be_muted(bool muted) {
  CriticalSectionScoped lock(crit_);
  // Kept in a member as well, so that InitializeLocked can pass it to a manager made later.
  capture_muted_ = muted;
  if (agc_manager_) agc_manager_->SetCaptureMuted(muted);
}

void AudioProcessingImpl::set_magicId_routing(int magic_id, RoutingMode routing) {
  magic_id_ = magic_id;
  routing_mode_ = routing;
}

int AudioProcessingImpl::get_magicId() const { return magic_id_; }
RoutingMode AudioProcessingImpl::get_routing_mode() const { return routing_mode_; }

void AudioProcessingImpl::enable_voice_activity_detection(bool enable) { voice_activity_ = enable; }

// Tells whether an enabled component may have changed the samples. The level estimator and the
// voice detector only measure, so either alone, or just the two together, count as no processing:
// estimator and detector give false, detector and noise suppression give true.
bool AudioProcessingImpl::is_data_processed() const {
  int enabled_count = 0;
  for (const ProcessingComponent* component : component_list_) {
    if (component->is_component_enabled()) ++enabled_count;
  }
  const bool le = level_estimator_->is_component_enabled();
  const bool vd = voice_detection_->is_component_enabled();
  if (enabled_count == 0) return false;
  if (enabled_count == 1 && (le || vd)) return false;
  if (enabled_count == 2 && le && vd) return false;
  return true;
}

void AudioProcessingImpl::SetCaptureProbeForTesting(
    std::function<int(const AudioProcessingImpl&)> probe) {
  CriticalSectionScoped lock(crit_);
  capture_probe_ = std::move(probe);
}

const AudioProcessingImpl::ProfileSnapshot& AudioProcessingImpl::Profile() const {
  // Comparing versions spares a read of the document on every frame. The version is taken before
  // the document, so a change that falls between the two causes one more read next time and is not
  // missed. Both callers hold crit_, which guards the cached copy.
  const uint64_t version = kovra::profile::ProfileVersion();
  if (version != profile_.version) {
    // Read under the store's lock in one go, so that the three members come
    // from one state of the document.
    kovra::profile::ReadProfile([this](const JsonWrapper& doc) {
      const JsonWrapper engine = doc.getObject("audioEngine");
      profile_.application_mode = engine.getIntValue("applicationMode", 0);
      profile_.app_mode = engine.getIntValue("appMode", 0);
      profile_.solo_mode = engine.getBooleanValue("soloMode", false);
    });
    profile_.version = version;
  }
  return profile_;
}

void AudioProcessingImpl::WriteDump(FILE* file, const int16_t* samples, size_t count) {
  if (file != nullptr && samples != nullptr) fwrite(samples, sizeof(int16_t), count, file);
}

int AudioProcessingImpl::ProcessStream(AudioFrame* frame) {
  CriticalSectionScoped lock(crit_);
  const int err = ProcessStreamLocked(frame);
  // A failure inside a 48 kHz frame must not leave the split rate showing.
  if (frame != nullptr && frame->sample_rate_hz_ == 48000 && sample_rate_hz_ == 32000) {
    sample_rate_hz_ = 48000;
  }
  return err;
}

int AudioProcessingImpl::ProcessStreamLocked(AudioFrame* frame) {
  // The frame has to match the configured format exactly; nothing is converted here. A rejected
  // frame leaves before the call count and the buffers are touched.
  if (frame == nullptr) return kNullPointerError;
  if (frame->sample_rate_hz_ != sample_rate_hz_) return kBadSampleRateError;
  if (frame->num_channels_ != num_input_channels_) return kBadNumberChannelsError;
  if (frame->samples_per_channel_ != samples_per_channel_) return kBadDataLengthError;

  const ProfileSnapshot& profile = Profile();
  // AnalyzeReverseStream counts up and this counts down, so the value is the lead of the far end:
  // 5 far-end frames and 3 captured ones add 2. In app mode 6 neither side counts.
  if (profile.app_mode != 6) --apm_call_count_;

  AudioBuffer* ca = capture_audio_.get();
  ca->DeinterleaveFrom(frame);
  // Mixed before any analysis, so everything below, the frame's own channel count included, goes
  // by the output channels.
  if (num_output_channels_ < num_input_channels_) {
    ca->Mix(num_output_channels_);
    frame->num_channels_ = num_output_channels_;
  }

  const bool analysed = voice_activity_ && agc_manager_ != nullptr;
  if (analysed) {
    // Looks at the full-band samples before any component has changed them. The voice probability
    // it yields is used by the meters, the echo canceller and the exception detection further
    // down.
    agc_manager_->AnalyzePreProcess(ca->data(0), ca->num_channels(), samples_per_channel_);
  }
  // Without the analysis every frame counts as voice.
  const bool voice = analysed ? agc_manager_->voice_probability() > 0.1f : true;

  if (dump_) WriteDump(near_in_file_, ca->data(0), samples_per_channel_);
  near_end_level_.Process(ca->data(0), samples_per_channel_, voice);

  // Taken once and reused for the split, the merge and the write-back, so that all three decide
  // alike.
  const bool data_processed = is_data_processed();
  const bool vd_enabled = voice_detection_->is_component_enabled();
  const bool frame_48k = frame->sample_rate_hz_ == 48000;
  // The voice detector reads the low band, so it alone is reason enough to split at 32 kHz. In
  // that case the bands are not merged again and the frame keeps its samples.
  const bool two_band = (data_processed || vd_enabled) && sample_rate_hz_ == 32000;
  if (two_band) {
    for (int i = 0; i < num_output_channels_; ++i) {
      SplittingFilter::SplittingFilterAnalysis(
          ca->data(i), ca->low_pass_split_data(i), ca->high_pass_split_data(i),
          ca->analysis_filter_state1(i), ca->analysis_filter_state2(i));
    }
  } else if (frame_48k) {
    if (!capture_splitter_) capture_splitter_.reset(new SplittingFilter(frame->num_channels_));
    capture_splitter_->SplitIntoFrequencyBands(ca);
  }
  // The components see a 32 kHz stream with split bands until the merge.
  if (frame_48k) sample_rate_hz_ = 32000;

  int err = high_pass_filter_->ProcessCaptureAudio(ca);
  if (err != 0) return err;
  err = gain_control_->AnalyzeCaptureAudio(ca, debug_recording_);
  if (err != 0) return err;
  bool upper_band_suppressed = false;
  // The first suppressor is run for the upper band only. Whether it is enabled is passed on to the
  // second one, which treats the rest of the signal later in the chain.
  if (two_band || frame_48k) {
    err = noise_suppression_->ProcessHBCaptureAudio(ca, debug_recording_);
    if (err != 0) return err;
    upper_band_suppressed = noise_suppression_->is_component_enabled();
  }
  if (!profile.solo_mode) {
    // -1 tells the echo canceller that there is no estimate, as distinct from a probability of 0.
    echo_voice_probability_ = analysed ? agc_manager_->voice_probability() : -1.0f;
    err = echo_cancellation_->ProcessCaptureAudio(ca, debug_recording_, echo_voice_probability_);
    if (err != 0) return err;
  }
  if (echo_control_mobile_->is_component_enabled() && noise_suppression2_->is_component_enabled()) {
    // Copied before the mobile echo control runs, so the second suppressor can have the low band
    // as it was without that stage's changes. It is made only when both are enabled; otherwise
    // low_pass_reference returns null.
    ca->CopyLowPassToReference();
  }
  if (!profile.solo_mode) {
    // The mobile echo control and the source separation come before gain control, whose echo flag
    // for this frame depends on what they found. Solo mode leaves out both, as well as the echo
    // canceller above and the exception detection below.
    err = echo_control_mobile_->ProcessCaptureAudio(ca, debug_recording_);
    if (err != 0) return err;
    err = bss_->ProcessCaptureAudio(ca);
    if (err != 0) return err;
  }
  const int ns_mode =
      (profile.app_mode == 1 || profile.app_mode == 4 || profile.app_mode == 5) ? 0 : 1;
  err = noise_suppression2_->ProcessCaptureAudio(ca, debug_recording_, ns_mode,
                                                upper_band_suppressed);
  if (err != 0) return err;
  if (noise_suppression2_->is_component_enabled() && intelligibility_enhancer_) {
    // This is where capture feeds the render side: AnalyzeReverseStream later enhances the far end
    // against the noise found here. Both run under crit_, so the estimate does not change during
    // an enhancement.
    intelligibility_enhancer_->SetCaptureNoiseEstimate(noise_suppression2_->noise_estimate());
  }
  if (noise_suppression2_->is_component_enabled() && tone_remover_) {
    // The remover studies the noise estimate first and then works on the same frame, which the
    // suppressor has already treated.
    tone_remover_->AnalyzeCaptureAudio(noise_suppression2_->noise_estimate());
    tone_remover_->ProcessCaptureAudio(ca);
  }
  err = voice_detection_->ProcessCaptureAudio(ca, debug_recording_);
  if (err != 0) return err;
  if (capture_probe_) {
    // Sits after voice detection and before gain control; a nonzero result ends the frame like a
    // component's error.
    err = capture_probe_(*this);
    if (err != 0) return err;
  }
  if (analysed) {
    // Works on the low band and derives the rate from its length: 160 samples in 10 ms are 16000
    // Hz, 80 are 8000 Hz.
    agc_manager_->Process(ca->low_pass_split_data(0), ca->samples_per_split_channel(),
                          ca->samples_per_split_channel() * 100, routing_mode_);
  }
  err = gain_control_->ProcessCaptureAudio(ca, debug_recording_);
  if (err != 0) return err;
  if (!profile.solo_mode) {
    err = exception_detection_->ProcessCaptureAudio(
        ca, debug_recording_, analysed ? agc_manager_->voice_probability() : 0.0f);
    if (err != 0) return err;
  }

  // Has to come before the merge. With 32000 still showing, the next condition would send a 48 kHz
  // frame through the two-band synthesis instead of the splitter that took it apart.
  if (frame_48k) sample_rate_hz_ = 48000;

  if (data_processed && sample_rate_hz_ == 32000) {
    for (int i = 0; i < num_output_channels_; ++i) {
      SplittingFilter::SplittingFilterSynthesis(
          ca->low_pass_split_data(i), ca->high_pass_split_data(i), ca->data(i),
          ca->synthesis_filter_state1(i), ca->synthesis_filter_state2(i));
    }
  } else if (frame_48k && capture_splitter_) {
    capture_splitter_->MergeFrequencyBands(ca);
  }

  // Runs after the merge, so it measures the full-band output, still without the outside audio
  // added at the end.
  err = level_estimator_->ProcessStream(ca, voice);
  if (err != 0) return err;

  if (dump_) WriteDump(near_out_file_, ca->data(0), samples_per_channel_);
  // A mix-down forces the write-back even when no component is enabled, since the mono samples are
  // not in the frame yet.
  ca->InterleaveTo(frame, num_output_channels_ != num_input_channels_ || data_processed);
  // The delay counts for one frame: set_stream_delay_ms has to be called again before the next.
  was_stream_delay_set_ = false;
  // Comes last, so the queued audio is neither suppressed nor measured nor dumped. A frame that
  // failed earlier never gets here and takes no packet from the queue.
  ApplySignalFromFile(frame);
  return kNoError;
}

int AudioProcessingImpl::AnalyzeReverseStream(AudioFrame* frame) {
  CriticalSectionScoped lock(crit_);
  if (frame == nullptr) return kNullPointerError;
  const ProfileSnapshot& profile = Profile();
  if (profile.app_mode != 6) ++apm_call_count_;

  // Locks crit_ a second time on this thread, so the lock has to be re-entrant. Usually the count
  // is unchanged and the call returns at once.
  int err = set_num_reverse_channels(frame->num_channels_);
  if (err != 0) return err;

  AudioBuffer* ra = render_audio_.get();
  ra->DeinterleaveFrom(frame);
  if (sample_rate_hz_ == 48000) {
    if (!render_splitter_) render_splitter_.reset(new SplittingFilter(frame->num_channels_));
    render_splitter_->SplitIntoFrequencyBands(ra);
  } else if (sample_rate_hz_ == 32000) {
    for (int i = 0; i < num_reverse_channels_; ++i) {
      SplittingFilter::SplittingFilterAnalysis(
          ra->data(i), ra->low_pass_split_data(i), ra->high_pass_split_data(i),
          ra->analysis_filter_state1(i), ra->analysis_filter_state2(i));
    }
  }
  // A mono frame is the buffer's own channel and so leaves enhanced or
  // compressed; a stereo one stays as it was.
  const bool enhancer_on = intelligibility_enhancer_ && intelligibility_enhancer_->active();
  if (enhancer_on && noise_suppression2_->is_component_enabled() &&
      (sample_rate_hz_ == 16000 || sample_rate_hz_ == 32000) && profile.app_mode != 1) {
    const int n = ra->samples_per_split_channel();
    float low[AudioBuffer::kSplitSamples];
    int16_t* band = ra->low_pass_split_data(0);
    // The enhancer works on floats, so the low band is copied out and rounded back afterwards. At
    // 16 kHz that band is the channel itself and the result is in place at once; at 32 kHz the
    // synthesis below has to rebuild the full band.
    for (int i = 0; i < n; ++i) low[i] = band[i];
    float* channels[1] = {low};
    intelligibility_enhancer_->ProcessRenderAudio(channels, n * 100, num_reverse_channels_);
    for (int i = 0; i < n; ++i) {
      const float x = low[i];
      if (x > 0) {
        // Rounds halves away from zero, 2.5 to 3 and -2.5 to -3. The limits are tested first
        // because converting a float outside the 16-bit range is undefined.
        band[i] = x >= 32766.5f ? 32767 : static_cast<int16_t>(x + 0.5f);
      } else {
        band[i] = x <= -32767.5f ? -32768 : static_cast<int16_t>(x - 0.5f);
      }
    }
    if (sample_rate_hz_ == 32000) {
      for (int i = 0; i < num_reverse_channels_; ++i) {
        SplittingFilter::SplittingFilterSynthesis(
            ra->low_pass_split_data(i), ra->high_pass_split_data(i), ra->data(i),
            ra->synthesis_filter_state1(i), ra->synthesis_filter_state2(i));
      }
    }
    intelligibility_enhancer_->CompressRenderAudio(ra->data(0), ra->samples_per_channel(),
                                                   num_reverse_channels_);
  }
  // Enhancer and downlink compressor exclude each other. An active enhancer keeps the compressor
  // off even at 8 and 48 kHz, where the enhancer itself is not run.
  if (!enhancer_on && downlink_compression_ != 0) gain_control_->ProcessCompressAudio(ra);

  // Comes after the enhancer, so the echo components receive the low band with its changes, closer
  // to what is played.
  err = echo_cancellation_->ProcessRenderAudio(ra);
  if (err != 0) return err;
  err = echo_control_mobile_->ProcessRenderAudio(ra, debug_recording_);
  if (err != 0) return err;
  err = gain_control_->ProcessRenderAudio(ra);
  if (err != 0) return err;
  err = exception_detection_->ProcessRenderAudio(ra);
  if (err != 0) return err;
  return kNoError;
}

void AudioProcessingImpl::PerformFarendVolumeCalculation(AudioFrame* frame) {
  if (frame == nullptr || frame->samples_per_channel_ <= 0 ||
      static_cast<size_t>(frame->samples_per_channel_) > AudioFrame::kMaxDataSizeSamples) {
    return;
  }
  // Uses its own lock, so metering the far end never waits for a captured frame to finish. The
  // length was checked above because the meter reads that many samples from the frame's fixed
  // array.
  std::lock_guard<std::mutex> lock(far_end_level_lock_);
  far_end_level_.Process(frame->data_, frame->samples_per_channel_, true);
}

int AudioProcessingImpl::ScaleReverseStream(AudioFrame* frame) {
  if (frame == nullptr) return kNullPointerError;
  // The dump file may be opened or closed by the engine thread at any time.
  CriticalSectionScoped lock(crit_);
  // Written before the attenuation, so far_in.pcm holds the far end at its original level.
  if (dump_) WriteDump(far_in_file_, frame->data_, frame->SampleCount());
  return gain_control_->ProcessRenderFrame(frame);
}

int AudioProcessingImpl::get_apm_call_count() const { return apm_call_count_; }

int AudioProcessingImpl::set_apm_call_count(int count) {
  apm_call_count_ = count;
  return 0;
}

int AudioProcessingImpl::PushAudioPacket(const int16_t* samples, int samples_per_channel,
                                         int channels, int sample_rate_hz, FileMixMode mode) {
  if (samples == nullptr) return kNullPointerError;
  // At most 10 ms: a longer block would not fit the mix buffer once
  // converted to the frame's format.
  if (sample_rate_hz <= 0 || (channels != 1 && channels != 2) || samples_per_channel <= 0 ||
      samples_per_channel > sample_rate_hz / 100 || samples_per_channel > 32767) {
    return kBadParameterError;
  }
  // The samples are copied before the lock is taken, which keeps the audio threads from waiting
  // for it. The caller keeps its own array. The limit of 32767 above belongs to the 16-bit length
  // stored here.
  std::unique_ptr<AudioPacket> packet(new AudioPacket());
  packet->samples_per_channel = static_cast<int16_t>(samples_per_channel);
  packet->num_channels = static_cast<int16_t>(channels);
  packet->sample_rate_hz = sample_rate_hz;
  const size_t n = static_cast<size_t>(samples_per_channel) * channels;
  packet->data.reset(new int16_t[n]);
  std::memcpy(packet->data.get(), samples, n * sizeof(int16_t));

  CriticalSectionScoped lock(crit_);
  // The mode belongs to the queue and not to the packet: the latest push also decides how packets
  // already waiting are mixed.
  mix_mode_ = mode;
  // A full queue loses its oldest packet, so the delay of the outside audio stays bounded when it
  // is pushed faster than frames are captured.
  if (packet_queue_.size() >= kMaxQueuedPackets) {
    packet_queue_.pop_front();
    ++dropped_packets_;
  }
  packet_queue_.push_back(std::move(packet));
  return 0;
}

void AudioProcessingImpl::ClearAudioPacketQueue() {
  CriticalSectionScoped lock(crit_);
  // Mixing stays marked as started until a frame finds the queue empty; packets pushed before that
  // frame are used without waiting for the threshold.
  packet_queue_.clear();
}

int AudioProcessingImpl::dropped_audio_packets() const {
  CriticalSectionScoped lock(crit_);
  return dropped_packets_;
}

size_t AudioProcessingImpl::queued_audio_packets() const {
  CriticalSectionScoped lock(crit_);
  return packet_queue_.size();
}

void AudioProcessingImpl::ApplySignalFromFile(AudioFrame* frame) {
  if (!file_mixing_started_) {
    // Waits for a small stock before starting, so that uneven pushes do not tear gaps at once.
    // After that each frame takes one packet, and an empty queue brings the wait back.
    if (packet_queue_.size() < kStartThreshold) return;
    file_mixing_started_ = true;
  }
  if (packet_queue_.empty()) {
    file_mixing_started_ = false;
    return;
  }
  if (!mix_buffer_) mix_buffer_.reset(new int16_t[kMixBufferSamples]());
  if (!resampler_) resampler_.reset(new PushResampler());

  std::unique_ptr<AudioPacket> packet = std::move(packet_queue_.front());
  packet_queue_.pop_front();

  if (stereo_codec_ && packet->num_channels == 2 && frame->num_channels_ == 1 &&
      frame->samples_per_channel_ * 2 <= static_cast<int>(AudioFrame::kMaxDataSizeSamples)) {
    // Widens the mono frame to stereo in its own array, from the end backwards: going forwards,
    // sample 0 would overwrite sample 1 before it had been copied. The condition above makes sure
    // that twice the length fits.
    for (int i = frame->samples_per_channel_ - 1; i >= 0; --i) {
      frame->data_[2 * i] = frame->data_[i];
      frame->data_[2 * i + 1] = frame->data_[i];
    }
    frame->num_channels_ = 2;
  }

  // Converts the packet to the frame's rate and channel count. The resampler is kept between
  // packets, because they are consecutive pieces of one signal. When nothing comes out the packet
  // is lost, and the frame keeps its own audio.
  const int written = Simple_Resampler::ProcessResample(
      packet->data.get(), packet->samples_per_channel, static_cast<int8_t>(packet->num_channels),
      packet->sample_rate_hz, mix_buffer_.get(), kMixBufferSamples,
      static_cast<int8_t>(frame->num_channels_), frame->sample_rate_hz_, *resampler_);
  if (written <= 0) return;
  // Only what the packet supplied; a short packet leaves the rest as it was.
  const int per_channel = std::min(written, frame->samples_per_channel_);
  const size_t n = static_cast<size_t>(per_channel) * frame->num_channels_;
  if (mix_mode_ == kFileMixReplace) {
    std::memcpy(frame->data_, mix_buffer_.get(), n * sizeof(int16_t));
  } else if (mix_mode_ == kFileMixAdd) {
    // Saturates, so loud speech plus loud file audio stops at the 16-bit limit instead of wrapping
    // round.
    SaturateAddS16(frame->data_, mix_buffer_.get(), n);
  }
}

int AudioProcessingImpl::set_stream_delay_ms(int delay) {
  was_stream_delay_set_ = true;
  // Delay plus offset is kept within 0 to 500 ms: 480 with an offset of 50 is 530, so 500 is
  // stored and the warning returned. The warning is no failure, since the clamped delay is in use
  // and counts as set.
  const long d = static_cast<long>(delay) + delay_offset_ms_.load();
  if (d < 0) {
    stream_delay_ms_ = 0;
    return kBadStreamParameterWarning;
  }
  if (d > 500) {
    stream_delay_ms_ = 500;
    return kBadStreamParameterWarning;
  }
  stream_delay_ms_ = static_cast<int>(d);
  return kNoError;
}

int AudioProcessingImpl::stream_delay_ms() const { return stream_delay_ms_; }
bool AudioProcessingImpl::was_stream_delay_set() const { return was_stream_delay_set_; }

void AudioProcessingImpl::set_delay_offset_ms(int offset) {
  CriticalSectionScoped lock(crit_);
  // Has no effect on a delay already stored; the next set_stream_delay_ms adds it.
  delay_offset_ms_ = offset;
}

int AudioProcessingImpl::delay_offset_ms() const { return delay_offset_ms_; }

int AudioProcessingImpl::StartDebugRecording(const char* filename) {
  CriticalSectionScoped lock(crit_);
  if (filename == nullptr) return kNullPointerError;
  // Closes a recording still running, so its files are not leaked when the pointers are replaced.
  StopDebugRecording();
  // The name picks nothing: the dumps always go to the log directory.
  const std::string dir = AudioProcessingDumpDirectory();
  if (dir.empty()) return kUnspecifiedError;
  far_in_file_ = OpenDumpFile(dir, "far_in.pcm");
  near_in_file_ = OpenDumpFile(dir, "near_in.pcm");
  near_out_file_ = OpenDumpFile(dir, "near_out.pcm");
  // All three files or none: StopDebugRecording closes those that did open. The dump flag is set
  // only after this check.
  if (far_in_file_ == nullptr || near_in_file_ == nullptr || near_out_file_ == nullptr) {
    StopDebugRecording();
    return kUnspecifiedError;
  }
  dump_ = 1;
  debug_recording_ = 1;
  return kNoError;
}

int AudioProcessingImpl::StopDebugRecording() {
  CriticalSectionScoped lock(crit_);
  dump_ = 0;
  for (FILE** f : {&far_in_file_, &near_in_file_, &near_out_file_}) {
    // Each pointer is cleared once its file is closed, so repeated calls and the destructor never
    // close a file twice. Writers hold the same lock and cannot meet a closed file.
    if (*f != nullptr) {
      fclose(*f);
      *f = nullptr;
    }
  }
  debug_recording_ = 0;
  return kNoError;
}

int AudioProcessingImpl::SetDownlinkCompressionStatus(bool enable) {
  CriticalSectionScoped lock(crit_);
  downlink_compression_ = enable ? 3 : 0;
  // The first call creates the compressor, without which ProcessCompressAudio returns -1.
  // Switching off only clears the flag, so the compressor remains for the next time.
  if (enable) gain_control_->SetCompressionParameters(8.0f);
  return 0;
}

int AudioProcessingImpl::SetTransientSuppressorStatus(bool enable) {
  CriticalSectionScoped lock(crit_);
  // Neither stage exists, so there is nothing to switch.
  if (enable) {
    InitializeTransient();
    InitializePitch();
  }
  return 0;
}

bool AudioProcessingImpl::GetTransientSuppressorStatus() {
  CriticalSectionScoped lock(crit_);
  return false;
}

void AudioProcessingImpl::InitializeTransient() {
  if (!transient_suppression_enabled_) return;
}

void AudioProcessingImpl::InitializePitch() {
  if (!pitch_smoothing_enabled_) return;
}

void AudioProcessingImpl::InitializeIntelligibility() {
  // The permission was read from the profile once, at construction; a later change of the
  // application mode does not alter it for this module.
  if (!intelligibility_permitted_ || intelligibility_enhancer_) return;
  // Built for 16 kHz mono and for as many noise bins as the second suppressor reports, because its
  // estimate is what ProcessStreamLocked passes in. It starts switched on.
  intelligibility_enhancer_.reset(new IntelligibilityEnhancer(
      16000, 1, static_cast<size_t>(noise_suppression2_->noise_freq_num())));
  intelligibility_enhancer_->set_active(true);
}

int AudioProcessingImpl::SetIntelligibilityStatus(bool enable) {
  CriticalSectionScoped lock(crit_);
  // Live broadcasting never gets an enhancer, so there is nothing to switch.
  if (enable && !intelligibility_enhancer_) InitializeIntelligibility();
  // Without permission there is still no enhancer here and the call succeeds all the same;
  // GetIntelligibilityStatus shows whether it took effect.
  if (intelligibility_enhancer_) intelligibility_enhancer_->set_active(enable);
  return kNoError;
}

bool AudioProcessingImpl::GetIntelligibilityStatus() {
  CriticalSectionScoped lock(crit_);
  return intelligibility_enhancer_ && intelligibility_enhancer_->active();
}

int AudioProcessingImpl::GetIntelligibilityIntensity() {
  CriticalSectionScoped lock(crit_);
  return intelligibility_enhancer_ ? intelligibility_enhancer_->intensity() : 0;
}

int AudioProcessingImpl::LoudnessOfSignal(LoudnessPosition position) {
  switch (position) {
    case kLoudnessNearEnd: {
      CriticalSectionScoped lock(crit_);
      return near_end_level_.RMS();
    }
    case kLoudnessLevelEstimator: {
      CriticalSectionScoped lock(crit_);
      return level_estimator_->RMS();
    }
    case kLoudnessFarEnd: {
      // The lock that PerformFarendVolumeCalculation holds, not crit_, so reading this meter does
      // not wait for frame processing.
      std::lock_guard<std::mutex> lock(far_end_level_lock_);
      return far_end_level_.RMS();
    }
  }
  return 0;
}

bool AudioProcessingImpl::SilenceOfSignal(LoudnessPosition /*position*/) {
  CriticalSectionScoped lock(crit_);
  return near_end_level_.TakeSilence();
}

void AudioProcessingImpl::NotifyUsingStereoCodec(bool stereo) { stereo_codec_ = stereo; }

EchoCancellation* AudioProcessingImpl::echo_cancellation() const { return echo_cancellation_; }
EchoControlMobile* AudioProcessingImpl::echo_control_mobile() const { return echo_control_mobile_; }
// Callers outside get the wrapper, while the processing chain uses gain_control_ directly. The
// gain manager is given both, so code that needs the bare component must not go through this
// accessor.
GainControl* AudioProcessingImpl::gain_control() const { return gain_control_for_new_agc_.get(); }
HighPassFilter* AudioProcessingImpl::high_pass_filter() const { return high_pass_filter_; }
LevelEstimator* AudioProcessingImpl::level_estimator() const { return level_estimator_; }
NoiseSuppression* AudioProcessingImpl::noise_suppression() const { return noise_suppression_; }
NoiseSuppression* AudioProcessingImpl::noise_suppression2() const { return noise_suppression2_; }
VoiceDetection* AudioProcessingImpl::voice_detection() const { return voice_detection_; }
BSS* AudioProcessingImpl::bss() const { return bss_; }
MusicDetection* AudioProcessingImpl::music_detection() const { return music_detection_; }
ExceptionDetection* AudioProcessingImpl::exception_detection() const {
  return exception_detection_;
}

}  // namespace KovraRTC
