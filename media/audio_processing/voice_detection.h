// Decides whether the captured frame carries voice; the verdict reaches the
// frame as its voice activity (active or passive).
#pragma once

namespace KovraRTC {

class VoiceDetection {
 public:
  // How likely a frame must be to hold speech before it is called voice:
  // the lower the likelihood, the more aggressive the detector.
  enum Likelihood {
    kVeryLowLikelihood = 0,
    kLowLikelihood = 1,
    kModerateLikelihood = 2,
    kHighLikelihood = 3,
  };

  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // The verdict on the last captured frame; false until the detector runs.
  virtual bool stream_has_voice() const = 0;
  // An outside verdict for the next captured frame, which then skips the
  // detector; 0.
  virtual int set_stream_has_voice(bool has_voice) = 0;
  // 0, or -6 outside 0..3.
  virtual int set_likelihood(Likelihood likelihood) = 0;
  virtual Likelihood likelihood() const = 0;
  // 10, 20 or 30; 0, or -6 for any other size.
  virtual int set_frame_size_ms(int size) = 0;
  virtual int frame_size_ms() const = 0;

 protected:
  virtual ~VoiceDetection() {}
};

}  // namespace KovraRTC
