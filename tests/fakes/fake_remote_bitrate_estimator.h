// Remote bitrate estimators and factories for tests of whatever owns or
// wraps one. Each estimator keeps what it was told, estimates the bitrate
// from the bytes it saw over their arrival span, asks for Process every
// 500 ms on the clock it was made with, and writes its creation and
// destruction to a journal shared with the factories.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_transport/remote_bitrate_estimator/remote_bitrate_estimator.h"

namespace kovra {
namespace fakes {

class FakeRemoteBitrateEstimator;

struct EstimatorJournal {
  // "create single#0", "destroy single#0 after 3 packets", ...
  std::vector<std::string> events;
  // Serial → estimator for those not yet destroyed.
  std::map<int, FakeRemoteBitrateEstimator*> live;
  int next_serial = 0;

  // The most recently made estimator still alive, or null.
  FakeRemoteBitrateEstimator* Newest() const { return live.empty() ? nullptr : live.rbegin()->second; }
};

struct ReceivedPacket {
  int64_t arrival_time_ms;
  int payload_size;
  KovraRTC::RTPHeader header;
};

class FakeRemoteBitrateEstimator : public KovraRTC::RemoteBitrateEstimator {
 public:
  static constexpr int64_t kProcessIntervalMs = 500;

  FakeRemoteBitrateEstimator(std::string kind, EstimatorJournal* journal, KovraRTC::RemoteBitrateObserver* observer,
                             KovraRTC::Clock* clock, int control_type, uint32_t min_bitrate_bps)
      : kind(std::move(kind)),
        observer(observer),
        clock(clock),
        control_type(control_type),
        min_bitrate_bps(min_bitrate_bps),
        journal_(journal),
        serial_(journal->next_serial++),
        last_process_ms_(clock->TimeInMilliseconds() - kProcessIntervalMs) {
    journal_->live[serial_] = this;
    journal_->events.push_back("create " + Name());
  }

  ~FakeRemoteBitrateEstimator() override {
    journal_->live.erase(serial_);
    journal_->events.push_back("destroy " + Name() + " after " + std::to_string(packets.size()) + " packets");
  }

  std::string Name() const { return kind + "#" + std::to_string(serial_); }

  void OnRttUpdate(uint32_t rtt_ms) override { rtts.push_back(rtt_ms); }

  void IncomingPacket(int64_t arrival_time_ms, int payload_size, const KovraRTC::RTPHeader& header) override {
    packets.push_back({arrival_time_ms, payload_size, header});
  }

  void RemoveStream(unsigned int ssrc) override {
    removed.push_back(ssrc);
    std::vector<ReceivedPacket> kept;
    for (const ReceivedPacket& p : packets) {
      if (p.header.ssrc != ssrc) kept.push_back(p);
    }
    packets.swap(kept);
  }

  // bits over the arrival span; none until two packets span some time.
  bool LatestEstimate(std::vector<unsigned int>* ssrcs, unsigned int* bitrate_bps) const override {
    if (packets.size() < 2) return false;
    const int64_t span_ms = packets.back().arrival_time_ms - packets.front().arrival_time_ms;
    if (span_ms <= 0) return false;
    int64_t bytes = 0;
    ssrcs->clear();
    for (const ReceivedPacket& p : packets) {
      bytes += p.payload_size;
      bool seen = false;
      for (unsigned int s : *ssrcs) seen = seen || s == p.header.ssrc;
      if (!seen) ssrcs->push_back(p.header.ssrc);
    }
    *bitrate_bps = static_cast<unsigned int>(bytes * 8 * 1000 / span_ms);
    return true;
  }

  bool GetStats(KovraRTC::ReceiveBandwidthEstimatorStats* output) const override {
    if (packets.empty()) return false;
    output->recent_arrival_time_ms.clear();
    output->recent_propagation_time_delta_ms.clear();
    for (const ReceivedPacket& p : packets) {
      output->recent_arrival_time_ms.push_back(p.arrival_time_ms);
      output->recent_propagation_time_delta_ms.push_back(0);
    }
    output->total_propagation_time_delta_ms = 0;
    return true;
  }

  int32_t Process() override {
    ++process_calls;
    last_process_ms_ = clock->TimeInMilliseconds();
    return process_result;
  }

  int32_t TimeUntilNextProcess() override {
    return static_cast<int32_t>(last_process_ms_ + kProcessIntervalMs - clock->TimeInMilliseconds());
  }

  const std::string kind;
  KovraRTC::RemoteBitrateObserver* const observer;
  KovraRTC::Clock* const clock;
  const int control_type;
  const uint32_t min_bitrate_bps;

  std::vector<ReceivedPacket> packets;
  std::vector<uint32_t> rtts;
  std::vector<unsigned int> removed;
  int process_calls = 0;
  int32_t process_result = 0;

 private:
  EstimatorJournal* const journal_;
  const int serial_;
  int64_t last_process_ms_;
};

// Shared by both factory kinds: how many to refuse before making one, and
// the arguments of every call.
struct FakeFactoryState {
  struct Call {
    KovraRTC::RemoteBitrateObserver* observer;
    KovraRTC::Clock* clock;
    int control_type;
    uint32_t min_bitrate_bps;
  };

  FakeRemoteBitrateEstimator* Make(const std::string& kind, KovraRTC::RemoteBitrateObserver* observer,
                                   KovraRTC::Clock* clock, int control_type, uint32_t min_bitrate_bps) {
    calls.push_back({observer, clock, control_type, min_bitrate_bps});
    if (refuse_next > 0) {
      --refuse_next;
      return nullptr;
    }
    ++made;
    return new FakeRemoteBitrateEstimator(kind, journal, observer, clock, control_type, min_bitrate_bps);
  }

  EstimatorJournal* journal;
  int refuse_next = 0;
  int made = 0;
  std::vector<Call> calls;
};

class FakeSingleStreamEstimatorFactory : public KovraRTC::RemoteBitrateEstimatorFactory {
 public:
  explicit FakeSingleStreamEstimatorFactory(EstimatorJournal* journal) { state.journal = journal; }
  KovraRTC::RemoteBitrateEstimator* Create(KovraRTC::RemoteBitrateObserver* observer, KovraRTC::Clock* clock,
                                           int control_type, uint32_t min_bitrate_bps) const override {
    return state.Make("single", observer, clock, control_type, min_bitrate_bps);
  }
  mutable FakeFactoryState state;
};

class FakeAbsSendTimeEstimatorFactory : public KovraRTC::AbsoluteSendTimeRemoteBitrateEstimatorFactory {
 public:
  explicit FakeAbsSendTimeEstimatorFactory(EstimatorJournal* journal) { state.journal = journal; }
  KovraRTC::RemoteBitrateEstimator* Create(KovraRTC::RemoteBitrateObserver* observer, KovraRTC::Clock* clock,
                                           int control_type, uint32_t min_bitrate_bps) const override {
    return state.Make("abs", observer, clock, control_type, min_bitrate_bps);
  }
  mutable FakeFactoryState state;
};

// Counts what reaches it; the wrapper only passes it on to the estimators.
class RecordingRemoteBitrateObserver : public KovraRTC::RemoteBitrateObserver {
 public:
  void OnReceiveBitrateChanged(const std::vector<unsigned int>& ssrcs, unsigned int bitrate) override {
    last_ssrcs = ssrcs;
    last_bitrate = bitrate;
    ++calls;
  }
  std::vector<unsigned int> last_ssrcs;
  unsigned int last_bitrate = 0;
  int calls = 0;
};

}  // namespace fakes
}  // namespace kovra
