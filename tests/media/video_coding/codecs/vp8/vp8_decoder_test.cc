// The VP8 decoder's answers, its reports to the back channel, the error
// propagation limit, the intact-reference mark and copies.
#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <cstring>
#include <memory>
#include <string>

#include "media/base/system/clock.h"
#include "media/video_coding/codecs/vp8/vp8_decoder_impl.h"
#include "media/video_coding/codecs/vp8/vp8_encoder_impl.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_transport/back_channel/bc_manager.h"
#include "tests/media/video_coding/codecs/vp8/vp8_test_support.h"

namespace KovraRTC {
namespace vp8test {
namespace {

class ResultRecorder : public BcManager {
 public:
  ResultRecorder() : BcManager(9) {}
  void OnDecodingResult(bool good, int error) override { results.push_back({good, error}); }
  std::vector<std::pair<bool, int>> results;
};

// A short RTP-mode stream of 160 x 96 frames (or another size).
std::vector<EncodedFrame> SmallStream(int frames, int width = 160, int height = 96) {
  bool saved = g_tv_fec.load();
  g_tv_fec = false;
  VideoCodec codec = Vp8Settings(width, height, 200, 0, 15);
  VP8EncoderImpl encoder;
  EncodedRecorder out;
  EXPECT_EQ(0, encoder.InitEncode(&codec, 1, 1200));
  encoder.RegisterEncodeCompleteCallback(&out);
  FramePipe source("-f lavfi -i testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=15",
                   width, height, frames);
  std::vector<uint8_t> packed;
  I420VideoFrame frame;
  for (int i = 0; source.Next(&packed); ++i) {
    ToFrame(packed, width, height, i * 6000, &frame);
    encoder.Encode(frame, nullptr, nullptr);
  }
  g_tv_fec = saved;
  return out.frames;
}

EncodedImage Image(const EncodedFrame& f) {
  EncodedImage image(const_cast<uint8_t*>(f.data.data()), static_cast<uint32_t>(f.data.size()),
                     static_cast<uint32_t>(f.data.size()));
  image.frameType = f.type;
  image.timeStamp = f.timestamp;
  image.completeFrame = true;
  return image;
}

class Vp8Decoder : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_tv_fec.load();
    codec_ = Vp8Settings(160, 96, 200, 0, 15);
    decoder_.RegisterBcManager(&results_);
  }
  void TearDown() override { g_tv_fec = saved_; }
  bool saved_ = true;
  VideoCodec codec_;
  VP8DecoderImpl decoder_;
  ResultRecorder results_;
  DecodedRecorder out_;
};

TEST_F(Vp8Decoder, RefusalsAndFailures) {
  g_tv_fec = false;
  std::vector<EncodedFrame> stream = SmallStream(2);
  ASSERT_EQ(stream.size(), 2u);
  EXPECT_EQ(-4, decoder_.InitDecode(nullptr, 1));
  // Not initialised, then no callback.
  EXPECT_EQ(-7, decoder_.Decode(Image(stream[0]), false, nullptr, nullptr, 0));
  ASSERT_EQ(0, decoder_.InitDecode(&codec_, 1));
  EXPECT_EQ(-7, decoder_.Decode(Image(stream[0]), false, nullptr, nullptr, 0));
  decoder_.RegisterDecodeCompleteCallback(&out_);
  // A null buffer with a length.
  EncodedImage null_image(nullptr, 10, 10);
  EXPECT_EQ(-4, decoder_.Decode(null_image, false, nullptr, nullptr, 0));
  // A null buffer without one is an empty input: no picture, no refusal.
  EncodedImage empty(nullptr, 0, 0);
  EXPECT_EQ(1, decoder_.Decode(empty, false, nullptr, nullptr, 0));
  // Bytes that are no VP8 frame.
  std::vector<uint8_t> junk(40, 0x5A);
  EncodedImage junk_image(junk.data(), 40, 40);
  EXPECT_EQ(-1, decoder_.Decode(junk_image, false, nullptr, nullptr, 0));
  // Still usable afterwards.
  EXPECT_EQ(0, decoder_.Decode(Image(stream[0]), false, nullptr, nullptr, 0));
  EXPECT_EQ(0, decoder_.Decode(Image(stream[1]), false, nullptr, nullptr, 0));
  ASSERT_GE(results_.results.size(), 4u);
  EXPECT_EQ(results_.results[0], std::make_pair(false, -7));
  EXPECT_EQ(results_.results[1], std::make_pair(false, -7));
  EXPECT_EQ(results_.results[2], std::make_pair(false, -4));
  EXPECT_EQ(results_.results.back(), std::make_pair(false, -1));
  EXPECT_EQ(-7, [] {
    VP8DecoderImpl d;
    return d.Reset();
  }());
}

TEST_F(Vp8Decoder, ErrorPropagationStopsAfterThirtyFrames) {
  g_tv_fec = false;
  std::vector<EncodedFrame> stream = SmallStream(36);
  ASSERT_EQ(stream.size(), 36u);
  ASSERT_EQ(0, decoder_.InitDecode(&codec_, 1));
  decoder_.RegisterDecodeCompleteCallback(&out_);
  ASSERT_EQ(0, decoder_.Decode(Image(stream[0]), false, nullptr, nullptr, 0));
  // Frame 1 is lost; 2 arrives with the missing-frames flag.
  std::vector<int> answers;
  for (int i = 2; i < 36; ++i) {
    answers.push_back(decoder_.Decode(Image(stream[i]), i == 2, nullptr, nullptr, 0));
  }
  // The 31st frame after the loss answers -1 and the count starts again.
  for (int k = 0; k < static_cast<int>(answers.size()); ++k) {
    EXPECT_EQ(answers[k], k == 30 ? -1 : 0) << "frame " << k + 2;
  }
  // Reported once, as a failure (the RTP mode reports no successes).
  std::vector<std::pair<bool, int>> expected = {{false, -1}};
  EXPECT_EQ(results_.results, expected);
  // Pictures after the loss do not come from intact references.
  EXPECT_EQ(out_.quality[0], 1);
  EXPECT_EQ(out_.quality[1], 2);
}

TEST_F(Vp8Decoder, PrivateModeReportsIntactReferences) {
  g_tv_fec = true;
  std::vector<EncodedFrame> stream = SmallStream(4);
  ASSERT_EQ(0, decoder_.InitDecode(&codec_, 1));
  decoder_.RegisterDecodeCompleteCallback(&out_);
  ASSERT_EQ(0, decoder_.Decode(Image(stream[0]), false, nullptr, nullptr, 0));
  ASSERT_EQ(0, decoder_.Decode(Image(stream[1]), false, nullptr, nullptr, 0));
  // Frame 2 lost: 3 decodes, but from a broken "last".
  ASSERT_EQ(0, decoder_.Decode(Image(stream[3]), true, nullptr, nullptr, 0));
  ASSERT_EQ(out_.quality.size(), 3u);
  EXPECT_EQ(out_.quality[0], 1);
  EXPECT_EQ(out_.quality[1], 1);
  EXPECT_EQ(out_.quality[2], 2);
  std::vector<std::pair<bool, int>> expected = {{true, 0}, {true, 0}, {false, 0}};
  EXPECT_EQ(results_.results, expected);
}

TEST_F(Vp8Decoder, CopyContinuesTheStream) {
  g_tv_fec = false;
  std::vector<EncodedFrame> stream = SmallStream(5);
  ASSERT_EQ(0, decoder_.InitDecode(&codec_, 1));
  decoder_.RegisterDecodeCompleteCallback(&out_);
  EXPECT_EQ(decoder_.Copy(), nullptr);  // nothing decoded yet
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, decoder_.Decode(Image(stream[i]), false, nullptr, nullptr, 0));
  std::unique_ptr<VideoDecoder> copy(decoder_.Copy());
  ASSERT_NE(copy, nullptr);
  DecodedRecorder copy_out;
  copy->RegisterDecodeCompleteCallback(&copy_out);
  for (int i = 3; i < 5; ++i) {
    ASSERT_EQ(0, decoder_.Decode(Image(stream[i]), false, nullptr, nullptr, 0));
    ASSERT_EQ(0, copy->Decode(Image(stream[i]), false, nullptr, nullptr, 0));
  }
  ASSERT_EQ(copy_out.pictures.size(), 2u);
  EXPECT_EQ(copy_out.pictures[0], out_.pictures[3]);
  EXPECT_EQ(copy_out.pictures[1], out_.pictures[4]);
  // Reset keeps the stored key frame, so a copy can still be made.
  EXPECT_EQ(0, decoder_.Reset());
}

// Sizes that are not whole macroblocks: the copy takes the references at
// the library's macroblock size (a picture-sized image made it write past
// the image) and goes on exactly like the original.
TEST_F(Vp8Decoder, CopyOfAPictureThatIsNotWholeMacroblocks) {
  g_tv_fec = false;
  const int sizes[][2] = {{200, 120}, {178, 98}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
    std::vector<EncodedFrame> stream = SmallStream(5, size[0], size[1]);
    ASSERT_EQ(stream.size(), 5u);
    VideoCodec codec = Vp8Settings(size[0], size[1], 200, 0, 15);
    VP8DecoderImpl original;
    DecodedRecorder original_out;
    ASSERT_EQ(0, original.InitDecode(&codec, 1));
    original.RegisterDecodeCompleteCallback(&original_out);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, original.Decode(Image(stream[i]), false, nullptr, nullptr, 0));
    std::unique_ptr<VideoDecoder> copy(original.Copy());
    ASSERT_NE(copy, nullptr);
    DecodedRecorder copy_out;
    copy->RegisterDecodeCompleteCallback(&copy_out);
    for (int i = 3; i < 5; ++i) {
      ASSERT_EQ(0, original.Decode(Image(stream[i]), false, nullptr, nullptr, 0));
      ASSERT_EQ(0, copy->Decode(Image(stream[i]), false, nullptr, nullptr, 0));
    }
    ASSERT_EQ(copy_out.pictures.size(), 2u);
    EXPECT_EQ(copy_out.pictures[0], original_out.pictures[3]);
    EXPECT_EQ(copy_out.pictures[1], original_out.pictures[4]);
  }
}

// What a decoded frame holds: the picture alone, in rows padded to 16
// bytes (libvpx's own rows carry 32-pixel borders on each side, which are
// not copied out), and exactly libvpx's picture with the same
// post-processing.
class PlaneRecorder : public DecodedImageCallback {
 public:
  int32_t Decoded(uint32_t, I420VideoFrame& image) override {
    strides.push_back({image.stride(kYPlane), image.stride(kUPlane), image.stride(kVPlane)});
    pictures.push_back(Packed(image));
    return 0;
  }
  std::vector<std::vector<int>> strides;
  std::vector<std::vector<uint8_t>> pictures;
};

TEST_F(Vp8Decoder, DecodedFrameHoldsThePictureInRowsPaddedTo16) {
  g_tv_fec = false;
  const int sizes[][2] = {{160, 96}, {178, 98}, {200, 120}};
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    std::vector<EncodedFrame> stream = SmallStream(4, w, h);
    ASSERT_EQ(stream.size(), 4u);
    VideoCodec codec = Vp8Settings(w, h, 200, 0, 15);
    VP8DecoderImpl decoder;
    PlaneRecorder out;
    ASSERT_EQ(0, decoder.InitDecode(&codec, 1));
    decoder.RegisterDecodeCompleteCallback(&out);

    // libvpx by itself, post-processing as the decoder sets it.
    vpx_codec_ctx_t ref;
    vpx_codec_dec_cfg_t cfg = {1, 0, 0};
    ASSERT_EQ(VPX_CODEC_OK, vpx_codec_dec_init(&ref, vpx_codec_vp8_dx(), &cfg, VPX_CODEC_USE_POSTPROC));
    vp8_postproc_cfg_t pp = {VP8_DEBLOCK | VP8_DEMACROBLOCK, 3, 0};
    ASSERT_EQ(VPX_CODEC_OK, vpx_codec_control(&ref, VP8_SET_POSTPROC, &pp));
    int border_stride = 0;
    for (size_t i = 0; i < stream.size(); ++i) {
      ASSERT_EQ(0, decoder.Decode(Image(stream[i]), false, nullptr, nullptr, 0));
      ASSERT_EQ(VPX_CODEC_OK, vpx_codec_decode(&ref, stream[i].data.data(),
                                               static_cast<unsigned>(stream[i].data.size()), nullptr, 0));
      vpx_codec_iter_t iter = nullptr;
      const vpx_image_t* img = vpx_codec_get_frame(&ref, &iter);
      ASSERT_NE(img, nullptr);
      border_stride = img->stride[VPX_PLANE_Y];
      std::vector<uint8_t> expected;
      for (int p = 0; p < 3; ++p) {
        const int pw = p == 0 ? w : (w + 1) / 2, ph = p == 0 ? h : (h + 1) / 2;
        for (int y = 0; y < ph; ++y) {
          const uint8_t* row = img->planes[p] + static_cast<size_t>(y) * img->stride[p];
          expected.insert(expected.end(), row, row + pw);
        }
      }
      ASSERT_EQ(out.pictures.size(), i + 1);
      EXPECT_TRUE(out.pictures[i] == expected) << "picture " << i;
    }
    vpx_codec_destroy(&ref);
    const int padded = (w + 15) & ~15;
    EXPECT_GT(border_stride, padded);  // what was copied before
    for (const std::vector<int>& s : out.strides) EXPECT_EQ(s, (std::vector<int>{padded, padded / 2, padded / 2}));
  }
}

}  // namespace
}  // namespace vp8test
}  // namespace KovraRTC
