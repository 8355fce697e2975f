// The built kovra_loopback_service program, started as a test or a script
// would start it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/transport/zelk_packets.h"
#include "tests/fakes/spawned_process.h"
#include "tests/tools/loopback_service/loopback_test_client.h"

namespace kovra {
namespace loopback {
namespace test {
namespace {

TEST(LoopbackServiceProgramTest, ListensOnFreePortsCreatesChannelsAndStopsOnSigterm) {
  fakes::spawned_process program;
  ASSERT_TRUE(program.start({KOVRA_LOOPBACK_SERVICE_PATH, "--control-port", "0", "--edge-port",
                             "0"}));
  std::string line;
  ASSERT_TRUE(program.read_line(line, 10000)) << "no listening line";
  unsigned control_port = 0;
  unsigned edge_port = 0;
  char tail = 0;
  ASSERT_EQ(2, std::sscanf(line.c_str(),
                           "loopback service: control udp+tcp 127.0.0.1:%u, edge udp "
                           "127.0.0.1:%u%c",
                           &control_port, &edge_port, &tail))
      << line;
  ASSERT_GT(control_port, 0u);
  ASSERT_LT(control_port, 65536u);
  ASSERT_GT(edge_port, 0u);
  ASSERT_NE(control_port, edge_port);

  const JoinGrant grant = createChannel(static_cast<uint16_t>(control_port), "program-room", 0);
  EXPECT_EQ(0u, grant.code);
  EXPECT_NE(0u, grant.cid);
  EXPECT_NE(0u, grant.uid);
  EXPECT_EQ(edge_port, grant.edgePort);
  EXPECT_FALSE(grant.ticket.empty());
  ASSERT_TRUE(program.read_line(line, kWaitMs));
  EXPECT_EQ(0u, line.find("loopback service: join channel \"program-room\" cid " +
                          std::to_string(grant.cid) + " uid " + std::to_string(grant.uid)))
      << line;

  ASSERT_EQ(0, kill(program.pid(), SIGTERM));
  ASSERT_TRUE(program.read_line(line, kWaitMs));
  EXPECT_EQ("loopback service: stopped", line);
  // The output ends: the program is gone.
  EXPECT_FALSE(program.read_line(line, kWaitMs));
}

TEST(LoopbackServiceProgramTest, RefusesAHostOutsideLoopbackAndBadOptions) {
  for (const char* args : {"--host 10.0.0.1", "--host 0.0.0.0", "--edge-port 70000", "--bogus"}) {
    const std::string command =
        std::string(KOVRA_LOOPBACK_SERVICE_PATH) + " " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << args;
    EXPECT_EQ(2, WEXITSTATUS(status)) << args;
  }
  const std::string help = std::string(KOVRA_LOOPBACK_SERVICE_PATH) + " --help >/dev/null";
  const int status = std::system(help.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST(LoopbackServiceProgramTest, SecondEdgePortIsInTheListeningLineAndTheAnswers) {
  fakes::spawned_process program;
  ASSERT_TRUE(program.start({KOVRA_LOOPBACK_SERVICE_PATH, "--control-port", "0", "--edge-port",
                             "0", "--second-edge-port", "0", "--no-p2p"}));
  std::string line;
  ASSERT_TRUE(program.read_line(line, 10000)) << "no listening line";
  unsigned control_port = 0, edge_port = 0, second_port = 0;
  char tail = 0;
  ASSERT_EQ(3, std::sscanf(line.c_str(),
                           "loopback service: control udp+tcp 127.0.0.1:%u, edge udp "
                           "127.0.0.1:%u, second edge on udp 127.0.0.1:%u%c",
                           &control_port, &edge_port, &second_port, &tail))
      << line;
  ASSERT_GT(second_port, 0u);
  ASSERT_LT(second_port, 65536u);
  ASSERT_NE(edge_port, second_port);

  UdpClient control(static_cast<uint16_t>(control_port));
  control.send(createRequest("program-room", 8));
  rtc::protocol::PCreateChannelAndGetAddrs_Res_v3 answer;
  ASSERT_TRUE(decodeAs(control.receive(), answer));
  ASSERT_EQ(2u, answer.addresses.size());
  EXPECT_EQ(edge_port, answer.addresses[0].port);
  EXPECT_EQ(second_port, answer.addresses[1].port);
  ASSERT_EQ(0, kill(program.pid(), SIGTERM));
  for (int i = 0; i < 3 && line != "loopback service: stopped"; ++i)
    ASSERT_TRUE(program.read_line(line, kWaitMs));
  EXPECT_EQ("loopback service: stopped", line);
}

}  // namespace
}  // namespace test
}  // namespace loopback
}  // namespace kovra
