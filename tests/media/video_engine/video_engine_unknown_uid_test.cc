// Payloads a peer sends for a uid the engine has no record of: the line is
// written once and then counted, one summary a driven second at most, and
// the counts add up to every payload.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "media/base/system/tick_util.h"
#include "media/video_engine/participant_manager.h"
#include "media/video_engine/video_engine.h"
#include "tests/media/video_engine/vie_trace_lines.h"

namespace kovra {
namespace media {
namespace {

TEST(VideoEngineReceiveTest, PayloadsForAnUnknownUidAreWrittenOnceThenCounted) {
  KovraRTC::TickTime::UseFakeClock(100000);
  kovra::test::VieTraceLines trace;
  const std::string line = "failed to get participant for uid 4242 OnReceivePayload";
  const std::string summary = "failed to get participant for uid OnReceivePayload: ";
  const uint8_t data[32] = {0x90};
  KovraRTC::KovraRtcVideoRTPHeader header{};
  const int kPayloads = 3000;
  int summariesBefore = 0;
  {
    auto engine = std::make_unique<VideoEngine>(nullptr, nullptr);
    ASSERT_FALSE(gParticipantsManager().LockParameters(4242));
    // Three driven seconds of a payload every millisecond.
    for (int i = 0; i < kPayloads; ++i) {
      EXPECT_EQ(-1, engine->OnReceivePayload(4242, data, sizeof(data), &header, 0));
      KovraRTC::TickTime::AdvanceFakeClock(1);
    }
    EXPECT_EQ(1, trace.Count(KovraRTC::kTraceError, line)) << trace.Text(KovraRTC::kTraceError);
    summariesBefore = trace.Count(KovraRTC::kTraceError, summary);
    EXPECT_GE(summariesBefore, 2);
    EXPECT_LE(summariesBefore, 3);
  }
  KovraRTC::TickTime::UseRealClock();
  // The engine's end wrote what was left; the counts add up.
  unsigned long long counted = 0;
  int summaries = 0;
  const std::string text = trace.Text(KovraRTC::kTraceError);
  for (size_t at = text.find(summary); at != std::string::npos; at = text.find(summary, at + 1)) {
    unsigned long long n = 0;
    if (std::sscanf(text.c_str() + at + summary.size(), "%llu more times in", &n) == 1) {
      counted += n;
      ++summaries;
    }
  }
  EXPECT_GE(summaries, summariesBefore);
  EXPECT_LE(summaries, summariesBefore + 1);
  EXPECT_EQ(static_cast<unsigned long long>(kPayloads - 1), counted);
}

}  // namespace
}  // namespace media
}  // namespace kovra
