// Plays an audio file on the far-end side: once per 10 ms playout frame the
// output mixer asks for the next block, which is scaled, converted to the
// frame's format and added to (or put in place of) what the speakers play,
// and, when published, handed to the capture side's processing module so
// that the others hear it too. The output mixer owns the player and calls
// it under its own lock; the player takes that same (recursive) lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "media/audio_common/audio_frame.h"
#include "media/audio_common/file_mix_mode.h"
#include "media/audio_file/audio_file_reader_mac.h"
#include "media/base/system/critical_section_wrapper.h"
#include "media/base/common_audio/push_resampler.h"

namespace KovraRTC {


// Where published file audio goes: the capture side's audio processing
// module, which mixes queued blocks into its capture signal.
class AudioPacketSink {
 public:
  virtual ~AudioPacketSink() {}
  virtual int sample_rate_hz() const = 0;
  virtual int num_output_channels() const = 0;
  virtual int PushAudioPacket(const int16_t* samples, int samples_per_channel, int channels,
                              int sample_rate_hz, FileMixMode mode) = 0;
};

// The playback state that survives a restart of the audio engine.
struct AudioFileStateStruct {
  std::string path;
  int repeat_count = 0;
  bool publish = false;
  bool replace = false;
  int64_t frame_position = 0;  // 0: nothing saved
  int played_ms = 0;
};

// The one process-wide saved state, and the lock that guards it.
extern AudioFileStateStruct AudioFileMixingState;
extern std::mutex AudioFileMixingStateMutex;

class FarendAudioFilePlayer {
 public:
  // mixer_lock: the owner's lock (null: the player makes its own).
  FarendAudioFilePlayer(int instance_id, CriticalSectionWrapper* mixer_lock,
                        AudioPacketSink* publish_sink);
  ~FarendAudioFilePlayer();

  void SetPublishSink(AudioPacketSink* sink);

  // The file's length in ms, or -1 when it cannot be opened.
  int StartRenderFarendAudioFile(const char* path, int repeat_count, bool publish, bool replace);
  int StopRenderFarendAudioFile();
  int PauseRenderFarendAudioFile(bool pause);
  int SetRenderFarendAudioFileMode(bool replace);
  int SetRenderFarendAudioFileVolume(int percent);
  int GetRenderFarendAudioFileVolume();
  int GetRenderFarendAudioFileLengthMs();
  int GetRenderFarendAudioFilePlayedMs();
  void StoreFarendAudioFileState();
  void RestoreFarendAudioFileState();
  // Whether playback ended by itself since the last call.
  bool AudioFileMixingFinished();

  // Playout thread, once per 10 ms frame. Returns whether the file is
  // still playing.
  bool MixAudioFileOnFarend(AudioFrame& frame, FileMixMode mode);

  bool playing();
  bool paused();

 private:
  int32_t TraceId() const { return instance_id_ * 65536 + 99; }
  int StartLocked(const std::string& path, int repeat_count, bool publish, bool replace);

  const int instance_id_;
  std::unique_ptr<CriticalSectionWrapper> own_lock_;
  CriticalSectionWrapper* lock_;
  AudioPacketSink* publish_sink_;

  std::unique_ptr<AudioFileReaderMac> reader_;
  bool playing_;
  bool paused_;
  bool finished_;
  bool mix_;
  bool publish_;
  int repeat_count_;
  bool endless_;
  float volume_;
  int played_ms_;
  int length_ms_;
  std::unique_ptr<int16_t[]> file_buffer_;
  std::unique_ptr<int16_t[]> resampled_buffer_;
  std::unique_ptr<PushResampler> resampler_;
};

}  // namespace KovraRTC
