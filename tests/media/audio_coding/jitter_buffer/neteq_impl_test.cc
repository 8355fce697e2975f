// The jitter buffer engine end to end: insertion, extraction, control and
// the wrap-around cases, driven by a simulated clock and L16 packets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "media/audio_coding/jitter_buffer/control/decision_logic.h"
#include "media/audio_coding/jitter_buffer/control/delay_manager.h"
#include "media/audio_coding/jitter_buffer/buffers/lbr_stream.h"
#include "media/audio_coding/jitter_buffer/neteq.h"
#include "media/audio_coding/jitter_buffer/neteq_impl.h"
#include "media/audio_coding/jitter_buffer/buffers/packet_buffer.h"
#include "media/audio_coding/jitter_buffer/control/rtcp.h"
#include "media/audio_coding/jitter_buffer/control/statistics_calculator.h"
#include "media/audio_coding/jitter_buffer/buffers/sync_buffer.h"
#include "media/base/system/clock.h"
#include "tests/media/audio_coding/jitter_buffer/jb_test_util.h"

namespace KovraRTC {
namespace {

// Runs a 16 kHz engine through its calls and checks return codes, played samples and counters.
// Most audio goes from TestSignal through ToL16 and Insert into the engine and comes back through
// Pull. The fixture's clock moves only in Pull, 10 ms per block, and Insert derives its receive
// timestamps from it, so arrival and playout share one time line. Tests that call GetAudio
// directly leave that clock standing. ScriptedDecoder replaces a codec where a test needs
// failures, oversized output or AAC frame lengths.
constexpr uint8_t kL16Wb = 108;
constexpr int kNeteqImplFs = 16000;
constexpr int kFrame = 320;  // 20 ms at 16 kHz

// A deterministic, speech-like test signal: two drifting partials and noise.
std::vector<int16_t> TestSignal(size_t n) {
  // The seed is fixed, so each call gives the same samples. The two partials alone repeat every
  // 100 ms (1600 samples); the noise breaks that period, so a search over delays cannot match one
  // period off. The peak stays below 6000 + 3000 + 512 = 9512 and fits 16 bits.
  std::vector<int16_t> out(n);
  uint32_t seed = 12345;
  for (size_t i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps by definition, which the generator relies on. Bits 16 to 25 give 0
    // to 1023, shifted below to -512 to 511.
    seed = seed * 1103515245u + 12345u;
    const double t = static_cast<double>(i) / kNeteqImplFs;
    const double v = 6000.0 * std::sin(2 * M_PI * 180.0 * t) +
                     3000.0 * std::sin(2 * M_PI * 730.0 * t + 0.3) +
                     static_cast<double>(static_cast<int>((seed >> 16) & 0x3FF) - 512);
    out[i] = static_cast<int16_t>(v);
  }
  return out;
}

std::vector<uint8_t> ToL16(const int16_t* samples, size_t n) {
  std::vector<uint8_t> out(2 * n);
  for (size_t i = 0; i < n; ++i) {
    // L16 is big-endian, so the high byte goes first: -2 is 0xFFFE and becomes FF, FE. The cast to
    // unsigned keeps the sign out of the shift.
    out[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(samples[i] & 0xFF);
  }
  return out;
}

KovraRtcRTPHeader Header(uint8_t pt, uint16_t sn, uint32_t ts, uint32_t ssrc = 0x1234) {
  KovraRtcRTPHeader h;
  h.marker_bit = false;
  h.payload_type = pt;
  h.sequence_number = sn;
  h.timestamp = ts;
  h.ssrc = ssrc;
  h.channels = 1;
  return h;
}

// Decoder stand-ins for the error paths and the AAC re-chunking.
class ScriptedDecoder : public AudioDecoder {
 public:
  // The output length and the reported duration are set separately, so a test can make a decoder
  // claim less than it writes. The default of -2 is also what the speech decoders report for
  // payloads that do not carry their duration.
  ScriptedDecoder(NetEqDecoder type, int output_samples, int16_t value, int duration = -2)
      : AudioDecoder(type), output_samples_(output_samples), value_(value), duration_(duration) {}
  // Counts the call before looking at fail, so failed decodes are in decode_calls too. A failure
  // leaves the output untouched; a success writes output_samples_ values without knowing how much
  // room there is, so the caller must have checked that first.
  int Decode(const uint8_t*, size_t, int16_t* decoded, SpeechType* speech_type) override {
    ++decode_calls;
    *speech_type = kSpeech;
    if (fail) return -1;
    for (int i = 0; i < output_samples_; ++i) decoded[i] = value_;
    return output_samples_;
  }
  int Init() override { return 0; }
  int ErrorCode() override { return error_code; }
  int PacketDuration(const uint8_t*, size_t) override { return duration_; }
  bool fail = false;
  // Consulted after a failed decode: a nonzero code surfaces as kErrDecoder with this value in
  // LastDecoderError, zero as kErrOtherDecoder.
  int error_code = 0;
  int decode_calls = 0;

 private:
  int output_samples_;
  int16_t value_;
  int duration_;
};

class NetEqImplTest : public ::testing::Test {
 protected:
  NetEqImplTest() : clock_(1000000) {
    NetEq::Config config;
    config.sample_rate_hz = kNeteqImplFs;
    config.clock = &clock_;
    // The downcast gives the tests the inspection methods of NetEqImpl, such as last_operation and
    // packet_buffer, which they call beside the public interface.
    neteq_.reset(static_cast<NetEqImpl*>(NetEq::Create(config)));
    EXPECT_EQ(neteq_->RegisterPayloadType(kDecoderPCM16Bwb, kL16Wb), 0);
  }

  // Setting 0x80 in pt marks a frame of the second stream. The payload vector is gone on return,
  // so the engine must not keep a pointer into it.
  int Insert(uint16_t sn, uint32_t ts, const int16_t* samples, size_t n, uint8_t pt = kL16Wb,
             uint32_t ssrc = 0x1234) {
    const std::vector<uint8_t> payload = ToL16(samples, n);
    return neteq_->InsertPacket(Header(pt, sn, ts, ssrc), payload.data(),
                                static_cast<int>(payload.size()), ReceiveTimestamp());
  }

  // Expects a 160-sample block even when GetAudio reports an error, since playout must not lose
  // its cadence. The clock moves on after the call, so a packet inserted next is stamped 10 ms
  // later.
  int Pull(std::vector<int16_t>* sink = nullptr, NetEqOutputType* type = nullptr) {
    int16_t out[960 * 2];
    int spc = 0;
    int channels = 0;
    const int ret = neteq_->GetAudio(sizeof(out) / sizeof(out[0]), out, &spc, &channels, type);
    EXPECT_EQ(spc, kNeteqImplFs / 100);
    clock_.AdvanceTimeMilliseconds(10);
    if (sink) sink->insert(sink->end(), out, out + spc * channels);
    return ret;
  }

  uint32_t ReceiveTimestamp() {
    // Milliseconds times 16 gives RTP ticks at 16 kHz, so one Pull moves the value by 160. The
    // cast lets it wrap as RTP timestamps do.
    return static_cast<uint32_t>(clock_.TimeInMilliseconds() * (kNeteqImplFs / 1000));
  }

  // Streams the signal in 20 ms packets, two pulls per packet.
  std::vector<int16_t> Stream(const std::vector<int16_t>& signal, uint16_t first_sn,
                              uint32_t first_ts) {
    std::vector<int16_t> output;
    // A trailing part shorter than 320 samples is not sent. Each packet is matched by two pulls of
    // 160 samples, so output and sent input stay equally long and can be compared index by index.
    for (size_t p = 0; (p + 1) * kFrame <= signal.size(); ++p) {
      EXPECT_EQ(Insert(static_cast<uint16_t>(first_sn + p),
                       first_ts + static_cast<uint32_t>(p * kFrame), &signal[p * kFrame], kFrame),
                0);
      EXPECT_EQ(Pull(&output), 0);
      EXPECT_EQ(Pull(&output), 0);
    }
    return output;
  }

  // Declared before neteq_ because the engine holds a pointer to it: members are destroyed in
  // reverse order, so the clock outlives the engine.
  SimulatedClock clock_;
  std::unique_ptr<NetEqImpl> neteq_;
};

TEST(NetEqCreateTest, UnsupportedRateFallsBackTo8kHz) {
  NetEq::Config config;
  config.sample_rate_hz = 44100;
  std::unique_ptr<NetEqImpl> neteq(static_cast<NetEqImpl*>(NetEq::Create(config)));
  EXPECT_EQ(neteq->fs_hz(), 8000);
  int16_t out[80];
  int spc = 0, channels = 0;
  EXPECT_EQ(neteq->GetAudio(80, out, &spc, &channels, nullptr), 0);
  // 80 samples are 10 ms at 8 kHz, so the fallback applies to the playout too and not just to the
  // reported rate.
  EXPECT_EQ(spc, 80);
}

TEST_F(NetEqImplTest, WithoutPacketsEveryCallConceals) {
  for (int i = 0; i < 60; ++i) {
    NetEqOutputType type = kOutNormal;
    ASSERT_EQ(Pull(nullptr, &type), 0);
    // After a long run of concealment the type may change to kOutPlcToCng, so both are accepted;
    // the operation underneath stays kOpExpand for all 600 ms.
    EXPECT_TRUE(type == kOutPlc || type == kOutPlcToCng) << "call " << i;
    EXPECT_EQ(neteq_->last_operation(), kOpExpand);
  }
  EXPECT_EQ(neteq_->LastError(), 0);
}

TEST_F(NetEqImplTest, CleanL16StreamIsBitExactAfterAFixedDelay) {
  const std::vector<int16_t> signal = TestSignal(kNeteqImplFs * 3);
  const std::vector<int16_t> output = Stream(signal, 100, 5000);
  // 150 packets with two pulls of 160 samples each give 48000 samples, the length of the signal.
  ASSERT_EQ(output.size(), signal.size());
  // The delay is found on the last second and must hold over all of it.
  const size_t check_from = signal.size() - kNeteqImplFs;
  int delay = -1;
  // Tries delays from 0 to 2560 samples and takes the first at which 200 samples match. That only
  // locates the delay; the loop further down then holds it over the full last second, 16000
  // samples.
  for (int d = 0; d <= 8 * kFrame && delay < 0; ++d) {
    if (std::memcmp(&output[check_from], &signal[check_from - d], 200 * sizeof(int16_t)) == 0) {
      delay = d;
    }
  }
  ASSERT_GE(delay, 0) << "no offset reproduces the input";
  for (size_t i = check_from; i < output.size(); ++i) {
    ASSERT_EQ(output[i], signal[i - delay]) << "sample " << i << " delay " << delay;
  }
  NetEqNetworkStatistics stats;
  neteq_->NetworkStatistics(&stats);
  EXPECT_EQ(stats.loss_rate_q14, 0);
}

TEST_F(NetEqImplTest, DuplicateFrameIsStoredOnce) {
  const std::vector<int16_t> signal = TestSignal(kFrame * 3);
  EXPECT_EQ(Insert(1, 1000, &signal[0], kFrame), 0);
  EXPECT_EQ(Insert(2, 1000 + kFrame, &signal[kFrame], kFrame), 0);
  int before = 0, capacity = 0;
  neteq_->PacketBufferStatistics(&before, &capacity);
  // A duplicate is no error for the sender: the call returns 0 and only the packet count shows
  // that nothing was added.
  EXPECT_EQ(Insert(2, 1000 + kFrame, &signal[kFrame], kFrame), 0);
  int after = 0;
  neteq_->PacketBufferStatistics(&after, &capacity);
  EXPECT_EQ(after, before);
  EXPECT_EQ(capacity, 300);
}

TEST_F(NetEqImplTest, SecondStreamFramesGoToTheLowBitRateList) {
  const std::vector<int16_t> signal = TestSignal(kFrame * 2);
  // Before any main-stream frame: dropped.
  EXPECT_EQ(Insert(1, 1000, &signal[0], kFrame, 0x80 | kL16Wb), 0);
  // The insertion returned 0, so a dropped second-stream frame is seen only by the empty list.
  EXPECT_EQ(neteq_->lbr_stream().NumPacketsInBuffer(), 0);
  EXPECT_EQ(Insert(1, 1000, &signal[0], kFrame), 0);
  EXPECT_EQ(Insert(2, 1000 + kFrame, &signal[kFrame], kFrame, 0x80 | kL16Wb), 0);
  EXPECT_EQ(neteq_->lbr_stream().NumPacketsInBuffer(), 1);
  // The marking bit is removed before storing: 0x80 | 108 arrives as 236 and is kept as 108.
  EXPECT_EQ(neteq_->lbr_stream().NextRtpHeader()->payloadType, kL16Wb);
  EXPECT_EQ(neteq_->packet_buffer().NumPacketsInBuffer(), 1);  // the main-stream frame only
}

TEST_F(NetEqImplTest, SecondStreamFillsAGapOfTheMainStream) {
  const std::vector<int16_t> signal = TestSignal(kFrame * 40);
  std::vector<int16_t> output;
  for (int p = 0; p < 40; ++p) {
    const uint32_t ts = 8000 + static_cast<uint32_t>(p * kFrame);
    // Within each round the main frame goes in first, because a second-stream frame before any
    // main-stream frame is dropped. In round 20 only the copy arrives, with the sequence number
    // and timestamp the main frame would have had.
    if (p != 20) Insert(static_cast<uint16_t>(p), ts, &signal[p * kFrame], kFrame);
    // The second stream carries the same audio.
    Insert(static_cast<uint16_t>(p), ts, &signal[p * kFrame], kFrame, 0x80 | kL16Wb);
    Pull(&output);
    Pull(&output);
  }
  NetEqNetworkStatistics stats;
  neteq_->NetworkStatistics(&stats);
  EXPECT_EQ(stats.loss_rate_q14, 0) << "the gap was filled from the second stream";
  EXPECT_EQ(stats.expand_blocks, 0);
}

TEST_F(NetEqImplTest, StalledSequenceNumbersSwitchToDtxMode) {
  const std::vector<int16_t> signal = TestSignal(kFrame * 40);
  uint32_t ts = 1000;
  EXPECT_EQ(Insert(10, ts, &signal[0], kFrame), 0);
  // The frame before the loop sets the number to compare with, so each insertion here is a repeat.
  // The mode is checked before each one: it is still 0 after 31 repeats and changes with the 32nd.
  for (int i = 0; i < 32; ++i) {
    ts += kFrame;
    EXPECT_EQ(neteq_->dtx_mode(), 0) << i;
    Insert(10, ts, &signal[0], kFrame);
  }
  EXPECT_EQ(neteq_->same_seq_count(), 32);
  EXPECT_EQ(neteq_->dtx_mode(), kDtxModeSilencePackets);
  ts += kFrame;
  Insert(11, ts, &signal[0], kFrame);
  // Leaving the stall takes two advancing frames: the first turns the count from 32 to -32, the
  // second clears it to 0.
  EXPECT_EQ(neteq_->same_seq_count(), -32);
  ts += kFrame;
  Insert(12, ts, &signal[0], kFrame);
  EXPECT_EQ(neteq_->same_seq_count(), 0);
}

TEST_F(NetEqImplTest, StallWatchSurvivesTheSequenceNumberWrap) {
  const std::vector<int16_t> signal = TestSignal(kFrame);
  uint32_t ts = 1000;
  Insert(65534, ts, &signal[0], kFrame);
  ts += kFrame;
  Insert(65535, ts, &signal[0], kFrame);
  // 33 insertions: the first 0 is a new number after 65535 and the other 32 are its repeats, just
  // enough for the switch.
  for (int i = 0; i <= 32; ++i) {
    ts += kFrame;
    Insert(0, ts, &signal[0], kFrame);
  }
  EXPECT_EQ(neteq_->dtx_mode(), kDtxModeSilencePackets)
      << "sequence number 0 after 65535 is newer, so its repeats are counted";
}

TEST_F(NetEqImplTest, FrameBehindThePlayoutPositionReturnsTooLate) {
  const std::vector<int16_t> signal = TestSignal(kFrame * 20);
  Stream(signal, 1, 10000);
  // Lateness is judged by timestamp: sequence number 500 is new, but timestamp 10000 has already
  // been played. The answer 1 differs from -1, which means refused.
  EXPECT_EQ(Insert(500, 10000, &signal[0], kFrame), 1);
  // The last streamed packet had timestamp 10000 + 19 * 320 = 16080, so 16400 is the next one due
  // and is accepted.
  EXPECT_EQ(Insert(21, 10000 + 20 * kFrame, &signal[0], kFrame), 0);
}

TEST_F(NetEqImplTest, SyncPacketAsFirstFrameIsRefused) {
  // A sync packet has no audio of its own and must continue a known stream. It is refused before
  // the first real packet, and further down also when its SSRC differs from the running one.
  EXPECT_EQ(neteq_->InsertSyncPacket(Header(kL16Wb, 1, 1000), 0), -1);
  EXPECT_EQ(neteq_->LastError(), NetEq::kErrSyncPacketNotAccepted);
  const std::vector<int16_t> signal = TestSignal(kFrame);
  Insert(1, 1000, &signal[0], kFrame);
  EXPECT_EQ(neteq_->InsertSyncPacket(Header(kL16Wb, 2, 1000 + kFrame), 0), 0);
  EXPECT_EQ(neteq_->InsertSyncPacket(Header(kL16Wb, 3, 1000 + 2 * kFrame, 0x999), 0), -1);
}

TEST_F(NetEqImplTest, NullPayloadIsRefused) {
  EXPECT_EQ(neteq_->InsertPacket(Header(kL16Wb, 1, 0), nullptr, 10, 0), -1);
  EXPECT_EQ(neteq_->LastError(), NetEq::kErrInvalidPointer);
}

TEST_F(NetEqImplTest, UnknownPayloadTypeIsRefused) {
  const uint8_t payload[4] = {1, 2, 3, 4};
  EXPECT_EQ(neteq_->InsertPacket(Header(77, 1, 0), payload, 4, 0), -1);
  EXPECT_EQ(neteq_->LastError(), NetEq::kErrUnknownPayloadType);
}

TEST_F(NetEqImplTest, RegistrationErrorsAreMapped) {
  // The fixture has already registered kL16Wb, so this repeat is the error case.
  EXPECT_EQ(neteq_->RegisterPayloadType(kDecoderPCM16Bwb, kL16Wb), -1);
  EXPECT_EQ(neteq_->LastError(), NetEq::kErrDecoderExists);
  EXPECT_EQ(neteq_->RemovePayloadType(55), -1);
  EXPECT_EQ(neteq_->LastError(), NetEq::kErrDecoderNotFound);
  EXPECT_EQ(neteq_->RegisterExternalDecoder(nullptr, kDecoderPCM16B, 50), -1);
}

TEST_F(NetEqImplTest, ControlOperationsCheckTheirRanges) {
  EXPECT_FALSE(neteq_->SetMinimumDelay(10000));
  EXPECT_FALSE(neteq_->SetMinimumDelay(-1));
  EXPECT_TRUE(neteq_->SetMinimumDelay(100));
  EXPECT_FALSE(neteq_->SetMaximumDelay(10000));
  EXPECT_FALSE(neteq_->SetPlayoutMode(static_cast<NetEqPlayoutMode>(7)));
  // A refused mode must leave the earlier one in force.
  EXPECT_EQ(neteq_->PlayoutMode(), kPlayOn);
  EXPECT_TRUE(neteq_->SetPlayoutMode(kPlayFax));
  EXPECT_EQ(neteq_->PlayoutMode(), kPlayFax);
  EXPECT_EQ(neteq_->SetTargetDelay(), -2);
  EXPECT_FALSE(neteq_->SetOriginalPackSize(0, 32, 0));
  EXPECT_TRUE(neteq_->SetOriginalPackSize(640, 10, 0));
}

TEST_F(NetEqImplTest, PlayoutTimestampNeedsAPacket) {
  uint32_t ts = 0;
  EXPECT_FALSE(neteq_->GetPlayoutTimestamp(&ts));
  const std::vector<int16_t> signal = TestSignal(kFrame * 4);
  Stream(signal, 1, 7777);
  EXPECT_TRUE(neteq_->GetPlayoutTimestamp(&ts));
  // Strictly newer than the first packet's timestamp, so the position has moved with playout and
  // is not just the starting value.
  EXPECT_TRUE(IsNewerTimestamp(ts, 7777));
  neteq_->FlushBuffers();
  // Flushing forgets the position as well; it is unknown until another packet arrives.
  EXPECT_FALSE(neteq_->GetPlayoutTimestamp(&ts));
}

TEST_F(NetEqImplTest, MaxMinSeqNumberIsClearedByReading) {
  uint32_t last = 0, first = 0;
  EXPECT_EQ(neteq_->GetMaxMinSeqNumber(&last, &first), -1);
  const std::vector<int16_t> signal = TestSignal(kFrame * 4);
  Stream(signal, 40, 1000);
  EXPECT_EQ(neteq_->GetMaxMinSeqNumber(&last, &first), 0);
  EXPECT_EQ(first, 40u);
  EXPECT_EQ(last, 43u);
  EXPECT_EQ(neteq_->GetMaxMinSeqNumber(&last, &first), 0);
  // Reading resets both values to the all-ones marker, yet the call still returns 0; -1 is
  // returned only while no packet has arrived.
  EXPECT_EQ(last, static_cast<uint32_t>(-1));
  EXPECT_EQ(first, static_cast<uint32_t>(-1));
}

TEST_F(NetEqImplTest, MaxDelayInJitterAcrossTheTimestampWrap) {
  const std::vector<int16_t> signal = TestSignal(kFrame * 8);
  // Equals 2^32 - 960, so packets 0 to 2 lie before the wrap and packet 3 has timestamp 0. Packet
  // 7 is 7 * 320 = 2240 ticks after the start, inside the limits checked below.
  const uint32_t start = 0xFFFFFFFFu - 3 * kFrame + 1;
  std::vector<int16_t> out;
  Insert(1, start, &signal[0], kFrame);
  Pull(&out);
  for (int p = 1; p < 8; ++p) Insert(static_cast<uint16_t>(1 + p), start + p * kFrame, &signal[0], kFrame);
  uint32_t delay = 12345;
  EXPECT_EQ(neteq_->GetMaxDelayInJitter(&delay), 0);
  EXPECT_GT(delay, 5u * kFrame);
  EXPECT_LT(delay, 8u * kFrame) << "the newest packet lies past the wrap but is still ahead";
}

TEST_F(NetEqImplTest, FrameNumbersRunOnAcrossTheTimestampWrap) {
  const std::vector<int16_t> signal = TestSignal(kFrame * 12);
  // Equals 2^32 - 1600: packet 5 is the first past the wrap, at timestamp 0.
  const uint32_t start = 0xFFFFFFFFu - 5 * kFrame + 1;
  std::vector<int> frames;
  for (int p = 0; p < 12; ++p) {
    Insert(static_cast<uint16_t>(p), start + static_cast<uint32_t>(p * kFrame), &signal[p * kFrame], kFrame);
    for (int k = 0; k < 2; ++k) {
      Pull();
      int sn = 0;
      uint32_t ts = 0;
      // Skips pulls before anything was decoded and those that report the same frame again, so the
      // list holds only changes.
      if (neteq_->DecodedRtpInfo(&sn, &ts) == 0 && (frames.empty() || frames.back() != sn)) {
        frames.push_back(sn);
      }
    }
  }
  ASSERT_GE(frames.size(), 10u);
  for (size_t i = 1; i < frames.size(); ++i) {
    // Taken modulo 2^16, a step backwards becomes huge (-1 gives 65535), so one upper bound
    // catches jumps in both directions.
    const int step = static_cast<uint16_t>(frames[i] - frames[i - 1]);
    EXPECT_LE(step, 2) << "frame number jumped at index " << i;
  }
}

TEST_F(NetEqImplTest, NewSsrcResynchronises) {
  const std::vector<int16_t> signal = TestSignal(kFrame * 10);
  Stream(signal, 1, 1000);
  // A new source far away in timestamp space.
  std::vector<int16_t> out;
  for (int p = 0; p < 10; ++p) {
    // Sequence number, timestamp and SSRC all jump at once, while the payload type stays the same.
    Insert(static_cast<uint16_t>(900 + p), 50000000u + p * kFrame, &signal[p * kFrame], kFrame,
           kL16Wb, 0xBEEF);
    Pull(&out);
    Pull(&out);
  }
  NetEqNetworkStatistics stats;
  neteq_->NetworkStatistics(&stats);
  EXPECT_EQ(stats.loss_rate_q14, 0) << "the jump to the new source is not counted as loss";
  uint32_t ts = 0;
  ASSERT_TRUE(neteq_->GetPlayoutTimestamp(&ts));
  EXPECT_TRUE(IsNewerTimestamp(ts, 50000000u));
}

TEST_F(NetEqImplTest, RecapControlWhileDisabled) {
  EXPECT_EQ(neteq_->StartRecap(), 1);
  EXPECT_EQ(neteq_->StopRecap(), 1);
  uint8_t buffer[16];
  EXPECT_EQ(neteq_->PullRecapArray(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(neteq_->EnableRecap(), 0);
  const Recap* first = neteq_->recap();
  ASSERT_NE(first, nullptr);
  // Enabling twice succeeds and keeps the existing object, so a pointer taken earlier stays good.
  EXPECT_EQ(neteq_->EnableRecap(), 0);
  EXPECT_EQ(neteq_->recap(), first);
}

TEST_F(NetEqImplTest, ExternalJitterDerivesAMinimumDelay) {
  // A negative jitter is refused and must not enter the smoothed value.
  EXPECT_FALSE(neteq_->SetExternalJitterInfo(-1, false));
  EXPECT_EQ(neteq_->external_jitter_smoothed(), 0);
  neteq_->SetExternalJitterInfo(300, false);
  // 0.2 * 300 + 0.8 * 0
  EXPECT_EQ(neteq_->external_jitter_smoothed(), 60);
  EXPECT_EQ(neteq_->delay_manager().GetDerivedMinimumDelay(), 100);
  for (int i = 0; i < 30; ++i) neteq_->SetExternalJitterInfo(300, false);
  // After 31 updates in all, the smoothed value is 300 * (1 - 0.8^31), about 299.7, so the derived
  // delay must have followed it up from 100.
  EXPECT_GT(neteq_->delay_manager().GetDerivedMinimumDelay(), 250);
}

TEST_F(NetEqImplTest, DecoderFailurePlaysConcealmentAndReportsTheCode) {
  ScriptedDecoder decoder(kDecoderPCM16B, 80, 500);
  decoder.fail = true;
  decoder.error_code = 77;
  // This decoder type runs at 8 kHz and turns the engine to that rate. GetAudio is therefore
  // called directly, as Pull would expect 160 samples per block.
  ASSERT_EQ(neteq_->RegisterExternalDecoder(&decoder, kDecoderPCM16B, 96), 0);
  const uint8_t payload[160] = {0};
  neteq_->InsertPacket(Header(96, 1, 160), payload, sizeof(payload), 0);
  int16_t out[160];
  int spc = 0, channels = 0;
  int ret = 0;
  // Stops at the first failing call, so the error codes read below belong to it and are not
  // replaced by a later call.
  for (int i = 0; i < 4 && ret == 0; ++i) ret = neteq_->GetAudio(160, out, &spc, &channels, nullptr);
  EXPECT_EQ(ret, -1);
  EXPECT_EQ(neteq_->LastError(), NetEq::kErrDecoder);
  EXPECT_EQ(neteq_->LastDecoderError(), 77);
  EXPECT_EQ(spc, 80) << "the block is still produced";
  decoder.error_code = 0;
  neteq_->InsertPacket(Header(96, 2, 320), payload, sizeof(payload), 0);
  ret = 0;
  for (int i = 0; i < 4 && ret == 0; ++i) ret = neteq_->GetAudio(160, out, &spc, &channels, nullptr);
  EXPECT_EQ(neteq_->LastError(), NetEq::kErrOtherDecoder);
  EXPECT_EQ(neteq_->RemovePayloadType(96), 0);
}

TEST_F(NetEqImplTest, OversizedDecodesAreRefusedBeforeTheyOverrun) {
  // Claims 5 ms per packet but writes 120 ms: the second packet of the
  // extraction must not be decoded behind the first.
  ScriptedDecoder decoder(kDecoderPCM16B, static_cast<int>(NetEqImpl::kDecodedBufferPerChannel),
                          100, 40);
  ASSERT_EQ(neteq_->RegisterExternalDecoder(&decoder, kDecoderPCM16B, 96), 0);
  const uint8_t payload[80] = {0};
  // Timestamps 40 apart agree with the claimed 5 ms at 8 kHz, so a 10 ms block of 80 samples asks
  // for two packets.
  for (int p = 0; p < 4; ++p) {
    neteq_->InsertPacket(Header(96, static_cast<uint16_t>(p + 1), 40u * p), payload, sizeof(payload), 0);
  }
  int16_t out[160];
  int spc = 0, channels = 0;
  bool refused = false;
  for (int i = 0; i < 3 && !refused; ++i) {
    refused = neteq_->GetAudio(160, out, &spc, &channels, nullptr) == -1 &&
              neteq_->LastError() == NetEq::kErrDecodedTooMuch;
  }
  EXPECT_TRUE(refused);
  // The first decode fills kDecodedBufferPerChannel; a count of 1 proves that the second packet
  // was turned down before its decoder ran.
  EXPECT_EQ(decoder.decode_calls, 1);
}

TEST_F(NetEqImplTest, AacFramesPassAFiveBlockPreRoll) {
  ScriptedDecoder decoder(kDecoderAacLc, 1024, 1000);
  ASSERT_EQ(neteq_->RegisterExternalDecoder(&decoder, kDecoderAacLc, 75), 0);
  const uint8_t payload[50] = {1};
  std::vector<int16_t> out;
  int16_t block[960];
  int spc = 0, channels = 0;
  for (int p = 0; p < 12; ++p) {
    // An empty frame in the middle still takes its block from the FIFO.
    const int length = p == 7 ? 0 : 50;
    // Timestamps step by 960 and two pulls of 480 samples play 960, so input and playout stay
    // level, though each decode gives 1024 samples.
    ASSERT_EQ(neteq_->InsertPacket(Header(75, static_cast<uint16_t>(p), 960u * p), payload, length, 0), 0);
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(neteq_->GetAudio(960, block, &spc, &channels, nullptr), 0);
      out.insert(out.end(), block, block + spc);
    }
  }
  EXPECT_EQ(neteq_->fs_hz(), 48000);
  // Of the 12 frames, the empty one never reaches the decoder.
  EXPECT_EQ(decoder.decode_calls, 11);
  // The first non-zero sample comes five blocks after the first decoded one.
  size_t first_audio = 0;
  while (first_audio < out.size() && out[first_audio] == 0) ++first_audio;
  ASSERT_LT(first_audio, out.size());
  // Audio starts five blocks after the first decode, give or take the
  // buffering of the first frame.
  EXPECT_GE(first_audio, 5u * 960u);
  EXPECT_LE(first_audio, 5u * 960u + 3u * 960u);
}

TEST_F(NetEqImplTest, AacDecoderFailureIsReportedAndKeepsTheBlockCadence) {
  ScriptedDecoder decoder(kDecoderAacLc, 1024, 1000);
  decoder.error_code = 31;
  ASSERT_EQ(neteq_->RegisterExternalDecoder(&decoder, kDecoderAacLc, 75), 0);
  const uint8_t payload[50] = {1};
  int16_t block[960];
  int spc = 0, channels = 0;
  bool reported = false;
  for (int p = 0; p < 12; ++p) {
    // Set before the insertion, so it covers the decodes of this round's two pulls, whichever
    // buffered frame they take, and is cleared again in the next round.
    decoder.fail = p == 8;
    ASSERT_EQ(neteq_->InsertPacket(Header(75, static_cast<uint16_t>(p), 960u * p), payload, 50, 0), 0);
    for (int k = 0; k < 2; ++k) {
      if (neteq_->GetAudio(960, block, &spc, &channels, nullptr) != 0) {
        reported = true;
        EXPECT_EQ(neteq_->LastError(), NetEq::kErrDecoder);
        EXPECT_EQ(neteq_->LastDecoderError(), 31);
      }
      // Checked on failing calls too: an error must still deliver 10 ms at 48 kHz.
      EXPECT_EQ(spc, 480);
    }
  }
  EXPECT_TRUE(reported);
}

TEST_F(NetEqImplTest, EmptyComfortNoisePayloadBecomesAComfortNoisePacket) {
  ASSERT_EQ(neteq_->RegisterPayloadType(kDecoderCNGwb, 98), 0);
  const std::vector<int16_t> signal = TestSignal(kFrame * 10);
  Stream(signal, 1, 1000);
  const uint8_t dummy = 0;
  // The pointer must be valid because null is refused; the length of 0 makes the frame count as
  // comfort noise. It is sent with the speech payload type but stored under 98, the registered
  // wideband comfort noise type.
  EXPECT_EQ(neteq_->InsertPacket(Header(kL16Wb, 11, 1000 + 10 * kFrame), &dummy, 0, 0), 0);
  ASSERT_NE(neteq_->packet_buffer().NextRtpHeader(), nullptr);
  EXPECT_EQ(neteq_->packet_buffer().NextRtpHeader()->payloadType, 98);
  // 200 ms without further packets must play on without an error.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Pull(), 0) << i;
}

TEST_F(NetEqImplTest, LossIsConcealedAndCounted) {
  const std::vector<int16_t> signal = TestSignal(kFrame * 60);
  std::vector<int16_t> output;
  for (int p = 0; p < 60; ++p) {
    // Drops packets 5, 15, 25, 35, 45 and 55, each a single gap with good packets on both sides.
    if (p % 10 != 5) {
      Insert(static_cast<uint16_t>(p), 3000u + p * kFrame, &signal[p * kFrame], kFrame);
    }
    Pull(&output);
    Pull(&output);
  }
  NetEqNetworkStatistics stats;
  neteq_->NetworkStatistics(&stats);
  EXPECT_GT(stats.loss_rate_q14, 0);
  EXPECT_GT(stats.expand_blocks, 0);
  // 6 of 60 packets lost: about 10 % in Q14.
  EXPECT_NEAR(stats.loss_rate_q14, 1638, 700);
}

// Two consecutive packets whose timestamps lie nearly half the clock apart:
// extraction measures their span from the first packet's timestamp, which
// must stay within the int range instead of wrapping negative (a received
// stream can carry any timestamps).
TEST_F(NetEqImplTest, ExtractionSpanOfPacketsHalfTheClockApartStaysInRange) {
  const std::vector<int16_t> signal = TestSignal(kFrame);
  const int kShort = kFrame / 4;  // 5 ms: two packets are needed for one block
  ASSERT_EQ(Insert(1, 1000, &signal[0], kShort), 0);
  // The distance 0x7FFFFFF0 is 15 below the largest int, so adding even this packet's 80 samples
  // would pass the limit.
  ASSERT_EQ(Insert(2, 1000u + 0x7FFFFFF0u, &signal[kShort], kShort), 0);
  std::vector<int16_t> output;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Pull(&output), 0) << "pull " << i;
  EXPECT_EQ(output.size(), static_cast<size_t>(10 * kNeteqImplFs / 100));
  EXPECT_EQ(neteq_->LastError(), 0);
}

// Telephone events over a quiet L16 stream come out as tones that an
// independent DTMF decoder reads back.
TEST_F(NetEqImplTest, TelephoneEventsPlayAsDtmfTones) {
  int status = 0;
  test::RunCommand("command -v multimon-ng >/dev/null 2>&1 && command -v sox >/dev/null 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "multimon-ng or sox missing";
  ASSERT_EQ(neteq_->RegisterPayloadType(kDecoderAVT, 106), 0);
  const std::vector<int16_t> quiet(kFrame, 0);
  // In telephone events, code 11 stands for the # key.
  const int digits[] = {1, 5, 9, 11};  // "159#"
  std::vector<int16_t> output;
  // Audio and event packets draw from one counter, so the receiver sees consecutive numbers and no
  // loss.
  uint16_t sn = 0;
  const int kPackets = 150;  // 3 s
  for (int p = 0; p < kPackets; ++p) {
    const uint32_t ts = 20000 + static_cast<uint32_t>(p * kFrame);
    Insert(sn++, ts, quiet.data(), kFrame);
    // Each digit: 200 ms of tone from packet 20 + 30 k, updates every 20 ms.
    for (int k = 0; k < 4; ++k) {
      const int start = 20 + 30 * k;
      if (p >= start && p < start + 10) {
        const uint32_t event_ts = 20000 + static_cast<uint32_t>(start * kFrame);
        // The duration counts from the start of the event and grows with each update, from 320 to
        // 3200 ticks. The last is 0x0C80, sent as the bytes 0C and 80.
        const int duration = (p - start + 1) * kFrame;
        // Event code, then end flag with volume, then a 16-bit duration. Only the tenth update
        // sets the end flag 0x80; the volume of 10 means -10 dBm0.
        const uint8_t payload[4] = {static_cast<uint8_t>(digits[k]),
                                    static_cast<uint8_t>((p == start + 9 ? 0x80 : 0) | 10),
                                    static_cast<uint8_t>(duration >> 8),
                                    static_cast<uint8_t>(duration & 0xFF)};
        // Updates carry the event's start timestamp, so later ones report "late".
        ASSERT_GE(neteq_->InsertPacket(Header(106, sn++, event_ts), payload, 4, 0), 0);
      }
    }
    Pull(&output);
    Pull(&output);
  }
  int loud_blocks = 0;
  for (size_t b = 0; b + 160 <= output.size(); b += 160) {
    double e = 0;
    for (size_t i = b; i < b + 160; ++i) e += static_cast<double>(output[i]) * output[i];
    // A mean square of 1e4 is an RMS of 100, which separates tone from the silent stream around
    // it.
    if (e / 160 > 1e4) ++loud_blocks;
  }
  // Four digits of 200 ms: about 80 blocks of tone.
  EXPECT_GT(loud_blocks, 60);
  EXPECT_LT(loud_blocks, 100);
  const std::string raw = test::TempPath(".raw");
  FILE* f = fopen(raw.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(output.data(), 2, output.size(), f);
  fclose(f);
  // The output is resampled to 22050 Hz because multimon-ng expects raw input at that rate.
  const std::string decoded = test::RunCommand(
      "sox -t raw -r 16000 -e signed -b 16 -c 1 '" + raw +
          "' -t raw -r 22050 -e signed -b 16 -c 1 - 2>/dev/null | multimon-ng -q -a DTMF -t raw - 2>/dev/null",
      &status);
  remove(raw.c_str());
  std::string sequence;
  for (size_t pos = decoded.find("DTMF: "); pos != std::string::npos; pos = decoded.find("DTMF: ", pos + 1)) {
    // The marker "DTMF: " is six characters long, so the digit stands at pos + 6.
    sequence += decoded[pos + 6];
  }
  EXPECT_EQ(sequence, "159#") << decoded;
}

}  // namespace
}  // namespace KovraRTC
