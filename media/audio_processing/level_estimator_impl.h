// The last component on every captured frame: record gain, frame energy and
// the RMS meter.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/audio_processing/additions/universal_gain_processor.h"
#include "media/audio_processing/level_estimator.h"
#include "media/audio_processing/processing_component.h"

namespace KovraRTC {

class AudioBuffer;

class LevelEstimatorImpl : public LevelEstimator, public ProcessingComponent {
 public:
  explicit LevelEstimatorImpl(const AudioProcessingImpl* apm);
  ~LevelEstimatorImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  int RMS() override;
  int SaturateCount() override;
  int Energy() override;
  int SetRecordSignalMultiplier(int percent) override;
  int GetRecordSignalMultiplier() override;

  // Capture thread, under the module lock.
  int ProcessStream(AudioBuffer* audio, bool voice);

 private:
  void* CreateHandle() const override;
  int InitializeHandle(void* handle) const override;
  int ConfigureHandle(void* handle) const override;
  int DestroyHandle(void* handle) const override;
  int num_handles_required() const override;
  int GetHandleError(void* handle) const override;

  std::atomic<int> energy_;
  // The record gain is set from the engine thread and read per frame on the
  // capture thread; the processor keeps it in an atomic.
  UniversalGainProcessor record_gain_;
  std::atomic<bool> record_gain_set_;
};

}  // namespace KovraRTC
