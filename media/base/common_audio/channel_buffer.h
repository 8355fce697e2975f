// Multichannel, multiband sample buffers. One zeroed block holds every
// channel's row of frames; each row is split into equal bands, and two
// pointer tables give the rows by band (channels()) and the bands by channel
// (bands()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "media/base/system/checks.h"

namespace KovraRTC {

template <typename T>
class ChannelBuffer {
 public:
  ChannelBuffer(size_t num_frames, size_t num_channels, size_t num_bands = 1)
      : data_(new T[num_frames * num_channels]()),
        channels_(new T*[num_channels * num_bands]),
        bands_(new T*[num_channels * num_bands]),
        num_frames_(num_frames),
        num_frames_per_band_(num_bands > 0 ? num_frames / num_bands : 0),
        num_channels_(num_channels),
        num_bands_(num_bands) {
    CHECK(num_bands >= 1u);
    for (size_t ch = 0; ch < num_channels_; ++ch) {
      for (size_t band = 0; band < num_bands_; ++band) {
        T* start = data_.get() + ch * num_frames_ + band * num_frames_per_band_;
        channels_[band * num_channels_ + ch] = start;
        bands_[ch * num_bands_ + band] = start;
      }
    }
  }
  ChannelBuffer(const ChannelBuffer&) = delete;
  ChannelBuffer& operator=(const ChannelBuffer&) = delete;

  // Every channel's samples of one band; band 0 gives the full rows.
  T* const* channels(size_t band = 0) {
    CHECK(band < num_bands_);
    return &channels_[band * num_channels_];
  }
  const T* const* channels(size_t band = 0) const {
    CHECK(band < num_bands_);
    return &channels_[band * num_channels_];
  }

  // Every band of one channel.
  T* const* bands(size_t channel) {
    CHECK(channel < num_channels_);
    return &bands_[channel * num_bands_];
  }
  const T* const* bands(size_t channel) const {
    CHECK(channel < num_channels_);
    return &bands_[channel * num_bands_];
  }

  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }

  size_t num_frames() const { return num_frames_; }
  size_t num_frames_per_band() const { return num_frames_per_band_; }
  size_t num_channels() const { return num_channels_; }
  size_t num_bands() const { return num_bands_; }
  size_t size() const { return num_frames_ * num_channels_; }

  void SetDataForTesting(const T* data, size_t size) {
    CHECK(size == this->size());
    memcpy(data_.get(), data, size * sizeof(T));
  }

 private:
  std::unique_ptr<T[]> data_;
  std::unique_ptr<T*[]> channels_;
  std::unique_ptr<T*[]> bands_;
  const size_t num_frames_;
  const size_t num_frames_per_band_;
  const size_t num_channels_;
  const size_t num_bands_;
};

// An int16 and a float view of the same shape kept in step: asking for one
// view converts from the other when that one holds the latest samples.
class IFChannelBuffer {
 public:
  IFChannelBuffer(size_t num_frames, size_t num_channels, size_t num_bands = 1);

  // The caller may write through these, so the other view becomes stale.
  ChannelBuffer<int16_t>* ibuf();
  ChannelBuffer<float>* fbuf();
  // Read-only access keeps both views valid.
  const ChannelBuffer<int16_t>* ibuf_const() const;
  const ChannelBuffer<float>* fbuf_const() const;

  size_t num_frames() const { return ibuf_.num_frames(); }
  size_t num_frames_per_band() const { return ibuf_.num_frames_per_band(); }
  size_t num_channels() const { return ibuf_.num_channels(); }
  size_t num_bands() const { return ibuf_.num_bands(); }

 private:
  void RefreshF() const;
  void RefreshI() const;

  mutable bool ivalid_;
  mutable ChannelBuffer<int16_t> ibuf_;
  mutable bool fvalid_;
  mutable ChannelBuffer<float> fbuf_;
};

}  // namespace KovraRTC
