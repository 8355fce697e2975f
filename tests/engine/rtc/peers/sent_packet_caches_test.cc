// Sent-packet caches: what is cached and found, the 300-entry limit, the two
// sweep rules, eviction across a sequence-number wrap, the slot pool.
#include <gtest/gtest.h>

#include <string>

#include "engine/rtc/peers/audio_packet_cache.h"
#include "engine/rtc/peers/data_stream_packet_cache.h"
#include "engine/rtc/peers/memory_pool.h"
#include "engine/rtc/peers/video_packet_cache.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace rtc {
namespace {

// Runs the audio, video and data-stream caches through their filter hooks and reads the result
// back with find. The hooks return 0 for packets they refuse as well as for those they keep, so a
// test learns what was cached only from find, the sizes or the log. Time comes from the ts of the
// packets alone: a sweep happens when a packet arrives at a full cache, and that packet's ts is
// the current time. Each test therefore controls age and eviction by its choice of sequence
// numbers and ts values, and the order of the calls matters.
audio_packet_t voicedAudio(uint16_t seq, uint64_t ts, const std::string& payload = "abc") {
  audio_packet_t p;
  p.seq = seq;
  p.ts = ts;
  p.voiced = 1;
  p.mediaTs = 1000u + seq;
  p.payloadType = 9;
  p.payload = payload;
  return p;
}

bool audioCached(const AudioPacketCache& cache, uint16_t seq) {
  audio_packet_t out;
  return cache.find(seq, out);
}

TEST(MemoryPool, ReusesReleasedSlotsBeforeCarvingAndHoldsJustUnder300PerBlock) {
  using Pool = MemoryPool<AudioPacketCache::AudioPacket, AudioPacketCache::kBlockSize>;
  EXPECT_EQ(Pool::kSlotsPerBlock, 299u);
  // Only a is released, so the next allocate must return that same address and leave the rest of
  // the block untouched.
  Pool pool;
  auto* a = pool.allocate();
  auto* b = pool.allocate();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  pool.release(a);
  EXPECT_EQ(pool.allocate(), a);
  // a and b are both in use again, so 297 more calls (i = 2 to 298) fill the 299 slots of the
  // first block exactly. Starting at 0 would spill into a second block before the first count is
  // checked.
  for (size_t i = 2; i < Pool::kSlotsPerBlock; ++i) pool.allocate();
  EXPECT_EQ(pool.blockCount(), 1u);
  pool.allocate();
  EXPECT_EQ(pool.blockCount(), 2u);
}

TEST(AudioPacketCache, CachesVoicedPacketsOnlyAndFindFillsTheRecord) {
  AudioPacketCache cache;
  audio_packet_t silence = voicedAudio(4, 100);
  silence.voiced = 0;
  EXPECT_EQ(cache.onFilterAudioPacket(silence), 0);
  EXPECT_FALSE(audioCached(cache, 4));

  audio_packet_t voiced = voicedAudio(5, 100, "speech");
  EXPECT_EQ(cache.onFilterAudioPacket(voiced), 0);
  audio_packet_t out;
  // A value find must overwrite: the 0 expected below then proves that the field was written and
  // not left as the caller had it.
  out.engineResult = -9;
  ASSERT_TRUE(cache.find(5, out));
  EXPECT_EQ(out.seq, 5u);
  EXPECT_EQ(out.ts, 100u);
  EXPECT_EQ(out.mediaTs, 1005u);
  EXPECT_EQ(out.voiced, 1);
  EXPECT_EQ(out.payloadType, 9);
  EXPECT_EQ(out.payload, "speech");
  // voicedAudio sets no payloadLength, so the 6 has to be derived from the cached payload
  // "speech".
  EXPECT_EQ(out.payloadLength, 6);
  EXPECT_EQ(out.engineResult, 0);
}

TEST(AudioPacketCache, SameSequenceTwiceKeepsTheSecondCopy) {
  AudioPacketCache cache;
  audio_packet_t first = voicedAudio(7, 100, "first");
  audio_packet_t second = voicedAudio(7, 120, "second");
  cache.onFilterAudioPacket(first);
  cache.onFilterAudioPacket(second);
  // The second packet replaces the entry instead of adding one, and its ts comes along with its
  // payload.
  EXPECT_EQ(cache.size(), 1u);
  audio_packet_t out;
  ASSERT_TRUE(cache.find(7, out));
  EXPECT_EQ(out.payload, "second");
  EXPECT_EQ(out.ts, 120u);
}

TEST(AudioPacketCache, PayloadLimitIs1500Bytes) {
  struct Case {
    size_t size;
    bool cached;
  };
  // The limit is inclusive, and an empty payload is still cached. A fresh cache per case lets all
  // three use sequence number 1 without one case finding another's packet.
  for (const Case& c : {Case{0, true}, Case{1500, true}, Case{1501, false}}) {
    SCOPED_TRACE(c.size);
    AudioPacketCache cache;
    audio_packet_t p = voicedAudio(1, 10, std::string(c.size, 'x'));
    EXPECT_EQ(cache.onFilterAudioPacket(p), 0);
    audio_packet_t out;
    EXPECT_EQ(cache.find(1, out), c.cached);
    if (c.cached) {
      EXPECT_EQ(out.payload, p.payload);
    }
  }
}

TEST(AudioPacketCache, BelowTheLimitNothingIsSweptHoweverOld) {
  AudioPacketCache cache;
  for (uint16_t s = 0; s < 300; ++s) {
    // The last packet makes the others 999990 ms old, far past the 3 s rule. It finds only 299
    // entries, though, and a sweep needs a packet that finds 300.
    audio_packet_t p = voicedAudio(s, s == 299 ? 1000000 : 10);
    cache.onFilterAudioPacket(p);
  }
  EXPECT_EQ(cache.size(), 300u);
  EXPECT_TRUE(audioCached(cache, 0));
}

// Fills 300 packets starting at first (all sent at ts), then one more to
// start the sweep clock; returns the cache ready for one-entry evictions.
void fillAndStartSweepClock(AudioPacketCache& cache, uint16_t first, uint64_t ts) {
  // The cast wraps the number past 65535: with first = 65530, i = 5 gives 65535 and i = 6 gives 0.
  for (int i = 0; i < 300; ++i) {
    audio_packet_t p = voicedAudio(static_cast<uint16_t>(first + i), ts);
    cache.onFilterAudioPacket(p);
  }
  // This packet finds 300 entries, so it causes the first sweep, which is a full one and sets
  // lastSweepTs to ts. Since all entries are 0 ms old, the sweep removes just the packet numbered
  // first.
  audio_packet_t p = voicedAudio(static_cast<uint16_t>(first + 300), ts);
  cache.onFilterAudioPacket(p);
}

TEST(AudioPacketCache, EntryAfterTheLimitWithinASecondEvictsTheOldestSequence) {
  struct Case {
    const char* name;
    uint16_t first;  // first sequence number of the run
  };
  // Evictions must follow sending order also when the run crosses 65535 -> 0:
  // the packets just before the wrap are the oldest, not 0.
  const Case cases[] = {
      {"no wrap", 100},
      {"run ends at the top", 65235},
      {"wrap in the middle", 65400},
      {"wrap near the end", 65530},
      {"run starts at 0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioPacketCache cache;
    fillAndStartSweepClock(cache, c.first, 50000);
    // Nothing was old enough, so the sweep still made room by one.
    EXPECT_EQ(cache.size(), 300u);
    EXPECT_FALSE(audioCached(cache, c.first));
    EXPECT_EQ(cache.lastSweepTs(), 50000u);
    // 5 ms later (within the second): exactly the oldest goes, young as it is.
    audio_packet_t p = voicedAudio(static_cast<uint16_t>(c.first + 301), 50005);
    cache.onFilterAudioPacket(p);
    // In the case that starts at 65235 the new packet is number 0. Ordering by plain value would
    // make 0 the oldest and throw out the packet just added.
    EXPECT_EQ(cache.size(), 300u);
    EXPECT_FALSE(audioCached(cache, static_cast<uint16_t>(c.first + 1)));
    EXPECT_TRUE(audioCached(cache, static_cast<uint16_t>(c.first + 2)));
    EXPECT_TRUE(audioCached(cache, static_cast<uint16_t>(c.first + 301)));
    // Evicting one entry must not move the sweep clock. If it did, steady traffic would keep
    // restarting the one-second window and the full sweep would not come round again.
    EXPECT_EQ(cache.lastSweepTs(), 50000u);
  }
}

TEST(AudioPacketCache, FullSweepRemovesEntriesThreeSecondsOldOrMore) {
  // Packets i = 0..299 are sent at 10000 + 10 i; the 301st at 15000 sweeps
  // fully (first sweep) and ages >= 3000 ms are i <= 200: 201 go.
  AudioPacketCache cache;
  for (int i = 0; i < 300; ++i) {
    audio_packet_t p = voicedAudio(static_cast<uint16_t>(i), 10000 + 10 * i);
    cache.onFilterAudioPacket(p);
  }
  audio_packet_t p = voicedAudio(300, 15000);
  cache.onFilterAudioPacket(p);
  // Packet 200 was sent at 12000 and is exactly 3000 ms old, so it goes; packet 201, sent at
  // 12010, is 2990 ms old and stays. That leaves 99 old entries plus the new one.
  EXPECT_EQ(cache.size(), 300u - 201u + 1u);
  EXPECT_FALSE(audioCached(cache, 200));
  EXPECT_TRUE(audioCached(cache, 201));
  EXPECT_EQ(cache.lastSweepTs(), 15000u);
}

TEST(AudioPacketCache, SweepWindowIsInclusiveAtOneSecond) {
  struct Case {
    uint64_t secondSweepAt;
    bool fullSweep;
  };
  // 21000 is exactly 1000 ms after the last sweep and still inside the window, so one entry goes;
  // 21001 is outside and sweeps fully.
  for (const Case& c : {Case{21000, false}, Case{21001, true}}) {
    SCOPED_TRACE(c.secondSweepAt);
    AudioPacketCache cache;
    fillAndStartSweepClock(cache, 0, 20000);  // lastSweepTs 20000
    // The map is at its limit again; the next packet sweeps.
    audio_packet_t p = voicedAudio(301, c.secondSweepAt);
    cache.onFilterAudioPacket(p);
    // The sweep clock is what tells the two cases apart. Even at 21001 the entries are only 1001
    // ms old, under the 3 s rule, so the size would look the same after either kind of sweep.
    EXPECT_EQ(cache.lastSweepTs(), c.fullSweep ? c.secondSweepAt : 20000u);
  }
}

TEST(AudioPacketCache, NeverGrowsPastTheLimit) {
  // All packets sent at the same instant: no sweep finds anything old, yet
  // the map must stay bounded.
  AudioPacketCache cache;
  for (int i = 0; i < 2000; ++i) {
    audio_packet_t p = voicedAudio(static_cast<uint16_t>(i), 7000);
    cache.onFilterAudioPacket(p);
    ASSERT_LE(cache.size(), 300u);
  }
  // Of the numbers 0 to 1999 the last 300 remain, 1700 to 1999, which pins the eviction order as
  // well as the size.
  EXPECT_TRUE(audioCached(cache, 1999));
  EXPECT_FALSE(audioCached(cache, 1699));
  EXPECT_TRUE(audioCached(cache, 1700));
}

// The header fields get values that differ from one another, so a cache that mixes up two of them
// fails the comparison. ts is fixed at 500, which means that age plays no part in the video tests.
video_packet_t videoPacket(uint16_t seq, uint8_t streamType, const std::string& payload) {
  video_packet_t v;
  v.seq = seq;
  v.ts = 500;
  v.streamType = streamType;
  v.frameId = 0x123456;
  v.packetKind = 1;
  v.frameInfo1 = 0x11;
  v.frameInfo2 = 0x22;
  v.codecMode = 2;
  v.videoFlags = 0x06;
  v.codecInfo = 0x33;
  v.payload = payload;
  return v;
}

TEST(VideoPacketCache, CachesHighAndLowStreamsApartAndNotMedium) {
  VideoPacketCache cache;
  // High and low use the same number, 10, on purpose: with one shared map the second packet would
  // replace the first.
  video_packet_t high = videoPacket(10, VIDEO_STREAM_HIGH, "high");
  video_packet_t low = videoPacket(10, VIDEO_STREAM_LOW, "low");
  video_packet_t medium = videoPacket(11, VIDEO_STREAM_MEDIUM, "medium");
  EXPECT_EQ(cache.onFilterVideoPacket(high), 0);
  EXPECT_EQ(cache.onFilterVideoPacket(low), 0);
  EXPECT_EQ(cache.onFilterVideoPacket(medium), 0);

  video_packet_t out;
  // streamType is an input to find, unlike the other fields of the record: it picks the sub-cache
  // to search, so it must be set before the call.
  out.streamType = VIDEO_STREAM_LOW;
  ASSERT_TRUE(cache.find(10, out));
  EXPECT_EQ(out.payload, "low");
  out.streamType = VIDEO_STREAM_HIGH;
  ASSERT_TRUE(cache.find(10, out));
  EXPECT_EQ(out.payload, "high");
  EXPECT_EQ(out.seq, 10u);
  EXPECT_EQ(out.ts, 500u);
  EXPECT_EQ(out.frameId, 0x123456u);
  EXPECT_EQ(out.packetKind, 1);
  EXPECT_EQ(out.frameInfo1, 0x11);
  EXPECT_EQ(out.frameInfo2, 0x22);
  EXPECT_EQ(out.codecMode, 2);
  EXPECT_EQ(out.videoFlags, 0x06);
  EXPECT_EQ(out.codecInfo, 0x33);

  out.streamType = VIDEO_STREAM_MEDIUM;
  EXPECT_FALSE(cache.find(11, out));
  // There is no sub-cache for the medium stream, so a caller must check the pointer before using
  // it.
  EXPECT_EQ(cache.subCache(VIDEO_STREAM_MEDIUM), nullptr);
}

TEST(VideoPacketCache, SubCacheIsBoundedAndEvictsAcrossTheWrap) {
  VideoPacketCache cache;
  // The 302 packets run from 65500 through 65535 to 265. Two arrive at a full sub-cache and push
  // out 65500 and 65501, while number 0, the 37th sent, has to stay.
  for (int i = 0; i < 302; ++i) {
    video_packet_t v = videoPacket(static_cast<uint16_t>(65500 + i), VIDEO_STREAM_HIGH, "v");
    cache.onFilterVideoPacket(v);
  }
  EXPECT_EQ(cache.subCache(VIDEO_STREAM_HIGH)->size(), 300u);
  video_packet_t out;
  out.streamType = VIDEO_STREAM_HIGH;
  EXPECT_FALSE(cache.find(65500, out));
  EXPECT_FALSE(cache.find(65501, out));
  EXPECT_TRUE(cache.find(65502, out));
  EXPECT_TRUE(cache.find(0, out));
  EXPECT_TRUE(cache.find(static_cast<uint16_t>(65500 + 301), out));
  // The 1500-byte payload limit holds for video too. The low sub-cache is still empty here, so the
  // miss cannot come from eviction.
  video_packet_t big = videoPacket(1000, VIDEO_STREAM_LOW, std::string(1501, 'b'));
  cache.onFilterVideoPacket(big);
  out.streamType = VIDEO_STREAM_LOW;
  EXPECT_FALSE(cache.find(1000, out));
}

data_stream_packet_t message(uint16_t streamId, uint32_t seq, uint64_t ts, const std::string& text) {
  data_stream_packet_t m;
  m.streamId = streamId;
  m.seq = seq;
  m.ts = ts;
  m.payload = text;
  return m;
}

TEST(DataStreamPacketCache, CachesPerStreamAndNeverARetransmission) {
  DataStreamPacketCache cache;
  // Both streams use the same number, so the stream id has to be part of the lookup.
  data_stream_packet_t a = message(0x8001, 0x12345, 100, "one");
  data_stream_packet_t b = message(0x8002, 0x12345, 110, "two");
  EXPECT_EQ(cache.onFilterDataStreamPacket(a), 0);
  EXPECT_EQ(cache.onFilterDataStreamPacket(b), 0);
  data_stream_rexferred_packet_t r;
  r.streamId = 0x8001;
  // The retransmission hook returns 1 where the caching hook returns 0, and the lookups below show
  // that the entry of the same stream is unchanged.
  EXPECT_EQ(cache.onFilterDataStreamRexferredPacket(r), 1);

  data_stream_packet_t out;
  // The number passed in is the full 0x12345, but the record comes back with 0x2345. out.seq is
  // therefore not the number to use for another lookup.
  ASSERT_TRUE(cache.find(0x8001, 0x12345, out));
  EXPECT_EQ(out.payload, "one");
  EXPECT_EQ(out.streamId, 0x8001);
  EXPECT_EQ(out.ts, 100u);
  EXPECT_EQ(out.seq, 0x2345u);  // low 16 bits only
  ASSERT_TRUE(cache.find(0x8002, 0x12345, out));
  EXPECT_EQ(out.payload, "two");
  EXPECT_FALSE(cache.find(0x8003, 0x12345, out));
  EXPECT_FALSE(cache.find(0x8001, 0x12346, out));
}

TEST(DataStreamPacketCache, SweepRulesAndThirtyTwoBitWrap) {
  DataStreamPacketCache cache;
  const uint32_t first = 0xFFFFFF00u;  // the run crosses 2^32 -> 0
  // i = 0 to 255 covers 0xFFFFFF00 to 0xFFFFFFFF and i = 256 is number 0, so sorting by plain
  // value would evict from the middle of the run.
  for (uint32_t i = 0; i < 300; ++i) {
    data_stream_packet_t m = message(1, first + i, 10000, "m");
    cache.onFilterDataStreamPacket(m);
  }
  data_stream_packet_t out;
  // First sweep is a full one: nothing is 6 s old, the oldest makes room.
  data_stream_packet_t m300 = message(1, first + 300, 10000, "m");
  cache.onFilterDataStreamPacket(m300);
  EXPECT_EQ(cache.size(1), 300u);
  EXPECT_FALSE(cache.find(1, first, out));
  // 999 ms later: one-entry rule, the oldest in sending order (before the wrap).
  data_stream_packet_t m301 = message(1, first + 301, 10999, "m");
  cache.onFilterDataStreamPacket(m301);
  EXPECT_FALSE(cache.find(1, first + 1, out));
  EXPECT_TRUE(cache.find(1, 0, out));
  // Exactly 6000 ms after the packets were sent (and >= 1000 ms after the
  // last sweep): everything sent at 10000 goes.
  data_stream_packet_t late = message(1, first + 302, 16000, "m");
  cache.onFilterDataStreamPacket(late);
  // Before this packet the cache held i = 2 to 301. The 299 messages sent at 10000 are exactly
  // 6000 ms old and go; the one sent at 10999 is 5001 ms old and stays.
  EXPECT_EQ(cache.size(1), 2u);  // the 10999 message and the new one
  EXPECT_TRUE(cache.find(1, first + 301, out));
}

TEST(DataStreamPacketCache, CapsTheNumberOfStreamsAndLogsTheDrop) {
  // The recorder has to be in place before the drop, or the log line checked at the end would be
  // missed.
  fakes::scoped_log_recorder recorder;
  DataStreamPacketCache cache;
  for (uint16_t id = 1; id <= DataStreamPacketCache::kMaxStreams; ++id) {
    data_stream_packet_t m = message(id, 1, 10, "x");
    cache.onFilterDataStreamPacket(m);
  }
  EXPECT_EQ(cache.streamCount(), DataStreamPacketCache::kMaxStreams);
  // 999 is a new stream only as long as kMaxStreams is below it. With a higher cap the loop would
  // already have cached this id and nothing would be dropped.
  data_stream_packet_t extra = message(999, 1, 10, "x");
  EXPECT_EQ(cache.onFilterDataStreamPacket(extra), 0);
  EXPECT_EQ(cache.streamCount(), DataStreamPacketCache::kMaxStreams);
  data_stream_packet_t out;
  EXPECT_FALSE(cache.find(999, 1, out));
  EXPECT_EQ(recorder.bridge().count_containing("too many streams cached"), 1u);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
