// Two-microphone source separation towards a target direction.
#pragma once

namespace KovraRTC {

class BSS {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // -1 is refused with -6; any other level is kept.
  virtual int set_level(int level) = 0;
  virtual int level() const = 0;
  // True while little of the captured energy survives separation.
  virtual bool is_interference_signal() const = 0;
  // Degrees, 0..180 (90 is broadside); 0 while disabled, -1 out of range.
  virtual int set_target_angle(float degrees) = 0;
  // Centimetres, above 3 and up to 30; 0 while disabled, -1 out of range.
  virtual int set_microphone_spacing(float centimetres) = 0;
  virtual int set_doa_tracking(bool on) = 0;

 protected:
  virtual ~BSS() {}
};

}  // namespace KovraRTC
