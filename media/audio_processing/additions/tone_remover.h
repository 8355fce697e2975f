// Finds stationary tones (hum, whistles) in the second noise suppressor's
// noise spectrum and notches each out of channel 0's low band with two
// cascaded second-order sections; when the tones it follows stay harmonics
// of one another it adds a low-pass filter and mutes the upper bands.
// Watching the noise estimate rather than the signal keeps speech from
// creating notches. Capture thread, under the module's lock.
#pragma once

#include <bitset>
#include <map>
#include <string>
#include <vector>

namespace KovraRTC {

class AudioBuffer;
class AudioProcessingImpl;

struct NotchFilterState {
  float x2 = 0.0f, x1 = 0.0f;  // x[n-2], x[n-1]
  float y2 = 0.0f, y1 = 0.0f;  // y[n-2], y[n-1]
};

// H(z) = g (1 + a1 z^-1 + z^-2) / (1 + b1 z^-1 + b2 z^-2) per section.
struct NotchFilterStruct {
  float frequency = 0.0f;
  float g = 1.0f;
  float b0 = 1.0f;
  float b1 = 0.0f;
  float b2 = 0.0f;
  float a0 = 1.0f;
  float a1 = 0.0f;
  float a2 = 1.0f;
  std::vector<NotchFilterState> states;
};

class ToneRemover {
 public:
  enum { kHistory = 256, kLowPassKey = 1023 };

  explicit ToneRemover(const AudioProcessingImpl* apm);

  // noise: magnitude per bin over 0..8 kHz. Returns 0.
  int AnalyzeCaptureAudio(std::vector<float> noise);
  // Runs the filters over channel 0's low band; mutes the upper bands while
  // the harmonic history is full. Returns 0.
  int ProcessCaptureAudio(AudioBuffer* audio);

  const std::map<int, NotchFilterStruct>& filters() const { return filters_; }
  // The "[Tone] ..." lines logged so far (also sent to the trace).
  const std::vector<std::string>& log_lines() const { return log_lines_; }

  static void IirNotchCoeff(float w, float bw, NotchFilterStruct* filter);
  static float FindParabolicMax(float left, float centre, float right, int bin);

 private:
  void IirFilter(AudioBuffer* audio, NotchFilterStruct* filter, size_t section);
  void Log(const char* format, double value);
  void LogLine(const std::string& line);

  const AudioProcessingImpl* apm_;
  int num_bins_;
  std::bitset<kHistory> harmonic_;
  std::vector<std::bitset<kHistory>> peak_;
  std::vector<std::bitset<kHistory>> level_;
  int t_;
  std::map<int, NotchFilterStruct> filters_;
  const int sample_rate_;
  const float peak_threshold_;
  const float presence_threshold_;
  const float neighbour_ratio_;
  const float quality_;
  const float retune_hz_;
  std::vector<std::string> log_lines_;
};

}  // namespace KovraRTC
