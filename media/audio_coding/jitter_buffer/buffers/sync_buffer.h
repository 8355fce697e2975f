// The playout buffer: a multi-vector with a read position, a DTMF position
// and the timestamp just after its last sample.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/audio_coding/jitter_buffer/buffers/audio_multi_vector.h"

namespace KovraRTC {

class SyncBuffer : public AudioMultiVector {
 public:
  SyncBuffer(size_t channels, size_t length)
      : AudioMultiVector(channels, length), next_index_(length), end_timestamp_(0),
        dtmf_index_(0) {}
  ~SyncBuffer() override {}

  size_t FutureLength() const { return Size() - next_index_; }
  // Appends and drops as many samples from the front; the size stays.
  void PushBack(const AudioMultiVector& append_this) override;
  void PushFrontZeros(size_t length) { InsertZerosAtIndex(length, 0); }
  virtual void InsertZerosAtIndex(size_t length, size_t position);
  virtual void ReplaceAtIndex(const AudioMultiVector& insert_this, size_t length,
                              size_t position);
  virtual void ReplaceAtIndex(const AudioMultiVector& insert_this, size_t position);
  size_t GetNextAudioInterleaved(size_t requested_len, int16_t* output);
  void IncreaseEndTimestamp(uint32_t increment) { end_timestamp_ += increment; }
  void Flush();

  size_t next_index() const { return next_index_; }
  void set_next_index(size_t value);
  uint32_t end_timestamp() const { return end_timestamp_; }
  void set_end_timestamp(uint32_t value) { end_timestamp_ = value; }
  size_t dtmf_index() const { return dtmf_index_; }
  void set_dtmf_index(size_t value);

 private:
  size_t next_index_;
  uint32_t end_timestamp_;
  size_t dtmf_index_;
};

}  // namespace KovraRTC
