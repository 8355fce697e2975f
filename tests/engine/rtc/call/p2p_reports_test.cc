// The peer-to-peer path's signals become report records 1012 to 1019 with
// their fields, read back with the frame codec.
#include "engine/rtc/call/p2p_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/commons/packet.h"
#include "engine/rtc/call/call_signals.h"

namespace kovra {
namespace rtc {
namespace {

// Checks P2PReports from end to end: the test emits each signal once, the reports object turns it
// into a packet and passes it to the recorder, which keeps the packed bytes. The frames are then
// decoded again as the expected record types and compared field by field. Frames are stored in the
// order of emission, so an index into the list identifies the signal.
struct Recorder {
  std::vector<std::string> frames;
  int send(const commons::packet& record) {
    commons::packer p;
    // A record that fails to pack leaves no frame behind, so it shows up as a wrong frame count in
    // the test.
    if (record.pack(p) < 0) return -2;
    frames.emplace_back(p.data(), p.length());
    return 0;
  }
};

// The two checks cover both directions: failed() reports a frame that ends before the fields of P
// do, and the position check finds bytes that P does not read.
template <class P>
P read(const std::string& frame) {
  P out;
  commons::unpacker u(frame.data(), static_cast<uint16_t>(frame.size()), 2);
  out.unmarshall(u);
  EXPECT_FALSE(u.failed());
  EXPECT_EQ(u.position(), frame.size()) << "every byte belongs to a field";
  return out;
}

TEST(P2PReports, EverySignalBecomesItsRecord) {
  CallSignals signals;
  Recorder recorder;
  // Has to exist before the first emit, since signals sent earlier would reach nobody. The fixed
  // clock value 4242 comes back as reportTs in the switch record.
  P2PReports reports(
      signals, [&](const commons::packet& r) { return recorder.send(r); }, [] { return 4242u; });

  signals.openP2P.emit();
  CallSignals::AddressMap external;
  external[commons::address_info_v2("127.0.0.9", {3001})] =
      commons::address_info_v2("127.0.0.1", {5000});
  // Announced ports are big-endian on the wire: 0x3930 is port 12345.
  signals.joinIce.emit(22, 100, external, {commons::address_info_v2("127.0.0.1", {0x3930})});
  // The arguments differ from each other, so two swapped fields would be noticed when the record
  // is read back.
  signals.startStun.emit(22, 100, 200);
  signals.succStun.emit(22, 100, 200, 300, "127.0.0.1:5001");
  signals.sendDataBeginning.emit(22, 100, 200, 300, 400);
  signals.p2pSwitch.emit(1);
  signals.p2pStunStat.emit(20, "stun-1", "app-room", "peer-1", "peer-2", "127.0.0.1", "127.0.0.2");

  // An assertion rather than an expectation, because the code below indexes the frames up to 6.
  ASSERT_EQ(recorder.frames.size(), 7u);
  const auto open = read<commons::packet>(recorder.frames[0]);
  EXPECT_EQ(open.uri, 1016);
  // The open signal carries no fields, so its frame is the bare packet of 6 bytes.
  EXPECT_EQ(recorder.frames[0].size(), 6u);

  const auto join = read<protocol::PP2PJoinIce>(recorder.frames[1]);
  EXPECT_EQ(join.uri, 1014);
  EXPECT_EQ(join.peerUid, 22u);
  EXPECT_EQ(join.openTs, 100u);
  // The ports of the external map come out as they went in, unlike the local address, whose port
  // bytes are swapped. at() throws if the key is missing, which fails the test too.
  EXPECT_EQ(join.externalAddresses.at("127.0.0.9:3001"), "127.0.0.1:5000");
  EXPECT_EQ(join.localAddress, std::vector<std::string>({"127.0.0.1:12345"}));

  const auto start = read<protocol::PP2PStartStun>(recorder.frames[2]);
  EXPECT_EQ(start.uri, 1012);
  EXPECT_EQ(start.joinIceTs, 200u);
  const auto succ = read<protocol::PP2PSuccStun>(recorder.frames[3]);
  EXPECT_EQ(succ.uri, 1015);
  EXPECT_EQ(succ.startStunTs, 300u);
  EXPECT_EQ(succ.peerAddr, "127.0.0.1:5001");
  const auto send = read<protocol::PP2PSendData>(recorder.frames[4]);
  EXPECT_EQ(send.uri, 1013);
  EXPECT_EQ(send.succStunTs, 400u);
  const auto sw = read<protocol::PP2PSwitch>(recorder.frames[5]);
  EXPECT_EQ(sw.uri, 1018);
  EXPECT_EQ(sw.status, 1);
  EXPECT_EQ(sw.reportTs, 4242u);
  const auto stat = read<protocol::PP2PStunStat>(recorder.frames[6]);
  EXPECT_EQ(stat.uri, 1019);
  EXPECT_EQ(stat.code, 20);
  EXPECT_EQ(stat.stunId, "stun-1");
  EXPECT_EQ(stat.resource, "app-room");
  EXPECT_EQ(stat.toId, "peer-2");
  EXPECT_EQ(stat.destIp, "127.0.0.2");
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
