// SILK encoder interface: the error codes and their order, buffering of
// 10 ms calls, the settings it reports and derives, DTX, packets of two
// frames, the payload room, range-coder overflow and in-band redundancy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "media/codecs/silk/silk_decoder.h"
#include "media/codecs/silk/silk_decoder_state.h"
#include "media/codecs/silk/silk_encoder_state.h"
#include "tests/media/codecs/silk/silk_codec_util.h"

namespace {

using silk_test::Dec;
using silk_test::Enc;
using silk_test::Settings;

SKP_Silk_encoder_state* SilkEncoderState(Enc& e) { return reinterpret_cast<SKP_Silk_encoder_state*>(e.mem.data()); }

std::vector<int16_t> Noise(int n, double amp, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, amp);
  std::vector<int16_t> s(n);
  for (auto& v : s) v = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, g(rng))));
  return s;
}

TEST(SilkEncoder, ErrorCodes) {
  std::vector<int16_t> pcm(4800, 0);
  struct Case {
    const char* what;
    SKP_SILK_SDK_EncControlStruct c;
    int n;
    int expect;
  };
  auto s = [](int rate, int max, int packet_ms, int bitrate, int cx) { return Settings(rate, max, bitrate, cx, packet_ms); };
  std::vector<Case> cases = {
      {"negative count", s(8000, 8000, 20, 8000, 2), -80, -1},
      {"25 ms", s(8000, 8000, 20, 8000, 2), 200, -1},
      {"30 ms in a 20 ms packet", s(8000, 8000, 20, 8000, 2), 240, -1},
      {"input 11025", s(11025, 8000, 20, 8000, 2), 0, -2},
      {"maximum 44100", s(16000, 44100, 20, 8000, 2), 160, -2},
      {"packet 30 ms", s(8000, 8000, 30, 8000, 2), 160, -3},
      {"complexity 3", s(8000, 8000, 20, 8000, 3), 160, -6},
  };
  Case loss{"loss 101", s(8000, 8000, 20, 8000, 2), 160, -5};
  loss.c.lossPercent = 101;
  cases.push_back(loss);
  Case fec{"FEC 2", s(8000, 8000, 20, 8000, 2), 160, -7};
  fec.c.useInbandFec = 2;
  cases.push_back(fec);
  Case fecCx{"FEC 2 and complexity 3", s(8000, 8000, 20, 8000, 3), 160, -13};
  fecCx.c.useInbandFec = 2;
  cases.push_back(fecCx);
  Case dtx{"DTX 2 with complexity 3", s(8000, 8000, 20, 8000, 3), 160, -8};
  dtx.c.useDtx = 2;
  cases.push_back(dtx);
  for (const Case& c : cases) {
    Enc e(c.c);
    std::vector<uint8_t> out;
    EXPECT_EQ(e.Encode(pcm.data(), c.n, &out), c.expect) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
}

TEST(SilkEncoder, RoomTooSmallDropsThePacket) {
  Enc e(Settings(8000, 8000, 8000, 2));
  std::vector<int16_t> pcm = Noise(320, 3000, 1);
  std::vector<uint8_t> out;
  int16_t primary = 77;
  EXPECT_EQ(e.Encode(pcm.data(), 160, &out, 1, &primary), -4);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(primary, 0);
  // The next frame starts a fresh packet.
  EXPECT_EQ(e.Encode(pcm.data() + 160, 160, &out, 1024, &primary), 0);
  EXPECT_GT(out.size(), 0u);
  EXPECT_EQ(primary, static_cast<int16_t>(out.size()));
}

TEST(SilkEncoder, RangeCoderOverflowIsMinus9) {
  // Loud noise at 24 kHz, 100 kbit/s, 100 ms packets. At the table's SNR for
  // that rate (32 dB) such a packet takes a little under the coder's 1024
  // bytes, so once the first call has set the target the test raises the
  // SNR target in the state; the five frames then need more than 1024 bytes.
  Enc e(Settings(24000, 24000, 100000, 2, 100));
  std::vector<int16_t> pcm = Noise(24000, 12000, 2);
  std::vector<uint8_t> out;
  ASSERT_EQ(e.Encode(pcm.data(), 480, &out, 7680), 0);
  EXPECT_NEAR(SilkEncoderState(e)->SNR_dB, 32.0f, 1e-3f);
  SilkEncoderState(e)->SNR_dB = 45.0f;
  int ret = 0;
  for (int f = 1; f < 10 && ret == 0; f++) ret = e.Encode(pcm.data() + 480 * f, 480, &out, 7680);
  EXPECT_EQ(ret, -9);
  EXPECT_TRUE(out.empty());
  // The next packet starts afresh.
  SilkEncoderState(e)->SNR_dB = 32.0f;
  ret = 0;
  for (int f = 10; f < 15 && ret == 0; f++) ret = e.Encode(pcm.data() + 480 * f, 480, &out, 7680);
  EXPECT_EQ(ret, 0);
  EXPECT_GT(out.size(), 0u);
}

TEST(SilkEncoder, HighPassCutoffStartsAt80AndFollowsVoicedSpeechOfLowQuality) {
  // The cut-off is pulled toward 80 Hz by the square of the lowest band's
  // input quality: clean speech keeps it at its lower limit, while in noisy
  // speech it moves up toward the pitch of the voiced frames.
  const std::vector<int16_t> speech = silk_test::Fixture("speech_16k.raw");
  ASSERT_FALSE(speech.empty());
  struct Case {
    double noise;
    float minHighest, maxHighest;
  } cases[] = {{0, 80.0f, 80.0f}, {3000, 100.0f, 150.0f}};
  for (const Case& c : cases) {
    std::vector<int16_t> in = speech;
    const std::vector<int16_t> n = Noise(static_cast<int>(in.size()), c.noise, 7);
    for (size_t i = 0; i < in.size(); i++)
      in[i] = static_cast<int16_t>(std::max(-32768, std::min(32767, in[i] + n[i])));
    Enc e(Settings(16000, 16000, 16000, 2));
    std::vector<uint8_t> out;
    ASSERT_EQ(e.Encode(in.data(), 320, &out), 0);
    EXPECT_FLOAT_EQ(SilkEncoderState(e)->HP_cutoff_Hz, 80.0f);  // both smoothers start at log2(70)
    float highest = 0;
    for (int f = 1; f < 400; f++) {
      ASSERT_EQ(e.Encode(&in[320 * f], 320, &out), 0);
      highest = std::max(highest, SilkEncoderState(e)->HP_cutoff_Hz);
      EXPECT_GE(SilkEncoderState(e)->HP_cutoff_Hz, 80.0f);
      EXPECT_LE(SilkEncoderState(e)->HP_cutoff_Hz, 150.0f);
    }
    EXPECT_GE(highest, c.minHighest) << "noise " << c.noise;
    EXPECT_LE(highest, c.maxHighest) << "noise " << c.noise;
  }
}

TEST(SilkEncoder, NlsfInterpolationOnlyAtComplexity2AndNeverAfterAReset) {
  std::vector<int16_t> in = silk_test::Fixture("speech_16k.raw");
  ASSERT_FALSE(in.empty());
  for (int cx = 0; cx <= 2; cx++) {
    Enc e(Settings(16000, 16000, 16000, cx));
    std::vector<uint8_t> out;
    int interpolated = 0;
    for (int f = 0; f < 200; f++) {
      ASSERT_EQ(e.Encode(&in[320 * (f + 20)], 320, &out), 0);
      SKP_Silk_range_coder_state rc;
      SKP_Silk_range_dec_init(&rc, out.data(), static_cast<int32_t>(out.size()));
      const int fs = SKP_Silk_decode_rate(&rc);
      SKP_Silk_frame_indices idx;
      int type = 0;
      std::vector<int32_t> q(320);
      SKP_Silk_decode_parameters(&rc, &idx, fs, 1, &type, q.data());
      ASSERT_EQ(rc.error, 0);
      if (f == 0) {
        EXPECT_EQ(idx.NLSFInterpCoef_Q2, 4);  // first frame after a reset
      }
      interpolated += idx.NLSFInterpCoef_Q2 < 4;
    }
    if (cx < 2) {
      EXPECT_EQ(interpolated, 0) << "complexity " << cx;
    } else {
      EXPECT_GT(interpolated, 10);
    }
  }
}

TEST(SilkEncoder, TenMillisecondCallsAndZeroSamples) {
  Enc e(Settings(16000, 16000, 16000, 2));
  std::vector<int16_t> pcm = Noise(320, 2000, 3);
  std::vector<uint8_t> out;
  EXPECT_EQ(e.Encode(pcm.data(), 0, &out), 0);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(e.Encode(pcm.data(), 160, &out), 0);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(e.Encode(pcm.data() + 160, 160, &out), 0);
  EXPECT_FALSE(out.empty());
}

TEST(SilkEncoder, SettingsOfTheCodecTableRows) {
  struct Case {
    int rate, bitrate, order;
    double snr;
  } cases[] = {{8000, 8000, 10, 15.5}, {16000, 16000, 16, 18.83}};
  for (const Case& c : cases) {
    Enc e(Settings(c.rate, c.rate, c.bitrate, 2));
    SKP_SILK_SDK_EncControlStruct q;
    SKP_Silk_SDK_QueryEncoder(e.mem.data(), &q);
    EXPECT_EQ(q.inputRateHz, 0);  // nothing applied before the first call
    std::vector<int16_t> pcm = Noise(c.rate / 50, 1000, 4);
    std::vector<uint8_t> out;
    ASSERT_EQ(e.Encode(pcm.data(), c.rate / 50, &out), 0);
    SKP_Silk_encoder_state* st = SilkEncoderState(e);
    EXPECT_EQ(st->fs_kHz, c.rate / 1000);
    EXPECT_EQ(st->predictLPCOrder, c.order);
    EXPECT_NEAR(st->SNR_dB, c.snr, 0.01);
    EXPECT_EQ(st->nStatesDelayedDecision, 4);
    SKP_Silk_SDK_QueryEncoder(e.mem.data(), &q);
    EXPECT_EQ(q.inputRateHz, c.rate);
    EXPECT_EQ(q.maxInternalRateHz, c.rate);
    EXPECT_EQ(q.packetSamples, c.rate / 50);
    EXPECT_EQ(q.bitRateBps, c.bitrate);
    EXPECT_EQ(q.lossPercent, 0);
    EXPECT_EQ(q.complexity, 2);
    EXPECT_EQ(q.useInbandFec, 0);
    EXPECT_EQ(q.useDtx, 0);
  }
}

TEST(SilkEncoder, RateClampAndInternalRateChoice) {
  struct Case {
    int rate, max, bitrate;
    int32_t storedRate;
    int fs_kHz;
  } cases[] = {{8000, 8000, 3000, 5000, 8}, {8000, 8000, 200000, 100000, 8},
               {48000, 24000, 20000, 20000, 16}, {16000, 8000, 16000, 16000, 8},
               {48000, 24000, 30000, 30000, 24}};
  for (const Case& c : cases) {
    Enc e(Settings(c.rate, c.max, c.bitrate, 2));
    std::vector<int16_t> pcm = Noise(c.rate / 50, 1000, 5);
    std::vector<uint8_t> out;
    ASSERT_EQ(e.Encode(pcm.data(), c.rate / 50, &out), 0);
    EXPECT_EQ(SilkEncoderState(e)->TargetRate_bps, c.storedRate);
    EXPECT_EQ(SilkEncoderState(e)->fs_kHz, c.fs_kHz) << c.rate << " " << c.max << " " << c.bitrate;
    EXPECT_FALSE(out.empty());
  }
}

TEST(SilkEncoder, DecoderSynthesisEqualsTheQuantiserOutput) {
  std::vector<int16_t> in = silk_test::Fixture("speech_16k.raw");
  ASSERT_FALSE(in.empty());
  for (int cx = 0; cx <= 2; cx++) {
    Enc e(Settings(16000, 16000, 20000, cx));
    Dec d(16000);
    std::vector<uint8_t> out;
    std::vector<int16_t> pcm;
    for (int f = 0; f < 150; f++) {
      ASSERT_EQ(e.Encode(&in[320 * f], 320, &out), 0);
      ASSERT_EQ(d.Decode(out, 0, &pcm), 0);
      const SKP_Silk_decoder_state* ds = reinterpret_cast<const SKP_Silk_decoder_state*>(d.mem.data());
      for (int i = 0; i < 320; i++) ASSERT_EQ(ds->outBuf[i], SilkEncoderState(e)->sNSQ.xq[i]) << "complexity " << cx << " frame " << f;
    }
  }
}

TEST(SilkEncoder, DtxAfterSpeech) {
  std::vector<int16_t> speech = silk_test::Fixture("speech_16k.raw");
  ASSERT_FALSE(speech.empty());
  for (const char* quiet : {"silence_16k.raw", "noise60_16k.raw"}) {
    std::vector<int16_t> q = silk_test::Fixture(quiet);
    Enc e(Settings(16000, 16000, 16000, 2, 20, 0, 0, 1));
    std::vector<uint8_t> out;
    // Speech up to an active frame, so that the quiet part starts the count.
    int f = 40;
    do {
      ASSERT_EQ(e.Encode(&speech[320 * f], 320, &out), 0);
      f++;
    } while (!(f > 60 && SilkEncoderState(e)->vadFlag == 1) && f < 400);
    ASSERT_EQ(SilkEncoderState(e)->vadFlag, 1);
    // Quiet frames: the detector needs a frame or more to see the quiet (the
    // last speech sub-block still counts in the first quiet frame, and a
    // noise floor above the speech pauses is learnt over a few frames). From
    // the frame where it settles: sent until the sixth, suppressed to the
    // 25th, the 26th sent.
    std::vector<size_t> sizes;
    std::vector<int> vad;
    for (int f = 0; f < 60; f++) {
      ASSERT_EQ(e.Encode(&q[320 * (f % 50)], 320, &out), 0);
      sizes.push_back(out.size());
      vad.push_back(SilkEncoderState(e)->vadFlag);
    }
    // The first frame from which the detector stays quiet for 40 frames.
    int k0 = 0;
    while (k0 + 40 <= 60 && std::count(vad.begin() + k0, vad.begin() + k0 + 40, 0) != 40) k0++;
    EXPECT_LE(k0, std::string(quiet) == "silence_16k.raw" ? 1 : 10) << quiet;
    ASSERT_LE(k0 + 40, 60) << quiet;
    for (int f = k0; f < k0 + 40; f++) {
      const int n = f - k0 + 1;  // inactive frames so far
      const bool suppressed = (n >= 6 && n <= 25) || (n >= 26 + 1 && n <= 26 + 20);
      EXPECT_EQ(sizes[f] == 0, suppressed) << quiet << " inactive frame " << n;
    }
    // Before it, no run of inactive frames was long enough for DTX.
    for (int f = 0; f < k0; f++) EXPECT_GT(sizes[f], 0u) << quiet << " frame " << f;
  }
}

TEST(SilkEncoder, FortyMillisecondPackets) {
  std::vector<int16_t> in = silk_test::Fixture("speech_16k.raw");
  ASSERT_FALSE(in.empty());
  Enc e(Settings(16000, 16000, 16000, 2, 40));
  Dec d(16000);
  std::vector<uint8_t> out;
  for (int f = 0; f < 20; f += 2) {
    ASSERT_EQ(e.Encode(&in[320 * (f + 30)], 320, &out), 0);
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(e.Encode(&in[320 * (f + 31)], 320, &out), 0);
    ASSERT_FALSE(out.empty());
    SKP_Silk_TOC_struct toc;
    SKP_Silk_SDK_get_TOC(out.data(), static_cast<int32_t>(out.size()), &toc);
    EXPECT_EQ(toc.framesInPacket, 2);
    std::vector<int16_t> pcm;
    ASSERT_EQ(d.Decode(out, 0, &pcm), 0);
    EXPECT_EQ(d.ctrl.moreInternalDecoderFrames, 1);
    ASSERT_EQ(d.Decode(out, 0, &pcm), 0);
    EXPECT_EQ(d.ctrl.moreInternalDecoderFrames, 0);
    EXPECT_EQ(d.ctrl.framesPerPacket, 2);
    EXPECT_EQ(pcm.size(), 640u);
  }
}

TEST(SilkEncoder, InBandRedundancy) {
  std::vector<int16_t> in = silk_test::Fixture("speech_16k.raw");
  ASSERT_FALSE(in.empty());
  Enc e(Settings(16000, 16000, 20000, 2, 20, 1, 10));
  std::vector<std::vector<uint8_t>> packets;
  std::vector<int16_t> primaries;
  const int frames = static_cast<int>(in.size() / 320);
  for (int f = 0; f < frames; f++) {
    std::vector<uint8_t> out;
    int16_t primary = 0;
    ASSERT_EQ(e.Encode(&in[320 * f], 320, &out, 1024, &primary), 0);
    packets.push_back(out);
    primaries.push_back(primary);
  }
  // Packets carrying the previous one's copy: terminator 2, primary shorter.
  int withCopy = 0;
  double snrLbrr = 0, snrPlc = 0;
  int compared = 0;
  for (int f = 1; f + 1 < frames; f++) {
    SKP_Silk_TOC_struct toc;
    SKP_Silk_SDK_get_TOC(packets[f].data(), static_cast<int32_t>(packets[f].size()), &toc);
    if (toc.inbandLBRR != 1) continue;
    withCopy++;
    EXPECT_LT(primaries[f], static_cast<int16_t>(packets[f].size()));
    std::vector<uint8_t> copy(1024);
    int16_t n = 0;
    SKP_Silk_SDK_search_for_LBRR(packets[f].data(), static_cast<int32_t>(packets[f].size()), 1, copy.data(), &n);
    ASSERT_GT(n, 0);
    copy.resize(static_cast<size_t>(n));
    // Lose packet f - 1: decode its copy instead, or conceal it.
    if (compared < 20 && f > 3) {
      Dec withLbrr(16000), withPlc(16000);
      std::vector<int16_t> a, b, ref;
      for (int g = 0; g < f - 1; g++) {
        withLbrr.Decode(packets[g], 0, &a);
        withPlc.Decode(packets[g], 0, &b);
      }
      a.clear();
      b.clear();
      EXPECT_EQ(withLbrr.Decode(copy, 0, &a), 0);
      EXPECT_EQ(withPlc.Decode({}, 1, &b), 0);
      ref.assign(in.begin() + 320 * (f - 1) - 80, in.begin() + 320 * f - 80);
      snrLbrr += silk_test::SegmentalSnr(ref, a, 0, 16000);
      snrPlc += silk_test::SegmentalSnr(ref, b, 0, 16000);
      compared++;
    }
  }
  EXPECT_GT(withCopy, 20);
  ASSERT_GT(compared, 5);
  std::printf("lost packets: redundancy %.2f dB, concealment %.2f dB (segmental SNR, %d packets)\n",
              snrLbrr / compared, snrPlc / compared, compared);
  EXPECT_GT(snrLbrr, snrPlc);
  // The decoder learns the offset from the terminators.
  Dec d(16000);
  std::vector<int16_t> pcm;
  for (int f = 0; f < 60; f++) d.Decode(packets[f], 0, &pcm);
  EXPECT_EQ(d.ctrl.inBandFECOffset, 1);
}

}  // namespace

namespace {

// The first frame's indices of a one-frame payload.
SKP_Silk_frame_indices FirstFrame(const std::vector<uint8_t>& out, int* fs) {
  SKP_Silk_range_coder_state rc;
  SKP_Silk_range_dec_init(&rc, out.data(), static_cast<int32_t>(out.size()));
  *fs = SKP_Silk_decode_rate(&rc);
  SKP_Silk_frame_indices idx;
  int type = 0;
  std::vector<int32_t> q(480);
  SKP_Silk_decode_parameters(&rc, &idx, *fs, 1, &type, q.data());
  EXPECT_EQ(rc.error, 0);
  return idx;
}

}  // namespace

// Silence is unvoiced with no lag; a steady vowel at 125 Hz is voiced with
// the lag of its period; complexity 2 runs four delayed-decision paths with
// warping, complexity 0 the plain quantiser without.
TEST(SilkEncoder, AnalysisOfSilenceAndASteadyVowel) {
  for (int cx : {0, 2}) {
    Enc e(Settings(16000, 16000, 20000, cx));
    EXPECT_EQ(SilkEncoderState(e)->nStatesDelayedDecision, 0);  // set by the first call
    std::vector<int16_t> zeros(320, 0);
    std::vector<uint8_t> out;
    int fs = 0;
    for (int f = 0; f < 5; f++) {
      ASSERT_EQ(e.Encode(zeros.data(), 320, &out), 0);
      const SKP_Silk_frame_indices idx = FirstFrame(out, &fs);
      EXPECT_EQ(idx.sigtype, SKP_SILK_SIGTYPE_UNVOICED);
      EXPECT_EQ(idx.lagIndex, 0);
      EXPECT_EQ(SilkEncoderState(e)->prevLag, 0);
    }
    EXPECT_EQ(SilkEncoderState(e)->nStatesDelayedDecision, cx == 2 ? 4 : 1);
    EXPECT_EQ(SilkEncoderState(e)->warping_Q16 > 0, cx == 2);

    // 125 Hz at 16 kHz: a period of 128 samples, harmonics falling off,
    // its level swelling at a syllable rate as speech does.
    std::vector<int16_t> vowel(320 * 40);
    for (size_t n = 0; n < vowel.size(); n++) {
      double v = 0;
      for (int h = 1; h <= 20; h++) v += std::sin(2 * M_PI * 125.0 * h * n / 16000.0 + 0.3 * h) / h;
      vowel[n] = static_cast<int16_t>(5000 * v * (0.55 + 0.45 * std::sin(2 * M_PI * 3.0 * n / 16000.0)));
    }
    int voiced = 0, onLag = 0;
    for (int f = 0; f < 40; f++) {
      ASSERT_EQ(e.Encode(&vowel[320 * f], 320, &out), 0);
      const SKP_Silk_frame_indices idx = FirstFrame(out, &fs);
      if (idx.sigtype != SKP_SILK_SIGTYPE_VOICED) continue;
      voiced++;
      const int lag = SKP_Silk_min_lag(fs) + idx.lagIndex;  // the contour moves it by a few samples at most
      onLag += std::abs(lag - 128) <= 3;
    }
    EXPECT_GE(voiced, 12) << "complexity " << cx;  // the quiet troughs may count as inactive
    EXPECT_GE(onLag, voiced - 2) << "complexity " << cx;
  }
}

// Continuous speech must not be learnt as the noise floor: every loud frame
// stays active, at any length of talk. (Inactive frames set the decoder's
// comfort-noise level, so a loud frame marked inactive makes loss concealment
// grow louder instead of fading.)
TEST(SilkEncoder, LoudSpeechStaysActive) {
  std::vector<int16_t> in = silk_test::Fixture("speech_16k.raw");
  ASSERT_GE(in.size(), 320u * 200);
  Enc e(Settings(16000, 16000, 16000, 2));
  std::vector<uint8_t> out;
  int loud = 0;
  for (int f = 0; f < 200; f++) {
    ASSERT_EQ(e.Encode(&in[320 * f], 320, &out), 0);
    // Loud throughout: every 5 ms above about -30 dBFS.
    bool quietPart = false;
    for (int k = 0; k < 4; k++) {
      double en = 0;
      for (int i = 80 * k; i < 80 * (k + 1); i++) en += static_cast<double>(in[320 * f + i]) * in[320 * f + i];
      quietPart = quietPart || std::sqrt(en / 80) < 1000;
    }
    if (quietPart) continue;
    loud++;
    EXPECT_EQ(SilkEncoderState(e)->vadFlag, 1) << "frame " << f;
  }
  EXPECT_GT(loud, 50);
}

// Digital silence is inactive at once after the detector has settled.
TEST(SilkEncoder, SilenceIsInactive) {
  Enc e(Settings(16000, 16000, 16000, 2));
  std::vector<int16_t> zero(320, 0);
  std::vector<uint8_t> out;
  for (int f = 0; f < 10; f++) {
    ASSERT_EQ(e.Encode(zero.data(), 320, &out), 0);
    if (f >= 1) {
      EXPECT_EQ(SilkEncoderState(e)->vadFlag, 0) << "frame " << f;
    }
    EXPECT_LT(SilkEncoderState(e)->speech_activity, 0.1f) << "frame " << f;
  }
}

// Band qualities follow the band ratios only while there is speech: the
// smoothing weight is the square of the speech probability, so they move
// slowly through speech (at most 1/64 of the way per frame) and hold still
// through silence that follows it.
TEST(SilkEncoder, BandQualitiesMoveOnlyWithSpeech) {
  const std::vector<int16_t> speech = silk_test::Fixture("speech_16k.raw");
  ASSERT_GE(speech.size(), 320u * 150);
  std::vector<int16_t> in = speech;
  const std::vector<int16_t> n = Noise(static_cast<int>(in.size()), 3000, 7);
  for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<int16_t>(std::max(-32768, std::min(32767, in[i] + n[i])));
  Enc e(Settings(16000, 16000, 16000, 2));
  std::vector<uint8_t> out;
  const int32_t* smth = SilkEncoderState(e)->sVAD.nrg_ratio_smth_Q8;
  for (int f = 0; f < 150; f++) ASSERT_EQ(e.Encode(&in[320 * f], 320, &out), 0);
  // Noisy speech has lowered the qualities from their start (100, 20 dB).
  EXPECT_LT(SilkEncoderState(e)->input_quality_bands[0], 0.9f);
  float q[4];
  std::copy(SilkEncoderState(e)->input_quality_bands, SilkEncoderState(e)->input_quality_bands + 4, q);
  int32_t held[4];
  std::copy(smth, smth + 4, held);
  std::vector<int16_t> zero(320, 0);
  for (int f = 0; f < 30; f++) ASSERT_EQ(e.Encode(zero.data(), 320, &out), 0);
  for (int b = 0; b < 4; b++) {
    EXPECT_NEAR(SilkEncoderState(e)->input_quality_bands[b], q[b], 0.02f) << "band " << b;
    EXPECT_NEAR(smth[b], held[b], held[b] / 50 + 2) << "band " << b;
  }
}
