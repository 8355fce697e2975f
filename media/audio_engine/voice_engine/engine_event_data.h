// The process-wide block of media counters that the media threads write
// and the media engine facade copies out whole. Each field is an atomic
// word: writers on the capture, playout and send threads never take a lock,
// and a copy never reads a torn value.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/chat_engine_api/chat_engine_event_data.h"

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

// Field numbers written by the audio engine wrapper.
enum WrapperEventField {
  kEventOutputRouting = 24,
  kEventMagicId = 25,
  kEventSentPackets = 29,
  kEventReceivedPackets = 30,
};

// The live fields (ChatEngineEventData::kFieldCount of them).
std::atomic<int32_t>* EngineEventFields();
// A copy of every field as it stands now.
ChatEngineEventData GetEngineEventData();

}  // namespace media
}  // namespace kovra
