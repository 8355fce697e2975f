// The loopback media edge server: one UDP socket on a loopback port, and
// optionally a second one on another port that serves the same channels (to
// a client the two ports are two servers; members on either are relayed
// to each other, and each member is answered from the port it uses). It logs
// members in with the tickets of the control server, keeps them alive with
// ping answers, relays media, broadcasts and stream messages between the
// members of a channel, routes repair requests to the member that can answer
// them and the answers back to whoever asked, and answers stream and role
// requests. A member is keyed by its UDP source address; nothing but a login
// (and the last-mile test ping) is taken from an address that has not logged
// in. Everything runs on the service's loop thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/commons/event_engine.h"
#include "engine/commons/net/ip.h"
#include "tools/loopback_service/frame_reader.h"
#include "tools/loopback_service/service_output.h"
#include "tools/loopback_service/udp_endpoint.h"

namespace kovra {
namespace loopback {

class TicketAuthority;

class EdgeServer {
 public:
  struct Config {
    std::string host = "127.0.0.1";
    uint16_t port = 0;  // 0: a free port
    uint32_t memberTimeoutMs = 10000;
    bool refuseLogins = false;
    uint32_t loginRefusalCode = 1;
    // A second address of a logged-in user adds a member instead of
    // replacing the first; each gets what is relayed to that user.
    bool keepUserLinks = false;
    // The second port: negative none, 0 a free port.
    int32_t secondPort = -1;
  };

  // Stream flag bits of a member (PStreamSubscriptionReq).
  static constexpr uint32_t kWantAudio = 1;
  static constexpr uint32_t kWantLowVideo = 2;
  static constexpr uint32_t kWantHighVideo = 4;
  static constexpr uint32_t kWantAll = kWantAudio | kWantLowVideo | kWantHighVideo;
  // How long a relayed repair request waits for its answers.
  static constexpr uint64_t kRepairWaitMs = 5000;
  // Repair requests remembered at once; more are still relayed, but their
  // answers then find nobody to go to.
  static constexpr size_t kMaxPendingRepairs = 16384;

  EdgeServer(commons::event_engine& engine, Config config, const TicketAuthority& tickets,
             LineSink sink);
  ~EdgeServer();
  EdgeServer(const EdgeServer&) = delete;
  EdgeServer& operator=(const EdgeServer&) = delete;

  // Binds the socket and starts the silence check: 0, or -1.
  int start();
  void close();
  uint16_t port() const { return sockets_[0].port(); }
  // The second port, 0 without one.
  uint16_t secondPort() const { return sockets_[1].port(); }

  // Nothing is read, answered or relayed any more while silent.
  void setSilent(bool silent) { silent_ = silent; }

  size_t memberCount() const { return members_.size(); }

  // Handles one datagram as if it had arrived from `from`; for tests and
  // fuzzing harnesses.
  void receiveForTesting(const char* data, size_t length, const commons::ip::sockaddr_t& from) {
    onDatagram(data, length, from, 0);
  }

 private:
  struct Member {
    commons::ip::sockaddr_t address;
    // The port the member logged in at (0 the first, 1 the second).
    size_t socket = 0;
    uint32_t cid = 0;
    uint32_t uid = 0;
    uint32_t streamFlags = kWantAll;
    uint64_t lastRecvMs = 0;  // steady clock
    uint32_t rttMs = 0;       // from the last PPing2_v2; 0 until one came
    // Running totals for the pong.
    uint32_t audioReceived = 0;
    uint32_t audioSent = 0;
    uint32_t videoReceived = 0;
    uint32_t videoSent = 0;
  };

  // A repair request waiting for its answers: kind, cid, the member that
  // answers, then up to three values that the answer echoes.
  enum RepairKind : uint8_t { kRepairAudio = 0, kRepairVideo = 1, kRepairStreamMessage = 2 };
  using RepairKey = std::tuple<uint8_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>;
  struct RepairWaiters {
    std::set<uint32_t> requesters;  // uids
    uint64_t expiresMs = 0;
  };

  using MemberKey = uint64_t;
  // One client address at each port is its own member.
  static MemberKey keyOf(const commons::ip::sockaddr_t& address, size_t socket);

  void onDatagram(const char* data, size_t length, const commons::ip::sockaddr_t& from,
                  size_t socket);
  void onMemberFrame(Member& member, const char* frame, const FrameHeader& header);

  void onLogin(const char* frame, const FrameHeader& header, const commons::ip::sockaddr_t& from,
               size_t socket);
  void onLastMilePing(const char* frame, const FrameHeader& header,
                      const commons::ip::sockaddr_t& from, size_t socket);
  void onPing(Member& member, const char* frame, const FrameHeader& header);
  void onPing2(Member& member, const char* frame, const FrameHeader& header);
  void onQuit(Member& member, const char* frame, const FrameHeader& header);
  void onAudio(Member& member, const char* frame, const FrameHeader& header);
  void onVideo(Member& member, const char* frame, const FrameHeader& header);
  void onRelayToChannel(Member& member, const char* frame, const FrameHeader& header);
  void onAudioRexferReq(Member& member, const char* frame, const FrameHeader& header);
  void onAudioRexferRes(Member& member, const char* frame, const FrameHeader& header);
  void onVideoRexferReq(Member& member, const char* frame, const FrameHeader& header);
  void onVideoRexferRes(Member& member, const char* frame, const FrameHeader& header);
  void onStreamMessageNak(Member& member, const char* frame, const FrameHeader& header);
  void onStreamMessageRexferred(Member& member, const char* frame, const FrameHeader& header);
  void onRtcpToZel(Member& member, const char* frame, const FrameHeader& header);
  void onSubscription(Member& member, const char* frame, const FrameHeader& header);
  void onStreamSwitch(Member& member, const char* frame, const FrameHeader& header);
  void onRoleChange(Member& member, const char* frame, const FrameHeader& header);

  // Decodes a packet from the whole frame; false (logged) when it does not
  // decode or, with a member, when its cid and uid are not the member's.
  template <class P>
  bool decode(const char* frame, const FrameHeader& header, P& out, const Member* member);

  bool sendFrame(const Member& to, const char* frame, size_t length);
  bool sendPacket(const Member& to, const commons::packet& message);
  Member* findMember(uint32_t cid, uint32_t uid);
  void removeMember(MemberKey key, const std::string& reason);

  void rememberRepair(const RepairKey& key, uint32_t requester);
  // The requesters waiting for key, removed from the table.
  std::set<uint32_t> takeRepairWaiters(const RepairKey& key);
  void onSweep();

  commons::event_engine& engine_;
  Config config_;
  const TicketAuthority& tickets_;
  LineSink sink_;
  // The first port and the second (closed when there is none).
  UdpEndpoint sockets_[2];
  std::unique_ptr<commons::timer_event> sweepTimer_;
  bool silent_ = false;
  std::map<MemberKey, Member> members_;
  std::map<RepairKey, RepairWaiters> repairs_;
};

}  // namespace loopback
}  // namespace kovra
