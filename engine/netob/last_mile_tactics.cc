#include "engine/netob/last_mile_tactics.h"

#include "engine/commons/json_wrapper.h"
#include "engine/commons/log.h"

namespace kovra {
namespace rtc {
namespace netob {

namespace {

struct BuiltInRow {
  const char* local;
  const char* peer;
  const char* codec;
  uint32_t lostMin, lostMax, frameCount, interleave, duration, jitter;
};

// Audio-only calls. The fourteenth row starts at 14; the row before it still
// wins a loss of 15, since the first matching row is taken.
const BuiltInRow kAudioRows[] = {
    {"WIFI/LAN/NULL", "WIFI/LAN/NULL", "QERD", 0, 15, 4, 2, 30, 0},
    {"WIFI/LAN/NULL", "WIFI/LAN/NULL", "QERD", 15, 30, 6, 3, 45, 0},
    {"WIFI/LAN/NULL", "WIFI/LAN/NULL", "QERD", 30, 99, 8, 5, 60, 0},
    {"3G/4G", "3G/4G/WIFI/LAN/NULL", "QERD", 0, 15, 4, 1, 30, 0},
    {"3G/4G", "3G/4G/WIFI/LAN/NULL", "QERD", 15, 30, 6, 3, 45, 0},
    {"3G/4G", "3G/4G/WIFI/LAN/NULL", "RUVA", 30, 99, 8, 6, 60, 0},
    {"3G/4G/WIFI/LAN/NULL", "3G/4G", "QERD", 0, 15, 4, 1, 30, 0},
    {"3G/4G/WIFI/LAN/NULL", "3G/4G", "QERD", 15, 30, 6, 3, 45, 0},
    {"3G/4G/WIFI/LAN/NULL", "3G/4G", "RUVA", 30, 99, 8, 6, 60, 0},
    {"2G/2.5G/2.75G", "2G/2.5G/2.75G/3G/4G/WIFI/LAN/NULL", "RUVA", 0, 15, 4, 0, 30, 800},
    {"2G/2.5G/2.75G", "2G/2.5G/2.75G/3G/4G/WIFI/LAN/NULL", "RUVA", 15, 30, 6, 2, 45, 800},
    {"2G/2.5G/2.75G", "2G/2.5G/2.75G/3G/4G/WIFI/LAN/NULL", "RUVA", 30, 99, 8, 4, 60, 800},
    {"3G/4G/WIFI/LAN/NULL", "2G/2.5G/2.75G", "RUVA", 0, 15, 4, 0, 30, 1200},
    {"3G/4G/WIFI/LAN/NULL", "2G/2.5G/2.75G", "RUVA", 14, 30, 6, 2, 45, 1200},
    {"3G/4G/WIFI/LAN/NULL", "2G/2.5G/2.75G", "RUVA", 30, 99, 8, 4, 60, 1200},
};

// Calls that send or receive video.
const BuiltInRow kVideoRows[] = {
    {"WIFI/LAN/NULL", "WIFI/LAN/NULL", "QERD", 0, 15, 4, 2, 30, 300},
    {"WIFI/LAN/NULL", "WIFI/LAN/NULL", "QERD", 15, 30, 6, 3, 45, 300},
    {"WIFI/LAN/NULL", "WIFI/LAN/NULL", "QERD", 30, 99, 8, 5, 60, 300},
    {"3G/4G", "3G/4G/WIFI/LAN/NULL", "QERD", 0, 15, 4, 2, 30, 300},
    {"3G/4G", "3G/4G/WIFI/LAN/NULL", "QERD", 15, 30, 6, 3, 45, 300},
    {"3G/4G", "3G/4G/WIFI/LAN/NULL", "RUVA", 30, 99, 8, 5, 60, 300},
    {"WIFI/LAN/NULL", "3G/4G", "QERD", 0, 15, 4, 2, 30, 300},
    {"WIFI/LAN/NULL", "3G/4G", "QERD", 15, 30, 6, 3, 45, 300},
    {"WIFI/LAN/NULL", "3G/4G", "RUVA", 30, 99, 8, 5, 60, 300},
    {"2G/2.5G/2.75G", "2G/3G/4G/WIFI/LAN/NULL", "RUVA", 0, 20, 6, 2, 30, 800},
    {"2G/2.5G/2.75G", "2G/3G/4G/WIFI/LAN/NULL", "RUVA", 20, 99, 8, 4, 60, 800},
    {"3G/4G/WIFI/LAN/NULL", "2G", "RUVA", 0, 20, 4, 0, 30, 1200},
    {"3G/4G/WIFI/LAN/NULL", "2G", "RUVA", 20, 99, 8, 4, 60, 1200},
};

// Poor devices: only the loss ranges are looked at.
const char kPoorNet[] = "2G/2.5G/2.75G/3G/4G/WIFI/NULL";
const BuiltInRow kPoorDeviceRows[] = {
    {kPoorNet, kPoorNet, "RUVA", 0, 15, 6, 2, 30, 400},
    {kPoorNet, kPoorNet, "RUVA", 15, 30, 8, 4, 30, 400},
    {kPoorNet, kPoorNet, "RUVA", 30, 50, 8, 2, 30, 400},
    {kPoorNet, kPoorNet, "RUVA", 50, 99, 8, 0, 30, 400},
};

template <class Row, size_t N>
void appendRows(std::vector<Row>& out, const BuiltInRow (&rows)[N]) {
  for (const BuiltInRow& r : rows)
    out.emplace_back("default", "default", r.local, r.peer, r.codec, r.lostMin, r.lostMax,
                     r.frameCount, r.interleave, r.duration, r.jitter);
}

uint32_t numberOf(const commons::cjson::JsonWrapper& element, const char* name) {
  return static_cast<uint32_t>(static_cast<int64_t>(element.getDoubleValue(name, 0)));
}

// Replaces the table with the rows of the array; every field comes from the
// element or from "" and 0.
template <class Row>
void readRows(const commons::cjson::JsonWrapper& array, std::vector<Row>& out,
              const char* logFormat) {
  out.clear();
  for (commons::cjson::JsonWrapper e = array.getChild(); e.isValid(); e = e.getNext()) {
    Row row;
    row.verdon = e.getStringValue("verdon", "");
    row.version = e.getStringValue("version", "");
    row.local_net_type = e.getStringValue("local_net_type", "");
    row.peer_net_type = e.getStringValue("peer_net_type", "");
    row.codec = e.getStringValue("codec", "");
    row.lost_3rd_min = numberOf(e, "lost_3rd_min");
    row.lost_3rd_max = numberOf(e, "lost_3rd_max");
    row.frame_count = numberOf(e, "frame_count");
    row.frame_interleave = numberOf(e, "frame_interleave");
    row.silence_duration = numberOf(e, "silence_duration");
    row.min_jitter = numberOf(e, "min_jitter");
    commons::log(commons::LOG_DEBUG, logFormat, row.verdon.c_str(), row.version.c_str(),
                 row.local_net_type.c_str(), row.peer_net_type.c_str(), row.lost_3rd_min,
                 row.lost_3rd_max, row.codec.c_str(), row.frame_count, row.frame_interleave,
                 row.silence_duration, row.min_jitter);
    out.push_back(std::move(row));
  }
}

}  // namespace

template <Variant V>
void BasicTacticsConfig<V>::initTactics() {
  appendRows(audioTactics, kAudioRows);
  appendRows(videoTactics, kVideoRows);
  appendRows(poorDeviceTactics, kPoorDeviceRows);
}

template <Variant V>
void BasicTacticsConfig<V>::parseConfig(const commons::cjson::JsonWrapper& given) {
  // Anything but an object reads as an empty object.
  const bool isObject = given.isObject();
  const commons::cjson::JsonWrapper empty;
  const commons::cjson::JsonWrapper& config = isObject ? given : empty;

  version = config.getStringValue("version", kDefaultVersion);
  allowDualLink = config.getBooleanValue("allowDualLink", true);
  goodDaulLink = static_cast<uint32_t>(config.getIntValue("goodDaulLink", kDefaultGoodDualLink));
  badDUalLink = static_cast<uint32_t>(config.getIntValue("badDUalLink", kDefaultBadDualLink));

  // The arrays are read in order, each only when the one before it is there.
  commons::cjson::JsonWrapper beckon = config.getArray("beckon");
  if (!beckon.isValid()) {
    commons::log(commons::LOG_INFO, "[tactics] parse config for beckon error for tactics size:%u",
                 static_cast<unsigned>(audioTactics.size()));
    return;
  }
  readRows(beckon, audioTactics,
           "[tactics] beckon, verdon:%s version:%s localnet:%s peerNet:%s lostMin:%u "
           "lostMax:%u, codec:%s frameCount:%u             frameInterleave:%u duration:%u "
           "jitter:%u");
  commons::cjson::JsonWrapper beckonVideo = config.getArray("beckonVideo");
  if (!beckonVideo.isValid()) {
    commons::log(commons::LOG_INFO,
                 "[tactics] parse config for beckonVideo error for tactics size:%u",
                 static_cast<unsigned>(videoTactics.size()));
    return;
  }
  readRows(beckonVideo, videoTactics,
           "[tactics] benckonVideo, verdon:%s version:%s localnet:%s peerNet:%s lostMin:%u "
           "lostMax:%u, codec:%s frameCount:%u             frameInterleave:%u duration:%u "
           "jitter:%u");
  commons::cjson::JsonWrapper beckonPoorDev = config.getArray("beckonPoorDev");
  if (!beckonPoorDev.isValid()) {
    commons::log(commons::LOG_INFO,
                 "[tactics] parse config for beckonBad error for tactics size:%u",
                 static_cast<unsigned>(poorDeviceTactics.size()));
    return;
  }
  readRows(beckonPoorDev, poorDeviceTactics,
           "[tactics] benckonPoorDev, verdon:%s version:%s localnet:%s peerNet:%s lostMin:%u "
           "lostMax:%u, codec:%s frameCount:%u             frameInterleave:%u duration:%u "
           "jitter:%u");
  commons::log(commons::LOG_INFO, "[tactics] parse config done: %u %u  %u",
               static_cast<unsigned>(audioTactics.size()),
               static_cast<unsigned>(videoTactics.size()),
               static_cast<unsigned>(poorDeviceTactics.size()));
}

template struct BasicTacticsConfig<Variant::kCommunication>;
template struct BasicTacticsConfig<Variant::kBroadcasting>;

std::string getNetType(int type) {
  switch (type) {
    case 2:
      return "WIFI";
    case 3:
      return "2G";
    case 4:
      return "3G";
    case 5:
      return "4G";
    default:
      return "NULL";
  }
}

int getCodecType(const std::string& codec) {
  if (codec == "QERD") return 85;
  if (codec == "RUVA") return 82;
  if (codec == "OPUS") return 120;
  if (codec == "SILK") return 83;
  return 0;
}

int getCodecTyep(const std::string& codec) {
  if (codec == "HWAAC") return 77;
  if (codec == "HEAAC") return 79;
  return getCodecType(codec);
}

void split(const std::string& text, char delimiter, std::vector<std::string>& out) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find(delimiter, start);
    if (end == std::string::npos) {
      out.push_back(text.substr(start));
      return;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace netob
}  // namespace rtc
}  // namespace kovra
