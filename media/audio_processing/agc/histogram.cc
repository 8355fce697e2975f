/*
 * Keeps a voice-weighted histogram of chunk rms values and converts between rms, decibels and a
 * loudness scale whose unit is one bin. Update picks the bin and adds the voice probability in Q10
 * (1.0 is 1024) to that bin and to a running total. With a window it also stores both in a ring,
 * so that the same amount can be subtracted later. CurrentRms divides the weighted bins by the
 * total, which therefore has to stay equal to the sum of the bins.
 */
#include "media/audio_processing/agc/histogram.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace KovraRTC {

namespace {

// Natural logarithm of the first bin centre, 0.0759621; it has to match the factor in BinCenters.
const double kLogDomainMinBinCenter = -2.57752062648587;
const double kLogDomainStepSizeInverse = 5.81954605750359;
const int kTransientWidthThreshold = 7;
const int kLowProbThresholdQ10 = 204;  // 0.2

// c_i = c_0 * e^(i / 5.81954605750359), built once.
struct BinCenters {
  double c[Histogram::kHistSize];
  BinCenters() {
    for (int i = 0; i < Histogram::kHistSize; ++i) {
      c[i] = 0.0759621091765857 * std::exp(i / kLogDomainStepSizeInverse);
    }
  }
};
const double* HistBinCenters() {
  static const BinCenters centers;
  return centers.c;
}

const double kLoudnessPerNeper = 5.8195460575138;
const double kDbPerNeper = 8.6858896380803;

}  // namespace

double Linear2Loudness(double rms) {
  // The logarithm of 0 is minus infinity; -15 is where the lowest bin centre lies on this scale.
  if (rms == 0) return -15;
  return kLoudnessPerNeper * std::log(rms);
}

double Loudness2Db(double loudness) { return loudness * kDbPerNeper / kLoudnessPerNeper; }

// Loudness 0 stands for -90 dBFS, so -18 dBFS gives 72 * 0.67 = 48.24.
double Dbfs2Loudness(double dbfs) { return (dbfs + 90) * kLoudnessPerNeper / kDbPerNeper; }

Histogram::Histogram()
    : num_updates_(0),
      audio_content_q10_(0),
      bin_count_q10_(),
      buffer_index_(0),
      buffer_is_full_(false),
      len_circular_buffer_(0),
      len_high_activity_(0) {}

Histogram::Histogram(int window)
    : num_updates_(0),
      audio_content_q10_(0),
      bin_count_q10_(),
      activity_probability_(new int[window]()),
      hist_bin_index_(new int[window]()),
      buffer_index_(0),
      buffer_is_full_(false),
      len_circular_buffer_(window),
      len_high_activity_(0) {}

Histogram::~Histogram() {}

Histogram* Histogram::Create() { return new Histogram(); }

Histogram* Histogram::Create(int window_size) {
  if (window_size < 0) return nullptr;
  return new Histogram(window_size);
}

void Histogram::Update(double rms, double activity_probability) {
  // The slot at buffer_index_ is about to be overwritten, so its share has to leave the sums
  // first.
  if (len_circular_buffer_ > 0 && buffer_is_full_) RemoveOldestEntryAndUpdate();
  const int hist_index = GetBinIndex(rms);
  int prob_q10 = static_cast<int16_t>(std::floor(activity_probability * 1024.0));
  if (len_circular_buffer_ > 0) {
    // A probability of 0.2 gives floor(204.8) = 204 and still counts as low. It ends the current
    // run: up to 7 probable chunks are taken out as a transient, while the counter stops at 8,
    // which marks a run that stays.
    if (prob_q10 <= kLowProbThresholdQ10) {
      if (len_high_activity_ <= kTransientWidthThreshold) RemoveTransient();
      len_high_activity_ = 0;
      prob_q10 = 0;
    } else if (len_high_activity_ <= kTransientWidthThreshold) {
      len_high_activity_++;
    }
    InsertNewestEntryAndUpdate(prob_q10, hist_index);
  }
  if (num_updates_ < INT_MAX) num_updates_++;
  bin_count_q10_[hist_index] += prob_q10;
  audio_content_q10_ += prob_q10;
}

void Histogram::InsertNewestEntryAndUpdate(int activity_prob_q10, int hist_index) {
  activity_probability_[buffer_index_] = activity_prob_q10;
  hist_bin_index_[buffer_index_] = hist_index;
  buffer_index_++;
  if (buffer_index_ >= len_circular_buffer_) {
    buffer_index_ = 0;
    buffer_is_full_ = true;
  }
}

void Histogram::RemoveOldestEntryAndUpdate() {
  const int oldest_prob = activity_probability_[buffer_index_];
  const int oldest_hist_index = hist_bin_index_[buffer_index_];
  bin_count_q10_[oldest_hist_index] -= oldest_prob;
  audio_content_q10_ -= oldest_prob;
}

void Histogram::RemoveTransient() {
  int index = buffer_index_ > 0 ? buffer_index_ - 1 : len_circular_buffer_ - 1;
  while (len_high_activity_ > 0) {
    const int bin = hist_bin_index_[index];
    const int prob = activity_probability_[index];
    bin_count_q10_[bin] -= prob;
    audio_content_q10_ -= prob;
    // Zeroed so that RemoveOldestEntryAndUpdate subtracts nothing more for this slot when the
    // window passes it.
    activity_probability_[index] = 0;
    index = index > 0 ? index - 1 : len_circular_buffer_ - 1;
    len_high_activity_--;
  }
}

void Histogram::Reset() {
  std::memset(bin_count_q10_, 0, sizeof(bin_count_q10_));
  audio_content_q10_ = 0;
  num_updates_ = 0;
  // The old ring entries can stay, since no slot is read again before it has been rewritten.
  buffer_index_ = 0;
  buffer_is_full_ = false;
  len_high_activity_ = 0;
}

int Histogram::GetBinIndex(double rms) {
  const double* c = HistBinCenters();
  if (rms <= c[0]) return 0;
  if (rms >= c[kHistSize - 1]) return kHistSize - 1;
  int index =
      static_cast<int>(std::floor((std::log(rms) - kLogDomainMinBinCenter) * kLogDomainStepSizeInverse));
  // Rounding at the edges must not leave the table.
  if (index < 0) index = 0;
  if (index > kHistSize - 2) index = kHistSize - 2;
  // An rms of 100 gives index 41; the centres 87.2 and 103.5 have their midpoint at 95.3, so the
  // result is bin 42.
  if (rms > (c[index] + c[index + 1]) / 2) return index + 1;
  return index;
}

double Histogram::CurrentRms() const {
  const double* c = HistBinCenters();
  if (audio_content_q10_ <= 0) return c[0];
  double mean = 0;
  const double inv = 1.0 / static_cast<double>(audio_content_q10_);
  for (int n = 0; n < kHistSize; ++n) mean += static_cast<double>(bin_count_q10_[n]) * inv * c[n];
  return mean;
}

double Histogram::AudioContent() const { return audio_content_q10_ / 1024.0; }

}  // namespace KovraRTC
