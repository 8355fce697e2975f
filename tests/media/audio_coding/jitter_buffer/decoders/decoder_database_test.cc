// Payload-type registry, decoder kinds and the decoder factory.
#include "media/audio_coding/jitter_buffer/decoders/decoder_database.h"

#include <memory>

#include <gtest/gtest.h>

#include "media/audio_coding/jitter_buffer/buffers/packet_buffer.h"
#include "tests/media/audio_coding/jitter_buffer/jb_test_util.h"

namespace KovraRTC {
namespace {

// Checks which decoder kinds are supported, what the factory builds for them, and how
// DecoderDatabase maps RTP payload types to decoders. The database tests register payload types
// first, then look them up, activate them and remove them. Ownership is a recurring point:
// decoders made by the database are released by it, while external ones stay with the caller.
TEST(AudioDecoderTest, SupportedKindsFollowTheMask) {
  const uint64_t mask = 0x7FF3FE1FFF0FULL;
  for (int kind = -1; kind <= 50; ++kind) {
    // Bit k of the mask stands for kind k: the low byte 0x0F allows kinds 0 to 3 and rules out 4
    // to 7. The range test comes first because shifting by a negative count is undefined.
    const bool expected = kind >= 0 && kind <= 46 && ((mask >> kind) & 1);
    EXPECT_EQ(AudioDecoder::CodecSupported(static_cast<NetEqDecoder>(kind)), expected) << kind;
  }
  struct Case {
    int kind;
    // -1 marks kinds without a sample rate and values past the last kind, such as 47.
    int rate;
  } rates[] = {{0, 8000},   {9, 16000},  {11, 48000}, {17, 16000}, {19, -1},   {20, -1},
               {28, 32000}, {29, -1},    {33, 48000}, {39, 32000}, {43, 48000}, {47, -1}};
  for (const Case& c : rates)
    EXPECT_EQ(AudioDecoder::CodecSampleRateHz(static_cast<NetEqDecoder>(c.kind)), c.rate) << c.kind;
}

TEST(AudioDecoderTest, FactoryBuildsLinearPcmDecoders) {
  struct Case {
    NetEqDecoder kind;
    size_t channels;
  } cases[] = {{kDecoderPCM16B, 1}, {kDecoderPCM16Bswb48kHz, 1}, {kDecoderPCM16Bwb_2ch, 2},
               {kDecoderPCM16B_5ch, 5}};
  for (const Case& c : cases) {
    std::unique_ptr<AudioDecoder> d(AudioDecoder::CreateAudioDecoder(c.kind));
    ASSERT_NE(d, nullptr) << c.kind;
    EXPECT_EQ(d->channels(), c.channels);
    EXPECT_EQ(d->codec_type(), c.kind);
    // L16 is big endian: 0x12 0x34 is 0x1234, 0xFF 0xFE is -2 and 0x80 0x00 is -32768. These
    // checks hold for every case, as at least four samples are written.
    const uint8_t bytes[] = {0x12, 0x34, 0xFF, 0xFE, 0x00, 0x01, 0x80, 0x00, 0, 0};
    int16_t out[5];
    // Starts with the other value, so the check for kSpeech below shows that Decode set it.
    AudioDecoder::SpeechType type = AudioDecoder::kComfortNoise;
    // Five samples: whole frames only (the fifth sample of two channels is
    // half a frame), as many as the packet duration announces.
    const int whole = static_cast<int>(5 / c.channels * c.channels);
    // Five samples on two channels give 5 / 2 * 2 = 4 written and a duration of 2. One channel
    // gives 5 and 5, five channels give 5 and 1.
    EXPECT_EQ(d->Decode(bytes, 10, out, &type), whole);
    EXPECT_EQ(out[0], 0x1234);
    EXPECT_EQ(out[1], -2);
    EXPECT_EQ(out[3], -32768);
    EXPECT_EQ(type, AudioDecoder::kSpeech);
    EXPECT_EQ(d->PacketDuration(bytes, 10), static_cast<int>(5 / c.channels));
  }
  for (NetEqDecoder none : {kDecoderRED, kDecoderAVT, kDecoderArbitrary})
    EXPECT_EQ(AudioDecoder::CreateAudioDecoder(none), nullptr) << none;
  EXPECT_EQ(AudioDecoder::ConvertSpeechType(2), AudioDecoder::kComfortNoise);
  EXPECT_EQ(AudioDecoder::ConvertSpeechType(1), AudioDecoder::kSpeech);
}

class CountingDecoder : public AudioDecoder {
 public:
  explicit CountingDecoder(int* inits) : AudioDecoder(kDecoderOpus), inits_(inits) {}
  int Decode(const uint8_t*, size_t, int16_t*, SpeechType*) override { return 0; }
  int Init() override {
    ++*inits_;
    return 0;
  }

 private:
  int* inits_;
};

TEST(DecoderDatabaseTest, RegistrationCodes) {
  DecoderDatabase db;
  // RTP payload types have 7 bits, so 128 is the first invalid one.
  EXPECT_EQ(db.RegisterPayload(128, kDecoderPCM16B), DecoderDatabase::kInvalidRtpPayloadType);
  EXPECT_EQ(db.RegisterPayload(100, static_cast<NetEqDecoder>(4)),
            DecoderDatabase::kCodecNotSupported);
  EXPECT_EQ(db.RegisterPayload(100, kDecoderPCM16B), 0);
  EXPECT_EQ(db.RegisterPayload(100, kDecoderPCM16B), DecoderDatabase::kDecoderExists);
  int inits = 0;
  // Lives on the stack, so the database must never delete it. The three refused inserts below
  // leave payload type 101 free for the valid one.
  CountingDecoder external(&inits);
  EXPECT_EQ(db.InsertExternal(101, kDecoderOpus, 44100, &external),
            DecoderDatabase::kInvalidSampleRate);
  EXPECT_EQ(db.InsertExternal(101, kDecoderOpus, 48000, nullptr),
            DecoderDatabase::kInvalidPointer);
  EXPECT_EQ(db.InsertExternal(100, kDecoderOpus, 48000, &external),
            DecoderDatabase::kDecoderExists);
  EXPECT_EQ(db.InsertExternal(101, kDecoderOpus, 48000, &external), 0);
  EXPECT_EQ(db.GetDecoder(101), &external);
  EXPECT_EQ(db.GetDecoderInfo(101)->fs_hz, 48000);
  EXPECT_EQ(db.Remove(55), DecoderDatabase::kDecoderNotFound);
  EXPECT_EQ(db.Remove(101), 0);  // the external decoder is not deleted
  EXPECT_EQ(db.Size(), 1);
  // This kind can be registered although the factory makes no decoder for it, so the lookup gives
  // null.
  ASSERT_EQ(db.RegisterPayload(102, kDecoderArbitrary), 0);
  EXPECT_EQ(db.GetDecoder(102), nullptr);
  EXPECT_EQ(db.GetRtpPayloadType(kDecoderPCM16B), 100);
  // 255 lies outside the payload type range and means that no entry has this kind.
  EXPECT_EQ(db.GetRtpPayloadType(kDecoderG722), 255);
}

TEST(DecoderDatabaseTest, TypeQueriesAndPayloadCheck) {
  DecoderDatabase db;
  db.RegisterPayload(13, kDecoderCNGnb);
  db.RegisterPayload(99, kDecoderCNGswb48kHz);
  db.RegisterPayload(101, kDecoderAVT);
  db.RegisterPayload(127, kDecoderRED);
  db.RegisterPayload(82, kDecoderRuva);
  EXPECT_TRUE(db.IsComfortNoise(13));
  EXPECT_TRUE(db.IsComfortNoise(99));
  EXPECT_TRUE(db.IsDtmf(101));
  EXPECT_TRUE(db.IsRed(127));
  EXPECT_TRUE(db.IsRUVA(82));
  EXPECT_FALSE(db.IsDtmf(13));
  // Registered, but DTMF events and RED have no decoder object. Callers have to test for these
  // types before they use the pointer.
  EXPECT_EQ(db.GetDecoder(101), nullptr);
  EXPECT_EQ(db.GetDecoder(127), nullptr);
  PacketList ok{test::MakePacket(13, 1, 0), test::MakePacket(82, 2, 0)};
  EXPECT_EQ(db.CheckPayloadTypes(ok), 0);
  // One unknown payload type is enough to fail the whole list.
  PacketList bad{test::MakePacket(13, 1, 0), test::MakePacket(50, 2, 0)};
  EXPECT_EQ(db.CheckPayloadTypes(bad), DecoderDatabase::kDecoderNotFound);
  // The check does not take over the packets, so the lists are freed here.
  PacketBuffer::DeleteAllPackets(&ok);
  PacketBuffer::DeleteAllPackets(&bad);
}

TEST(DecoderDatabaseTest, ActiveDecoderChangesReleaseTheOldDecoder) {
  DecoderDatabase db;
  db.RegisterPayload(96, kDecoderPCM16B);
  db.RegisterPayload(97, kDecoderPCM16Bwb);
  bool is_new = false;
  EXPECT_EQ(db.SetActiveDecoder(50, &is_new), DecoderDatabase::kDecoderNotFound);
  EXPECT_EQ(db.SetActiveDecoder(96, &is_new), 0);
  EXPECT_TRUE(is_new);
  ASSERT_NE(db.GetActiveDecoder(), nullptr);
  // Activating the same payload type again succeeds but is not reported as a change.
  EXPECT_EQ(db.SetActiveDecoder(96, &is_new), 0);
  EXPECT_FALSE(is_new);
  EXPECT_EQ(db.SetActiveDecoder(97, &is_new), 0);
  EXPECT_TRUE(is_new);
  // Switching frees the old decoder but keeps its registration, so a pointer to it from before the
  // switch must not be used any more.
  EXPECT_EQ(db.GetDecoderInfo(96)->decoder, nullptr);
  EXPECT_EQ(db.GetActiveDecoder()->codec_type(), kDecoderPCM16Bwb);
  // Removing the active payload type also clears the active decoder, so no pointer to a deleted
  // object remains.
  EXPECT_EQ(db.Remove(97), 0);
  EXPECT_EQ(db.GetActiveDecoder(), nullptr);
  // Payload type 13 was never registered here, so the call fails and no comfort noise decoder
  // becomes active.
  EXPECT_EQ(db.SetActiveCngDecoder(13), DecoderDatabase::kDecoderNotFound);
  EXPECT_EQ(db.GetActiveCngDecoder(), nullptr);
}

}  // namespace
}  // namespace KovraRTC
