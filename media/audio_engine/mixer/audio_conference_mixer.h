// Mixes the 10 ms frames of the remote users into one frame: at most three
// users per cycle, voice-active and loud ones first, ramped in and out when
// the choice changes, weighted by the noise level their senders reported and
// limited. The output mixer owns one and drives it once per playout pull.
#pragma once

#include <cstdint>

#include "media/audio_common/audio_frame.h"
#include "media/base/system/clock.h"
#include "media/base/system/module.h"

namespace KovraRTC {

// One entry of the active-speaker report.
struct ParticipantVolume {
  int32_t participant_id;
  int32_t volume;
};

class AudioConferenceMixer : public Module {
 public:
  // Users mixed per cycle (anonymous ones come on top).
  static constexpr int kMaximumAmountOfMixedParticipants = 3;
  // Entries of the active-speaker report.
  static constexpr int kMaximumVolumeReportEntries = 10;
  // Frames the pool creates at a time; it keeps at most twice as many + 1.
  static constexpr int kFramePoolSize = 50;

  // none when the set-up fails. clock: the mixer's time source (none: the
  // real-time clock); not owned.
  static AudioConferenceMixer* Create(int id, Clock* clock = nullptr);
  ~AudioConferenceMixer() override {}

  int32_t ChangeUniqueId(const int32_t id) override = 0;
  int32_t TimeUntilNextProcess() override = 0;
  int32_t Process() override = 0;

  // Adds the user to (true) or removes and forgets it from (false) the
  // mixable users. -1 when it is already in that state.
  virtual int32_t SetMixabilityStatus(int32_t participant_id, bool mixable) = 0;
  virtual int32_t MixabilityStatus(int32_t participant_id, bool& mixable) = 0;
  // Anonymous users are always mixed, without selection or weighting.
  virtual int32_t SetAnonymousMixabilityStatus(int32_t participant_id, bool anonymous) = 0;
  virtual int32_t AnonymousMixabilityStatus(int32_t participant_id, bool& anonymous) = 0;
  // 8000, 16000, 32000 or -1 (lowest possible); 12000 counts as 16000 and
  // 24000 as 32000. Else -1.
  virtual int32_t SetMinimumMixingFrequency(int freq) = 0;

  // The frame of the last cycle.
  virtual int32_t ReturnCurrentMixedFrame(AudioFrame& frame) = 0;
  // The user's fresh frame for the next cycle (a new id joins the list).
  virtual int32_t UpdateParticipantList(int32_t participant_id, const AudioFrame& frame) = 0;
  // Forgets the user.
  virtual int32_t ReduceParticipantList(int32_t participant_id) = 0;

  // The active speakers of the last cycle (at most 10) and the level of the
  // mix, both on a 0..252 scale.
  virtual int32_t ReportActiveUserVolume(ParticipantVolume* pairs, int32_t& count,
                                         int32_t& total_volume) = 0;
  virtual int32_t SetVolumeReportOnOff(bool enable) = 0;
  virtual int32_t SetVolumeSmoothFactor(int factor) = 0;
  virtual int32_t SetReceivePSTNFlag(bool enable) = 0;
};

}  // namespace KovraRTC
