// The peer-to-peer path end to end: two engines and the loopback service's
// peer-to-peer server on their own loopback addresses prove a direct path,
// carry video, broadcasts and stream messages on it, and fall back to the
// media edge when the path cannot hold.

#include "engine/commons/clock.h"
#include "tests/engine/transport/loopback_harness.h"

namespace kovra {
namespace rtc {
namespace {

// The member who joined first learns of the later one at its next ICE rejoin,
// made on a 5-second boundary of the steady clock: waits for the peer list
// allow two such boundaries.
constexpr int kRejoinWaitMs = 12000;

// ------------------------------------------------------------------ peer-to-peer

// "rtc.ice_list2" naming one ICE server for every cid.
std::string iceList(const std::string& host) {
  std::string json = ",\"rtc.ice_list2\":{";
  for (int i = 1; i <= 100; ++i)
    json += (i > 1 ? ",\"ice" : "\"ice") + std::to_string(i) + "\":\"" + host + "\"";
  return json + "}";
}

// A service whose peer-to-peer server listens on a loopback address of its
// own (ports 3000 to 3003 may be taken on another one).
std::unique_ptr<ServiceThread> startP2PService(
    std::string& p2pHost, loopback::ServiceOptions options = serviceOptions()) {
  for (int n = 0; n < 40; ++n) {
    p2pHost = "127.0.0." + std::to_string(100 + (getpid() + n * 7) % 150);
    options.p2p = true;
    options.p2pHost = p2pHost;
    auto service = startService(options);
    if (service && service->p2p() != nullptr) return service;
  }
  return nullptr;
}

// The call's peer-to-peer signals, as the call reporter hears them.
class P2PSignals : public sigslot::has_slots<> {
 public:
  explicit P2PSignals(CallContext& call) {
    auto& s = call.signals();
    s.openP2P.connect(this, &P2PSignals::onOpen);
    s.joinIce.connect(this, &P2PSignals::onJoinIce);
    s.startStun.connect(this, &P2PSignals::onStartStun);
    s.succStun.connect(this, &P2PSignals::onSuccStun);
    s.sendDataBeginning.connect(this, &P2PSignals::onSendData);
    s.p2pSwitch.connect(this, &P2PSignals::onSwitch);
    s.p2pStunStat.connect(this, &P2PSignals::onStunStat);
  }
  void onOpen() { names.push_back("open"); }
  void onJoinIce(uint32_t, uint64_t, const CallSignals::AddressMap&,
                 const std::vector<commons::address_info_v2>&) {
    names.push_back("joinIce");
  }
  void onStartStun(uint32_t, uint64_t, uint64_t) { names.push_back("startStun"); }
  void onSuccStun(uint32_t, uint64_t, uint64_t, uint64_t, const std::string& address) {
    names.push_back("succStun");
    succAddress = address;
  }
  void onSendData(uint32_t uid, uint64_t, uint64_t, uint64_t, uint64_t) {
    names.push_back("sendData");
    sendDataUid = uid;
  }
  void onSwitch(uint16_t on) { switches.push_back(on); }
  void onStunStat(uint16_t code, const std::string&, const std::string&, const std::string&,
                  const std::string&, const std::string&, const std::string&) {
    stunCodes.push_back(code);
  }
  bool has(const std::string& name) const {
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  std::vector<std::string> names;
  std::string succAddress;
  uint32_t sendDataUid = 0;
  std::vector<uint16_t> switches;
  std::vector<uint16_t> stunCodes;
};

bool proven(const P2PController& c) {
  return c.connectedPeers().size() == 1 && c.connectedPeers().begin()->second.delay > 0;
}

video_packet_t highVideo(uint16_t seq, const std::string& payload) {
  video_packet_t v;
  v.seq = seq;
  v.ts = 0x1234;
  v.frameId = 77;
  v.streamType = VIDEO_STREAM_HIGH;
  v.payload = payload;
  return v;
}

// Two engines and the loopback ICE server: the path is proven, video,
// broadcasts and stream messages go direct (received on link 9, nothing of
// them through the edge), audio is never sent on it, the reports' signals
// come in order; leave keeps channel index 9.
TEST(LoopbackP2PTest, PathIsProvenAndCarriesVideoAndStreamMessagesButNotAudio) {
  fakes::scoped_log_recorder logs;
  std::string iceHost;
  auto service = startP2PService(iceHost);
  ASSERT_TRUE(service) << "no loopback address with UDP 3000 to 3003 free";
  const std::string params = iceList(iceHost) + ",\"rtc.channel_mode\":3";
  Engine a({"127.0.0.1"}, service->controlPort(), params);
  Engine b({"127.0.0.1"}, service->controlPort(), params);
  P2PSignals signalsA(*a.call);
  P2PController pa(*a.call, 9);
  P2PController pb(*b.call, 9);
  joinTwo(a, b, "p2p-room");
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return proven(pa) && proven(pb); }, kRejoinWaitMs))
      << "connecting " << pa.connectingPeers().size() << " joined ice "
      << (pa.iceConnections().empty() ? false : pa.iceConnections()[0].joined);

  // The proven addresses are the peers' own sockets.
  EXPECT_EQ(pa.connectedPeers().begin()->first, 22u);
  EXPECT_EQ(pa.connectedPeers().begin()->second.connectedAddress.port(), pb.localPort());
  EXPECT_EQ(pb.connectedPeers().begin()->second.connectedAddress.port(), pa.localPort());
  EXPECT_NE(std::find(a.manager.linkStatus.begin(), a.manager.linkStatus.end(),
                      std::make_pair(9, 0)),
            a.manager.linkStatus.end());
  EXPECT_NE(std::find(a.manager.joinedLinks.begin(), a.manager.joinedLinks.end(), 9),
            a.manager.joinedLinks.end());

  ASSERT_TRUE(pa.isChannelGood());
  // tshark on lo watches b's peer-to-peer port: the direct flow.
  std::unique_ptr<LoCapture> capture;
  if (tsharkCanCapture()) capture = std::make_unique<LoCapture>(pb.localPort());
  video_packet_t video = highVideo(5, pattern(900, 3));
  EXPECT_EQ(pa.sendVideoPacket(video), 0);
  EXPECT_EQ(video.payload, pattern(900, 3)) << "the payload is lent, not taken";
  data_stream_packet_t message;
  message.streamId = 3;
  message.seq = 41;
  message.payload = pattern(120, 8);
  EXPECT_EQ(pa.sendStreamMessage(message), 0);
  broadcast_packet_t broadcast;
  broadcast.seq = 6;
  broadcast.payload = pattern(30, 1);
  EXPECT_EQ(pa.sendBroadcastPacket(broadcast), 0);
  audio_packet_t audio;
  audio.payload = pattern(50, 2);
  EXPECT_EQ(pa.sendAudioPacket(audio), -1);
  // A low stream packet is not sent here, and not refused either.
  video_packet_t low = highVideo(6, pattern(10, 4));
  low.streamType = VIDEO_STREAM_LOW;
  EXPECT_EQ(pa.sendVideoPacket(low), 0);

  ASSERT_TRUE(runUntil({&a, &b}, [&] {
    return b.manager.video.size() == 1 && b.manager.streamMessages.size() == 1 &&
           b.manager.broadcasts3.size() == 1;
  }));
  runFor({&a, &b}, 50);
  ASSERT_EQ(b.manager.video.size(), 1u);
  EXPECT_EQ(b.manager.video[0].linkId, 9);
  EXPECT_EQ(b.manager.video[0].uid, 11u);
  EXPECT_EQ(b.manager.video[0].payload, pattern(900, 3));
  EXPECT_EQ(b.manager.video[0].frameId, 77u);
  EXPECT_EQ(b.manager.streamMessages[0].linkId, 9);
  EXPECT_EQ(b.manager.streamMessages[0].payload, message.payload);
  EXPECT_EQ(b.manager.broadcasts3[0].linkId, 9);
  EXPECT_EQ(b.manager.broadcasts3[0].payload, broadcast.payload);
  EXPECT_GT(pa.bytesSent(), 900u);
  if (capture && capture->started()) {
    const std::string wire = capture->payloads();
    EXPECT_NE(wire.find(hexOf(pattern(900, 3))), std::string::npos)
        << "tshark sees the video datagram on the direct path";
    EXPECT_NE(wire.find(hexOf(message.payload)), std::string::npos);
  }

  // Enciphered video on the direct path comes back byte-exact.
  EngineCipher ca(a, "p2p-room", "shared");
  EngineCipher cb(b, "p2p-room", "shared");
  video_packet_t secret = highVideo(8, pattern(700, 9));
  secret.ts = commons::steady_ms();
  ASSERT_EQ(ca.encryption->onFilterVideoPacket(secret), 0);
  EXPECT_EQ(pa.sendVideoPacket(secret), 0);
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return b.manager.video.size() == 2; }));
  video_packet_t clear = b.manager.video[1];
  EXPECT_EQ(clear.linkId, 9);
  ASSERT_EQ(cb.encryption->onFilterVideoPacket(clear), 0);
  EXPECT_EQ(clear.payload, pattern(700, 9));

  // Audio still goes through the edge (link 0).
  audio.seq = 1;
  audio.voiced = 1;
  a.controller->sendAudioPacket(audio);
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return b.manager.audio.size() == 1; }));
  EXPECT_EQ(b.manager.audio[0].linkId, 0);

  EXPECT_EQ(signalsA.names, (std::vector<std::string>{"open", "joinIce", "startStun",
                                                       "succStun", "sendData"}));
  EXPECT_EQ(signalsA.sendDataUid, 22u);
  EXPECT_EQ(signalsA.switches, std::vector<uint16_t>({1}));
  EXPECT_EQ(signalsA.stunCodes, std::vector<uint16_t>({20}));

  // A second remote user in the call: the path stays off until leave.
  // (This harness's call manager runs no filters, so the peer manager
  // learns of both users here.)
  ASSERT_NE(a.peers->peerForPacket(22, true), nullptr);
  ASSERT_NE(a.peers->peerForPacket(33, true), nullptr);
  EXPECT_EQ(pa.sendVideoPacket(video), P2PController::kErrNotGood);
  EXPECT_TRUE(pa.crowded());
  EXPECT_EQ(signalsA.switches, std::vector<uint16_t>({1, 0}));

  pa.leave();
  EXPECT_FALSE(pa.crowded());
  EXPECT_EQ(pa.channelIndex(), 9);
  EXPECT_EQ(a.manager.linkStatus.back(), std::make_pair(9, 11));
  EXPECT_FALSE(pa.isChannelGood());
  EXPECT_EQ(pa.sendVideoPacket(video), P2PController::kErrNotGood);
  EXPECT_EQ(signalsA.switches, std::vector<uint16_t>({1, 0, 0}));
}

// Three members in the ICE server's list: no peer is contacted, the path is
// never good, every send falls back (-3).
TEST(LoopbackP2PTest, ThreeMembersKeepThePathOff) {
  fakes::scoped_log_recorder logs;
  std::string iceHost;
  loopback::ServiceOptions options = serviceOptions();
  options.p2pExtraMembers = 1;
  auto service = startP2PService(iceHost, options);
  ASSERT_TRUE(service);
  const std::string params = iceList(iceHost) + ",\"rtc.channel_mode\":3";
  Engine a({"127.0.0.1"}, service->controlPort(), params);
  Engine b({"127.0.0.1"}, service->controlPort(), params);
  P2PController pa(*a.call, 9);
  P2PController pb(*b.call, 9);
  joinTwo(a, b, "crowded-room");
  ASSERT_TRUE(runUntil({&a, &b}, [&] {
    return pa.mergedPeers().size() >= 3 && pb.mergedPeers().size() >= 3;
  }, kRejoinWaitMs));
  runFor({&a, &b}, 200);
  EXPECT_TRUE(pa.connectingPeers().empty());
  EXPECT_TRUE(pa.connectedPeers().empty());
  EXPECT_EQ(service->p2p()->startStunsSent(), 0u);
  video_packet_t video = highVideo(1, pattern(100, 1));
  EXPECT_EQ(pa.sendVideoPacket(video), P2PController::kErrNotGood);
  // The call goes on through the edge.
  a.controller->sendVideoPacket(video);
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return b.manager.video.size() == 1; }));
  EXPECT_EQ(b.manager.video[0].linkId, 0);
}

// The ICE server falls silent: after 30 s (driven clock) the 5-second check
// drops its joined mark and reports 106; the silent peer dies; sends fall
// back to the edge.
TEST(LoopbackP2PTest, IceSilenceFallsBackToTheEdge) {
  fakes::scoped_log_recorder logs;
  std::string iceHost;
  auto service = startP2PService(iceHost);
  ASSERT_TRUE(service);
  const std::string params = iceList(iceHost) + ",\"rtc.channel_mode\":3";
  Engine a({"127.0.0.1"}, service->controlPort(), params);
  Engine b({"127.0.0.1"}, service->controlPort(), params);
  P2PController pa(*a.call, 9);
  P2PController pb(*b.call, 9);
  joinTwo(a, b, "silent-ice");
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return proven(pa) && proven(pb); }, kRejoinWaitMs));
  ASSERT_TRUE(pa.isChannelGood());

  service->p2p()->setSilent(true);
  // The peer b stops answering too (its controller goes away).
  pb.leave();
  runFor({&a, &b}, 20);
  commons::advance_steady_clock_for_testing(31000);
  // To the next whole multiple of 5 s, where the ICE check runs.
  const uint64_t now = commons::steady_ms();
  commons::advance_steady_clock_for_testing(5000 - now % 5000);
  pa.onTimer();
  EXPECT_FALSE(pa.iceConnections()[0].joined);
  EXPECT_NE(std::find(a.manager.linkStatus.begin(), a.manager.linkStatus.end(),
                      std::make_pair(9, 106)),
            a.manager.linkStatus.end());
  EXPECT_TRUE(pa.connectedPeers().empty());
  EXPECT_EQ(pa.deadPeers().count(22u), 1u);
  EXPECT_FALSE(pa.isChannelGood());
  video_packet_t video = highVideo(2, pattern(64, 5));
  EXPECT_EQ(pa.sendVideoPacket(video), P2PController::kErrNotGood);
  a.controller->sendVideoPacket(video);
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return b.manager.video.size() == 1; }));
  EXPECT_EQ(b.manager.video[0].linkId, 0);
}

// A network change restarts the path (leave, then join) on the same socket
// object; the path keeps channel index 9 in what it reports and tags, and
// proves itself again.
TEST(LoopbackP2PTest, RestartAfterANetworkChangeKeepsIndex9) {
  fakes::scoped_log_recorder logs;
  std::string iceHost;
  auto service = startP2PService(iceHost);
  ASSERT_TRUE(service);
  const std::string params = iceList(iceHost) + ",\"rtc.channel_mode\":3";
  Engine a({"127.0.0.1"}, service->controlPort(), params);
  Engine b({"127.0.0.1"}, service->controlPort(), params);
  P2PController pa(*a.call, 9);
  P2PController pb(*b.call, 9);
  joinTwo(a, b, "restart-room");
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return proven(pa) && proven(pb); }, kRejoinWaitMs));

  // LAN to Wi-Fi.
  a.call->signals().networkChanged.emit(false, 1, 2);
  EXPECT_EQ(a.manager.linkStatus.back(), std::make_pair(9, 11));
  EXPECT_TRUE(pa.started());
  EXPECT_EQ(pa.channelIndex(), 9);
  const size_t joinedBefore = a.manager.joinedLinks.size();
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return proven(pa); }));
  EXPECT_GT(a.manager.joinedLinks.size(), joinedBefore);
  EXPECT_EQ(a.manager.joinedLinks.back(), 9);
  video_packet_t video = highVideo(3, pattern(200, 6));
  EXPECT_EQ(pa.sendVideoPacket(video), 0);
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return b.manager.video.size() == 1; }));
  EXPECT_EQ(b.manager.video[0].linkId, 9);
}

// A raw UDP socket on a loopback address of the test's choosing.
class RawSocket {
 public:
  explicit RawSocket(const std::string& host) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    const commons::ip::sockaddr_t local = commons::ip::to_address(host, 0);
    if (fd_ < 0 || ::bind(fd_, local.get(), local.length()) != 0) {
      closeFd();
      return;
    }
    commons::ip::sockaddr_t bound;
    socklen_t length = sizeof bound;
    getsockname(fd_, bound.get(), &length);
    address_ = bound;
  }
  ~RawSocket() { closeFd(); }
  bool ok() const { return fd_ >= 0; }
  const commons::ip::sockaddr_t& address() const { return address_; }
  void send(const commons::ip::sockaddr_t& to, const commons::packet& message) {
    const std::string frame = loopback::packFrame(message);
    ::sendto(fd_, frame.data(), frame.size(), 0, to.get(), to.length());
  }
  // One datagram of that uri, or an empty string; never blocks.
  std::string receive(uint16_t uri) {
    char buffer[2048];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) return "";
      loopback::FrameHeader header;
      if (loopback::readFrameHeader(buffer, static_cast<size_t>(n), header) && header.uri == uri)
        return std::string(buffer, static_cast<size_t>(n));
    }
  }

 private:
  void closeFd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  commons::ip::sockaddr_t address_;
};

template <class P>
bool decodeWire(const std::string& frame, P& out) {
  commons::unpacker u(frame.data(), static_cast<uint16_t>(frame.size()), 2);
  out.unmarshall(u);
  return !u.failed();
}

// Only the ICE server's addresses speak for it, and only a candidate address
// the ICE server gave proves a path: a forged pong from another loopback
// address (right resource, peer ids and uids) proves nothing and gets no
// media; the genuine peer then proves the path from its own address.
TEST(LoopbackP2PTest, ForgedServerRepliesAndForgedPongsProveNothing) {
  fakes::scoped_log_recorder logs;
  std::string iceHost;
  auto service = startP2PService(iceHost);
  ASSERT_TRUE(service);
  Engine a({"127.0.0.1"}, service->controlPort(), iceList(iceHost) + ",\"rtc.channel_mode\":3");
  P2PController pa(*a.call, 9);
  ASSERT_EQ(a.join("forgery", 11), 0);
  ASSERT_TRUE(runUntil({&a}, [&] { return a.joined(); }));
  ASSERT_TRUE(runUntil({&a}, [&] {
    return !pa.iceConnections().empty() && pa.iceConnections()[0].joined;
  }));
  const commons::ip::sockaddr_t engineAddress =
      commons::ip::to_address("127.0.0.1", pa.localPort());
  const commons::ip::sockaddr_t iceServer =
      commons::ip::to_address(iceHost, static_cast<uint16_t>(3000 + a.call->cid() % 4));

  // The genuine remote peer: a raw socket that registers with the ICE server.
  RawSocket peer("127.0.0.1");
  RawSocket forger("127.0.0.77");
  ASSERT_TRUE(peer.ok() && forger.ok());
  protocol::p_join_ice3 join;
  join.appId = "app";
  join.resource = pa.resource();
  join.peerId = "peer-remote";
  join.uid = 22;
  peer.send(iceServer, join);
  ASSERT_TRUE(runUntil(
      {&a}, [&] { return !peer.receive(protocol::p_join_ice3_reply::URI).empty(); }));

  // A second sender forges an ICE start-stun naming itself as the peer:
  // ignored, the controller stays without a connecting peer.
  protocol::p_start_stun3 fake;
  fake.resource = pa.resource();
  fake.peerId = pa.peerId();
  fake.stunId = "forged";
  fake.remotePeerId = "peer-remote";
  fake.remoteAddresses.emplace_back("127.0.0.77", std::vector<uint16_t>{forger.address().port()});
  fake.uid = 11;
  fake.remoteUid = 22;
  forger.send(engineAddress, fake);
  // And a member list with a third member, and a refusing join reply.
  protocol::p_pong_ice2 crowd;
  crowd.resource = pa.resource();
  crowd.peerId = pa.peerId();
  crowd.uid = 11;
  crowd.peers = {{pa.peerId(), 11}, {"peer-remote", 22}, {"peer-third", 33}};
  forger.send(engineAddress, crowd);
  protocol::p_join_ice3_reply refused;
  refused.code = 1;
  refused.resource = pa.resource();
  refused.peerId = pa.peerId();
  refused.uid = 11;
  forger.send(engineAddress, refused);
  ASSERT_TRUE(runUntil({&a}, [&] { return pa.foreignFrames() >= 3; }));
  EXPECT_TRUE(pa.connectingPeers().empty());
  EXPECT_LT(pa.mergedPeers().size(), 3u);
  EXPECT_TRUE(pa.iceConnections()[0].joined);

  // The genuine request through the server: both sides get "start stun".
  protocol::p_stun_request3 request;
  request.resource = pa.resource();
  request.peerId = "peer-remote";
  request.remotePeerId = pa.peerId();
  request.uid = 22;
  request.remoteUid = 11;
  peer.send(iceServer, request);
  ASSERT_TRUE(runUntil({&a}, [&] { return pa.connectingPeers().count(22u) == 1; }));
  std::string ping;
  ASSERT_TRUE(runUntil({&a}, [&] {
    ping = peer.receive(protocol::p_ping_peer2::URI);
    return !ping.empty();
  }));
  protocol::p_ping_peer2 received;
  ASSERT_TRUE(decodeWire(ping, received));

  // The forged pong: everything right but the sender's address.
  protocol::p_ping_peer2 pong(protocol::p_ping_peer2::PONG_URI);
  pong.resource = pa.resource();
  pong.fromPeerId = "peer-remote";
  pong.toPeerId = pa.peerId();
  pong.fromUid = 22;
  pong.toUid = 11;
  pong.ts = received.ts;
  const uint32_t foreignBefore = pa.foreignFrames();
  forger.send(engineAddress, pong);
  ASSERT_TRUE(runUntil({&a}, [&] { return pa.foreignFrames() > foreignBefore; }));
  EXPECT_TRUE(pa.connectedPeers().empty());
  EXPECT_EQ(pa.connectingPeers().count(22u), 1u);

  // Media from the forger is not taken either.
  protocol::PVideoData3 injected;
  injected.cid = a.call->cid();
  injected.uid = 22;
  injected.payload = "injected";
  forger.send(engineAddress, injected);
  runFor({&a}, 50);
  EXPECT_TRUE(a.manager.video.empty());

  // The genuine pong proves the path from the peer's own address.
  peer.send(engineAddress, pong);
  ASSERT_TRUE(runUntil({&a}, [&] { return pa.connectedPeers().count(22u) == 1; }));
  EXPECT_EQ(pa.connectedPeers().at(22u).connectedAddress.port(), peer.address().port());
  forger.send(engineAddress, injected);
  peer.send(engineAddress, injected);
  ASSERT_TRUE(runUntil({&a}, [&] { return a.manager.video.size() == 1; }));
  runFor({&a}, 50);
  EXPECT_EQ(a.manager.video.size(), 1u);
  EXPECT_EQ(a.manager.video[0].linkId, 9);
}


// Anyone who learns the port can send misaddressed or unproven frames as
// fast as the loop takes them: each kind gives its first line and then at
// most one summary a second, however many arrive.
TEST(LoopbackP2PTest, AFloodOfForeignFramesGivesOneLineAKind) {
  std::string iceHost;
  auto service = startP2PService(iceHost);
  ASSERT_TRUE(service);
  Engine a({"127.0.0.1"}, service->controlPort(), iceList(iceHost) + ",\"rtc.channel_mode\":3");
  P2PController pa(*a.call, 9);
  ASSERT_EQ(a.join("flood", 11), 0);
  ASSERT_TRUE(runUntil({&a}, [&] { return a.joined(); }));
  ASSERT_TRUE(runUntil({&a}, [&] {
    return !pa.iceConnections().empty() && pa.iceConnections()[0].joined;
  }));
  const commons::ip::sockaddr_t engineAddress =
      commons::ip::to_address("127.0.0.1", pa.localPort());
  RawSocket forger("127.0.0.77");
  ASSERT_TRUE(forger.ok());

  fakes::scoped_log_recorder logs;
  const uint64_t start = commons::steady_ms();
  // A pong from no candidate, then one for another call: both dropped.
  protocol::p_ping_peer2 unproven(protocol::p_ping_peer2::PONG_URI);
  unproven.resource = pa.resource();
  unproven.fromPeerId = "peer-nobody";
  unproven.toPeerId = pa.peerId();
  unproven.fromUid = 22;
  unproven.toUid = 11;
  protocol::p_ping_peer2 elsewhere = unproven;
  elsewhere.resource = "another-resource";
  constexpr int kBatches = 10;
  constexpr int kBatch = 40;  // well inside the socket's receive buffer
  for (int b = 0; b < kBatches; ++b) {
    const uint32_t foreignBefore = pa.foreignFrames();
    for (int i = 0; i < kBatch; ++i) {
      unproven.ts = static_cast<uint64_t>(b * kBatch + i);
      forger.send(engineAddress, elsewhere);
      forger.send(engineAddress, unproven);
    }
    // Frames from one sender arrive in order: the last unproven pong counted
    // means every misaddressed one before it was read.
    ASSERT_TRUE(runUntil({&a}, [&] { return pa.foreignFrames() == foreignBefore + kBatch; }));
  }
  const uint64_t seconds = (commons::steady_ms() - start) / 1000 + 1;
  EXPECT_EQ(logs->count_containing("pong 0 from 'peer-nobody' 22"), 1u);
  EXPECT_EQ(logs->count_containing("peer not found"), 1u);
  EXPECT_EQ(logs->count_containing("mismatch 'another-resource'"), 1u);
  EXPECT_EQ(logs->count_containing("mismatch"), 1u);
  EXPECT_LE(logs->count_containing("[p2p] ping from an unknown peer: "), seconds);
  EXPECT_LE(logs->count_containing("[p2p] resource mismatch: "), seconds);
  EXPECT_TRUE(pa.connectedPeers().empty());
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
