// What the video engine needs to keep a remote user's video in step with
// that user's audio: delay estimates, playout timestamps, receive times and
// per-user playout delay settings.
#pragma once

#include <cstdint>

namespace KovraRTC {

class AudioEngine;

class VoEVideoSync {
 public:
  // Null for no engine; otherwise one more reference on the engine.
  static VoEVideoSync* GetInterface(AudioEngine* engine);

  virtual int Release() = 0;
  virtual int GetPlayoutBufferSize(int& buffer_ms) = 0;
  // User id 0 applies to every player.
  virtual int SetMinimumPlayoutDelay(uint32_t uid, int delay_ms) = 0;
  virtual int SetInitialPlayoutDelay(uint32_t uid, int delay_ms) = 0;
  virtual int GetDelayEstimate(uint32_t uid, int* jitter_buffer_delay_ms, int* playout_buffer_delay_ms) = 0;
  virtual int GetLeastRequiredDelayMs(uint32_t uid) const = 0;
  virtual int SetInitTimestamp(uint32_t uid, uint32_t timestamp) = 0;
  virtual int SetInitSequenceNumber(uint32_t uid, short sequence_number) = 0;
  virtual int GetPlayoutTimestamp(uint32_t uid, unsigned int& timestamp) = 0;
  virtual int GetNTP(uint32_t uid, uint32_t& ntp_high, uint32_t& ntp_low) = 0;
  virtual int GetLastReceivedTimestamp(uint32_t uid, uint32_t& timestamp) = 0;
  virtual int GetLastReceivedTimeMs(uint32_t uid, uint64_t& time_ms) = 0;

 protected:
  VoEVideoSync() {}
  virtual ~VoEVideoSync() {}
};

}  // namespace KovraRTC
