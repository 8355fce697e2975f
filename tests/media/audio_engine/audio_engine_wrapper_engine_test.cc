// The audio engine wrapper on the real voice engine over the scripted
// device: a call started through the wrapper turns captured 10 ms blocks
// into numbered packets at the adapter's transport, and two wrappers hear
// each other through their transports.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <memory>
#include <vector>

#include "media/audio_engine/audio_engine_wrapper.h"
#include "media/audio_engine/i_audio_transport.h"
#include "media/base/data/device_profile.h"
#include "tests/media/audio_engine/voice_engine/voice_engine_harness.h"

namespace kovra_test {
namespace {

// Hands the harness's engine (on the scripted device and driven clock) to
// the wrapper as its voice engine.
class HarnessEngineSource : public kovra::media::VoiceEngineSource {
 public:
  explicit HarnessEngineSource(EngineHarness* harness) : harness_(harness) {}
  // Works once per harness: the pointer is cleared on the way out, so a second call returns null.
  KovraRTC::AudioEngine* CreateEngine() override {
    KovraRTC::AudioEngine* engine = harness_->engine;
    harness_->engine = nullptr;  // the wrapper owns the creation reference now
    return engine;
  }
  void DeleteEngine(KovraRTC::AudioEngine*& engine) override { KovraRTC::AudioEngine::Delete(engine); }
  // The getters return the real engine's own interfaces, so whatever the wrapper sets can be
  // observed through the harness.
  KovraRTC::ChEBase* GetBase(KovraRTC::AudioEngine* e) override { return KovraRTC::ChEBase::GetInterface(e); }
  KovraRTC::ChECodec* GetCodec(KovraRTC::AudioEngine* e) override { return KovraRTC::ChECodec::GetInterface(e); }
  KovraRTC::ChEAudioProcessing* GetAudioProcessing(KovraRTC::AudioEngine* e) override {
    return KovraRTC::ChEAudioProcessing::GetInterface(e);
  }
  KovraRTC::ChEVolumeControl* GetVolumeControl(KovraRTC::AudioEngine* e) override {
    return KovraRTC::ChEVolumeControl::GetInterface(e);
  }
  KovraRTC::ChEHardware* GetHardware(KovraRTC::AudioEngine* e) override {
    return KovraRTC::ChEHardware::GetInterface(e);
  }
  KovraRTC::ChENetwork* GetNetwork(KovraRTC::AudioEngine* e) override {
    return KovraRTC::ChENetwork::GetInterface(e);
  }
  KovraRTC::VoEVideoSync* GetVideoSync(KovraRTC::AudioEngine* e) override {
    return KovraRTC::VoEVideoSync::GetInterface(e);
  }

 private:
  EngineHarness* harness_;
};

// One sendAudioPacket call with its bytes copied, so that tests can decode the payload after the
// call has returned. A null payload is stored as an empty vector.
struct AdapterPacket {
  std::vector<uint8_t> bytes;
  int payload_type;
  int kind;
  uint32_t timestamp;
  uint16_t sequence;
};

// The adapter's transport; may hand each packet on to another wrapper as
// the loopback service would.
class AdapterTransport : public kovra::media::IAudioTransport {
 public:
  int sendAudioPacket(const uint8_t* payload, uint16_t length, int payloadType, int frameKind, uint32_t timestamp,
                      uint16_t sequenceNumber) override {
    packets.push_back({payload != nullptr ? std::vector<uint8_t>(payload, payload + length) : std::vector<uint8_t>(),
                       payloadType, frameKind, timestamp, sequenceNumber});
    // Delivery is synchronous, inside the sender's own call, so the peer has the packet before
    // Capture returns. Empty packets are recorded but not passed on, and the frame kind is not
    // forwarded.
    if (peer != nullptr && length > 0) {
      peer->receiveNetPacket(7, payload, length, payloadType, timestamp, sequenceNumber);
    }
    return 0;
  }
  std::vector<AdapterPacket> packets;
  // Not owned; null means packets are only recorded.
  kovra::media::IAudioEngine* peer = nullptr;
};

// Makes one 10 ms block, 480 samples at 48000 Hz. The phase counts samples across calls, so
// consecutive blocks join without a jump; each independent tone needs its own counter.
std::vector<int16_t> Tone(int rate, double frequency, double amplitude, int64_t& phase) {
  std::vector<int16_t> block(static_cast<size_t>(rate / 100));
  for (int16_t& s : block) {
    s = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(phase++) / rate));
  }
  return block;
}

// One complete call side: engine, wrapper and transport. The transport is not registered here, so
// a test has to do that before it expects packets.
class WrapperOnEngine {
 public:
  WrapperOnEngine() : source(&harness), wrapper(new kovra::media::AudioEngineWrapper(nullptr, &source)) {}

  // Plays the part of the device delivering 10 ms of 16-bit mono. The sample count is taken from
  // the rate and not from the vector, so the block must hold at least rate / 100 samples.
  void Capture(const std::vector<int16_t>& block, int rate) {
    uint32_t new_mic = 0;
    harness.base().RecordedDataIsAvailable(block.data(), static_cast<uint32_t>(rate / 100), 2, 1,
                                           static_cast<uint32_t>(rate), 0, 0, 0, false, new_mic);
  }

  // Pulls 10 ms of playout as the device would. The buffer starts zeroed, so anything the engine
  // leaves unwritten reads as silence.
  std::vector<int16_t> Play(int rate = 48000) {
    std::vector<int16_t> out(static_cast<size_t>(rate / 100), 0);
    uint32_t samples_out = 0;
    harness.base().NeedMorePlayData(static_cast<uint32_t>(rate / 100), 2, 1, static_cast<uint32_t>(rate),
                                    out.data(), samples_out);
    return out;
  }

  // Declaration order matters: the source takes the harness's address and the wrapper takes the
  // source's, and both must outlive the wrapper on destruction.
  EngineHarness harness;
  HarnessEngineSource source;
  std::unique_ptr<kovra::media::AudioEngineWrapper> wrapper;
  AdapterTransport transport;
};

class WrapperEngineTest : public ::testing::Test {
 protected:
  // The profile is shared by the whole process. Clearing it on both sides keeps a setting such as
  // disableAudio from leaking into another test.
  void SetUp() override { kovra::profile::SetProfile("{}"); }
  void TearDown() override { kovra::profile::SetProfile("{}"); }
};

TEST_F(WrapperEngineTest, PinnedOpusCallSendsNumberedPayloads) {
  WrapperOnEngine a;
  ASSERT_EQ(0, a.wrapper->init());
  ASSERT_EQ(0, a.wrapper->setCodecByName("OPUS"));
  a.wrapper->registerTransport(&a.transport);
  ASSERT_EQ(0, a.wrapper->startCall());
  ASSERT_TRUE(a.wrapper->isCalling());

  int64_t phase = 0;
  // 40 blocks are 400 ms, or 20 packets of 20 ms; the check below asks for 18 to leave room for
  // start-up.
  for (int i = 0; i < 40; ++i) a.Capture(Tone(48000, 1000, 8000, phase), 48000);
  // OPUS packs 20 ms: one payload every other block.
  ASSERT_GE(a.transport.packets.size(), 18u);
  int error = 0;
  // A single decoder serves the whole loop, because Opus carries state from packet to packet.
  OpusDecoder* decoder = opus_decoder_create(16000, 1, &error);
  ASSERT_EQ(OPUS_OK, error);
  for (size_t i = 0; i < a.transport.packets.size(); ++i) {
    const AdapterPacket& p = a.transport.packets[i];
    // Numbering starts at 1, not 0, and has no gaps.
    EXPECT_EQ(static_cast<uint16_t>(i + 1), p.sequence);
    EXPECT_EQ(120, p.payload_type);
    EXPECT_EQ(1, p.kind);
    ASSERT_GT(p.bytes.size(), 3u);
    EXPECT_EQ(0x10, p.bytes[2]);  // one frame, no interleave
    if (i > 0) {
      // Timestamps count samples at 16000 Hz, so 20 ms advances them by 320.
      EXPECT_EQ(320u, p.timestamp - a.transport.packets[i - 1].timestamp);
    }
    // Bytes 3.. are one Opus packet of 20 ms.
    opus_int16 pcm[960];
    EXPECT_EQ(320, opus_decode(decoder, p.bytes.data() + 3, static_cast<opus_int32>(p.bytes.size() - 3), pcm, 960, 0));
  }
  opus_decoder_destroy(decoder);

  // Muted: the engine still hands packets out, none reaches the transport.
  const size_t before = a.transport.packets.size();
  // sentPacketCount rises for muted packets as well, which is how the test knows the engine kept
  // running while the transport saw nothing.
  const int counted = a.wrapper->sentPacketCount();
  ASSERT_EQ(0, a.wrapper->setMuteStatus(true));
  for (int i = 0; i < 10; ++i) a.Capture(Tone(48000, 1000, 8000, phase), 48000);
  EXPECT_EQ(before, a.transport.packets.size());
  EXPECT_GT(a.wrapper->sentPacketCount(), counted);
  ASSERT_EQ(0, a.wrapper->stopCall());
  EXPECT_EQ(0, a.wrapper->terminate());
}

TEST_F(WrapperEngineTest, WithoutAChoiceTheCallSendsTheDefaultCodec) {
  WrapperOnEngine a;
  ASSERT_EQ(0, a.wrapper->init());
  a.wrapper->registerTransport(&a.transport);
  ASSERT_EQ(0, a.wrapper->startCall());
  EXPECT_TRUE(a.wrapper->isCalling());
  int64_t phase = 0;
  for (int i = 0; i < 20; ++i) a.Capture(Tone(48000, 1000, 8000, phase), 48000);
  // No other codec is picked in its place.
  KovraRTC::CodecInst send{};
  // Asks the engine itself, not the wrapper, which codec is in force.
  ASSERT_EQ(0, a.harness.codec().GetSendCodec(send));
  EXPECT_STREQ("QERD", send.plname);
  // Only the low seven bits are compared, so 85 and 213 (85 with the top bit set) both match.
  for (const AdapterPacket& p : a.transport.packets) EXPECT_EQ(85, p.payload_type & 0x7F);
}

TEST_F(WrapperEngineTest, DisabledAudioStartsNoCall) {
  WrapperOnEngine a;
  ASSERT_EQ(0, a.wrapper->init());
  kovra::profile::SetAudioEngineBooleanValue("disableAudio", true);
  // A disabled call still returns 0, so success alone does not mean a call is running; isCalling
  // tells, and stopCall then fails because nothing was started.
  EXPECT_EQ(0, a.wrapper->startCall());
  EXPECT_FALSE(a.wrapper->isCalling());
  EXPECT_FALSE(a.harness.device->recording);
  EXPECT_EQ(-1, a.wrapper->stopCall());
}

TEST_F(WrapperEngineTest, TwoWrappersHearEachOther) {
  WrapperOnEngine a;
  WrapperOnEngine b;
  for (WrapperOnEngine* side : {&a, &b}) {
    ASSERT_EQ(0, side->wrapper->init());
    ASSERT_EQ(0, side->wrapper->setCodecByName("OPUS"));
    side->wrapper->registerTransport(&side->transport);
    ASSERT_EQ(0, side->wrapper->startCall());
  }
  // Sound travels from A to B here; B's transport keeps its null peer. The link is made after both
  // calls have started, so B is ready for the first packet.
  a.transport.peer = b.wrapper.get();
  // A steady tone is what noise suppression removes: A switches it off.
  ASSERT_EQ(0, a.wrapper->enableAPMmodules(3, false));
  int64_t phase = 0;
  double energy = 0;
  // Each round captures 10 ms at A and plays 10 ms at B, so B's buffer is filled as fast as it is
  // drained. The first 50 rounds are left out of the energy to let the sound settle.
  for (int i = 0; i < 100; ++i) {
    a.Capture(Tone(48000, 1000, 8000, phase), 48000);
    const std::vector<int16_t> heard = b.Play();
    if (i >= 50) {
      for (int16_t s : heard) energy += static_cast<double>(s) * s;
    }

  }
  // Equal counts can be demanded without waiting, since packets are handed over within the capture
  // call.
  EXPECT_EQ(static_cast<int>(a.transport.packets.size()), b.wrapper->receivedPacketCount());
  // B plays the tone: within 10 dB of the input's RMS (5657) over the last
  // half second.
  const double rms = std::sqrt(energy / (50.0 * 480.0));
  // The accepted range is about 3960 to 8033, roughly 3 dB either side of the input.
  EXPECT_GT(rms, 5657.0 * 0.7);
  EXPECT_LT(rms, 5657.0 * 1.42);
}

// A frame that the payload's size checks refuse never reaches the wrapper,
// so it takes no sequence number: the receiver sees no gap for it.
TEST_F(WrapperEngineTest, RefusedFramesTakeNoSequenceNumber) {
  WrapperOnEngine a;
  ASSERT_EQ(0, a.wrapper->init());
  ASSERT_EQ(0, a.wrapper->setCodecByName("OPUS"));
  a.wrapper->registerTransport(&a.transport);
  ASSERT_EQ(0, a.wrapper->startCall());
  // SendData is called directly, bypassing capture and encoder, so frame sizes can be chosen
  // freely; the bytes themselves carry no meaning.
  KovraRTC::ChEBaseImpl& base = a.harness.base();
  const std::vector<uint8_t> small(40, 1);
  const std::vector<uint8_t> big(3000, 2);
  // Two blocks whose body (5 + 1000 + 1500 bytes) exceeds the 2045 bytes.
  KovraRTC::acm::RTPFragmentationHeader red;
  // Two adjacent fragments, 0 to 1500 and 1500 to 2500, which together cover exactly the 2500
  // bytes passed with this header.
  red.fragmentation_vector_size = 2;
  red.fragmentation_offset[0] = 0;
  red.fragmentation_length[0] = 1500;
  red.fragmentation_pl_type[0] = 120;
  red.fragmentation_offset[1] = 1500;
  red.fragmentation_length[1] = 1000;
  red.fragmentation_pl_type[1] = 120;
  red.fragmentation_time_diff[1] = 320;
  struct Case {
    const char* name;
    uint8_t payload_type;
    uint16_t length;
    const KovraRTC::acm::RTPFragmentationHeader* fragmentation;
  } refused[] = {
      {"frame larger than the payload body", 120, 3000, nullptr},
      {"redundant body larger than the payload", 127, 2500, &red},
  };
  // Every attempt moves the timestamp by 320, refused or not: frames at 0, 640 and 1280 are
  // accepted, those at 320 and 960 refused.
  uint32_t timestamp = 0;
  ASSERT_EQ(0, base.SendData(KovraRTC::acm::kAudioFrameSpeech, 120, timestamp, small.data(), 40, nullptr));
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    timestamp += 320;
    EXPECT_EQ(-1, base.SendData(KovraRTC::acm::kAudioFrameSpeech, c.payload_type, timestamp, big.data(), c.length,
                                c.fragmentation));
    timestamp += 320;
    ASSERT_EQ(0, base.SendData(KovraRTC::acm::kAudioFrameSpeech, 120, timestamp, small.data(), 40, nullptr));
  }
  ASSERT_EQ(3u, a.transport.packets.size());
  for (size_t i = 0; i < a.transport.packets.size(); ++i) {
    EXPECT_EQ(static_cast<uint16_t>(i + 1), a.transport.packets[i].sequence);
    // The timestamps show the skipped frames as steps of 640, while the sequence numbers run 1, 2,
    // 3.
    EXPECT_EQ(640u * i, a.transport.packets[i].timestamp);
  }
}

}  // namespace
}  // namespace kovra_test
