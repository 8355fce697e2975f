#include "media/audio_engine/voice_engine/che_file_recorder.h"

#include <cstring>

#include "media/audio_file/audio_file_pcm_buffer.h"
#include "media/audio_file/audio_file_reader_mac.h"
#include "media/audio_file/audio_file_writer.h"
#include "media/audio_file/audio_file_writer_factory.h"
#include "media/audio_file/simple_resampler.h"
#include "media/base/common_audio/audio_util.h"
#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

ChEFileRecorder::ChEFileRecorder(int instance_id)
    : instance_id_(instance_id), file_lock_(CriticalSectionWrapper::CreateCriticalSection()) {
  std::memset(near_end_.scratch, 0, sizeof(near_end_.scratch));
  std::memset(far_end_.scratch, 0, sizeof(far_end_.scratch));
}

ChEFileRecorder::~ChEFileRecorder() {
  CriticalSectionScoped cs(file_lock_.get());
  for (std::unique_ptr<AudioFileWriter>* recorder :
       {&call_recorder_, &near_end_recorder_, &far_end_recorder_}) {
    if (*recorder) (*recorder)->AudioFileClose();
    recorder->reset();
  }
  if (file_input_) file_input_->AudioFileClose();
  file_input_.reset();
}

void ChEFileRecorder::EnsureBuffer(Side* side) {
  if (!side->buffer) side->buffer.reset(new AudioFilePCMBuffer(kBufferCapacity));
}

int ChEFileRecorder::StartRecording(const char* path, std::unique_ptr<AudioFileWriter>* recorder,
                                    bool near_buffer, bool far_buffer, const char* what) {
  if (path == nullptr) {
    Trace::Add(kTraceError, kTraceVoice, instance_id_, "%s() no file name", what);
    return -1;
  }
  CriticalSectionScoped cs(file_lock_.get());
  if (*recorder) return 0;  // already recording: the first file is kept
  // The factory picks the AAC writer for names ending in "aac" (any case),
  // opened under the name with that ending lower-cased, and WAV otherwise.
  RecordingWriter opened = OpenRecordingWriter(path, kRecordingRate, 1);
  if (!opened.writer) {
    // Reported, so that a caller does not believe a call is being recorded.
    Trace::Add(kTraceError, kTraceVoice, instance_id_, "%s() unable to open \"%s\"", what, path);
    return -1;
  }
  *recorder = std::move(opened.writer);
  if (near_buffer) EnsureBuffer(&near_end_);
  if (far_buffer) EnsureBuffer(&far_end_);
  return 0;
}

int ChEFileRecorder::StopRecording(std::unique_ptr<AudioFileWriter>* recorder) {
  CriticalSectionScoped cs(file_lock_.get());
  if (*recorder) {
    (*recorder)->AudioFileClose();
    recorder->reset();
  }
  return 0;
}

int ChEFileRecorder::StartCallRecording(const char* path) {
  return StartRecording(path, &call_recorder_, true, true, "StartCallRecording");
}
int ChEFileRecorder::StopCallRecording() { return StopRecording(&call_recorder_); }
int ChEFileRecorder::StartNearEndRecording(const char* path) {
  return StartRecording(path, &near_end_recorder_, true, false, "StartNearEndRecording");
}
int ChEFileRecorder::StopNearEndRecording() { return StopRecording(&near_end_recorder_); }
int ChEFileRecorder::StartFarEndRecording(const char* path) {
  return StartRecording(path, &far_end_recorder_, false, true, "StartFarEndRecording");
}
int ChEFileRecorder::StopFarEndRecording() { return StopRecording(&far_end_recorder_); }

bool ChEFileRecorder::HasCallRecorder() const {
  CriticalSectionScoped cs(file_lock_.get());
  return call_recorder_ != nullptr;
}
bool ChEFileRecorder::HasNearEndRecorder() const {
  CriticalSectionScoped cs(file_lock_.get());
  return near_end_recorder_ != nullptr;
}
bool ChEFileRecorder::HasFarEndRecorder() const {
  CriticalSectionScoped cs(file_lock_.get());
  return far_end_recorder_ != nullptr;
}
bool ChEFileRecorder::FileInputActive() const {
  CriticalSectionScoped cs(file_lock_.get());
  return file_input_ != nullptr;
}

int ChEFileRecorder::StartFileAsInput(const char* path) {
  CriticalSectionScoped cs(file_lock_.get());
  if (path == nullptr) {
    if (!file_input_) return 0;
    file_input_->AudioFileClose();
    file_input_.reset();
    return 1;
  }
  if (!file_input_) file_input_.reset(new AudioFileReaderMac());
  if (!file_input_->AudioFileOpen(path)) {
    Trace::Add(kTraceError, kTraceVoice, instance_id_, "StartFileAsInput() unable to open \"%s\"",
               path);
    file_input_.reset();
    return 1;
  }
  // One 10 ms block of the file as it is: 96 kHz stereo needs 1920 samples.
  const int block = file_input_->AudioFile10msSize();
  if (block <= 0 || block > Simple_Resampler::kMaxBlockSamples) {
    Trace::Add(kTraceError, kTraceVoice, instance_id_,
               "StartFileAsInput() unsupported format: %d Hz, %d channels",
               file_input_->AudioFileSampleRate(), file_input_->AudioFileChannels());
    file_input_->AudioFileClose();
    file_input_.reset();
    return 1;
  }
  read_buffer_.assign(static_cast<size_t>(block), 0);
  return 0;
}

int ChEFileRecorder::ReStartFileAsInput() {
  CriticalSectionScoped cs(file_lock_.get());
  if (!file_input_) return -1;
  return file_input_->AudioFileRewind() ? 0 : -1;
}

int ChEFileRecorder::QueryUrlFileSampleRate(const char* path, int& rate) {
  if (path == nullptr) return -1;
  AudioFileReaderMac reader;
  if (!reader.AudioFileOpen(path)) {
    Trace::Add(kTraceError, kTraceVoice, instance_id_,
               "QueryUrlFileSampleRate() unable to open \"%s\"", path);
    return -1;
  }
  rate = reader.AudioFileSampleRate();
  reader.AudioFileClose();
  return 0;
}

int ChEFileRecorder::PushToBuffer(Side* side, const int16_t* samples, int count, int channels) {
  CriticalSectionScoped cs(file_lock_.get());
  if (!side->buffer) return 0;
  if (samples == nullptr || count <= 0 || (channels != 1 && channels != 2)) {
    Trace::Add(kTraceError, kTraceVoice, instance_id_,
               "PushToBuffer() invalid block: %d samples, %d channels", count, channels);
    return -1;
  }
  // A side the playout thread has not drained for 200 ms is dropped rather
  // than left to grow.
  if (side->buffer->held() > kBufferCapacity - 1) side->buffer->Reset();
  const int n = Simple_Resampler::ProcessResample(samples, count, static_cast<int8_t>(channels),
                                                  count * 100, side->scratch, kRecordingBlock, 1,
                                                  kRecordingRate, side->resampler);
  if (n >= 0) side->buffer->Push(side->scratch, n);
  return n;
}

int ChEFileRecorder::PushToNearendBuffer(const int16_t* samples, int count, int channels) {
  return PushToBuffer(&near_end_, samples, count, channels);
}

int ChEFileRecorder::PushToFarendBuffer(const int16_t* samples, int count, int channels) {
  return PushToBuffer(&far_end_, samples, count, channels);
}

int ChEFileRecorder::ProcessBidirectionalRecording() {
  CriticalSectionScoped cs(file_lock_.get());
  int16_t near_block[kRecordingBlock];
  int16_t far_block[kRecordingBlock];
  for (;;) {
    const bool near = near_end_.buffer && near_end_.buffer->dataAvailable(kRecordingBlock);
    const bool far = far_end_.buffer && far_end_.buffer->dataAvailable(kRecordingBlock);
    if (!near && !far) break;
    // The call file takes pairs only: a far block waits for its near block.
    if (call_recorder_ && !near) break;
    std::memset(near_block, 0, sizeof(near_block));
    std::memset(far_block, 0, sizeof(far_block));
    if (near) near_end_.buffer->Pop(near_block, kRecordingBlock);
    if (far) far_end_.buffer->Pop(far_block, kRecordingBlock);
    if (near && near_end_recorder_) near_end_recorder_->AudioFileWrite(near_block);
    if (far && far_end_recorder_) far_end_recorder_->AudioFileWrite(far_block);
    if (near && far && call_recorder_) {
      SaturateAddS16(near_block, far_block, kRecordingBlock);
      call_recorder_->AudioFileWrite(near_block);
    }
  }
  return 0;
}

int ChEFileRecorder::ReadSamplesFromFile(int channels, int rate, int16_t* destination,
                                         size_t capacity) {
  CriticalSectionScoped cs(file_lock_.get());
  if (!file_input_) return -1;
  if (destination == nullptr || (channels != 1 && channels != 2) || rate < 1) {
    Trace::Add(kTraceError, kTraceVoice, instance_id_,
               "ReadSamplesFromFile() invalid destination: %d Hz, %d channels", rate, channels);
    return -1;
  }
  const bool more = file_input_->AudioFileRead(read_buffer_.data());
  const int file_rate = file_input_->AudioFileSampleRate();
  const int capacity_samples = capacity > static_cast<size_t>(Simple_Resampler::kMaxBlockSamples)
                                   ? Simple_Resampler::kMaxBlockSamples
                                   : static_cast<int>(capacity);
  const int n = Simple_Resampler::ProcessResample(
      read_buffer_.data(), file_rate / 100, static_cast<int8_t>(file_input_->AudioFileChannels()),
      file_rate, destination, capacity_samples, static_cast<int8_t>(channels), rate,
      input_resampler_);
  if (n < 0) return -1;
  if (!more) file_input_->AudioFileRewind();  // the file loops
  return 0;
}

}  // namespace KovraRTC
