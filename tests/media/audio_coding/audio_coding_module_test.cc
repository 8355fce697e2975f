/*
 * Feeds 10 ms audio frames to the audio coding module and checks the packets that come out, plus
 * the calls that reach its receiver. Module owns one module with a recording transport and, unless
 * told otherwise, a recording receiver; its Feed method adds a frame and runs Process, and the
 * transport keeps copies for the test to examine. Signal tests compare these packets with the
 * output of sox, ffmpeg or a decoder, and are skipped or shortened when a tool is missing. The
 * receiver is a fake, so receive tests check forwarding and state, not sound. Frames are accepted
 * only after a send codec is registered.
 */
#include "media/audio_coding/audio_coding_module.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/audio_coding/acm2/acm_codec_database.h"
#include "media/audio_coding/acm2/acm_hw_aac_adapters.h"
#include "media/audio_coding/acm2/acm_pcm16b.h"
#include "media/audio_coding/audio_coding_module_impl.h"
#include "media/audio_common/audio_frame.h"
#include "media/base/data/device_profile.h"
#include "media/codecs/g722_interface.h"
#include "tests/fakes/recording_acm_receiver.h"
#include "tests/media/codecs/codec_test_util.h"

namespace KovraRTC {
namespace acm2 {
namespace {

using codec_test::HaveTool;
using codec_test::ReadS16;

// Owns a fresh directory for the raw files passed to and from the command-line tools. The
// destructor removes it, also when a failed ASSERT leaves the test early, so results must be read
// back within the scope.
class TempDir {
 public:
  TempDir() : path(codec_test::MakeTempDir()) {}
  ~TempDir() { codec_test::RemoveDir(path); }
  std::string path;
};

// A packet as the transport saw it, copied so that it outlives the SendData call. With
// fragmentation the payload holds the blocks back to back, while fragmentation_offset still refers
// to the sender's buffer. The fragmentation field has meaning only when has_fragmentation is true.
struct Sent {
  acm::FrameType frame_type;
  uint8_t payload_type;
  uint32_t timestamp;
  std::vector<uint8_t> payload;
  bool has_fragmentation;
  acm::RTPFragmentationHeader fragmentation;
};

// Keeps the packets in sending order, then runs the optional on_send hook and returns the preset
// result. The hook runs inside the module's callback, which lets a test probe the module at that
// moment.
class RecordingTransport : public AudioPacketizationCallback {
 public:
  int32_t SendData(acm::FrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                   const uint8_t* payload_data, uint16_t payload_len_bytes,
                   const acm::RTPFragmentationHeader* fragmentation) override {
    Sent s;
    s.frame_type = frame_type;
    s.payload_type = payload_type;
    s.timestamp = timestamp;
    if (fragmentation) {
      // Copy each block, so that the test sees what the packetizer would.
      for (int i = 0; i < fragmentation->fragmentation_vector_size; i++)
        s.payload.insert(s.payload.end(), payload_data + fragmentation->fragmentation_offset[i],
                         payload_data + fragmentation->fragmentation_offset[i] +
                             fragmentation->fragmentation_length[i]);
      // The header is copied unchanged, including offsets that no longer match the packed payload.
      // Use Fragment to cut out a block.
      s.fragmentation = *fragmentation;
    } else {
      // A plain packet is a single run of bytes, and an empty one leaves the payload empty.
      s.payload.assign(payload_data, payload_data + payload_len_bytes);
    }
    s.has_fragmentation = fragmentation != nullptr;
    sent.push_back(s);
    if (on_send) on_send();
    return result;
  }
  std::vector<Sent> sent;
  int32_t result = 0;
  std::function<void()> on_send;
};

// A block of a RED or dual-stream packet.
std::vector<uint8_t> Fragment(const Sent& s, int i) {
  // The start is the sum of the earlier lengths, because the payload was packed when it was
  // recorded. In a dual-stream packet block 1 lies at offset 7680 for the sender, but at 640 here
  // if block 0 has 640 bytes.
  size_t off = 0;
  for (int k = 0; k < i; k++) off += s.fragmentation.fragmentation_length[k];
  return std::vector<uint8_t>(s.payload.begin() + off,
                              s.payload.begin() + off + s.fragmentation.fragmentation_length[i]);
}

// Looks up a row of the codec table as a starting point that tests then change, for example in
// pacsize or pltype. A failed lookup is reported as a test failure, but the function still
// returns.
CodecInst Row(const char* name, int freq, int channels) {
  CodecInst c;
  EXPECT_EQ(0, AudioCodingModule::Codec(name, &c, freq, channels)) << name;
  return c;
}

// One module with its surroundings, ready for use. Tests register the send codec themselves,
// because several of them check what happens before that.
struct Module {
  explicit Module(bool with_receiver = true) {
    AudioCodingModule::Config config;
    // The id comes back in played-out frames, where a later test looks for 7.
    config.id = 7;
    if (with_receiver) {
      // The pointer is kept so that tests can set the fake's answers and read its records. This
      // struct does not delete it.
      receiver = new RecordingAcmReceiver();
      config.receiver = receiver;
    }
    acm.reset(AudioCodingModule::Create(config));
    acm->RegisterTransportCallback(&transport);
  }
  // Gives access to the implementation, which has the hook for replacing a codec instance.
  AudioCodingModuleImpl* impl() { return static_cast<AudioCodingModuleImpl*>(acm.get()); }

  // Feeds interleaved audio in 10 ms frames (timestamps count input
  // samples from first_ts) and runs Process after each.
  int Feed(const std::vector<int16_t>& pcm, int rate, int channels, uint32_t first_ts = 0) {
    // Samples per channel in 10 ms. For 48 kHz stereo n is 480 and each round takes 960 values, so
    // 96000 values make 100 frames. A remainder shorter than a frame is not fed.
    const int n = rate / 100;
    uint32_t ts = first_ts;
    int frames = 0;
    for (size_t off = 0; off + n * channels <= pcm.size(); off += n * channels) {
      AudioFrame f;
      f.UpdateFrame(0, ts, pcm.data() + off, n, rate, AudioFrame::kNormalSpeech,
                    AudioFrame::kVadUnknown, channels);
      // Any failure ends the feed with -1, so comparing the result with the expected frame count
      // checks every call at once.
      if (acm->Add10MsData(f) != 0) return -1;
      if (acm->Process() < 0) return -1;
      // The timestamp counts samples per channel, not interleaved values, and wraps modulo 2^32,
      // which one test uses on purpose.
      ts += n;
      frames++;
    }
    return frames;
  }

  RecordingAcmReceiver* receiver = nullptr;
  RecordingTransport transport;
  // Declared last and so destroyed first: the transport that the module calls is still alive while
  // the module shuts down.
  std::unique_ptr<AudioCodingModule> acm;
};

// Returns a 48 kHz stereo sine at half volume, or an empty vector if sox fails. The caller's size
// or frame-count check then catches the failure. One second gives 96000 values.
std::vector<int16_t> SoxTone(const std::string& dir, int hz, double seconds) {
  const std::string raw = dir + "/tone.raw";
  if (codec_test::Run("sox -R -n -r 48000 -c 2 -e signed -b 16 -L -t raw '" + raw + "' synth " +
                      std::to_string(seconds) + " sine " + std::to_string(hz) +
                      " vol 0.5") != 0)
    return {};
  return ReadS16(raw);
}

// Best SNR of test against ref over a lag search (resamplers differ in
// delay).
double BestSnr(const std::vector<int16_t>& ref, const std::vector<int16_t>& test, size_t start,
               size_t n, int max_lag) {
  // Each lag is tried in turn and the highest ratio wins. A positive lag means that test runs
  // behind ref.
  double best = -1e9;
  for (int lag = -max_lag; lag <= max_lag; lag++) {
    double sig = 0, err = 0;
    for (size_t i = start; i < start + n; i++) {
      const long j = static_cast<long>(i) + lag;
      // Positions outside either signal are skipped for signal and error alike, so a shift past
      // the end does not count as noise.
      if (j < 0 || j >= static_cast<long>(test.size()) || i >= ref.size()) continue;
      sig += double(ref[i]) * ref[i];
      err += (double(ref[i]) - test[j]) * (double(ref[i]) - test[j]);
    }
    // The small constant keeps the division defined when the two signals match exactly.
    best = std::max(best, 10 * std::log10(sig / (err + 1e-9)));
  }
  return best;
}

// Share of the signal's energy at hz (Goertzel over the whole block).
double ToneShare(const std::vector<int16_t>& x, int rate, double hz, size_t start) {
  double s1 = 0, s2 = 0, total = 0;
  const double w = 2 * M_PI * hz / rate;
  const double c = 2 * std::cos(w);
  size_t n = 0;
  for (size_t i = start; i < x.size(); i++, n++) {
    // The recursion keeps only two past values and yields the power at one frequency, so no full
    // transform is needed.
    const double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
    total += double(x[i]) * x[i];
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  // Scaled so that a pure tone gives about 1: with amplitude A the power is (A * n / 2)^2 and the
  // total is A^2 * n / 2. Noise or a shifted pitch gives a value near 0. If start lies past the
  // end, the result is 0.
  return n ? (2.0 * power / n) / (total + 1e-9) : 0;
}

// ---- The send path on every real codec row ---------------------------------

struct RowCase {
  // One line of the send test: which table row to register, how far timestamps move per packet,
  // and how to turn the payload back into sound. The step is in samples at freq, so 960 is 20 ms
  // at 48 kHz but 30 ms at 32 kHz.
  const char* name;
  int freq;
  int channels;
  int ts_step;  // RTP timestamp per packet
  enum Check { kL16, kG722, kG722Stereo, kOpus, kAdts, kHwaac } check;
};

// Level of the signal from start on, or 0 when nothing is left after start. Skipping the beginning
// keeps codec start-up out of the result.
double Rms(const std::vector<int16_t>& x, size_t start) {
  double e = 0;
  for (size_t i = start; i < x.size(); i++) e += double(x[i]) * x[i];
  return x.size() > start ? std::sqrt(e / (x.size() - start)) : 0;
}

// A decoded signal carries the input: a tone keeps its pitch, speech its
// level (within a factor that codec delay and band limits allow).
void ExpectCarries(bool is_tone, const std::vector<int16_t>& dec, int rate, double hz,
                   size_t start, double source_rms) {
  if (is_tone) {
    // Loudness does not matter for the tone, only that at least nine tenths of the energy sit at
    // the expected pitch.
    EXPECT_GT(ToneShare(dec, rate, hz, start), 0.9);
  } else {
    const double rms = Rms(dec, start);
    // Speech has no single pitch to look for, so its level is compared with the source. The wide
    // range of 0.4 to 2 still rules out silence and heavy distortion.
    EXPECT_GT(rms, 0.4 * source_rms);
    EXPECT_LT(rms, 2.0 * source_rms);
  }
}

TEST(AudioCodingModuleSendTest, ToneAndSpeechReachTheTransportOnEveryRow) {
  if (!HaveTool("sox") || !HaveTool("espeak-ng")) GTEST_SKIP() << "sox or espeak-ng missing";
  const RowCase rows[] = {
      {"L16", 8000, 1, 80, RowCase::kL16},        {"L16", 16000, 1, 160, RowCase::kL16},
      {"L16", 32000, 1, 320, RowCase::kL16},      {"G722", 16000, 1, 160, RowCase::kG722},
      {"G722_2ch", 16000, 2, 160, RowCase::kG722Stereo},
      {"OPUS", 16000, 1, 320, RowCase::kOpus},    {"OPUSSWB", 32000, 1, 640, RowCase::kOpus},
      {"OPUSFB", 48000, 1, 960, RowCase::kOpus},  {"AACLC", 48000, 1, 960, RowCase::kAdts},
      {"AACLC_2ch", 48000, 2, 960, RowCase::kAdts}, {"HWAAC", 32000, 1, 960, RowCase::kHwaac}};
  TempDir dir;
  const std::vector<int16_t> tone_signal = SoxTone(dir.path, 440, 1.0);
  // One second at 48 kHz with two channels. The check also catches a failed sox run, which gives
  // an empty vector.
  ASSERT_EQ(96000u, tone_signal.size());
  std::vector<int16_t> speech_mono = codec_test::Speech(dir.path, "one two three four", 48000);
  ASSERT_GE(speech_mono.size(), 48000u);
  // Cut to exactly one second, so that speech and tone both make 100 frames and share the checks
  // below.
  speech_mono.resize(48000);
  std::vector<int16_t> speech_signal(96000);
  // Both channels carry the same samples, so mixing down to mono gives back the source and its
  // level can be compared directly.
  for (size_t i = 0; i < 48000; i++) speech_signal[2 * i] = speech_signal[2 * i + 1] = speech_mono[i];
  const double speech_rms = Rms(speech_mono, 4800);
  ACMHwAACSetPlatformAvailable(true);
  for (int signal = 0; signal < 2; signal++)
  for (const RowCase& r : rows) {
    const bool is_tone = signal == 0;
    const std::vector<int16_t>& tone = is_tone ? tone_signal : speech_signal;
    SCOPED_TRACE(std::string(is_tone ? "tone " : "speech ") + r.name + " " + std::to_string(r.freq));
    // Every combination of row and signal gets a fresh module, so that no codec state or timestamp
    // carries over from the row before.
    Module m;
    CodecInst codec = Row(r.name, r.freq, r.channels);
    ASSERT_EQ(0, m.acm->RegisterSendCodec(codec));
    ASSERT_EQ(100, m.Feed(tone, 48000, 2));
    const auto& sent = m.transport.sent;
    const int packet_ms = codec.pacsize * 1000 / codec.plfreq;
    // One packet fewer than the full second is accepted, because the last one may still be
    // gathering input. With 20 ms packets that means at least 49 of 50.
    ASSERT_GE(static_cast<int>(sent.size()), 1000 / packet_ms - 1);
    for (size_t i = 0; i < sent.size(); i++) {
      EXPECT_EQ(codec.pltype, sent[i].payload_type);
      // AAC gathers 1024 samples per frame: a packet time without one goes
      // out empty.
      if (sent[i].frame_type == acm::kFrameEmpty) {
        EXPECT_TRUE(sent[i].payload.empty());
      } else {
        EXPECT_EQ(acm::kAudioFrameSpeech, sent[i].frame_type);
      }
      EXPECT_FALSE(sent[i].has_fragmentation);
      if (i > 0) {
        // Subtracting as 32-bit unsigned values stays correct across a wrap. Empty AAC packets
        // take part too, since they use up a packet time like the others.
        EXPECT_EQ(static_cast<uint32_t>(r.ts_step), sent[i].timestamp - sent[i - 1].timestamp);
      }
    }
    EXPECT_EQ(0u, sent[0].timestamp);

    std::vector<uint8_t> stream;
    // Payloads of at most one byte are left out, so the empty packets of AAC add nothing to the
    // stream that is decoded below.
    for (const Sent& s : sent)
      if (s.payload.size() > 1) stream.insert(stream.end(), s.payload.begin(), s.payload.end());
    switch (r.check) {
      case RowCase::kL16: {
        std::vector<int16_t> pcm(stream.size() / 2);
        for (size_t i = 0; i < pcm.size(); i++)
          pcm[i] = static_cast<int16_t>((stream[2 * i] << 8) | stream[2 * i + 1]);
        ASSERT_TRUE(codec_test::WriteS16(dir.path + "/in.raw", tone));
        // sox makes the reference along its own path: both channels at half weight give the mono
        // mix, and its high-quality rate converter brings it to the codec rate.
        ASSERT_EQ(0, codec_test::Run(
                         "sox -r 48000 -c 2 -e signed -b 16 -L -t raw '" + dir.path +
                         "/in.raw' -r " + std::to_string(r.freq) +
                         " -c 1 -e signed -b 16 -L -t raw '" + dir.path +
                         "/ref.raw' remix 1v0.5,2v0.5 rate -v " + std::to_string(r.freq)));
        // The comparison begins 100 ms in and covers half a second, so a shift of 64 samples
        // either way stays inside the signals. At 8 kHz that is samples 800 to 4799.
        std::vector<int16_t> ref = ReadS16(dir.path + "/ref.raw");
        // Speech has energy up to 4 kHz, where the two resamplers' transition
        // bands differ most at an 8 kHz output.
        EXPECT_GE(BestSnr(ref, pcm, r.freq / 10, r.freq / 2, 64), is_tone ? 40.0 : (r.freq == 8000 ? 20.0 : 30.0));
        break;
      }
      case RowCase::kG722:
      case RowCase::kG722Stereo: {
        std::vector<uint8_t> codes;
        if (r.check == RowCase::kG722) {
          codes = stream;
        } else {
          // Each byte pair carries two left codes in the high nibbles and two right codes in the
          // low ones. The bytes 0xAB, 0xCD give the left byte 0xAC, and the result is a normal
          // mono stream.
          for (size_t j = 0; j + 1 < stream.size(); j += 2)  // left channel's nibbles
            codes.push_back(static_cast<uint8_t>((stream[j] & 0xF0) | (stream[j + 1] >> 4)));
        }
        // Without ffmpeg only the decoding is left out. The packet checks above have already run
        // for this row.
        if (!HaveTool("ffmpeg")) break;
        ASSERT_TRUE(codec_test::WriteBytes(dir.path + "/a.g722", codes.data(), codes.size()));
        ASSERT_EQ(0, codec_test::Run("ffmpeg -nostdin -loglevel error -y -f g722 -i '" +
                                     dir.path + "/a.g722' -f s16le -acodec pcm_s16le '" +
                                     dir.path + "/g.raw'"));
        std::vector<int16_t> dec = ReadS16(dir.path + "/g.raw");
        // G.722 codes two samples in a byte, so the output should have twice as many samples as
        // there are bytes. A shortfall of 16 samples is tolerated.
        EXPECT_GE(dec.size(), codes.size() * 2 - 16);
        ExpectCarries(is_tone, dec, 16000, 440, 1600, speech_rms);
        break;
      }
      case RowCase::kOpus: {
        int err = 0;
        // The wrapper runs the 32 kHz row's encoder at 16 kHz on the
        // 32 kHz samples: twice the duration, half the pitch.
        const int opus_rate = r.freq == 32000 ? 16000 : r.freq;
        OpusDecoder* dec = opus_decoder_create(48000, 1, &err);
        ASSERT_EQ(OPUS_OK, err);
        std::vector<int16_t> all;
        for (const Sent& s : sent) {
          // 5760 samples are 120 ms at 48 kHz, the longest duration an Opus packet can have.
          std::vector<int16_t> out(5760);
          const int n = opus_decode(dec, s.payload.data(), static_cast<opus_int32>(s.payload.size()),
                                    out.data(), 5760, 0);
          // Decoding is done at 48 kHz for all rows, so the packet size is scaled from the
          // encoder's real rate. A packet of 640 samples encoded at 16 kHz comes out as 1920.
          ASSERT_EQ(codec.pacsize * 48000 / opus_rate, n);
          all.insert(all.end(), out.begin(), out.begin() + n);
        }
        opus_decoder_destroy(dec);
        // For the 32 kHz row the 440 Hz tone is expected at 220 Hz, the other rows keep 440. The
        // first 200 ms are skipped.
        ExpectCarries(is_tone, all, 48000, 440.0 * opus_rate / r.freq, 9600, speech_rms);
        break;
      }
      case RowCase::kAdts: {
        if (!HaveTool("ffmpeg")) break;
        ASSERT_TRUE(codec_test::WriteBytes(dir.path + "/a.aac", stream.data(), stream.size()));
        ASSERT_EQ(0, codec_test::Run("ffmpeg -nostdin -loglevel error -y -f aac -i '" + dir.path +
                                     "/a.aac' -f s16le -ac 1 -acodec pcm_s16le '" + dir.path +
                                     "/aac.raw'"));
        std::vector<int16_t> dec = ReadS16(dir.path + "/aac.raw");
        // The input had 48000 samples. The lower bound leaves room for a last frame that was not
        // yet full when the feed ended.
        EXPECT_GE(dec.size(), 40000u);
        ExpectCarries(is_tone, dec, 48000, 440, 4800, speech_rms);
        break;
      }
      case RowCase::kHwaac: {
        ACMHwAACDecoderMac dec;
        ASSERT_EQ(1, dec.HwAACCreateDecoder(32000));
        ASSERT_EQ(0, dec.HwAACDecoderInit());
        std::vector<int16_t> all;
        for (const Sent& s : sent) {
          // A packet time without a finished AAC frame has nothing to decode, and the decoder's
          // result of 1024 samples could not be expected from it.
          if (s.payload.size() <= 1) continue;
          // The decoder takes its input as 16-bit words, so the buffer is rounded up: 101 bytes
          // need 51 words. The bytes are copied as they are, without swapping.
          std::vector<int16_t> payload((s.payload.size() + 1) / 2);
          std::memcpy(payload.data(), s.payload.data(), s.payload.size());
          std::vector<int16_t> out(1024);
          int16_t type = 0;
          ASSERT_EQ(1024, dec.HwAACDecode(payload.data(), static_cast<int16_t>(s.payload.size()),
                                          out.data(), &type));
          all.insert(all.end(), out.begin(), out.end());
        }
        EXPECT_GE(all.size(), 20000u);
        ExpectCarries(is_tone, all, 32000, 440, 3200, speech_rms);
        break;
      }
    }
  }
}

// espeak-ng speech through L16 16 kHz and Opus: the same bytes as feeding
// the down-mixed, resampled speech straight to the module at the codec rate
// would be too much to ask of two resamplers; the speech must come through
// at high SNR against sox and decode.
TEST(AudioCodingModuleSendTest, EspeakSpeechThroughL16MatchesSox) {
  if (!HaveTool("espeak-ng") || !HaveTool("sox")) GTEST_SKIP() << "tools missing";
  TempDir dir;
  std::vector<int16_t> mono = codec_test::Speech(dir.path, "the quick brown fox", 48000);
  ASSERT_GT(mono.size(), 48000u);
  // Cut to whole 10 ms frames. Feed drops a partial frame, and sox would otherwise convert some
  // samples that the module never saw.
  mono.resize(mono.size() / 480 * 480);
  std::vector<int16_t> stereo(mono.size() * 2);
  for (size_t i = 0; i < mono.size(); i++) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
  Module m;
  ASSERT_EQ(0, m.acm->RegisterSendCodec(Row("L16", 16000, 1)));
  ASSERT_GT(m.Feed(stereo, 48000, 2), 0);
  // Gathers the samples of all packets into one signal, high byte first, for the comparison with
  // the sox output.
  std::vector<int16_t> pcm;
  for (const Sent& s : m.transport.sent)
    for (size_t i = 0; i + 1 < s.payload.size(); i += 2)
      pcm.push_back(static_cast<int16_t>((s.payload[i] << 8) | s.payload[i + 1]));
  ASSERT_TRUE(codec_test::WriteS16(dir.path + "/m.raw", mono));
  ASSERT_EQ(0, codec_test::Run("sox -r 48000 -c 1 -e signed -b 16 -L -t raw '" + dir.path +
                               "/m.raw' -r 16000 -e signed -b 16 -L -t raw '" + dir.path +
                               "/ref.raw' rate -v 16000"));
  std::vector<int16_t> ref = ReadS16(dir.path + "/ref.raw");
  // Leaves out 100 ms at each end, 1600 samples at 16 kHz, where the filters of the two resamplers
  // start and run out.
  EXPECT_GE(BestSnr(ref, pcm, 1600, pcm.size() - 3200, 64), 30.0);
}

// ---- Redundancy, dual stream, silence schedule, low-bit-rate tail --------

TEST(AudioCodingModuleSendTest, RedCarriesThePreviousPayloadAsSecondBlock) {
  if (!HaveTool("sox")) GTEST_SKIP() << "sox missing";
  TempDir dir;
  const std::vector<int16_t> tone = SoxTone(dir.path, 300, 0.5);
  Module m;
  CodecInst codec = Row("L16", 16000, 1);
  // Two 10 ms frames per packet, so the 50 frames fed below make 25 payloads of 640 bytes.
  codec.pacsize = 320;
  ASSERT_EQ(0, m.acm->RegisterSendCodec(codec));
  ASSERT_EQ(0, m.acm->SetREDStatus(true));
  ASSERT_EQ(50, m.Feed(tone, 48000, 2));
  const auto& sent = m.transport.sent;
  ASSERT_EQ(24u, sent.size()) << "the first of 25 frames is held back";
  for (size_t i = 0; i < sent.size(); i++) {
    const Sent& s = sent[i];
    EXPECT_EQ(127, s.payload_type);
    ASSERT_TRUE(s.has_fragmentation);
    ASSERT_EQ(2, s.fragmentation.fragmentation_vector_size);
    EXPECT_EQ(640u, s.fragmentation.fragmentation_length[0]);
    EXPECT_EQ(640u, s.fragmentation.fragmentation_length[1]);
    EXPECT_EQ(codec.pltype, s.fragmentation.fragmentation_pl_type[0]);
    EXPECT_EQ(codec.pltype, s.fragmentation.fragmentation_pl_type[1]);
    // The second block is one packet older, 320 samples at 16 kHz.
    EXPECT_EQ(320, s.fragmentation.fragmentation_time_diff[1]);
    // The packet carries the time of its newest block. The first payload starts at 0 but is held
    // back, so the first packet sent has timestamp 320.
    EXPECT_EQ(320u * (i + 1), s.timestamp);
    if (i > 0) {
      // Block 0 is the new payload and block 1 must be, byte for byte, the new payload of the
      // packet before. That is what lets a receiver fill in a lost packet.
      EXPECT_EQ(Fragment(sent[i - 1], 0), Fragment(s, 1));
    }
  }
}

// RFC 2198 carries a block's time offset in 14 bits: after a gap longer
// than that, the stale block is left out and the packet has one block.
TEST(AudioCodingModuleSendTest, RedLeavesOutABlockWhoseOffsetDoesNotFit) {
  Module m;
  CodecInst codec = Row("L16", 16000, 1);
  codec.pacsize = 320;
  ASSERT_EQ(0, m.acm->RegisterSendCodec(codec));
  ASSERT_EQ(0, m.acm->SetREDStatus(true));
  // Four 10 ms frames make two payloads. The first is held back and the second goes out with it as
  // packet 0.
  std::vector<int16_t> pcm(480 * 4, 300);
  ASSERT_EQ(4, m.Feed(pcm, 48000, 1, 0));
  // 2 s of input missing: 32000 samples at the codec rate.
  ASSERT_EQ(4, m.Feed(pcm, 48000, 1, 4 * 480 + 96000));
  const auto& sent = m.transport.sent;
  ASSERT_EQ(3u, sent.size());
  EXPECT_EQ(2, sent[0].fragmentation.fragmentation_vector_size);
  // The payload before the gap starts at 320 and the new one at 32640. The offset of 32320 is
  // above 16383, the largest 14-bit value, so the old block has to go.
  EXPECT_EQ(1, sent[1].fragmentation.fragmentation_vector_size);
  EXPECT_EQ(640u, sent[1].payload.size());
  EXPECT_EQ(640u + 32000u, sent[1].timestamp);
  // The gap costs redundancy once only. The next packet is again 320 samples from its predecessor
  // and carries both blocks.
  EXPECT_EQ(2, sent[2].fragmentation.fragmentation_vector_size);
  EXPECT_EQ(320, sent[2].fragmentation.fragmentation_time_diff[1]);
  EXPECT_EQ(Fragment(sent[1], 0), Fragment(sent[2], 1));
}

TEST(AudioCodingModuleSendTest, DualStreamSendsThreeDecodableFragments) {
  if (!HaveTool("sox")) GTEST_SKIP() << "sox missing";
  TempDir dir;
  const std::vector<int16_t> tone = SoxTone(dir.path, 500, 0.4);
  Module m;
  CodecInst primary = Row("L16", 16000, 1);
  primary.pacsize = 320;
  CodecInst secondary = Row("G722", 16000, 1);
  // The secondary codec makes 10 ms frames and the primary 20 ms frames, so each packet gathers
  // one primary and two secondary blocks.
  secondary.pacsize = 160;
  ASSERT_EQ(0, m.acm->RegisterSendCodec(primary));
  ASSERT_EQ(0, m.acm->RegisterSecondarySendCodec(secondary));
  CodecInst got;
  ASSERT_EQ(0, m.acm->SecondarySendCodec(&got));
  EXPECT_EQ(secondary.pltype, got.pltype);
  ASSERT_EQ(40, m.Feed(tone, 48000, 2));
  const auto& sent = m.transport.sent;
  ASSERT_EQ(20u, sent.size());
  // One decoder serves the whole run. The check is on the decoded length, 160 samples from each
  // 80-byte block.
  G722DecInst* dec = nullptr;
  ASSERT_EQ(0, KovraRtcG722_CreateDecoder(&dec));
  ASSERT_EQ(0, KovraRtcG722_DecoderInit(dec));
  for (const Sent& s : sent) {
    EXPECT_EQ(127, s.payload_type);
    ASSERT_EQ(3, s.fragmentation.fragmentation_vector_size);
    // The blocks are told apart by payload type and counted, so the test does not depend on where
    // the primary block stands among the three.
    int l16 = 0, g722 = 0;
    for (int i = 0; i < 3; i++) {
      // In the sender's buffer every block has a slot of 7680 bytes, whatever its real length.
      // This is why Fragment cannot use these offsets on the packed copy.
      EXPECT_EQ(static_cast<size_t>(i) * 7680, s.fragmentation.fragmentation_offset[i]);
      std::vector<uint8_t> f = Fragment(s, i);
      if (s.fragmentation.fragmentation_pl_type[i] == primary.pltype) {
        l16++;
        EXPECT_EQ(640u, f.size());
      } else {
        ASSERT_EQ(secondary.pltype, s.fragmentation.fragmentation_pl_type[i]);
        g722++;
        ASSERT_EQ(80u, f.size());
        int16_t out[160];
        int16_t type = 0;
        EXPECT_EQ(160, KovraRtcG722_Decode(dec, f.data(), 80, out, &type));
      }
      if (i == 0) {
        // The first block sets the packet's timestamp, so its own offset is zero and the others
        // count back from it.
        EXPECT_EQ(0, s.fragmentation.fragmentation_time_diff[0]);
      }
    }
    EXPECT_EQ(1, l16);
    EXPECT_EQ(2, g722);
  }
  KovraRtcG722_FreeDecoder(dec);
}

// G.722 counts its timestamps at half the sample rate, so against a 16 kHz
// primary its own timestamps fall behind by half the elapsed samples: the
// 14-bit offset of RED would overflow after about 2 s. Offsets are taken on
// the packet's clock, so the secondary keeps flowing for a whole call.
TEST(AudioCodingModuleSendTest, DualStreamG722SecondaryFlowsForAWholeCall) {
  // One minute at the codecs' own rate. No resampling takes part, so the timestamps below can be
  // checked exactly.
  std::vector<int16_t> pcm(16000 * 60);
  for (size_t i = 0; i < pcm.size(); i++)
    pcm[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440.0 * i / 16000));
  // From the start of the send clock, and from 30 s before its 32-bit wrap.
  for (const uint32_t first_ts : {0u, 0u - 16000u * 30}) {
    SCOPED_TRACE("first timestamp " + std::to_string(first_ts));
    Module m;
    CodecInst primary = Row("L16", 16000, 1);
    primary.pacsize = 320;
    CodecInst secondary = Row("G722", 16000, 1);
    secondary.pacsize = 160;
    ASSERT_EQ(0, m.acm->RegisterSendCodec(primary));
    ASSERT_EQ(0, m.acm->RegisterSecondarySendCodec(secondary));
    // A frame is 10 ms, so a minute is 6000 frames, and with 20 ms primary frames 3000 packets.
    ASSERT_EQ(6000, m.Feed(pcm, 16000, 1, first_ts));
    const auto& sent = m.transport.sent;
    ASSERT_EQ(3000u, sent.size());
    std::vector<uint32_t> secondary_starts;  // on the packet clock
    uint32_t previous_packet_ts = 0;
    for (size_t k = 0; k < sent.size(); k++) {
      SCOPED_TRACE("packet " + std::to_string(k));
      const Sent& s = sent[k];
      ASSERT_EQ(127, s.payload_type);
      if (k > 0) {
        // The difference is unsigned, so the second pass, which wraps halfway through the minute,
        // meets the same check as the first.
        EXPECT_EQ(320u, s.timestamp - previous_packet_ts);
      }
      previous_packet_ts = s.timestamp;
      ASSERT_EQ(3, s.fragmentation.fragmentation_vector_size);
      int l16 = 0, g722 = 0;
      for (int i = 0; i < 3; i++) {
        const uint16_t diff = s.fragmentation.fragmentation_time_diff[i];
        // The blocks of one packet lie within its 20 ms.
        EXPECT_LE(diff, 320);
        if (s.fragmentation.fragmentation_pl_type[i] == primary.pltype) {
          l16++;
          // The packet time minus the block's offset gives the start of the block. The primary
          // blocks must start exactly 320 samples apart over the whole minute, without drift.
          EXPECT_EQ(first_ts + static_cast<uint32_t>(320 * k), s.timestamp - diff);
          EXPECT_EQ(640u, s.fragmentation.fragmentation_length[i]);
        } else {
          ASSERT_EQ(secondary.pltype, s.fragmentation.fragmentation_pl_type[i]);
          g722++;
          EXPECT_EQ(80u, s.fragmentation.fragmentation_length[i]);
          secondary_starts.push_back(s.timestamp - diff);
        }
      }
      EXPECT_EQ(1, l16);
      // An ASSERT, because a packet without its two secondary blocks would only cause a long run
      // of follow-up failures in the checks after the loop.
      ASSERT_EQ(2, g722);
    }
    // Every 10 ms of the call has its secondary block, once.
    ASSERT_EQ(6000u, secondary_starts.size());
    // Sorted by distance from the first timestamp, not by value. In the pass that wraps, blocks
    // from after the wrap have small numbers and would otherwise come first.
    std::sort(secondary_starts.begin(), secondary_starts.end(),
              [&](uint32_t a, uint32_t b) { return a - first_ts < b - first_ts; });
    // After sorting, block i must start at 160 * i from the beginning. A missing block or a double
    // one would move all later ones and show up here.
    for (size_t i = 0; i < secondary_starts.size(); i++)
      EXPECT_EQ(first_ts + static_cast<uint32_t>(160 * i), secondary_starts[i]) << i;
  }
}

// After a 2 s input gap the older blocks' offsets do not fit 14 bits: the
// packet keeps only the blocks it can describe.
TEST(AudioCodingModuleSendTest, DualStreamLeavesOutBlocksWhoseOffsetDoesNotFit) {
  Module m;
  CodecInst primary = Row("L16", 16000, 1);
  primary.pacsize = 320;
  CodecInst secondary = Row("L16", 16000, 1);
  // Both codecs are L16 at the same rate, so a payload type of its own is what tells the secondary
  // blocks from the primary ones.
  secondary.pltype = 100;
  ASSERT_EQ(0, m.acm->RegisterSendCodec(primary));
  ASSERT_EQ(0, m.acm->RegisterSecondarySendCodec(secondary));
  std::vector<int16_t> pcm(480, 200);
  // Single 10 ms frames, so the gap falls between the two halves of the first 20 ms primary frame.
  // That frame therefore starts at 0, while its second half was recorded 32160 samples later on
  // the codec's clock.
  ASSERT_EQ(1, m.Feed(pcm, 48000, 1, 0));
  ASSERT_EQ(1, m.Feed(pcm, 48000, 1, 480 + 96000));
  ASSERT_EQ(1, m.Feed(pcm, 48000, 1, 960 + 96000));
  ASSERT_EQ(1, m.Feed(pcm, 48000, 1, 1440 + 96000));
  const auto& sent = m.transport.sent;
  ASSERT_EQ(2u, sent.size());
  // Newest (the secondary after the gap) alone: the primary frame that
  // straddles the gap and the stored secondary are 32000 samples older.
  EXPECT_EQ(1, sent[0].fragmentation.fragmentation_vector_size);
  EXPECT_EQ(100, sent[0].fragmentation.fragmentation_pl_type[0]);
  // 160 samples of two bytes each, one 10 ms secondary frame.
  EXPECT_EQ(320u, sent[0].fragmentation.fragmentation_length[0]);
  // Afterwards the packets are whole again.
  EXPECT_EQ(3, sent[1].fragmentation.fragmentation_vector_size);
  // 16383 is the largest offset that 14 bits can hold. No block in either packet may claim more.
  for (const Sent& s : sent)
    for (int i = 0; i < s.fragmentation.fragmentation_vector_size; i++)
      EXPECT_LE(s.fragmentation.fragmentation_time_diff[i], 16383);
}

TEST(AudioCodingModuleSendTest, SilenceScheduleSendsTwoThenOneEvery420Ms) {
  if (!HaveTool("espeak-ng") || !HaveTool("sox")) GTEST_SKIP() << "tools missing";
  TempDir dir;
  std::vector<int16_t> speech = codec_test::Speech(dir.path, "hello there, how are you", 48000);
  ASSERT_GT(speech.size(), 48000u);
  // 1.5 s of speech, then 3 s of digital silence; stereo at 48 kHz.
  speech.resize(72000);
  // 72000 samples are 1.5 s and 144000 are 3 s at 48 kHz. The added zeros are exact digital
  // silence, so the voice detector has no background noise to judge.
  speech.resize(72000 + 144000, 0);
  std::vector<int16_t> stereo(speech.size() * 2);
  for (size_t i = 0; i < speech.size(); i++) stereo[2 * i] = stereo[2 * i + 1] = speech[i];
  Module m;
  CodecInst codec = Row("L16", 16000, 1);
  codec.pacsize = 320;
  // Options come after the send codec here, and pacsize is fixed at 20 ms because the schedule
  // below counts packets.
  ASSERT_EQ(0, m.acm->RegisterSendCodec(codec));
  ASSERT_EQ(0, m.acm->SetVAD(true, true, VADNormal));
  m.acm->SetDtxMode(kDtxModeSilencePackets);
  ASSERT_EQ(static_cast<int>(speech.size() / 480), m.Feed(stereo, 48000, 2));
  const auto& sent = m.transport.sent;
  // Find the silence period: the first frame after 1.5 s carrying the CN
  // payload type.
  size_t first = 0;
  // The index ends up just after the last packet with the speech payload type. Pauses between
  // words that were already sent as silence thus belong to the part before, and what follows is
  // one unbroken silent run.
  for (size_t i = 0; i < sent.size(); i++)
    if (sent[i].payload_type == codec.pltype) first = i + 1;
  // Makes sure that more than 60 silent packets follow, so that the repeating part of the schedule
  // is really reached and not just its start.
  ASSERT_LT(first + 60, sent.size());
  // 16000 samples are the first second at the codec rate. During it frames must go out as speech
  // whatever the voice detector says.
  for (size_t i = 0; i < sent.size(); i++)
    if (sent[i].timestamp <= 16000) {
      EXPECT_EQ(acm::kAudioFrameSpeech, sent[i].frame_type) << i;
    }
  for (size_t n = 0; first + n < sent.size(); n++) {
    const Sent& s = sent[first + n];
    SCOPED_TRACE(n);
    EXPECT_EQ(98, s.payload_type);
    EXPECT_TRUE(s.payload.empty());
    // Packets 0 and 1 of the run are sent, then numbers 20, 41, 62 and so on. The distance of 21
    // packets of 20 ms is the 420 ms of the test's name.
    const bool send = n < 2 || (n + 1) % 21 == 0;
    // Skipped packets still reach the transport, marked as skip. This keeps the record complete,
    // so n counts packet times and not only real transmissions.
    EXPECT_EQ(send ? acm::kAudioFrameSilenceSend : acm::kAudioFrameSilenceSkip, s.frame_type);
  }
}

// The default codec in the voice engine's DTX mode 2 (silence packets), on
// a microphone that is silent from the start: the stream's first second
// goes out frame by frame as speech, and a frame the codec's own DTX
// leaves empty carries the 32 kHz comfort-noise type, not QERD's; after it
// the silent frames are silence packets of that type and never speech.
TEST(AudioCodingModuleSendTest, QerdDtxSendsTheFirstSecondAsSpeechWithEmptyFramesAsComfortNoise) {
  Module m;
  CodecInst codec = Row("QERD", 32000, 1);
  ASSERT_EQ(0, m.acm->RegisterSendCodec(codec));
  ASSERT_EQ(0, m.acm->SetVAD(true, true, VADAggr));
  m.acm->SetDtxMode(kDtxModeSilencePackets);
  const std::vector<int16_t> silence(3 * 32000, 0);
  // 300 frames of 10 ms become 150 packets, one per 20 ms, because skipped and empty ones are
  // reported as well.
  ASSERT_EQ(300, m.Feed(silence, 32000, 1));
  const auto& sent = m.transport.sent;
  ASSERT_EQ(150u, sent.size());
  int coded = 0, noise = 0, sends = 0;
  for (size_t i = 0; i < sent.size(); i++) {
    const Sent& s = sent[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(static_cast<uint32_t>(640 * i), s.timestamp);
    // The bound is inclusive: at 640 samples per packet, numbers 0 to 50 have timestamps up to
    // 32000. That makes 51 packets, the sum checked after the loop.
    if (s.timestamp <= 32000) {
      EXPECT_EQ(acm::kAudioFrameSpeech, s.frame_type);
      // Within the first second the frame type stays speech, so only the payload type tells a
      // coded frame from one that the codec's DTX left empty.
      if (s.payload_type == codec.pltype) {
        EXPECT_GT(s.payload.size(), 4u);
        coded++;
      } else {
        EXPECT_EQ(99, s.payload_type);
        EXPECT_TRUE(s.payload.empty());
        noise++;
      }
    } else {
      EXPECT_EQ(99, s.payload_type);
      EXPECT_TRUE(s.payload.empty());
      EXPECT_TRUE(s.frame_type == acm::kAudioFrameSilenceSend ||
                  s.frame_type == acm::kAudioFrameSilenceSkip);
      // Counts the packets that are marked for sending; the skipped ones add 0.
      sends += s.frame_type == acm::kAudioFrameSilenceSend;
    }
  }
  // The codec's DTX starts within the first 200 ms of silence.
  EXPECT_GE(coded, 1);
  // Ten packets are the first 200 ms.
  EXPECT_LE(coded, 10);
  EXPECT_EQ(51, coded + noise);
  // Two silence packets after the first second, then only the codec's
  // refresh frames (one in 26: four at most in the last 99 frames).
  EXPECT_GE(sends, 2);
  EXPECT_LE(sends, 2 + 4);
}

// A wrapper whose 100-byte frames carry a 30-byte low-bit-rate tail.
class LbrTestCodec : public ACMPCM16B {
 public:
  // Takes the place of the 8 kHz L16 row, index 0. The number of bytes per frame is chosen by the
  // test, which allows a normal frame with a tail as well as one that is too large.
  explicit LbrTestCodec(int payload_bytes) : ACMPCM16B(0), bytes_(payload_bytes) {}
  // A length above zero makes the module split each payload: the last 30 bytes go out as a packet
  // of their own.
  int16_t GetLbrDataLength() override { return 30; }

 protected:
  int16_t InternalEncode(uint8_t* bitstream, int16_t* len) override {
    // Each byte holds its own position (modulo 256), so a test can tell from the first byte where
    // a piece was cut.
    for (int i = 0; i < bytes_; i++) bitstream[i] = static_cast<uint8_t>(i);
    *len = static_cast<int16_t>(bytes_);
    // Moves the read position past the frame, as an encoder that used the samples would. Without
    // it the same input would still count as waiting.
    in_audio_ix_read_ += frame_len_smpl_ * num_channels_;
    return *len;
  }

 private:
  int bytes_;
};

TEST(AudioCodingModuleSendTest, LowBitRateTailGoesAsSecondPayload) {
  Module m;
  // The replacement must be in place before RegisterSendCodec, since that call picks the instance
  // which will do the encoding.
  ASSERT_EQ(0, m.impl()->SetCodecInstanceForTesting(0, new LbrTestCodec(100)));
  CodecInst codec = Row("L16", 8000, 1);
  ASSERT_EQ(0, m.acm->RegisterSendCodec(codec));
  std::vector<int16_t> pcm(80 * 2, 1000);
  ASSERT_EQ(2, m.Feed(pcm, 8000, 1));
  const auto& sent = m.transport.sent;
  // Two frames with two packets each: the main part, followed directly by its tail.
  ASSERT_EQ(4u, sent.size());
  for (int p = 0; p < 2; p++) {
    const Sent& a = sent[2 * p];
    const Sent& b = sent[2 * p + 1];
    EXPECT_EQ(70u, a.payload.size());
    EXPECT_EQ(30u, b.payload.size());
    EXPECT_EQ(codec.pltype, a.payload_type);
    // The tail has the same payload type with the top bit set, so type 107 would become 235.
    // Timestamp and frame type stay those of the main part.
    EXPECT_EQ(codec.pltype | 0x80, b.payload_type);
    EXPECT_EQ(a.timestamp, b.timestamp);
    EXPECT_EQ(a.frame_type, b.frame_type);
    // 100 bytes minus a tail of 30 leaves 70, so the tail starts with byte number 70.
    EXPECT_EQ(70, b.payload[0]);
  }
}

TEST(AudioCodingModuleSendTest, PayloadLargerThanTheRedBufferIsDropped) {
  Module m;
  // 7681 bytes are one more than the 7680 that a block slot holds, the smallest size that must be
  // refused.
  ASSERT_EQ(0, m.impl()->SetCodecInstanceForTesting(0, new LbrTestCodec(7681)));
  ASSERT_EQ(0, m.acm->RegisterSendCodec(Row("L16", 8000, 1)));
  ASSERT_EQ(0, m.acm->SetREDStatus(true));
  std::vector<int16_t> pcm(80, 1000);
  AudioFrame f;
  f.UpdateFrame(0, 0, pcm.data(), 80, 8000, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
  // The two calls are made by hand instead of through Feed, which answers -1 for either. Here the
  // frame is accepted, and only Process, where the encoding happens, fails.
  ASSERT_EQ(0, m.acm->Add10MsData(f));
  EXPECT_EQ(-1, m.acm->Process());
  EXPECT_TRUE(m.transport.sent.empty());
}

// A 48 kHz input gap moves a 16 kHz codec's timestamps by a third of it.
TEST(AudioCodingModuleSendTest, InputTimestampGapIsScaledToTheCodecRate) {
  Module m;
  ASSERT_EQ(0, m.acm->RegisterSendCodec(Row("L16", 16000, 1)));
  std::vector<int16_t> pcm(480, 100);
  ASSERT_EQ(1, m.Feed(pcm, 48000, 1, 0));
  ASSERT_EQ(1, m.Feed(pcm, 48000, 1, 480));
  // This frame starts at 1920 at 48 kHz, of which 960 samples were never fed. At 16 kHz that is
  // 640: two frames of 160 and a gap of 320.
  ASSERT_EQ(1, m.Feed(pcm, 48000, 1, 480 + 480 + 960));  // 960 input samples skipped
  const auto& sent = m.transport.sent;
  ASSERT_EQ(3u, sent.size());
  EXPECT_EQ(0u, sent[0].timestamp);
  EXPECT_EQ(160u, sent[1].timestamp);
  // Without the scaling the gap would appear as 960 samples, and a receiver would take it for 60
  // ms instead of 20.
  EXPECT_EQ(320u + 320u, sent[2].timestamp);
}

// The packetizer and the file callback run with the codec lock released: a
// second thread can use the module meanwhile.
class FileCallback : public ACMAudioFileCallback {
 public:
  void OnDecodedAudio(uint32_t ts, int, const int16_t* s, uint32_t bytes) override {
    decoded_ts = ts;
    decoded_bytes = bytes;
    // Keeps the second sample. The test expects it to be 1, so a block of zeros would be noticed.
    first_decoded = s[1];
  }
  void OnEncoderInput(uint32_t ts, int, const int16_t*, uint32_t bytes) override {
    encoder_ts.push_back(ts);
    encoder_bytes = bytes;
    // Runs inside the callback, the only moment at which a lock still held by the module would
    // show.
    if (probe) probe();
  }
  uint32_t decoded_ts = 0, decoded_bytes = 0, encoder_bytes = 0;
  int16_t first_decoded = -1;
  std::vector<uint32_t> encoder_ts;
  std::function<void()> probe;
};

// Starts a thread that calls into the module and waits up to two seconds for it to finish. If the
// calling thread still held the codec lock, the call would be stuck until the callback returned.
bool OtherThreadGetsCodecLock(AudioCodingModule* acm) {
  std::atomic<bool> done(false);
  std::thread t([&] {
    acm->SendFrequency();
    done = true;
  });
  for (int i = 0; i < 2000 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The result is taken before the join, so a call that gets through only later does not count as
  // success.
  const bool ok = done;
  t.join();
  return ok;
}

TEST(AudioCodingModuleCallbackTest, CallbacksRunWithoutTheCodecLock) {
  Module m;
  FileCallback file;
  ASSERT_EQ(0, m.acm->RegisterAudioFileCallback(&file));
  ASSERT_EQ(0, m.acm->RegisterSendCodec(Row("L16", 16000, 1)));
  int checked_send = 0, checked_file = 0;
  // The hooks add up how often the other thread got through. One success per callback is needed,
  // two frames give two of each.
  m.transport.on_send = [&] { checked_send += OtherThreadGetsCodecLock(m.acm.get()); };
  file.probe = [&] { checked_file += OtherThreadGetsCodecLock(m.acm.get()); };
  std::vector<int16_t> pcm(480 * 2, 100);
  ASSERT_EQ(2, m.Feed(pcm, 48000, 1));
  EXPECT_EQ(2, checked_send);
  EXPECT_EQ(2, checked_file);
  // The encoder's timestamps are on the codec's clock: the second frame starts at 480 at 48 kHz,
  // which is 160 at 16 kHz. The 320 bytes checked next are 160 samples of two bytes.
  EXPECT_EQ((std::vector<uint32_t>{0, 160}), file.encoder_ts);
  EXPECT_EQ(320u, file.encoder_bytes);
  AudioFrame out;
  ASSERT_EQ(0, m.acm->PlayoutData10Ms(16000, &out));
  // The frame carries the id that Module put into the configuration.
  EXPECT_EQ(7, out.id_);
  EXPECT_EQ(4321u, file.decoded_ts);
  EXPECT_EQ(320u, file.decoded_bytes);
  EXPECT_EQ(1, file.first_decoded);
}

// ---- The Part's other edge cases, send and receive, as one table --------

struct EdgeCase {
  // The name appears in failure messages, and run receives a module of its own. A case may
  // therefore change settings freely without affecting the others.
  const char* name;
  std::function<void(Module&)> run;
};

// A silent frame whose rate, sample count and channels are set directly and need not fit together.
// This allows impossible frames, such as 440 samples at 44.1 kHz.
struct TestFrame : AudioFrame {
  TestFrame(int rate, int samples, int channels) {
    timestamp_ = 0;
    sample_rate_hz_ = rate;
    samples_per_channel_ = samples;
    num_channels_ = channels;
    std::memset(data_, 0, sizeof(data_));
  }
};


TEST(AudioCodingModuleEdgeTest, EdgeCasesTable) {
  const std::vector<EdgeCase> cases = {
      {"first 10 ms after a 20 ms codec sends nothing",
       [](Module& m) {
         CodecInst c = Row("L16", 16000, 1);
         c.pacsize = 320;
         ASSERT_EQ(0, m.acm->RegisterSendCodec(c));
         TestFrame f(16000, 160, 1);
         ASSERT_EQ(0, m.acm->Add10MsData(f));
         EXPECT_EQ(0, m.acm->Process());
         EXPECT_TRUE(m.transport.sent.empty());
         // One of the two 10 ms frames of a packet is there, so the module asks to be called again
         // in 10 ms.
         EXPECT_EQ(10, m.acm->TimeUntilNextProcess());
       }},
      {"Add10MsData input checks",
       [](Module& m) {
         TestFrame f(16000, 160, 1);
         // Must run before the registration below: a frame that is valid in itself is refused only
         // because there is nothing to encode it.
         EXPECT_EQ(-1, m.acm->Add10MsData(f)) << "no send codec";
         ASSERT_EQ(0, m.acm->RegisterSendCodec(Row("L16", 16000, 1)));
         // Each of these four frames breaks one rule: no samples, a rate of 96 kHz, 440 samples
         // where 10 ms at 44.1 kHz are 441, and three channels.
         EXPECT_EQ(-1, m.acm->Add10MsData(TestFrame(16000, 0, 1)));
         EXPECT_EQ(-1, m.acm->Add10MsData(TestFrame(96000, 960, 1)));
         EXPECT_EQ(-1, m.acm->Add10MsData(TestFrame(44100, 440, 1)));
         EXPECT_EQ(-1, m.acm->Add10MsData(TestFrame(16000, 160, 3)));
         EXPECT_EQ(0, m.acm->Add10MsData(TestFrame(44100, 441, 2)));
         // Process returns the number of bytes sent, and L16 has two bytes per sample.
         EXPECT_EQ(160, m.acm->Process() / 2) << "441 samples became 160 at 16 kHz";
       }},
      {"failed registration keeps the previous codec",
       [](Module& m) {
         ASSERT_EQ(0, m.acm->RegisterSendCodec(Row("L16", 16000, 1)));
         CodecInst bad = Row("OPUS", 16000, 1);
         // Payload types have seven bits, so 200 is out of range. The next two attempts fail on a
         // packet size that the codec does not offer and on a name that cannot be a send codec.
         bad.pltype = 200;
         EXPECT_EQ(-1, m.acm->RegisterSendCodec(bad));
         bad = Row("OPUS", 16000, 1);
         bad.pacsize = 123;
         EXPECT_EQ(-1, m.acm->RegisterSendCodec(bad));
         CodecInst te = Row("L16", 16000, 1);
         std::strcpy(te.plname, "telephone-event");
         EXPECT_EQ(-1, m.acm->RegisterSendCodec(te));
         CodecInst cur;
         // After three refusals the module must still hold the first codec, complete with its
         // rate. A registration that cleared the old codec before checking the new one would fail
         // here.
         ASSERT_EQ(0, m.acm->SendCodec(&cur));
         EXPECT_STREQ("L16", cur.plname);
         EXPECT_EQ(16000, m.acm->SendFrequency());
       }},
      {"stereo codec turns VAD and DTX off; enabling them fails",
       [](Module& m) {
         ASSERT_EQ(0, m.acm->SetVAD(true, true, VADAggr));
         ASSERT_EQ(0, m.acm->RegisterSendCodec(Row("G722_2ch", 16000, 2)));
         // Both start as true, so the false values below can only have been written by the call.
         bool dtx = true, vad = true;
         ACMVADMode mode;
         m.acm->VAD(&dtx, &vad, &mode);
         EXPECT_FALSE(dtx);
         EXPECT_FALSE(vad);
         EXPECT_EQ(-1, m.acm->SetVAD(false, true, VADNormal));
         // The mode is checked even when VAD and DTX are both being switched off.
         EXPECT_EQ(-1, m.acm->SetVAD(false, false, static_cast<ACMVADMode>(4)));
       }},
      {"RED and CN registration set payload types",
       [](Module& m) {
         CodecInst red = {117, "RED", 8000, 0, 1, 0};
         EXPECT_EQ(0, m.acm->RegisterSendCodec(red));
         CodecInst cn = Row("CN", 16000, 1);
         cn.pltype = 98;
         EXPECT_EQ(0, m.acm->RegisterSendCodec(cn));
         // RED and CN only store a payload type for later use. Without a speech codec there is
         // still no send rate.
         EXPECT_EQ(-1, m.acm->SendFrequency()) << "neither is a send codec";
         ASSERT_EQ(0, m.acm->RegisterSendCodec(Row("L16", 8000, 1)));
         ASSERT_EQ(0, m.acm->SetREDStatus(true));
         std::vector<int16_t> pcm(80 * 4, 500);
         ASSERT_EQ(4, m.Feed(pcm, 8000, 1));
         ASSERT_FALSE(m.transport.sent.empty());
         // The RED type registered above is used in place of the default 127 seen in the other
         // tests.
         EXPECT_EQ(117, m.transport.sent[0].payload_type);
       }},
      {"secondary codec rules",
       [](Module& m) {
         EXPECT_EQ(-1, m.acm->RegisterSecondarySendCodec(Row("G722", 16000, 1))) << "no primary";
         ASSERT_EQ(0, m.acm->RegisterSendCodec(Row("L16", 16000, 1)));
         // The secondary codec must run at the primary's rate, because both encode the same
         // resampled input.
         EXPECT_EQ(-1, m.acm->RegisterSecondarySendCodec(Row("L16", 8000, 1))) << "rate";
         EXPECT_EQ(-1, m.acm->RegisterSecondarySendCodec(Row("CN", 16000, 1)));
         ASSERT_EQ(0, m.acm->RegisterSecondarySendCodec(Row("G722", 16000, 1)));
         // VAD and DTX are refused while a secondary codec is active.
         EXPECT_EQ(-1, m.acm->SetVAD(true, false, VADNormal));
         ASSERT_EQ(0, m.acm->RegisterSendCodec(Row("L16", 32000, 1)));
         CodecInst sec;
         // Moving the primary to 32 kHz breaks the rule of equal rates, so the module lets go of
         // the 16 kHz secondary by itself.
         EXPECT_EQ(-1, m.acm->SecondarySendCodec(&sec)) << "dropped on rate change";
       }},
      {"RED and codec FEC exclude each other",
       [](Module& m) {
         // Stored without a send codec (the Opus wrapper refuses codec FEC).
         ASSERT_EQ(0, m.acm->SetCodecFEC(true));
         EXPECT_EQ(-1, m.acm->SetREDStatus(true));
         // A refused switch must leave the old state as it was. The same holds below with the
         // roles reversed.
         EXPECT_FALSE(m.acm->REDStatus());
         ASSERT_EQ(0, m.acm->SetCodecFEC(false));
         ASSERT_EQ(0, m.acm->SetREDStatus(true));
         EXPECT_EQ(-1, m.acm->SetCodecFEC(true));
         EXPECT_FALSE(m.acm->CodecFEC());
       }},
      {"playout delays, routing, jitter info",
       [](Module& m) {
         EXPECT_EQ(0, m.acm->SetMinimumPlayoutDelay(10000));
         EXPECT_EQ(-1, m.acm->SetMinimumPlayoutDelay(10001));
         EXPECT_EQ(-1, m.acm->SetMinimumPlayoutDelay(-1));
         EXPECT_EQ(0, m.acm->SetMaximumPlayoutDelay(0));
         EXPECT_EQ(-1, m.acm->SetMaximumPlayoutDelay(10001));
         // The last value that reached the receiver is the valid 10000, so the refused 10001 and
         // -1 were stopped in the module.
         EXPECT_EQ(10000, m.receiver->Last("SetMinimumDelay")->a);
         for (int r = 0; r <= 4; r++) EXPECT_EQ(0, m.acm->SetAudioRouting(r));
         EXPECT_EQ(-1, m.acm->SetAudioRouting(5));
         EXPECT_EQ(-1, m.acm->SetAudioRouting(-1));
         // Only the five valid routes, 0 to 4, were passed on.
         EXPECT_EQ(5, m.receiver->Count("SetAudioRouting"));
         EXPECT_EQ(-1, m.acm->SetExternalJitterInfo(-1, true));
         EXPECT_EQ(0, m.acm->SetExternalJitterInfo(3, true));
       }},
      {"RUVA bit rate override",
       [](Module& m) {
         EXPECT_EQ(-1, m.acm->SetRuvaBitRate(7999));
         EXPECT_EQ(-1, m.acm->SetRuvaBitRate(40001));
         EXPECT_EQ(0, m.acm->SetRuvaBitRate(8000));
         EXPECT_EQ(0, m.acm->SetRuvaBitRate(40000));
         // Zero is accepted although it lies below the lower limit of 8000; the range applies to
         // other values.
         EXPECT_EQ(0, m.acm->SetRuvaBitRate(0));
       }},
      {"receiver initialised with RED and CN rows",
       [](Module& m) {
         // Construction has already registered four rows. InitializeReceiver clears and registers
         // them again, so the number is four afterwards, not eight.
         ASSERT_EQ(4u, m.receiver->added.size());
         EXPECT_EQ(0, m.acm->InitializeReceiver());
         EXPECT_EQ(1, m.receiver->Count("RemoveAllCodecs"));
         EXPECT_EQ(4u, m.receiver->added.size());
         CodecInst g = Row("G722", 16000, 1);
         EXPECT_EQ(0, m.acm->RegisterReceiveCodec(g));
         // The receiver is given the table row, 3 for G722, and not the payload type.
         EXPECT_EQ(3, m.receiver->added.back().codec_id);
         g.channels = 3;
         EXPECT_EQ(-1, m.acm->RegisterReceiveCodec(g));
         g = Row("G722", 16000, 1);
         // 128 is the first value that no longer fits the seven bits of a payload type.
         g.pltype = 128;
         EXPECT_EQ(-1, m.acm->RegisterReceiveCodec(g));
       }},
      {"11th stale payload flushes, a fresh one resets",
       [](Module& m) {
         m.receiver->has_playout_timestamp = true;
         // Playout stands at 20 s on a 16 kHz clock, so payloads with timestamp 1000 are far
         // behind it.
         m.receiver->playout_timestamp = 16000 * 20;
         const uint8_t payload[4] = {1, 2, 3, 4};
         m.receiver->flushes = 0;  // the flush of the receiver's initialisation
         for (int i = 1; i <= 12; i++) {
           EXPECT_EQ(0, m.acm->IncomingPayload(payload, 4, 9, 1000, static_cast<uint16_t>(i)));
           // The first ten stale payloads are tolerated, then each further one flushes: one flush
           // at i = 11 and two at i = 12. A flush does not reset the count.
           EXPECT_EQ(i >= 11 ? i - 10 : 0, m.receiver->flushes) << i;
         }
         // A timestamp just ahead of playout resets the count. The ten stale payloads after it
         // stay within the tolerance, so the number of flushes remains two.
         EXPECT_EQ(0, m.acm->IncomingPayload(payload, 4, 9, 16000 * 20 + 10, 13));
         for (int i = 0; i < 10; i++) m.acm->IncomingPayload(payload, 4, 9, 1000, 14);
         EXPECT_EQ(2, m.receiver->flushes);
         EXPECT_EQ(9, m.receiver->inserted.back().payload_type);
         // Stale payloads are still handed to the receiver; the count decides about flushing, not
         // about dropping.
         EXPECT_EQ(14, m.receiver->inserted.back().sequence_number);
         EXPECT_EQ(-1, m.acm->IncomingPayload(payload, -1, 9, 1000, 15));
       }},
      {"receive-side forwarding",
       [](Module& m) {
         m.receiver->simple_status[0] = 5;
         m.receiver->simple_status[3] = 0x12345;
         uint32_t packets = 0;
         uint16_t cmd = 0;
         EXPECT_EQ(0, m.acm->PacketInJitter(&packets));
         EXPECT_EQ(5u, packets);
         EXPECT_EQ(0, m.acm->SupperJitterBufferCMD(&cmd));
         // The receiver's value is wider than the 16-bit result, so only the low half of 0x12345
         // arrives.
         EXPECT_EQ(0x2345, cmd);
         uint32_t ts = 0;
         // As long as the receiver has no playout timestamp, the call fails and does not report a
         // made-up 0.
         EXPECT_EQ(-1, m.acm->PlayoutTimestamp(&ts));
         m.receiver->has_playout_timestamp = true;
         m.receiver->playout_timestamp = 77;
         EXPECT_EQ(0, m.acm->LostTimestamp(&ts));
         EXPECT_EQ(77u, ts);
         m.acm->SetRecapFunctionEnable(true);
         m.acm->SetRecapFunctionEnable(false);
         m.acm->StartRecapPlaying();
         m.acm->SetBweEnable(true);
         m.acm->SetDtxMode(kDtxModeSilencePackets);
         EXPECT_EQ(1, m.receiver->Count("EnableRecap"));
         EXPECT_EQ(1, m.receiver->Count("DisableRecap"));
         EXPECT_EQ(1, m.receiver->Count("StartRecap"));
         EXPECT_EQ(2, m.receiver->Last("SetDtxMode")->a);
         m.receiver->nack_list = {3, 4};
         EXPECT_EQ(0, m.acm->EnableNack(100));
         EXPECT_EQ((std::vector<uint16_t>{3, 4}), m.acm->GetNackList(20));
         m.receiver->last_codec_id = 3;
         // The receive rate follows from the last codec's table row, here G722 at 16 kHz, whereas
         // the playout rate below is asked from the receiver.
         EXPECT_EQ(16000, m.acm->ReceiveFrequency());
         m.receiver->sample_rate_hz = 32000;
         EXPECT_EQ(32000, m.acm->PlayoutFrequency());
         m.receiver->get_audio_result = -1;
         AudioFrame f;
         EXPECT_EQ(-1, m.acm->PlayoutData10Ms(16000, &f));
       }},
      {"muteSpeakerphone in the profile flushes once",
       [](Module& m) {
         // The profile belongs to the whole process and not to this module, so the flag has to be
         // cleared again before other tests run. The module does that itself when it acts on it.
         kovra::profile::SetAudioEngineBooleanValue("muteSpeakerphone", true);
         AudioFrame f;
         EXPECT_EQ(0, m.acm->PlayoutData10Ms(16000, &f));
         EXPECT_EQ(0, m.acm->PlayoutData10Ms(16000, &f));
         EXPECT_EQ(1, m.receiver->flushes - 1) << "one flush at construction";
         // The default passed here is true, so a result of false proves that the value was stored
         // and not merely absent.
         EXPECT_FALSE(kovra::profile::GetAudioEngineBooleanValue("muteSpeakerphone", true));
       }},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh module per case, so call counts start again from construction. A failed ASSERT
    // leaves only the case's own function, and the loop goes on with the next one.
    Module m;
    c.run(m);
  }
}

TEST(AudioCodingModuleEdgeTest, WithoutReceiverTheReceiveSideFails) {
  // No receiver is given in the configuration. The module must then answer -1 to receive calls
  // instead of using a missing object.
  Module m(false);
  const uint8_t payload[2] = {0, 0};
  EXPECT_EQ(-1, m.acm->IncomingPayload(payload, 2, 9, 0, 0));
  EXPECT_EQ(-1, m.acm->InitializeReceiver());
  AudioFrame f;
  EXPECT_EQ(-1, m.acm->PlayoutData10Ms(16000, &f));
  EXPECT_EQ(-1, m.acm->SetMinimumPlayoutDelay(10));
  // The send side works all the same.
  ASSERT_EQ(0, m.acm->RegisterSendCodec(Row("L16", 8000, 1)));
  std::vector<int16_t> pcm(80, 1);
  EXPECT_EQ(1, m.Feed(pcm, 8000, 1));
  EXPECT_EQ(1u, m.transport.sent.size());
}

TEST(AudioCodingModuleEdgeTest, CodecTableThroughTheModule) {
  EXPECT_EQ(23, AudioCodingModule::NumberOfCodecs());
  CodecInst c;
  ASSERT_EQ(0, AudioCodingModule::Codec(3, &c));
  EXPECT_STREQ("G722", c.plname);
  // With 23 rows the last valid index is 22.
  EXPECT_EQ(-1, AudioCodingModule::Codec(23, &c));
  EXPECT_EQ(-1, AudioCodingModule::Codec("nothing", &c, 8000, 1));
  // A failed lookup by name marks the result with payload type -1, so the G722 entry read before
  // does not remain in c.
  EXPECT_EQ(-1, c.pltype);
}

}  // namespace
}  // namespace acm2
}  // namespace KovraRTC
