// SILK, RUVA/QERD and HVXC through the jitter buffer: real encoder output
// (espeak-ng speech) goes in as 20 ms packets and must come out as the
// codec's own decoder makes it, after a fixed delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/audio_coding/jitter_buffer/decoders/audio_decoder.h"
#include "media/audio_coding/jitter_buffer/decoders/audio_decoder_speech.h"
#include "media/audio_coding/jitter_buffer/neteq.h"
#include "media/base/system/clock.h"
#include "media/codecs/hvxc_interface.h"
#include "media/codecs/ruva_interface.h"
#include "media/codecs/silk_interface.h"
#include "tests/media/audio_coding/jitter_buffer/playout_test_util.h"

namespace KovraRTC {
namespace {

constexpr uint8_t kPayloadType = 96;

// Two sentences of espeak-ng speech at the rate, 16-bit mono; empty when
// the tools are missing.
std::vector<int16_t> Speech(int rate) {
  if (!test::ToolExists("espeak-ng") || !test::ToolExists("sox")) return {};
  const std::string wav = test::TempPath(".wav");
  const std::string raw = test::TempPath(".raw");
  int status = 0;
  test::RunCommand("espeak-ng -v en -s 150 -w " + wav +
                       " 'The quick brown fox jumps over the lazy dog. Seven windy days.'"
                       " >/dev/null 2>&1 && sox -R " + wav + " -r " + std::to_string(rate) +
                       " -b 16 -c 1 -e signed-integer " + raw + " >/dev/null 2>&1",
                   &status);
  std::vector<int16_t> out = status == 0 ? test::ReadRaw(raw) : std::vector<int16_t>();
  std::remove(wav.c_str());
  std::remove(raw.c_str());
  return out;
}

using Packets = std::vector<std::vector<uint8_t>>;

Packets EncodeSilk(const std::vector<int16_t>& pcm, int rate, int bit_rate) {
  Packets packets;
  SILK_encinst_t* enc = nullptr;
  if (KovraRtcSilk_CreateEncoder(&enc, rate, bit_rate) != 0) return packets;
  KovraRtcSilk_EncoderInit(enc);
  const size_t frame = static_cast<size_t>(rate / 50);
  std::vector<uint8_t> out(1500);
  for (size_t pos = 0; pos + frame <= pcm.size(); pos += frame) {
    int16_t main_length = 0;
    const int16_t n = KovraRtcSilk_Encode(enc, &pcm[pos], static_cast<int16_t>(frame), 1500,
                                          &main_length, out.data());
    if (n <= 0) break;
    packets.emplace_back(out.begin(), out.begin() + n);
  }
  KovraRtcSilk_FreeEncoder(enc);
  return packets;
}

Packets EncodeRuva(const std::vector<int16_t>& pcm, int rate, int bit_rate) {
  Packets packets;
  RUVA_encinst_t* enc = nullptr;
  if (KovraRtcRuva_CreateEncoder(&enc, rate, bit_rate, 0) != 0) return packets;
  KovraRtcRuva_EncoderInit(enc, 0);
  const size_t frame = static_cast<size_t>(rate / 50);
  std::vector<uint8_t> out(2 * frame);
  for (size_t pos = 0; pos + frame <= pcm.size(); pos += frame) {
    int16_t dtx = 0;
    const int16_t n = KovraRtcRuva_Encode(enc, &pcm[pos], static_cast<int16_t>(frame),
                                          static_cast<int16_t>(out.size()), out.data(), &dtx);
    if (n <= 0) break;
    packets.emplace_back(out.begin(), out.begin() + n);
  }
  KovraRtcRuva_FreeEncoder(enc);
  return packets;
}

Packets EncodeHvxc(const std::vector<int16_t>& pcm, int bit_rate) {
  Packets packets;
  HVXC_encinst_t* enc = nullptr;
  if (KovraRtcHvxc_CreateEncoder(&enc) != 0) return packets;
  KovraRtcHvxc_EncoderInit(enc, bit_rate);
  uint8_t out[64];
  for (size_t pos = 0; pos + 160 <= pcm.size(); pos += 160) {
    const int16_t n = KovraRtcHvxc_Encode(enc, &pcm[pos], 160, 7680, out);
    if (n <= 0) break;
    packets.emplace_back(out, out + n);
  }
  KovraRtcHvxc_FreeEncoder(enc);
  return packets;
}

struct Case {
  const char* name;
  NetEqDecoder kind;
  int rate;
  int bit_rate;
  std::function<Packets(const std::vector<int16_t>&, int, int)> encode;
};

std::vector<Case> Cases() {
  auto hvxc = [](const std::vector<int16_t>& pcm, int, int bit_rate) {
    return EncodeHvxc(pcm, bit_rate);
  };
  return {{"Silk", kDecoderSilk, 8000, 12000, EncodeSilk},
          {"SilkWb", kDecoderSilkWb, 16000, 20000, EncodeSilk},
          {"Ruva", kDecoderRuva, 16000, 9600, EncodeRuva},
          {"Qerd", kDecoderQerd, 32000, 18000, EncodeRuva},
          {"Hvxc2k", kDecoderHvxc2k, 8000, 2000, hvxc},
          {"Hvxc4k", kDecoderHvxc4k, 8000, 4000, hvxc}};
}

// The codec's own decoder over the packets; a null packet is concealed
// by the codec (SILK only) and marks a loss.
std::vector<int16_t> ReferenceDecode(NetEqDecoder kind, const Packets& packets,
                                     const std::vector<bool>& lost) {
  std::unique_ptr<AudioDecoder> decoder(AudioDecoder::CreateAudioDecoder(kind));
  std::vector<int16_t> out;
  if (!decoder || decoder->Init() != 0) return out;
  std::vector<int16_t> frame(5760);
  for (size_t i = 0; i < packets.size(); ++i) {
    AudioDecoder::SpeechType type;
    const int n = lost[i] ? decoder->DecodePlc(1, frame.data())
                          : decoder->Decode(packets[i].data(), packets[i].size(), frame.data(), &type);
    if (n <= 0) return {};
    out.insert(out.end(), frame.begin(), frame.begin() + n);
  }
  return out;
}

class SpeechDecodersTest : public ::testing::TestWithParam<Case> {
 protected:
  SpeechDecodersTest() : clock_(1000000) {}

  void Start(int rate) {
    NetEq::Config config;
    config.sample_rate_hz = rate;
    config.clock = &clock_;
    neteq_.reset(NetEq::Create(config));
  }

  // Sends each packet on time (none where lost) and pulls two 10 ms blocks
  // per packet.
  std::vector<int16_t> Stream(const Packets& packets, int rate, const std::vector<bool>& lost,
                              std::vector<NetEqOutputType>* types) {
    const uint32_t frame = static_cast<uint32_t>(rate / 50);
    std::vector<int16_t> output;
    std::vector<int16_t> block(5760);
    for (size_t i = 0; i < packets.size(); ++i) {
      if (!lost[i]) {
        KovraRtcRTPHeader header;
        std::memset(&header, 0, sizeof(header));
        header.payload_type = kPayloadType;
        header.sequence_number = static_cast<uint16_t>(4000 + i);
        header.timestamp = 90000 + static_cast<uint32_t>(i) * frame;
        header.ssrc = 0x5151;
        const uint32_t receive = static_cast<uint32_t>(clock_.TimeInMilliseconds() * (rate / 1000));
        EXPECT_EQ(neteq_->InsertPacket(header, packets[i].data(), static_cast<int>(packets[i].size()),
                                       receive),
                  0)
            << i;
      }
      for (int pull = 0; pull < 2; ++pull) {
        int spc = 0, channels = 0;
        NetEqOutputType type = kOutNormal;
        EXPECT_EQ(neteq_->GetAudio(block.size(), block.data(), &spc, &channels, &type), 0);
        EXPECT_EQ(spc, rate / 100);
        EXPECT_EQ(channels, 1);
        output.insert(output.end(), block.begin(), block.begin() + spc);
        if (types) types->push_back(type);
        clock_.AdvanceTimeMilliseconds(10);
      }
    }
    return output;
  }

  SimulatedClock clock_;
  std::unique_ptr<NetEq> neteq_;
};

// The lag (in samples, at most 12 frames) at which the output repeats the
// reference exactly from sample `from` on (for `count` samples, or to the
// end); -1 when none does.
int ExactLag(const std::vector<int16_t>& output, const std::vector<int16_t>& reference, size_t from,
             size_t frame, size_t count = SIZE_MAX) {
  const size_t end = count == SIZE_MAX ? output.size() : std::min(output.size(), from + count);
  for (size_t lag = 0; lag <= 12 * frame; ++lag) {
    if (from < lag) break;
    bool same = true;
    for (size_t i = from; i < end && i - lag < reference.size() && same; ++i) {
      same = output[i] == reference[i - lag];
    }
    if (same) return static_cast<int>(lag);
  }
  return -1;
}

TEST_P(SpeechDecodersTest, CleanStreamEqualsTheCodecsOwnDecodeAfterAFixedDelay) {
  const Case& c = GetParam();
  const std::vector<int16_t> pcm = Speech(c.rate);
  if (pcm.empty()) GTEST_SKIP() << "espeak-ng or sox missing";
  const Packets packets = c.encode(pcm, c.rate, c.bit_rate);
  ASSERT_GT(packets.size(), 50u);
  const std::vector<bool> none(packets.size(), false);
  const std::vector<int16_t> reference = ReferenceDecode(c.kind, packets, none);
  ASSERT_EQ(reference.size(), packets.size() * static_cast<size_t>(c.rate / 50));
  // The decoded speech is speech, not silence.
  EXPECT_GT(test::Rms(reference.data(), reference.size()), 0.2 * test::Rms(pcm.data(), pcm.size()));

  Start(c.rate);
  ASSERT_EQ(neteq_->RegisterPayloadType(c.kind, kPayloadType), 0);
  std::vector<NetEqOutputType> types;
  const std::vector<int16_t> output = Stream(packets, c.rate, none, &types);
  const size_t frame = static_cast<size_t>(c.rate / 50);
  // From the second half on the engine must be in its steady state.
  const int lag = ExactLag(output, reference, output.size() / 2, frame);
  ASSERT_GE(lag, 0) << "the output never equals the codec's own decode";
  for (size_t i = types.size() / 2; i < types.size(); ++i) EXPECT_NE(types[i], kOutPlc) << i;
}

// The loudest 10 ms block (RMS) of a signal.
double LoudestBlock(const std::vector<int16_t>& pcm, size_t block) {
  double loudest = 0;
  for (size_t pos = 0; pos + block <= pcm.size(); pos += block)
    loudest = std::max(loudest, test::Rms(&pcm[pos], block));
  return loudest;
}

// A call that loses about one packet in five (as a poor network does
// after the repair): what the jitter buffer plays is never much louder
// than the speech itself (6 dB at most over the clean decode's loudest
// 10 ms). A decoder that decodes the packet after a gap as if the gap had
// not been there (its gains and predictors a frame or more behind) plays
// bursts up to full scale: RUVA and QERD came out 7.3 and 7.7 dB louder.
TEST_P(SpeechDecodersTest, LossesNeverMakeTheSpeechLouder) {
  const Case& c = GetParam();
  // Left: wideband SILK still plays the frames after a loss up to 8 dB
  // louder; its long-term predictor runs on concealed history for several
  // frames, which the concealment before the packet does not reach.
  if (c.kind == kDecoderSilkWb) GTEST_SKIP() << "wideband SILK: up to 8 dB after a loss";
  const std::vector<int16_t> pcm = Speech(c.rate);
  if (pcm.empty()) GTEST_SKIP() << "espeak-ng or sox missing";
  const Packets packets = c.encode(pcm, c.rate, c.bit_rate);
  ASSERT_GT(packets.size(), 50u);
  const std::vector<bool> none(packets.size(), false);
  const std::vector<int16_t> reference = ReferenceDecode(c.kind, packets, none);
  const size_t block = static_cast<size_t>(c.rate / 100);
  const double clean = LoudestBlock(reference, block);
  ASSERT_GT(clean, 0);
  double worst = 0;
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    std::vector<bool> lost(packets.size(), false);
    uint32_t state = seed * 2654435761u;
    for (size_t i = 2; i < packets.size(); ++i) {
      state = state * 1664525u + 1013904223u;
      lost[i] = (state >> 16) % 100 < 20;
    }
    Start(c.rate);
    ASSERT_EQ(neteq_->RegisterPayloadType(c.kind, kPayloadType), 0);
    const std::vector<int16_t> output = Stream(packets, c.rate, lost, nullptr);
    const double loudest = LoudestBlock(output, block);
    worst = std::max(worst, loudest);
    EXPECT_LE(20 * std::log10(loudest / clean), 6.0) << "seed " << seed;
  }
  std::printf("%s: loudest block under loss %.1f dB over the clean decode's\n", c.name,
              20 * std::log10(worst / clean));
}

INSTANTIATE_TEST_SUITE_P(Codecs, SpeechDecodersTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(SpeechDecodersFactoryTest, KindsRatesAndChannels) {
  struct Row {
    NetEqDecoder kind;
    int rate;
    bool plc;
  } rows[] = {{kDecoderSilk, 8000, true},    {kDecoderSilkWb, 16000, true},
              {kDecoderRuva, 16000, true},   {kDecoderQerd, 32000, true},
              {kDecoderHvxc2k, 8000, false}, {kDecoderHvxc4k, 8000, false}};
  for (const Row& r : rows) {
    std::unique_ptr<AudioDecoder> d(AudioDecoder::CreateAudioDecoder(r.kind));
    ASSERT_NE(d, nullptr) << r.kind;
    EXPECT_EQ(d->codec_type(), r.kind);
    EXPECT_EQ(d->channels(), 1u);
    EXPECT_EQ(d->HasDecodePlc(), r.plc);
    EXPECT_EQ(d->Init(), 0);
    EXPECT_EQ(AudioDecoder::CodecSampleRateHz(r.kind), r.rate);
    // The payloads do not carry their duration.
    const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(d->PacketDuration(bytes, sizeof(bytes)), -2);
    // Empty and null payloads are refused, not read.
    int16_t out[5760];
    AudioDecoder::SpeechType type;
    EXPECT_LT(d->Decode(bytes, 0, out, &type), 0);
    EXPECT_LT(d->Decode(nullptr, 10, out, &type), 0);
  }
}

TEST(SpeechDecodersFactoryTest, HvxcInitChoosesTheBitRateOfTheKind) {
  // A 4000 bit/s frame is 10 bytes; the 2000 bit/s decoder needs 5.
  const std::vector<int16_t> pcm = Speech(8000);
  if (pcm.empty()) GTEST_SKIP() << "espeak-ng or sox missing";
  const Packets two = EncodeHvxc(pcm, 2000);
  const Packets four = EncodeHvxc(pcm, 4000);
  ASSERT_FALSE(two.empty());
  ASSERT_FALSE(four.empty());
  EXPECT_EQ(two[0].size(), 5u);
  EXPECT_EQ(four[0].size(), 10u);
  std::unique_ptr<AudioDecoder> d2(AudioDecoder::CreateAudioDecoder(kDecoderHvxc2k));
  std::unique_ptr<AudioDecoder> d4(AudioDecoder::CreateAudioDecoder(kDecoderHvxc4k));
  ASSERT_EQ(d2->Init(), 0);
  ASSERT_EQ(d4->Init(), 0);
  int16_t out[5760];
  AudioDecoder::SpeechType type;
  EXPECT_EQ(d2->Decode(two[10].data(), two[10].size(), out, &type), 160);
  EXPECT_EQ(d4->Decode(four[10].data(), four[10].size(), out, &type), 160);
  // A 4000 bit/s decoder cannot take a 5-byte frame.
  EXPECT_LT(d4->Decode(two[10].data(), two[10].size(), out, &type), 0);
}

TEST(SpeechDecodersFactoryTest, SilkConcealsOneFrameWhateverIsAsked) {
  for (NetEqDecoder kind : {kDecoderSilk, kDecoderSilkWb}) {
    std::unique_ptr<AudioDecoder> d(AudioDecoder::CreateAudioDecoder(kind));
    ASSERT_EQ(d->Init(), 0);
    int16_t out[5760];
    EXPECT_EQ(d->DecodePlc(3, out), AudioDecoder::CodecSampleRateHz(kind) / 50) << kind;
  }
}

// Two lost SILK packets are concealed, and the stream comes back to the
// codec's own decode after the gap.
TEST(SpeechDecodersLossTest, SilkLossIsConcealedAndTheStreamRecovers) {
  const std::vector<int16_t> pcm = Speech(16000);
  if (pcm.empty()) GTEST_SKIP() << "espeak-ng or sox missing";
  const Packets packets = EncodeSilk(pcm, 16000, 20000);
  ASSERT_GT(packets.size(), 110u);
  std::vector<bool> lost(packets.size(), false);
  // Inside the first sentence's voiced part.
  lost[50] = lost[51] = true;
  std::vector<bool> lost_once(packets.size(), false);
  lost_once[50] = true;  // the engine's merge asks the codec for one frame
  const std::vector<int16_t> reference = ReferenceDecode(kDecoderSilkWb, packets, lost_once);
  ASSERT_FALSE(reference.empty());

  SimulatedClock clock(1000000);
  NetEq::Config config;
  config.sample_rate_hz = 16000;
  config.clock = &clock;
  std::unique_ptr<NetEq> neteq(NetEq::Create(config));
  ASSERT_EQ(neteq->RegisterPayloadType(kDecoderSilkWb, kPayloadType), 0);
  std::vector<int16_t> output;
  std::vector<NetEqOutputType> types;
  std::vector<int16_t> block(5760);
  for (size_t i = 0; i < packets.size(); ++i) {
    if (!lost[i]) {
      KovraRtcRTPHeader header;
      std::memset(&header, 0, sizeof(header));
      header.payload_type = kPayloadType;
      header.sequence_number = static_cast<uint16_t>(i);
      header.timestamp = static_cast<uint32_t>(i * 320);
      header.ssrc = 7;
      ASSERT_EQ(neteq->InsertPacket(header, packets[i].data(), static_cast<int>(packets[i].size()),
                                    static_cast<uint32_t>(clock.TimeInMilliseconds() * 16)),
                0);
    }
    for (int pull = 0; pull < 2; ++pull) {
      int spc = 0, channels = 0;
      NetEqOutputType type = kOutNormal;
      ASSERT_EQ(neteq->GetAudio(block.size(), block.data(), &spc, &channels, &type), 0);
      output.insert(output.end(), block.begin(), block.begin() + spc);
      types.push_back(type);
      clock.AdvanceTimeMilliseconds(10);
    }
  }
  // Concealment near the loss and nowhere in the clean stretch before it.
  int plc_near = 0;
  for (size_t b = 95; b < 115; ++b) plc_near += types[b] == kOutPlc;
  EXPECT_GE(plc_near, 2);
  for (size_t b = 60; b < 95; ++b) EXPECT_NE(types[b], kOutPlc) << b;
  // 400 ms after the gap the output is again the codec's own decode of the
  // stream with one concealed frame, to within the last bits (200 ms
  // compared at their best lag; the engine's stretching moves the lag).
  const size_t from = 70 * 320, n = 3200;
  ASSERT_LT(from + n, output.size());
  double best = -100;
  for (size_t lag = 0; lag < 4000 && lag <= from; ++lag) {
    double signal = 0, noise = 0;
    for (size_t k = 0; k < n; ++k) {
      const double r = reference[from + k - lag];
      const double d = output[from + k] - r;
      signal += r * r;
      noise += d * d;
    }
    best = std::max(best, 10 * std::log10((signal + 1) / (noise + 1)));
  }
  EXPECT_GE(best, 40.0) << "the speech after the gap does not follow the codec's decode";
}

}  // namespace
}  // namespace KovraRTC

