// Ordered packet filter chains: priority order, a filter that ends the chain,
// the empty chain.
#include "engine/rtc/packets/packet_filters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovra {
namespace rtc {
namespace {

class TaggingFilter : public AudioPacketFilter, public DataStreamPacketFilter {
 public:
  TaggingFilter(std::vector<std::string>* trail, std::string tag, int result)
      : trail_(trail), tag_(std::move(tag)), result_(result) {}
  int onFilterAudioPacket(audio_packet_t& packet) override {
    trail_->push_back(tag_);
    packet.payload += tag_;  // filters may rewrite the record
    return result_;
  }
  int onFilterDataStreamPacket(data_stream_packet_t&) override {
    trail_->push_back(tag_ + ":msg");
    return result_;
  }
  int onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t&) override {
    trail_->push_back(tag_ + ":rexfer");
    return result_;
  }

 private:
  // Not owned: the test's vector has to outlive the filter.
  std::vector<std::string>* trail_;
  std::string tag_;
  int result_;
};

TEST(PacketFilterChain, EmptyChainPassesEveryPacket) {
  AudioFilterChain chain;
  audio_packet_t packet;
  // 0 is also what a chain returns when all its filters let the packet through, so callers need no
  // special case for an empty chain.
  EXPECT_EQ(runAudioFilters(chain, packet), 0);
}

TEST(PacketFilterChain, RunsInAscendingPriorityAndStopsAtFirstNonZero) {
  struct Case {
    const char* name;
    int stopResult;  // result of the filter at priority 2
    std::vector<std::string> trail;
    int expected;
  };
  // Any non-zero result ends the chain and is returned unchanged, negative ones included. With 7
  // at priority 2, the filters at 3 and 4 leave no tag.
  const Case cases[] = {
      {"all pass", 0, {"p1", "p2", "p3", "p4"}, 0},
      {"second stops", 7, {"p1", "p2"}, 7},
      {"negative stops too", -3, {"p1", "p2"}, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> trail;
    TaggingFilter f1(&trail, "p1", 0), f2(&trail, "p2", c.stopResult), f3(&trail, "p3", 0),
        f4(&trail, "p4", 0);
    AudioFilterChain chain;
    // Added out of order: the chain sorts by priority.
    chain.add(&f4, 4);
    chain.add(&f2, 2);
    chain.add(&f3, 3);
    chain.add(&f1, 1);
    // A null filter is ignored, so the size stays at 4 and nothing runs at priority 0.
    chain.add(nullptr, 0);
    EXPECT_EQ(chain.size(), 4u);
    audio_packet_t packet;
    EXPECT_EQ(runAudioFilters(chain, packet), c.expected);
    EXPECT_EQ(trail, c.trail);
    // Each filter appends its tag to the payload, so the joined tags show that all of them worked
    // on the caller's packet and not on a copy.
    std::string rewritten;
    for (const auto& t : c.trail) rewritten += t;
    EXPECT_EQ(packet.payload, rewritten);
  }
}

TEST(PacketFilterChain, RemovedFilterNoLongerRuns) {
  std::vector<std::string> trail;
  TaggingFilter a(&trail, "a", 0), b(&trail, "b", 1);
  AudioFilterChain chain;
  chain.add(&a, 1);
  chain.add(&b, 2);
  // Had b stayed, the run would have returned its 1 and the trail would end in "b".
  chain.remove(&b);
  audio_packet_t packet;
  EXPECT_EQ(runAudioFilters(chain, packet), 0);
  EXPECT_EQ(trail, std::vector<std::string>({"a"}));
}

TEST(PacketFilterChain, DataStreamChainPicksTheOperationOfThePacketKind) {
  std::vector<std::string> trail;
  TaggingFilter a(&trail, "a", 0);
  DataStreamFilterChain chain;
  chain.add(&a, 2);
  data_stream_packet_t message;
  data_stream_rexferred_packet_t rexferred;
  // The filter is added once; the run function, not the chain, decides which of its two operations
  // is called.
  EXPECT_EQ(runDataStreamFilters(chain, message), 0);
  EXPECT_EQ(runDataStreamRexferredFilters(chain, rexferred), 0);
  EXPECT_EQ(trail, std::vector<std::string>({"a:msg", "a:rexfer"}));
}

TEST(RtcPacket, DefaultsAndSerialOrder) {
  video_packet_t v;
  EXPECT_EQ(v.uid, 0u);
  EXPECT_EQ(v.linkId, -1);
  EXPECT_TRUE(v.payload.empty());
  EXPECT_EQ(v.rxFlags, 0);
  // Wrap-around: 20 comes after 65530, 65530 does not come after 20.
  EXPECT_TRUE(seq16Newer(20, 65530));
  // Order follows the shorter way round the 16-bit circle, and equal numbers are not newer.
  EXPECT_FALSE(seq16Newer(65530, 20));
  EXPECT_FALSE(seq16Newer(5, 5));
  // Across the 32-bit wrap, 3 lies 19 steps after 0xFFFFFFF0.
  EXPECT_TRUE(seq32Newer(3u, 0xFFFFFFF0u));
  EXPECT_FALSE(seq32Newer(0xFFFFFFF0u, 3u));
  // 20 - 65530 modulo 65536 = 26.
  EXPECT_EQ(seq16Distance(20, 65530), 26);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
