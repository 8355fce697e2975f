// The REMB relay: estimates end in it while no module joins, and go to the
// first sender module's REMB data once one does.
#include "media/video_engine/receive/vie_remb.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp.h"

namespace KovraRTC {
namespace {

TEST(VieRembTest, EstimatesEndHereWithoutModules) {
  VieRemb remb;
  EXPECT_FALSE(remb.InUse());
  EXPECT_EQ(0u, remb.lastBitrate());
  remb.OnReceiveBitrateChanged({1, 2}, 450000);
  EXPECT_EQ(450000u, remb.lastBitrate());
}

TEST(VieRembTest, ModulesJoinAndLeaveOnce) {
  SimulatedClock clock(1000);
  RtpRtcp::Configuration configuration;
  configuration.clock = &clock;
  std::unique_ptr<RtpRtcp> module(RtpRtcp::CreateRtpRtcp(configuration));
  VieRemb remb;
  remb.AddRembSender(module.get());
  remb.AddRembSender(module.get());
  remb.AddReceiveChannel(module.get());
  EXPECT_TRUE(remb.InUse());
  remb.OnReceiveBitrateChanged({7}, 300000);
  EXPECT_EQ(300000u, remb.lastBitrate());
  remb.RemoveRembSender(module.get());
  EXPECT_TRUE(remb.InUse());
  remb.RemoveReceiveChannel(module.get());
  EXPECT_FALSE(remb.InUse());
  remb.AddRembSender(nullptr);
  EXPECT_FALSE(remb.InUse());
}

}  // namespace
}  // namespace KovraRTC
