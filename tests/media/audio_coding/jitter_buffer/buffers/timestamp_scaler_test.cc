// RTP clock to output-sample clock conversion per decoder kind.
#include "media/audio_coding/jitter_buffer/buffers/timestamp_scaler.h"

#include <gtest/gtest.h>

#include "media/audio_coding/jitter_buffer/decoders/decoder_database.h"

namespace KovraRTC {
namespace {

// Feeds RTP timestamps through a scaler and compares them with hand-computed output-sample
// timestamps. The first timestamp passes unchanged and becomes the anchor; later ones add their
// distance from the previous packet times the decoder's factor, so the order of calls matters.
// Each test builds its own scaler over the payload types registered in SetUp.
class TimestampScalerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(db_.RegisterPayload(9, kDecoderG722), 0);
    ASSERT_EQ(db_.RegisterPayload(98, kDecoderCNGwb), 0);
    ASSERT_EQ(db_.RegisterPayload(101, kDecoderAVT), 0);
    ASSERT_EQ(db_.RegisterPayload(96, kDecoderPCM16Bwb), 0);
    ASSERT_EQ(db_.RegisterPayload(99, kDecoderCNGswb48kHz), 0);
  }
  DecoderDatabase db_;
};

TEST_F(TimestampScalerTest, G722RunsAtTwiceItsRtpClock) {
  TimestampScaler scaler(db_);
  EXPECT_EQ(scaler.ToInternal(1000, 9), 1000u);
  EXPECT_EQ(scaler.ToInternal(1160, 9), 1320u);
  EXPECT_EQ(scaler.ToInternal(1320, 9), 1640u);
  EXPECT_EQ(scaler.ToExternal(1640), 1320u);
}

TEST_F(TimestampScalerTest, ComfortNoiseAndDtmfKeepTheSurroundingFactor) {
  struct Case {
    uint8_t speech_pt;
    // After G.722 at 1320, 160 more ticks still count double: 1320 + 320 = 1640, then 1960. After
    // PCM16 they count once.
    uint32_t expected_cng;
    uint32_t expected_dtmf;
  } cases[] = {{9, 1640, 1960}, {96, 1320, 1480}};
  for (const Case& c : cases) {
    TimestampScaler scaler(db_);
    scaler.ToInternal(1000, c.speech_pt);
    scaler.ToInternal(1160, c.speech_pt);
    // The cast prints the payload type as a number; a uint8_t would stream as a character.
    EXPECT_EQ(scaler.ToInternal(1320, 98), c.expected_cng) << int(c.speech_pt);
    EXPECT_EQ(scaler.ToInternal(1480, 101), c.expected_dtmf) << int(c.speech_pt);
  }
}

TEST_F(TimestampScalerTest, UnknownPayloadTypePassesWithoutTouchingReferences) {
  TimestampScaler scaler(db_);
  scaler.ToInternal(1000, 9);
  EXPECT_EQ(scaler.ToInternal(555555, 50), 555555u);
  // Still measured from 1000: 1000 + 2 * 160 = 1320.
  EXPECT_EQ(scaler.ToInternal(1160, 9), 1320u);
}

TEST_F(TimestampScalerTest, ResetReanchorsAndPacketListsAreConverted) {
  TimestampScaler scaler(db_);
  scaler.ToInternal(1000, 9);
  scaler.ToInternal(1160, 9);
  // Without this, 50000 would become 1320 + 2 * 48840 = 99000.
  scaler.Reset();
  EXPECT_EQ(scaler.ToInternal(50000, 9), 50000u);
  PacketList list;
  for (uint32_t ts : {50160u, 50320u}) {
    Packet* p = new Packet;
    p->header.payloadType = 9;
    p->header.timestamp = ts;
    list.push_back(p);
  }
  scaler.ToInternal(&list);
  EXPECT_EQ(list.front()->header.timestamp, 50320u);
  EXPECT_EQ(list.back()->header.timestamp, 50640u);
  // The list holds raw pointers and conversion rewrites timestamps in place, so the packets are
  // freed here.
  for (Packet* p : list) delete p;
}

TEST_F(TimestampScalerTest, FortyEightKilohertzComfortNoiseAndWrap) {
  TimestampScaler scaler(db_);
  EXPECT_EQ(scaler.ToInternal(3000, 99), 3000u);
  EXPECT_EQ(scaler.ToInternal(3480, 99), 3320u);  // 480 at 48 kHz is 320 at 32 kHz
  EXPECT_EQ(scaler.ToExternal(3320), 3480u);
  TimestampScaler g722(db_);
  g722.ToInternal(0xFFFFFF00u, 9);
  // 0xFFFFFF00 + 0x400 wraps modulo 2^32 to 0x300.
  EXPECT_EQ(g722.ToInternal(0x00000100u, 9), 0x00000300u);  // 0x200 later, doubled
}

}  // namespace
}  // namespace KovraRTC
