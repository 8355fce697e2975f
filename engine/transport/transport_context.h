// What the signalling classes of this folder need of the call they serve:
// the engine's event loop, the call's parameters and connection state, the
// network's family and NAT64 prefix, DNS look-ups and a few call fields that
// a control-server answer fills in. The engine's call context implements it;
// tests put a fake in its place. Everything runs on the engine thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/net/ip.h"

namespace kovra {
namespace commons {
class event_engine;
class port_allocator;
}  // namespace commons

namespace rtc {

// Connection states of a call.
enum ZelkConnectionState : int {
  kConnectionRejoining = 1,  // after a connection loss: one request at a time, UDP only
  kConnectionNormal = 2,     // up to three requests and the TCP path
  kConnectionAborted = 3,    // a server refused the channel: no requests until a new key
};

// What a join hands to the control-server client.
struct ZelkJoinInfo {
  uint64_t ts = 0;          // ms when the join was issued
  std::string channelKey;   // the app id when the application gave no key
  std::string channelName;
  std::string info;
  uint32_t uid = 0;         // 0 lets the server assign one
};

// A pending asynchronous request; destroying it cancels the request.
class TransportRequest {
 public:
  virtual ~TransportRequest() = default;
};

class TransportContext {
 public:
  using DnsCallback = std::function<void(int error, const std::vector<std::string>& addresses)>;
  using ParameterHandler = std::function<void(const std::string& value)>;

  virtual ~TransportContext() = default;

  virtual commons::event_engine& eventEngine() = 0;
  virtual std::string appId() const = 0;

  // The call's parameters ("rtc.zelk_list", "rtc.zelk_port", "rtc.zel_list",
  // "rtc.zel_port", ...): the default when unset or of another type.
  virtual std::vector<std::string> getStringListParameter(const std::string& key) const = 0;
  virtual int getIntParameter(const std::string& key, int defaultValue) const = 0;
  // Installs the handler of a trigger parameter; an empty handler removes it.
  virtual void setParameterHandler(const std::string& key, ParameterHandler handler) = 0;

  virtual int connectionState() const = 0;
  virtual void setConnectionState(int state) = 0;
  // A media edge link or the peer-to-peer path is up.
  virtual bool isConnected() const = 0;

  // The call's local port range ("rtc.udp_port_range"), or null.
  virtual std::shared_ptr<commons::port_allocator> portAllocator() const = 0;
  // The UDP relay ("rtc.proxy_server"), or null.
  virtual const commons::ip::sockaddr_t* proxyServer() const = 0;

  virtual bool ipv6Only() const = 0;
  // The network's learned NAT64 prefix (up to 12 bytes); empty when none.
  virtual std::vector<uint8_t> ipv6Prefix() const = 0;
  // Keeps the first 12 bytes of the address as the NAT64 prefix when none is
  // known yet.
  virtual void updateIpv6Prefix(const std::string& address) = 0;

  // Resolves a host name through the engine's DNS cache. The callback runs on
  // the engine thread unless the returned request was destroyed first.
  virtual std::unique_ptr<TransportRequest> queryDns(const std::string& host,
                                                     DnsCallback callback) = 0;

  // Fields of the call that a good create-channel answer fills in.
  virtual void setInCountry(int inCountry) = 0;
  virtual void setAppDetail(const std::string& app) = 0;
  // The answer's server time and the local steady ms when it came.
  virtual void setServerTime(uint64_t serverTs, uint64_t localSteadyMs) = 0;
};

}  // namespace rtc
}  // namespace kovra
