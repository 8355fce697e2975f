// Media between two whole engines in one process: each is a real engine
// object (engine thread, call context with its standard session parts: the
// media adapter, the peer manager, the call manager with its real link
// controller and links) with the recording media engine standing in for the
// media library. Both join one channel on the loopback service (control and
// media edge server in this process, on free loopback ports); then what one
// engine's media engine sends through the adapter (the audio engine's
// transport, the video engine's listener) must come out of the other
// engine's media engine with the same bytes, the sender's uid and the
// fields the wire carries.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/commons/log.h"
#include "engine/rtc/api/i_rtc_engine.h"
#include "engine/rtc/api/i_rtc_engine_event_handler.h"
#include "engine/rtc/media/chat_engine_lib.h"
#include "engine/rtc/front/rtc_engine.h"
#include "media/audio_engine/i_audio_transport.h"
#include "media/video_engine/i_video_listener.h"
#include "engine/commons/packet.h"
#include "engine/transport/zel_packets.h"
#include "tests/engine/rtc/media/chat_engine_test_support.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/recording_chat_engine.h"
#include "tests/fakes/recording_log_bridge.h"
#include "tools/loopback_service/loopback_service.h"

namespace kovra {
namespace rtc {
namespace {

using fakes::RecordingChatEngine;

// Bounds of the waits; only a fault makes one last this long.
constexpr int kWaitMs = 5000;
constexpr char kMediaRoundTripAppId[] = "0123456789abcdef0123456789abcdef";
constexpr char kChannel[] = "demo";

// Bytes that differ from packet to packet and take every value, 0 and 0xff
// included.
std::string media_round_trip_pattern(size_t n, uint8_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(static_cast<uint8_t>(seed + i * 7));
  return s;
}

// The application's side of one engine: its own uid and the users it saw.
class JoinEvents : public IRtcEngineEventHandler {
 public:
  void onJoinChannelSuccess(const char* channel, uint32_t uid, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    channel_ = channel != nullptr ? channel : "";
    uid_ = uid;
  }
  void onUserJoined(uint32_t uid, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    users_.insert(uid);
  }
  void onError(int error, const char*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(error);
  }

  uint32_t uid() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return uid_;
  }
  std::string channel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return channel_;
  }
  bool sawUser(uint32_t uid) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return users_.count(uid) != 0;
  }
  std::vector<int> errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  mutable std::mutex mutex_;
  std::string channel_;
  uint32_t uid_ = 0;
  std::set<uint32_t> users_;
  std::vector<int> errors_;
};

// One engine with its scratch folder, handler and media engine.
struct Side {
  fakes::scratch_dir dir;
  JoinEvents events;
  RecordingChatEngine media;
  RtcEngine* engine = nullptr;  // deletes itself on release
};

class MediaRoundTripTest : public ::testing::Test {
 protected:
  MediaRoundTripTest() : service_(serviceOptions(), [](const std::string&) {}) {
    previousLog_ = commons::set_log_bridge(&log_);
    ChatEngineLib::setEntriesForTesting(testing_support::recordingEntries());
  }

  ~MediaRoundTripTest() override {
    for (Side* side : {&a_, &b_}) {
      if (side->engine != nullptr) side->engine->release(true);
      side->engine = nullptr;
    }
    service_.stop();
    if (serving_.joinable()) serving_.join();
    RecordingChatEngine::install(nullptr);
    ChatEngineLib::setEntriesForTesting(ChatEngineEntries::product());
    if (HasFailure()) dumpLog();
    commons::set_log_bridge(previousLog_);
  }

  static loopback::ServiceOptions serviceOptions() {
    loopback::ServiceOptions o;
    o.host = "127.0.0.1";
    o.controlPort = 0;
    o.edgePort = 0;
    return o;
  }

  void SetUp() override {
    ASSERT_EQ(0, service_.start());
    serving_ = std::thread([this] { service_.run(); });
    for (Side* side : {&a_, &b_}) ASSERT_NO_FATAL_FAILURE(startEngine(*side));
    // One join at a time: the media engine binding hands out the installed
    // recording engine when the joining call creates its media engine.
    ASSERT_NO_FATAL_FAILURE(join(a_));
    ASSERT_NO_FATAL_FAILURE(join(b_));
    ASSERT_NE(a_.events.uid(), b_.events.uid());
  }

  void startEngine(Side& side) {
    ASSERT_TRUE(side.dir.valid());
    side.engine = new RtcEngine();
    RtcEngineContextEx c;
    c.eventHandler = &side.events;
    c.appId = kMediaRoundTripAppId;
    c.configDir = side.dir.path();
    c.dataDir = side.dir.path();
    c.pluginDir = side.dir.path();
    ASSERT_EQ(0, side.engine->initializeEx(c));
    const std::string zelk = "{\"rtc.zelk_list\":[\"127.0.0.1\"],\"rtc.zelk_port\":" +
                             std::to_string(service_.controlPort()) + "}";
    ASSERT_EQ(0, side.engine->setParameters(zelk.c_str()));
    // Video on before the join, so the media call starts the video engine
    // and the links log in for video as well as audio.
    ASSERT_EQ(0, side.engine->enableVideo());
  }

  void join(Side& side) {
    RecordingChatEngine::install(&side.media);
    ASSERT_EQ(0, side.engine->joinChannel(kMediaRoundTripAppId, kChannel, "", 0));
    ASSERT_TRUE(fakes::wait_until([&] { return side.events.uid() != 0; }, kWaitMs))
        << "no join; errors: " << side.events.errors().size();
    EXPECT_EQ(kChannel, side.events.channel());
    // The adapter registered itself with this engine's media engine.
    ASSERT_NE(nullptr, side.media.transport());
    ASSERT_NE(nullptr, side.media.listener());
  }

  void dumpLog() const {
    for (const auto& line : log_.lines())
      if ((line.level & (commons::LOG_WARN | commons::LOG_ERROR | commons::LOG_FATAL)) != 0)
        std::fprintf(stderr, "  log: %s\n", line.text.c_str());
  }

  static bool waitAudio(const Side& side, size_t n) {
    return fakes::wait_until([&] { return side.media.receivedAudio().size() >= n; }, kWaitMs);
  }
  static bool waitVideo(const Side& side, size_t n) {
    return fakes::wait_until([&] { return side.media.receivedVideo().size() >= n; }, kWaitMs);
  }

  fakes::recording_log_bridge log_;
  commons::log_bridge* previousLog_ = nullptr;
  loopback::LoopbackService service_;
  std::thread serving_;
  Side a_;
  Side b_;
};

struct AudioCase {
  size_t length;
  int payloadType;
  uint32_t timestamp;
  uint16_t seq;
};

TEST_F(MediaRoundTripTest, AudioFromEachEngineReachesTheOtherUnchanged) {
  // A one-byte packet, a usual 20 ms frame and a long one; payload types,
  // media timestamps and sequence numbers as the audio engine numbers them,
  // with the timestamp and the sequence crossing their wrap.
  const AudioCase cases[] = {
      {1, 6, 0xFFFFFF00u, 0xFFFE},
      {160, 6, 0xFFFFFFF0u, 0xFFFF},
      {1000, 9, 0x00000050u, 0x0000},
  };
  const uint32_t uidA = a_.events.uid();
  const uint32_t uidB = b_.events.uid();
  media::IAudioTransport* transportA = a_.media.transport();
  std::vector<std::string> sent;
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const AudioCase& c = cases[i];
    sent.push_back(media_round_trip_pattern(c.length, static_cast<uint8_t>(i * 31)));
    ASSERT_EQ(0, transportA->sendAudioPacket(reinterpret_cast<const uint8_t*>(sent[i].data()),
                                             static_cast<uint16_t>(c.length), c.payloadType, 1,
                                             c.timestamp, c.seq))
        << "packet " << i;
  }
  ASSERT_TRUE(waitAudio(b_, sent.size()));
  const auto received = b_.media.receivedAudio();
  ASSERT_EQ(sent.size(), received.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    EXPECT_EQ(uidA, received[i].uid);
    EXPECT_EQ(sent[i], received[i].payload);
    EXPECT_EQ(cases[i].payloadType, received[i].payloadType);
    EXPECT_EQ(cases[i].timestamp, received[i].timestamp);
    EXPECT_EQ(cases[i].seq, received[i].seq);
  }
  // A's media made A a user of B's call.
  EXPECT_TRUE(fakes::wait_until([&] { return b_.events.sawUser(uidA); }, kWaitMs));

  // And back once.
  const std::string reply = media_round_trip_pattern(320, 0x55);
  ASSERT_EQ(0, b_.media.transport()->sendAudioPacket(
                   reinterpret_cast<const uint8_t*>(reply.data()),
                   static_cast<uint16_t>(reply.size()), 6, 1, 4242, 17));
  ASSERT_TRUE(waitAudio(a_, 1));
  const auto back = a_.media.receivedAudio();
  // Only B's packet: the edge does not hand A's own packets back to it.
  ASSERT_EQ(1u, back.size());
  EXPECT_EQ(uidB, back[0].uid);
  EXPECT_EQ(reply, back[0].payload);
  EXPECT_EQ(4242u, back[0].timestamp);
  EXPECT_EQ(17, back[0].seq);
}

TEST_F(MediaRoundTripTest, VideoFromEachEngineReachesTheOtherUnchanged) {
  // One key frame in two packets of the high stream, as the packetizer
  // describes them; the frame number keeps 24 bits on the wire.
  media::IVideoListener::PacketInfo first;
  first.frameNumber = 0x00ABCDEFu;
  first.packetCount = 2;
  first.packetIndex = 0;
  first.codec = 1;
  first.frameType = 0;
  first.streamType = media::kVideoStreamHigh;
  first.flags = 4 * 3 + 1;
  first.interopMode = 1;
  media::IVideoListener::PacketInfo second = first;
  second.packetIndex = 1;
  const std::string payloads[] = {media_round_trip_pattern(1200, 3), media_round_trip_pattern(37, 200)};
  media::IVideoListener::PacketInfo infos[] = {first, second};

  const uint32_t uidA = a_.events.uid();
  const uint32_t uidB = b_.events.uid();
  for (size_t i = 0; i < 2; ++i) {
    infos[i].buffer = payloads[i].data();
    infos[i].length = static_cast<uint16_t>(payloads[i].size());
    ASSERT_EQ(0, a_.media.listener()->sendVideoPacket(infos[i])) << "packet " << i;
  }
  ASSERT_TRUE(waitVideo(b_, 2));
  const auto received = b_.media.receivedVideo();
  ASSERT_EQ(2u, received.size());
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    const media::IVideoListener::PacketInfo& got = received[i].info;
    EXPECT_EQ(uidA, received[i].uid);
    EXPECT_EQ(payloads[i], received[i].payload);
    EXPECT_EQ(payloads[i].size(), got.length);
    EXPECT_EQ(infos[i].frameNumber, got.frameNumber);
    EXPECT_EQ(infos[i].packetCount, got.packetCount);
    EXPECT_EQ(infos[i].packetIndex, got.packetIndex);
    EXPECT_EQ(infos[i].codec, got.codec);
    EXPECT_EQ(infos[i].frameType, got.frameType);
    EXPECT_EQ(infos[i].streamType, got.streamType);
    EXPECT_EQ(infos[i].flags, got.flags);
    EXPECT_EQ(infos[i].interopMode, got.interopMode);
  }
  EXPECT_TRUE(fakes::wait_until([&] { return b_.events.sawUser(uidA); }, kWaitMs));

  // And back once: a delta frame in one packet, frame number past 24 bits.
  media::IVideoListener::PacketInfo reply = first;
  const std::string replyPayload = media_round_trip_pattern(500, 0x80);
  reply.buffer = replyPayload.data();
  reply.length = static_cast<uint16_t>(replyPayload.size());
  reply.frameNumber = 0x01000002u;
  reply.packetCount = 1;
  reply.frameType = 1;
  ASSERT_EQ(0, b_.media.listener()->sendVideoPacket(reply));
  ASSERT_TRUE(waitVideo(a_, 1));
  const auto back = a_.media.receivedVideo();
  ASSERT_EQ(1u, back.size());
  EXPECT_EQ(uidB, back[0].uid);
  EXPECT_EQ(replyPayload, back[0].payload);
  EXPECT_EQ(0x000002u, back[0].info.frameNumber);
  EXPECT_EQ(1, back[0].info.frameType);
  EXPECT_EQ(1, back[0].info.packetCount);
}

// A datagram from the media edge's own address that names the receiving
// engine's uid (forged by another local program, which needs only a raw
// socket) is refused: no user is made of it, no event reaches the
// application, nothing reaches the media engine, and it is logged once.
TEST_F(MediaRoundTripTest, ForgedMediaNamingTheReceiversOwnUidIsRefused) {
  const int raw = socket(AF_INET, SOCK_RAW, IPPROTO_UDP);
  if (raw < 0) GTEST_SKIP() << "no raw socket here: " << std::strerror(errno);
  struct RawCloser {
    int fd;
    ~RawCloser() { close(fd); }
  } closer{raw};
  const uint32_t uidA = a_.events.uid();
  const uint32_t uidB = b_.events.uid();
  const uint16_t edgePort = service_.edgePort();

  // One real frame of A as the edge relays it to B: its destination is B's
  // socket and it carries the call's fields.
  const std::string payload = media_round_trip_pattern(160, 3);
  ASSERT_EQ(0, a_.media.transport()->sendAudioPacket(reinterpret_cast<const uint8_t*>(payload.data()),
                                                     160, 6, 1, 1000, 1));
  std::string relayed;
  uint16_t portB = 0;
  for (int tries = 0; tries < 200 && portB == 0; ++tries) {
    pollfd p{raw, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[2048];
    const ssize_t n = recv(raw, buffer, sizeof(buffer), 0);
    if (n < 28) continue;
    const size_t ip = static_cast<size_t>(buffer[0] & 0x0f) * 4;
    if (static_cast<size_t>(n) < ip + 8) continue;
    const uint16_t src = static_cast<uint16_t>((static_cast<uint8_t>(buffer[ip]) << 8) |
                                               static_cast<uint8_t>(buffer[ip + 1]));
    const uint16_t dst = static_cast<uint16_t>((static_cast<uint8_t>(buffer[ip + 2]) << 8) |
                                               static_cast<uint8_t>(buffer[ip + 3]));
    if (src != edgePort) continue;
    const std::string frame(buffer + ip + 8, static_cast<size_t>(n) - ip - 8);
    protocol::PAudioData_v2 audio;
    if (frame.size() < 6 ||
        static_cast<uint16_t>(static_cast<uint8_t>(frame[4]) | (static_cast<uint8_t>(frame[5]) << 8)) !=
            audio.uri)
      continue;
    commons::unpacker u(frame.data(), frame.size(), 2);
    audio.unmarshall(u);
    if (u.failed() || audio.uid != uidA) continue;
    relayed = frame;
    portB = dst;
  }
  ASSERT_NE(0, portB) << "the edge's relayed frame was not seen";
  ASSERT_TRUE(waitAudio(b_, 1));
  ASSERT_TRUE(fakes::wait_until([&] { return b_.events.sawUser(uidA); }, kWaitMs));

  // The same frame in B's own name, sent from the edge's address and port.
  protocol::PAudioData_v2 forged;
  commons::unpacker u(relayed.data(), relayed.size(), 2);
  forged.unmarshall(u);
  ASSERT_FALSE(u.failed());
  forged.uid = uidB;
  forged.seq = 2;
  forged.payload = media_round_trip_pattern(160, 9);
  commons::packer pk;
  const int length = forged.pack(pk);
  ASSERT_GT(length, 0);
  std::string datagram(8, '\0');
  datagram[0] = static_cast<char>(edgePort >> 8);
  datagram[1] = static_cast<char>(edgePort & 0xff);
  datagram[2] = static_cast<char>(portB >> 8);
  datagram[3] = static_cast<char>(portB & 0xff);
  const uint16_t udpLength = static_cast<uint16_t>(8 + length);
  datagram[4] = static_cast<char>(udpLength >> 8);
  datagram[5] = static_cast<char>(udpLength & 0xff);  // checksum 0: none (IPv4)
  datagram.append(pk.data(), static_cast<size_t>(length));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(static_cast<ssize_t>(datagram.size()),
              sendto(raw, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof(to)));
    datagram[datagram.size() - 1] ^= 1;  // not a duplicate of the one before
  }
  // Refused: logged once, no user B in B's call, nothing to its media
  // engine; and A's media still arrives afterwards.
  EXPECT_TRUE(fakes::wait_until(
      [&] {
        for (const auto& line : log_.lines())
          if (line.text.find("packet naming the local uid " + std::to_string(uidB)) != std::string::npos)
            return true;
        return false;
      },
      kWaitMs));
  ASSERT_EQ(0, a_.media.transport()->sendAudioPacket(reinterpret_cast<const uint8_t*>(payload.data()),
                                                     160, 6, 1, 2000, 3));
  ASSERT_TRUE(waitAudio(b_, 2));
  for (const auto& audio : b_.media.receivedAudio()) EXPECT_EQ(uidA, audio.uid);
  EXPECT_FALSE(b_.events.sawUser(uidB));
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
