// Texture frames into the hardware encoder: a texture (a native handle over
// one of our NV12 pixel buffers) of the session's size is handed to the
// session as it is, one of another size is scaled to the session's size
// first; both decode with ffmpeg to the pictures they came from. A texture
// without a pixel buffer is an error, and the session itself refuses a
// buffer of another size.
#include <gtest/gtest.h>
#include <libyuv/scale.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/platform/video_toolbox/pixel_buffer_texture.h"
#include "media/platform/video_toolbox/video_toolbox.h"
#include "media/video_coding/codecs/h264/hardware/h264_hardware_codec.h"
#include "media/video_coding/codecs/h264/hardware/h264_video_toolbox_encoder.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_processing/texture_video_frame.h"
#include "media/video_transport/back_channel/bc_manager.h"
#include "tests/media/video_coding/codecs/h264/parser/h264_test_util.h"
#include "tests/media/video_coding/codecs/vp8/vp8_test_support.h"

namespace KovraRTC {
namespace {

namespace vt = video_toolbox;

VideoCodec H264TextureSettings(int w, int h, int kbps, int fps) {
  VideoCodec c;
  std::memset(&c, 0, sizeof(c));
  c.codecType = kVideoCodecH264;
  c.width = static_cast<uint16_t>(w);
  c.height = static_cast<uint16_t>(h);
  c.startBitrate = static_cast<uint32_t>(kbps);
  c.maxBitrate = static_cast<uint32_t>(kbps);
  c.maxFramerate = static_cast<uint8_t>(fps);
  return c;
}

std::vector<std::vector<uint8_t>> H264TexturePictures(int w, int h, int n) {
  vp8test::FramePipe pipe("-f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                              ":rate=15",
                          w, h, n);
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> p;
  while (pipe.Next(&p)) out.push_back(p);
  return out;
}

// A packed I420 picture as a texture.
PixelBufferTexture* TextureOf(const std::vector<uint8_t>& picture, int w, int h) {
  const uint8_t* y = picture.data();
  const uint8_t* u = y + w * h;
  const uint8_t* v = u + (w / 2) * (h / 2);
  return PixelBufferTexture::FromI420(y, w, u, w / 2, v, w / 2, w, h);
}

// A packed I420 picture scaled as the encoder scales a texture (bilinear).
std::vector<uint8_t> Scaled(const std::vector<uint8_t>& picture, int w, int h, int dw, int dh) {
  std::vector<uint8_t> out(dw * dh * 3 / 2);
  const uint8_t* y = picture.data();
  const uint8_t* u = y + w * h;
  const uint8_t* v = u + (w / 2) * (h / 2);
  uint8_t* oy = out.data();
  uint8_t* ou = oy + dw * dh;
  uint8_t* ov = ou + (dw / 2) * (dh / 2);
  libyuv::I420Scale(y, w, u, w / 2, v, w / 2, w, h, oy, dw, ou, dw / 2, ov, dw / 2, dw, dh,
                    libyuv::kFilterBilinear);
  return out;
}

class Recorder : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo*, const RTPFragmentationHeader*,
                  uint32_t, int stream) override {
    std::lock_guard<std::mutex> l(mutex);
    if (stream != 0) return 0;
    data.insert(data.end(), image.buffer, image.buffer + image.length);
    sizes.emplace_back(image.encodedWidth, image.encodedHeight);
    ++frames;
    return 0;
  }
  int32_t EncodeSEI(uint8_t**, int*) override { return 0; }
  std::mutex mutex;
  std::vector<uint8_t> data;
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  int frames = 0;
};

class H264TextureModeGuard {
 public:
  H264TextureModeGuard() : saved_fec_(g_tv_fec.load()) {
    vt::SetMode(vt::Mode::kAvailable);
    g_tv_fec = false;
    BcManager::SetCodingScheme(0);
  }
  ~H264TextureModeGuard() { g_tv_fec = saved_fec_; }

 private:
  bool saved_fec_;
};

struct TextureCase {
  const char* name;
  int texture_w, texture_h;  // the session is 640 x 360
};

TEST(H264TextureTest, TexturesOfAnySizeDecodeToTheirPictures) {
  H264TextureModeGuard mode;
  const int w = 640, h = 360, n = 10;
  const TextureCase cases[] = {{"session size", 640, 360}, {"larger, scaled down", 1280, 720},
                               {"smaller, scaled up", 320, 180}};
  for (const TextureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pictures = H264TexturePictures(c.texture_w, c.texture_h, n);
    ASSERT_EQ(pictures.size(), static_cast<size_t>(n));
    H264VideoToolboxEncoder encoder(0);
    Recorder out;
    VideoCodec settings = H264TextureSettings(w, h, 1500, 15);
    ASSERT_EQ(encoder.InitEncode(&settings, 1, 1200), 0);
    ASSERT_EQ(encoder.RegisterEncodeCompleteCallback(&out), 0);
    for (int i = 0; i < n; ++i) {
      PixelBufferTexture* texture = TextureOf(pictures[i], c.texture_w, c.texture_h);
      ASSERT_NE(texture, nullptr);
      {
        TextureVideoFrame frame(texture, c.texture_w, c.texture_h,
                                static_cast<uint32_t>(i * 6000), 1000 + i * 66);
        texture->Release();  // the frame holds the texture now
        ASSERT_EQ(encoder.Encode(frame, nullptr, nullptr), 0) << i;
      }
    }
    ASSERT_EQ(encoder.Release(), 0);
    ASSERT_EQ(out.frames, n);
    for (const auto& s : out.sizes) EXPECT_EQ(s, std::make_pair(640u, 360u));
    h264test::TempDir dir;
    h264test::WriteFile(dir.path("texture.h264"), out.data);
    vp8test::FramePipe dec("-i " + dir.path("texture.h264"), w, h, n);
    std::vector<uint8_t> pic;
    int decoded = 0;
    while (dec.Next(&pic)) {
      const std::vector<uint8_t> expected =
          c.texture_w == w ? pictures[decoded]
                           : Scaled(pictures[decoded], c.texture_w, c.texture_h, w, h);
      EXPECT_GT(vp8test::Psnr(expected, pic, w, h), 30.0) << decoded;
      ++decoded;
    }
    EXPECT_EQ(decoded, n);
  }
}

// Whether the session took the texture's own buffer (same size) or a scaled
// copy, every reference it took is given back once the frame is out.
TEST(H264TextureTest, TextureReferencesAreGivenBack) {
  H264TextureModeGuard mode;
  for (int tw : {640, 1280}) {
    SCOPED_TRACE(tw);
    const int th = tw * 9 / 16;
    const auto pictures = H264TexturePictures(tw, th, 1);
    H264VideoToolboxEncoder encoder(0);
    Recorder out;
    VideoCodec settings = H264TextureSettings(640, 360, 1000, 15);
    ASSERT_EQ(encoder.InitEncode(&settings, 1, 1200), 0);
    ASSERT_EQ(encoder.RegisterEncodeCompleteCallback(&out), 0);
    PixelBufferTexture* texture = TextureOf(pictures[0], tw, th);
    ASSERT_NE(texture, nullptr);
    vt::PixelBuffer* buffer = texture->buffer();
    buffer->Retain();  // watch it beyond the texture's life
    {
      TextureVideoFrame frame(texture, tw, th, 0, 1000);
      texture->Release();
      ASSERT_EQ(encoder.Encode(frame, nullptr, nullptr), 0);
      EXPECT_GE(buffer->RetainCount(), 2);  // ours and the texture's at least
    }
    ASSERT_EQ(encoder.Release(), 0);
    EXPECT_EQ(out.frames, 1);
    EXPECT_EQ(buffer->RetainCount(), 1);  // everyone else let go
    buffer->Release();
  }
}

// With the second stream on, the low session takes the same texture and
// scales it to its own size: both streams come out, each at its size.
TEST(H264TextureTest, LowStreamScalesTheTextureItself) {
  H264TextureModeGuard mode;
  const auto pictures = H264TexturePictures(640, 360, 1);
  std::unique_ptr<H264HardwareEncoder> encoder(H264HardwareEncoder::Create());
  Recorder out;
  class LowRecorder : public EncodedImageCallback {
   public:
    explicit LowRecorder(Recorder* main) : main_(main) {}
    int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info,
                    const RTPFragmentationHeader* fragmentation, uint32_t number, int stream) override {
      if (stream == 1) {
        std::lock_guard<std::mutex> l(mutex);
        low.emplace_back(image.encodedWidth, image.encodedHeight);
      }
      return main_->Encoded(image, info, fragmentation, number, stream);
    }
    int32_t EncodeSEI(uint8_t**, int*) override { return 0; }
    std::mutex mutex;
    std::vector<std::pair<uint32_t, uint32_t>> low;

   private:
    Recorder* main_;
  } both(&out);
  VideoCodec settings = H264TextureSettings(640, 360, 800, 15);
  ASSERT_EQ(encoder->InitEncode(&settings, 1, 1200), 0);
  ASSERT_EQ(encoder->RegisterEncodeCompleteCallback(&both), 0);
  BcManager::SetCodingScheme(1);
  for (int i = 0; i < 6; ++i) {
    PixelBufferTexture* texture = TextureOf(pictures[0], 640, 360);
    ASSERT_NE(texture, nullptr);
    TextureVideoFrame frame(texture, 640, 360, static_cast<uint32_t>(i * 6000), 1000 + i * 66);
    texture->Release();
    ASSERT_EQ(encoder->Encode(frame, nullptr, nullptr), 0) << i;
  }
  encoder->Release();
  BcManager::SetCodingScheme(0);
  EXPECT_EQ(out.frames, 6);
  VideoCodec low;
  H264HardwareEncoder::LowStreamSettings(settings, &low);
  ASSERT_GE(both.low.size(), 1u);
  for (const auto& s : both.low) EXPECT_EQ(s, std::make_pair(uint32_t{low.width}, uint32_t{low.height}));
}

class EmptyHandle : public NativeHandle {
 public:
  void* GetHandle() override { return nullptr; }
  int32_t AddRef() override { return ++refs; }
  int32_t Release() override { return --refs; }
  int refs = 0;
};

TEST(H264TextureTest, TextureWithoutPixelBufferAndWrongSizedBuffersAreRefused) {
  H264TextureModeGuard mode;
  H264VideoToolboxEncoder encoder(0);
  Recorder out;
  VideoCodec settings = H264TextureSettings(320, 180, 500, 15);
  ASSERT_EQ(encoder.InitEncode(&settings, 1, 1200), 0);
  ASSERT_EQ(encoder.RegisterEncodeCompleteCallback(&out), 0);
  EmptyHandle handle;
  {
    TextureVideoFrame frame(&handle, 320, 180, 0, 1000);
    EXPECT_EQ(encoder.Encode(frame, nullptr, nullptr), -1);
  }
  EXPECT_EQ(handle.refs, 0);
  // Straight to the session, a buffer of another size would be read past
  // its end: refused.
  vt::PixelBuffer* wrong = new vt::PixelBuffer(640, 360);
  EXPECT_EQ(encoder.session()->EncodeFrame(wrong, 0, false, nullptr), vt::kErrParam);
  wrong->Release();
  ASSERT_EQ(encoder.Release(), 0);
  EXPECT_EQ(out.frames, 0);
  EXPECT_EQ(PixelBufferTexture::FromI420(nullptr, 0, nullptr, 0, nullptr, 0, 16, 16), nullptr);
  EXPECT_EQ(PixelBufferTexture::Create(nullptr), nullptr);
}

}  // namespace
}  // namespace KovraRTC
