// Keeps each remote user's video in step with that user's audio: once a
// second the user's audio delay (jitter plus playout buffer) is read from
// the voice engine, smoothed, and set as the minimum delay of the user's
// video; and each decoded frame gets a render time that follows the
// smoothed jitter delay at a steady pace.
//
// Lock order: this module's lock -> the video engine's delay operations
// (and through them the render manager and module); they never call back.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>

#include "media/base/system/module.h"

namespace KovraRTC {

class Clock;
class ViEDelaySyncCallback;
class VoEVideoSync;

class ViESyncModule : public Module {
 public:
  static constexpr int kProcessIntervalMs = 1000;

  struct UserSync {
    uint32_t uid = 0;
    int smoothedAudioDelay = 0;
    int targetVideoDelay = 0;
    int zeroReports = 0;
    int smoothedJitterDelay = 0;
    int renderLead = 0;
    uint32_t lastTimestamp = 0;
    int64_t lastRenderTime = -1;
  };

  // standardRtp: the packet mode (standard RTP instead of the default
  // packets). clock: null for the real clock; not owned.
  ViESyncModule(ViEDelaySyncCallback* callback, VoEVideoSync* voiceSync, bool standardRtp,
                Clock* clock = nullptr);
  ~ViESyncModule() override;

  int ConfigureSync(uint32_t uid, VoEVideoSync* sync);
  int RemoveUser(uint32_t uid);
  int EnableAvSync(bool enable);
  // The packet mode in force: the engine switches it with the send codec
  // (and sets it at its start), and each round follows the mode of the day.
  void SetStandardRtp(bool standardRtp);
  bool StandardRtp();

  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  // Decoding thread of the user.
  int64_t GetRenderTimeMs(uint32_t uid, uint32_t rtpTimestamp);

  // A copy of the user's record; false when there is none.
  bool GetUser(uint32_t uid, UserSync* out);

 private:
  void ProcessOneUserSync(UserSync& user);
  UserSync* Find(uint32_t uid);

  std::mutex lock_;
  std::list<UserSync> users_;
  VoEVideoSync* voice_sync_;
  Clock* const clock_;
  int64_t last_process_time_;
  ViEDelaySyncCallback* const callback_;
  bool standard_rtp_;
  bool av_sync_enabled_ = true;
  int playout_delay_ = 0;
};

}  // namespace KovraRTC
