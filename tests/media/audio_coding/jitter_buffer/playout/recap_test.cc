// Recap: the time-scale compressor, the store and its replay with the beep,
// and the low-bit-rate stream.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/audio_coding/jitter_buffer/decoders/decoder_database.h"
#include "media/audio_coding/jitter_buffer/buffers/lbr_stream.h"
#include "media/audio_coding/jitter_buffer/playout/recap.h"
#include "media/audio_coding/jitter_buffer/playout/recap_acceleration.h"
#include "media/codecs/pcm16b/pcm16b.h"
#include "tests/media/audio_coding/jitter_buffer/playout_test_util.h"

namespace KovraRTC {
namespace {

using test::MakePacket;

// A 140 Hz tone with its fifth harmonic, so the sum repeats every 1/140 s and gives the compressor
// a clear period to overlap on. The peak cannot exceed 12000 + 5000 = 17000, which fits 16 bits.
std::vector<int16_t> Loud(size_t n, int fs) {
  std::vector<int16_t> x(n);
  for (size_t i = 0; i < n; ++i)
    x[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 140.0 * i / fs) +
                                5000 * std::sin(2 * M_PI * 700.0 * i / fs));
  return x;
}

// Uniform noise at about -50 dBFS.
std::vector<int16_t> Quiet(size_t n) {
  std::vector<int16_t> x(n);
  uint32_t seed = 17;
  for (int16_t& s : x) {
    // The unsigned arithmetic wraps by definition, and the fixed seed gives the same noise on
    // every run.
    seed = seed * 1103515245u + 12345u;
    // The remainder lies in 0 to 356, so samples run from -178 to 178. Their RMS is about 178 /
    // sqrt(3) = 103.
    s = static_cast<int16_t>(static_cast<int>((seed >> 16) % 357) - 178);
  }
  return x;
}

TEST(RecapAccelerationTest, ParametersAndCyclesByLoudness) {
  RecapAcceleration compressor;
  // A base length of 120 at rate 0.8 consumes 300 samples and emits 240 per cycle. A cycle needs
  // 300 + 120 = 420 samples at hand, because it looks one base length past what it consumes.
  compressor.RECAP_ParasCalculation(120, 0.8f);
  EXPECT_EQ(compressor.advance(), 300);
  EXPECT_EQ(compressor.emit(), 240);
  EXPECT_EQ(compressor.needed(), 420);

  // Loud input keeps the requested rate, 480 / 600 = 0.8. Quiet input is squeezed twice as hard,
  // 80 / 200 = 0.4.
  struct Case {
    bool loud;
    int consumed;
    int emitted;
  } cases[] = {{true, 600, 480}, {false, 200, 80}};
  for (const Case& c : cases) {
    RecapAcceleration r;
    r.RECAP_ParasCalculation(240, 0.8f);  // 16 kHz
    const std::vector<int16_t> x = c.loud ? Loud(3000, 16000) : Quiet(3000);
    std::vector<int16_t> out(RecapAcceleration::kMaxEmit);
    int written = 0;
    // Fewer than needed: nothing written.
    EXPECT_FALSE(r.RECAP_Process(x.data(), r.needed() - 1, out.data(), &written));
    EXPECT_EQ(written, 0);
    // The samples from the short call were kept in the buffer, so the input continues at the next
    // one instead of starting again.
    EXPECT_TRUE(r.RECAP_Process(&x[r.needed() - 1], 1500, out.data(), &written));  // first cycle
    // Later cycles settle on the rate of the input's loudness.
    for (int cycle = 0; cycle < 2; ++cycle) {
      const int before = r.buffered();
      // The return value tells whether another cycle can run on what is buffered. The last
      // possible cycle returns false but still writes output, so either sign of progress is
      // accepted.
      ASSERT_TRUE(r.RECAP_Process(nullptr, 0, out.data(), &written) || written > 0);
      // The first of these cycles may still be adapting, so only the second is measured.
      if (cycle == 1) {
        EXPECT_EQ(before - r.buffered(), c.consumed) << c.loud;
        EXPECT_EQ(written, c.emitted) << c.loud;
      }
    }
  }
}

TEST(RecapAccelerationTest, RefusesInputThatDoesNotFitAndHandles48kHz) {
  RecapAcceleration r;
  r.RECAP_ParasCalculation(720, 0.8f);  // 48 kHz: overlaps up to 1077 searched
  const std::vector<int16_t> x = Loud(RecapAcceleration::kBufferSize + 1, 48000);
  std::vector<int16_t> out(RecapAcceleration::kMaxEmit);
  int written = 0;
  // Input one sample larger than the buffer is refused as a whole: written becomes -1 and no part
  // of it is stored.
  EXPECT_FALSE(r.RECAP_Process(x.data(), RecapAcceleration::kBufferSize + 1, out.data(), &written));
  EXPECT_EQ(written, -1);
  EXPECT_EQ(r.buffered(), 0);
  int total_in = 0, total_out = 0;
  while (total_in < 48000) {
    // At most 20 ms per call, and no more than fits, so this loop does not run into the refusal
    // above.
    const int piece = std::min(r.FreeSpace(), 960);
    bool more = r.RECAP_Process(x.data(), piece, out.data(), &written);
    total_in += piece;
    total_out += written;
    // Runs the remaining cycles without new input. Without this the buffer would fill up and leave
    // no free space for the next piece.
    while (more) {
      more = r.RECAP_Process(nullptr, 0, out.data(), &written);
      total_out += written;
    }
  }
  // Some input stays in the buffer at the end and never reaches the output, hence the tolerance.
  EXPECT_NEAR(static_cast<double>(total_out) / total_in, 0.8, 0.05);
}

NetEqDecoder L16(int fs) {
  switch (fs) {
    case 8000: return kDecoderPCM16B;
    case 16000: return kDecoderPCM16Bwb;
    case 32000: return kDecoderPCM16Bswb32kHz;
    default: return kDecoderPCM16Bswb48kHz;
  }
}

// Two bytes per sample. The length is narrowed to 16 bits, so n must stay at or below 32767; the
// largest frame used here is 5760 samples.
std::vector<uint8_t> EncodeL16(const int16_t* x, size_t n) {
  std::vector<uint8_t> payload(2 * n);
  KovraRtcPcm16b_Encode(x, static_cast<int16_t>(n), payload.data());
  return payload;
}

// The SSRC is the same in each header, so all packets belong to one stream.
KovraRtcRTPHeader RecapHeader(uint8_t pt, uint16_t seq, uint32_t ts) {
  KovraRtcRTPHeader h;
  h.marker_bit = false;
  h.payload_type = pt;
  h.sequence_number = seq;
  h.timestamp = ts;
  h.ssrc = 0x1234;
  h.channels = 1;
  return h;
}

// A store with every L16 rate registered (payload types 100..103).
struct RecapRig {
  // The frame length is in samples per channel: 48000 / 1000 * 120 = 5760 for the longest frames
  // used here.
  explicit RecapRig(int rate, int frame_ms = 20) : fs(rate), frame(rate / 1000 * frame_ms) {
    // Only types 100, L16 at the rig's own rate, and 127, RED, are registered. Tests below use 101
    // and 55 as types that the database does not know.
    EXPECT_EQ(db.RegisterPayload(100, L16(rate)), 0);
    EXPECT_EQ(db.RegisterPayload(127, kDecoderRED), 0);
    // The payload types go into the database before the recap is built on it. The frame length set
    // next has to match the packets that Store makes.
    recap.reset(new Recap(rate, 250, 4, db));
    recap->SetDecoderFrameLength(frame);
  }
  // Stores signal as packets from first_ts on; returns the timestamp after.
  uint32_t Store(const std::vector<int16_t>& signal, uint32_t first_ts) {
    uint32_t ts = first_ts;
    // Only whole frames are stored; a shorter remainder at the end of the signal is left out.
    for (size_t pos = 0; pos + static_cast<size_t>(frame) <= signal.size(); pos += frame) {
      const std::vector<uint8_t> payload = EncodeL16(&signal[pos], static_cast<size_t>(frame));
      EXPECT_EQ(recap->InsertPacket(RecapHeader(100, seq++, ts), payload.data(),
                                    static_cast<int>(payload.size()), 0),
                0);
      // Timestamps advance by the samples in a frame and wrap modulo 2^32, which the wrap test
      // relies on.
      ts += static_cast<uint32_t>(frame);
    }
    return ts;
  }
  // Replays to the end; returns the output.
  std::vector<int16_t> Replay(uint32_t playout_ts) {
    // The playout timestamp marks where the replay has caught up, so it is set before starting.
    // Passing the value returned by Store replays everything stored.
    recap->SetNetEqPlayTimeStamp(playout_ts);
    EXPECT_EQ(recap->StartRecap(), 0);
    std::vector<int16_t> out;
    const size_t block = static_cast<size_t>(fs / 100);
    // The guard ends the loop after 2000 blocks, or 20 s of output, so a replay that never
    // finishes fails a test instead of hanging it.
    for (int guard = 0; guard < 2000 && recap->active(); ++guard) {
      std::vector<int16_t> live(block, 0);
      int per_channel = 0, channels = 0;
      EXPECT_EQ(recap->GetAudio(live.size(), live.data(), &per_channel, &channels), 0);
      // The call that finds the replay finished writes no audio, so its block must not be added to
      // the output.
      if (!recap->active()) break;
      EXPECT_EQ(per_channel, static_cast<int>(block));
      EXPECT_EQ(channels, 1);
      out.insert(out.end(), live.begin(), live.end());
    }
    return out;
  }
  int fs;
  int frame;
  uint16_t seq = 1;
  DecoderDatabase db;
  // Declared after db, so the recap is destroyed before the database it was built with.
  std::unique_ptr<Recap> recap;
};

class RecapReplayTest : public ::testing::TestWithParam<int> {};

TEST_P(RecapReplayTest, LoudSpeechAtFourFifthsAndQuietNoiseAtTwoFifths) {
  const int fs = GetParam();
  // The loud case is the synthetic vowel, four times over.
  std::vector<int16_t> vowel;
  if (!test::PlayoutFixtureDir().empty()) {
    const std::vector<int16_t> one = test::Fixture("vowel_" + std::to_string(fs) + ".raw");
    for (int i = 0; i < 4; ++i) vowel.insert(vowel.end(), one.begin(), one.end());
  }
  // Without fixtures, or with one of the wrong length, the two-tone signal takes over, so this
  // test runs at every rate without being skipped.
  if (vowel.size() != static_cast<size_t>(4 * fs)) vowel = Loud(static_cast<size_t>(4 * fs), fs);
  struct Case {
    const char* name;
    std::vector<int16_t> signal;
    double ratio;
  } cases[] = {{"loud", vowel, 0.8},
               {"quiet", Quiet(static_cast<size_t>(4 * fs)), 0.4}};
  for (const Case& c : cases) {
    // A new rig for each signal, so neither packets nor compressor state carry over from one to
    // the other.
    RecapRig rig(fs);
    const uint32_t end = rig.Store(c.signal, 1000);
    const std::vector<int16_t> out = rig.Replay(end);
    // The tolerance is 2 % of the ratio itself: 0.784 to 0.816 for loud input and 0.392 to 0.408
    // for quiet.
    EXPECT_NEAR(static_cast<double>(out.size()) / c.signal.size(), c.ratio, 0.02 * c.ratio)
        << c.name;
  }
}

TEST_P(RecapReplayTest, BeepSpansTheFirst200MsAndNothingAfter) {
  const int fs = GetParam();
  RecapRig rig(fs);
  // The stored audio is all zeros, so any sample in the replay other than zero comes from the
  // beep.
  const uint32_t end = rig.Store(std::vector<int16_t>(static_cast<size_t>(fs), 0), 5000);
  const std::vector<int16_t> out = rig.Replay(end);
  ASSERT_GT(out.size(), static_cast<size_t>(fs / 4));
  // If the replay held no beep, first would stay at the output's length and fail the 5 ms check
  // below.
  size_t first = out.size(), last = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] != 0) {
      first = std::min(first, i);
      last = i;
    }
  }
  const double ms = 1000.0 / fs;
  EXPECT_LT(first * ms, 5.0);
  EXPECT_NEAR((last + 1) * ms, 200.0, 5.0) << fs;
  EXPECT_GT(test::Rms(out.data(), static_cast<size_t>(fs / 10)), 3000.0) << "the beep is heard";
}

TEST_P(RecapReplayTest, ReplaysAcrossTheTimestampWrap) {
  const int fs = GetParam();
  RecapRig rig(fs);
  // At 8 kHz this is 2^32 - 8000. The first 50 packets lie before the wrap and the other 100 after
  // it.
  const uint32_t start = 0u - static_cast<uint32_t>(fs);  // wraps after 1 s
  const std::vector<int16_t> signal = Loud(static_cast<size_t>(3 * fs), fs);
  const uint32_t end = rig.Store(signal, start);
  // 3 s in 20 ms packets make 150. A plain numeric comparison of timestamps would see the packets
  // after the wrap as the oldest and could discard them.
  ASSERT_EQ(rig.recap->NumPacketsStored(), 150);
  const std::vector<int16_t> out = rig.Replay(end);
  EXPECT_NEAR(static_cast<double>(out.size()) / signal.size(), 0.8, 0.02 * 0.8);
}

INSTANTIATE_TEST_SUITE_P(Rates, RecapReplayTest, ::testing::Values(8000, 16000, 32000, 48000));

// Each packet holds 5760 samples, six times a 20 ms frame, and 3 s make just 25 of them. The
// output must still come in 10 ms blocks at the same ratio.
TEST(RecapTest, HundredTwentyMillisecondFramesAt48kHz) {
  RecapRig rig(48000, 120);
  const std::vector<int16_t> signal = Loud(48000 * 3, 48000);
  const uint32_t end = rig.Store(signal, 0);
  const std::vector<int16_t> out = rig.Replay(end);
  EXPECT_NEAR(static_cast<double>(out.size()) / signal.size(), 0.8, 0.02 * 0.8);
}

// Builds a RED payload (RFC 2198): first the headers, then the block data in the same order. The
// list must not be empty, since its last entry is taken as the primary.
std::vector<uint8_t> Red(const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& blocks) {
  // Every block but the last is redundant, 160 timestamps earlier per step.
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < blocks.size(); ++i) {
    // With two redundant blocks the offsets are 320 and then 160, the oldest first.
    const uint32_t offset = static_cast<uint32_t>(160 * (blocks.size() - 1 - i));
    const size_t len = blocks[i].second.size();
    // The top bit says that another header follows. The offset takes 14 bits and the length 10, so
    // a block must stay below 1024 bytes. An offset of 160 with 640 bytes gives the three bytes
    // 0x02, 0x82 and 0x80.
    out.push_back(static_cast<uint8_t>(0x80 | blocks[i].first));
    out.push_back(static_cast<uint8_t>(offset >> 6));
    out.push_back(static_cast<uint8_t>(((offset & 0x3F) << 2) | (len >> 8)));
    out.push_back(static_cast<uint8_t>(len & 0xFF));
  }
  // The primary's header is a single byte with the top bit clear. It has no length, so its data is
  // whatever remains after the redundant blocks.
  out.push_back(blocks.back().first);
  for (const auto& b : blocks) out.insert(out.end(), b.second.begin(), b.second.end());
  return out;
}

TEST(RecapTest, RedStoresThePrimaryWithItsOwnTypeAndDropsMalformedPayloads) {
  for (size_t redundant : {1u, 2u}) {
    RecapRig rig(16000);
    // The two levels differ in size and sign, so a redundant block reaching the output would show
    // at once.
    const std::vector<int16_t> primary(320, 1000), other(320, -3000);
    const std::vector<uint8_t> p = EncodeL16(primary.data(), primary.size());
    const std::vector<uint8_t> o = EncodeL16(other.data(), other.size());
    uint32_t ts = 0;
    for (int i = 0; i < 50; ++i, ts += 320) {
      std::vector<std::pair<uint8_t, std::vector<uint8_t>>> blocks;
      for (size_t r = 0; r < redundant; ++r) blocks.push_back({101, o});  // 101: unregistered
      blocks.push_back({100, p});
      const std::vector<uint8_t> red = Red(blocks);
      // The RTP header carries type 127, but the packet must be stored as type 100, or the replay
      // could not decode it as L16.
      ASSERT_EQ(rig.recap->InsertPacket(RecapHeader(127, static_cast<uint16_t>(i), ts), red.data(),
                                        static_cast<int>(red.size()), 0),
                0);
    }
    ASSERT_EQ(rig.recap->NumPacketsStored(), 50);
    const std::vector<int16_t> out = rig.Replay(ts);
    // Makes sure there are samples left to check: the loop below starts at 3400, or 212.5 ms, just
    // past the 200 ms beep.
    ASSERT_GT(out.size(), 6400u);
    // After the beep the replay is the primary's level, never the others'.
    for (size_t i = 3400; i < out.size(); ++i) ASSERT_NEAR(out[i], 1000, 3) << i;
  }
  RecapRig rig(16000);
  // In the first entry the top bit promises a four-byte header, but only one byte is there. In the
  // second, a 200-byte block is announced with two bytes of data. In the third, the low two bits
  // of 0x83 and the byte 0xFF make 3 * 256 + 255 = 1023.
  const std::vector<std::vector<uint8_t>> malformed = {
      {0x80 | 100},                          // header cut short
      {0x80 | 100, 0, 0, 200, 100, 1, 2},    // block length beyond the payload
      {0x80 | 100, 0x02, 0x83, 0xFF, 100},   // the same, 1023 bytes
  };
  for (const auto& m : malformed) {
    EXPECT_EQ(rig.recap->InsertPacket(RecapHeader(127, 1, 0), m.data(), static_cast<int>(m.size()), 0),
              -1);
  }
  // A payload that fails to parse must leave nothing behind, not even the blocks before the error.
  EXPECT_EQ(rig.recap->NumPacketsStored(), 0);
  EXPECT_EQ(rig.recap->InsertPacket(RecapHeader(100, 1, 0), nullptr, 10, 0), -1);
}

TEST(RecapTest, StartStopWindowMapAndOutputLimits) {
  RecapRig rig(16000);
  // The value 77 is a marker: it must still be there after each call that is supposed to leave the
  // live audio alone.
  std::vector<int16_t> live(160, 77);
  int per_channel = -1, channels = -1;
  // Nothing stored: idle, nothing written.
  EXPECT_EQ(rig.recap->StartRecap(), 0);
  EXPECT_FALSE(rig.recap->active());
  EXPECT_EQ(rig.recap->GetAudio(live.size(), live.data(), &per_channel, &channels), 0);
  EXPECT_EQ(live[0], 77);

  // A packet 64000 timestamps newer drops everything older than T.
  const uint32_t T = 100000;
  // 50 packets, 320 timestamps apart, from T - 8000 to T + 7680. The 25 before T are the ones the
  // window drops below.
  const uint32_t end = rig.Store(Loud(16000, 16000), T - 8000);
  EXPECT_EQ(rig.recap->NumPacketsStored(), 50);
  const std::vector<uint8_t> payload = EncodeL16(live.data(), 160);
  rig.recap->InsertPacket(RecapHeader(100, 900, T + 64000), payload.data(), 320, 0);
  // The window of 64000 timestamps is 4 s at 16 kHz. A packet exactly that much older than the
  // newest is still kept, so T itself survives.
  EXPECT_EQ(rig.recap->NumPacketsStored(), 26);  // T .. T + 7680 and the new one
  rig.recap->InsertPacket(RecapHeader(100, 901, T - 320), payload.data(), 320, 0);
  EXPECT_EQ(rig.recap->NumPacketsStored(), 26) << "older than the window";

  uint8_t map[300];
  // The map has one entry per 20 ms of the 4 s window, 200 in all. An array one entry short is
  // refused with 0.
  EXPECT_EQ(rig.recap->FullRecapArray(map, 199), 0);
  ASSERT_EQ(rig.recap->FullRecapArray(map, sizeof(map)), 200);
  int held = 0;
  for (int i = 0; i < 200; ++i) held += map[i];
  // T and T + 64000 are 4 s apart and share a slot of the circular map.
  EXPECT_EQ(held, 25);

  // 10 ms do not fit: -1 and nothing written.
  rig.recap->SetNetEqPlayTimeStamp(T + 70000);
  ASSERT_EQ(rig.recap->StartRecap(), 0);
  ASSERT_TRUE(rig.recap->active());
  // One sample less than a 10 ms block at 16 kHz.
  std::vector<int16_t> small(159, 5);
  EXPECT_EQ(rig.recap->GetAudio(small.size(), small.data(), &per_channel, &channels), -1);
  for (int16_t s : small) ASSERT_EQ(s, 5);
  // Caught up: the first stored packet is at or after the playout point.
  rig.recap->SetNetEqPlayTimeStamp(T);
  EXPECT_EQ(rig.recap->GetAudio(live.size(), live.data(), &per_channel, &channels), 0);
  EXPECT_FALSE(rig.recap->active());
  EXPECT_EQ(live[0], 77);
  (void)end;
  // Stopping with true also empties the store.
  EXPECT_EQ(rig.recap->StopRecap(true), 0);
  EXPECT_EQ(rig.recap->NumPacketsStored(), 0);
}

TEST(RecapTest, DecodeFailureEndsTheReplay) {
  RecapRig rig(16000);
  const std::vector<int16_t> x(320, 100);
  const std::vector<uint8_t> payload = EncodeL16(x.data(), x.size());
  for (uint32_t i = 0; i < 5; ++i)
    rig.recap->InsertPacket(RecapHeader(55, static_cast<uint16_t>(i), i * 320), payload.data(), 640, 0);
  // Type 55 is not registered, but the packets are stored all the same. The failure appears only
  // when the replay tries to decode the first of them.
  rig.recap->SetNetEqPlayTimeStamp(5 * 320);
  rig.recap->StartRecap();
  std::vector<int16_t> live(160, 9);
  int per_channel = 0, channels = 0;
  // The error ends the replay and leaves the live block untouched, so the next call starts from an
  // idle recap.
  EXPECT_EQ(rig.recap->GetAudio(live.size(), live.data(), &per_channel, &channels), -1);
  EXPECT_FALSE(rig.recap->active());
  EXPECT_EQ(live[0], 9);
}

TEST(LbrStreamTest, InsertionCodesOrderAndDiscarding) {
  LbrStream stream(LbrStream::kDefaultCapacity);
  EXPECT_EQ(stream.InsertPacket(nullptr), LbrStream::kInvalidPacket);
  Packet* empty = new Packet;
  EXPECT_EQ(stream.InsertPacket(empty), LbrStream::kInvalidPacket);
  // The packets arrive out of order, and the stream sorts them by timestamp rather than by
  // sequence number or arrival.
  EXPECT_EQ(stream.InsertPacket(MakePacket(100, 2, 320)), LbrStream::kOK);
  EXPECT_EQ(stream.InsertPacket(MakePacket(100, 1, 0)), LbrStream::kOK);
  EXPECT_EQ(stream.InsertPacket(MakePacket(100, 9, 320)), LbrStream::kOK);  // same timestamp
  // The third packet repeated timestamp 320. It was accepted with kOK but not kept as a second
  // entry.
  EXPECT_EQ(stream.NumPacketsInBuffer(), 2);
  ASSERT_NE(stream.NextRtpHeader(), nullptr);
  EXPECT_EQ(stream.NextRtpHeader()->timestamp, 0u);
  int discarded = -1;
  // The caller owns the packet it takes out, so it goes straight into a unique_ptr.
  std::unique_ptr<Packet> first(stream.GetNextPacket(&discarded));
  EXPECT_EQ(first->header.timestamp, 0u);
  EXPECT_EQ(discarded, 0);
  stream.IncrementWaitingTimes(3);
  // The limit is one past the remaining timestamp of 320, so that packet counts as old and is
  // dropped.
  stream.DiscardOldPackets(321);
  EXPECT_TRUE(stream.Empty());
  EXPECT_EQ(stream.DiscardNextPacket(), LbrStream::kBufferEmpty);

  // Across the wrap, and a full stream starts over.
  LbrStream small(3);
  EXPECT_EQ(small.InsertPacket(MakePacket(100, 1, 0xFFFFFF00u)), LbrStream::kOK);
  EXPECT_EQ(small.InsertPacket(MakePacket(100, 3, 0x40)), LbrStream::kOK);
  EXPECT_EQ(small.InsertPacket(MakePacket(100, 2, 0xFFFFFFA0u)), LbrStream::kOK);
  // Numerically 0x40 is the smallest, but it lies just after the wrap. 0xFFFFFF00 is the oldest
  // and must come first.
  EXPECT_EQ(small.NextRtpHeader()->timestamp, 0xFFFFFF00u);
  // Seen from 0x10, the two packets before the wrap are 272 and 112 timestamps old and go. 0x40
  // lies ahead and stays.
  small.DiscardOldPackets(0x10);
  ASSERT_EQ(small.NumPacketsInBuffer(), 1);
  EXPECT_EQ(small.NextRtpHeader()->timestamp, 0x40u);
  PacketList list;
  list.push_back(MakePacket(100, 4, 0x80));
  list.push_back(MakePacket(100, 5, 0xC0));
  list.push_back(MakePacket(100, 6, 0x100));
  // One packet is held, and two more from the list fill the capacity of 3. The third finds the
  // stream full, so everything is flushed and only that packet remains.
  EXPECT_EQ(small.InsertPacketList(&list), LbrStream::kFlushed);
  EXPECT_EQ(small.NumPacketsInBuffer(), 1);
  PacketList bad;
  // The invalid packet comes first, so the insertion stops before the valid one. The list must
  // still come back empty, with no packet left for the caller to free.
  bad.push_back(new Packet);
  bad.push_back(MakePacket(100, 7, 0x140));
  EXPECT_EQ(small.InsertPacketList(&bad), LbrStream::kInvalidPacket);
  EXPECT_TRUE(bad.empty());
}

}  // namespace
}  // namespace KovraRTC
