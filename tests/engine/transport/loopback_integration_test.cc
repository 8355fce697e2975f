// The signalling layer end to end against the real loopback service, run in
// process on loopback addresses: a call's join signal goes through the link
// controller and the control-server client to the service's control server,
// the links log in to its media edge server, and two engines in one channel
// exchange media, repairs and stream requests through it. Each engine is a
// real engine context and call context with a recording call manager; the
// controller's and links' timers are unarmed, so the tests run the timer
// bodies on the driven clock instead of waiting out the real time-outs. A
// service made silent is one whose loop has been stopped: its sockets stay
// open and nothing is read or answered any more.
//
// LoopbackExternalServiceTest runs only when KOVRA_LOOPBACK_SERVICE names a
// running service ("127.0.0.1:PORT", its control port); the capture check of
// tests/e2e/tshark_check.sh drives it.
#include "tests/engine/transport/loopback_harness.h"

namespace kovra {
namespace rtc {
namespace {

// ------------------------------------------------------------------ tests

TEST(LoopbackIntegrationTest, JoinYieldsChannelUserAndEdgeThroughTheLinkController) {
  fakes::scoped_log_recorder logs;
  auto service = startService();
  ASSERT_TRUE(service);
  Engine e({"127.0.0.1"}, service->controlPort());
  ASSERT_EQ(e.join("integration-room", 0), 0);
  EXPECT_EQ(e.manager.joins, 1);
  ASSERT_TRUE(runUntil({&e}, [&] { return e.joined(); }));

  ASSERT_GE(e.events.zelkWithCode(0), 1u);
  const ZelkRecord& answer = e.events.zelk.front();
  EXPECT_EQ(answer.code, 0u);
  EXPECT_NE(answer.cid, 0u);
  // A join with uid 0 gets one assigned by the service.
  EXPECT_GE(answer.uid, loopback::ControlServer::kFirstAssignedUid);
  EXPECT_EQ(answer.wanIp, "127.0.0.1");
  ASSERT_EQ(answer.zelList.size(), 1u);
  EXPECT_EQ(answer.zelList[0].address, "127.0.0.1");
  EXPECT_EQ(answer.zelList[0].port, service->edgePort());
  EXPECT_FALSE(answer.zelList[0].ticket.empty());

  // The call took cid and uid; link 0 logged in to the edge of the answer.
  EXPECT_EQ(e.call->cid(), answer.cid);
  EXPECT_EQ(e.call->uid(), answer.uid);
  EXPECT_EQ(e.manager.joinedLinks, std::vector<int>{0});
  ASSERT_NE(e.link(), nullptr);
  EXPECT_EQ(text_of(e.link()->server()), "127.0.0.1:" + std::to_string(service->edgePort()));
  EXPECT_EQ(e.link()->ticket(), answer.zelList[0].ticket);
  EXPECT_TRUE(service->waitForLine(loginLine(e)));
  EXPECT_EQ(service->countLines("join channel \"integration-room\" cid " +
                                std::to_string(answer.cid) + " uid " +
                                std::to_string(answer.uid)),
            e.events.zelkWithCode(0));
  // The ping that follows the login is answered.
  EXPECT_TRUE(runUntil({&e}, [&] { return !e.link()->pingPending(); }));
}

TEST(LoopbackIntegrationTest, ThreeServersAskedAtOnceWithTcpBesideThenATimeoutMovesOn) {
  fakes::scoped_log_recorder logs;
  // 127.0.0.1 answers; .2 to .4 read the requests and never answer.
  loopback::ServiceOptions silent = serviceOptions();
  silent.dropControlAnswers = true;
  auto services = startServices({serviceOptions(), silent, silent, silent});
  ASSERT_EQ(services.size(), 4u);
  for (auto& s : services) s->serve();
  const uint16_t port = services[0]->controlPort();
  Engine e({"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}, port);
  ASSERT_EQ(e.join("parallel-room", 0), 0);

  // The last host of the list is tried first; the TCP connection goes to the
  // first server asked, beside its UDP request.
  const std::string request = "join channel \"parallel-room\" from 127.0.0.1:";
  ASSERT_TRUE(runUntil({&e}, [&] {
    return services[1]->countLines(request) >= 1 && services[2]->countLines(request) >= 1 &&
           services[3]->countLines("(tcp) not answered") >= 1;
  }));
  runFor({&e}, 100);
  for (size_t i = 1; i < 4; ++i)
    EXPECT_EQ(services[i]->countLines("(udp) not answered"), 1u) << "127.0.0." << i + 1;
  EXPECT_EQ(services[3]->countLines("(tcp) not answered"), 1u);
  EXPECT_EQ(services[1]->countLines("(tcp)") + services[2]->countLines("(tcp)"), 0u);
  // Three in flight: the fourth server is not asked yet.
  EXPECT_EQ(services[0]->countLines("join channel"), 0u);
  EXPECT_TRUE(e.events.zelk.empty());

  // Two seconds without an answer: the three time out together (event 104,
  // a warning for the application) and the fourth server is asked.
  commons::advance_steady_clock_for_testing(kControlTimeoutStepMs);
  e.controller->zelkClient().onTimer(true);
  ASSERT_EQ(e.events.zelkWithCode(kZelkTimeout), 1u);
  const ZelkRecord& timeout = e.events.zelk.front();
  const std::string p = ":" + std::to_string(port);
  EXPECT_EQ(timeout.timedOut,
            (std::vector<std::string>{"127.0.0.4" + p, "127.0.0.3" + p, "127.0.0.2" + p}));
  EXPECT_EQ(timeout.cid, 0u);
  EXPECT_TRUE(timeout.server.empty());
  ASSERT_TRUE(runUntil({&e}, [&] { return e.joined(); }));
  EXPECT_EQ(services[0]->countLines("join channel \"parallel-room\" cid "), 1u);
  EXPECT_EQ(text_of(e.link()->server()),
            "127.0.0.1:" + std::to_string(services[0]->edgePort()));
  EXPECT_TRUE(fakes::wait_until([&] { return e.applicationGot("onWarning(104"); }));
}

TEST(LoopbackIntegrationTest, RefusalsReachTheApplicationAsTheMappedCodes) {
  fakes::scoped_log_recorder logs;
  auto service = startService();
  ASSERT_TRUE(service);
  loopback::ServiceOptions refusing = serviceOptions();
  refusing.refuseCode = 42;
  auto refusingService = startService(refusing);
  ASSERT_TRUE(refusingService);

  struct Case {
    const char* key;
    const char* channel;
    bool refuseAll;
    uint32_t serverCode;
    uint32_t event;
    const char* application;
  };
  const Case cases[] = {
      {"bad-key", "room", false, 5, 101, "onError(101"},
      {"app-key", "bad-channel", false, 7, 102, "onError(102"},
      {"expired-key", "room", false, 10, 109, "onError(109"},
      {"invalid-key", "room", false, 9, 110, "onError(110"},
      {"app-key", "room", true, 42, 105, "onWarning(105"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "/" + c.channel);
    ServiceThread& s = c.refuseAll ? *refusingService : *service;
    Engine e({"127.0.0.1"}, s.controlPort());
    ASSERT_EQ(e.join(c.channel, 5, c.key), 0);
    ASSERT_TRUE(runUntil({&e}, [&] { return !e.events.zelk.empty(); }));
    EXPECT_EQ(e.events.zelk[0].code, c.event);
    EXPECT_EQ(e.events.zelk[0].error, c.serverCode);
    EXPECT_TRUE(e.events.zelk[0].zelList.empty());
    EXPECT_TRUE(fakes::wait_until([&] { return e.applicationGot(c.application); }));
    // The refusal aborts the call's requests; no link is made.
    EXPECT_EQ(e.call->connectionState(), kConnectionAborted);
    EXPECT_TRUE(e.controller->links().empty());
    EXPECT_GE(s.countLines("refused with code " + std::to_string(c.serverCode)), 1u);
  }
}

TEST(LoopbackIntegrationTest, SilentEdgeGetsThreeLoginAttemptsThenTheNextServerIsUsed) {
  fakes::scoped_log_recorder logs;
  auto services = startServices({serviceOptions(), serviceOptions()});
  ASSERT_EQ(services.size(), 2u);
  ServiceThread& first = *services[0];   // 127.0.0.1: answers the join, then falls silent
  ServiceThread& second = *services[1];  // 127.0.0.2: not serving yet
  first.serve();
  Engine e({"127.0.0.1", "127.0.0.2"}, first.controlPort());
  ASSERT_EQ(e.join("retry-room", 4242), 0);
  // The first server answered; silence it before the engine reads the answer.
  ASSERT_TRUE(first.waitForLine("join channel \"retry-room\" cid "));
  first.pause();
  const std::string firstEdge = "127.0.0.1:" + std::to_string(first.edgePort());
  const std::string loginTo = ": " + firstEdge;
  auto loginsToFirst = [&] {
    size_t n = 0;
    for (const auto& l : logs->lines())
      if (l.text.find("Login ZEL") != std::string::npos && l.text.size() >= loginTo.size() &&
          l.text.compare(l.text.size() - loginTo.size(), loginTo.size(), loginTo) == 0)
        ++n;
    return n;
  };
  ASSERT_TRUE(runUntil({&e}, [&] { return loginsToFirst() == 1; }));
  ZelClient* link = e.link();
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(text_of(link->server()), firstEdge);

  // The second server's answer now comes in; the link stays on its server.
  second.serve();
  ASSERT_TRUE(runUntil({&e}, [&] { return e.events.zelkWithCode(0) >= 2; }));
  EXPECT_EQ(text_of(link->server()), firstEdge);

  for (int attempt = 1; attempt <= ZelController::kJoinAttempts; ++attempt) {
    SCOPED_TRACE(attempt);
    if (attempt > 1) {
      // The join timer finds the server silent for two seconds: next attempt.
      commons::advance_steady_clock_for_testing(kJoinTimeoutStepMs);
      e.controller->onTimerJoinZel();
    }
    // Each attempt sends the login at 0, 200 and 400 ms and no more.
    for (int tick = 0; tick < 3; ++tick) {
      commons::advance_steady_clock_for_testing(ZelClient::kLoginIntervalMs);
      link->onLoginTimer();
    }
    runFor({&e}, 20);
    EXPECT_EQ(loginsToFirst(), static_cast<size_t>(3 * attempt));
    EXPECT_FALSE(link->loginTimerRunning());
    EXPECT_FALSE(e.joined());
  }

  // No attempt left: the server is given up and the link moves to the next
  // one, which lets it in; no new list was needed.
  commons::advance_steady_clock_for_testing(kJoinTimeoutStepMs);
  e.controller->onTimerJoinZel();
  EXPECT_EQ(logs->count("[zel] failed to join zel " + firstEdge), 1u);
  EXPECT_EQ(e.controller->selector().disabledCount(), 1u);
  const std::string secondEdge = "127.0.0.2:" + std::to_string(second.edgePort());
  EXPECT_EQ(text_of(link->server()), secondEdge);
  ASSERT_TRUE(runUntil({&e}, [&] { return e.joined(); }));
  EXPECT_TRUE(second.waitForLine("login cid " + std::to_string(e.call->cid()) + " uid 4242"));
  EXPECT_EQ(loginsToFirst(), 9u);
  EXPECT_EQ(e.manager.joinedLinks, std::vector<int>{0});
}

// A refused login first asks the control servers for a new ticket (the
// server may have restarted); whether the link then reaches the other server
// because the refusing one ran out of those attempts or because the other
// server's answer came first depends on which answer arrives first.
TEST(LoopbackIntegrationTest, RefusedLoginAsksForANewTicketAndEndsOnTheNextServer) {
  fakes::scoped_log_recorder logs;
  loopback::ServiceOptions refusing = serviceOptions();
  refusing.refuseLogins = true;
  auto services = startServices({refusing, serviceOptions()});
  ASSERT_EQ(services.size(), 2u);
  // The refusing server answers the join first.
  services[0]->serve();
  Engine e({"127.0.0.1", "127.0.0.2"}, services[0]->controlPort());
  ASSERT_EQ(e.join("refusal-room", 77), 0);
  ASSERT_TRUE(runUntil({&e}, [&] { return e.events.zel.size() >= 1; }));
  services[1]->serve();
  ASSERT_TRUE(runUntil({&e}, [&] { return e.joined(); }));
  EXPECT_EQ(e.events.zel.front(), static_cast<uint32_t>(kZelEventRefused));
  EXPECT_TRUE(services[0]->waitForLine("refused with code 1"));
  EXPECT_EQ(text_of(e.link()->server()),
            "127.0.0.2:" + std::to_string(services[1]->edgePort()));
  EXPECT_GE(logs->count_containing("asking for a new ticket (1 of 3)"), 1u);
  EXPECT_LE(e.controller->selector().disabledCount(), 1u);
  EXPECT_TRUE(fakes::wait_until([&] { return e.applicationGot("onWarning(107"); }));
}

TEST(LoopbackIntegrationTest, LinkSilentForMoreThanFourSecondsIsLost) {
  fakes::scoped_log_recorder logs;
  auto service = startService();
  ASSERT_TRUE(service);
  Engine e({"127.0.0.1"}, service->controlPort());
  ASSERT_EQ(e.join("silence-room", 9), 0);
  ASSERT_TRUE(runUntil({&e}, [&] { return e.joined() && !e.link()->pingPending(); }));
  ZelClient* link = e.link();
  e.manager.linkStatus.clear();

  service->pause();
  const std::string edge = "127.0.0.1:" + std::to_string(service->edgePort());
  const size_t loginsBefore = logs->count_containing("Login ZEL");
  // A keep-alive tick with 4 s of silence keeps the link; just past it, the
  // link is lost.
  commons::advance_steady_clock_for_testing(ZelClient::kLinkLostMs);
  link->onTimer(link->lastRecvTick() + ZelClient::kLinkLostMs);
  EXPECT_TRUE(link->joined());
  link->onTimer(link->lastRecvTick() + ZelClient::kLinkLostMs + 1);
  EXPECT_FALSE(link->joined());
  ASSERT_FALSE(e.events.zel.empty());
  EXPECT_EQ(e.events.zel.back(), static_cast<uint32_t>(kZelEventLost));
  EXPECT_EQ(e.manager.linkStatus.front(), (std::pair<int, int>(0, 106)));
  EXPECT_EQ(logs->count_containing("[ch0] lost zel connection, diff "), 1u);
  EXPECT_TRUE(fakes::wait_until([&] { return e.applicationGot("onWarning(106"); }));
  // The controller tries the same server again.
  EXPECT_EQ(logs->count_containing("Login ZEL"), loginsBefore + 1);
  EXPECT_EQ(text_of(link->server()), edge);
}

TEST(LoopbackIntegrationTest, TwoEnginesExchangeMediaByteExactly) {
  fakes::scoped_log_recorder logs;
  auto service = startService();
  ASSERT_TRUE(service);
  Engine a({"127.0.0.1"}, service->controlPort());
  Engine b({"127.0.0.1"}, service->controlPort());
  joinTwo(a, b, "exchange-room");
  exchangeMedia(a, b);
}

// The service restarts on the same ports mid-call: its new run knows only
// its own tickets. Both engines lose their links, are refused with the old
// ticket, ask the control server again, take the new ticket for the server
// they know, and exchange stream messages again.
TEST(LoopbackIntegrationTest, RestartedServiceOnTheSamePortsTakesBothEnginesBack) {
  fakes::scoped_log_recorder logs;
  auto service = startService();
  ASSERT_TRUE(service);
  const uint16_t controlPort = service->controlPort();
  const uint16_t edgePort = service->edgePort();
  Engine a({"127.0.0.1"}, controlPort);
  Engine b({"127.0.0.1"}, controlPort);
  joinTwo(a, b, "restart-room");
  data_stream_packet_t message;
  message.streamId = 0x8001;
  message.seq = 1;
  message.payload = pattern(100, 3);
  a.controller->sendStreamMessage(message);
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return b.manager.streamMessages.size() == 1; }));

  // A new run on the same ports (its sockets are closed with the old one).
  service.reset();
  loopback::ServiceOptions options = serviceOptions();
  options.controlPort = controlPort;
  options.edgePort = edgePort;
  auto again = std::make_unique<ServiceThread>(options);
  ASSERT_EQ(again->start(), 0);
  again->serve();

  // Both links find the server silent past the loss time.
  for (Engine* e : {&a, &b}) {
    ZelClient* link = e->link();
    commons::advance_steady_clock_for_testing(ZelClient::kLinkLostMs);
    link->onTimer(link->lastRecvTick() + ZelClient::kLinkLostMs + 1);
    EXPECT_FALSE(link->joined());
  }
  ASSERT_TRUE(runUntil({&a, &b}, [&] {
    return a.manager.joinedLinks.size() == 2 && b.manager.joinedLinks.size() == 2;
  }));
  EXPECT_TRUE(again->waitForLine("refused with code 1", 2));
  EXPECT_TRUE(again->waitForLine(loginLine(a)));
  EXPECT_TRUE(again->waitForLine(loginLine(b)));
  const std::string edge = "127.0.0.1:" + std::to_string(edgePort);
  EXPECT_EQ(logs->count("[zel] new ticket for server: " + edge), 2u);
  EXPECT_EQ(a.controller->selector().disabledCount(), 0u);
  EXPECT_EQ(b.controller->selector().disabledCount(), 0u);

  message.seq = 2;
  message.payload = pattern(120, 9);
  a.controller->sendStreamMessage(message);
  data_stream_packet_t reply;
  reply.streamId = 0x8002;
  reply.seq = 1;
  reply.payload = pattern(80, 5);
  b.controller->sendStreamMessage(reply);
  ASSERT_TRUE(runUntil({&a, &b}, [&] {
    return b.manager.streamMessages.size() == 2 && a.manager.streamMessages.size() == 1;
  }));
  EXPECT_EQ(b.manager.streamMessages[1].payload, message.payload);
  EXPECT_EQ(b.manager.streamMessages[1].uid, a.call->uid());
  EXPECT_EQ(a.manager.streamMessages[0].payload, reply.payload);
  EXPECT_EQ(a.manager.streamMessages[0].uid, b.call->uid());
}

TEST(LoopbackIntegrationTest, RepairsAreAnsweredFromTheSentPacketCaches) {
  fakes::scoped_log_recorder logs;
  auto service = startService();
  ASSERT_TRUE(service);
  Engine a({"127.0.0.1"}, service->controlPort());
  Engine b({"127.0.0.1"}, service->controlPort());
  AudioPacketCache audioCache;
  DataStreamPacketCache streamCache;
  a.manager.audioCache = &audioCache;
  a.manager.dataStreamCache = &streamCache;
  joinTwo(a, b, "repair-room");

  // Audio 10 to 13 go into the sender's cache as the send chain would put
  // them; 11 and 12 are lost on the way.
  std::vector<audio_packet_t> sent;
  for (uint16_t seq = 10; seq <= 13; ++seq) {
    audio_packet_t p;
    p.seq = seq;
    p.ts = 1000u + seq;
    p.mediaTs = 960u * seq;
    p.voiced = 1;
    p.payloadType = 5;
    p.payload = pattern(80, static_cast<uint8_t>(seq));
    audioCache.onFilterAudioPacket(p);
    sent.push_back(p);
  }
  a.controller->sendAudioPacket(sent[0]);
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return b.manager.audio.size() == 1; }));
  // The receiving call knows the sender by now (its packet filters would
  // have made the peer).
  ASSERT_NE(b.peers->peerForPacket(a.call->uid(), true), nullptr);
  a.controller->sendAudioPacket(sent[3]);
  // 13 shows the gap: the receiver asks, the service takes the request to the
  // sender, whose answers come back from its cache.
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return b.manager.audio.size() == 4; }));
  std::vector<uint32_t> seqs;
  for (const auto& p : b.manager.audio) {
    seqs.push_back(p.seq);
    EXPECT_EQ(p.uid, a.call->uid());
    EXPECT_EQ(p.payload, sent[p.seq - 10].payload) << p.seq;
    EXPECT_EQ(p.mediaTs, sent[p.seq - 10].mediaTs) << p.seq;
  }
  EXPECT_EQ(seqs, (std::vector<uint32_t>{10, 13, 11, 12}));

  // A stream message NAK is answered the same way.
  std::vector<data_stream_packet_t> messages;
  for (uint32_t seq = 1; seq <= 3; ++seq) {
    data_stream_packet_t m;
    m.streamId = 0xC002;
    m.seq = seq;
    m.ts = 5000u + seq;
    m.payload = "message " + std::to_string(seq) + pattern(20, static_cast<uint8_t>(seq));
    streamCache.onFilterDataStreamPacket(m);
    messages.push_back(m);
  }
  a.controller->sendStreamMessage(messages[0]);
  a.controller->sendStreamMessage(messages[2]);
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return b.manager.streamMessages.size() == 2; }));
  protocol::PStreamMessageNak nak;
  nak.cid = b.call->cid();
  nak.uid = b.call->uid();
  nak.peerUid = a.call->uid();
  nak.streamId = 0xC002;
  nak.seqs = {2};
  nak.nakTs = 123456;
  b.controller->sendStreamMessageNak(nak);
  ASSERT_TRUE(
      runUntil({&a, &b}, [&] { return b.manager.rexferredStreamMessages.size() == 1; }));
  const data_stream_rexferred_packet_t& r = b.manager.rexferredStreamMessages[0];
  EXPECT_EQ(r.uid, a.call->uid());
  EXPECT_EQ(r.streamId, 0xC002);
  EXPECT_EQ(r.seq, 2u);
  EXPECT_EQ(r.ts, messages[1].ts);
  EXPECT_EQ(r.payload, messages[1].payload);
  EXPECT_EQ(r.requestTs, 123456u);
}

TEST(LoopbackIntegrationTest, VideoSubscriptionAtTheServiceFollowsEnableVideo) {
  fakes::scoped_log_recorder logs(commons::LOG_INFO | commons::LOG_WARN | commons::LOG_ERROR |
                                  commons::LOG_FATAL | commons::LOG_DEBUG);
  auto service = startService();
  ASSERT_TRUE(service);
  Engine a({"127.0.0.1"}, service->controlPort());
  Engine b({"127.0.0.1"}, service->controlPort());
  joinTwo(a, b, "selection-room");
  ZelClient* linkB = b.link();
  ASSERT_EQ(linkB->streamFlags(), ZelClient::kStreamAudio | ZelClient::kStreamVideoHigh);

  uint16_t seq = 0;
  // A video packet and then an audio packet from a; the audio shows that
  // everything sent before it has been through.
  auto sendVideoThenAudio = [&] {
    ++seq;
    video_packet_t v;
    v.seq = seq;
    v.streamType = VIDEO_STREAM_HIGH;
    v.payload = pattern(500, static_cast<uint8_t>(seq));
    a.controller->sendVideoPacket(v);
    audio_packet_t p;
    p.seq = seq;
    p.voiced = 1;
    p.payload = pattern(50, static_cast<uint8_t>(seq));
    a.controller->sendAudioPacket(p);
    return runUntil({&a, &b}, [&] {
      return !b.manager.audio.empty() && b.manager.audio.back().seq == seq;
    });
  };
  ASSERT_TRUE(sendVideoThenAudio());
  EXPECT_EQ(b.manager.video.size(), 1u);

  // b turns video off: its subscription at the service drops video, so a's
  // video no longer reaches b at all. (A video packet that did come would
  // make b's link subscribe again, which the clock step allows.)
  b.call->signals().enableVideo.emit(false);
  EXPECT_EQ(linkB->streamFlags(), ZelClient::kStreamAudio);
  EXPECT_EQ(logs->count("[ch0] sync stream type to +A-V"), 1u);
  commons::advance_steady_clock_for_testing(ZelClient::kSubscriptionIntervalMs + 1);
  ASSERT_TRUE(sendVideoThenAudio());
  EXPECT_EQ(b.manager.video.size(), 1u);
  EXPECT_EQ(logs->count_containing("sync stream type"), 1u);

  // On again: the high stream is asked for and relayed.
  b.call->signals().enableVideo.emit(true);
  EXPECT_EQ(logs->count("[ch0] sync stream type to +A+VH"), 1u);
  ASSERT_TRUE(sendVideoThenAudio());
  ASSERT_EQ(b.manager.video.size(), 2u);
  EXPECT_EQ(b.manager.video.back().seq, seq);
}

TEST(LoopbackIntegrationTest, LiveStreamSwitchIsAnsweredByTheService) {
  fakes::scoped_log_recorder logs;
  auto service = startService();
  ASSERT_TRUE(service);
  Engine a({"127.0.0.1"}, service->controlPort());
  // The profile is fixed before the call starts.
  Engine b({"127.0.0.1"}, service->controlPort(), R"(,"rtc.channel_profile":1)");
  joinTwo(a, b, "switch-room");

  // In live broadcasting the switch goes to the service, which answers it;
  // both ends of the switch are reported.
  b.call->signals().switchVideoStream.emit(a.call->uid(), VIDEO_STREAM_LOW);
  ASSERT_TRUE(runUntil({&a, &b}, [&] { return b.events.switches.size() >= 2; }));
  const SwitchReport& asked = b.events.switches[0];
  const SwitchReport& answered = b.events.switches[1];
  EXPECT_EQ(asked.kind, 1);
  EXPECT_EQ(answered.kind, 2);
  for (const SwitchReport* r : {&asked, &answered}) {
    EXPECT_EQ(r->uid, a.call->uid());
    EXPECT_EQ(r->streamType, VIDEO_STREAM_LOW);
    EXPECT_EQ(r->requestId, 1);
  }
  EXPECT_EQ(answered.requestMs, asked.requestMs);
  EXPECT_GE(answered.answerMs, answered.requestMs);
  runFor({&a, &b}, 50);
  EXPECT_EQ(b.events.switches.size(), 2u);
}

TEST(LoopbackIntegrationTest, RoleChangeIsAnsweredAndAnUnansweredOneWarnsAfterFiveRetries) {
  fakes::scoped_log_recorder logs;
  auto service = startService();
  ASSERT_TRUE(service);
  Engine e({"127.0.0.1"}, service->controlPort(),
           R"(,"rtc.channel_profile":1,"rtc.client_role":[1,"role-key"])");
  ASSERT_EQ(e.join("live-room", 31), 0);
  ASSERT_TRUE(runUntil({&e}, [&] { return e.joined(); }));
  ZelClient* link = e.link();

  e.controller->sendClientRoleChangeReq();
  EXPECT_TRUE(link->roleChangeTimerRunning());
  ASSERT_TRUE(runUntil({&e}, [&] { return !link->roleChangeTimerRunning(); }));
  EXPECT_EQ(e.call->clientRole(), 1);

  // The service falls silent: the request is resent every second and the
  // fifth unanswered retry gives up with warning 118.
  service->pause();
  e.controller->sendClientRoleChangeReq();
  for (int retry = 1; retry <= 4; ++retry) {
    link->onRoleChangeTimer();
    EXPECT_TRUE(link->roleChangeTimerRunning()) << retry;
  }
  EXPECT_FALSE(e.applicationGot("onWarning(118"));
  link->onRoleChangeTimer();
  EXPECT_FALSE(link->roleChangeTimerRunning());
  EXPECT_EQ(logs->count_containing("change client role by ZEL"), 7u);
  EXPECT_TRUE(fakes::wait_until([&] { return e.applicationGot("onWarning(118"); }));
}

// Against a service that runs outside this process (the capture check).
TEST(LoopbackExternalServiceTest, JoinAndExchangeMedia) {
  const char* target = std::getenv("KOVRA_LOOPBACK_SERVICE");
  if (target == nullptr || *target == '\0')
    GTEST_SKIP() << "KOVRA_LOOPBACK_SERVICE=HOST:CONTROL_PORT names the service to use";
  const std::string text(target);
  const size_t colon = text.rfind(':');
  ASSERT_NE(colon, std::string::npos);
  const std::string host = text.substr(0, colon);
  const int port = std::atoi(text.c_str() + colon + 1);
  ASSERT_GT(port, 0);
  ASSERT_LT(port, 65536);
  ASSERT_TRUE(commons::ip::is_ipv4(host) && host.rfind("127.", 0) == 0) << host;
  Engine a({host}, static_cast<uint16_t>(port));
  Engine b({host}, static_cast<uint16_t>(port));
  joinTwo(a, b, "capture-room");
  exchangeMedia(a, b);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
