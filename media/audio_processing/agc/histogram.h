// Histogram of chunk rms values on a logarithmic scale (77 bins 100/67 dB
// apart), weighted by voice probability, over a sliding window, with short
// bursts of high probability taken out again.
#pragma once

#include <cstdint>
#include <memory>

namespace KovraRTC {

class Histogram {
 public:
  // Without a window: updates are never taken out again.
  static Histogram* Create();
  // Null for a negative length.
  static Histogram* Create(int window_size);
  ~Histogram();

  void Update(double rms, double activity_probability);
  void Reset();
  double CurrentRms() const;
  double AudioContent() const;
  int num_updates() const { return num_updates_; }

  static const int kHistSize = 77;
  static int GetBinIndex(double rms);

 private:
  Histogram();
  explicit Histogram(int window);

  void InsertNewestEntryAndUpdate(int activity_prob_q10, int hist_index);
  void RemoveOldestEntryAndUpdate();
  void RemoveTransient();

  int num_updates_;
  int64_t audio_content_q10_;
  int64_t bin_count_q10_[kHistSize];
  std::unique_ptr<int[]> activity_probability_;
  std::unique_ptr<int[]> hist_bin_index_;
  int buffer_index_;
  bool buffer_is_full_;
  int len_circular_buffer_;
  int len_high_activity_;
};

// The loudness scale of the gain manager: one unit is one histogram bin.
double Linear2Loudness(double rms);
double Loudness2Db(double loudness);
double Dbfs2Loudness(double dbfs);

}  // namespace KovraRTC
