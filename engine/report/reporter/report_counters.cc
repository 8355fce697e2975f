// The call reporter's counter records (uri 1000): the periodic slots by a
// fixed table, and the peer counters by a fixed map of ids to levels, both
// filtered by "rtc.report_level" and, on 2G, by change.
#include <map>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/log.h"
#include "engine/commons/net/network_info.h"
#include "engine/report/reporter/call_reporter_impl.h"
#include "engine/report/sender/report_service.h"
#include "engine/rtc/call/call_constants.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/transport/zel_report_packets.h"

namespace kovra {
namespace rtc {

namespace pimlo = io::kovra::pimlo;

namespace {

constexpr int kCounterRetries = 2;

struct CounterRow {
  int slot;
  int id;
  int level;
};

// slot -> counter id (level), in the order a report lists them.
const CounterRow s_counterIds[] = {
    {11, 1, 20},    {12, 2, 20},    {2, 3, 20},     {3, 4, 0},      {4, 5, 20},
    {5, 6, 20},     {6, 7, 20},     {7, 8, 20},     {10, 9, 20},    {24, 10, 20},
    {25, 11, 40},   {13, 12, 10},   {14, 13, 10},   {15, 14, 10},   {16, 15, 20},
    {17, 16, 20},   {37, 18, 10},   {18, 19, 10},   {19, 20, 10},   {20, 21, 10},
    {22, 22, 20},   {23, 23, 20},   {38, 24, 20},   {39, 25, 0},    {40, 26, 10},
    {41, 27, 10},   {44, 30, 20},   {45, 31, 20},   {46, 32, 20},   {47, 33, 20},
    {48, 34, 20},   {49, 35, 20},   {57, 36, 0},    {58, 37, 0},    {59, 38, 30},
    {60, 39, 30},   {61, 40, 20},   {62, 41, 20},   {63, 43, 20},   {64, 44, 20},
    {69, 45, 10},   {65, 46, 20},   {66, 47, 20},   {67, 48, 20},   {68, 49, 10},
    {72, 171, 10},  {75, 52, 30},   {77, 54, 30},   {79, 56, 30},   {80, 57, 30},
    {82, 59, 30},   {84, 60, 20},   {85, 61, 20},   {86, 62, 20},   {87, 63, 20},
    {88, 64, 20},   {89, 65, 20},   {90, 66, 20},   {92, 67, 30},   {95, 70, 30},
    {98, 73, 20},   {101, 76, 20},  {102, 77, 20},  {103, 78, 30},  {105, 79, 20},
    {106, 80, 30},  {109, 81, 30},  {110, 82, 30},  {28, 101, 30},  {29, 102, 30},
    {104, 103, 30}, {83, 104, 30},  {50, 105, 30},  {51, 106, 30},  {52, 107, 30},
    {53, 108, 30},  {34, 117, 30},  {35, 118, 30},  {70, 119, 10},  {71, 120, 10},
    {21, 121, 30},  {30, 126, 20},  {31, 127, 20},  {32, 128, 20},  {33, 129, 20},
    {107, 130, 20}, {108, 131, 20}, {111, 132, 20}, {112, 133, 20}, {54, 134, 10},
    {43, 144, 20},  {42, 145, 10},  {36, 146, 10},  {8, 147, 20},   {9, 148, 20},
    {91, 149, 20},  {55, 173, 20},  {56, 174, 20},
};
static_assert(sizeof(s_counterIds) / sizeof(s_counterIds[0]) == 98, "98 periodic rows");

// Peer counter id -> level.
const std::map<int32_t, int>& s_peerCounterIds() {
  static const std::map<int32_t, int> ids = [] {
    std::map<int32_t, int> m = {
        {83, 10},  {170, 10}, {75, 10},  {84, 10},  {85, 10},  {86, 10},  {87, 10},
        {88, 10},  {89, 10},  {90, 20},  {91, 10},  {92, 10},  {93, 10},  {94, 10},
        {95, 10},  {96, 10},  {135, 10}, {136, 10}, {137, 10}, {138, 10}, {97, 100},
        {98, 10},  {99, 20},  {100, 10}, {172, 10}, {109, 20}, {110, 30}, {111, 40},
        {112, 40}, {139, 10}, {122, 20}, {123, 30}, {124, 30}, {125, 20}, {200, 20},
        {201, 20}, {202, 30}, {203, 20}, {204, 20}, {205, 30}, {206, 30},
    };
    for (int32_t id = 152; id <= 169; ++id) m[id] = 10;
    return m;
  }();
  return ids;
}

// On 2G only these slots, and only when they changed.
bool reportedOn2G(int slot) {
  switch (slot) {
    case 13: case 14: case 39: case 47: case 57: case 58: case 61: case 62: case 63:
      return true;
    default:
      return false;
  }
}

bool alwaysReported(int slot) { return slot == 39 || slot == 47 || (slot >= 57 && slot <= 63); }

constexpr int kStreamIdMask = 0x3fff;

}  // namespace

int CallReporterImpl::reportLevel() const {
  return const_cast<CallContext&>(context_).parameters().misc.reportLevel.get();
}

bool CallReporterImpl::shouldReport(int slot) const {
  if (slot < 0 || static_cast<size_t>(slot) >= kCounterSlots) return false;
  const bool changed = counters_[slot] != lastCounterValues_[slot];
  if (context_.networkType() == commons::network::NETWORK_MOBILE_2G)
    return reportedOn2G(slot) && changed;
  return alwaysReported(slot) || changed;
}

void CallReporterImpl::reportCounters() {
  pimlo::ReportItem item;
  item.__set_uri(kUriCounters);
  pimlo::ZeldkCounter& counter = item.zeldkCounter;
  const int level = reportLevel();
  for (const CounterRow& row : s_counterIds) {
    if (!shouldReport(row.slot) || row.level > level) continue;
    pimlo::ZeldkCounterItem entry;
    entry.__set_id(row.id);
    entry.__set_value(counters_[row.slot]);
    counter.items.push_back(entry);
  }
  if (counter.items.empty()) return;
  counter.__isset.items = true;
  packHeader(counter.header, context_, false);
  counter.__isset.header = true;
  item.__isset.zeldkCounter = true;
  send(item, kReportLevelNormal, kCounterRetries);
  doneReportCounters();
}

void CallReporterImpl::doneReportCounters() {
  context_.signals().doneReportCounters.emit();
  lastCounterValues_ = counters_;
  lastCounterValues_.resize(kCounterSlots, -1);
}

bool CallReporterImpl::shouldPeerReport(uint32_t uid, int32_t id, int32_t value) const {
  const auto& ids = s_peerCounterIds();
  auto entry = ids.find(id);
  if (entry == ids.end()) {
    commons::log(commons::LOG_WARN, "peer uid %u counter %d not defined.", uid, id);
    return false;
  }
  if (id < 200 && entry->second > reportLevel()) return false;
  if (context_.networkType() == commons::network::NETWORK_MOBILE_2G) {
    auto peer = peerCounterValues_.find(uid);
    if (peer != peerCounterValues_.end()) {
      auto held = peer->second.find(id);
      if (held != peer->second.end()) return held->second != value;
    }
  }
  return true;
}

void CallReporterImpl::addPeerCounter(uint32_t uid, int32_t id, int32_t value,
                                      std::vector<pimlo::ZeldkCounterItem>& items) {
  if (!shouldPeerReport(uid, id, value)) return;
  pimlo::ZeldkCounterItem entry;
  entry.__set_id(id);
  entry.__set_value(value);
  items.push_back(entry);
  peerCounterValues_[uid][id] = value;
}

int CallReporterImpl::sendPeerCounters(uint32_t uid, std::vector<pimlo::ZeldkCounterItem>& items,
                                       int level, bool withPeer) {
  pimlo::ReportItem item;
  item.__set_uri(kUriCounters);
  pimlo::ZeldkCounter& counter = item.zeldkCounter;
  packHeader(counter.header, context_, false);
  if (withPeer) counter.header.__set_peer(uid);
  counter.__isset.header = true;
  counter.__set_items(items);
  item.__isset.zeldkCounter = true;
  return send(item, level, kCounterRetries);
}

bool CallReporterImpl::getRoleCounterIds(int32_t& first, int32_t& second,
                                         ROLE_COUNTER_TYPE type) const {
  static const char* const kTypeNames[] = {"VIDEO_LOCAL_UPLINK", "VIDEO_REMOTE_DOWNLINK",
                                           "AUDIO_REMOTE_DOWNLINK"};
  // Per case: video local uplink, video remote downlink, audio remote downlink.
  struct Case {
    const char* name;
    int32_t ids[3][2];
  };
  static const Case kCommunication = {"communication", {{156, 157}, {152, 153}, {154, 155}}};
  static const Case kVipAudience = {"VIP Audience", {{168, 169}, {164, 165}, {166, 167}}};
  static const Case kBroadcaster = {"Broadcaster", {{162, 163}, {158, 159}, {160, 161}}};
  static const Case kAudience = {"Audience", {{168, 169}, {164, 165}, {166, 167}}};

  CallContext& context = const_cast<CallContext&>(context_);
  const int profile = context.parameters().misc.channelProfile.get();
  const int role = context.clientRole();
  const Case* chosen = nullptr;
  if (profile == kProfileCommunication || profile == kProfileGame) {
    chosen = &kCommunication;
  } else if (profile == kProfileLiveBroadcasting && role == kRoleBroadcaster) {
    chosen = context.promotedToBroadcaster() ? &kVipAudience : &kBroadcaster;
  } else if (profile == kProfileLiveBroadcasting && role == kRoleAudience) {
    chosen = &kAudience;
  }
  if (chosen == nullptr || type < VIDEO_LOCAL_UPLINK || type > AUDIO_REMOTE_DOWNLINK)
    return false;
  first = chosen->ids[type][0];
  second = chosen->ids[type][1];
  commons::log(commons::LOG_DEBUG, "[cr] %s %s", kTypeNames[type], chosen->name);
  return true;
}

void CallReporterImpl::onAudioStat(const protocol::PAudioReport_v4& report,
                                   const signal::AudioReportData2& data) {
  const uint32_t uid = report.peerUid;
  std::vector<pimlo::ZeldkCounterItem> items;
  int32_t first = 0;
  int32_t second = 0;
  if (getRoleCounterIds(first, second, AUDIO_REMOTE_DOWNLINK)) {
    addPeerCounter(uid, first, static_cast<int32_t>(data.figureA), items);
    addPeerCounter(uid, second, data.figureB, items);
  }
  sendPeerCounters(uid, items, kReportLevelNormal, true);
}

void CallReporterImpl::onVideoStat(const protocol::PVideoStats& stats) {
  // The local record: L1..L15 are the members the counters read, in their
  // declared order (see the report ids beside each).
  const protocol::PLocalVideoStat& l = stats.local;
  {
    std::vector<pimlo::ZeldkCounterItem> items;
    const uint32_t uid = 0;
    addPeerCounter(uid, 83, l.sentBitrate, items);
    addPeerCounter(uid, 84, l.sentFrameRate, items);
    addPeerCounter(uid, 88, l.f7, items);
    addPeerCounter(uid, 89, static_cast<int32_t>(l.f10), items);
    addPeerCounter(uid, 85, l.f1, items);
    addPeerCounter(uid, 86, l.f2, items);
    addPeerCounter(uid, 87, static_cast<int32_t>(l.f6), items);
    addPeerCounter(uid, 90, l.f11, items);
    addPeerCounter(uid, 91, l.f12, items);
    addPeerCounter(uid, 92, static_cast<int32_t>(l.f13), items);
    addPeerCounter(uid, 109, l.f14, items);
    addPeerCounter(uid, 110, static_cast<int32_t>(l.f15), items);
    addPeerCounter(uid, 111, static_cast<int32_t>(l.f16), items);
    int32_t first = 0;
    int32_t second = 0;
    if (getRoleCounterIds(first, second, VIDEO_LOCAL_UPLINK)) {
      addPeerCounter(uid, first, l.f29, items);
      addPeerCounter(uid, second, l.f30, items);
    }
    sendPeerCounters(uid, items, kReportLevelNormal, false);
  }
  for (const protocol::PRemoteVideoStat& r : stats.remotes) {
    std::vector<pimlo::ZeldkCounterItem> items;
    const uint32_t uid = r.uid;
    if (r.flags & 1) {
      addPeerCounter(uid, 135, r.receivedBitrate, items);
      addPeerCounter(uid, 136, r.receivedFrameRate, items);
      addPeerCounter(uid, 137, r.width, items);
      addPeerCounter(uid, 138, r.height, items);
    } else {
      addPeerCounter(uid, 93, r.receivedBitrate, items);
      addPeerCounter(uid, 94, r.receivedFrameRate, items);
      addPeerCounter(uid, 95, r.width, items);
      addPeerCounter(uid, 96, r.height, items);
    }
    addPeerCounter(uid, 97, static_cast<int32_t>(r.delay), items);
    addPeerCounter(uid, 98, static_cast<int32_t>(r.receivedBytes), items);
    addPeerCounter(uid, 99, static_cast<int32_t>(r.flags), items);
    addPeerCounter(uid, 100, static_cast<int32_t>(r.f11), items);
    addPeerCounter(uid, 172, static_cast<int32_t>(r.f12), items);
    addPeerCounter(uid, 112, static_cast<int32_t>(r.f13), items);
    addPeerCounter(uid, 170, r.f16to26[0], items);
    addPeerCounter(uid, 75, r.f16to26[1], items);
    addPeerCounter(uid, 139, r.f16to26[2], items);
    int32_t first = 0;
    int32_t second = 0;
    if (getRoleCounterIds(first, second, VIDEO_REMOTE_DOWNLINK)) {
      addPeerCounter(uid, first, r.f16to26[3], items);
      addPeerCounter(uid, second, r.f16to26[4], items);
    }
    sendPeerCounters(uid, items, kReportLevelNormal, true);
  }
}

void CallReporterImpl::onStreamListenerStat(uint32_t uid, uint16_t stream,
                                            const protocol::simple_receive_stat_data& stat) {
  const int id = stream & kStreamIdMask;
  if (id < 1 || id > 5) return;
  // Bandwidth, packet rate, jitter plus delay, loss.
  std::vector<pimlo::ZeldkCounterItem> items;
  addPeerCounter(uid, id + 199, stat.bandwidth, items);
  addPeerCounter(uid, id + 200, stat.packet_rate, items);
  addPeerCounter(uid, id + 201, stat.jitter.j100 + stat.delay, items);
  addPeerCounter(uid, id + 202, stat.loss.lost, items);
  sendPeerCounters(uid, items, kReportLevelNormal, true);
}

void CallReporterImpl::onStreamMessageError(const signal::DataStreamEventData& event) {
  const int id = event.streamId & kStreamIdMask;
  if (id < 1 || id > 5) return;
  std::vector<pimlo::ZeldkCounterItem> items;
  addPeerCounter(event.uid, id + 203, event.error, items);
  addPeerCounter(event.uid, id + 204, event.missed, items);
  addPeerCounter(event.uid, id + 205, event.cached, items);
  sendPeerCounters(event.uid, items, kReportLevelApplication, true);
}

int CallReporterImpl::sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats& stats) {
  const uint32_t uid = static_cast<uint32_t>(stats.uid);
  std::vector<pimlo::ZeldkCounterItem> items;
  addPeerCounter(uid, 122, stats.latency, items);
  addPeerCounter(uid, 123, stats.fps, items);
  addPeerCounter(uid, 125, stats.deliveredFps, items);
  addPeerCounter(uid, 124, stats.droppedFrames, items);
  return sendPeerCounters(uid, items, kReportLevelNormal, true);
}

int CallReporterImpl::sendExternalPimloCounters(const protocol::CmdReportPimloCounters& cmd) {
  std::vector<pimlo::ZeldkCounterItem> items;
  for (const protocol::PCounterItem& c : cmd.counters) {
    if (c.id < 3000 || c.id > 3999) {
      commons::log(commons::LOG_WARN, "[cr] skip invalid external counter %d value %d", c.id,
                   c.value);
      continue;
    }
    pimlo::ZeldkCounterItem entry;
    entry.__set_id(c.id);
    entry.__set_value(c.value);
    items.push_back(entry);
  }
  return sendPeerCounters(cmd.peerUid, items, kReportLevelNormal, true);
}

}  // namespace rtc
}  // namespace kovra
