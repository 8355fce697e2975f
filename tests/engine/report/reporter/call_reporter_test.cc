// The call reporter on a real call context and engine context, its records
// sent by the real report sender to the loopback service's report collector
// and decoded again (the Quit record by python3-thrift as well): the event
// records with their levels and retries, the rating, the counters.
#include "engine/report/reporter/call_reporter_impl.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/net/network_info.h"
#include "engine/report/report_item_codec.h"
#include "engine/report/sender/report_service.h"
#include "engine/rtc/call/call_constants.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/rtc/monitors/network_monitor.h"
#include "engine/services/cache/cache_manager.h"
#include "engine/services/deployment.h"
#include "engine/transport/zel_report_packets.h"
#include "engine/transport/zelk_client.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/support/test_paths.h"
#include "tools/loopback_service/report_collector.h"

namespace kovra {
namespace rtc {
namespace call_reporter_test {

namespace pimlo = io::kovra::pimlo;
using commons::network::network_info_t;
using loopback::ReportAckMode;
using loopback::ReportCollector;

network_info_t snapshot(int type) {
  network_info_t info;
  info.network_type = type;
  info.local_ip4 = "192.168.1.5";
  info.gateway_ip4 = "192.168.1.1";
  info.ssid = "home-net";
  info.bssid = "aa:bb:cc:dd:ee:ff";
  info.rssi = -61;
  info.level = 3;
  return info;
}

// A record as it reached the server: its datagram header and the item.
struct Sent {
  uint8_t needAck = 0;
  uint32_t seq = 0;
  pimlo::ReportItem item;
  std::string payload;
};

class CallReporterTest : public ::testing::Test {
 protected:
  CallReporterTest() {
    RtcEngineContextEx c;
    c.appId = "app-1";
    c.deviceId = "device-1";
    context = std::make_unique<RtcContext>(engine, c);
    protocol::CmdStartService cmd;
    cmd.dataDir = dir.path();
    cmd.pluginDir = dir.path();
    context->startService(cmd);
    context->networkMonitor()->onNetworkChange(snapshot(commons::network::NETWORK_LAN));
    collector = std::make_unique<ReportCollector>(context->eventLoop.base(), "127.0.0.1",
                                                  ReportAckMode::kAll, [](const std::string&) {});
    EXPECT_EQ(collector->start(0), 0);
    Deployment d;
    d.reportAddresses = {"127.0.0.1"};
    d.reportPort = collector->port();
    setDeployment(d);
    call = new CallContext(*context, "", CallContext::SessionParts());
    context->resetTaskContext(call);
  }
  ~CallReporterTest() override {
    reporter.reset();
    context->stopService();
    collector.reset();
    context.reset();
    setDeployment(Deployment());
  }

  // Joins "room" as uid 7 and makes the reporter.
  CallReporterImpl& start() {
    protocol::CmdJoinChannel cmd;
    cmd.channelKey = "key";
    cmd.channelName = "room";
    cmd.uid = 7;
    cmd.info = "join-info";
    cmd.requestTs = commons::steady_ms();
    EXPECT_EQ(call->startCall(cmd), 0);
    reporter = std::make_unique<CallReporterImpl>(*call);
    joinCmd = cmd;
    return *reporter;
  }
  void join() { call->signals().joinChannel.emit(joinCmd); }

  ReportService& service() { return context->getReportService(); }

  // Everything the collector got so far, decoded.
  std::vector<Sent> sent() {
    commons::event_engine& loop = context->eventLoop;
    auto stop = loop.create_timer([&] { loop.break_loop(); }, 40, false);
    stop->schedule(40);
    loop.run();
    std::vector<Sent> out;
    for (const auto& d : collector->received()) {
      Sent s;
      if (d.bytes.size() < 12) continue;
      s.needAck = static_cast<uint8_t>(d.bytes[3]);
      for (int i = 3; i >= 0; --i) s.seq = (s.seq << 8) | static_cast<uint8_t>(d.bytes[4 + i]);
      s.payload = d.bytes.substr(12);
      EXPECT_TRUE(report::parseReportItem(reinterpret_cast<const uint8_t*>(s.payload.data()),
                                          s.payload.size(), s.item));
      out.push_back(std::move(s));
    }
    return out;
  }
  std::vector<Sent> sentWithUri(int uri) {
    std::vector<Sent> all = sent();
    std::vector<Sent> out;
    for (auto& s : all)
      if (s.item.uri == uri) out.push_back(std::move(s));
    return out;
  }
  // Level and retries the record was kept with (-1 when not kept).
  std::pair<int, int> keptAs(const Sent& s) {
    const ReportService::ReportRetryItem* item = service().pendingItem(s.seq);
    return item != nullptr ? std::make_pair(item->level, item->retries) : std::make_pair(-1, -1);
  }

  fakes::scratch_dir dir;
  fakes::IdleRtcEngine engine;
  std::unique_ptr<RtcContext> context;
  std::unique_ptr<ReportCollector> collector;
  CallContext* call = nullptr;
  std::unique_ptr<CallReporterImpl> reporter;
  protocol::CmdJoinChannel joinCmd;
};

TEST_F(CallReporterTest, TheSessionRecordDescribesTheCallAndItsNetwork) {
  using namespace commons::network;
  const struct {
    int type;
    int inCountry;
    bool rssi;
    bool wifiNames;
  } cases[] = {{NETWORK_LAN, 1, false, false},
               {NETWORK_MOBILE_3G, -1, true, false},
               {NETWORK_WIFI, -1, false, false},
               {NETWORK_WIFI, 1, false, true}};
  start();
  size_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type * 10 + c.inCountry);
    context->networkMonitor()->onNetworkChange(snapshot(c.type));
    call->setInCountry(c.inCountry);
    join();
    const std::vector<Sent> sessions = sentWithUri(1001);
    ASSERT_EQ(sessions.size(), ++count);
    const Sent& s = sessions.back();
    const pimlo::ZeldkSession& r = s.item.zeldkSession;
    EXPECT_EQ(r.header.sid, call->sid());
    EXPECT_EQ(r.header.cname, "room");
    EXPECT_EQ(r.header.uid, 7);
    EXPECT_EQ(r.vk, "app-1");
    EXPECT_NE(r.ver.find('_'), std::string::npos);
    EXPECT_EQ(r.os1, 8);
    EXPECT_EQ(r.did, "device-1");
    EXPECT_EQ(r.info, "join-info");
    EXPECT_EQ(r.localIp, "192.168.1.5");
    EXPECT_EQ(r.net1, c.type);
    EXPECT_EQ(r.siglevel, 3);
    EXPECT_EQ(r.__isset.rssi, c.rssi);
    EXPECT_EQ(r.__isset.ssid, c.wifiNames);
    EXPECT_EQ(r.__isset.bssid, c.wifiNames);
    if (c.wifiNames) {
      EXPECT_EQ(r.ssid, "home-net");
    }
    EXPECT_FALSE(r.__isset.pnq);
    EXPECT_FALSE(r.__isset.net2);
    EXPECT_EQ(r.installId, context->cacheManager.getInstallId());
    EXPECT_EQ(keptAs(s), std::make_pair(0, 5));
  }
}

TEST_F(CallReporterTest, NetworkRecordsNameTheWifiOnlyInTheCountryThatAsks) {
  using namespace commons::network;
  const struct {
    int type;
    int inCountry;
    bool rssi;
    bool wifiNames;
  } cases[] = {{NETWORK_WIFI, -1, false, false},
               {NETWORK_WIFI, 1, false, true},
               {NETWORK_MOBILE_4G, 1, true, false},
               {NETWORK_LAN, 1, false, false}};
  start();
  const commons::ip::sockaddr_t server = commons::ip::to_address("127.0.0.1", 8000);
  size_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type * 10 + c.inCountry);
    context->networkMonitor()->onNetworkChange(snapshot(c.type));
    call->setInCountry(c.inCountry);
    call->signals().networkChanged.emit(false, 0, c.type);
    signal::ZelkEventData event;
    event.server = &server;
    call->signals().zelkEvent.emit(event);
    ++count;
    const std::vector<Sent> networks = sentWithUri(1020);
    const std::vector<Sent> zelks = sentWithUri(1002);
    ASSERT_EQ(networks.size(), count);
    ASSERT_EQ(zelks.size(), count);
    const pimlo::ZeldkNetworkInformation& n = networks.back().item.zeldkNetworkInformation;
    EXPECT_EQ(n.networkType, c.type);
    EXPECT_EQ(n.localIp, "192.168.1.5");
    EXPECT_EQ(n.__isset.rssi, c.rssi);
    EXPECT_EQ(n.__isset.ssid, c.wifiNames);
    EXPECT_EQ(n.__isset.bssid, c.wifiNames);
    EXPECT_EQ(zelks.back().item.zeldkZelk.__isset.ssid, c.wifiNames);
    EXPECT_EQ(zelks.back().item.zeldkZelk.__isset.bssid, c.wifiNames);
    if (c.wifiNames) {
      EXPECT_EQ(n.bssid, "aa:bb:cc:dd:ee:ff");
    }
    EXPECT_EQ(keptAs(networks.back()), std::make_pair(10, 5));
  }
}

TEST_F(CallReporterTest, ControlServerEventsTellSuccessAndFirstSuccess) {
  start();
  const commons::ip::sockaddr_t server = commons::ip::to_address("127.0.0.1", 8000);
  const commons::ip::sockaddr_t zeros = commons::ip::to_address("0.0.0.0", 8000);
  const struct {
    uint32_t code;
    uint32_t count;
    const commons::ip::sockaddr_t* server;
    bool success;
    bool firstSuccess;
    const char* serverIp;
  } cases[] = {{0, 1, &server, true, true, "127.0.0.1"},
               {0, 2, &server, true, false, "127.0.0.1"},
               {104, 1, &zeros, false, false, ""}};
  size_t count = 0;
  for (const auto& c : cases) {
    signal::ZelkEventData event;
    event.code = c.code;
    event.count = c.count;
    event.server = c.server;
    event.elapsed = 33;
    event.error = 9;
    call->signals().zelkEvent.emit(event);
    const std::vector<Sent> records = sentWithUri(1002);
    ASSERT_EQ(records.size(), ++count);
    const pimlo::ZeldkZelk& r = records.back().item.zeldkZelk;
    EXPECT_EQ(r.header.success, c.success) << c.code << "/" << c.count;
    EXPECT_EQ(r.__isset.firstSuccess, c.firstSuccess) << c.code << "/" << c.count;
    EXPECT_EQ(r.__isset.ec, c.code != 0);
    if (c.code != 0) {
      EXPECT_EQ(r.ec, static_cast<int32_t>(c.code));
    }
    EXPECT_EQ(r.serverIp, c.serverIp);
    EXPECT_EQ(r.sc, 9);
    EXPECT_EQ(r.responseTime, 33);
    EXPECT_TRUE(r.header.__isset.elapse);
    EXPECT_EQ(keptAs(records.back()), std::make_pair(0, 5));
  }
}

TEST_F(CallReporterTest, OnePeerRecordPerJoinAndTheQuitRecord) {
  start();
  join();
  call->signals().userJoined.emit(21, 150);
  call->signals().userJoined.emit(22, 160);
  std::vector<Sent> peers = sentWithUri(1006);
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].item.zeldkPeer.peerUid, 21);
  EXPECT_EQ(peers[0].item.zeldkPeer.header.elapse, 150);
  EXPECT_EQ(keptAs(peers[0]), std::make_pair(10, 5));
  join();
  call->signals().userJoined.emit(23, 170);
  peers = sentWithUri(1006);
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[1].item.zeldkPeer.peerUid, 23);

  call->signals().leaveChannel.emit();
  const std::vector<Sent> quits = sentWithUri(1005);
  ASSERT_EQ(quits.size(), 1u);
  EXPECT_EQ(keptAs(quits[0]), std::make_pair(0, 5));
  // python3-thrift reads the record as the report server would.
  const std::string file = dir.path() + "/quit.bin";
  FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(quits[0].payload.data(), 1, quits[0].payload.size(), f);
  std::fclose(f);
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  std::string py(self, static_cast<size_t>(n));
  py = py.substr(0, py.rfind('/'));
  py = py.substr(0, py.rfind('/')) + "/gen/py";
  const std::string command =
      std::string(KOVRA_PYTHON) + " -c \"import sys; sys.path.insert(0, '" + py +
      "'); from thrift.protocol import TCompactProtocol; from thrift.transport import "
      "TTransport; from zeldk_report_items.ttypes import ReportItem; i = ReportItem(); "
      "i.read(TCompactProtocol.TCompactProtocol(TTransport.TMemoryBuffer(open('" +
      file + "', 'rb').read()))); q = i.zeldkQuit; print(i.uri, q.dnsParsedTime, q.header.sid, "
             "q.header.cname, q.header.uid)\" 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[512] = {0};
  std::string out;
  while (std::fgets(line, sizeof line, pipe)) out += line;
  EXPECT_EQ(::pclose(pipe), 0) << out;
  EXPECT_EQ(out, "1005 -1 " + call->sid() + " room 7\n");
}

TEST_F(CallReporterTest, MediaEdgeEventsFramesAndPeerToPeerRecords) {
  start();
  signal::ZelEventData zel;
  zel.loginCount = 1;
  zel.elapsed = 40;
  call->signals().zelEvent.emit(zel);
  zel.event = 12;
  zel.loginCount = 2;
  call->signals().zelEvent.emit(zel);
  call->signals().firstVideoFrame.emit(true, 0, 640, 360, 90);
  call->signals().firstVideoFrame.emit(false, 21, 320, 180, 95);
  call->signals().openP2P.emit();
  call->signals().p2pSwitch.emit(1);
  call->signals().p2pStunStat.emit(20, "stun-1", "app-room", "peer-1", "peer-2", "127.0.0.1",
                                   "127.0.0.2");
  const std::vector<Sent> all = sent();
  std::vector<int> uris;
  for (const Sent& s : all) uris.push_back(s.item.uri);
  EXPECT_EQ(uris, (std::vector<int>{1003, 1003, 1007, 1008, 1016, 1018, 1019}));
  const pimlo::ZeldkZel& ok = all[0].item.zeldkZel;
  EXPECT_TRUE(ok.header.success);
  EXPECT_TRUE(ok.firstSuccess);
  EXPECT_EQ(ok.responseTime, 40);
  const pimlo::ZeldkZel& failed = all[1].item.zeldkZel;
  EXPECT_FALSE(failed.header.success);
  EXPECT_EQ(failed.ec, 12);
  EXPECT_FALSE(failed.__isset.firstSuccess);
  EXPECT_EQ(all[2].item.zeldkViLocalFrame.width, 640);
  EXPECT_EQ(all[3].item.zeldkViRemoteFrame.peerUid, 21);
  EXPECT_EQ(all[5].item.zeldkP2PSwitch.status, 1);
  EXPECT_EQ(all[6].item.zeldkP2PStunStat.toId, "peer-2");
  EXPECT_EQ(all[6].item.zeldkP2PStunStat.destIp, "127.0.0.2");
  const std::vector<std::pair<int, int>> levels = {{0, 5},  {0, 5},  {10, 5}, {10, 5},
                                                   {10, 5}, {20, 5}, {20, 5}};
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(keptAs(all[i]), levels[i]) << uris[i];
}

// The peer-to-peer path's signals (uris 1012 to 1016), each its record with
// the path's time stamps and addresses.
TEST_F(CallReporterTest, PeerToPeerSignalsBecomeTheirRecords) {
  start();
  const commons::address_info_v2 external("127.0.0.9", {3001});
  const commons::address_info_v2 mapped("127.0.0.1", {5000});
  const commons::address_info_v2 local("127.0.0.1", {12345});
  CallSignals& s = call->signals();
  s.joinIce.emit(22, 100, {{external, mapped}}, {local});
  s.startStun.emit(22, 100, 200);
  s.succStun.emit(22, 100, 200, 300, "127.0.0.1:5001");
  s.sendDataBeginning.emit(22, 100, 200, 300, 400);
  const std::vector<Sent> all = sent();
  ASSERT_EQ(all.size(), 4u);
  const pimlo::ZeldkP2PJoinIce& join = all[0].item.zeldkJoinIce;
  EXPECT_EQ(all[0].item.uri, 1014);
  EXPECT_EQ(join.peerUid, 22);
  EXPECT_EQ(join.openTs, 100);
  EXPECT_EQ(join.externalAddresses.at("127.0.0.9:3001"), "127.0.0.1:5000");
  EXPECT_EQ(join.localAddress, std::vector<std::string>{"127.0.0.1:12345"});
  EXPECT_EQ(all[1].item.uri, 1012);
  EXPECT_EQ(all[1].item.zeldkStartStun.joinIceTs, 200);
  EXPECT_EQ(all[2].item.uri, 1015);
  EXPECT_EQ(all[2].item.zeldkSuccStun.startStunTs, 300);
  EXPECT_EQ(all[2].item.zeldkSuccStun.peerAddr, "127.0.0.1:5001");
  EXPECT_FALSE(all[2].item.zeldkSuccStun.__isset.peerIP);
  EXPECT_EQ(all[3].item.uri, 1013);
  EXPECT_EQ(all[3].item.zeldkSendDataBeginning.succStunTs, 400);
  for (const Sent& r : all) {
    EXPECT_EQ(keptAs(r), std::make_pair(10, 5)) << r.item.uri;
    EXPECT_EQ(r.needAck, 1);
  }
}

TEST_F(CallReporterTest, RatingsAndObserverRecords) {
  protocol::CmdCallRate rate;
  rate.rating = 4;
  rate.description = "clear";
  EXPECT_EQ(CallReporter::sendCallRating(*context, rate), -2);
  rate.callId = "call-9";
  EXPECT_EQ(CallReporter::sendCallRating(*context, rate), 0);
  const std::vector<Sent> ratings = sentWithUri(1009);
  ASSERT_EQ(ratings.size(), 1u);
  const pimlo::ZeldkRating& r = ratings[0].item.zeldkRating;
  EXPECT_EQ(r.vk, "app-1");
  EXPECT_EQ(r.rating, 4);
  EXPECT_EQ(r.description, "clear");
  EXPECT_EQ(r.header.sid, "call-9");
  EXPECT_FALSE(r.header.__isset.lts);
  EXPECT_FALSE(r.header.__isset.cname);
  EXPECT_EQ(keptAs(ratings[0]), std::make_pair(20, 5));

  CallReporterImpl& cr = start();
  EXPECT_EQ(cr.reportNetObEvent3(""), -2);
  EXPECT_EQ(cr.reportNetObEvent3("ab"), 0);
  EXPECT_EQ(cr.lastNetObItem().uri, 1022);
  EXPECT_EQ(cr.lastNetObItem().zeldkNetOb3.payload, (std::vector<int8_t>{'a', 'b'}));
  EXPECT_EQ(cr.reportNetObEvent2("cfg"), 0);
  EXPECT_EQ(cr.lastNetObItem().zeldkNetOb2.payload, "cfg");
  EXPECT_EQ(cr.sendDeviceStatChange(1, 2), 0);
  const std::vector<Sent> all = sent();
  ASSERT_EQ(all.size(), 2u);  // the rating and the device state, no observer record
  EXPECT_EQ(all[1].item.uri, 1026);
  EXPECT_EQ(all[1].item.zeldkDeviceStatChange.StateType, 2);
  EXPECT_EQ(keptAs(all[1]), std::make_pair(10, 5));
}

std::vector<int> ids(const Sent& s) {
  std::vector<int> out;
  for (const auto& item : s.item.zeldkCounter.items) out.push_back(item.id);
  return out;
}

TEST_F(CallReporterTest, PeriodicCountersGoOutByTableLevelAndChange) {
  CallReporterImpl& cr = start();
  std::vector<int32_t>& slots = cr.counters();
  ASSERT_EQ(slots.size(), 113u);
  EXPECT_EQ(slots[16], -1);
  EXPECT_EQ(slots[17], -1);
  slots[56] = 77;
  cr.reportCounters();
  std::vector<Sent> reports = sentWithUri(1000);
  ASSERT_EQ(reports.size(), 1u);
  std::vector<int> first = ids(reports[0]);
  // Every row of level 20 or less, but slots 16 and 17 (ids 15, 16) still -1.
  EXPECT_EQ(first.size(), 98u - 25u - 2u) << first.size();
  EXPECT_EQ(std::count(first.begin(), first.end(), 15), 0);
  EXPECT_EQ(std::count(first.begin(), first.end(), 11), 0);   // level 40
  EXPECT_EQ(std::count(first.begin(), first.end(), 174), 1);  // slot 56
  EXPECT_EQ(reports[0].item.zeldkCounter.items.back().value, 77);
  EXPECT_EQ(keptAs(reports[0]), std::make_pair(20, 2));
  EXPECT_EQ(reports[0].item.zeldkCounter.header.sid, call->sid());
  EXPECT_FALSE(reports[0].item.zeldkCounter.header.__isset.cname);
  EXPECT_EQ(cr.lastCounterValues(), slots);

  // Nothing changed: only the always-reported slots.
  cr.reportCounters();
  reports = sentWithUri(1000);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(ids(reports[1]), (std::vector<int>{25, 33, 36, 37, 40, 41, 43}));
  // Level 30 adds ids 38 and 39 and a changed level-30 row.
  call->parameters().misc.reportLevel.set(30);
  slots[28] = 5;
  cr.reportCounters();
  reports = sentWithUri(1000);
  EXPECT_EQ(ids(reports[2]), (std::vector<int>{25, 33, 36, 37, 38, 39, 40, 41, 43, 101}));

  // On 2G only the changed ones of nine slots; none changed: nothing sent.
  call->parameters().misc.reportLevel.set(20);
  context->networkMonitor()->onNetworkChange(snapshot(commons::network::NETWORK_MOBILE_2G));
  cr.reportCounters();
  EXPECT_EQ(sentWithUri(1000).size(), 3u);
  slots[13] = 9;
  slots[2] = 9;  // not a 2G slot
  cr.reportCounters();
  reports = sentWithUri(1000);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(ids(reports[3]), (std::vector<int>{12}));
}

TEST_F(CallReporterTest, PeerCountersPassTheirFilter) {
  CallReporterImpl& cr = start();
  // Level 20: 123 and 124 (level 30) stay out.
  protocol::CmdWebAgentVideoStats web;
  web.uid = 31;
  web.latency = 40;
  web.fps = 24;
  web.deliveredFps = 23;
  web.droppedFrames = 1;
  EXPECT_EQ(cr.sendWebAgentVideoStats(web), 0);
  // Application counters: only 3000 to 3999.
  protocol::CmdReportPimloCounters external;
  external.peerUid = 31;
  external.counters = {{2999, 1}, {3000, 2}, {4000, 3}};
  EXPECT_EQ(cr.sendExternalPimloCounters(external), 0);
  // A data-stream statistic of stream 6 or 0 builds nothing; stream 1 its four.
  protocol::simple_receive_stat_data stat;
  stat.bandwidth = 64;
  stat.packet_rate = 50;
  call->signals().streamListenerStat.emit(31, 6, stat);
  call->signals().streamListenerStat.emit(31, 0, stat);
  call->signals().streamListenerStat.emit(31, 1, stat);
  std::vector<Sent> reports = sentWithUri(1000);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(ids(reports[0]), (std::vector<int>{122, 125}));
  EXPECT_EQ(reports[0].item.zeldkCounter.header.peer, 31);
  EXPECT_EQ(ids(reports[1]), (std::vector<int>{3000}));
  EXPECT_EQ(reports[1].item.zeldkCounter.items[0].value, 2);
  // Ids 200 and up pass whatever their level (202 is level 30).
  EXPECT_EQ(ids(reports[2]), (std::vector<int>{200, 201, 202, 203}));
  EXPECT_EQ(reports[2].item.zeldkCounter.items[0].value, 64);
  EXPECT_EQ(reports[2].item.zeldkCounter.items[1].value, 50);

  // On 2G a remote peer's unchanged figures are not sent again; a new uid's
  // are. The record still goes out, empty.
  context->networkMonitor()->onNetworkChange(snapshot(commons::network::NETWORK_MOBILE_2G));
  protocol::PVideoStats video;
  protocol::PRemoteVideoStat remote;
  remote.uid = 41;
  remote.width = 640;
  remote.height = 360;
  video.remotes.push_back(remote);
  call->signals().videoStat.emit(video);
  call->signals().videoStat.emit(video);
  video.remotes[0].uid = 42;
  call->signals().videoStat.emit(video);
  reports = sentWithUri(1000);
  // Each statistics message: a local record and one remote record.
  ASSERT_EQ(reports.size(), 9u);
  auto has = [](const Sent& s, int id) {
    const std::vector<int> v = ids(s);
    return std::find(v.begin(), v.end(), id) != v.end();
  };
  EXPECT_TRUE(has(reports[4], 95));
  EXPECT_TRUE(has(reports[4], 96));
  EXPECT_FALSE(has(reports[4], 97));  // level 100
  EXPECT_FALSE(has(reports[4], 110));
  EXPECT_EQ(reports[4].item.zeldkCounter.header.peer, 41);
  EXPECT_TRUE(ids(reports[6]).empty());
  EXPECT_TRUE(reports[6].item.zeldkCounter.__isset.items);
  EXPECT_TRUE(has(reports[8], 95));
  EXPECT_EQ(reports[8].item.zeldkCounter.header.peer, 42);
  // The local record carries no peer.
  EXPECT_FALSE(reports[3].item.zeldkCounter.header.__isset.peer);
}

TEST_F(CallReporterTest, RoleCounterIdsByProfileAndRole) {
  CallReporterImpl& cr = start();
  const struct {
    int profile;
    int role;
    int type;
    bool found;
    int32_t first;
  } cases[] = {
      {kProfileCommunication, 2, CallReporterImpl::VIDEO_LOCAL_UPLINK, true, 156},
      // Audience to broadcaster in the call: promoted, which counts in live
      // broadcasting only.
      {kProfileGame, 1, CallReporterImpl::AUDIO_REMOTE_DOWNLINK, true, 154},
      {kProfileLiveBroadcasting, 1, CallReporterImpl::VIDEO_REMOTE_DOWNLINK, true, 164},
      {kProfileLiveBroadcasting, 2, CallReporterImpl::AUDIO_REMOTE_DOWNLINK, true, 166},
      {kProfileLiveBroadcasting, 1, CallReporterImpl::VIDEO_LOCAL_UPLINK, true, 168},
      {7, 1, CallReporterImpl::VIDEO_LOCAL_UPLINK, false, 0}};
  for (const auto& c : cases) {
    call->parameters().misc.channelProfile.set(c.profile);
    call->onClientRoleChanged(c.role);
    int32_t first = 0;
    int32_t second = 0;
    EXPECT_EQ(cr.getRoleCounterIds(first, second,
                                   static_cast<CallReporterImpl::ROLE_COUNTER_TYPE>(c.type)),
              c.found)
        << c.profile << "/" << c.role;
    if (c.found) {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(second, c.first + 1);
    }
  }
}

}  // namespace call_reporter_test
}  // namespace rtc
}  // namespace kovra
