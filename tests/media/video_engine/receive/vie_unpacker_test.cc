// The unpacker in both packet modes with the real FEC decoder, back-channel
// managers, RTP receiver and statistics, on a simulated clock; packets come
// from the real private-packet encoder or are built as RTP by hand.
#include "media/video_engine/receive/vie_unpacker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <chrono>
#include <condition_variable>
#include <vector>

#include "media/base/system/clock.h"
#include "media/base/system/event_wrapper.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_coding/video_coding_module.h"
#include "media/video_engine/receive/vie_unpacker_receiver.h"
#include "media/video_transport/back_channel/bc_manager.h"
#include "media/video_transport/private_fec/fec_decoder.h"
#include "media/video_transport/private_fec/fec_encoder.h"
#include "media/video_transport/private_fec/private_packet.h"
#include "media/video_transport/rtp_rtcp/rtcp/receive_statistics.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp.h"
#include "tests/media/base/system/trace/trace_test_util.h"

namespace KovraRTC {
namespace {

using Packet = std::vector<uint8_t>;
using kovra::media::IVideoListener;

// Real private packets of one frame (VP8, payload type 36 in byte 1).
class PacketSource {
 public:
  explicit PacketSource(uint32_t ssrc) : encoder_(ssrc, 100) {}
  // timestamp 0: 3000 × (frame number + 1), one frame every 33 ms.
  std::vector<Packet> Frame(uint32_t frameNumber, size_t size, uint32_t timestamp = 0) {
    std::vector<uint8_t> bytes(size);
    std::mt19937 rng(frameNumber + 11);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    int k = 0;
    if (timestamp == 0) timestamp = 3000 * (frameNumber + 1);
    const int n = encoder_.Encode(bytes.data(), static_cast<uint32_t>(size), timestamp, &k, frameNumber, 0);
    std::vector<Packet> out;
    for (int i = 0; i < n; ++i) {
      Packet p(kPrivatePacketBufferSize);
      p.resize(static_cast<size_t>(encoder_.GetPacket(p.data(), i)));
      p[1] = static_cast<uint8_t>((p[1] & 0x80) | 36);
      out.push_back(std::move(p));
    }
    return out;
  }

 private:
  FecEncoder encoder_;
};

struct Payload {
  uint32_t uid;
  std::vector<uint8_t> bytes;
  KovraRtcVideoRTPHeader header;
  int streamFlag;
};

class RecordingReceiver : public ViEUnpackerReceiver, public ViEUnpackerBcManager {
 public:
  int OnReceivePayload(uint32_t uid, const uint8_t* data, uint32_t length, const KovraRtcVideoRTPHeader* header,
                       int streamFlag) override {
    std::lock_guard<std::mutex> lock(mu);
    payloads.push_back({uid, std::vector<uint8_t>(data, data + length), *header, streamFlag});
    return 0;
  }
  void RegisterDecoderBcManager(uint32_t uid, BcManager* manager) override {
    std::lock_guard<std::mutex> lock(mu);
    decoderManagers.push_back({uid, manager});
  }
  int OnInitializeDecoder(int, int8_t, const char*, int, uint8_t, uint32_t) override { return 0; }
  int RegisterBcManager2Encoder(uint32_t uid, BcManager* manager) override {
    std::lock_guard<std::mutex> lock(mu);
    encoderManagers.push_back({uid, manager});
    return 0;
  }
  std::mutex mu;
  std::vector<Payload> payloads;
  std::vector<std::pair<uint32_t, BcManager*>> decoderManagers;
  std::vector<std::pair<uint32_t, BcManager*>> encoderManagers;
};

class CountingSender : public IBcSender {
 public:
  int Send(uint32_t userId, const uint8_t* data, int length) override {
    std::lock_guard<std::mutex> lock(mu);
    sent.push_back({userId, Packet(data, data + length)});
    return length;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return sent.size();
  }
  std::mutex mu;
  std::vector<std::pair<uint32_t, Packet>> sent;
};

class ViEUnpackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_tv_fec = true;
    gApplicationMode = 0;
    vcm_ = VideoCodingModule::Create(0, &clock_, &events_);
    unpacker_.reset(new ViEUnpacker(0, &clock_, false));
    unpacker_->RegisterReceiver(&receiver_);
    unpacker_->RegisterEncoderMsg(&receiver_);
    RtpRtcp::Configuration configuration;
    configuration.id = 0;
    configuration.clock = &clock_;
    rtp_.reset(RtpRtcp::CreateRtpRtcp(configuration));
    // The module's video sender installs itself as the back channel's way
    // out; the test takes that place.
    BcManager::SetSender(&sender_);
    unpacker_->SetRtpRtcpModule(rtp_.get());
    unpacker_->StartReceive();
  }
  void TearDown() override {
    unpacker_.reset();
    rtp_.reset();
    VideoCodingModule::Destroy(vcm_);
    BcManager::SetSender(nullptr);
    g_tv_fec = true;
    gApplicationMode = 0;
  }
  int Feed(uint32_t uid, const Packet& p, int frameType = 1) {
    IVideoListener::PacketInfo info;
    info.buffer = p.data();
    info.length = static_cast<uint16_t>(p.size());
    info.frameType = frameType;
    info.interopMode = 1;
    return unpacker_->ReceivedRTPPacket(uid, p.data(), static_cast<int>(p.size()), clock_.TimeInMilliseconds(),
                                        vcm_, 0, &info);
  }

  SimulatedClock clock_{5000000000};
  EventFactoryImpl events_;
  CountingSender sender_;
  RecordingReceiver receiver_;
  VideoCodingModule* vcm_ = nullptr;
  std::unique_ptr<RtpRtcp> rtp_;
  std::unique_ptr<ViEUnpacker> unpacker_;
  PacketSource source_{0x5EED0001};
};

TEST_F(ViEUnpackerTest, FirstPacketBuildsRecordManagerAndDecoderOnce) {
  const std::vector<Packet> frame = source_.Frame(0, 300);
  ASSERT_EQ(1u, frame.size());
  EXPECT_GE(Feed(5, frame[0], 0), 0);
  ASSERT_TRUE(unpacker_->HasUser(5));
  BcManager* manager = unpacker_->UserBcManager(5);
  ASSERT_NE(nullptr, manager);
  EXPECT_NE(BcManager::Instance(), manager);
  EXPECT_EQ(5u, manager->user_id());
  FecDecoder* decoder = unpacker_->UserFecDecoder(5);
  ASSERT_NE(nullptr, decoder);
  // The manager and the decoder know each other.
  EXPECT_EQ(static_cast<DecoderStatusCallback*>(decoder), manager->GetDecoderStatusCallback());
  ASSERT_EQ(1u, receiver_.encoderManagers.size());
  EXPECT_EQ(std::make_pair(5u, manager), receiver_.encoderManagers[0]);
  ASSERT_EQ(1u, receiver_.decoderManagers.size());
  EXPECT_EQ(std::make_pair(5u, manager), receiver_.decoderManagers[0]);
  EXPECT_EQ(1, decoder->ReceivedCount());

  // A second packet builds nothing new.
  EXPECT_GE(Feed(5, source_.Frame(1, 300)[0]), 0);
  EXPECT_EQ(1u, unpacker_->NumberOfUsers());
  EXPECT_EQ(decoder, unpacker_->UserFecDecoder(5));
  EXPECT_EQ(1u, receiver_.encoderManagers.size());
  EXPECT_EQ(1u, receiver_.decoderManagers.size());
  EXPECT_EQ(2, decoder->ReceivedCount());
}

TEST_F(ViEUnpackerTest, RebuiltFrameReachesTheReceiverAsTheUsersPayload) {
  const std::vector<Packet> frame = source_.Frame(0, 700);
  for (const Packet& p : frame) Feed(9, p, 0);
  FecDecoder* decoder = unpacker_->UserFecDecoder(9);
  ASSERT_NE(nullptr, decoder);
  for (int i = 0; i < 20 && receiver_.payloads.empty(); ++i) {
    clock_.AdvanceTimeMilliseconds(40);
    decoder->DecodeStep();
  }
  ASSERT_EQ(1u, receiver_.payloads.size());
  const Payload& p = receiver_.payloads[0];
  EXPECT_EQ(9u, p.uid);
  EXPECT_EQ(9u, p.header.header.ssrc);
  EXPECT_EQ(3000u, p.header.header.timestamp);
  EXPECT_EQ(kRtpVideoVp8, p.header.video.codec);
  ASSERT_GE(p.bytes.size(), 700u);
  std::vector<uint8_t> expected(700);
  std::mt19937 rng(11);
  for (auto& b : expected) b = static_cast<uint8_t>(rng());
  EXPECT_EQ(expected, std::vector<uint8_t>(p.bytes.begin(), p.bytes.begin() + 700));
}

// A sender whose capture starts again (screen to window, back to the
// camera) builds its encoder anew: frame numbers start over at 0 while the
// timestamps, taken from the capture clock, go on. The receiver must take
// the new stream from its first frame on, whatever number the old one had
// reached; packets that are merely late (older timestamps) stay ignored.
TEST_F(ViEUnpackerTest, FramesOfARestartedSenderAreDeliveredFromTheFirstOn) {
  struct Case {
    const char* name;
    uint32_t oldFrames;   // frames 0 .. oldFrames-1 of the first stream
    size_t frameSize;     // bytes of each frame of the second stream
  };
  const Case cases[] = {
      {"short share, one packet per frame", 20, 300},
      {"short share, frames of several packets", 40, 2500},
      {"long share, one packet per frame", 160, 300},
      {"long share, frames of several packets", 200, 2500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t uid = 40 + static_cast<uint32_t>(&c - cases);
    PacketSource first(0xC0DE0000 + uid);
    auto drain = [&] {
      FecDecoder* decoder = unpacker_->UserFecDecoder(uid);
      for (int i = 0; i < 8 && decoder != nullptr; ++i) {
        clock_.AdvanceTimeMilliseconds(40);
        decoder->DecodeStep();
      }
    };
    auto payloadsOf = [&] {
      std::vector<uint32_t> timestamps;
      for (const Payload& p : receiver_.payloads)
        if (p.uid == uid) timestamps.push_back(p.header.header.timestamp);
      return timestamps;
    };
    for (uint32_t f = 0; f < c.oldFrames; ++f) {
      for (const Packet& p : first.Frame(f, 300)) Feed(uid, p, f == 0 ? 0 : 1);
      drain();
    }
    ASSERT_EQ(c.oldFrames, payloadsOf().size());
    const uint32_t lastOld = 3000 * c.oldFrames;

    // A late copy of an old frame changes nothing.
    for (const Packet& p : first.Frame(c.oldFrames / 2, 300)) Feed(uid, p, 1);
    drain();
    ASSERT_EQ(c.oldFrames, payloadsOf().size());

    // The new encoder: a key frame numbered 0, then delta frames.
    PacketSource second(0xD0DE0000 + uid);
    std::vector<uint32_t> sent;
    for (uint32_t f = 0; f < 10; ++f) {
      const uint32_t timestamp = lastOld + 90000 + 3000 * f;
      sent.push_back(timestamp);
      for (const Packet& p : second.Frame(f, c.frameSize, timestamp)) Feed(uid, p, f == 0 ? 0 : 1);
      drain();
    }
    const std::vector<uint32_t> all = payloadsOf();
    const std::vector<uint32_t> delivered(all.begin() + c.oldFrames, all.end());
    EXPECT_EQ(sent, delivered);
  }
}

TEST_F(ViEUnpackerTest, BackChannelPacketAloneMakesARecordWithoutDecoder) {
  const uint8_t message[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_GE(unpacker_->ReceivedRTCPPacket(11, message, sizeof(message), 0), 0);
  ASSERT_TRUE(unpacker_->HasUser(11));
  EXPECT_NE(nullptr, unpacker_->UserBcManager(11));
  EXPECT_EQ(nullptr, unpacker_->UserFecDecoder(11));
  EXPECT_EQ(1u, receiver_.encoderManagers.size());
  EXPECT_TRUE(receiver_.decoderManagers.empty());
  // Stream changes and key frames need the decoder.
  EXPECT_EQ(-3, unpacker_->HandleStreamTypeChange(11, 0));
  EXPECT_EQ(-3, unpacker_->RequestRemoteKeyFrame(11));
  // The next video packet adds it.
  EXPECT_GE(Feed(11, source_.Frame(0, 200)[0]), 0);
  EXPECT_NE(nullptr, unpacker_->UserFecDecoder(11));
  EXPECT_EQ(1u, receiver_.decoderManagers.size());
  EXPECT_EQ(1u, receiver_.encoderManagers.size());
}

TEST_F(ViEUnpackerTest, PacketLengthTable) {
  // A frame of n bytes travels in one packet of 21 + n bytes.
  struct Case {
    size_t frameBytes;
    bool reachesDecoder;
  };
  const std::vector<Case> cases = {{1, false}, {2, false}, {3, true}, {40, true}};
  uint32_t frameNumber = 0;
  for (const Case& c : cases) {
    const Packet p = source_.Frame(frameNumber++, c.frameBytes)[0];
    ASSERT_EQ(21 + c.frameBytes, p.size());
    FecDecoder* before = unpacker_->UserFecDecoder(3);
    const int received = before != nullptr ? before->ReceivedCount() : 0;
    const int result = Feed(3, p);
    if (c.reachesDecoder) {
      EXPECT_GE(result, 0) << p.size();
      EXPECT_EQ(received + 1, unpacker_->UserFecDecoder(3)->ReceivedCount()) << p.size();
    } else {
      EXPECT_EQ(-1, result) << p.size();
      FecDecoder* after = unpacker_->UserFecDecoder(3);
      EXPECT_EQ(received, after != nullptr ? after->ReceivedCount() : 0) << p.size();
    }
  }
  // Not even a header: refused before the user is looked at.
  const uint8_t tiny[5] = {0x80, 36, 0, 1, 0};
  EXPECT_EQ(-1, unpacker_->ReceivedRTPPacket(4, tiny, sizeof(tiny), 0, vcm_, 0, nullptr));
  EXPECT_EQ(-1, unpacker_->ReceivedRTPPacket(4, nullptr, 30, 0, vcm_, 0, nullptr));
}

TEST_F(ViEUnpackerTest, StoppedUnpackerRefusesEvenKnownUsers) {
  EXPECT_GE(Feed(6, source_.Frame(0, 100)[0]), 0);
  const int received = unpacker_->UserFecDecoder(6)->ReceivedCount();
  unpacker_->StopReceive();
  EXPECT_EQ(-1, Feed(6, source_.Frame(1, 100)[0]));
  EXPECT_EQ(received, unpacker_->UserFecDecoder(6)->ReceivedCount());
  unpacker_->StartReceive();
  EXPECT_GE(Feed(6, source_.Frame(2, 100)[0]), 0);
}

TEST_F(ViEUnpackerTest, StreamTypeIsTakenFromTheSecondPacketOn) {
  // The engine reports the stream before it hands the packet over.
  EXPECT_EQ(-2, unpacker_->HandleStreamTypeChange(8, 0));
  Feed(8, source_.Frame(0, 100)[0]);
  EXPECT_EQ(-1, unpacker_->UserStreamType(8));
  const std::vector<std::pair<int, int>> steps = {{0, 0}, {0, 0}, {1, 1}, {1, 1}, {0, 0}};
  for (const auto& step : steps) {
    EXPECT_EQ(0, unpacker_->HandleStreamTypeChange(8, step.first));
    EXPECT_EQ(step.second, unpacker_->UserStreamType(8));
  }
}

// The engine reports each packet's stream before handing the packet over,
// so a new user's first stream is recorded at its second packet. Taking it
// must not throw away what the decoder already holds: the first key frame
// of a newcomer spans several packets, and losing its first one would leave
// the user without a picture until the next key frame. A real change of
// stream later still starts the decoder over.
TEST_F(ViEUnpackerTest, FirstStreamOfANewUserKeepsItsFirstFrame) {
  struct Case {
    const char* name;
    int stream;  // 0 high, 1 low
  };
  const Case cases[] = {{"high stream", 0}, {"low stream", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t uid = 60 + static_cast<uint32_t>(&c - cases);
    PacketSource source(0xF1F50000 + uid);
    auto feedAsTheEngine = [&](const std::vector<Packet>& frame, int frameType) {
      for (const Packet& p : frame) {
        unpacker_->HandleStreamTypeChange(uid, c.stream);
        Feed(uid, p, frameType);
      }
    };
    auto drain = [&] {
      FecDecoder* decoder = unpacker_->UserFecDecoder(uid);
      for (int i = 0; i < 20 && decoder != nullptr; ++i) {
        clock_.AdvanceTimeMilliseconds(40);
        decoder->DecodeStep();
      }
    };
    auto payloadsOf = [&] {
      std::vector<const Payload*> out;
      for (const Payload& p : receiver_.payloads)
        if (p.uid == uid) out.push_back(&p);
      return out;
    };
    const std::vector<Packet> key = source.Frame(0, 4000);
    ASSERT_GE(key.size(), 3u);
    feedAsTheEngine(key, 0);
    EXPECT_EQ(c.stream, unpacker_->UserStreamType(uid));
    drain();
    std::vector<const Payload*> got = payloadsOf();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(3000u, got[0]->header.header.timestamp);
    std::vector<uint8_t> expected(4000);
    std::mt19937 rng(11);
    for (auto& b : expected) b = static_cast<uint8_t>(rng());
    ASSERT_GE(got[0]->bytes.size(), expected.size());
    EXPECT_EQ(expected, std::vector<uint8_t>(got[0]->bytes.begin(), got[0]->bytes.begin() + 4000));

    // The other stream: the frame in flight at the switch is given up and
    // the next one arrives whole.
    const int other = 1 - c.stream;
    const std::vector<Packet> partial = source.Frame(1, 4000);
    unpacker_->HandleStreamTypeChange(uid, c.stream);
    Feed(uid, partial[0], 1);
    for (size_t i = 1; i < partial.size(); ++i) {
      unpacker_->HandleStreamTypeChange(uid, other);
      Feed(uid, partial[i], 1);
    }
    EXPECT_EQ(other, unpacker_->UserStreamType(uid));
    drain();
    EXPECT_EQ(1u, payloadsOf().size());
    for (const Packet& p : source.Frame(2, 4000)) {
      unpacker_->HandleStreamTypeChange(uid, other);
      Feed(uid, p, 0);
    }
    drain();
    got = payloadsOf();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(9000u, got[1]->header.header.timestamp);
    EXPECT_EQ(other, got[1]->streamFlag);
  }
}

TEST_F(ViEUnpackerTest, KeyFrameRequestsByStreamAndUser) {
  EXPECT_EQ(-2, unpacker_->RequestRemoteKeyFrame(99));
  Feed(12, source_.Frame(0, 100)[0]);
  unpacker_->HandleStreamTypeChange(12, 1);
  const size_t before = sender_.Count();
  // The low stream cannot ask for an intra frame.
  EXPECT_EQ(0, unpacker_->RequestRemoteKeyFrame(12));
  EXPECT_EQ(before, sender_.Count());
  unpacker_->HandleStreamTypeChange(12, 0);
  EXPECT_EQ(0, unpacker_->RequestRemoteKeyFrame(12));
  ASSERT_EQ(before + 1, sender_.Count());
  EXPECT_EQ(12u, sender_.sent.back().first);
}

TEST_F(ViEUnpackerTest, FecDecoderDelayRefusesNegativeValues) {
  EXPECT_EQ(0, unpacker_->SetFecDecoderDelayInMs(13, 100));  // unknown uid
  Feed(13, source_.Frame(0, 100)[0]);
  const int initial = unpacker_->GetFecDecoderDelayInMs(13);
  EXPECT_EQ(0, unpacker_->SetFecDecoderDelayInMs(13, -1));
  EXPECT_EQ(initial, unpacker_->GetFecDecoderDelayInMs(13));
  unpacker_->SetFecDecoderDelayInMs(13, 300);
  EXPECT_EQ(300, unpacker_->GetFecDecoderDelayInMs(13));
}

TEST_F(ViEUnpackerTest, RemovedUserStartsOverWithAFreshManager) {
  Feed(14, source_.Frame(0, 100)[0]);
  EXPECT_TRUE(unpacker_->StopDecodeThread(14));
  unpacker_->RemoveRemoteVideo(14);
  EXPECT_FALSE(unpacker_->HasUser(14));
  EXPECT_TRUE(unpacker_->StopDecodeThread(14));
  Feed(14, source_.Frame(1, 100)[0]);
  EXPECT_TRUE(unpacker_->HasUser(14));
  EXPECT_EQ(2u, receiver_.encoderManagers.size());
  EXPECT_EQ(1, unpacker_->UserFecDecoder(14)->ReceivedCount());
}

TEST_F(ViEUnpackerTest, RemoteVideoUsersAreCappedWithOneWarningPerUid) {
  testing_util::ScopedLevelFilter filter(kTraceWarning | kTraceError);
  Trace::CreateTrace();
  testing_util::RecordingCallback recorder;
  ASSERT_EQ(0, Trace::SetTraceCallback(&recorder));

  const uint8_t message[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
  for (uint32_t uid = 1; uid <= ViEUnpacker::kMaxRemoteVideoUsers; ++uid)
    ASSERT_GE(unpacker_->ReceivedRTCPPacket(uid, message, sizeof(message), 0), 0) << uid;
  EXPECT_EQ(ViEUnpacker::kMaxRemoteVideoUsers, unpacker_->NumberOfUsers());

  // Further uids are dropped, by video and back-channel packets alike.
  const uint32_t extra = 5000;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(-1, Feed(extra, source_.Frame(static_cast<uint32_t>(i), 100)[0]));
    EXPECT_EQ(-1, unpacker_->ReceivedRTCPPacket(extra, message, sizeof(message), 0));
  }
  EXPECT_EQ(-1, unpacker_->ReceivedRTCPPacket(extra + 1, message, sizeof(message), 0));
  EXPECT_FALSE(unpacker_->HasUser(extra));
  EXPECT_EQ(ViEUnpacker::kMaxRemoteVideoUsers, unpacker_->NumberOfUsers());
  EXPECT_EQ(ViEUnpacker::kMaxRemoteVideoUsers, receiver_.encoderManagers.size());
  Trace::Flush();
  EXPECT_EQ(1u, recorder.TextsWith("packets of uid 5000 are dropped").size());
  EXPECT_EQ(1u, recorder.TextsWith("packets of uid 5001 are dropped").size());

  // A user that goes away frees its slot.
  unpacker_->RemoveRemoteVideo(1);
  EXPECT_GE(Feed(extra, source_.Frame(10, 100)[0]), 0);
  EXPECT_TRUE(unpacker_->HasUser(extra));
  EXPECT_NE(nullptr, unpacker_->UserFecDecoder(extra));
  Trace::SetTraceCallback(nullptr);
  Trace::ReturnTrace();
}

TEST_F(ViEUnpackerTest, RequestedStreamAndManagersReachEveryUser) {
  Feed(21, source_.Frame(0, 100)[0]);
  Feed(22, source_.Frame(1, 100)[0]);
  EXPECT_EQ(0, unpacker_->SetRequestedStreamType2Bcm(21, 1));
  EXPECT_EQ(1, unpacker_->UserBcManager(21)->GetRequestedStreamType());
  EXPECT_EQ(0, unpacker_->UserBcManager(22)->GetRequestedStreamType());
  EXPECT_EQ(0, unpacker_->SetRequestedStreamType2Bcm(777, 1));  // unknown: nothing
  EXPECT_FALSE(unpacker_->HasUser(777));
  EXPECT_EQ(0, unpacker_->GetLossRateAfterFec(777));
  // The standard mode keeps no users: nothing changes.
  g_tv_fec = false;
  EXPECT_EQ(0, unpacker_->SetRequestedStreamType2Bcm(21, 0));
  EXPECT_EQ(1, unpacker_->UserBcManager(21)->GetRequestedStreamType());
  g_tv_fec = true;
  // Every user's manager is handed to the encoder side again.
  const size_t before = receiver_.encoderManagers.size();
  EXPECT_EQ(0, unpacker_->RegisterAllBackChannelManager());
  ASSERT_EQ(before + 2, receiver_.encoderManagers.size());
  EXPECT_EQ(std::make_pair(21u, unpacker_->UserBcManager(21)), receiver_.encoderManagers[before]);
  EXPECT_EQ(std::make_pair(22u, unpacker_->UserBcManager(22)), receiver_.encoderManagers[before + 1]);
}

TEST_F(ViEUnpackerTest, BackChannelWithoutTheEnginesModuleIsRefused) {
  unpacker_->SetRtpRtcpModule(nullptr);
  const uint8_t message[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(-1, unpacker_->ReceivedRTCPPacket(15, message, sizeof(message), 0));
  EXPECT_FALSE(unpacker_->HasUser(15));
}

// Standard RTP: one VP8 packet with the payload descriptor's start bit.
Packet RtpVp8Packet(uint32_t ssrc, uint16_t sequence, uint32_t timestamp) {
  Packet p = {0x80, 0x80 | 100, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence),
              static_cast<uint8_t>(timestamp >> 24), static_cast<uint8_t>(timestamp >> 16),
              static_cast<uint8_t>(timestamp >> 8), static_cast<uint8_t>(timestamp),
              static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
              static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
  p.push_back(0x10);  // S bit, partition 0
  // An inter frame (bit 0 of the first byte set), then some bytes.
  for (int i = 0; i < 30; ++i) p.push_back(static_cast<uint8_t>(i == 0 ? 0x01 : i));
  return p;
}

TEST_F(ViEUnpackerTest, StandardModeDeliversUnderTheUidAsSsrc) {
  g_tv_fec = false;
  VideoCodec vp8;
  memset(&vp8, 0, sizeof(vp8));
  ASSERT_EQ(0, VideoCodingModule::Codec(kVideoCodecVP8, &vp8));
  ASSERT_TRUE(unpacker_->SetReceiveCodec(vp8));
  const Packet p = RtpVp8Packet(0x12345678, 1000, 9000);
  EXPECT_EQ(0, unpacker_->ReceivedRTPPacket(7, p.data(), static_cast<int>(p.size()),
                                            clock_.TimeInMilliseconds(), vcm_, 0, nullptr));
  ASSERT_EQ(1u, receiver_.payloads.size());
  EXPECT_EQ(7u, receiver_.payloads[0].uid);
  EXPECT_EQ(7u, receiver_.payloads[0].header.header.ssrc);
  EXPECT_EQ(9000u, receiver_.payloads[0].header.header.timestamp);
  EXPECT_NE(nullptr, unpacker_->GetReceiveStatistics()->GetStatistician(7));
  EXPECT_EQ(nullptr, unpacker_->GetReceiveStatistics()->GetStatistician(0x12345678));
  // The statistics count the stream from its second packet on.
  const Packet second = RtpVp8Packet(0x12345678, 1001, 12000);
  EXPECT_EQ(0, unpacker_->ReceivedRTPPacket(7, second.data(), static_cast<int>(second.size()),
                                            clock_.TimeInMilliseconds(), vcm_, 0, nullptr));
  ASSERT_EQ(2u, receiver_.payloads.size());
  EXPECT_EQ(7u, receiver_.payloads[1].uid);
  uint32_t bytes = 0, packets = 0;
  unpacker_->GetReceiveStatistics()->GetStatistician(7)->GetDataCounters(&bytes, &packets);
  EXPECT_GT(bytes, 0u);
  // No users map in this mode.
  EXPECT_EQ(0u, unpacker_->NumberOfUsers());
  // An unknown payload type is dropped.
  Packet unknown = RtpVp8Packet(0x12345678, 1002, 15000);
  unknown[1] = 0x80 | 55;
  EXPECT_EQ(-1, unpacker_->ReceivedRTPPacket(7, unknown.data(), static_cast<int>(unknown.size()),
                                             clock_.TimeInMilliseconds(), vcm_, 0, nullptr));
  EXPECT_EQ(2u, receiver_.payloads.size());
}

TEST_F(ViEUnpackerTest, StandardModeBackChannelOnlyInLiveBroadcast) {
  g_tv_fec = false;
  const uint8_t message[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
  gApplicationMode = 0;
  EXPECT_EQ(0, unpacker_->ReceivedRTCPPacket(16, message, sizeof(message), 0));
  EXPECT_FALSE(unpacker_->HasUser(16));
  gApplicationMode = 1;
  EXPECT_GE(unpacker_->ReceivedRTCPPacket(16, message, sizeof(message), 0), 0);
  EXPECT_FALSE(unpacker_->HasUser(16));
}

// Real decode threads: frames of two users arrive on their own threads
// while one of the users is torn down and comes back.
TEST(ViEUnpackerThreadTest, DecoderThreadsDeliverWhileUsersComeAndGo) {
  g_tv_fec = true;
  VideoCodingModule* vcm = VideoCodingModule::Create(0);
  RecordingReceiver receiver;
  ViEUnpacker unpacker(0);
  unpacker.RegisterReceiver(&receiver);
  unpacker.RegisterEncoderMsg(&receiver);
  unpacker.StartReceive();
  PacketSource a(0xA1), b(0xB2);
  auto count = [&](uint32_t uid) {
    std::lock_guard<std::mutex> lock(receiver.mu);
    size_t n = 0;
    for (const Payload& p : receiver.payloads) n += p.uid == uid ? 1 : 0;
    return n;
  };
  std::thread remover([&] {
    for (int i = 0; i < 20; ++i) {
      unpacker.StopDecodeThread(32);
      unpacker.RemoveRemoteVideo(32);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  for (uint32_t f = 0; f < 60; ++f) {
    for (const Packet& p : a.Frame(f, 900)) {
      IVideoListener::PacketInfo info;
      unpacker.ReceivedRTPPacket(31, p.data(), static_cast<int>(p.size()), 0, vcm, 0, &info);
    }
    for (const Packet& p : b.Frame(f, 900)) {
      IVideoListener::PacketInfo info;
      unpacker.ReceivedRTPPacket(32, p.data(), static_cast<int>(p.size()), 0, vcm, 0, &info);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  remover.join();
  // User 31 was never touched: its frames keep coming out.
  for (int i = 0; i < 500 && count(31) < 10; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(count(31), 10u);
  EXPECT_TRUE(unpacker.HasUser(31));
  // User 32 comes back with its next packets.
  for (uint32_t f = 60; f < 70; ++f)
    for (const Packet& p : b.Frame(f, 900)) {
      IVideoListener::PacketInfo info;
      unpacker.ReceivedRTPPacket(32, p.data(), static_cast<int>(p.size()), 0, vcm, 0, &info);
    }
  EXPECT_TRUE(unpacker.HasUser(32));
  VideoCodingModule::Destroy(vcm);
}

// A decode thread that asks for a key frame while its user is torn down
// (a frame missing its reference, say) takes the users lock: the teardown
// must join it without holding that lock. Held, the join gave up after its
// ten-second wait and the decoder and the coding module were freed under
// the running thread.
class KeyFrameAskingReceiver : public RecordingReceiver {
 public:
  int OnReceivePayload(uint32_t uid, const uint8_t* data, uint32_t length,
                       const KovraRtcVideoRTPHeader* header, int streamFlag) override {
    RecordingReceiver::OnReceivePayload(uid, data, length, header, streamFlag);
    bool first = false;
    {
      std::lock_guard<std::mutex> lock(askMu);
      first = !entered;
      entered = true;
    }
    if (!first) return 0;
    asked.notify_all();
    // Long enough for the teardown to be waiting on this thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int result = unpacker->RequestRemoteKeyFrame(uid);
    std::lock_guard<std::mutex> lock(askMu);
    requestResult = result;
    requested = true;
    return 0;
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(askMu);
    return asked.wait_for(lock, std::chrono::seconds(30), [this] { return entered; });
  }
  ViEUnpacker* unpacker = nullptr;
  std::mutex askMu;
  std::condition_variable asked;
  bool entered = false;
  bool requested = false;
  int requestResult = 0;
};

TEST(ViEUnpackerThreadTest, DecodeThreadAskingForAKeyFrameDoesNotHoldUpItsTeardown) {
  g_tv_fec = true;
  VideoCodingModule* vcm = VideoCodingModule::Create(0);
  KeyFrameAskingReceiver receiver;
  ViEUnpacker unpacker(0);
  receiver.unpacker = &unpacker;
  unpacker.RegisterReceiver(&receiver);
  unpacker.RegisterEncoderMsg(&receiver);
  unpacker.StartReceive();
  PacketSource source(0xA5);
  for (const Packet& p : source.Frame(0, 900)) {
    IVideoListener::PacketInfo info;
    info.frameType = 0;
    unpacker.ReceivedRTPPacket(41, p.data(), static_cast<int>(p.size()), 0, vcm, 0, &info);
  }
  ASSERT_TRUE(receiver.WaitEntered());

  // A join that gave up would say false.
  EXPECT_TRUE(unpacker.StopDecodeThread(41));
  // The thread finished its request: nothing was left running.
  {
    std::lock_guard<std::mutex> lock(receiver.askMu);
    EXPECT_TRUE(receiver.requested);
    EXPECT_GE(receiver.requestResult, 0);
  }
  unpacker.RemoveRemoteVideo(41);
  EXPECT_FALSE(unpacker.HasUser(41));
  VideoCodingModule::Destroy(vcm);
}

TEST(ViEUnpackerSniffTest, CodecAndRedRewriteTable) {
  struct Case {
    uint8_t byte1;
    int interopMode;
    bool standard;
    int codec;
    bool rewrite;
  };
  const std::vector<Case> cases = {
      // The default packet mode: 36 (VP8) and 40 (H.264) whatever the
      // rotation bits and the marker.
      {36, 1, false, 0, false},     {37, 1, false, 0, false},     {39, 1, false, 0, false},
      {0x80 | 38, 1, false, 0, false}, {40, 1, false, 1, false},  {0x80 | 43, 1, false, 1, false},
      // Standard RTP: VP8 100, H.264 107; 107 means nothing in the default
      // packet mode.
      {100, 1, true, 0, false},     {0x80 | 100, 1, true, 0, false}, {107, 1, true, 1, false},
      {107, 1, false, -1, false},
      // RED: rewritten to 107 for senders up to interop mode 9.
      {127, 1, true, 1, true},      {0x80 | 127, 9, true, 1, true},  {127, 10, true, 1, false},
      {127, 1, false, 1, true},
      {96, 1, true, -1, false},     {0, 1, false, -1, false},
  };
  for (const Case& c : cases) {
    const uint8_t packet[2] = {0x80, c.byte1};
    int codec = 99;
    bool rewrite = true;
    ASSERT_TRUE(ViEUnpacker::SniffPacket(packet, 2, c.interopMode, c.standard, &codec, &rewrite));
    EXPECT_EQ(c.codec, codec) << static_cast<int>(c.byte1);
    EXPECT_EQ(c.rewrite, rewrite) << static_cast<int>(c.byte1) << " interop " << c.interopMode;
  }
  EXPECT_EQ(0x80 | 107, ViEUnpacker::RedRewrittenByte(0x80 | 127));
  EXPECT_EQ(107, ViEUnpacker::RedRewrittenByte(127));
  // Too short to have a byte 1.
  const uint8_t one[1] = {0x80};
  int codec = 5;
  EXPECT_FALSE(ViEUnpacker::SniffPacket(one, 1, 1, false, &codec, nullptr));
  EXPECT_EQ(5, codec);
  EXPECT_FALSE(ViEUnpacker::SniffPacket(nullptr, 10, 1, false, &codec, nullptr));
}

}  // namespace
}  // namespace KovraRTC
