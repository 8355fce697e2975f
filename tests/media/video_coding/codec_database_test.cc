/*
 * Drives the codec database, which holds the send and receive settings and supplies encoders and
 * decoders for them, with fakes in place of real codecs. The first tests read the built-in tables.
 * The others share a fixture: they set or register a codec, then check the stored record, the
 * count of encoder builds or the current coder. The encoder factory, g_tv_fec and the profile key
 * are process-wide, so a test that changes them can affect later ones.
 */
#include "media/video_coding/codec_database.h"

#include <gtest/gtest.h>

#include <cstring>

#include "media/base/data/device_profile.h"
#include "media/video_coding/generic_encoder.h"
#include "media/video_coding/receiver/generic_decoder.h"
#include "media/video_coding/receiver/timing.h"
#include "media/video_coding/video_coding_globals.h"
#include "tests/media/video_coding/vcm_test_util.h"

namespace KovraRTC {
namespace {

// Codec is overloaded: an int selects a table row, an enum value selects by codec type. A row past
// the end, a null target and a type without a row are refused.
TEST(VideoCodecRecords, BuiltInCodecRows) {
  VideoCodec vp8, h264;
  ASSERT_TRUE(VCMCodecDataBase::Codec(0, &vp8));
  ASSERT_TRUE(VCMCodecDataBase::Codec(1, &h264));
  EXPECT_EQ(kVideoCodecVP8, vp8.codecType);
  EXPECT_STREQ("VP8", vp8.payloadName);
  EXPECT_EQ(100, vp8.payloadType);
  EXPECT_EQ(kVideoCodecH264, h264.codecType);
  EXPECT_STREQ("H264", h264.payloadName);
  EXPECT_EQ(107, h264.payloadType);
  for (const VideoCodec* c : {&vp8, &h264}) {
    EXPECT_EQ(640, c->width);
    EXPECT_EQ(360, c->height);
    EXPECT_EQ(200u, c->startBitrate);
    EXPECT_EQ(0u, c->maxBitrate);
    EXPECT_EQ(30u, c->minBitrate);
    EXPECT_EQ(15, c->maxFramerate);
  }
  EXPECT_EQ(63u, vp8.qpMax);
  EXPECT_EQ(37u, h264.qpMax);
  EXPECT_EQ(kResilientStream, vp8.codecSpecific.VP8.resilience);
  EXPECT_TRUE(vp8.codecSpecific.VP8.denoising);
  EXPECT_EQ(10, vp8.codecSpecific.VP8.keyFrameInterval);
  EXPECT_TRUE(h264.codecSpecific.H264.frameDropping);
  EXPECT_EQ(12, h264.codecSpecific.H264.keyFrameInterval);
  VideoCodec none;
  EXPECT_FALSE(VCMCodecDataBase::Codec(2, &none));
  EXPECT_FALSE(VCMCodecDataBase::Codec(0, nullptr));
  VideoCodec by_type;
  ASSERT_TRUE(VCMCodecDataBase::Codec(kVideoCodecH264, &by_type));
  EXPECT_EQ(107, by_type.payloadType);
  EXPECT_FALSE(VCMCodecDataBase::Codec(kVideoCodecI420, &by_type));
}

TEST(VideoCodecRecords, PictureSizes) {
  // Rows 0 to 10 count as sizes. Row 11, named Null, can be read from the array, but CodecSize
  // refuses its index.
  EXPECT_EQ(11, VCMCodecDataBase::NumberOfSizes());
  EXPECT_STREQ("FULLHD,", video_sizes_[10].name);
  EXPECT_STREQ("Null", video_sizes_[11].name);
  int w = 0, h = 0;
  for (int row = 0; row <= 10; ++row) {
    ASSERT_TRUE(VCMCodecDataBase::CodecSize(row, &w, &h));
    // pixels has to be kept in step with width and height; row 6, for example, holds 640 * 360 =
    // 230400.
    EXPECT_EQ(video_sizes_[row].pixels, w * h) << row;
  }
  ASSERT_TRUE(VCMCodecDataBase::CodecSize(6, &w, &h));
  EXPECT_EQ(640, w);
  EXPECT_EQ(360, h);
  EXPECT_FALSE(VCMCodecDataBase::CodecSize(11, &w, &h));
}

// Members are destroyed in reverse order, so db_ goes first, while the callback it was given and
// the factory still exist.
class CodecDataBaseTest : public ::testing::Test {
 protected:
  vcm_test::ScopedFakeFactory factory_;
  VCMEncodedFrameCallback callback_;
  VCMCodecDataBase db_{1};
};

// A maximum of 0 asks for one derived from the picture size: 320x240 gives 540, one line less
// gives 360, and 960x540 gives 900. A nonzero maximum is kept. The start rate is capped by the
// result, so 1000 becomes 540, and 300 with a maximum of 250 becomes 250.
TEST_F(CodecDataBaseTest, DerivedMaximumBitrate) {
  const struct {
    uint16_t w, h;
    uint32_t start, max;
    uint32_t want_max, want_start;
  } rows[] = {{640, 360, 200, 0, 540, 200}, {320, 240, 200, 0, 540, 200}, {320, 239, 200, 0, 360, 200},
              {640, 480, 200, 0, 540, 200}, {960, 540, 200, 0, 900, 200}, {640, 360, 1000, 0, 540, 540},
              {640, 360, 300, 250, 250, 250}};
  for (const auto& r : rows) {
    VideoCodec codec = vcm_test::Vp8Codec(r.w, r.h);
    codec.startBitrate = r.start;
    codec.maxBitrate = r.max;
    ASSERT_TRUE(db_.SetSendCodec(&codec, 1, 1440, &callback_));
    VideoCodec stored;
    ASSERT_TRUE(db_.SendCodec(&stored));
    EXPECT_EQ(r.want_max, stored.maxBitrate) << r.w << "x" << r.h;
    EXPECT_EQ(r.want_start, stored.startBitrate) << r.w << "x" << r.h;
  }
}

// The core count is bounded: 0 and 33 are refused, 32 is taken. Each bad record is a fresh copy of
// a good one with one field changed, so the refusal comes from that field.
TEST_F(CodecDataBaseTest, RefusedSettings) {
  VideoCodec codec = vcm_test::Vp8Codec();
  EXPECT_FALSE(db_.SetSendCodec(nullptr, 1, 1440, &callback_));
  EXPECT_FALSE(db_.SetSendCodec(&codec, 0, 1440, &callback_));
  EXPECT_FALSE(db_.SetSendCodec(&codec, 33, 1440, &callback_));
  VideoCodec bad = codec;
  bad.payloadType = 0;
  EXPECT_FALSE(db_.SetSendCodec(&bad, 1, 1440, &callback_));
  bad = codec;
  bad.startBitrate = 1000001;
  EXPECT_FALSE(db_.SetSendCodec(&bad, 1, 1440, &callback_));
  bad = codec;
  bad.codecType = kVideoCodecUnknown;
  EXPECT_FALSE(db_.SetSendCodec(&bad, 1, 1440, &callback_));
  // Refused calls must leave nothing behind, so there is still no send codec after the series of
  // failures.
  EXPECT_EQ(kVideoCodecUnknown, db_.SendCodec());
  EXPECT_TRUE(db_.SetSendCodec(&codec, 32, 0, &callback_));
  // A payload size of 0 selects 1440.
  EXPECT_EQ(1440, db_.max_payload_size());
  EXPECT_EQ(kVideoCodecVP8, db_.SendCodec());
}

TEST_F(CodecDataBaseTest, RebuildRules) {
  VideoCodec base = vcm_test::Vp8Codec();
  ASSERT_TRUE(db_.SetSendCodec(&base, 2, 1200, &callback_));
  ASSERT_EQ(1, db_.encoder_builds());
  struct Row {
    const char* name;
    void (*change)(VideoCodec*);
    int cores;
    int payload;
    bool rebuild;
  };
  // Changes build up: current keeps the edits of earlier rows, and cores and payload repeat the
  // row before unless they are what the row tests. Going back to 2 cores in the payload row would
  // mix two changes, so a new row must continue from the last one.
  const Row rows[] = {
      {"repeat", [](VideoCodec*) {}, 2, 1200, false},
      {"low stream width", [](VideoCodec* c) { c->lowStreamWidth = 160; }, 2, 1200, false},
      {"hardware flag", [](VideoCodec* c) { c->hardwareAccelerated = true; }, 2, 1200, false},
      {"frame rate", [](VideoCodec* c) { c->maxFramerate = 30; }, 2, 1200, true},
      {"cores", [](VideoCodec*) {}, 3, 1200, true},
      {"payload size", [](VideoCodec*) {}, 3, 1000, true},
      {"vp8 key interval", [](VideoCodec* c) { c->codecSpecific.VP8.keyFrameInterval = 20; }, 3, 1000, true},
      {"width", [](VideoCodec* c) { c->width = 320; }, 3, 1000, true},
  };
  VideoCodec current = base;
  for (const Row& r : rows) {
    const int before = db_.encoder_builds();
    r.change(&current);
    ASSERT_TRUE(db_.SetSendCodec(&current, r.cores, r.payload, &callback_)) << r.name;
    EXPECT_EQ(r.rebuild, db_.encoder_builds() == before + 1) << r.name;
  }
}

TEST_F(CodecDataBaseTest, SpecificsComparedFieldByFieldNotAsBytes) {
  VideoCodec a = vcm_test::Vp8Codec();
  ASSERT_TRUE(db_.SetSendCodec(&a, 1, 1440, &callback_));
  VideoCodec b;
  // Same settings in a record whose padding bytes differ.
  std::memset(&b, 0x5A, sizeof(b));
  // The pattern must be replaced in fields that count for a rebuild. lowStreamWidth keeps it,
  // because a change there builds no new encoder.
  b.codecType = a.codecType;
  std::memcpy(b.payloadName, a.payloadName, sizeof(a.payloadName));
  b.payloadType = a.payloadType;
  b.width = a.width;
  b.height = a.height;
  b.startBitrate = a.startBitrate;
  b.maxBitrate = 540;
  b.minBitrate = a.minBitrate;
  b.maxFramerate = a.maxFramerate;
  b.codecSpecific.VP8 = a.codecSpecific.VP8;
  b.qpMax = a.qpMax;
  b.numberOfSimulcastStreams = 0;
  b.codecMode = a.codecMode;
  b.extraOptions = a.extraOptions;
  VideoCodec stored;
  ASSERT_TRUE(db_.SendCodec(&stored));
  // The database may have derived its own maximum, so taking the stored one rules out a difference
  // in this field.
  b.maxBitrate = stored.maxBitrate;
  const int before = db_.encoder_builds();
  ASSERT_TRUE(db_.SetSendCodec(&b, 1, 1440, &callback_));
  EXPECT_EQ(before, db_.encoder_builds());
}

// An external encoder is tied to a payload type, here 100, the one the VP8 record uses. The object
// is on the stack, so the database must not delete it, and it ends before db_ does, so it has to
// be deregistered within the test.
TEST_F(CodecDataBaseTest, ExternalEncoderAndFailures) {
  kovra::fakes::FakeVideoEncoder external;
  db_.RegisterExternalEncoder(&external, 100, false);
  VideoCodec codec = vcm_test::Vp8Codec();
  ASSERT_TRUE(db_.SetSendCodec(&codec, 1, 1440, &callback_));
  EXPECT_EQ(&external, db_.GetEncoder()->encoder());
  EXPECT_EQ(1, external.init_count());
  bool was_send = false;
  // Nothing is registered for 107. The encoder for 100 was in use for sending, which was_send
  // reports, and removing it also drops the current encoder.
  EXPECT_FALSE(db_.DeregisterExternalEncoder(107, &was_send));
  EXPECT_TRUE(db_.DeregisterExternalEncoder(100, &was_send));
  EXPECT_TRUE(was_send);
  EXPECT_EQ(nullptr, db_.GetEncoder());
  // The fake factory's encoder refusing its settings leaves no encoder.
  SetVideoEncoderFactory([](VideoCodecType, bool) -> VideoEncoder* {
    auto* e = new kovra::fakes::FakeVideoEncoder();
    e->SetInitResult(-1);
    return e;
  });
  EXPECT_FALSE(db_.SetSendCodec(&codec, 1, 1440, &callback_));
  EXPECT_EQ(nullptr, db_.GetEncoder());
  // With no factory and the external encoder gone, there is nothing to make an encoder from, so
  // valid settings fail too.
  SetVideoEncoderFactory(nullptr);
  EXPECT_FALSE(db_.SetSendCodec(&codec, 1, 1440, &callback_));
}

TEST_F(CodecDataBaseTest, HardwareH264OnlyInRtpModeWithProfileKey) {
  VideoCodec h264;
  ASSERT_TRUE(VCMCodecDataBase::Codec(1, &h264));
  const struct {
    bool private_mode;
    bool key;
    bool want;
  } rows[] = {{true, true, false}, {false, false, false}, {false, true, true}, {true, false, false}};
  for (const auto& r : rows) {
    g_tv_fec = r.private_mode;
    kovra::profile::SetAudioEngineBooleanValue("h264HardwareEncoding", r.key);
    // A new database for each row, made after both switches are set, keeps the previous row's
    // codec out of the result.
    VCMCodecDataBase db(2);
    ASSERT_TRUE(db.SetSendCodec(&h264, 1, 1440, &callback_));
    VideoCodec stored;
    ASSERT_TRUE(db.SendCodec(&stored));
    EXPECT_EQ(r.want, stored.hardwareAccelerated) << r.private_mode << r.key;
    EXPECT_FALSE(stored.codecFlag2);
  }
  // Both switches outlive the test, so they are left at fixed values for tests that run later in
  // the process.
  g_tv_fec = true;
  kovra::profile::SetAudioEngineBooleanValue("h264HardwareEncoding", false);
}

TEST_F(CodecDataBaseTest, ReceiveCodecTable) {
  VideoCodec vp8 = vcm_test::Vp8Codec();
  EXPECT_FALSE(db_.DecoderRegistered());
  EXPECT_FALSE(db_.RegisterReceiveCodec(&vp8, -1, false));
  EXPECT_TRUE(db_.RegisterReceiveCodec(&vp8, 1, false));
  EXPECT_TRUE(db_.DecoderRegistered());
  // A copy of vp8 with another codec type keeps payload type 100, so it aims at the entry just
  // made. The call fails and that entry is gone, which leaves nothing to deregister at the end.
  VideoCodec unknown = vp8;
  unknown.codecType = kVideoCodecUnknown;
  EXPECT_FALSE(db_.RegisterReceiveCodec(&unknown, 1, false));
  EXPECT_FALSE(db_.DecoderRegistered());  // the old entry of that payload type went first
  EXPECT_FALSE(db_.DeregisterReceiveCodec(100));
}


// A decoder that can be copied; copies count their destruction.
class CopyableDecoder : public VideoDecoder {
 public:
  // Original and copies share the test's counters, which must outlive the last of them.
  CopyableDecoder(int* destroyed, int* made) : destroyed_(destroyed), made_(made) {}
  ~CopyableDecoder() override { ++*destroyed_; }
  int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const EncodedImage&, bool, const RTPFragmentationHeader*, const CodecSpecificInfo*,
                 int64_t) override {
    return 0;
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback*) override { return 0; }
  int32_t Release() override { return 0; }
  int32_t Reset() override { return 0; }
  void SetUid(uint32_t) override {}
  void RegisterBcManager(BcManager*) override {}
  // Returns a heap object that the caller must delete. It passes the counters on, so copies of
  // copies are counted too.
  VideoDecoder* Copy() override {
    ++*made_;
    return new CopyableDecoder(destroyed_, made_);
  }

 private:
  int* destroyed_;
  int* made_;
};

// Copies of a decoder are the database's own, also when the original is an
// external decoder: releasing a copy deletes it, the original stays.
TEST_F(CodecDataBaseTest, DecoderCopiesAreOwnedAndDeleted) {
  // db_ is a fixture member and outlives these counters, so it must have let go of its copies
  // before the test returns.
  int destroyed = 0;
  int made = 0;
  {
    CopyableDecoder external(&destroyed, &made);
    VideoCodec vp8 = vcm_test::Vp8Codec();
    ASSERT_TRUE(db_.RegisterReceiveCodec(&vp8, 1, false));
    db_.RegisterExternalDecoder(&external, vp8.payloadType, true);
    VCMTiming timing(Clock::GetRealTimeClock());
    VCMDecodedFrameCallback callback(timing, Clock::GetRealTimeClock());
    VCMGenericDecoder* current = db_.GetDecoder(vp8.payloadType, &callback);
    ASSERT_NE(nullptr, current);
    ASSERT_TRUE(current->External());

    VCMGenericDecoder* copy = db_.CreateDecoderCopy();
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(1, made);
    EXPECT_FALSE(copy->External());
    // The copy becomes the current decoder (the dual decoder caught up);
    // the external one is only released, the first copy deleted.
    db_.CopyDecoder(*copy);
    EXPECT_EQ(2, made);
    // copy is deleted here and must not be used afterwards. The second copy, made by CopyDecoder,
    // stays as the current decoder.
    db_.ReleaseDecoder(copy);
    EXPECT_EQ(1, destroyed);
    // Resetting the receive side deletes the second copy, not the original.
    db_.ResetReceiver();
    EXPECT_EQ(2, destroyed);
  }
  // Two copies plus external itself, which ended with the inner block.
  EXPECT_EQ(3, destroyed);
}

}  // namespace
}  // namespace KovraRTC
