// Measures the RMS level of the captured signal and applies the record
// signal multiplier.
#pragma once

namespace KovraRTC {

class LevelEstimator {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // 0 to 127 (127 full scale) since the last call; -12 when disabled.
  virtual int RMS() = 0;
  virtual int SaturateCount() = 0;
  // Energy value (0 to 255) of the last processed frame.
  virtual int Energy() = 0;
  // Percent, clamped to 0..400.
  virtual int SetRecordSignalMultiplier(int percent) = 0;
  virtual int GetRecordSignalMultiplier() = 0;

 protected:
  virtual ~LevelEstimator() {}
};

}  // namespace KovraRTC
