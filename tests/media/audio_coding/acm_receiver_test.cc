// The audio coding module's receiver over a real jitter buffer, and the
// initial-delay manager's sync-packet runs.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "media/audio_coding/acm_receiver.h"
#include "media/audio_coding/audio_coding_module.h"
#include "media/audio_coding/initial_delay_manager.h"
#include "media/audio_coding/jitter_buffer/neteq_impl.h"
#include "media/audio_common/audio_frame.h"
#include "media/base/system/clock.h"
#include "media/codecs/hvxc_interface.h"

namespace KovraRTC {
namespace acm2 {
namespace {

// These are rows of the codec table, the first argument of AddCodec. The RTP payload type is a
// separate number that each test picks, so row 1 can sit on 108 and later on 110.
constexpr int kL16Nb = 0, kL16Wb = 1, kG722Stereo = 4, kOpus = 5, kCnWb = 9, kRed = 11;

// Fields not set here stay zero. The fixed ssrc makes the packets of a test one stream, so that
// only sequence number and timestamp tell them apart.
KovraRtcRTPHeader Header(uint8_t pt, uint16_t sn, uint32_t ts) {
  KovraRtcRTPHeader h = {};
  h.payload_type = pt;
  h.sequence_number = sn;
  h.timestamp = ts;
  h.ssrc = 42;
  h.channels = 1;
  return h;
}

// Makes a sine as 16-bit samples with the high byte first, the byte order of L16 on the wire. With
// the default period of 40 samples the tone is 400 Hz at 16 kHz and 200 Hz at 8 kHz, and 320
// samples give 640 bytes.
std::vector<uint8_t> L16Payload(int samples, int16_t amplitude, int period = 40) {
  std::vector<uint8_t> out(2 * static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    const int16_t v = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * i / period));
    // The cast to unsigned comes before the shift, so that a negative sample gives its plain bit
    // pattern: -2 is 0xFFFE and goes out as 0xFF, 0xFE.
    out[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(v & 0xFF);
  }
  return out;
}

class AcmReceiverTest : public ::testing::Test {
 protected:
  // The clock counts in microseconds, so the tests begin at 5 s. It moves only when a test
  // advances it, which keeps arrival times exact.
  AcmReceiverTest() : clock_(5000000) {
    NetEq::Config config;
    receiver_.reset(new AcmReceiver(3, &clock_, config));
  }
  // Inserts 20 ms of 16 kHz audio by default and hands back the receiver's result, 0 or -1. 320
  // samples are eight whole periods of the sine, so payloads that follow each other join without a
  // phase jump.
  int InsertL16(uint16_t sn, uint32_t ts, uint8_t pt = 108, int samples = 320) {
    const std::vector<uint8_t> payload = L16Payload(samples, 8000);
    return receiver_->InsertPacket(Header(pt, sn, ts), payload.data(), static_cast<int>(payload.size()));
  }
  SimulatedClock clock_;
  std::unique_ptr<AcmReceiver> receiver_;
  AudioFrame frame_;
};

TEST_F(AcmReceiverTest, UnregisteredPayloadTypeReachesNothing) {
  // NACK is switched on first, so that the refusal below is checked with loss tracking active too.
  ASSERT_EQ(receiver_->EnableNack(100), 0);
  EXPECT_EQ(InsertL16(1, 0), -1);
  EXPECT_EQ(receiver_->last_audio_codec_id(), -1);
  int packets = 0, capacity = 0, length = 0, op = 0;
  receiver_->GetNetEqSimpleStatus(&packets, &capacity, &length, &op);
  EXPECT_EQ(packets, 0);
}

TEST_F(AcmReceiverTest, AddCodecEdgeCases) {
  ASSERT_EQ(receiver_->AddCodec(kL16Wb, 108, 1, nullptr), 0);
  EXPECT_EQ(receiver_->AddCodec(kL16Wb, 108, 1, nullptr), 0) << "same registration again";
  EXPECT_EQ(receiver_->AddCodec(kL16Wb, 110, 1, nullptr), 0) << "moves to another payload type";
  // A codec row holds one payload type at a time: the move to 110 gave up 108, so a packet on 108
  // is now unknown.
  EXPECT_EQ(InsertL16(1, 0, 108), -1);
  EXPECT_EQ(InsertL16(2, 320, 110), 0);
  CodecInst codec;
  ASSERT_EQ(receiver_->LastAudioCodec(&codec), 0);
  EXPECT_EQ(codec.pltype, 110) << "registered payload type, not the table's";
  EXPECT_EQ(receiver_->last_audio_payload_type(), 110);
  ASSERT_EQ(receiver_->AddCodec(kOpus, 120, 2, nullptr), 0);  // stereo Opus kind
  // Removing a payload type that is not registered counts as success, so a caller need not check
  // first.
  EXPECT_EQ(receiver_->RemoveCodec(77), 0) << "unknown payload type";
  EXPECT_EQ(receiver_->RemoveCodec(110), 0);
  // Removing the codec that was last heard also clears the last audio codec. Otherwise the id
  // would point to a row that is no longer registered.
  EXPECT_EQ(receiver_->last_audio_codec_id(), -1);
  EXPECT_EQ(receiver_->AddCodec(99, 1, 1, nullptr), -1);
  EXPECT_EQ(receiver_->RemoveAllCodecs(), 0);
}

// The speech codec collection's rows register with their own decoders and
// real encoder output plays through the receiver at the caller's rate.
TEST_F(AcmReceiverTest, SpeechCodecRowsRegisterAndDecode) {
  struct Row {
    int index;
    uint8_t pt;
  } rows[] = {{12, 86}, {13, 83}, {14, 82}, {15, 85}, {16, 84}, {17, 87}};
  for (const Row& r : rows) EXPECT_EQ(receiver_->AddCodec(r.index, r.pt, 1, nullptr), 0) << r.index;

  // 4000 bit/s HVXC ("HELP", row 17): a 400 Hz tone, 20 ms frames.
  HVXC_encinst_t* enc = nullptr;
  ASSERT_EQ(KovraRtcHvxc_CreateEncoder(&enc), 0);
  ASSERT_EQ(KovraRtcHvxc_EncoderInit(enc, 4000), 0);
  // One 20 ms frame at the codec's 8 kHz rate.
  std::vector<int16_t> pcm(160);
  double energy = 0;
  int blocks = 0;
  for (int p = 0; p < 50; ++p) {
    for (int i = 0; i < 160; ++i) {
      // The phase counts samples over the whole run (p * 160 + i), so the tone goes on smoothly
      // from frame to frame. Starting each frame at zero would be right only for tones with whole
      // periods in 160 samples.
      pcm[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 400 * (p * 160 + i) / 8000.0));
    }
    uint8_t payload[16];
    // Ten bytes per frame confirm the rate: 80 bits every 20 ms are 4000 bit/s.
    ASSERT_EQ(KovraRtcHvxc_Encode(enc, pcm.data(), 160, 7680, payload), 10);
    ASSERT_EQ(receiver_->InsertPacket(Header(87, static_cast<uint16_t>(p), 160u * p), payload, 10), 0);
    // Each packet holds 20 ms and each pull takes 10 ms, so two pulls per packet keep the jitter
    // buffer level steady.
    for (int pull = 0; pull < 2; ++pull) {
      ASSERT_EQ(receiver_->GetAudio(16000, &frame_), 0);
      EXPECT_EQ(frame_.samples_per_channel_, 160);
      EXPECT_EQ(frame_.sample_rate_hz_, 16000);
      // The first 25 packets, 500 ms, are left out of the energy, so that start-up does not lower
      // the average. The other 25 packets give 50 blocks.
      if (p >= 25) {
        for (int i = 0; i < 160; ++i) energy += static_cast<double>(frame_.data_[i]) * frame_.data_[i];
        ++blocks;
      }
      clock_.AdvanceTimeMilliseconds(10);
    }
  }
  KovraRtcHvxc_FreeEncoder(enc);
  EXPECT_EQ(receiver_->last_audio_codec_id(), 17);
  EXPECT_EQ(receiver_->current_sample_rate_hz(), 8000) << "the decoder's own rate, before resampling";
  // Decoded speech, not silence or concealment of nothing.
  EXPECT_GT(std::sqrt(energy / (160.0 * blocks)), 500.0);
  AudioDecodingCallStats stats;
  receiver_->GetDecodingCallStatistics(&stats);
  // The loop pulls 100 blocks. More than 80 must be normal decoding, which leaves some room for
  // start-up and for time stretching.
  EXPECT_GT(stats.decoded_normal, 80);
}

TEST_F(AcmReceiverTest, RedPacketsCountAsTheirPrimaryCodec) {
  ASSERT_EQ(receiver_->AddCodec(kL16Wb, 108, 1, nullptr), 0);
  ASSERT_EQ(receiver_->AddCodec(kRed, 127, 1, nullptr), 0);
  // An empty RED payload carries no primary type: refused.
  const uint8_t nothing = 0;
  EXPECT_EQ(receiver_->InsertPacket(Header(127, 1, 0), &nothing, 0), -1);
  EXPECT_EQ(receiver_->last_audio_codec_id(), -1);
  // A RED payload whose first block is L16: the L16 codec becomes current.
  std::vector<uint8_t> red = {108};  // single block: F bit clear, primary type
  const std::vector<uint8_t> pcm = L16Payload(320, 4000);
  red.insert(red.end(), pcm.begin(), pcm.end());
  // What counts here is which codec becomes current: the row of the block inside, not kRed,
  // although the RTP header says 127.
  receiver_->InsertPacket(Header(127, 2, 320), red.data(), static_cast<int>(red.size()));
  EXPECT_EQ(receiver_->last_audio_codec_id(), kL16Wb);
}

TEST_F(AcmReceiverTest, ComfortNoiseDroppedAfterStereoAudio) {
  ASSERT_EQ(receiver_->AddCodec(kCnWb, 98, 1, nullptr), 0);
  ASSERT_EQ(receiver_->AddCodec(kG722Stereo, 119, 2, nullptr), 0);
  const uint8_t sid[9] = {40, 1, 2, 3, 4, 5, 6, 7, 8};
  // Before any audio: inserted, the last audio codec stays none.
  EXPECT_EQ(receiver_->InsertPacket(Header(98, 1, 0), sid, sizeof(sid)), 0);
  // Comfort noise is accepted but does not count as an audio codec, so the id still says that no
  // audio has come in.
  EXPECT_EQ(receiver_->last_audio_codec_id(), -1);
  const std::vector<uint8_t> g722(160, 0x55);
  EXPECT_EQ(receiver_->InsertPacket(Header(119, 2, 320), g722.data(), 160), 0);
  EXPECT_EQ(receiver_->last_audio_codec_id(), kG722Stereo);
  // The buffer level is read before and after the second comfort-noise packet, because the return
  // value cannot show the drop: InsertPacket answers 0 either way.
  int before = 0, capacity = 0, length = 0, op = 0;
  receiver_->GetNetEqSimpleStatus(&before, &capacity, &length, &op);
  EXPECT_EQ(receiver_->InsertPacket(Header(98, 3, 640), sid, sizeof(sid)), 0);
  int after = 0;
  receiver_->GetNetEqSimpleStatus(&after, &capacity, &length, &op);
  EXPECT_EQ(after, before) << "the comfort-noise packet never reached the jitter buffer";
}

TEST_F(AcmReceiverTest, GetAudioDeliversTheRequestedRate) {
  ASSERT_EQ(receiver_->AddCodec(kL16Wb, 108, 1, nullptr), 0);
  struct Case {
    int desired;
    int expected_samples;
  };
  // A desired rate of -1 means no conversion, so the first case comes out at the codec's 16 kHz. A
  // block is always 10 ms, hence the sample count times 100 is the rate.
  const Case cases[] = {{-1, 160}, {48000, 480}, {16000, 160}, {8000, 80}, {32000, 320}};
  uint16_t sn = 0;
  uint32_t ts = 0;
  for (const Case& c : cases) {
    // Each case adds 20 ms and takes out 10 ms, so the buffer does not run dry and the silence
    // counter below can stay at 0.
    InsertL16(sn++, ts);
    ts += 320;
    ASSERT_EQ(receiver_->GetAudio(c.desired, &frame_), 0);
    clock_.AdvanceTimeMilliseconds(10);
    EXPECT_EQ(frame_.samples_per_channel_, c.expected_samples) << c.desired;
    EXPECT_EQ(frame_.sample_rate_hz_, c.expected_samples * 100);
    EXPECT_EQ(frame_.num_channels_, 1);
  }
  // The last request was for 32 kHz, yet this reports the decoder's rate.
  EXPECT_EQ(receiver_->current_sample_rate_hz(), 16000);
  AudioDecodingCallStats stats;
  receiver_->GetDecodingCallStatistics(&stats);
  EXPECT_EQ(stats.calls_to_neteq, 5);
  EXPECT_EQ(stats.calls_to_silence_generator, 0);
}

TEST_F(AcmReceiverTest, InitialDelayPlaysSilenceUntilTheDelayIsBuffered) {
  EXPECT_EQ(receiver_->SetInitialDelay(10001), -1);
  EXPECT_EQ(receiver_->SetInitialDelay(-1), -1);
  EXPECT_EQ(receiver_->SetInitialDelay(10000), -1) << "the jitter buffer refuses 10 s";
  EXPECT_EQ(receiver_->SetInitialDelay(0), 0);
  ASSERT_EQ(receiver_->AddCodec(kL16Wb, 108, 1, nullptr), 0);
  // A delay of zero set earlier does not block a new value. This must come before the first
  // InsertL16, as the last check of the test shows.
  ASSERT_EQ(receiver_->SetInitialDelay(200), 0);
  // Before any packet: silence at 16 kHz when no rate is asked for.
  ASSERT_EQ(receiver_->GetAudio(-1, &frame_), 0);
  EXPECT_EQ(frame_.samples_per_channel_, 160);
  EXPECT_EQ(frame_.speech_type_, AudioFrame::kCNG);
  EXPECT_EQ(frame_.vad_activity_, AudioFrame::kVadPassive);
  int silence_calls = 0;
  for (int p = 0; p < 30; ++p) {
    InsertL16(static_cast<uint16_t>(p), 320u * p);
    // The counters are read around the pull, so a rise in calls_to_silence_generator tells that
    // this very block was silence and not decoded audio.
    AudioDecodingCallStats before;
    receiver_->GetDecodingCallStatistics(&before);
    ASSERT_EQ(receiver_->GetAudio(48000, &frame_), 0);
    clock_.AdvanceTimeMilliseconds(20);
    AudioDecodingCallStats after;
    receiver_->GetDecodingCallStatistics(&after);
    if (after.calls_to_silence_generator > before.calls_to_silence_generator) {
      ++silence_calls;
      EXPECT_EQ(frame_.samples_per_channel_, 480);
    }
    if (p == 3) {
      uint32_t playout = 0;
      ASSERT_TRUE(receiver_->GetPlayoutTimestamp(&playout));
      // 200 ms at 16 kHz are 3200 samples. The newest timestamp is only 960, so the result goes
      // below zero and wraps modulo 2^32. Both sides must stay unsigned for this to compare equal.
      EXPECT_EQ(playout, 320u * 3 - 3200u) << "200 ms behind the newest packet";
    }
  }
  // 200 ms of 20 ms packets are buffered after the 11th packet.
  EXPECT_EQ(silence_calls, 10);
  EXPECT_EQ(receiver_->SetInitialDelay(300), -1) << "only before the first packet";
}

TEST_F(AcmReceiverTest, MissingPacketsBecomeSyncPacketsInAvSync) {
  ASSERT_EQ(receiver_->AddCodec(kL16Wb, 108, 1, nullptr), 0);
  ASSERT_EQ(receiver_->SetInitialDelay(100), 0);
  InsertL16(10, 3200);
  InsertL16(11, 3520);
  // The level is taken after two regular packets, so the difference below comes from the third
  // insertion alone.
  int before = 0, capacity = 0, length = 0, op = 0;
  receiver_->GetNetEqSimpleStatus(&before, &capacity, &length, &op);
  // Sequence number 16 is five steps after 11, and its timestamp is five times 320 further on, so
  // the gap is the same on both scales.
  InsertL16(16, 3520 + 5 * 320);
  int after = 0;
  receiver_->GetNetEqSimpleStatus(&after, &capacity, &length, &op);
  // Gap of 4 (12..15): one number is left free on each side, so two sync
  // packets go in before the real one.
  EXPECT_EQ(after - before, 2 + 1);
}

TEST_F(AcmReceiverTest, NackAndNetworkStatisticsEdges) {
  EXPECT_EQ(receiver_->EnableNack(0), -1);
  EXPECT_EQ(receiver_->EnableNack(501), -1);
  EXPECT_EQ(receiver_->EnableNack(500), 0);
  // A negative argument gives an empty list even with NACK enabled.
  EXPECT_TRUE(receiver_->GetNackList(-1).empty());
  ACMNetworkStatistics stats;
  receiver_->NetworkStatistics(&stats);
  // No packet has been played, so there are no waiting times to sum up; -1 marks that, since 0
  // would be a valid time.
  EXPECT_EQ(stats.meanWaitingTimeMs, -1);
  EXPECT_EQ(stats.medianWaitingTimeMs, -1);
  EXPECT_EQ(stats.minWaitingTimeMs, -1);
  EXPECT_EQ(stats.maxWaitingTimeMs, -1);
  receiver_->DisableNack();
  EXPECT_TRUE(receiver_->GetNackList(100).empty());
}

TEST_F(AcmReceiverTest, ReceiveTimestampsDoNotJumpWhenTheClockPassesTheOldMask) {
  // Far past 2^26 ms (18.6 h): the receive clock keeps counting modularly,
  // so the delay manager sees regular arrivals, not a jump.
  SimulatedClock clock(static_cast<int64_t>(0x3FFFFFF - 100) * 1000);
  // This test builds its own receiver because the fixture's clock starts at 5 s, far from the
  // point of interest.
  NetEq::Config config;
  AcmReceiver receiver(1, &clock, config);
  ASSERT_EQ(receiver.AddCodec(kL16Nb, 107, 1, nullptr), 0);
  const std::vector<uint8_t> payload = L16Payload(160, 3000);
  // The clock starts 100 ms before the old mask's limit and moves 20 ms per packet, so it gets
  // there after five packets and most of the 40 arrive beyond it.
  for (int p = 0; p < 40; ++p) {
    ASSERT_GE(receiver.InsertPacket(Header(107, static_cast<uint16_t>(p), 160u * p), payload.data(),
                                    static_cast<int>(payload.size())),
              0);
    AudioFrame frame;
    ASSERT_EQ(receiver.GetAudio(8000, &frame), 0);
    ASSERT_EQ(receiver.GetAudio(8000, &frame), 0);
    clock.AdvanceTimeMilliseconds(20);
  }
  ACMNetworkStatistics stats;
  receiver.NetworkStatistics(&stats);
  EXPECT_FALSE(stats.jitterPeaksFound);
  // A jump in receive time would look like a very late packet and push the preferred buffer size
  // up.
  EXPECT_LT(stats.preferredBufferSize, 200);
}

TEST_F(AcmReceiverTest, PlayoutModeMapping) {
  const AudioPlayoutMode modes[] = {voice, fax, streaming, off};
  for (AudioPlayoutMode m : modes) {
    receiver_->SetPlayoutMode(m);
    EXPECT_EQ(receiver_->PlayoutMode(), m);
  }
}

TEST(AudioCodingModuleReceiverTest, CreateWiresTheJitterBufferReceiver) {
  SimulatedClock clock(0);
  std::unique_ptr<AudioCodingModule> acm(AudioCodingModule::Create(5, &clock));
  AudioFrame frame;
  // No packet has arrived and no codec is registered by the test, yet the call succeeds and gives
  // a full 10 ms block at the rate asked for.
  EXPECT_EQ(acm->PlayoutData10Ms(16000, &frame), 0);
  EXPECT_EQ(frame.samples_per_channel_, 160);
}

TEST(InitialDelayManagerTest, GapsAndStallsBecomeSyncStreams) {
  InitialDelayManager manager(200, 5);
  InitialDelayManager::SyncStream stream;
  KovraRtcRTPHeader h = Header(108, 1, 1000);
  for (uint16_t sn = 1; sn <= 3; ++sn) {
    h.sequence_number = sn;
    h.timestamp = 1000 + 320u * (sn - 1);
    // The receive timestamp equals the RTP timestamp, so these packets arrive exactly on time and
    // need no sync packets.
    manager.UpdateLastReceivedPacket(h, h.timestamp, InitialDelayManager::kAudioPacket, sn == 1,
                                     16000, &stream);
    EXPECT_EQ(stream.num_sync_packets, 0);
  }
  // The step comes from the packets themselves, 320 samples per sequence number. The sync streams
  // below are spaced by it.
  EXPECT_EQ(manager.timestamp_step(), 320u);
  // 3 then 8: gap 4, sync packets 5 and 6.
  h.sequence_number = 8;
  h.timestamp = 1000 + 320u * 7;
  manager.UpdateLastReceivedPacket(h, h.timestamp, InitialDelayManager::kAudioPacket, false, 16000,
                                   &stream);
  EXPECT_EQ(stream.num_sync_packets, 2);
  EXPECT_EQ(stream.rtp_info.sequence_number, 5);
  // Packet 8 has timestamp 3240, and packet 5 lies three steps earlier at 2280, which is also 1000
  // + 4 * 320.
  EXPECT_EQ(stream.rtp_info.timestamp, h.timestamp - 3 * 320u);
  // An older sequence number changes nothing.
  h.sequence_number = 7;
  manager.UpdateLastReceivedPacket(h, h.timestamp, InitialDelayManager::kAudioPacket, false, 16000,
                                   &stream);
  EXPECT_EQ(stream.num_sync_packets, 0);
  // Stalls: nothing below 5 steps, 4 at 5 steps.
  const uint32_t last_receive = 1000 + 320u * 7;
  manager.LatePackets(last_receive + 4 * 320, &stream);
  EXPECT_EQ(stream.num_sync_packets, 0);
  manager.LatePackets(last_receive + 5 * 320, &stream);
  EXPECT_EQ(stream.num_sync_packets, 4);
  // The newest packet is 8. Number 9 stays free in case the real packet still comes, so the stream
  // starts at 10.
  EXPECT_EQ(stream.rtp_info.sequence_number, 10);
  // A comfort-noise packet silences the stall watch.
  h.sequence_number = 20;
  manager.UpdateLastReceivedPacket(h, h.timestamp + 320 * 20, InitialDelayManager::kCngPacket,
                                   false, 16000, &stream);
  manager.LatePackets(last_receive + 1000000, &stream);
  EXPECT_EQ(stream.num_sync_packets, 0);
}

}  // namespace
}  // namespace acm2
}  // namespace KovraRTC
