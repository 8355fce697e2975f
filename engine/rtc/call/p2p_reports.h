// The peer-to-peer path's reports: each of the path's signals becomes one
// record (uris 1012 to 1019) handed to the report sender. The records carry
// no secret; addresses are those the path itself learned.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/commons/packet.h"
#include "engine/commons/sigslot.h"
#include "engine/rtc/call/call_signals.h"

namespace kovra {
namespace rtc {
namespace protocol {

// Common base that fixes the uri at construction, so a default-constructed record already carries
// its type and a handler fills in only the fields.
struct PP2PReport : commons::packet {
  // The numbers do not follow the order of the stages: open is 1016, then join 1014, start 1012,
  // success 1015 and first data 1013. 1017 is not assigned here.
  enum Uri : uint16_t {
    kStartStun = 1012,
    kSendData = 1013,
    kJoinIce = 1014,
    kSuccStun = 1015,
    kOpen = 1016,
    kSwitch = 1018,
    kStunStat = 1019,
  };
  explicit PP2PReport(uint16_t uri) : commons::packet(0, uri) {}
};

// Has no fields of its own and so no marshall pair; the base packet's serialization is used as it
// is.
struct PP2POpen : PP2PReport {
  PP2POpen() : PP2PReport(kOpen) {}
};

struct PP2PJoinIce : PP2PReport {
  PP2PJoinIce() : PP2PReport(kJoinIce) {}
  uint32_t peerUid = 0;
  uint64_t openTs = 0;
  std::map<std::string, std::string> externalAddresses;
  std::vector<std::string> localAddress;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PP2PStartStun : PP2PReport {
  PP2PStartStun() : PP2PReport(kStartStun) {}
  uint32_t peerUid = 0;
  uint64_t openTs = 0, joinIceTs = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PP2PSuccStun : PP2PReport {
  PP2PSuccStun() : PP2PReport(kSuccStun) {}
  uint32_t peerUid = 0;
  uint64_t openTs = 0, joinIceTs = 0, startStunTs = 0;
  std::string peerAddr;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PP2PSendData : PP2PReport {
  PP2PSendData() : PP2PReport(kSendData) {}
  uint32_t peerUid = 0;
  // One time per completed stage, so stage lengths follow by subtraction: succStunTs - startStunTs
  // is how long the STUN exchange took.
  uint64_t openTs = 0, joinIceTs = 0, startStunTs = 0, succStunTs = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// Unlike the stage records it names no peer and no opening time; reportTs is taken when the signal
// is handled, not passed in with it.
struct PP2PSwitch : PP2PReport {
  PP2PSwitch() : PP2PReport(kSwitch) {}
  uint16_t status = 0;
  uint64_t reportTs = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PP2PStunStat : PP2PReport {
  PP2PStunStat() : PP2PReport(kStunStat) {}
  uint16_t code = 0;
  std::string stunId, resource, fromId, toId, sourceIp, destIp;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

}  // namespace protocol

// The signals object is used only during construction and no reference to it is kept. Records
// reach the sender by reference and die when the handler returns, so a sender that works later
// must serialize the record before returning.
class P2PReports : public sigslot::has_slots<> {
 public:
  // Hands one record over; the report service's result.
  using Sender = std::function<int(const commons::packet& record)>;
  // Wall-clock ms of the switch reports.
  using Clock = std::function<uint64_t()>;

  P2PReports(CallSignals& signals, Sender sender, Clock clock);
  // Disconnects while sender_ and clock_ still exist; a base class destructor runs only after the
  // members are gone, too late to keep a signal from reaching them.
  ~P2PReports() override { disconnect_all(); }

 private:
  void onOpen();
  void onJoinIce(uint32_t uid, uint64_t openTs, const CallSignals::AddressMap& external,
                 const std::vector<commons::address_info_v2>& local);
  void onStartStun(uint32_t uid, uint64_t openTs, uint64_t joinIceTs);
  void onSuccStun(uint32_t uid, uint64_t openTs, uint64_t joinIceTs, uint64_t startStunTs,
                  const std::string& address);
  void onSendData(uint32_t uid, uint64_t openTs, uint64_t joinIceTs, uint64_t startStunTs,
                  uint64_t succStunTs);
  void onSwitch(uint16_t status);
  void onStunStat(uint16_t code, const std::string& stunId, const std::string& resource,
                  const std::string& fromId, const std::string& toId, const std::string& sourceIp,
                  const std::string& destIp);

  // Must hold a callable: the handlers call it unchecked, and an empty std::function throws. Its
  // result is ignored, so a record is handed over once and not retried here.
  Sender sender_;
  Clock clock_;
};

}  // namespace rtc
}  // namespace kovra
