// The codec factories: which wrapper each codec type, packet mode, profile
// switch and session availability gives, and the codec database making real
// encoders and decoders through them once installed.
#include "media/video_coding/codecs/factory/video_codec_factory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/base/data/device_profile.h"
#include "media/platform/video_toolbox/video_toolbox.h"
#include "media/video_coding/codec_database.h"
#include "media/video_coding/codecs/h264/av_encoder.h"
#include "media/video_coding/codecs/h264/avc_decoder.h"
#include "media/video_coding/codecs/h264/hardware/h264_hardware_codec.h"
#include "media/video_coding/codecs/vp8/vp8_decoder_impl.h"
#include "media/video_coding/codecs/vp8/vp8_encoder_impl.h"
#include "media/video_coding/generic_encoder.h"
#include "media/video_coding/receiver/generic_decoder.h"
#include "media/video_coding/receiver/timing.h"
#include "media/video_coding/video_coding_globals.h"
#include "tests/media/video_coding/codecs/vp8/vp8_test_support.h"

namespace KovraRTC {
namespace {

// One set of values serves encoders and decoders, so a single expected value can be compared with
// both. kNone stands for a null pointer and also for a wrapper of a class not listed here.
enum class Made { kNone, kVp8, kSoftware264, kHardware264 };

// Goes by the run-time class of the object rather than by anything the encoder reports about
// itself.
Made KindOf(VideoEncoder* e) {
  if (e == nullptr) return Made::kNone;
  if (dynamic_cast<VP8EncoderImpl*>(e) != nullptr) return Made::kVp8;
  if (dynamic_cast<AVEncoder*>(e) != nullptr) return Made::kSoftware264;
  if (dynamic_cast<H264HardwareEncoder*>(e) != nullptr) return Made::kHardware264;
  return Made::kNone;
}

Made KindOf(VideoDecoder* d) {
  if (d == nullptr) return Made::kNone;
  if (dynamic_cast<VP8DecoderImpl*>(d) != nullptr) return Made::kVp8;
  if (dynamic_cast<AVDecoder*>(d) != nullptr) return Made::kSoftware264;
  if (dynamic_cast<H264HardwareDecoder*>(d) != nullptr) return Made::kHardware264;
  return Made::kNone;
}

// Restores the process-wide settings the tests change.
class FactoryTest : public ::testing::Test {
 protected:
  // The members take the current settings before the test body can change them, which is what lets
  // the destructor put them back.
  FactoryTest() : saved_packet_mode_(g_tv_fec.load()), saved_session_mode_(video_toolbox::GetMode()) {}
  // Runs even when an ASSERT ends the test body early. The packet and session modes return to
  // their saved values, while the two profile switches go to false and the factories end up
  // uninstalled, so a test that needs factories must install them itself.
  ~FactoryTest() override {
    g_tv_fec = saved_packet_mode_;
    video_toolbox::SetMode(saved_session_mode_);
    kovra::profile::SetAudioEngineBooleanValue("h264HardwareEncoding", false);
    kovra::profile::SetAudioEngineBooleanValue("h264HardwareDecoding", false);
    UninstallVideoCodecFactories();
  }
  bool saved_packet_mode_;
  video_toolbox::Mode saved_session_mode_;
};

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. One expected value covers both directions.
struct Case {
  const char* name;
  VideoCodecType type;
  bool hardware_asked;
  bool private_mode;
  video_toolbox::Mode sessions;
  Made expected;
};

// FactoryTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class FactoryChoiceTest : public FactoryTest, public ::testing::WithParamInterface<Case> {};

TEST_P(FactoryChoiceTest, MakesTheWrapperForTypeModeAndSessions) {
  const Case& c = GetParam();
  // Both global settings must be in place before the factory calls, whose choice depends on them.
  // The wish for hardware goes in as an argument, so the profile switches play no part here.
  g_tv_fec = c.private_mode;
  video_toolbox::SetMode(c.sessions);
  std::unique_ptr<VideoEncoder> encoder(CreateVideoEncoder(c.type, c.hardware_asked));
  std::unique_ptr<VideoDecoder> decoder(CreateVideoDecoder(c.type, c.hardware_asked));
  EXPECT_EQ(c.expected, KindOf(encoder.get()));
  EXPECT_EQ(c.expected, KindOf(decoder.get()));
  if (decoder != nullptr) {
    // A decoder's own report must agree with its class. The check is skipped for types that give
    // no decoder, such as I420.
    EXPECT_EQ(c.expected == Made::kHardware264, decoder->GetIsHardware());
  }
}

// h264_hardware_rtp is the one row that gives hardware. The two rows after it each change one
// condition, private mode on or sessions unavailable, and each falls back to software.
INSTANTIATE_TEST_SUITE_P(
    Cases, FactoryChoiceTest,
    ::testing::Values(
        Case{"vp8", kVideoCodecVP8, false, true, video_toolbox::Mode::kAvailable, Made::kVp8},
        Case{"vp8_hardware_flag_ignored", kVideoCodecVP8, true, false, video_toolbox::Mode::kAvailable, Made::kVp8},
        Case{"h264_software", kVideoCodecH264, false, false, video_toolbox::Mode::kAvailable, Made::kSoftware264},
        Case{"h264_hardware_rtp", kVideoCodecH264, true, false, video_toolbox::Mode::kAvailable, Made::kHardware264},
        Case{"h264_hardware_private_mode", kVideoCodecH264, true, true, video_toolbox::Mode::kAvailable,
             Made::kSoftware264},
        Case{"h264_hardware_unavailable", kVideoCodecH264, true, false, video_toolbox::Mode::kUnavailable,
             Made::kSoftware264},
        Case{"i420_none", kVideoCodecI420, false, false, video_toolbox::Mode::kAvailable, Made::kNone},
        Case{"unknown_none", kVideoCodecUnknown, true, false, video_toolbox::Mode::kAvailable, Made::kNone}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

class RecordingTransport : public VCMPacketizationCallback {
 public:
  int32_t SendData(FrameType type, uint8_t payload_type, uint32_t timestamp, int64_t, const uint8_t* payload,
                   uint32_t size, const RTPFragmentationHeader&, const RTPVideoHeader*, uint32_t,
                   int stream_index) override {
    // Copies the bytes so they can be examined after Encode returns. Output of streams other than
    // 0 is accepted but not kept.
    if (stream_index == 0) frames.push_back({type, payload_type, timestamp, std::vector<uint8_t>(payload, payload + size)});
    return 0;
  }
  struct Frame {
    FrameType type;
    uint8_t payload_type;
    uint32_t timestamp;
    std::vector<uint8_t> bytes;
  };
  std::vector<Frame> frames;
};

// The database makes nothing before the factories are installed and real
// coders after: a key frame of each built-in codec comes out in its own
// bitstream format.
TEST_F(FactoryTest, DatabaseEncodesWithTheInstalledFactories) {
  g_tv_fec = false;
  vp8test::FramePipe source("-f lavfi -i testsrc2=size=640x360:rate=15", 640, 360, 1);
  std::vector<uint8_t> packed;
  ASSERT_TRUE(source.Next(&packed));
  I420VideoFrame frame;
  vp8test::ToFrame(packed, 640, 360, 9000, &frame);

  for (int index = 0; index < 2; ++index) {
    SCOPED_TRACE(index);
    VideoCodec codec;
    ASSERT_TRUE(VCMCodecDataBase::Codec(index, &codec));
    RecordingTransport transport;
    VCMEncodedFrameCallback callback;
    callback.SetTransportCallback(&transport);
    {
      // Needed on each pass: the first pass leaves the factories installed, and without this the
      // second would find them when it expects SetSendCodec to fail.
      UninstallVideoCodecFactories();
      VCMCodecDataBase db(3);
      EXPECT_FALSE(db.SetSendCodec(&codec, 1, 1200, &callback));
      EXPECT_EQ(nullptr, db.GetEncoder());
    }
    InstallVideoCodecFactories();
    // A new database, so nothing from the failed attempt carries over. Being declared last, it is
    // destroyed before the callback and transport its encoder delivers to.
    VCMCodecDataBase db(3);
    ASSERT_TRUE(db.SetSendCodec(&codec, 1, 1200, &callback));
    ASSERT_NE(nullptr, db.GetEncoder());
    const std::vector<FrameType> key = {kVideoFrameKey};
    // The results are read right after this call, so the encoder has to deliver its output before
    // Encode returns.
    ASSERT_EQ(0, db.GetEncoder()->Encode(frame, nullptr, key));
    ASSERT_FALSE(transport.frames.empty());
    const std::vector<uint8_t>& out = transport.frames[0].bytes;
    EXPECT_EQ(kVideoFrameKey, transport.frames[0].type);
    EXPECT_EQ(codec.payloadType, transport.frames[0].payload_type);
    EXPECT_EQ(9000u, transport.frames[0].timestamp);
    // Guards the fixed indexes below, which reach out[9].
    ASSERT_GT(out.size(), 10u);
    if (codec.codecType == kVideoCodecVP8) {
      // A VP8 key frame: the start code after the frame tag, then the size.
      EXPECT_EQ(0, out[0] & 1);
      EXPECT_EQ(0x9d, out[3]);
      EXPECT_EQ(0x01, out[4]);
      EXPECT_EQ(0x2a, out[5]);
      // Each dimension is 14 bits, low byte first; the mask drops the two scaling bits. For 640
      // the bytes give 0x80 | (2 << 8), for 360 they give 0x68 | (1 << 8).
      EXPECT_EQ(640, out[6] | ((out[7] & 0x3f) << 8));
      EXPECT_EQ(360, out[8] | ((out[9] & 0x3f) << 8));
    } else {
      // Annex B beginning with a parameter set, with an IDR slice inside.
      bool idr = false;
      // The three-byte pattern also matches the end of a four-byte start code. The low five bits
      // of the next byte are the NAL unit type, so 0x65 gives 5, an IDR slice. Adding to i avoids
      // an unsigned wrap on short output.
      for (size_t i = 0; i + 4 < out.size(); ++i)
        if (out[i] == 0 && out[i + 1] == 0 && out[i + 2] == 1 && (out[i + 3] & 0x1f) == 5) idr = true;
      EXPECT_EQ(0, out[0]);
      EXPECT_EQ(0, out[1]);
      EXPECT_TRUE(idr);
    }
  }
}

// With the profile's hardware switches in the standard RTP mode the
// database's encoder and decoder are the hardware wrappers.
TEST_F(FactoryTest, DatabaseFollowsTheHardwareSwitches) {
  g_tv_fec = false;
  video_toolbox::SetMode(video_toolbox::Mode::kAvailable);
  InstallVideoCodecFactories();
  // Switched on before the codecs are set, so that the database sees them when it chooses.
  kovra::profile::SetAudioEngineBooleanValue("h264HardwareEncoding", true);
  kovra::profile::SetAudioEngineBooleanValue("h264HardwareDecoding", true);
  VideoCodec codec;
  ASSERT_TRUE(VCMCodecDataBase::Codec(kVideoCodecH264, &codec));
  VCMEncodedFrameCallback callback;
  VCMCodecDataBase db(4);
  ASSERT_TRUE(db.SetSendCodec(&codec, 1, 1200, &callback));
  VideoCodec sent;
  // Reads back the settings the database holds, because the hardware flag is checked there and not
  // in the codec passed in.
  ASSERT_TRUE(db.SendCodec(&sent));
  EXPECT_TRUE(sent.hardwareAccelerated);

  ASSERT_TRUE(db.RegisterReceiveCodec(&codec, 1, false));
  VCMTiming timing(Clock::GetRealTimeClock(), 4, 1);
  VCMDecodedFrameCallback decoded(timing, Clock::GetRealTimeClock());
  VCMGenericDecoder* decoder = db.GetDecoder(codec.payloadType, &decoded);
  ASSERT_NE(nullptr, decoder);
  VideoCodec received;
  ASSERT_TRUE(db.ReceiveCodec(&received));
  EXPECT_TRUE(received.hardwareAccelerated);
  EXPECT_FALSE(decoder->External());

  // The same profile in the private mode: software on both sides.
  g_tv_fec = true;
  // A second database makes its choice afresh under the changed mode, with both profile switches
  // still on. As sent still holds true from before, the false below can only come from this one.
  VCMCodecDataBase private_db(5);
  ASSERT_TRUE(private_db.SetSendCodec(&codec, 1, 1200, &callback));
  ASSERT_TRUE(private_db.SendCodec(&sent));
  EXPECT_FALSE(sent.hardwareAccelerated);
}

}  // namespace
}  // namespace KovraRTC
