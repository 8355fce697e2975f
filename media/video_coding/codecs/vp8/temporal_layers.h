// Per-frame reference and update rules of VP8 temporal layers, and the
// temporal fields they put into each frame's codec-specific information.
#pragma once

#include <cstdint>

#include <vpx/vpx_encoder.h>

#include "media/video_coding_types/video_codec_interface.h"

namespace KovraRTC {

class TemporalLayers {
 public:
  // The encoder takes the factory from its codec's option set; without one
  // the base factory (DefaultTemporalLayers) is used.
  class Factory {
   public:
    Factory() {}
    virtual ~Factory() {}
    virtual TemporalLayers* Create(int temporal_layers, uint8_t initial_tl0_pic_idx) const;
  };

  virtual ~TemporalLayers() {}

  // libvpx encode flags of the next frame; advances the pattern.
  virtual int EncodeFlags(uint32_t timestamp) = 0;
  // Sets the layer count, cumulative layer targets, decimators, periodicity
  // and ids in cfg. False for an unsupported layer count.
  virtual bool ConfigureBitrates(int bitrate_kbps, int max_bitrate_kbps, int framerate,
                                 vpx_codec_enc_cfg_t* cfg) = 0;
  // base_layer_sync: the frame is a key frame.
  virtual void PopulateCodecSpecific(bool base_layer_sync, CodecSpecificInfoVP8* vp8_info,
                                     uint32_t timestamp);
  virtual void FrameEncoded(unsigned int size, uint32_t timestamp) {
    (void)size;
    (void)timestamp;
  }
  virtual int CurrentLayerId() const = 0;

 protected:
  explicit TemporalLayers(uint8_t initial_tl0_pic_idx) : tl0_pic_idx_(initial_tl0_pic_idx) {}
  // Number of layers in use (1: no temporal fields).
  virtual int NumberOfLayers() const = 0;
  // Whether the frame last handed out is a layer-sync frame.
  virtual bool CurrentFrameIsLayerSync() const = 0;

 private:
  uint8_t tl0_pic_idx_;
  uint32_t timestamp_ = 0;
  bool last_base_layer_sync_ = false;
};

// The fixed patterns of one to four layers.
class DefaultTemporalLayers : public TemporalLayers {
 public:
  DefaultTemporalLayers(int number_of_temporal_layers, uint8_t initial_tl0_pic_idx);

  int EncodeFlags(uint32_t timestamp) override;
  bool ConfigureBitrates(int bitrate_kbps, int max_bitrate_kbps, int framerate,
                         vpx_codec_enc_cfg_t* cfg) override;
  int CurrentLayerId() const override;

  // The pattern code of the frame last handed out (tests read it).
  int CurrentCode() const;

 protected:
  int NumberOfLayers() const override { return number_of_temporal_layers_; }
  bool CurrentFrameIsLayerSync() const override;

 private:
  const int number_of_temporal_layers_;
  uint32_t temporal_ids_length_ = 0;
  uint32_t temporal_ids_[8] = {0};
  int temporal_pattern_length_ = 0;
  int temporal_pattern_[16] = {0};
  uint8_t pattern_idx_ = 255;
};

// Layers chosen from the frame rate, up to the maximum given at creation.
class RealTimeTemporalLayers : public TemporalLayers {
 public:
  RealTimeTemporalLayers(int max_num_temporal_layers, uint8_t initial_tl0_pic_idx);

  int EncodeFlags(uint32_t timestamp) override;
  bool ConfigureBitrates(int bitrate_kbps, int max_bitrate_kbps, int framerate,
                         vpx_codec_enc_cfg_t* cfg) override;
  int CurrentLayerId() const override;

 protected:
  int NumberOfLayers() const override { return num_layers_; }
  bool CurrentFrameIsLayerSync() const override;

 private:
  int temporal_ids_length_ = 1;
  int temporal_ids_[4] = {0};
  int encode_flags_length_ = 1;
  int encode_flags_[8] = {0};
  const int max_layers_;
  int num_layers_ = 1;
  int frame_counter_ = -1;
};

class RealTimeTemporalLayersFactory : public TemporalLayers::Factory {
 public:
  TemporalLayers* Create(int max_temporal_layers, uint8_t initial_tl0_pic_idx) const override;
};

// libvpx flags of one pattern code of DefaultTemporalLayers (-1 for codes
// outside 0..12).
int TemporalPatternFlags(int code);

}  // namespace KovraRTC
