// The jitter buffer's decoders against independent tools: ffmpeg's G.722,
// libopus's own packet parser, ffprobe on our ADTS framing, ffmpeg's AAC
// decode.
#include <gtest/gtest.h>

#include <opus/opus.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "media/audio_coding/acm2/acm_hw_aac_adapters.h"
#include "media/audio_coding/jitter_buffer/decoders/audio_decoder.h"
#include "media/audio_coding/jitter_buffer/decoders/audio_decoder_impl.h"
#include "media/audio_coding/jitter_buffer/neteq_impl.h"
#include "media/codecs/opus_interface.h"
#include "tests/media/audio_coding/jitter_buffer/jb_test_util.h"

namespace KovraRTC {
namespace {

// Checks the decoders against outside references: ffmpeg for G.722 and AAC, libopus for packet
// durations, and ffprobe for ADTS framing. The helpers at the top load files and make test tones,
// and RawAacFrames supplies encoded frames for the AAC tests. Most tests create a decoder, call
// Init, then compare what Decode returns and writes with the reference. Decode counts samples over
// all channels while PacketDuration counts them per channel, so the two differ by the channel
// count. Tests that need a command-line tool skip when it is not installed.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) out.insert(out.end(), buffer, buffer + n);
  fclose(f);
  return out;
}

std::vector<int16_t> ReadS16(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    // The bytes are joined as little endian whatever the host order, to match ffmpeg's s16le
    // output. An odd last byte is dropped, and an unreadable file gives an empty vector that the
    // callers' size checks catch.
    out[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return out;
}

std::vector<int16_t> Tone(int fs, double hz, size_t n, double amplitude) {
  std::vector<int16_t> out(n);
  // The amplitude must stay within the int16_t range, as the cast does not saturate.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * i / fs));
  return out;
}

TEST(AudioDecodersTest, FactoryCoversTheTableKinds) {
  struct Case {
    NetEqDecoder type;
    size_t channels;
  };
  const Case cases[] = {{kDecoderPCMu, 1}, {kDecoderPCMa_2ch, 2}, {kDecoderG722, 1},
                        {kDecoderG722_2ch, 2}, {kDecoderCNGwb, 1}, {kDecoderOpus, 1},
                        {kDecoderOpus_2ch, 2}, {kDecoderOpusSwb, 1}, {kDecoderOpusFb, 1},
                        {kDecoderHeAac, 1}, {kDecoderHeAac_2ch, 2}, {kDecoderHwAac, 1},
                        {kDecoderAacLc, 1}, {kDecoderAacLc_2ch, 2}};
  for (const Case& c : cases) {
    std::unique_ptr<AudioDecoder> decoder(AudioDecoder::CreateAudioDecoder(c.type));
    ASSERT_NE(decoder, nullptr) << c.type;
    EXPECT_EQ(decoder->channels(), c.channels) << c.type;
    EXPECT_EQ(decoder->Init(), 0) << c.type;
  }
  // RED is a payload format without a decoder of its own, so the factory returns null.
  EXPECT_EQ(AudioDecoder::CreateAudioDecoder(kDecoderRED), nullptr);
  std::unique_ptr<AudioDecoder> cng(AudioDecoder::CreateAudioDecoder(kDecoderCNGnb));
  AudioDecoder::SpeechType type;
  int16_t out[10];
  const uint8_t payload[2] = {0, 0};
  // A comfort noise decoder can be created and initialised, but its plain Decode reports an error.
  EXPECT_EQ(cng->Decode(payload, 2, out, &type), -1);
}

TEST(AudioDecodersTest, G722StereoMatchesFfmpegPerChannel) {
  if (!test::ToolExists("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  char dir_template[] = "/tmp/kovra_g722_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  // Two different streams, coded by ffmpeg's encoder.
  const char* sources[2] = {"sine=frequency=440:sample_rate=16000:duration=0.5",
                            "anoisesrc=color=pink:sample_rate=16000:duration=0.5:seed=7:amplitude=0.3"};
  std::vector<uint8_t> streams[2];
  std::vector<int16_t> reference[2];
  for (int c = 0; c < 2; ++c) {
    const std::string base = dir + "/ch" + std::to_string(c);
    int status = 0;
    // ffmpeg encodes the source and then decodes its own bitstream. The reference thus already
    // contains the coding loss, and our decoder can be held to exact equality.
    test::RunCommand("ffmpeg -nostdin -loglevel error -f lavfi -i '" + std::string(sources[c]) +
                         "' -c:a g722 -f g722 '" + base + ".g722' && ffmpeg -nostdin -loglevel error -f g722 -i '" +
                         base + ".g722' -f s16le -ar 16000 '" + base + ".raw'",
                     &status);
    ASSERT_EQ(status, 0);
    streams[c] = ReadFile(base + ".g722");
    reference[c] = ReadS16(base + ".raw");
  }
  // One byte of each stream per byte pair: the high nibbles carry the left
  // byte, the low nibbles the right one.
  const size_t n = std::min(streams[0].size(), streams[1].size());
  ASSERT_GT(n, 1000u);
  std::vector<uint8_t> payload(2 * n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t l = streams[0][i];
    const uint8_t r = streams[1][i];
    // With l = 0xAB and r = 0xCD the pair becomes 0xAC, 0xBD: high nibbles first, then low
    // nibbles, left channel in the upper half of both bytes.
    payload[2 * i] = static_cast<uint8_t>((l & 0xF0) | (r >> 4));
    payload[2 * i + 1] = static_cast<uint8_t>(((l & 0x0F) << 4) | (r & 0x0F));
  }
  AudioDecoderG722Stereo decoder;
  ASSERT_EQ(decoder.Init(), 0);
  std::vector<int16_t> out(4 * n + 4);
  AudioDecoder::SpeechType type;
  // A G.722 byte holds two samples, so n bytes per channel give 2n samples per channel and 4n in
  // all. PacketDuration below gives the per-channel 2n.
  ASSERT_EQ(decoder.Decode(payload.data(), payload.size(), out.data(), &type), static_cast<int>(4 * n));
  EXPECT_EQ(decoder.PacketDuration(payload.data(), payload.size()), static_cast<int>(2 * n));
  for (int c = 0; c < 2; ++c) {
    ASSERT_GE(reference[c].size(), 2 * n);
    for (size_t i = 0; i < 2 * n; ++i) {
      ASSERT_EQ(out[2 * i + c], reference[c][i]) << "channel " << c << " sample " << i;
    }
  }
  EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST(AudioDecodersTest, OpusDurationsFollowTheDecoderClock) {
  struct Case {
    NetEqDecoder type;
    int encoder_rate;
    int channels;
    int frame_ms;
    int decoder_rate;
  };
  // The last column is the rate in which the decoder counts its samples. A 40 ms packet for
  // kDecoderOpusSwb is expected as 640 samples at 16 kHz, and 120 ms at 48 kHz as 5760.
  const Case cases[] = {{kDecoderOpus, 16000, 1, 20, 16000},
                        {kDecoderOpusSwb, 16000, 1, 40, 16000},
                        {kDecoderOpus_2ch, 16000, 2, 20, 16000},
                        {kDecoderOpusFb, 48000, 1, 60, 48000},
                        {kDecoderOpusFb, 48000, 1, 120, 48000}};
  for (const Case& c : cases) {
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(c.encoder_rate, c.channels, OPUS_APPLICATION_VOIP, &error);
    ASSERT_EQ(error, OPUS_OK);
    // opus_encode takes the frame size per channel, for example 16000 * 20 / 1000 = 320, also for
    // stereo input.
    const int frame = c.encoder_rate * c.frame_ms / 1000;
    const std::vector<int16_t> mono = Tone(c.encoder_rate, 300, static_cast<size_t>(frame), 8000);
    std::vector<int16_t> pcm(static_cast<size_t>(frame * c.channels));
    for (int i = 0; i < frame; ++i)
      for (int ch = 0; ch < c.channels; ++ch) pcm[static_cast<size_t>(i * c.channels + ch)] = mono[static_cast<size_t>(i)];
    uint8_t packet[1500];
    const int bytes = opus_encode(encoder, pcm.data(), frame, packet, sizeof(packet));
    // Destroyed before the result is checked, because a failed ASSERT returns from the test at
    // once and would leak the encoder.
    opus_encoder_destroy(encoder);
    ASSERT_GT(bytes, 0);
    std::unique_ptr<AudioDecoder> decoder(AudioDecoder::CreateAudioDecoder(c.type));
    ASSERT_EQ(decoder->Init(), 0);
    // libopus reads the duration from the packet itself, so the expected value does not depend on
    // our decoder.
    const int expected = opus_packet_get_nb_samples(packet, bytes, c.decoder_rate);
    EXPECT_EQ(decoder->PacketDuration(packet, static_cast<size_t>(bytes)), expected) << c.type;
    // 5760 samples per channel is the longest Opus packet, 120 ms at 48 kHz, here with room for
    // two channels.
    std::vector<int16_t> out(5760 * 2);
    AudioDecoder::SpeechType type;
    EXPECT_EQ(decoder->Decode(packet, static_cast<size_t>(bytes), out.data(), &type),
              expected * c.channels)
        << c.type;
  }
}

TEST(AudioDecodersTest, AdtsHeaderOfARawFrame) {
  uint8_t header[7];
  WriteAacLcAdtsHeader(48000, 1, 300, header);
  // 0xFF 0xF9 is the sync word with the flag for no CRC. 0x4C holds the AAC-LC profile and rate
  // index 3, which is 48 kHz, and the top bits of 0x40 hold one channel. The length field covers
  // the header too: 300 + 7 = 307. The remaining ones set the buffer fullness to 0x7FF, and the
  // final zero bits mean a single raw block.
  const uint8_t expected[7] = {0xFF, 0xF9, 0x4C, 0x40, 0x26, 0x7F, 0xFC};
  EXPECT_EQ(0, memcmp(header, expected, 7));
}

// Raw AAC-LC frames from the platform encoder shim, 48 kHz mono.
std::vector<std::vector<uint8_t>> RawAacFrames(int count) {
  acm2::ACMHwAACEncoderMac encoder;
  std::vector<std::vector<uint8_t>> frames;
  // A failed encoder gives an empty list, which the callers turn into a test failure through their
  // minimum frame count.
  if (encoder.HwAACCreateEncoder(48000, 64000) < 0) return frames;
  encoder.HwAACInitEncoder();
  // Four extra frames of input make up for calls in which the encoder takes samples but returns no
  // data yet.
  std::vector<int16_t> tone = Tone(48000, 500, 1024 * static_cast<size_t>(count + 4), 6000);
  uint8_t out[1536];
  for (int i = 0; i < count + 4 && static_cast<int>(frames.size()) < count; ++i) {
    // An AAC-LC frame covers 1024 samples, so the input moves on by 1024 per call even when
    // nothing came out.
    const int n = encoder.HwAACEncode(&tone[static_cast<size_t>(i) * 1024], 1024, out);
    if (n > 0) frames.emplace_back(out, out + n);
  }
  return frames;
}

TEST(AudioDecodersTest, FfprobeAcceptsOurAdtsFraming) {
  if (!test::ToolExists("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  const auto frames = RawAacFrames(20);
  ASSERT_GE(frames.size(), 10u);
  const std::string path = test::TempPath(".aac");
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // Raw frames carry no length or format, so each needs its own header. ffprobe can find the next
  // frame only if the length in the header is right.
  for (const auto& frame : frames) {
    uint8_t header[7];
    WriteAacLcAdtsHeader(48000, 1, frame.size(), header);
    fwrite(header, 1, 7, f);
    fwrite(frame.data(), 1, frame.size(), f);
  }
  fclose(f);
  int status = 0;
  const std::string out = test::RunCommand(
      "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 '" + path + "'",
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("aac,48000,1"), std::string::npos) << out;
  remove(path.c_str());
}

TEST(AudioDecodersTest, AacPlatformUnavailableFallsBackToSoftware) {
  const auto frames = RawAacFrames(16);
  ASSERT_GE(frames.size(), 10u);
  for (bool available : {true, false}) {
    // Set before the decoder is built, because the constructor makes the choice: platform_mode()
    // is already checked before Init.
    acm2::ACMHwAACSetPlatformAvailable(available);
    AudioDecoderHwaac decoder(kDecoderAacLc);
    EXPECT_EQ(decoder.platform_mode(), available);
    ASSERT_EQ(decoder.Init(), 0);
    std::vector<int16_t> out(960);
    AudioDecoder::SpeechType type;
    double energy = 0;
    // A frame decodes to 1024 samples but Decode hands out 960, so 64 stay in the FIFO each time.
    // After 15 frames that is 15 * 64 = 960, a full block that ExtraCacheDataAvailable reports.
    // The block is not fetched here, so the held count keeps growing.
    for (const auto& frame : frames) {
      ASSERT_EQ(decoder.Decode(frame.data(), frame.size(), out.data(), &type), 960);
      for (int16_t s : out) energy += static_cast<double>(s) * s;
    }
    // A decoder that returned the right count but only silence would fail here.
    EXPECT_GT(energy, 0.0) << "available " << available;
    // 64 samples of surplus per packet: a whole extra block after 15.
    EXPECT_EQ(decoder.fifo_held(), static_cast<int>(frames.size()) * 64);
    EXPECT_EQ(decoder.ExtraCacheDataAvailable(), frames.size() >= 15 ? 1 : 0);
  }
  // The switch is global state and has to be put back for the tests that run later.
  acm2::ACMHwAACSetPlatformAvailable(true);
}

TEST(AudioDecodersTest, AacRefusesOversizedRawFramesAndReportsFailures) {
  acm2::ACMHwAACSetPlatformAvailable(false);
  AudioDecoderHwaac decoder(kDecoderAacLc);
  // The decoder has made its choice by now, so the global switch can go back at once, and a
  // failing ASSERT below cannot leave it off.
  acm2::ACMHwAACSetPlatformAvailable(true);
  ASSERT_EQ(decoder.Init(), 0);
  // One byte over the limit. The fill value 0x11 is not an ADTS sync byte, so the data counts as a
  // raw frame.
  std::vector<uint8_t> big(AudioDecoderAacBase::kMaxRawPayload + 1, 0x11);
  std::vector<int16_t> out(960 * 2);
  AudioDecoder::SpeechType type;
  EXPECT_EQ(decoder.Decode(big.data(), big.size(), out.data(), &type), -1);
  EXPECT_NE(decoder.ErrorCode(), 0);
  // The bytes after the first three are zero. The size is allowed, so this time the failure has to
  // come from the decoding itself.
  const uint8_t garbage[20] = {0x12, 0x34, 0x56};
  EXPECT_EQ(decoder.Decode(garbage, sizeof(garbage), out.data(), &type), -1);
}

// ADTS streams made by ffmpeg's AAC encoder, frame by frame through our
// AAC-LC decoders (the ADTS header puts the platform decoder into software
// mode), re-chunked into 960-sample blocks: the samples equal ffmpeg's own
// decode of the same file once the decoder has primed.
TEST(AudioDecodersTest, AacMatchesFfmpegsDecodeAfterThePreRoll) {
  if (!test::ToolExists("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  struct Case {
    NetEqDecoder kind;
    int channels;
    const char* source;
  } cases[] = {
      {kDecoderAacLc, 1, "sine=frequency=440:sample_rate=48000:duration=2"},
      {kDecoderAacLc_2ch, 2,
       "aevalsrc=0.4*sin(2*PI*330*t)+0.1*sin(2*PI*2500*t)|0.3*sin(2*PI*550*t):s=48000:d=2"}};
  for (const Case& c : cases) {
    const std::string aac = test::TempPath(".aac");
    const std::string ref = test::TempPath(".raw");
    int status = 0;
    test::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i '" + std::string(c.source) +
                         "' -ac " + std::to_string(c.channels) + " -c:a aac -b:a 128k -f adts '" + aac +
                         "' && ffmpeg -nostdin -loglevel error -y -i '" + aac + "' -f s16le -ac " +
                         std::to_string(c.channels) + " '" + ref + "'",
                     &status);
    ASSERT_EQ(status, 0);
    const std::vector<uint8_t> stream = ReadFile(aac);
    const std::vector<int16_t> reference = ReadS16(ref);
    remove(aac.c_str());
    remove(ref.c_str());
    ASSERT_GT(reference.size(), 48000u * c.channels);

    std::unique_ptr<AudioDecoder> decoder(AudioDecoder::CreateAudioDecoder(c.kind));
    ASSERT_NE(decoder, nullptr);
    ASSERT_EQ(decoder->Init(), 0);
    std::vector<int16_t> decoded;
    std::vector<int16_t> block(960 * 2);
    size_t pos = 0;
    int frames = 0;
    // Seven bytes are the shortest ADTS header. The loop walks the file by the length in each
    // header, and the sync check fails as soon as one length is off.
    while (pos + 7 <= stream.size()) {
      ASSERT_EQ(stream[pos], 0xFF);
      ASSERT_EQ(stream[pos + 1] & 0xF0, 0xF0);
      // The 13-bit length is spread over three bytes and includes the header. The bytes 0x40,
      // 0x26, 0x7F give 0 + 304 + 3 = 307.
      const size_t length = ((stream[pos + 3] & 3u) << 11) | (stream[pos + 4] << 3) | (stream[pos + 5] >> 5);
      ASSERT_GE(length, 7u);
      ASSERT_LE(pos + length, stream.size());
      AudioDecoder::SpeechType type;
      ASSERT_EQ(decoder->Decode(&stream[pos], length, block.data(), &type), 960 * c.channels) << frames;
      decoded.insert(decoded.end(), block.begin(), block.begin() + 960 * c.channels);
      // 64 samples per channel are left over from each frame, so about every 15th frame completes
      // an extra block. It has to be drained here, after the block from Decode and before the next
      // frame, to keep the samples in order.
      while (decoder->ExtraCacheDataAvailable()) {
        ASSERT_EQ(decoder->GetExtraCacheDataPointer(block.data()), 960 * c.channels);
        decoded.insert(decoded.end(), block.begin(), block.begin() + 960 * c.channels);
      }
      pos += length;
      ++frames;
    }
    ASSERT_GT(frames, 50);
    // Every decoded sample went out, in 960-sample blocks.
    EXPECT_EQ(decoded.size() / c.channels + static_cast<size_t>(
                                                 static_cast<AudioDecoderAacBase*>(decoder.get())->fifo_held()) /
                                                 c.channels,
              static_cast<size_t>(frames) * 1024);
    // Align on the reference (the encoder's priming may or may not be
    // dropped by ffmpeg's decoder), then compare after five blocks.
    const size_t skip = 5 * 960 * c.channels;
    ASSERT_GT(decoded.size(), skip + 48000u);
    // The offset is found on a stretch of 10000 samples, the SNR then
    // measured over everything after the pre-roll.
    auto snr_at = [&](long offset, size_t limit) {
      // The sums run over interleaved values, so a limit of 10000 means 5000 samples per channel
      // for stereo.
      double signal = 0, noise = 0;
      size_t n = 0;
      for (size_t i = skip; i < decoded.size() && n < limit; ++i) {
        // The offset counts samples per channel. Multiplying by the channel count keeps left
        // compared with left.
        const long r = static_cast<long>(i) + offset * c.channels;
        if (r < 0 || static_cast<size_t>(r) >= reference.size()) continue;
        const double d = static_cast<double>(decoded[i]) - reference[r];
        signal += static_cast<double>(reference[r]) * reference[r];
        noise += d * d;
        ++n;
      }
      // An offset with too little overlap gets -1000 dB, so that a few matching samples cannot win
      // the search. Adding 1 to both sums avoids a division by zero when the match is exact.
      return n < std::min<size_t>(limit, 48000) ? -1000.0 : 10 * std::log10((signal + 1) / (noise + 1));
    };
    long best_offset = 0;
    double best_window = -1000;
    // Searches two AAC frames of 1024 samples in either direction.
    for (long offset = -2048; offset <= 2048; ++offset) {
      const double snr = snr_at(offset, 10000);
      if (snr > best_window) {
        best_window = snr;
        best_offset = offset;
      }
    }
    const double best = snr_at(best_offset, SIZE_MAX);
    std::printf("AAC-LC %d channel(s): %.1f dB against ffmpeg at offset %ld\n", c.channels, best, best_offset);
    // 40 dB means the error has at most a ten-thousandth of the reference's power.
    EXPECT_GE(best, 40.0) << "channels " << c.channels << ", offset " << best_offset;
  }
}

// The jitter buffer reserves decode room from the announced duration (a
// whole decoded buffer per channel when a decoder announces none); every
// decoder kind must stay inside that room and write whole frames, also for
// payloads that are not a whole number of frames (3 bytes of stereo A-law,
// an odd byte of L16). The buffers are exact heap blocks, so that the
// address sanitizer sees a write past the room.
TEST(AudioDecodersTest, DecodingStaysInsideTheAnnouncedRoom) {
  // Mostly odd and very short lengths, so that multi-byte samples and multi-channel frames are cut
  // off in the middle.
  const size_t lengths[] = {1, 2, 3, 5, 6, 7, 9, 11, 13, 21, 161, 641};
  int kinds = 0;
  for (int kind = 0; kind <= 46; ++kind) {
    const NetEqDecoder type = static_cast<NetEqDecoder>(kind);
    if (!AudioDecoder::CodecSupported(type)) continue;
    std::unique_ptr<AudioDecoder> decoder(AudioDecoder::CreateAudioDecoder(type));
    // Some supported kinds, RED for example, have no decoder object.
    if (!decoder) continue;
    kinds++;
    for (size_t length : lengths) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", " + std::to_string(length) + " bytes");
      // Init runs again for every length, so state left by the previous payload does not carry
      // over. The redundant pass follows the primary one without a new Init.
      ASSERT_GE(decoder->Init(), 0);
      std::vector<uint8_t> payload(length);
      // The pattern is arbitrary but repeatable, and it varies with kind and length, so a failure
      // can be reproduced from the trace.
      for (size_t i = 0; i < length; ++i) payload[i] = static_cast<uint8_t>(37 * i + 11 * length + kind);
      const int channels = static_cast<int>(decoder->channels());
      for (int redundant = 0; redundant < 2; ++redundant) {
        const int duration = redundant ? decoder->PacketDurationRedundant(payload.data(), length)
                                       : decoder->PacketDuration(payload.data(), length);
        // Durations are per channel, so the room is multiplied by the channel count. Zero or a
        // negative value means that nothing was announced, and the fallback size applies.
        const size_t room = duration > 0
                                ? static_cast<size_t>(duration) * channels
                                : NetEqImpl::kDecodedBufferPerChannel * channels;
        std::vector<int16_t> out(room);
        AudioDecoder::SpeechType speech_type = AudioDecoder::kSpeech;
        const int n = redundant
                          ? decoder->DecodeRedundant(payload.data(), length, out.data(), &speech_type)
                          : decoder->Decode(payload.data(), length, out.data(), &speech_type);
        // A negative result passes, as a decoder may refuse such a payload. What counts is that it
        // never claims more samples than there is room for.
        EXPECT_LE(n, static_cast<int>(room)) << (redundant ? "redundant" : "primary");
        if (n > 0) {
          EXPECT_EQ(0, n % channels) << (redundant ? "redundant" : "primary");
        }
      }
    }
  }
  // Fails if the skips above leave out so many kinds that the loop proves little.
  EXPECT_GE(kinds, 30);
}

// Whole frames only: the trailing byte of a 3-byte stereo A-law payload and
// the odd bytes of multi-channel L16 are left out, the frames before them
// decode as always.
TEST(AudioDecodersTest, PartialTrailingFramesAreLeftOut) {
  struct Case {
    NetEqDecoder type;
    size_t length;
    int expected;  // samples written, all channels
  } cases[] = {
      {kDecoderPCMa_2ch, 3, 2},    {kDecoderPCMu_2ch, 5, 4},  {kDecoderPCMa, 3, 3},
      {kDecoderPCM16B_2ch, 6, 2},  {kDecoderPCM16B_2ch, 7, 2}, {kDecoderPCM16B_5ch, 12, 5},
      {kDecoderPCM16B_5ch, 9, 0},  {kDecoderPCM16B, 5, 2},    {kDecoderPCM16Bwb_2ch, 8, 4},
  };
  // L16 takes two bytes per sample. Seven bytes of stereo hold three samples, hence one whole
  // frame and 2 written. Nine bytes of five channels hold four samples, less than a frame, so 0 is
  // expected. A-law and mu-law take one byte, so 5 stereo bytes give 4 samples.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.type)) + ", " + std::to_string(c.length) + " bytes");
    std::unique_ptr<AudioDecoder> decoder(AudioDecoder::CreateAudioDecoder(c.type));
    ASSERT_TRUE(decoder);
    ASSERT_EQ(0, decoder->Init());
    std::vector<uint8_t> payload(c.length, 0x55);
    std::vector<int16_t> out(64, 0);
    AudioDecoder::SpeechType speech_type;
    EXPECT_EQ(c.expected, decoder->Decode(payload.data(), c.length, out.data(), &speech_type));
    // The announced duration has to leave out the same partial frame, or the buffer would reserve
    // time for samples that never come.
    EXPECT_EQ(c.expected, decoder->PacketDuration(payload.data(), c.length) *
                              static_cast<int>(decoder->channels()));
  }
}

}  // namespace
}  // namespace KovraRTC
