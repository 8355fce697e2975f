// Call recording and file input of the voice engine. Three recorders (the
// processed microphone, the mixed far end, and both sides summed) write
// 32 kHz mono files; the capture and playout paths feed two sample buffers
// that the playout thread drains in 10 ms blocks. File input replaces the
// microphone with a file, read in 10 ms steps and looped at its end.
//
// The capture thread (near-end pushes, file reads), the playout thread
// (far-end pushes, draining, writing) and the API thread (start, stop,
// rewind) meet only under the file lock held inside this class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/base/common_audio/push_resampler.h"

namespace KovraRTC {

class AudioFilePCMBuffer;
class AudioFileReader;
class AudioFileWriter;
class CriticalSectionWrapper;

class ChEFileRecorder {
 public:
  static const int kRecordingRate = 32000;
  static const int kRecordingBlock = kRecordingRate / 100;  // 320 samples
  // A side holding this many samples (200 ms) is behind: it is emptied.
  static const int kBufferCapacity = 6400;

  explicit ChEFileRecorder(int instance_id);
  ~ChEFileRecorder();
  ChEFileRecorder(const ChEFileRecorder&) = delete;
  ChEFileRecorder& operator=(const ChEFileRecorder&) = delete;

  // Start: -1 for a null path or a file that cannot be opened (no recorder
  // is left then); 0 when the recorder runs, including when it already ran
  // (the first file is kept). A path ending in "aac" (any case) records
  // AAC, anything else WAV. Paths are confined to the engine's data
  // directory by the writers. Stop: closes the file when one is open; 0.
  int StartCallRecording(const char* path);
  int StopCallRecording();
  int StartNearEndRecording(const char* path);
  int StopNearEndRecording();
  int StartFarEndRecording(const char* path);
  int StopFarEndRecording();

  // With a path: opens it as file input (a running input switches to the
  // new file); 0 when open afterwards, 1 when not (no input is left). With a
  // null path: ends a running input and returns 1, or returns 0 when none
  // ran.
  int StartFileAsInput(const char* path);
  // Rewinds a running input; 0, or -1 when there is none or it failed.
  int ReStartFileAsInput();
  // The sample rate of a readable file; -1 (rate unchanged) otherwise.
  int QueryUrlFileSampleRate(const char* path, int& rate);

  bool HasCallRecorder() const;
  bool HasNearEndRecorder() const;
  bool HasFarEndRecorder() const;
  bool FileInputActive() const;

  // One 10 ms block (count samples per channel, channels 1 or 2
  // interleaved) into a side's buffer, converted to 32 kHz mono. Nothing
  // happens (0) when no recorder of that side was ever started. Returns the
  // samples pushed, or a negative resampler result. Capture thread
  // (near end) and playout thread (far end).
  int PushToNearendBuffer(const int16_t* samples, int count, int channels = 1);
  int PushToFarendBuffer(const int16_t* samples, int count, int channels = 1);

  // Writes every complete 10 ms block the buffers hold; the call file only
  // gets a block when both sides have one. Playout thread. Returns 0.
  int ProcessBidirectionalRecording();

  // The next 10 ms of the input file converted to channels at rate into
  // destination (capacity samples). 0, looping the file at its end; -1 when
  // no input runs, the arguments are bad or the block does not convert into
  // capacity. Capture thread.
  int ReadSamplesFromFile(int channels, int rate, int16_t* destination, size_t capacity);

 private:
  struct Side {
    std::unique_ptr<AudioFilePCMBuffer> buffer;
    PushResampler resampler;
    int16_t scratch[kRecordingBlock];
  };

  int StartRecording(const char* path, std::unique_ptr<AudioFileWriter>* recorder, bool near_buffer,
                     bool far_buffer, const char* what);
  int StopRecording(std::unique_ptr<AudioFileWriter>* recorder);
  int PushToBuffer(Side* side, const int16_t* samples, int count, int channels);
  void EnsureBuffer(Side* side);

  const int instance_id_;
  std::unique_ptr<CriticalSectionWrapper> file_lock_;
  std::unique_ptr<AudioFileWriter> call_recorder_;
  std::unique_ptr<AudioFileWriter> near_end_recorder_;
  std::unique_ptr<AudioFileWriter> far_end_recorder_;
  Side near_end_;
  Side far_end_;
  std::unique_ptr<AudioFileReader> file_input_;
  std::vector<int16_t> read_buffer_;
  PushResampler input_resampler_;
};

}  // namespace KovraRTC
