// VoEVideoSync over the voice engine's shared data: per-user values from
// the output mixer's players, device values from the audio device module.
#pragma once

#include "media/audio_engine/voice_engine/api/voe_video_sync.h"

namespace KovraRTC {

class SharedData;

class VoEVideoSyncImpl : public VoEVideoSync {
 public:
  int GetPlayoutBufferSize(int& buffer_ms) override;
  int SetMinimumPlayoutDelay(uint32_t uid, int delay_ms) override;
  int SetInitialPlayoutDelay(uint32_t uid, int delay_ms) override;
  int GetDelayEstimate(uint32_t uid, int* jitter_buffer_delay_ms, int* playout_buffer_delay_ms) override;
  int GetLeastRequiredDelayMs(uint32_t uid) const override;
  int SetInitTimestamp(uint32_t uid, uint32_t timestamp) override;
  int SetInitSequenceNumber(uint32_t uid, short sequence_number) override;
  int GetPlayoutTimestamp(uint32_t uid, unsigned int& timestamp) override;
  int GetNTP(uint32_t uid, uint32_t& ntp_high, uint32_t& ntp_low) override;
  int GetLastReceivedTimestamp(uint32_t uid, uint32_t& timestamp) override;
  int GetLastReceivedTimeMs(uint32_t uid, uint64_t& time_ms) override;

  // Device playout delays at or above this are called suspicious; at or
  // above the second they are replaced by the third.
  static const int kSuspiciousPlayoutDelayMs = 600;
  static const int kImplausiblePlayoutDelayMs = 2000;
  static const int kFallbackPlayoutDelayMs = 200;

 protected:
  explicit VoEVideoSyncImpl(SharedData* shared);
  ~VoEVideoSyncImpl() override;

 private:
  bool CheckInitialized(const char* operation) const;
  int32_t TraceId() const;

  SharedData* const shared_;
};

}  // namespace KovraRTC
