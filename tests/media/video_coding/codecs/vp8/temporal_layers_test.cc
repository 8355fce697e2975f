// Temporal-layer patterns and reference picture selection.
#include "media/video_coding/codecs/vp8/temporal_layers.h"

#include <gtest/gtest.h>
#include <vpx/vp8cx.h>

#include <cstring>
#include <vector>

#include "media/video_coding/codecs/vp8/reference_picture_selection.h"

namespace KovraRTC {
namespace {

// Pins down the libvpx flags, layer ids and rate settings that the temporal-layer classes give
// frame by frame, and the reference flags that ReferencePictureSelection derives from feedback. No
// encoder runs: the tests call EncodeFlags as an encoder would and read the answers. The layer
// tests zero a config and let ConfigureBitrates fill it; those that step through frames then call
// EncodeFlags once per frame. CurrentCode, CurrentLayerId and PopulateCodecSpecific come after
// that call because they describe the frame it has just chosen.
vpx_codec_enc_cfg_t EmptyConfig() {
  vpx_codec_enc_cfg_t cfg;
  std::memset(&cfg, 0, sizeof(cfg));
  return cfg;
}

// codes and layer_ids run by frame and need equal lengths, because one index bounded by
// codes.size() reads both; targets and decimators are tied in the same way, by layer from the base
// up.
struct LayerCase {
  int layers;
  std::vector<int> codes;      // first pattern codes
  std::vector<int> layer_ids;  // their layer ids
  // Cumulative kbit/s: entry i covers layers 0 to i, so {300, 500} leaves 200 for the upper layer.
  std::vector<unsigned> targets;
  // Frame-rate divisors, cumulative too: {4, 2, 1} at 30 fps gives 7.5, 15 and 30 fps.
  std::vector<unsigned> decimators;
};

class DefaultLayers : public ::testing::TestWithParam<LayerCase> {};

TEST_P(DefaultLayers, PatternIdsAndTargets) {
  const LayerCase c = GetParam();
  DefaultTemporalLayers tl(c.layers, 0);
  vpx_codec_enc_cfg_t cfg = EmptyConfig();
  ASSERT_TRUE(tl.ConfigureBitrates(500, 1000, 30, &cfg));
  EXPECT_EQ(cfg.ts_number_layers, static_cast<unsigned>(c.layers));
  for (size_t i = 0; i < c.targets.size(); ++i) {
    EXPECT_EQ(cfg.ts_target_bitrate[i], c.targets[i]) << i;
    EXPECT_EQ(cfg.ts_rate_decimator[i], c.decimators[i]) << i;
  }
  for (size_t i = 0; i < c.codes.size(); ++i) {
    int flags = tl.EncodeFlags(static_cast<uint32_t>(i * 3000));
    EXPECT_EQ(tl.CurrentCode(), c.codes[i]) << "frame " << i;
    // The expected flags are looked up by code, so this checks that flags and code agree, not
    // which bits a code stands for.
    EXPECT_EQ(flags, TemporalPatternFlags(c.codes[i])) << "frame " << i;
    EXPECT_EQ(tl.CurrentLayerId(), c.layer_ids[i]) << "frame " << i;
  }
}

// The rows for two, three and four layers run one frame past the period (8, 8 and 16 frames), so
// their last entry repeats the first and shows the wrap.
INSTANTIATE_TEST_SUITE_P(
    Layers, DefaultLayers,
    ::testing::Values(
        LayerCase{1, {12, 12, 12}, {0, 0, 0}, {500}, {1}},
        LayerCase{2, {11, 9, 8, 10, 8, 10, 8, 5, 11}, {0, 1, 0, 1, 0, 1, 0, 1, 0}, {300, 500}, {2, 1}},
        LayerCase{3, {11, 7, 9, 5, 8, 5, 10, 5, 11}, {0, 2, 1, 2, 0, 2, 1, 2, 0}, {200, 300, 500},
                  {4, 2, 1}},
        LayerCase{4, {0, 5, 3, 5, 1, 5, 4, 5, 0, 5, 4, 5, 2, 5, 4, 5, 0},
                  {0, 3, 2, 3, 1, 3, 2, 3, 0, 3, 2, 3, 1, 3, 2, 3, 0}, {125, 200, 300, 500},
                  {8, 4, 2, 1}}));

TEST(DefaultLayers, UnsupportedCountRefused) {
  DefaultTemporalLayers tl(5, 0);
  vpx_codec_enc_cfg_t cfg = EmptyConfig();
  EXPECT_FALSE(tl.ConfigureBitrates(500, 1000, 30, &cfg));
}

TEST(DefaultLayers, OneLayerHasNoTemporalFields) {
  DefaultTemporalLayers tl(1, 7);
  vpx_codec_enc_cfg_t cfg = EmptyConfig();
  ASSERT_TRUE(tl.ConfigureBitrates(500, 0, 30, &cfg));
  CodecSpecificInfoVP8 info{};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(tl.EncodeFlags(i * 3000), VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF);
    tl.PopulateCodecSpecific(i == 0, &info, i * 3000);
    // The starting index 7 must not show: with one layer these fields hold 255 and -1 even on the
    // key frame at i == 0.
    EXPECT_EQ(info.temporalIdx, 255);
    EXPECT_EQ(info.tl0PicIdx, -1);
    EXPECT_FALSE(info.layerSync);
  }
}

TEST(DefaultLayers, ThreeLayersTl0PicIdxAndSync) {
  DefaultTemporalLayers tl(3, 10);
  vpx_codec_enc_cfg_t cfg = EmptyConfig();
  ASSERT_TRUE(tl.ConfigureBitrates(500, 0, 30, &cfg));
  CodecSpecificInfoVP8 info{};
  std::vector<int> tl0;
  std::vector<bool> sync;
  for (int i = 0; i < 8; ++i) {
    tl.EncodeFlags(i * 3000);
    // No frame is called a key frame here, so the sync marks come from the pattern alone.
    tl.PopulateCodecSpecific(false, &info, 3000 + i * 3000);
    tl0.push_back(info.tl0PicIdx);
    sync.push_back(info.layerSync);
  }
  // Incremented on frames 1 and 5 (index 0 and 4), the base-layer frames.
  EXPECT_EQ(tl0, (std::vector<int>{11, 11, 11, 11, 12, 12, 12, 12}));
  // Codes 7 and 9 are sync frames, code 5 is not with three layers.
  EXPECT_EQ(sync, (std::vector<bool>{false, true, true, false, false, false, false, false}));
}

TEST(DefaultLayers, KeyFrameMakesNextUpperFrameSync) {
  DefaultTemporalLayers tl(4, 0);
  vpx_codec_enc_cfg_t cfg = EmptyConfig();
  ASSERT_TRUE(tl.ConfigureBitrates(500, 0, 30, &cfg));
  CodecSpecificInfoVP8 info{};
  tl.EncodeFlags(0);
  tl.PopulateCodecSpecific(true, &info, 0);
  EXPECT_EQ(info.temporalIdx, 0);
  EXPECT_TRUE(info.layerSync);
  tl.EncodeFlags(3000);  // code 5: a sync frame with four layers anyway
  tl.PopulateCodecSpecific(false, &info, 3000);
  EXPECT_EQ(info.temporalIdx, 3);
  EXPECT_TRUE(info.layerSync);
}

TEST(RealTimeLayers, LayerCountFollowsFrameRate) {
  struct Row {
    int max_layers, fps, layers;
  } rows[] = {{3, 30, 3}, {3, 24, 3}, {3, 23, 2}, {3, 10, 2}, {3, 9, 1}, {2, 30, 2}, {1, 30, 1}};
  for (const Row& r : rows) {
    // A new object for each row, because the layer count already in use affects the next choice.
    RealTimeTemporalLayers tl(r.max_layers, 0);
    vpx_codec_enc_cfg_t cfg = EmptyConfig();
    ASSERT_TRUE(tl.ConfigureBitrates(1000, 0, r.fps, &cfg));
    EXPECT_EQ(cfg.ts_number_layers, static_cast<unsigned>(r.layers)) << r.fps;
  }
  // Hysteresis: 20 fps keeps three layers once three are in use.
  RealTimeTemporalLayers tl(3, 0);
  vpx_codec_enc_cfg_t cfg = EmptyConfig();
  tl.ConfigureBitrates(1000, 0, 30, &cfg);
  // A new object would pick two layers here, as the rows for 23 and 10 fps do.
  tl.ConfigureBitrates(1000, 0, 20, &cfg);
  EXPECT_EQ(cfg.ts_number_layers, 3u);
  EXPECT_EQ(cfg.ts_target_bitrate[0], 400u);
}

TEST(RealTimeLayers, FactoryFromOptionSet) {
  RealTimeTemporalLayersFactory factory;
  TemporalLayers* tl = factory.Create(3, 0);
  vpx_codec_enc_cfg_t cfg = EmptyConfig();
  ASSERT_TRUE(tl->ConfigureBitrates(1000, 0, 30, &cfg));
  int flags = tl->EncodeFlags(0);
  // The first frame may predict from last and alternate, and updates last and golden.
  EXPECT_EQ(flags, VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_UPD_ARF);
  flags = tl->EncodeFlags(3000);
  EXPECT_EQ(tl->CurrentLayerId(), 2);
  CodecSpecificInfoVP8 info{};
  tl->PopulateCodecSpecific(false, &info, 3000);
  EXPECT_TRUE(info.layerSync);
  delete tl;
}

TEST(ReferencePictureSelection, AckChoosesTheConfirmedReference) {
  ReferencePictureSelection rps;
  rps.Init();
  rps.EncodedKeyFrame(100);
  // No acknowledgement yet: predict from last, keep golden and alternate.
  int flags = rps.EncodeFlags(101, false, 1000);
  EXPECT_EQ(flags, VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF | VP8_EFLAG_NO_REF_GF);
  // Only the low 14 bits of the picture id count.
  rps.ReceivedRPSI(100 | 0x4000);
  // Past the interval the next frame becomes the new alternate reference
  // (golden was established by the acknowledgement).
  flags = rps.EncodeFlags(102, false, 1000 + 901);
  // The timestamp is 901 ticks on from frame 101. With last and alternate barred, the new
  // alternate rests only on golden, which the receiver has confirmed.
  EXPECT_EQ(flags, VP8_EFLAG_FORCE_ARF | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_REF_ARF |
                       VP8_EFLAG_NO_REF_LAST);
  // A refresh predicts only from the established golden reference.
  flags = rps.EncodeFlags(103, true, 1000 + 901);
  EXPECT_TRUE(flags & VP8_EFLAG_NO_REF_LAST);
  EXPECT_TRUE(flags & VP8_EFLAG_NO_REF_ARF);
  EXPECT_FALSE(flags & VP8_EFLAG_NO_REF_GF);
}

TEST(ReferencePictureSelection, SliOncePerRoundTripAndInterval) {
  ReferencePictureSelection rps;
  rps.Init();
  rps.SetRtt(500);
  // 59850 ticks are 665 ms at 90 kHz, 1.33 times the round trip.
  EXPECT_EQ(rps.UpdateInterval(), 59850u);
  EXPECT_TRUE(rps.ReceivedSLI(50000));
  // 45000 ticks are exactly the 500 ms round trip; a further request counts only after more than
  // that.
  EXPECT_FALSE(rps.ReceivedSLI(50000 + 45000));
  EXPECT_TRUE(rps.ReceivedSLI(50000 + 45001));
  rps.SetRtt(5);
  // 1.33 times 5 ms would be about 600 ticks; the result stops at a floor of 10 ms.
  EXPECT_EQ(rps.UpdateInterval(), 900u);
}

}  // namespace
}  // namespace KovraRTC
