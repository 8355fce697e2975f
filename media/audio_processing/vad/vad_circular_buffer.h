// Circular buffer of voice probabilities with a running mean; index 0 is the
// newest value.
#pragma once

#include <memory>

namespace KovraRTC {

class VadCircularBuffer {
 public:
  // Null for size <= 0.
  static VadCircularBuffer* Create(int buffer_size);
  ~VadCircularBuffer();

  bool is_full() const { return is_full_; }
  void Reset();
  void Insert(double value);
  int BufferLevel() const { return is_full_ ? buffer_size_ : index_; }
  double Mean() const;
  // -1 for an invalid index.
  int Get(int index, double* value) const;
  int Set(int index, double value);
  // Zeroes a run of at most width_threshold high values (at or above
  // val_threshold) ended by a low newest value. 0, -1 on an internal error.
  int RemoveTransient(int width_threshold, double val_threshold);
  // -1 unless the index holds a value; else the array position in *index.
  int ConvertToLinearIndex(int* index) const;

 private:
  explicit VadCircularBuffer(int buffer_size);

  std::unique_ptr<double[]> buffer_;
  bool is_full_;
  int index_;
  int buffer_size_;
  double sum_;
};

}  // namespace KovraRTC
