/*
 * Checks the Opus wrapper against libopus itself, on generated tones and hand-built packets.
 * Duration and FEC answers are compared with what libopus reports or decodes for the same bytes,
 * so the expected values mostly don't depend on the wrapper. The remaining tests drive an encoder
 * and a decoder together through frame-size limits, discontinuous transmission and FEC. Durations
 * are counted in 48 kHz samples whatever rate the codec runs at, while decode calls return samples
 * per channel at the decoder's own rate.
 */
#include "media/codecs/opus_interface.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <vector>

namespace {

// n counts samples per channel and the output is interleaved. Channel c plays hz * (c + 1), so by
// default stereo carries 440 Hz and 880 Hz and its channels differ.
std::vector<int16_t> OpusInterfaceTone(int n, int rate, int channels, double hz = 440.0, double amp = 8000) {
  std::vector<int16_t> v(n * channels);
  for (int i = 0; i < n; i++)
    for (int c = 0; c < channels; c++)
      v[i * channels + c] = static_cast<int16_t>(amp * std::sin(2 * M_PI * hz * (c + 1) * i / rate));
  return v;
}

// Every TOC configuration with every frame-count code: our estimate equals
// libopus' sample count where it lies in 120..5760, else 0.
TEST(OpusInterfaceTest, DurationEstimateMatchesLibopusForEveryToc) {
  for (int config = 0; config < 32; config++) {
    for (int code = 0; code < 4; code++) {
      // Only code 3 carries an explicit frame count, sampled here at 1, 8, 15 and so on up to 43.
      // The other codes run once.
      for (int frames = 1; frames <= (code == 3 ? 48 : 1); frames += (code == 3 ? 7 : 1)) {
        uint8_t packet[64] = {0};
        // The TOC byte holds the configuration in its top five bits and the frame-count code in
        // the lowest two. The stereo bit between them stays 0.
        packet[0] = static_cast<uint8_t>((config << 3) | code);
        int len = 1;
        if (code == 3) {
          packet[1] = static_cast<uint8_t>(frames);  // CBR, no padding
          len = 2;
        } else if (code == 1) {
          len = 3;  // two equal frames of one byte
        } else if (code == 2) {
          // Code 2 has two frames of separate sizes: the TOC, a length byte of 1, one byte for the
          // first frame and the last byte for the second.
          packet[1] = 1;
          len = 4;
        }
        int ref = opus_packet_get_nb_samples(packet, len, 48000);
        // libopus returns a negative error for packets over 120 ms, such as eight 20 ms frames,
        // and the estimate must then be 0. The same goes for valid packets outside the range.
        int expected = (ref >= 120 && ref <= 5760) ? ref : 0;
        EXPECT_EQ(expected, KovraRtcOpus_DurationEst(nullptr, packet, len))
            << "config " << config << " code " << code << " frames " << frames;
      }
    }
  }
  EXPECT_EQ(0, KovraRtcOpus_DurationEst(nullptr, nullptr, 0));
}

TEST(OpusInterfaceTest, EncodeLimitsAndThirtyMsFrames) {
  OpusEncInst* enc = nullptr;
  ASSERT_EQ(0, KovraRtcOpus_EncoderCreate(&enc, 48000, 1, 0));
  // 2880 samples are 60 ms at 48 kHz, the longest input accepted, so 2881 is one too many.
  std::vector<int16_t> pcm = OpusInterfaceTone(2881, 48000, 1);
  uint8_t out[4000];
  EXPECT_EQ(-1, KovraRtcOpus_Encode(enc, pcm.data(), 2881, sizeof(out), out));
  // A result of 1 would mean a DTX packet, so a normal packet has to be longer than that.
  EXPECT_GT(KovraRtcOpus_Encode(enc, pcm.data(), 2880, sizeof(out), out), 1);
  OpusEncInst* other = nullptr;
  EXPECT_EQ(-1, KovraRtcOpus_EncoderCreate(&other, 48000, 1, 2)) << "unknown application";
  EXPECT_EQ(nullptr, other);
  KovraRtcOpus_EncoderFree(enc);

  // 30 ms at 16 kHz (480 samples) goes out as one packet of 30 ms.
  ASSERT_EQ(0, KovraRtcOpus_EncoderCreate(&enc, 16000, 1, 0));
  OpusDecInst* dec = nullptr;
  ASSERT_EQ(0, KovraRtcOpus_DecoderCreate(&dec, 16000, 1));
  pcm = OpusInterfaceTone(480, 16000, 1);
  // Opus has no 30 ms frame, so the packet must combine shorter ones.
  int n = KovraRtcOpus_Encode(enc, pcm.data(), 480, sizeof(out), out);
  ASSERT_GT(n, 1);
  // 30 ms is 1440 samples at 48 kHz, though the encoder runs at 16 kHz. The decode below returns
  // 480 for the same packet.
  EXPECT_EQ(1440, opus_packet_get_nb_samples(out, n, 48000));
  EXPECT_EQ(1440, KovraRtcOpus_DurationEst(dec, out, n));
  // 5760 samples are 120 ms at 48 kHz, the longest an Opus packet can last.
  std::vector<int16_t> decoded(5760);
  int16_t type = -1;
  EXPECT_EQ(480, KovraRtcOpus_Decode(dec, out, n, decoded.data(), &type));
  EXPECT_EQ(0, type);
  KovraRtcOpus_EncoderFree(enc);
  KovraRtcOpus_DecoderFree(dec);
  EXPECT_EQ(-1, KovraRtcOpus_EncoderFree(nullptr));
}

TEST(OpusInterfaceTest, DiscontinuousTransmissionRun) {
  OpusEncInst* enc = nullptr;
  OpusDecInst* dec = nullptr;
  ASSERT_EQ(0, KovraRtcOpus_EncoderCreate(&enc, 16000, 1, 0));
  ASSERT_EQ(0, KovraRtcOpus_EnableDtx(enc));
  ASSERT_EQ(0, KovraRtcOpus_DecoderCreate(&dec, 16000, 1));
  std::vector<int16_t> silence(320, 0);
  std::vector<int16_t> tone = OpusInterfaceTone(320, 16000, 1);
  uint8_t out[1500];
  std::vector<int> results;
  for (int i = 0; i < 40; i++)
    results.push_back(KovraRtcOpus_Encode(enc, silence.data(), 320, sizeof(out), out));
  // Find the run: a 1 followed only by 0s.
  size_t first_dtx = 0;
  while (first_dtx < results.size() && results[first_dtx] != 1) first_dtx++;
  // At least three results must follow the first 1, or the run of zeros would hardly be tested.
  ASSERT_LT(first_dtx + 3, results.size()) << "libopus never entered DTX";
  for (size_t i = first_dtx + 1; i < results.size(); i++) {
    if (results[i] > 1) break;  // libopus sends a refresh frame now and then
    EXPECT_EQ(0, results[i]) << i;
  }
  // The encoder is still in its silent run here, so this shows that sound brings back normal
  // packets at once. The bytes are used again for the decoder below.
  int n = KovraRtcOpus_Encode(enc, tone.data(), 320, sizeof(out), out);
  EXPECT_GT(n, 1) << "a normal frame ends the run";

  // Decoder side: a lost packet right after a 1-byte packet is comfort noise.
  std::vector<int16_t> pcm(5760);
  int16_t type = -1;
  uint8_t dtx_packet[1] = {out[0]};  // the TOC byte alone: a DTX frame
  ASSERT_GT(KovraRtcOpus_Decode(dec, dtx_packet, 1, pcm.data(), &type), 0);
  EXPECT_EQ(2, type);
  // A lost packet takes its type from the one before: 2 after the DTX packet, and 0 after the
  // normal packet further down.
  ASSERT_GT(KovraRtcOpus_Decode(dec, nullptr, 0, pcm.data(), &type), 0);
  EXPECT_EQ(2, type);
  ASSERT_GT(KovraRtcOpus_Decode(dec, out, n, pcm.data(), &type), 0);
  EXPECT_EQ(0, type);
  ASSERT_GT(KovraRtcOpus_Decode(dec, nullptr, 0, pcm.data(), &type), 0);
  EXPECT_EQ(0, type);
  KovraRtcOpus_EncoderFree(enc);
  KovraRtcOpus_DecoderFree(dec);
}

// With in-band FEC on, PacketHasFec is 1 exactly when libopus' FEC decode of
// the packet differs from plain concealment.
TEST(OpusInterfaceTest, PacketHasFecAgreesWithLibopus) {
  for (int channels = 1; channels <= 2; channels++) {
    OpusEncInst* enc = nullptr;
    ASSERT_EQ(0, KovraRtcOpus_EncoderCreate(&enc, 16000, channels, 0));
    ASSERT_EQ(0, KovraRtcOpus_EnableFec(enc));
    // libopus adds FEC data only when it expects loss, so enabling FEC alone would not be enough.
    ASSERT_EQ(0, KovraRtcOpus_SetPacketLossRate(enc, 30));
    ASSERT_EQ(0, KovraRtcOpus_SetBitRate(enc, 32000));
    std::vector<int16_t> speechlike = OpusInterfaceTone(320 * 60, 16000, channels, 220.0, 6000);
    // Swings the level between silence and full, so the packets are not all alike.
    for (size_t i = 0; i < speechlike.size(); i++)
      speechlike[i] = static_cast<int16_t>(speechlike[i] * (0.5 + 0.5 * std::sin(i * 0.002)));
    int with_fec = 0, without = 0;
    uint8_t prev[1500];
    int prev_len = 0;
    for (int f = 0; f < 60; f++) {
      uint8_t out[1500];
      int n = KovraRtcOpus_Encode(enc, speechlike.data() + f * 320 * channels, 320, sizeof(out),
                                  out);
      ASSERT_GT(n, 1);
      // The first packet only fills prev, as the comparison needs an earlier packet to bring the
      // decoders to a common state.
      if (prev_len > 0) {
        // Two decoders in the same state: one conceals, one decodes FEC.
        int err = 0;
        OpusDecoder* a = opus_decoder_create(16000, channels, &err);
        OpusDecoder* b = opus_decoder_create(16000, channels, &err);
        std::vector<int16_t> pa(5760 * channels), pb(5760 * channels);
        ASSERT_GT(opus_decode(a, prev, prev_len, pa.data(), 5760, 0), 0);
        ASSERT_GT(opus_decode(b, prev, prev_len, pb.data(), 5760, 0), 0);
        int na = opus_decode(a, nullptr, 0, pa.data(), 320, 0);
        // The last argument asks libopus for the FEC data in this packet. If there is none it
        // falls back to concealment, so b then matches a sample for sample.
        int nb = opus_decode(b, out, n, pb.data(), 320, 1);
        bool differs = na != nb;
        for (int i = 0; !differs && i < na * channels; i++) differs = pa[i] != pb[i];
        int has = KovraRtcOpus_PacketHasFec(out, n);
        EXPECT_EQ(differs ? 1 : 0, has) << "frame " << f << " channels " << channels;
        (has ? with_fec : without)++;
        opus_decoder_destroy(a);
        opus_decoder_destroy(b);
      }
      std::copy(out, out + n, prev);
      prev_len = n;
    }
    // Without a packet that carries FEC, the agreement above would only cover the answer 0.
    EXPECT_GT(with_fec, 0);
    // Our FEC decode of the last packet gives one 20 ms frame at 16 kHz.
    OpusDecInst* dec = nullptr;
    ASSERT_EQ(0, KovraRtcOpus_DecoderCreate(&dec, 16000, channels));
    std::vector<int16_t> pcm(5760 * channels);
    int16_t type = -1;
    // The expected value follows the last packet: 320 samples per channel if it has FEC, and 0 if
    // not.
    EXPECT_EQ(KovraRtcOpus_PacketHasFec(prev, prev_len) ? 320 : 0,
              KovraRtcOpus_DecodeFec(dec, prev, static_cast<int16_t>(prev_len), pcm.data(),
                                     &type));
    KovraRtcOpus_DecoderFree(dec);
    KovraRtcOpus_EncoderFree(enc);
  }
  // Configuration 16 is the first of the CELT-only modes, which have no in-band FEC.
  uint8_t celt_only = 0x80 | (16 << 3);
  EXPECT_EQ(0, KovraRtcOpus_PacketHasFec(&celt_only, 1));
  EXPECT_EQ(0, KovraRtcOpus_PacketHasFec(nullptr, 5));
}

TEST(OpusInterfaceTest, FecDurationEstimate) {
  OpusEncInst* enc = nullptr;
  ASSERT_EQ(0, KovraRtcOpus_EncoderCreate(&enc, 16000, 1, 0));
  KovraRtcOpus_EnableFec(enc);
  KovraRtcOpus_SetPacketLossRate(enc, 30);
  std::vector<int16_t> pcm = OpusInterfaceTone(160 * 20, 16000, 1, 220.0, 6000);
  int seen = 0;
  for (int f = 0; f < 20; f++) {
    // Frames of 160 samples are 10 ms at 16 kHz, so the FEC estimate is 480 at 48 kHz, and 0 for a
    // packet without FEC.
    uint8_t out[1500];
    int n = KovraRtcOpus_Encode(enc, pcm.data() + f * 160, 160, sizeof(out), out);
    ASSERT_GT(n, 1);
    int fec = KovraRtcOpus_FecDurationEst(out, n);
    if (KovraRtcOpus_PacketHasFec(out, n)) {
      EXPECT_EQ(480, fec);
      seen++;
    } else {
      EXPECT_EQ(0, fec);
    }
  }
  // At least one packet must carry FEC, or the 480 check would never have run.
  EXPECT_GT(seen, 0);
  KovraRtcOpus_EncoderFree(enc);
}

}  // namespace
