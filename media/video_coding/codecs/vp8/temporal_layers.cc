/*
 * Decides which VP8 buffers each frame may read and write, so that frames of higher temporal
 * layers can be dropped without harm to the lower ones. ConfigureBitrates fills the id and flag
 * patterns and the matching libvpx settings. EncodeFlags then steps to the next frame, and
 * CurrentLayerId, CurrentFrameIsLayerSync and PopulateCodecSpecific describe the frame it stepped
 * to, so EncodeFlags has to run first for each frame. The default class has a fixed layer count,
 * while the real-time one picks its count from the frame rate.
 */
#include "media/video_coding/codecs/vp8/temporal_layers.h"

#include <vpx/vp8cx.h>

namespace KovraRTC {

namespace {

constexpr int kNoRefL = VP8_EFLAG_NO_REF_LAST;
constexpr int kNoRefG = VP8_EFLAG_NO_REF_GF;
constexpr int kNoRefA = VP8_EFLAG_NO_REF_ARF;
constexpr int kNoUpdL = VP8_EFLAG_NO_UPD_LAST;
constexpr int kNoUpdG = VP8_EFLAG_NO_UPD_GF;
constexpr int kNoUpdA = VP8_EFLAG_NO_UPD_ARF;
constexpr int kNoEntropy = VP8_EFLAG_NO_UPD_ENTROPY;

// The buffers a frame may not read or write, and whether a receiver can move up to the frame's
// layer there. Code 9, in the two-layer pattern, writes golden without reading it, so it needs no
// earlier layer 1 frame.
struct PatternCode {
  int flags;
  bool layer_sync;
};

// Code 5 is a sync frame only with four layers (handled by the caller).
constexpr PatternCode kPatternCodes[13] = {
    {kNoRefG | kNoRefA | kNoUpdG | kNoUpdA, false},                // 0
    {kNoRefG | kNoRefA | kNoUpdL | kNoUpdA, true},                 // 1
    {kNoRefA | kNoUpdL | kNoUpdA, false},                          // 2
    {kNoRefG | kNoRefA | kNoUpdL | kNoUpdG, true},                 // 3
    {kNoUpdL | kNoUpdG, false},                                    // 4
    {kNoUpdL | kNoUpdG | kNoUpdA | kNoEntropy, false},             // 5
    {kNoRefA | kNoUpdL | kNoUpdG | kNoUpdA | kNoEntropy, false},   // 6
    {kNoRefG | kNoUpdL | kNoUpdG | kNoUpdA | kNoEntropy, true},    // 7
    {kNoRefG | kNoUpdG | kNoUpdA, false},                          // 8
    {kNoRefG | kNoUpdL | kNoUpdA, true},                           // 9
    {kNoUpdL | kNoUpdA, false},                                    // 10
    {kNoRefG | kNoUpdA, false},                                    // 11
    {kNoUpdG | kNoUpdA, false},                                    // 12
};

// Each target includes the layers below it: shares of 0.4, 0.6 and 1.0 at 500 kbps give 200, 300
// and 500, which leaves 100 for layer 1 and 200 for layer 2.
void SetLayerTargets(vpx_codec_enc_cfg_t* cfg, int layers, const float* shares, int bitrate_kbps) {
  for (int i = 0; i < layers; ++i) {
    cfg->ts_target_bitrate[i] = static_cast<unsigned int>(shares[i] * static_cast<float>(bitrate_kbps));
  }
}

}  // namespace

int TemporalPatternFlags(int code) {
  if (code < 0 || code > 12) return -1;
  return kPatternCodes[code].flags;
}

TemporalLayers* TemporalLayers::Factory::Create(int temporal_layers,
                                                uint8_t initial_tl0_pic_idx) const {
  return new DefaultTemporalLayers(temporal_layers, initial_tl0_pic_idx);
}

void TemporalLayers::PopulateCodecSpecific(bool base_layer_sync, CodecSpecificInfoVP8* vp8_info,
                                           uint32_t timestamp) {
  if (NumberOfLayers() <= 1) {
    vp8_info->temporalIdx = 255;
    vp8_info->layerSync = false;
    vp8_info->tl0PicIdx = -1;
    return;
  }
  // A key frame goes out as layer 0 whatever layer the pattern had planned for this position.
  if (base_layer_sync) {
    vp8_info->temporalIdx = 0;
    vp8_info->layerSync = true;
  } else {
    vp8_info->temporalIdx = static_cast<uint8_t>(CurrentLayerId());
    vp8_info->layerSync = CurrentFrameIsLayerSync();
  }
  // The first frame above the base layer after a key frame may be decoded
  // from the key frame alone.
  if (last_base_layer_sync_ && vp8_info->temporalIdx != 0) vp8_info->layerSync = true;
  // The timestamp check counts a base frame once even if it is described again. The index has 8
  // bits and goes from 255 to 0.
  if (vp8_info->temporalIdx == 0 && timestamp != timestamp_) {
    timestamp_ = timestamp;
    ++tl0_pic_idx_;
  }
  // Stored after the test above, which needs the value of the previous frame.
  last_base_layer_sync_ = base_layer_sync;
  vp8_info->tl0PicIdx = tl0_pic_idx_;
}

DefaultTemporalLayers::DefaultTemporalLayers(int number_of_temporal_layers,
                                             uint8_t initial_tl0_pic_idx)
    : TemporalLayers(initial_tl0_pic_idx), number_of_temporal_layers_(number_of_temporal_layers) {}

bool DefaultTemporalLayers::ConfigureBitrates(int bitrate_kbps, int /*max_bitrate_kbps*/,
                                              int /*framerate*/, vpx_codec_enc_cfg_t* cfg) {
  switch (number_of_temporal_layers_) {
    case 0:
    case 1: {
      temporal_ids_length_ = 1;
      temporal_ids_[0] = 0;
      cfg->ts_number_layers = number_of_temporal_layers_;
      cfg->ts_periodicity = temporal_ids_length_;
      cfg->ts_target_bitrate[0] = bitrate_kbps;
      cfg->ts_rate_decimator[0] = 1;
      cfg->ts_layer_id[0] = 0;
      temporal_pattern_length_ = 1;
      // Code 12 may read all buffers but writes only last, so golden and alternate keep what the
      // latest key frame put there.
      temporal_pattern_[0] = 12;
      return true;
    }
    case 2: {
      static const float kShares[] = {0.6f, 1.0f};
      // Layer 1 keeps its pictures in golden, and the layer 0 codes 11 and 8 do not read golden,
      // so the base layer decodes alone. The ids repeat every 2 frames but the codes every 8, so
      // only the second frame of each 8 (code 9) is a sync frame.
      static const int kPattern[] = {11, 9, 8, 10, 8, 10, 8, 5};
      temporal_ids_length_ = 2;
      temporal_ids_[0] = 0;
      temporal_ids_[1] = 1;
      cfg->ts_number_layers = 2;
      cfg->ts_periodicity = 2;
      SetLayerTargets(cfg, 2, kShares, bitrate_kbps);
      cfg->ts_rate_decimator[0] = 2;
      cfg->ts_rate_decimator[1] = 1;
      temporal_pattern_length_ = 8;
      for (int i = 0; i < 8; ++i) temporal_pattern_[i] = kPattern[i];
      break;
    }
    case 3: {
      static const float kShares[] = {0.4f, 0.6f, 1.0f};
      static const uint32_t kIds[] = {0, 2, 1, 2};
      // Matched with kIds, layer 0 uses codes 11 and 8, layer 1 uses 9 and 10, and layer 2 uses 7
      // and 5. The layer 2 codes write no buffer, so dropping those frames loses no reference.
      static const int kPattern[] = {11, 7, 9, 5, 8, 5, 10, 5};
      temporal_ids_length_ = 4;
      for (int i = 0; i < 4; ++i) temporal_ids_[i] = kIds[i];
      cfg->ts_number_layers = 3;
      cfg->ts_periodicity = 4;
      SetLayerTargets(cfg, 3, kShares, bitrate_kbps);
      cfg->ts_rate_decimator[0] = 4;
      cfg->ts_rate_decimator[1] = 2;
      cfg->ts_rate_decimator[2] = 1;
      temporal_pattern_length_ = 8;
      for (int i = 0; i < 8; ++i) temporal_pattern_[i] = kPattern[i];
      break;
    }
    case 4: {
      static const float kShares[] = {0.25f, 0.4f, 0.6f, 1.0f};
      static const uint32_t kIds[] = {0, 3, 2, 3, 1, 3, 2, 3};
      // Layer 0 writes last, layer 1 golden and layer 2 alternate, while layer 3 (code 5) writes
      // none. No delta frame reads a buffer of a layer above its own: code 2, in layer 1, bars
      // alternate.
      static const int kPattern[] = {0, 5, 3, 5, 1, 5, 4, 5, 0, 5, 4, 5, 2, 5, 4, 5};
      temporal_ids_length_ = 8;
      for (int i = 0; i < 8; ++i) temporal_ids_[i] = kIds[i];
      cfg->ts_number_layers = 4;
      cfg->ts_periodicity = 8;
      SetLayerTargets(cfg, 4, kShares, bitrate_kbps);
      cfg->ts_rate_decimator[0] = 8;
      cfg->ts_rate_decimator[1] = 4;
      cfg->ts_rate_decimator[2] = 2;
      cfg->ts_rate_decimator[3] = 1;
      temporal_pattern_length_ = 16;
      for (int i = 0; i < 16; ++i) temporal_pattern_[i] = kPattern[i];
      break;
    }
    default:
      return false;
  }
  for (uint32_t i = 0; i < temporal_ids_length_; ++i) cfg->ts_layer_id[i] = temporal_ids_[i];
  return true;
}

int DefaultTemporalLayers::EncodeFlags(uint32_t /*timestamp*/) {
  // The index starts at 255, so the first call wraps it to 0. Later wraps cause no jump in the
  // pattern, since 256 is a multiple of the lengths used (1, 8 and 16).
  ++pattern_idx_;
  return kPatternCodes[CurrentCode()].flags;
}

int DefaultTemporalLayers::CurrentCode() const {
  // The length is 0 until ConfigureBitrates has succeeded; this check avoids a modulo by zero.
  if (temporal_pattern_length_ <= 0) return 12;
  return temporal_pattern_[pattern_idx_ % temporal_pattern_length_];
}

int DefaultTemporalLayers::CurrentLayerId() const {
  if (temporal_ids_length_ == 0) return 0;
  return static_cast<int>(temporal_ids_[pattern_idx_ % temporal_ids_length_]);
}

bool DefaultTemporalLayers::CurrentFrameIsLayerSync() const {
  int code = CurrentCode();
  if (code == 5) return number_of_temporal_layers_ == 4;
  return kPatternCodes[code].layer_sync;
}

RealTimeTemporalLayers::RealTimeTemporalLayers(int max_num_temporal_layers,
                                               uint8_t initial_tl0_pic_idx)
    : TemporalLayers(initial_tl0_pic_idx), max_layers_(max_num_temporal_layers) {}

bool RealTimeTemporalLayers::ConfigureBitrates(int bitrate_kbps, int /*max_bitrate_kbps*/,
                                               int framerate, vpx_codec_enc_cfg_t* cfg) {
  int wanted;
  // The previous num_layers_ adds hysteresis: 3 layers start above 23 fps but last down to 20, and
  // 2 start above 9 but last at 9. At 21 fps a stream with 3 layers keeps them, while one with 2
  // stays at 2.
  if (framerate > 23 || (framerate >= 20 && num_layers_ > 2)) {
    wanted = 3;
  } else if (framerate > 9 || (framerate == 9 && num_layers_ > 1)) {
    wanted = 2;
  } else {
    wanted = 1;
  }
  num_layers_ = wanted < max_layers_ ? wanted : max_layers_;
  // A maximum of 0 would otherwise reach the default case below and set up three layers.
  if (num_layers_ < 1) num_layers_ = 1;

  switch (num_layers_) {
    case 1: {
      static const float kShares[] = {1.0f};
      temporal_ids_length_ = 1;
      temporal_ids_[0] = 0;
      cfg->ts_rate_decimator[0] = 1;
      SetLayerTargets(cfg, 1, kShares, bitrate_kbps);
      encode_flags_length_ = 1;
      encode_flags_[0] = kNoUpdG | kNoUpdA;
      break;
    }
    case 2: {
      static const float kShares[] = {0.6f, 1.0f};
      temporal_ids_length_ = 2;
      temporal_ids_[0] = 0;
      temporal_ids_[1] = 1;
      cfg->ts_rate_decimator[0] = 2;
      cfg->ts_rate_decimator[1] = 1;
      SetLayerTargets(cfg, 2, kShares, bitrate_kbps);
      // The same flags in the same order as codes 11, 9, 8, 10, 8, 10, 8, 5 of the default
      // two-layer pattern.
      const int flags[8] = {kNoRefG | kNoUpdA,
                            kNoRefG | kNoUpdL | kNoUpdA,
                            kNoRefG | kNoUpdG | kNoUpdA,
                            kNoUpdL | kNoUpdA,
                            kNoRefG | kNoUpdG | kNoUpdA,
                            kNoUpdL | kNoUpdA,
                            kNoRefG | kNoUpdG | kNoUpdA,
                            kNoUpdL | kNoUpdG | kNoUpdA | kNoEntropy};
      encode_flags_length_ = 8;
      for (int i = 0; i < 8; ++i) encode_flags_[i] = flags[i];
      break;
    }
    default: {
      static const float kShares[] = {0.4f, 0.6f, 1.0f};
      static const int kIds[] = {0, 2, 1, 2};
      temporal_ids_length_ = 4;
      for (int i = 0; i < 4; ++i) temporal_ids_[i] = kIds[i];
      cfg->ts_rate_decimator[0] = 4;
      cfg->ts_rate_decimator[1] = 2;
      cfg->ts_rate_decimator[2] = 1;
      SetLayerTargets(cfg, 3, kShares, bitrate_kbps);
      // These equal codes 11, 7, 9, 5, 8, 5, 10, 5 of the default three-layer pattern.
      const int flags[8] = {kNoRefG | kNoUpdA,
                            kNoRefG | kNoUpdL | kNoUpdG | kNoUpdA | kNoEntropy,
                            kNoRefG | kNoUpdL | kNoUpdA,
                            kNoUpdL | kNoUpdG | kNoUpdA | kNoEntropy,
                            kNoRefG | kNoUpdG | kNoUpdA,
                            kNoUpdL | kNoUpdG | kNoUpdA | kNoEntropy,
                            kNoUpdL | kNoUpdA,
                            kNoUpdL | kNoUpdG | kNoUpdA | kNoEntropy};
      encode_flags_length_ = 8;
      for (int i = 0; i < 8; ++i) encode_flags_[i] = flags[i];
      break;
    }
  }
  cfg->ts_number_layers = num_layers_;
  cfg->ts_periodicity = temporal_ids_length_;
  for (int i = 0; i < temporal_ids_length_; ++i) cfg->ts_layer_id[i] = temporal_ids_[i];
  return true;
}

int RealTimeTemporalLayers::EncodeFlags(uint32_t /*timestamp*/) {
  ++frame_counter_;
  return encode_flags_[frame_counter_ % encode_flags_length_];
}

int RealTimeTemporalLayers::CurrentLayerId() const {
  // The counter is -1 before the first frame, and a negative remainder would index in front of the
  // array.
  int index = frame_counter_ < 0 ? 0 : frame_counter_ % temporal_ids_length_;
  return temporal_ids_[index];
}

bool RealTimeTemporalLayers::CurrentFrameIsLayerSync() const {
  int index = frame_counter_ < 0 ? 0 : frame_counter_ % encode_flags_length_;
  int flags = encode_flags_[index];
  // These are the values of codes 3, 9, 1 and 7, the sync rows of kPatternCodes. Sync is
  // recognised by the exact flag value, so a change to the flag lists in ConfigureBitrates has to
  // be matched here.
  return flags == (kNoRefG | kNoRefA | kNoUpdL | kNoUpdG) ||
         flags == (kNoRefG | kNoUpdL | kNoUpdA) ||
         flags == (kNoRefG | kNoRefA | kNoUpdL | kNoUpdA) ||
         flags == (kNoRefG | kNoUpdL | kNoUpdG | kNoUpdA | kNoEntropy);
}

TemporalLayers* RealTimeTemporalLayersFactory::Create(int max_temporal_layers,
                                                      uint8_t initial_tl0_pic_idx) const {
  return new RealTimeTemporalLayers(max_temporal_layers, initial_tl0_pic_idx);
}

}  // namespace KovraRTC
