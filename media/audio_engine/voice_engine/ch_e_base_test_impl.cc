#include "media/audio_engine/voice_engine/ch_e_base_test_impl.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "media/audio_common/level_indicator.h"
#include "media/audio_engine/voice_engine/che_neteq.h"
#include "media/audio_file/audio_file_g7221c.h"
#include "media/audio_file/audio_file_path.h"
#include "media/audio_file/audio_file_reader_mac.h"
#include "media/audio_processing/additions/compressor.h"
#include "media/audio_processing/agc/gain_control.h"
#include "media/audio_processing/additions/exception_detection.h"
#include "media/audio_processing/audio_processing.h"
#include "media/audio_processing/ns/noise_suppression.h"
#include "media/base/common_audio/push_resampler.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {

// The coded recordings a speaker test decodes deliver one frame per read.
const size_t kDecodeReadSamples = 640;  // 1280 bytes

// path with the extension of its last component in lower case.
std::string LowerCaseExtension(const char* path) {
  std::string result(path);
  const size_t slash = result.find_last_of('/');
  const size_t dot = result.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return result;
  for (size_t i = dot + 1; i < result.size(); ++i) {
    result[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(result[i])));
  }
  return result;
}

// Reads the first bytes of a confined file: the count read, or -1 when the
// file cannot be opened.
int ReadFileStart(const char* path, char* out, int capacity) {
  const int fd = OpenConfinedAudioFile(path, false);
  if (fd < 0) return -1;
  int got = 0;
  while (got < capacity) {
    const ssize_t n = read(fd, out + got, static_cast<size_t>(capacity - got));
    if (n <= 0) break;
    got += static_cast<int>(n);
  }
  close(fd);
  return got;
}

}  // namespace

ChEBaseTestImpl::ChEBaseTestImpl(int32_t instance_id, AudioProcessing* near_end_apm)
    : instance_id_(instance_id),
      lock_(CriticalSectionWrapper::CreateCriticalSection()),
      apm_(near_end_apm),
      level_meter_(new AudioLevel()),
      level_frame_(new AudioFrame()),
      playout_resampler_(new PushResampler()) {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "ChEBaseTestImpl() - ctor");
}

ChEBaseTestImpl::~ChEBaseTestImpl() {
  CriticalSectionScoped cs(lock_.get());
  if (file_reader_) file_reader_->AudioFileClose();
  if (decoder_) decoder_->AudioFileClose();
  if (intro_writer_) intro_writer_->AudioFileClose();
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "~ChEBaseTestImpl() - dtor");
}

int32_t ChEBaseTestImpl::TraceId() const { return instance_id_ * 65536 + 99; }

void ChEBaseTestImpl::SetReportInterval(int interval_ms) {
  CriticalSectionScoped cs(lock_.get());
  report_interval_ = interval_ms / 10;
  callback_count_ = 0;
}

void ChEBaseTestImpl::SetLevelStatistics(ChENetEQ* statistics) {
  CriticalSectionScoped cs(lock_.get());
  statistics_ = statistics;
}

int ChEBaseTestImpl::OpenPlayoutFile(const char* path) {
  CriticalSectionScoped cs(lock_.get());
  if (!file_reader_) file_reader_.reset(new AudioFileReaderMac());
  file_open_ = path != nullptr && file_reader_->AudioFileOpen(path);
  if (!file_open_) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "OpenPlayoutFile() cannot open the test file");
    return 1;
  }
  // One 10 ms block of the file over all its channels: 1920 samples for
  // 96 kHz stereo, so the buffer follows the file rather than a fixed size.
  pcm_buffer_.assign(static_cast<size_t>(std::max(file_reader_->AudioFile10msSize(), 1)), 0);
  pcm_fill_ = 0;
  playout_mode_ = 0;
  return 0;
}

void ChEBaseTestImpl::ClosePlayoutFile() {
  CriticalSectionScoped cs(lock_.get());
  if (file_reader_) file_reader_->AudioFileClose();
  file_reader_.reset();
  file_open_ = false;
}

int ChEBaseTestImpl::StartMeetingDecode(const char* path, int decode_rate) {
  CriticalSectionScoped cs(lock_.get());
  if (path == nullptr) return kTestDecodeNoPath;
  char start[5] = {0, 0, 0, 0, 0};
  const int got = ReadFileStart(path, start, 5);
  if (got < 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "StartMeetingDecode() cannot read the file");
    return -1;
  }
  if (got == 5 && std::memcmp(start, "#!AMR", 5) == 0) {
    // No decoder of this engine reads AMR.
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "StartMeetingDecode() AMR files are not supported");
    return -1;
  }
  if (!decoder_) decoder_.reset(new AudioFileReaderG7221c());
  decoder_->SetFileDecodeRate(decode_rate);
  if (!decoder_->AudioFileOpen(path)) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "StartMeetingDecode() cannot open the file");
    return -1;
  }
  // A block of the file's rate plus one whole decoded frame.
  const size_t block = static_cast<size_t>(std::max(decoder_->AudioFileSampleRate() / 100, 1));
  pcm_buffer_.assign(block + kDecodeReadSamples, 0);
  pcm_fill_ = 0;
  read_buffer_.assign(kDecodeReadSamples * 2, 0);
  playout_mode_ = 1;
  return 0;
}

void ChEBaseTestImpl::StopMeetingDecode() {
  CriticalSectionScoped cs(lock_.get());
  if (decoder_) decoder_->AudioFileClose();
  decoder_.reset();
}

int ChEBaseTestImpl::StartRecordIntro(const char* path, int sample_rate, int duration_ms) {
  CriticalSectionScoped cs(lock_.get());
  if (path == nullptr || duration_ms < 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "StartRecordIntro() invalid argument");
    return -1;
  }
  if (!intro_writer_) {
    if (sample_rate == 8000 || sample_rate == 16000) {
      // Processed intros need a writer that codes 10 ms blocks at 8 or
      // 16 kHz and exposes its bytes; this engine has none.
      Trace::Add(kTraceError, kTraceVoice, TraceId(),
                 "StartRecordIntro() no intro writer for %d Hz", sample_rate);
      return -1;
    }
    intro_writer_.reset(new AudioFileWriterG7221c());
    intro_rate_ = 32000;
  }
  block_limit_ = duration_ms / 10;
  intro_writer_->SetFileEncodeRate(48000);
  const std::string lower = LowerCaseExtension(path);
  if (!intro_writer_->AudioFileOpen(lower.c_str(), intro_rate_, 1)) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "StartRecordIntro() cannot open the intro file");
    return -1;
  }
  // Ten seconds at the intro rate; kept across intros.
  const size_t needed = static_cast<size_t>(kIntroMaxSeconds) * static_cast<size_t>(intro_rate_);
  if (intro_buffer_.size() < needed) intro_buffer_.assign(needed, 0);
  intro_resampler_.reset(new PushResampler());
  intro_fill_ = 0;
  intro_active_ = true;
  if (apm_ != nullptr) {
    apm_->noise_suppression2()->Enable(true);
    apm_->gain_control()->Enable(true);
    apm_->exception_detection()->Enable(false);
    apm_->gain_control()->set_mode(kAgcAdaptiveAnalog);
  }
  return 0;
}

int ChEBaseTestImpl::StopRecordIntro() {
  CriticalSectionScoped cs(lock_.get());
  if (!intro_active_) return 0;
  intro_active_ = false;
  if (!intro_writer_) return 0;
  FinishRawIntro();
  intro_writer_->AudioFileClose();
  return 0;
}

void ChEBaseTestImpl::FinishRawIntro() {
  const size_t n = std::min(intro_fill_, intro_buffer_.size());
  float envelope = 0.0f;
  double sum = 0.0;
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(std::abs(static_cast<int>(intro_buffer_[i])));
    const float k = t > envelope ? 0.99f : 0.9999f;
    envelope = (1.0f - k) * t + k * envelope;
    if (envelope > 0.05f) {
      sum += envelope;
      ++count;
    }
  }
  if (!compressor_) {
    // A silent intro has no level to aim from: leave it as it is.
    float gain = 1.0f;
    if (count > 0 && sum > 0.0) gain = static_cast<float>(0.6 / (1.5 * (sum / count) / 32767.0));
    compressor_gain_ = gain;
    compressor_.reset(new Compressor(gain, 0));
  }
  const size_t block = static_cast<size_t>(intro_rate_ / 100);
  for (size_t pos = 0; pos + block <= n; pos += block) {
    compressor_->ProcessBlock(&intro_buffer_[pos], static_cast<int>(block), 1);
    intro_writer_->AudioFileWrite(&intro_buffer_[pos]);
  }
}

bool ChEBaseTestImpl::DownmixToMono(const int16_t* samples, uint32_t samples_per_channel, uint8_t channels) {
  if (samples == nullptr || channels < 1 || channels > 2 ||
      static_cast<size_t>(samples_per_channel) * channels > AudioFrame::kMaxDataSizeSamples) {
    return false;
  }
  mono_scratch_.resize(samples_per_channel);
  for (uint32_t i = 0; i < samples_per_channel; ++i) {
    if (channels == 2) {
      mono_scratch_[i] = static_cast<int16_t>((static_cast<int>(samples[2 * i]) + samples[2 * i + 1]) / 2);
    } else {
      mono_scratch_[i] = samples[i];
    }
  }
  return true;
}

int ChEBaseTestImpl::ConvertToDevice(const int16_t* in, int in_rate, int in_channels, int16_t* out,
                                     uint32_t out_capacity, int out_rate, int out_channels) {
  if (in_rate <= 0 || out_rate <= 0 || in_channels < 1 || in_channels > 2 || out_channels < 1 ||
      out_channels > 2) {
    return -1;
  }
  const size_t frames = static_cast<size_t>(in_rate / 100);
  channel_scratch_.resize(frames * out_channels);
  for (size_t i = 0; i < frames; ++i) {
    if (in_channels == out_channels) {
      for (int c = 0; c < out_channels; ++c) channel_scratch_[i * out_channels + c] = in[i * in_channels + c];
    } else if (in_channels == 2) {
      channel_scratch_[i] = static_cast<int16_t>((static_cast<int>(in[2 * i]) + in[2 * i + 1]) / 2);
    } else {
      channel_scratch_[2 * i] = in[i];
      channel_scratch_[2 * i + 1] = in[i];
    }
  }
  if (playout_resampler_->InitializeIfNeeded(in_rate, out_rate, out_channels) != 0) return -1;
  resample_scratch_.resize(static_cast<size_t>(out_rate / 100) * out_channels);
  const int written = playout_resampler_->Resample(channel_scratch_.data(), static_cast<int>(channel_scratch_.size()),
                                                   resample_scratch_.data(),
                                                   static_cast<int>(resample_scratch_.size()));
  if (written < 0) return -1;
  const uint32_t copy = std::min(static_cast<uint32_t>(written), out_capacity);
  std::memcpy(out, resample_scratch_.data(), copy * sizeof(int16_t));
  return static_cast<int>(copy) / out_channels;
}

int32_t ChEBaseTestImpl::RecordedDataIsAvailable(const void* audio_samples, uint32_t samples,
                                                 uint8_t bytes_per_sample, uint8_t channels,
                                                 uint32_t samples_per_sec, uint32_t, int32_t, uint32_t,
                                                 bool, uint32_t& new_mic_level) {
  new_mic_level = 0;  // the test leaves the microphone volume alone
  CriticalSectionScoped cs(lock_.get());
  const int16_t* in = static_cast<const int16_t*>(audio_samples);
  if (in == nullptr || channels < 1 || channels > 2 || bytes_per_sample != 2 * channels ||
      static_cast<size_t>(samples) * channels > AudioFrame::kMaxDataSizeSamples) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "RecordedDataIsAvailable() malformed test block");
    return -1;
  }
  if (intro_active_) return RawIntro(in, samples, channels, samples_per_sec);
  LevelTest(in, samples, channels);
  return 0;
}

int ChEBaseTestImpl::RawIntro(const int16_t* samples, uint32_t samples_per_channel, uint8_t channels,
                              uint32_t samples_per_sec) {
  const size_t block = static_cast<size_t>(intro_rate_ / 100);
  const size_t limit = std::min(static_cast<size_t>(kIntroMaxSeconds) * intro_rate_, intro_buffer_.size());
  if (intro_fill_ + block > limit) return 0;  // ten seconds kept; the rest is dropped
  if (!DownmixToMono(samples, samples_per_channel, channels)) return -1;
  if (intro_resampler_->InitializeIfNeeded(static_cast<int>(samples_per_sec), intro_rate_, 1) != 0) return -1;
  const int written = intro_resampler_->Resample(mono_scratch_.data(), static_cast<int>(mono_scratch_.size()),
                                                 &intro_buffer_[intro_fill_], static_cast<int>(block));
  if (written < 0) return -1;
  intro_fill_ += static_cast<size_t>(written);
  return 0;
}

void ChEBaseTestImpl::LevelTest(const int16_t* samples, uint32_t samples_per_channel, uint8_t channels) {
  AudioFrame& frame = *level_frame_;
  std::memcpy(frame.data_, samples, static_cast<size_t>(samples_per_channel) * channels * sizeof(int16_t));
  frame.samples_per_channel_ = static_cast<int>(samples_per_channel);
  frame.num_channels_ = channels;
  level_meter_->ComputeLevel(frame);
  const int level = level_meter_->Level();
  smoothed_level_ = (smoothed_level_ * 7 + level * 84) / 10;
  // This callback counts first, so an interval of 100 reports on every
  // hundredth block (once a second).
  ++callback_count_;
  if (callback_count_ >= report_interval_ && statistics_ != nullptr) {
    int pairs[2] = {static_cast<int>(kTestLevelReportUid), smoothed_level_};
    statistics_->GetSpeakersReport(pairs, 1, smoothed_level_);
    callback_count_ = 0;
  }
}

int32_t ChEBaseTestImpl::NeedMorePlayData(uint32_t samples, uint8_t bytes_per_sample, uint8_t channels,
                                          uint32_t samples_per_sec, void* audio_samples,
                                          uint32_t& samples_out) {
  CriticalSectionScoped cs(lock_.get());
  samples_out = 0;
  int16_t* out = static_cast<int16_t*>(audio_samples);
  if (out == nullptr || channels < 1 || channels > 2 || bytes_per_sample != 2 * channels) return -1;
  const uint32_t capacity = samples * channels;
  if (playout_mode_ == 1) {
    if (!decoder_) {
      std::memset(out, 0, static_cast<size_t>(samples) * bytes_per_sample);
      return 0;
    }
    const size_t want = static_cast<size_t>(decoder_->AudioFileSampleRate() / 100);
    while (pcm_fill_ < want) {
      int count = 0;
      int16_t* read = reinterpret_cast<int16_t*>(read_buffer_.data());
      if (!decoder_->AudioFileRead(read, &count) || count <= 0 ||
          pcm_fill_ + static_cast<size_t>(count) > pcm_buffer_.size()) {
        // The recording ran out: the decode ends by itself.
        decoder_->AudioFileClose();
        decoder_.reset();
        return 0;
      }
      std::memcpy(&pcm_buffer_[pcm_fill_], read, static_cast<size_t>(count) * sizeof(int16_t));
      pcm_fill_ += static_cast<size_t>(count);
    }
    const int frames = ConvertToDevice(pcm_buffer_.data(), decoder_->AudioFileSampleRate(), 1, out, capacity,
                                       static_cast<int>(samples_per_sec), channels);
    if (frames < 0) return -1;
    samples_out = static_cast<uint32_t>(frames);
    std::memmove(pcm_buffer_.data(), pcm_buffer_.data() + want, (pcm_fill_ - want) * sizeof(int16_t));
    pcm_fill_ -= want;
    return 0;
  }
  // No test file: the speaker test stays silent.
  if (!file_reader_ || !file_open_ || pcm_buffer_.empty()) return 0;
  if (static_cast<size_t>(file_reader_->AudioFile10msSize()) > pcm_buffer_.size()) return -1;
  if (!file_reader_->AudioFileRead(pcm_buffer_.data())) {
    // End of the file: start again so the test sound loops without a gap.
    file_reader_->AudioFileRewind();
    file_reader_->AudioFileRead(pcm_buffer_.data());
  }
  const int frames = ConvertToDevice(pcm_buffer_.data(), file_reader_->AudioFileSampleRate(),
                                     file_reader_->AudioFileChannels(), out, capacity,
                                     static_cast<int>(samples_per_sec), channels);
  if (frames < 0) return -1;
  samples_out = static_cast<uint32_t>(frames);
  return 0;
}

int32_t ChEBaseTestImpl::LoopbackDataIsAvailable(const void*, uint32_t, uint8_t, uint8_t, uint32_t) {
  return -1;
}

void ChEBaseTestImpl::OnAudioRoutingChange(int) {}

int ChEBaseTestImpl::report_interval() const {
  CriticalSectionScoped cs(lock_.get());
  return report_interval_;
}
int ChEBaseTestImpl::smoothed_level() const {
  CriticalSectionScoped cs(lock_.get());
  return smoothed_level_;
}
bool ChEBaseTestImpl::intro_active() const {
  CriticalSectionScoped cs(lock_.get());
  return intro_active_;
}
int ChEBaseTestImpl::intro_rate() const {
  CriticalSectionScoped cs(lock_.get());
  return intro_rate_;
}
size_t ChEBaseTestImpl::intro_fill() const {
  CriticalSectionScoped cs(lock_.get());
  return intro_fill_;
}
size_t ChEBaseTestImpl::intro_buffer_capacity() const {
  CriticalSectionScoped cs(lock_.get());
  return intro_buffer_.size();
}
size_t ChEBaseTestImpl::playout_buffer_capacity() const {
  CriticalSectionScoped cs(lock_.get());
  return pcm_buffer_.size();
}
bool ChEBaseTestImpl::has_decoder() const {
  CriticalSectionScoped cs(lock_.get());
  return decoder_ != nullptr;
}
bool ChEBaseTestImpl::has_file_reader() const {
  CriticalSectionScoped cs(lock_.get());
  return file_reader_ != nullptr;
}
float ChEBaseTestImpl::compressor_gain() const {
  CriticalSectionScoped cs(lock_.get());
  return compressor_gain_;
}

}  // namespace KovraRTC
