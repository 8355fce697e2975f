/*
 * Drives the codec wrappers that ACMCodecDB creates from end to end and checks their output
 * against independent references. Most tests take the same path: AcmWrappersParams fills the
 * settings, AcmWrappersMake builds and initialises a wrapper, Signal makes PCM, and EncodeAll
 * pushes it through in 10 ms blocks and gathers the frames. Those frames are then compared with
 * the bare codec, decoded by libopus, ffmpeg or the platform decoder, or parsed as ADTS. The
 * device profile and the platform AAC switch outlive a single test, so they are set before the
 * wrapper concerned is made and put back at the end.
 */
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "media/audio_coding/acm2/acm_codec_database.h"
#include "media/audio_coding/acm2/acm_fdk_aac.h"
#include "media/audio_coding/acm2/acm_generic_codec.h"
#include "media/audio_coding/acm2/acm_hw_aac.h"
#include "media/audio_coding/acm2/acm_hw_aac_adapters.h"
#include "media/audio_coding/acm2/acm_opus.h"
#include "media/base/data/device_profile.h"
#include "media/codecs/g722_interface.h"
#include "media/codecs/hvxc_interface.h"
#include "media/codecs/ruva_interface.h"
#include "tests/media/codecs/codec_test_util.h"

namespace KovraRTC {
namespace acm2 {
namespace {

KovraRtcACMCodecParams AcmWrappersParams(const char* name, int freq, int pacsize, int channels, int rate) {
  KovraRtcACMCodecParams p;
  // Zeroing first leaves every option not set below, such as enable_dtx, off; it also supplies the
  // terminator that the strncpy below does not write for a name filling the whole field.
  std::memset(&p, 0, sizeof(p));
  p.codec_inst.pltype = 100;
  std::strncpy(p.codec_inst.plname, name, sizeof(p.codec_inst.plname) - 1);
  p.codec_inst.plfreq = freq;
  p.codec_inst.pacsize = pacsize;
  p.codec_inst.channels = channels;
  p.codec_inst.rate = rate;
  p.vad_mode = VADNormal;
  return p;
}

// n counts samples per channel and the result is interleaved. Channel c carries hz * (c + 1), so
// the second channel sounds at twice the frequency and a swap of channels shows up. The slow
// envelope runs between 0.2 and 1.0, so the level varies but never exceeds amp.
std::vector<int16_t> Signal(int n, int channels, int rate, double hz, double amp, int phase) {
  std::vector<int16_t> v(n * channels);
  for (int i = 0; i < n; i++)
    for (int c = 0; c < channels; c++)
      v[i * channels + c] = static_cast<int16_t>(
          amp * std::sin(2 * M_PI * hz * (c + 1) * (i + phase) / rate) *
          (0.6 + 0.4 * std::sin(0.003 * (i + phase))));
  return v;
}

struct Frame {
  int16_t length;
  uint32_t timestamp;
  KovraRtcACMEncodingType type;
  std::vector<uint8_t> payload;
};

// Feeds 10 ms blocks at the codec rate (RTP timestamps at that rate) and
// collects every frame the wrapper encodes.
std::vector<Frame> EncodeAll(ACMGenericCodec* c, int rate, int channels, const std::vector<int16_t>& pcm) {
  std::vector<Frame> frames;
  // Samples per channel in 10 ms, for example 480 at 48000 Hz. The offset into pcm moves by block
  // * channels, while the timestamp moves by block alone.
  const int block = rate / 100;
  // A start other than zero lets a test see what a wrapper does to the absolute timestamp, not
  // just to the step between frames.
  uint32_t ts = 1000;
  // Only whole blocks are fed; a shorter tail of pcm is left out.
  for (size_t off = 0; off + block * channels <= pcm.size(); off += block * channels) {
    EXPECT_EQ(0, c->Add10MsData(ts, pcm.data() + off, static_cast<uint16_t>(block),
                                static_cast<uint8_t>(channels)));
    ts += block;
    // A block may complete no frame at all, so the wrapper is asked after every block and drained
    // before the next one goes in.
    while (c->HasFrameToEncode()) {
      Frame f;
      std::vector<uint8_t> buf(kMaxPayloadBytes);
      int16_t r = c->Encode(buf.data(), &f.length, &f.timestamp, &f.type);
      EXPECT_GE(r, 0);
      // ASSERT macros cannot be used in a function that returns a value, so a failed Encode is
      // recorded by the EXPECT and the loop ends here, before f.length is used as a size.
      if (r < 0) return frames;
      f.payload.assign(buf.begin(), buf.begin() + f.length);
      frames.push_back(f);
    }
  }
  return frames;
}

// Gives the caller ownership of an encoder that is ready for EncodeAll, or null if either creation
// or InitEncoder fails, which is why callers assert on the result first.
std::unique_ptr<ACMGenericCodec> AcmWrappersMake(KovraRtcACMCodecParams* p) {
  std::unique_ptr<ACMGenericCodec> c(ACMCodecDB::CreateCodecInstance(p->codec_inst));
  if (c && c->InitEncoder(p, true) < 0) c.reset();
  return c;
}

TEST(ACMWrappersTest, G722HalvesTimestampsAndMatchesTheCodec) {
  auto p = AcmWrappersParams("G722", 16000, 320, 1, 64000);
  auto c = AcmWrappersMake(&p);
  ASSERT_NE(nullptr, c);
  // One second of audio: 16000 samples at 320 per frame make the 50 frames expected below.
  std::vector<int16_t> pcm = Signal(16000, 1, 16000, 300, 9000, 0);
  std::vector<Frame> frames = EncodeAll(c.get(), 16000, 1, pcm);
  ASSERT_EQ(50u, frames.size());
  // The wrapper's RTP clock runs at 8 kHz: 160 per 20 ms.
  for (size_t i = 1; i < frames.size(); i++)
    EXPECT_EQ(160u, frames[i].timestamp - frames[i - 1].timestamp);
  // The first block went in at 1000, and half of that is 500.
  EXPECT_EQ(500u, frames[0].timestamp);
  G722EncInst* ref = nullptr;
  ASSERT_EQ(0, KovraRtcG722_CreateEncoder(&ref));
  ASSERT_EQ(0, KovraRtcG722_EncoderInit(ref));
  // The encoder adapts from frame to frame, so the reference has to see the same blocks in the
  // same order from the start. Two samples become one byte, hence 160 bytes for 320 samples.
  for (size_t i = 0; i < frames.size(); i++) {
    uint8_t out[160];
    ASSERT_EQ(160, KovraRtcG722_Encode(ref, pcm.data() + i * 320, 320, out));
    ASSERT_EQ(160, frames[i].length);
    EXPECT_EQ(0, std::memcmp(out, frames[i].payload.data(), 160)) << i;
  }
  KovraRtcG722_FreeEncoder(ref);
}

// The "HELP" rows: one HVXC frame of 5 (2000 bit/s) or 10 bytes (4000 bit/s)
// per 160 samples, the same bytes the codec gives on its own.
TEST(ACMWrappersTest, HvxcRowsMatchTheCodec) {
  // Both cases use the same name, frequency and frame size, so the rate alone selects the row. At
  // 20 ms per frame, 2000 bit/s is 40 bits or 5 bytes, and 4000 bit/s is 10 bytes.
  struct {
    int rate;
    int16_t bytes;
    int row;
  } cases[] = {{2000, 5, 16}, {4000, 10, 17}};
  for (auto cs : cases) {
    auto p = AcmWrappersParams("HELP", 8000, 160, 1, cs.rate);
    auto c = AcmWrappersMake(&p);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(cs.row, c->CodecId());
    std::vector<int16_t> pcm = Signal(8000, 1, 8000, 180, 8000, 0);
    std::vector<Frame> frames = EncodeAll(c.get(), 8000, 1, pcm);
    ASSERT_EQ(50u, frames.size());
    HVXC_encinst_t* ref = nullptr;
    ASSERT_EQ(0, KovraRtcHvxc_CreateEncoder(&ref));
    ASSERT_EQ(0, KovraRtcHvxc_EncoderInit(ref, cs.rate));
    for (size_t i = 0; i < frames.size(); i++) {
      uint8_t out[10];
      ASSERT_EQ(cs.bytes, KovraRtcHvxc_Encode(ref, pcm.data() + i * 160, 160, 7680, out));
      ASSERT_EQ(cs.bytes, frames[i].length);
      EXPECT_EQ(0, std::memcmp(out, frames[i].payload.data(), static_cast<size_t>(cs.bytes))) << i;
      if (i > 0) {
        EXPECT_EQ(160u, frames[i].timestamp - frames[i - 1].timestamp);
      }
    }
    KovraRtcHvxc_FreeEncoder(ref);
  }
}

// The RUVA/QERD rows: each frame is the uniform function's payload for the
// mode that "cpuPower" picks; with DTX the module reads status 1 for an
// empty frame and 2 for the refresh frame.
TEST(ACMWrappersTest, RuvaRowsMatchTheCodecAndReportDtx) {
  struct Case {
    const char* name;
    int freq, pacsize, rate, row, cpu;
  } cases[] = {{"QERD", 32000, 640, 18000, 15, 0}, {"QERD", 32000, 640, 18000, 15, 1},
               {"RUVA", 16000, 320, 9600, 14, 0}};
  for (const Case& k : cases) {
    // The profile is in place before the wrapper is made, and the reference encoder below is
    // created with the same k.cpu, so both should run in the same mode.
    ASSERT_EQ(0, kovra::profile::SetProfile(("{\"audioEngine\":{\"cpuPower\":" + std::to_string(k.cpu) + "}}").c_str()));
    auto p = AcmWrappersParams(k.name, k.freq, k.pacsize, 1, k.rate);
    auto c = AcmWrappersMake(&p);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(k.row, c->CodecId());
    // Half a second of input: 16000 / 640 and 8000 / 320 both give 25 frames.
    std::vector<int16_t> pcm = Signal(k.freq / 2, 1, k.freq, 300, 9000, 0);
    std::vector<Frame> frames = EncodeAll(c.get(), k.freq, 1, pcm);
    ASSERT_EQ(25u, frames.size());
    RUVA_encinst_t* ref = nullptr;
    ASSERT_EQ(0, KovraRtcRuva_CreateEncoder(&ref, k.freq, k.rate, k.cpu));
    ASSERT_EQ(0, KovraRtcRuva_EncoderInit(ref, 0));
    for (size_t i = 0; i < frames.size(); i++) {
      uint8_t out[1280];
      int16_t flag = 0;
      const int16_t n = KovraRtcRuva_Encode(ref, pcm.data() + i * k.pacsize, static_cast<int16_t>(k.pacsize),
                                            static_cast<int16_t>(2 * k.pacsize), out, &flag);
      ASSERT_GT(n, 4);
      ASSERT_EQ(n, frames[i].length) << i;
      EXPECT_EQ(0, std::memcmp(out, frames[i].payload.data(), static_cast<size_t>(n))) << i;
    }
    KovraRtcRuva_FreeEncoder(ref);
  }
  // Clears the cpuPower of the last case so that it does not carry over into the DTX part.
  kovra::profile::SetProfile("{}");

  auto p = AcmWrappersParams("QERD", 32000, 640, 1, 18000);
  p.enable_dtx = true;
  auto c = AcmWrappersMake(&p);
  ASSERT_NE(nullptr, c);
  EXPECT_TRUE(c->HasInternalDTX());
  // Sixty frames of pure silence, fed as 120 blocks of 320 samples.
  std::vector<int16_t> silence(640 * 60, 0);
  std::vector<int16_t> status;
  std::vector<int16_t> lengths;
  const int block = 320;
  uint32_t ts = 0;
  // EncodeAll is not used here because the DTX status has to be read after each Encode, before the
  // next frame replaces it.
  for (size_t off = 0; off < silence.size(); off += block) {
    ASSERT_EQ(0, c->Add10MsData(ts, silence.data() + off, block, 1));
    ts += block;
    while (c->HasFrameToEncode()) {
      std::vector<uint8_t> buf(kMaxPayloadBytes);
      int16_t len = 0;
      uint32_t t = 0;
      KovraRtcACMEncodingType type;
      ASSERT_GE(c->Encode(buf.data(), &len, &t, &type), 0);
      lengths.push_back(len);
      status.push_back(c->GetRUVADTXPkgStatus());
    }
  }
  ASSERT_EQ(60u, status.size());
  int empty = 0, refresh = 0;
  for (size_t i = 0; i < status.size(); i++) {
    // The base sends an empty encoder frame on as a one-byte frame.
    if (status[i] == 1) {
      EXPECT_EQ(lengths[i], 1) << i;
    } else {
      EXPECT_GT(lengths[i], 4) << i;
    }
    empty += status[i] == 1;
    refresh += status[i] == 2;
    if (status[i] == 2) {
      EXPECT_GT(lengths[i], 0);
    }
  }
  // Lower bounds, not exact counts: up to 20 of the 60 frames may still carry data, and at least
  // one of them must be a refresh.
  EXPECT_GE(empty, 40);
  EXPECT_GE(refresh, 1);
  // The upper limit is inclusive: 40000 is accepted and 40001 refused. 7999 is already too low.
  EXPECT_EQ(0, c->SetBitRate(40000));
  EXPECT_EQ(-1, c->SetBitRate(40001));
  EXPECT_EQ(-1, c->SetBitRate(7999));
}

// A two-channel G.722 payload carries two mono code streams interleaved by
// nibbles; ffmpeg decodes each as a mono stream of its channel.
TEST(ACMWrappersTest, G722StereoIsTwoMonoStreamsByNibbles) {
  auto p = AcmWrappersParams("G722_2ch", 16000, 320, 2, 64000);
  auto c = AcmWrappersMake(&p);
  ASSERT_NE(nullptr, c);
  std::vector<int16_t> pcm = Signal(16000, 2, 16000, 350, 8000, 0);
  std::vector<Frame> frames = EncodeAll(c.get(), 16000, 2, pcm);
  ASSERT_EQ(50u, frames.size());
  std::vector<uint8_t> left, right;
  for (const Frame& f : frames) {
    // The 64000 in the parameters is per channel: 320 bytes every 20 ms is 128 kbit/s for the
    // pair.
    ASSERT_EQ(320, f.length);
    for (int j = 0; j < 160; j++) {
      uint8_t a = f.payload[2 * j], b = f.payload[2 * j + 1];
      // High nibbles belong to the left channel and low nibbles to the right, earlier code first.
      // With a = 0x12 and b = 0x34, left gets 0x13 and right gets 0x24; the cast drops the high
      // nibble of a once it is shifted out.
      left.push_back(static_cast<uint8_t>((a & 0xF0) | (b >> 4)));
      right.push_back(static_cast<uint8_t>((a << 4) | (b & 0x0F)));
    }
  }
  // Each channel alone through a mono encoder gives the same codes.
  std::vector<int16_t> l(pcm.size() / 2), r(pcm.size() / 2);
  for (size_t i = 0; i < l.size(); i++) {
    l[i] = pcm[2 * i];
    r[i] = pcm[2 * i + 1];
  }
  for (int ch = 0; ch < 2; ch++) {
    G722EncInst* enc = nullptr;
    ASSERT_EQ(0, KovraRtcG722_CreateEncoder(&enc));
    ASSERT_EQ(0, KovraRtcG722_EncoderInit(enc));
    std::vector<uint8_t> codes(l.size() / 2);
    const std::vector<int16_t>& src = ch == 0 ? l : r;
    for (size_t off = 0; off < src.size(); off += 320)
      ASSERT_EQ(160, KovraRtcG722_Encode(enc, src.data() + off, 320, codes.data() + off / 2));
    KovraRtcG722_FreeEncoder(enc);
    EXPECT_EQ(codes, ch == 0 ? left : right) << "channel " << ch;
  }
  // ffmpeg is an optional second opinion. Without it the test still counts, as the nibble layout
  // has been compared with the mono encoders by now.
  if (!codec_test::HaveTool("ffmpeg")) return;
  std::string dir = codec_test::MakeTempDir();
  for (int ch = 0; ch < 2; ch++) {
    const std::vector<uint8_t>& codes = ch == 0 ? left : right;
    std::string in = dir + "/ch" + std::to_string(ch) + ".g722";
    std::string out = dir + "/ch" + std::to_string(ch) + ".raw";
    ASSERT_TRUE(codec_test::WriteBytes(in, codes.data(), codes.size()));
    ASSERT_EQ(0, codec_test::Run("ffmpeg -nostdin -loglevel error -f g722 -i '" + in +
                                 "' -f s16le -acodec pcm_s16le '" + out + "'"));
    std::vector<int16_t> ff = codec_test::ReadS16(out);
    G722DecInst* dec = nullptr;
    ASSERT_EQ(0, KovraRtcG722_CreateDecoder(&dec));
    ASSERT_EQ(0, KovraRtcG722_DecoderInit(dec));
    std::vector<int16_t> ours(codes.size() * 2);
    int16_t type;
    // One decoder instance runs through all the 160-byte blocks, so its state carries on across
    // them just as in ffmpeg's single pass over the file; the outputs must then match sample for
    // sample.
    for (size_t off = 0; off < codes.size(); off += 160)
      KovraRtcG722_Decode(dec, codes.data() + off, 160, ours.data() + off * 2, &type);
    KovraRtcG722_FreeDecoder(dec);
    EXPECT_EQ(ff, ours) << "channel " << ch;
    // Agreement of two decoders does not show that the audio is right, so the result is also
    // measured against the channel's own input.
    EXPECT_GT(codec_test::SnrDb(ch == 0 ? l : r, ours, 22, ours.size() - 22), 15.0);
  }
  codec_test::RemoveDir(dir);
}

// samples48k is the duration each packet must report at 48 kHz. It follows from pacsize and the
// encoder's rate, not the input frequency: for OPUSSWB, 640 samples at 16000 Hz are 40 ms, which
// is 1920 samples, while 320 at 16000 Hz are 20 ms, or 960.
TEST(ACMWrappersTest, OpusRowsDecodeWithLibopus) {
  struct Case {
    const char* name;
    int freq, pacsize, rate, encoder_rate, samples48k;
  } cases[] = {{"OPUS", 16000, 320, 16000, 16000, 960},
               {"OPUS", 16000, 480, 16000, 16000, 1440},  // 30 ms, joined 10 ms frames
               {"OPUSSWB", 32000, 640, 25000, 16000, 1920},
               {"OPUSFB", 48000, 960, 64000, 48000, 960}};
  for (const Case& k : cases) {
    auto p = AcmWrappersParams(k.name, k.freq, k.pacsize, 1, k.rate);
    auto c = AcmWrappersMake(&p);
    ASSERT_NE(nullptr, c) << k.name;
    EXPECT_EQ(k.encoder_rate, static_cast<ACMOpus*>(c.get())->EncoderRate());
    std::vector<int16_t> pcm = Signal(k.freq, 1, k.freq, 440, 9000, 0);
    std::vector<Frame> frames = EncodeAll(c.get(), k.freq, 1, pcm);
    // One second of input, rounded down to whole frames: 16000 / 480 gives 33, and the last 160
    // samples stay behind without a frame.
    ASSERT_EQ(static_cast<size_t>(k.freq / k.pacsize), frames.size()) << k.name;
    int err = 0;
    OpusDecoder* dec = opus_decoder_create(48000, 1, &err);
    ASSERT_EQ(OPUS_OK, err);
    for (const Frame& f : frames) {
      ASSERT_GT(f.length, 1);
      EXPECT_EQ(kActiveNormalEncoded, f.type);
      EXPECT_EQ(k.samples48k, opus_packet_get_nb_samples(f.payload.data(), f.length, 48000));
      // 5760 samples are 120 ms at 48 kHz, the longest duration an Opus packet can have.
      std::vector<int16_t> out(5760);
      EXPECT_EQ(k.samples48k, opus_decode(dec, f.payload.data(), f.length, out.data(), 5760, 0));
    }
    opus_decoder_destroy(dec);
    // Both ends of the range are inclusive: 6000 and 510000 pass, while one step outside either is
    // refused. The last accepted value is the one EncoderParams reports afterwards.
    EXPECT_EQ(-1, c->SetBitRate(5999));
    EXPECT_EQ(-1, c->SetBitRate(510001));
    EXPECT_EQ(0, c->SetBitRate(6000));
    EXPECT_EQ(0, c->SetBitRate(510000));
    KovraRtcACMCodecParams out;
    ASSERT_EQ(0, c->EncoderParams(&out));
    EXPECT_EQ(510000, out.codec_inst.rate);
  }
}

TEST(ACMWrappersTest, HeAacRowsPopTwoLcFramesPer2048Samples) {
  struct Case {
    const char* name;
    int freq, channels;
  } cases[] = {{"HEAAC", 32000, 1}, {"HEAAC_2ch", 48000, 2}};
  for (const Case& k : cases) {
    auto p = AcmWrappersParams(k.name, k.freq, 1920, k.channels, k.channels == 1 ? 24000 : 32000);
    auto c = AcmWrappersMake(&p);
    ASSERT_NE(nullptr, c) << k.name;
    std::vector<int16_t> pcm = Signal(1920 * 34, k.channels, k.freq, 600, 7000, 0);
    std::vector<Frame> frames = EncodeAll(c.get(), k.freq, k.channels, pcm);
    ASSERT_EQ(34u, frames.size());
    for (int i = 0; i < 34; i++) {
      // Each push adds 1920 samples and a payload takes 2048, so after push k of a cycle 2048 -
      // 128k samples remain: 1792 after the second, 0 after the sixteenth. The next push then
      // finds an empty store and holds too little, so frames 1, 17 and 33 are empty.
      const int in_cycle = i % 16;
      if (in_cycle == 0) {
        EXPECT_EQ(1, frames[i].length) << k.name << " frame " << i + 1 << ": nothing yet";
        EXPECT_EQ(kNoEncoding, frames[i].type);
      } else {
        // Two ADTS headers of 7 bytes make 14, so anything longer has coded data behind them.
        ASSERT_GT(frames[i].length, 14) << k.name << " frame " << i + 1;
        // Two ADTS frames in one payload.
        const uint8_t* d = frames[i].payload.data();
        EXPECT_EQ(0xFF, d[0]);
        // The 13-bit ADTS frame length, header included, is spread over three bytes: two low bits
        // of d[3], all of d[4] and three high bits of d[5]. Low bits 0 with d[4] = 0x20 and d[5] =
        // 0x5F give 256 + 2 = 258, the offset of the second frame.
        int first = ((d[3] & 3) << 11) | (d[4] << 3) | (d[5] >> 5);
        ASSERT_LT(first, frames[i].length);
        EXPECT_EQ(0xFF, d[first]);
        int second = ((d[first + 3] & 3) << 11) | (d[first + 4] << 3) | (d[first + 5] >> 5);
        // The two lengths must fill the payload exactly, with no stray bytes after the second
        // frame.
        EXPECT_EQ(frames[i].length, first + second);
      }
    }
    // Clearing and resetting starts again with an empty store.
    c->ClearCodecInternalBuffer();
    ASSERT_EQ(0, c->ResetEncoder());
    // The first run ended with 1792 samples per channel in the store. Had they survived, the first
    // push of the second run would reach 3712 and give a frame at once instead of the single byte
    // expected below.
    EXPECT_EQ(0, static_cast<ACMFDKAAC*>(c.get())->FifoSamples());
    std::vector<Frame> again = EncodeAll(c.get(), k.freq, k.channels, pcm);
    ASSERT_GE(again.size(), 2u);
    EXPECT_EQ(1, again[0].length);
    EXPECT_GT(again[1].length, 14);
  }
}

TEST(ACMWrappersTest, AacLcRowsProduceAdtsAndHwaacFallsBackToRawFrames) {
  // Row 21/22: ADTS frames, 1024 samples in per frame out once gathered.
  for (int channels = 1; channels <= 2; channels++) {
    auto p = AcmWrappersParams(channels == 1 ? "AACLC" : "AACLC_2ch", 48000, 960, channels,
                    channels == 1 ? 96000 : 192000);
    auto c = AcmWrappersMake(&p);
    ASSERT_NE(nullptr, c);
    // Ten pushes of 960 samples give nine frames of 1024. The store shrinks by 64 per push after
    // the first and would run dry only after the sixteenth, so just the first push comes out
    // empty.
    std::vector<int16_t> pcm = Signal(960 * 10, channels, 48000, 1000, 8000, 0);
    std::vector<Frame> frames = EncodeAll(c.get(), 48000, channels, pcm);
    ASSERT_EQ(10u, frames.size());
    EXPECT_EQ(1, frames[0].length) << "the first 960 samples make no AAC frame";
    for (int i = 1; i < 10; i++) {
      ASSERT_GT(frames[i].length, 7);
      EXPECT_EQ(0xFF, frames[i].payload[0]);
      // After the sync bits, 0xF1 marks MPEG-4 without a CRC, which is the form with a 7-byte
      // header.
      EXPECT_EQ(0xF1, frames[i].payload[1]);
    }
  }
  // Row 20 without the platform converter: the software encoder, raw frames.
  ACMHwAACSetPlatformAvailable(false);
  {
    auto p = AcmWrappersParams("HWAAC", 32000, 960, 1, 32000);
    auto c = AcmWrappersMake(&p);
    ASSERT_NE(nullptr, c);
    EXPECT_FALSE(static_cast<ACMHWAAC*>(c.get())->UsesHardware());
    std::vector<int16_t> pcm = Signal(960 * 6, 1, 32000, 1000, 8000, 0);
    std::vector<Frame> frames = EncodeAll(c.get(), 32000, 1, pcm);
    ASSERT_EQ(6u, frames.size());
    EXPECT_EQ(1, frames[0].length);
    for (int i = 1; i < 6; i++) {
      ASSERT_GT(frames[i].length, 1);
      // The ADTS sync word is 12 bits long, so 0xFF alone proves nothing; the high half of the
      // second byte has to be checked with it.
      EXPECT_FALSE(frames[i].payload[0] == 0xFF && (frames[i].payload[1] & 0xF0) == 0xF0)
          << "no ADTS sync word";
    }
  }
  ACMHwAACSetPlatformAvailable(true);
  {
    auto p = AcmWrappersParams("HWAAC", 32000, 960, 1, 32000);
    auto c = AcmWrappersMake(&p);
    ASSERT_NE(nullptr, c);
    EXPECT_TRUE(static_cast<ACMHWAAC*>(c.get())->UsesHardware());
    // The wrapper reports 44000 although the parameters ask for 32000. The next test shows the
    // profile's audioCodecBitrate changing this figure.
    EXPECT_EQ(44000, static_cast<ACMHWAAC*>(c.get())->BitRate());
    std::vector<int16_t> pcm = Signal(960 * 8, 1, 32000, 1000, 8000, 0);
    std::vector<Frame> frames = EncodeAll(c.get(), 32000, 1, pcm);
    ASSERT_EQ(8u, frames.size());
    // The platform converter's raw frames decode with the platform decoder.
    ACMHwAACDecoderMac dec;
    ASSERT_EQ(1, dec.HwAACCreateDecoder(32000));
    ASSERT_EQ(0, dec.HwAACDecoderInit());
    int decoded_frames = 0;
    for (const Frame& f : frames) {
      // A one-byte frame stands for "no output yet" and is not AAC data, so it must not reach the
      // decoder.
      if (f.length <= 1) continue;
      // The decoder takes 16-bit words but a length in bytes, so an odd size is rounded up: 201
      // bytes need 101 words.
      std::vector<int16_t> payload((f.length + 1) / 2);
      std::memcpy(payload.data(), f.payload.data(), f.length);
      std::vector<int16_t> out(1024);
      int16_t type = 0;
      EXPECT_EQ(1024, dec.HwAACDecode(payload.data(), f.length, out.data(), &type));
      decoded_frames++;
    }
    // Eight pushes hold 7680 samples, or seven whole blocks of 1024; asking for five leaves room
    // for packets the converter holds back while priming.
    EXPECT_GE(decoded_frames, 5);
    // 600 words are 1200 bytes, so the buffer really covers the 1025 claimed and the refusal comes
    // from the length limit alone.
    std::vector<int16_t> big(600);
    int16_t type = 0;
    std::vector<int16_t> out(1024);
    EXPECT_EQ(-1, dec.HwAACDecode(big.data(), 1025, out.data(), &type)) << "payload over 1024";
  }
}

TEST(ACMWrappersTest, HwaacMagicIdChoosesTheEncoder) {
  struct Case {
    int magic;
    bool hardware;
  } cases[] = {{1102, false}, {1203, false}, {1000, false}, {1104, true}, {1206, true}, {0, true}};
  // Every case replaces the whole profile before its wrapper is made. The cases that expect
  // hardware show that the converter is available in this loop, so a false result is due to
  // magicId.
  for (const Case& k : cases) {
    std::string profile = "{\"audioEngine\":{\"magicId\":" + std::to_string(k.magic) + "}}";
    ASSERT_EQ(0, kovra::profile::SetProfile(profile.c_str()));
    auto p = AcmWrappersParams("HWAAC", 32000, 960, 1, 32000);
    auto c = AcmWrappersMake(&p);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(k.hardware, static_cast<ACMHWAAC*>(c.get())->UsesHardware()) << k.magic;
  }
  ASSERT_EQ(0, kovra::profile::SetProfile("{\"audioEngine\":{\"audioCodecBitrate\":64000}}"));
  // Built directly, without the database or InitEncoder: the profile's rate already shows in
  // BitRate().
  ACMHWAAC aac(21);
  EXPECT_EQ(64000, aac.BitRate());
  kovra::profile::SetProfile("{}");
}

TEST(ACMWrappersTest, PlatformEncoderAdapterPrimesAndDropsBacklog) {
  ACMHwAACEncoderMac enc;
  ASSERT_EQ(0, enc.HwAACCreateEncoder(48000, 64000));
  ASSERT_EQ(0, enc.HwAACInitEncoder());
  std::vector<int16_t> pcm = Signal(1024 * 8, 1, 48000, 800, 8000, 0);
  uint8_t out[2048];
  int packets = 0;
  // The first block only fills the converter and yields 0, which is not an error; each of the
  // seven later blocks must then return a packet, in step with the input.
  int16_t first = enc.HwAACEncode(pcm.data(), 1024, out);
  EXPECT_EQ(0, first) << "priming answers nothing";
  for (int i = 1; i < 8; i++) {
    int16_t n = enc.HwAACEncode(pcm.data() + i * 1024, 1024, out);
    EXPECT_GT(n, 0) << i;
    packets += n > 0;
  }
  EXPECT_EQ(7, packets);
  // The buffer holds all 4097 samples, so -1 comes from the limit on the count and not from
  // missing data.
  std::vector<int16_t> big(4097);
  EXPECT_EQ(-1, enc.HwAACEncode(big.data(), 4097, out)) << "count over 4096";
  ACMHwAACSetPlatformAvailable(false);
  ACMHwAACEncoderMac none;
  EXPECT_EQ(-1, none.HwAACCreateEncoder(48000, 64000));
  ACMHwAACDecoderMac no_dec;
  EXPECT_EQ(-1, no_dec.HwAACCreateDecoder(48000));
  // The switch is global, so it goes back on for whatever test runs next.
  ACMHwAACSetPlatformAvailable(true);
}

}  // namespace
}  // namespace acm2
}  // namespace KovraRTC
