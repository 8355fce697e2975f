// Quality of one media edge link: turns the server's keep-alive answers and
// reports into a filtered round-trip time, per-direction loss and quality
// levels for audio, video and both together. Owned by its ZelClient; engine
// thread only.
//
// Quality levels: 0 unknown, 1 excellent, 2 good, 3 poor, 4 bad, 5 very bad,
// 6 down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace kovra {
namespace rtc {

class ZelClient;

namespace protocol {
struct LastMileStat;
struct PPong1_v4;
struct PSpeakerReport;
struct PPresenterReport;
}  // namespace protocol

enum ZelQualityLevel : int {
  kQualityUnknown = 0,
  kQualityExcellent = 1,
  kQualityGood = 2,
  kQualityPoor = 3,
  kQualityBad = 4,
  kQualityVeryBad = 5,
  kQualityDown = 6,
};

// One direction's verdict.
struct ZelQuality {
  int count = 0;     // consecutive updates in the same class
  int level = 0;
  int loss = 0;      // percent
  int64_t tick = 0;  // steady ms of the last update

  void reset();
  // Level 0 clears the count; the same level again, or bad after bad (4 and
  // 5 are one class), counts on; anything else starts a new run of 1.
  void update(int level, int loss);
  // True for 4 and 5.
  static bool isQualityBad(int level);
  // "excellent" ... "down" for 1 to 6, "unknown" otherwise.
  static const char* desc(int level);
};

class ZelQos {
 public:
  // Traffic of one kind since the last verdict. The link raises rxCount and
  // txCount; the base values are the server's running totals at the last
  // verdict.
  struct LinkData {
    int rxCount = 0;
    int txCount = 0;
    int baseClientSent = 0;
    int baseServerReceived = 0;
    int baseServerSent = 0;
    void reset() { *this = LinkData(); }
  };

  // Verdicts of one kind: uplink and downlink from the pong counters, and
  // uplink from the server's speaker reports.
  struct QualityCollection {
    ZelQuality tx;
    ZelQuality rx;
    ZelQuality tx2;
    void reset() {
      tx.reset();
      rx.reset();
      tx2.reset();
    }
  };

  static constexpr size_t kMaxRttSamples = 8;
  // A window needs more than this many packets before it gives a verdict.
  static constexpr int kMinWindowPackets = 90;

  explicit ZelQos(ZelClient& link);
  ZelQos(const ZelQos&) = delete;
  ZelQos& operator=(const ZelQos&) = delete;

  // Round trip, samples, counters, baselines and verdicts back to zero.
  void reset();

  void onPong(const protocol::PPong1_v4& pong);
  // Keeps the sample (the latest 8) and sets the round trip to the mean of
  // the smallest four.
  void updateRtt(uint16_t sample);
  void onSpeakerStat(const protocol::PSpeakerReport& report);
  void onPresenterStat(const protocol::PPresenterReport& report);

  // The worse of allQuality's tx and rx verdicts; *out (when not null) is
  // true when tx was chosen.
  ZelQuality* getQuality(bool* out);

  // Level from a loss percentage.
  static int calcTxQuality(int loss);
  // Level from what one side sent and the other received; 0 (no verdict)
  // for windows of 90 packets or fewer, or when more arrived than one extra.
  static int calcRxTxNetworkQuality(int sent, int received, int& loss);

  uint16_t rtt() const { return rtt_; }
  const std::deque<uint16_t>& rttSamples() const { return rttSamples_; }

  LinkData audioData;
  LinkData videoData;
  LinkData allData;
  QualityCollection audioQuality;
  QualityCollection videoQuality;
  QualityCollection allQuality;

 private:
  void calcLastMileQuality(const protocol::LastMileStat& stat, LinkData& data,
                           QualityCollection& collection);

  ZelClient& link_;
  uint16_t rtt_ = 0;
  std::deque<uint16_t> rttSamples_;
};

}  // namespace rtc
}  // namespace kovra
