// Peer payloads that do not hold what they claim: a declared length beyond
// the bytes, a frame cut short of its header or of its record. Each is
// dropped with one error line and changes nothing; whole payloads of both
// kinds are taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/log.h"
#include "engine/commons/repeated_log.h"
#include "engine/netob/broadcasting_net_observer.h"
#include "engine/netob/communication_net_observer.h"
#include "tests/fakes/net_observer_harness.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace rtc {
namespace netob {
namespace {

using fakes::NetObserverHarness;

std::string framed(const commons::packet& record) {
  commons::packer p;
  record.pack(p);
  return std::string(p.data(), p.length());
}

// The first n bytes with the length field set to declared.
std::string cut(std::string s, size_t n, uint16_t declared) {
  s.resize(n);
  if (s.size() >= 2) {
    s[0] = static_cast<char>(declared & 0xFF);
    s[1] = static_cast<char>(declared >> 8);
  }
  return s;
}

template <class Observer, Variant V>
void checkBounds() {
  NetObserverHarness t(7, 2, V == Variant::kBroadcasting ? 1 : 0, 1);
  Observer ob(t.call());
  p_lastmile_ob<V> audio;
  audio.uid = 3;
  audio.seq = 12;
  p_lastmile_video_ob<V> video;
  video.uid = 3;
  const std::string a = framed(audio);
  const std::string v = framed(video);
  ASSERT_EQ(a.size(), 70u);
  ASSERT_EQ(v.size(), 94u);

  struct Row {
    const char* name;
    std::string payload;
    bool taken;
  };
  const std::vector<Row> rows = {
      {"whole audio status", a, true},
      {"whole video status", v, true},
      {"length 80 on 70 bytes", cut(a, 70, 80), false},
      {"20 bytes cut from 70", a.substr(0, 50), false},
      {"4 bytes", a.substr(0, 4), false},
      {"4 bytes that say 4", cut(a, 4, 4), false},
      {"1 byte", a.substr(0, 1), false},
      {"header only, uri 2", cut(a, 6, 6), false},
      {"30 bytes that say 30, uri 2", cut(a, 30, 30), false},
      {"video status of 70 bytes that say 70", cut(v, 70, 70), false},
      {"70 bytes that say 50", cut(a, 70, 50), false},
  };
  commons::ScopedFrozenSteadyClock frozen;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A second apart: a drop line repeated within a second is only counted.
    commons::advance_steady_clock_for_testing(commons::repeated_log::kSummaryIntervalMs);
    fakes::scoped_log_recorder log(commons::LOG_INFO | commons::LOG_WARN | commons::LOG_ERROR);
    const uint32_t before = ob.acceptedPayloads();
    ob.onRecvNetObPayload(3, r.payload);
    EXPECT_EQ(ob.acceptedPayloads() - before, r.taken ? 1u : 0u);
    EXPECT_EQ(log->count_containing("[tactics] lastmile", commons::LOG_ERROR), r.taken ? 0u : 1u);
  }
  {
    commons::advance_steady_clock_for_testing(commons::repeated_log::kSummaryIntervalMs);
    fakes::scoped_log_recorder log(commons::LOG_INFO | commons::LOG_WARN | commons::LOG_ERROR);
    ob.onRecvNetObPayload(3, cut(a, 70, 80));
    EXPECT_EQ(log->count("[tactics] lastmile packet length 80 exceeded data length 70!",
                         commons::LOG_ERROR),
              1u);
  }
}

TEST(NetObserverPayloadBoundsTest, CommunicationDropsWhatDoesNotFit) {
  checkBounds<communication::NetObserver, Variant::kCommunication>();
}

TEST(NetObserverPayloadBoundsTest, BroadcastingDropsWhatDoesNotFit) {
  checkBounds<broadcasting::NetObserver, Variant::kBroadcasting>();
}

TEST(NetObserverPayloadBoundsTest, OtherServiceAndUriAreIgnoredWithoutError) {
  NetObserverHarness t;
  communication::NetObserver ob(t.call());
  p_lastmile_ob<Variant::kCommunication> audio;
  std::string other = framed(audio);
  other[2] = 98;  // service
  std::string uri4 = framed(audio);
  uri4[4] = 4;
  fakes::scoped_log_recorder log(commons::LOG_INFO | commons::LOG_WARN | commons::LOG_ERROR);
  ob.onRecvNetObPayload(3, other);
  ob.onRecvNetObPayload(3, uri4);
  EXPECT_EQ(ob.acceptedPayloads(), 0u);
  EXPECT_EQ(log->count_containing("[tactics]", commons::LOG_ERROR), 0u);
}

}  // namespace
}  // namespace netob
}  // namespace rtc
}  // namespace kovra
