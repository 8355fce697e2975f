// The audio tactics rows of the network observer and where they come from:
// the row record, the three built-in tables (audio-only calls, video calls,
// poor devices), the "rtc.netob" configuration that replaces them and sets
// the dual-link thresholds, and the helpers that name a network type and
// number a codec. One copy per observer kind. Engine thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/netob/net_observer_variant.h"

namespace kovra {
namespace commons {
namespace cjson {
class JsonWrapper;
}  // namespace cjson
}  // namespace commons

namespace rtc {
namespace netob {

// One row. A row matches a loss x when lost_3rd_min < x <= lost_3rd_max.
template <Variant V>
struct BasicLastMileTactics {
  BasicLastMileTactics() { reset(); }
  BasicLastMileTactics(std::string verdon, std::string version, std::string localNetType,
                       std::string peerNetType, std::string codec, uint32_t lostMin,
                       uint32_t lostMax, uint32_t frameCount, uint32_t frameInterleave,
                       uint32_t silenceDuration, uint32_t minJitter)
      : verdon(std::move(verdon)),
        version(std::move(version)),
        local_net_type(std::move(localNetType)),
        peer_net_type(std::move(peerNetType)),
        codec(std::move(codec)),
        lost_3rd_min(lostMin),
        lost_3rd_max(lostMax),
        frame_count(frameCount),
        frame_interleave(frameInterleave),
        silence_duration(silenceDuration),
        min_jitter(minJitter) {}

  void reset() {
    verdon = "default";
    version = "default";
    local_net_type = "NULL";
    peer_net_type = "NULL";
    codec = "RUVA";
    ext.clear();
    lost_3rd_min = 0;
    lost_3rd_max = 0;
    frame_count = 1;
    frame_interleave = 0;
    silence_duration = 5;
    min_jitter = 0;
  }

  std::string verdon;          // application key ("default" or application ids)
  std::string version;         // engine version key
  std::string local_net_type;  // network type names joined by "/"
  std::string peer_net_type;
  std::string codec;
  std::string ext;  // the selection path that chose the record; empty in rows
  uint32_t lost_3rd_min = 0;  // exclusive, percent
  uint32_t lost_3rd_max = 0;  // inclusive, percent
  uint32_t frame_count = 1;   // audio frames per packet
  uint32_t frame_interleave = 0;
  uint32_t silence_duration = 5;  // s held after the row is chosen
  uint32_t min_jitter = 0;        // ms, minimum playout delay
};

// The tables and configuration members the observer starts with.
template <Variant V>
struct BasicTacticsConfig {
  using Row = BasicLastMileTactics<V>;

  static constexpr const char* kDefaultVersion = "20150101-0000";
  static constexpr uint32_t kDefaultGoodDualLink = 20;
  static constexpr uint32_t kDefaultBadDualLink = V == Variant::kCommunication ? 40 : 30;

  // Appends the built-in rows to the three tables.
  void initTactics();
  // Reads the configuration object (a value that is not an object reads
  // as an empty one); replaces tables whose arrays it carries.
  void parseConfig(const commons::cjson::JsonWrapper& config);

  std::vector<Row> audioTactics;
  std::vector<Row> videoTactics;
  std::vector<Row> poorDeviceTactics;
  std::string version = "2000-0101";
  bool allowDualLink = true;
  uint32_t goodDaulLink = kDefaultGoodDualLink;
  uint32_t badDUalLink = kDefaultBadDualLink;
};

// The table name of a network type code: 2 "WIFI", 3 "2G", 4 "3G", 5 "4G",
// anything else "NULL" (LAN included).
std::string getNetType(int type);

// Codec numbers by exact name: "QERD" 85, "RUVA" 82, "OPUS" 120, "SILK" 83;
// 0 for anything else.
int getCodecType(const std::string& codec);
// The same plus the broadcaster's "HWAAC" 77 and "HEAAC" 79.
int getCodecTyep(const std::string& codec);

// Appends the pieces of text between delimiters, read like lines ended by
// the delimiter: adjacent delimiters give an empty piece, a trailing one no
// empty last piece, an empty text nothing. out is not cleared.
void split(const std::string& text, char delimiter, std::vector<std::string>& out);

extern template struct BasicTacticsConfig<Variant::kCommunication>;
extern template struct BasicTacticsConfig<Variant::kBroadcasting>;

}  // namespace netob
}  // namespace rtc
}  // namespace kovra
