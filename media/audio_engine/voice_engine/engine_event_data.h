// The process-wide block of media counters that the media threads write
// without a lock and the media engine facade copies out whole.
#pragma once

#include "media/audio_engine/i_chat_engine.h"

namespace kovra {
namespace media {

// Field numbers written by the voice engine.
enum EngineEventField {
  kEventApmCallCount = 11,
  kEventAecTotalDelay = 12,
  kEventAecMetricA = 13,
  kEventAecMetricB = 14,
  kEventAecMetricC = 15,
  kEventAecMetricD = 16,
  kEventLoudnessNearEnd = 17,
  kEventLoudnessLevelEstimator = 18,
  kEventLoudnessFarEnd = 19,
  kEventHowlingState = 20,
  kEventCaptureCallbacks = 21,
  kEventPlayoutCallbacks = 22,
  kEventSilentFrames = 23,
  kEventAecMetricE = 26,
  kEventAecMetricF = 27,
  kEventFramesHandedOver = 28,
  kEventEncodeMs = 31,
  kEventPlayoutMs = 32,
};

ChatEngineEventData& GetEngineEventData();

}  // namespace media
}  // namespace kovra
