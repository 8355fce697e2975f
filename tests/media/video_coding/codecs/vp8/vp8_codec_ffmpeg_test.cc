// The VP8 encoder and decoder in the standard RTP mode, checked against
// ffmpeg's own VP8 decoder on the same stream.
#include <gtest/gtest.h>

#include <memory>

#include "media/video_coding/codecs/vp8/vp8_decoder_impl.h"
#include "media/video_coding/codecs/vp8/vp8_encoder_impl.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_transport/back_channel/bc_manager.h"
#include "tests/media/video_coding/codecs/vp8/vp8_test_support.h"

namespace KovraRTC {
namespace vp8test {
namespace {

// Encodes generated video with VP8EncoderImpl and checks the result against the source, against
// the layer and key-frame rules, and against ffmpeg's decoding of the same stream. Frames go from
// a FramePipe through ToFrame and Encode into an EncodedRecorder, and from there to our decoder
// or, through an IVF file in a per-test directory, to ffmpeg. The coding mode and scheme are
// process-wide, so the fixture sets them before a test body creates its codecs; afterwards it
// restores the saved mode and sets the scheme to 0 again.
class RtpMode : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before anything here can fail: TearDown runs even after a fatal failure in SetUp and
    // writes this value back.
    saved_mode_ = g_tv_fec.load();
    g_tv_fec = false;
    BcManager::SetCodingScheme(0);
    dir_ = TempDir();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    g_tv_fec = saved_mode_;
    BcManager::SetCodingScheme(0);
    RemoveDir(dir_);
  }
  bool saved_mode_ = true;
  std::string dir_;
};

// The decoder is handed a plain pointer to out, so the recorder must outlive the decoding. The
// check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
std::unique_ptr<VP8DecoderImpl> MakeDecoder(const VideoCodec& codec, bool postproc,
                                            DecodedRecorder* out) {
  std::unique_ptr<VP8DecoderImpl> d(new VP8DecoderImpl());
  d->SetPostProcessing(postproc);
  EXPECT_EQ(0, d->InitDecode(&codec, 1));
  d->RegisterDecodeCompleteCallback(out);
  return d;
}

int32_t DecodeFrame(VP8DecoderImpl* d, const EncodedFrame& f) {
  EncodedImage image(const_cast<uint8_t*>(f.data.data()), static_cast<uint32_t>(f.data.size()),
                     static_cast<uint32_t>(f.data.size()));
  image.frameType = f.type;
  image.timeStamp = f.timestamp;
  image.completeFrame = true;
  // The false says that no frames are missing before this one, so callers must pass the stream in
  // order and without gaps.
  return d->Decode(image, false, nullptr, nullptr, 0);
}

TEST_F(RtpMode, Stream720pDecodesByteEqualToFfmpegAndCloseToTheSource) {
  const int w = 1280, h = 720, frames = 300;
  VideoCodec codec = Vp8Settings(w, h, 1000, 1000, 30);
  VP8EncoderImpl encoder;
  EncodedRecorder encoded;
  ASSERT_EQ(0, encoder.InitEncode(&codec, 1, 1200));
  ASSERT_EQ(0, encoder.RegisterEncodeCompleteCallback(&encoded));
  EXPECT_EQ(encoder.threads(), 1);

  // Our decoder follows the encoder; its pictures are compared with the
  // source as they come.
  DecodedRecorder plain_first;
  // Without post-processing, so that the PSNR to the source measures the coding alone.
  std::unique_ptr<VP8DecoderImpl> first_decoder = MakeDecoder(codec, false, &plain_first);

  FramePipe source("-f lavfi -i testsrc2=size=1280x720:rate=30", w, h, frames);
  std::vector<uint8_t> packed;
  I420VideoFrame frame;
  double psnr_sum = 0;
  int n = 0;
  while (source.Next(&packed)) {
    ToFrame(packed, w, h, 90000 + n * 3000, &frame);
    ASSERT_EQ(0, encoder.Encode(frame, nullptr, nullptr)) << n;
    // Encode must deliver its frame before it returns, one for each input; the next line relies on
    // back() being this frame.
    ASSERT_EQ(encoded.frames.size(), static_cast<size_t>(n + 1));
    ASSERT_EQ(0, DecodeFrame(first_decoder.get(), encoded.frames.back()));
    psnr_sum += Psnr(plain_first.pictures.back(), packed, w, h);
    // One 720p picture takes 1,382,400 bytes, so keeping all 300 would need about 415 MB.
    plain_first.pictures.clear();
    ++n;
  }
  // The comparison below indexes encoded.frames up to frames, so a short source has to stop the
  // test here.
  ASSERT_EQ(n, frames);
  EXPECT_EQ(encoded.frames[0].type, kKeyFrame);
  // With a single key frame, an error in a reference can carry on to the end instead of being
  // wiped out by a later key frame.
  for (int i = 1; i < n; ++i) EXPECT_EQ(encoded.frames[i].type, kDeltaFrame) << i;
  // 1 Mbit/s at 30 fps: about 4 kB per frame on average.
  size_t bytes = 0;
  for (const EncodedFrame& f : encoded.frames) bytes += f.data.size();
  // Ten seconds at 1 Mbit/s are 1,250,000 bytes; the limits are half and one and a half times
  // that, 625,000 and 1,875,000.
  EXPECT_GT(bytes, 1000000u * 10 / 8 * 5 / 10);
  EXPECT_LT(bytes, 1000000u * 10 / 8 * 15 / 10);

  std::vector<const EncodedFrame*> all;
  for (const EncodedFrame& f : encoded.frames) all.push_back(&f);
  const std::string ivf = dir_ + "/stream.ivf";
  ASSERT_TRUE(WriteIvf(ivf, w, h, all));
  // ffmpeg's pictures one at a time (the whole decode would take 400 MB).
  FramePipe reference("-c:v vp8 -i " + ivf + " -vsync passthrough", w, h, frames + 1);
  std::vector<uint8_t> ref;

  DecodedRecorder plain, pp;
  std::unique_ptr<VP8DecoderImpl> plain_decoder = MakeDecoder(codec, false, &plain);
  std::unique_ptr<VP8DecoderImpl> pp2 = MakeDecoder(codec, true, &pp);
  double min_pp_psnr = 1000;
  for (int i = 0; i < frames; ++i) {
    ASSERT_EQ(0, DecodeFrame(plain_decoder.get(), encoded.frames[i]));
    ASSERT_EQ(0, DecodeFrame(pp2.get(), encoded.frames[i]));
    // The passthrough option keeps ffmpeg from repeating or dropping pictures to hold a frame
    // rate, so its picture i belongs to frame i.
    ASSERT_TRUE(reference.Next(&ref)) << "ffmpeg gave " << i << " pictures";
    // VP8 decoding is defined to the bit, so no tolerance is needed without post-processing.
    ASSERT_EQ(plain.pictures.back(), ref) << "frame " << i;
    min_pp_psnr = std::min(min_pp_psnr, Psnr(pp.pictures.back(), ref, w, h));
    // Only the pictures are dropped; plain.quality keeps its entries for the check after the loop.
    plain.pictures.clear();
    pp.pictures.clear();
  }
  // The pipe was opened for frames + 1 pictures so that a surplus one could show up here.
  EXPECT_FALSE(reference.Next(&ref));  // and no more
  EXPECT_GE(min_pp_psnr, 45.0);
  EXPECT_GT(psnr_sum / frames, 30.0);
  RecordProperty("psnr_to_source_db", std::to_string(psnr_sum / frames));
  RecordProperty("min_postprocessed_psnr_to_ffmpeg_db", std::to_string(min_pp_psnr));
  RecordProperty("bytes", std::to_string(bytes));
  // Every picture came from intact references.
  for (int q : plain.quality) EXPECT_EQ(q, 1);
}

TEST_F(RtpMode, KeyFrameRequestWinsOverTheLayerPattern) {
  const int w = 160, h = 96;
  VideoCodec codec = Vp8Settings(w, h, 200, 300, 15);
  codec.codecSpecific.VP8.numberOfTemporalLayers = 3;
  VP8EncoderImpl encoder;
  EncodedRecorder encoded;
  ASSERT_EQ(0, encoder.InitEncode(&codec, 1, 1200));
  encoder.RegisterEncodeCompleteCallback(&encoded);
  FramePipe source("-f lavfi -i testsrc2=size=160x96:rate=15", w, h, 6);
  std::vector<uint8_t> packed;
  I420VideoFrame frame;
  std::vector<VideoFrameType> key{kKeyFrame};
  for (int i = 0; source.Next(&packed); ++i) {
    ToFrame(packed, w, h, i * 6000, &frame);
    // Only frame 3 asks for a key frame. In the three-layer pattern of DefaultTemporalLayers that
    // index falls on layer 2, yet the frame must come out on layer 0.
    ASSERT_EQ(0, encoder.Encode(frame, nullptr, i == 3 ? &key : nullptr));
  }
  ASSERT_EQ(encoded.frames.size(), 6u);
  EXPECT_EQ(encoded.frames[3].type, kKeyFrame);
  EXPECT_EQ(encoded.frames[3].vp8.temporalIdx, 0);
  EXPECT_TRUE(encoded.frames[3].vp8.layerSync);
  EXPECT_EQ(encoded.frames[4].type, kDeltaFrame);
  // Frame numbers count the delivered frames.
  for (size_t i = 0; i < encoded.frames.size(); ++i) EXPECT_EQ(encoded.frames[i].frame_number, i);
  // Picture ids follow each other (15 bits).
  for (size_t i = 1; i < encoded.frames.size(); ++i) {
    // The mask covers the wrap: 0x7FFF is followed by 0.
    EXPECT_EQ(encoded.frames[i].vp8.pictureId, (encoded.frames[i - 1].vp8.pictureId + 1) & 0x7FFF);
  }
}

struct LayerDropCase {
  int layers;
};

// RtpMode is already a gtest Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class LayerDrop : public RtpMode, public ::testing::WithParamInterface<LayerDropCase> {};

TEST_P(LayerDrop, DroppingTheTopLayerLeavesTheRestIntact) {
  const int layers = GetParam().layers;
  const int w = 320, h = 180, frames = 48;
  VideoCodec codec = Vp8Settings(w, h, 400, 600, 30);
  codec.codecSpecific.VP8.numberOfTemporalLayers = static_cast<uint8_t>(layers);
  codec.codecSpecific.VP8.resilience = kResilienceOff;  // on with more than one layer
  VP8EncoderImpl encoder;
  EncodedRecorder encoded;
  ASSERT_EQ(0, encoder.InitEncode(&codec, 1, 1200));
  encoder.RegisterEncodeCompleteCallback(&encoded);
  FramePipe source("-f lavfi -i testsrc2=size=320x180:rate=30", w, h, frames);
  std::vector<uint8_t> packed;
  I420VideoFrame frame;
  for (int i = 0; source.Next(&packed); ++i) {
    ToFrame(packed, w, h, i * 3000, &frame);
    ASSERT_EQ(0, encoder.Encode(frame, nullptr, nullptr));
  }
  ASSERT_EQ(encoded.frames.size(), static_cast<size_t>(frames));
  std::vector<const EncodedFrame*> all, kept;
  std::vector<int> kept_index;
  for (int i = 0; i < frames; ++i) {
    const EncodedFrame& f = encoded.frames[i];
    all.push_back(&f);
    // Top-layer frames update nothing: libvpx marks them droppable.
    EXPECT_EQ(f.vp8.nonReference, f.vp8.temporalIdx == layers - 1) << i;
    if (f.vp8.temporalIdx != layers - 1) {
      kept.push_back(&f);
      // Remembers the place in the full stream: with three layers the second kept frame is frame
      // 2, so part[1] is compared with full[2].
      kept_index.push_back(i);
    }
  }
  // Every other frame is on the top layer.
  EXPECT_EQ(kept.size(), static_cast<size_t>(frames / 2));
  ASSERT_TRUE(WriteIvf(dir_ + "/all.ivf", w, h, all));
  ASSERT_TRUE(WriteIvf(dir_ + "/kept.ivf", w, h, kept));
  std::vector<std::vector<uint8_t>> full = FfmpegDecode(dir_ + "/all.ivf", w, h);
  std::vector<std::vector<uint8_t>> part = FfmpegDecode(dir_ + "/kept.ivf", w, h);
  // Both sizes must hold before the loop, which indexes the two results without further checks.
  ASSERT_EQ(full.size(), all.size());
  ASSERT_EQ(part.size(), kept.size());
  for (size_t k = 0; k < kept.size(); ++k) {
    // A kept frame that predicted from a dropped one would decode differently here, and the error
    // would spread to the frames after it.
    EXPECT_EQ(part[k], full[kept_index[k]]) << "frame " << kept_index[k];
  }
}

INSTANTIATE_TEST_SUITE_P(Layers, LayerDrop, ::testing::Values(LayerDropCase{3}, LayerDropCase{4}));

}  // namespace
}  // namespace vp8test
}  // namespace KovraRTC
