// A TransportContext whose parameters, connection state and network facts
// are plain fields a test sets, and which records what the signalling
// classes write back into the call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/event_engine.h"
#include "engine/commons/net/port_allocator.h"
#include "engine/transport/transport_context.h"

namespace kovra {
namespace fakes {

// Answers the signalling classes from public fields and stores what they write into the same
// fields, so a test sets fields first, runs the class under test, then reads the fields back. A
// DNS query resolves nothing here: it parks the callback until the test invokes it. No lock guards
// the state, so the test and the code under test must not touch it at the same time.
class fake_transport_context : public rtc::TransportContext {
 public:
  commons::event_engine& eventEngine() override { return engine; }
  std::string appId() const override { return app_id; }
  std::vector<std::string> getStringListParameter(const std::string& key) const override {
    auto it = string_lists.find(key);
    return it == string_lists.end() ? std::vector<std::string>() : it->second;
  }
  int getIntParameter(const std::string& key, int defaultValue) const override {
    auto it = ints.find(key);
    // The caller's default applies only to an absent key; a stored 0 comes back as 0.
    return it == ints.end() ? defaultValue : it->second;
  }
  void setParameterHandler(const std::string& key, ParameterHandler handler) override {
    if (handler) {
      handlers[key] = std::move(handler);
    } else {
      // An empty handler unregisters the key, so every entry set through this method can be
      // called.
      handlers.erase(key);
    }
  }
  int connectionState() const override { return connection_state; }
  void setConnectionState(int state) override { connection_state = state; }
  bool isConnected() const override { return connected; }
  std::shared_ptr<commons::port_allocator> portAllocator() const override { return allocator; }
  const commons::ip::sockaddr_t* proxyServer() const override {
    // Points at the member itself, so a later edit of proxy shows through a pointer handed out
    // earlier.
    return has_proxy ? &proxy : nullptr;
  }
  bool ipv6Only() const override { return ipv6_only; }
  std::vector<uint8_t> ipv6Prefix() const override { return prefix; }
  void updateIpv6Prefix(const std::string& address) override {
    prefix_updates.push_back(address);
  }
  std::unique_ptr<rtc::TransportRequest> queryDns(const std::string& host,
                                                  DnsCallback callback) override {
    dns_hosts.push_back(host);
    // Only the latest callback is kept, while dns_hosts keeps each name: after two queries it
    // holds two hosts but just the second can be answered.
    dns_callback = std::move(callback);
    return std::make_unique<rtc::TransportRequest>();
  }
  void setInCountry(int value) override { in_country = value; }
  void setAppDetail(const std::string& app) override { app_detail = app; }
  void setServerTime(uint64_t serverTs, uint64_t localMs) override {
    server_ts = serverTs;
    local_ms = localMs;
  }

  commons::event_engine engine;
  std::string app_id = "app";
  std::map<std::string, std::vector<std::string>> string_lists;
  std::map<std::string, int> ints;
  std::map<std::string, ParameterHandler> handlers;
  int connection_state = rtc::kConnectionNormal;
  bool connected = false;
  std::shared_ptr<commons::port_allocator> allocator;
  bool has_proxy = false;
  commons::ip::sockaddr_t proxy;
  bool ipv6_only = false;
  std::vector<uint8_t> prefix;
  std::vector<std::string> prefix_updates;
  std::vector<std::string> dns_hosts;
  DnsCallback dns_callback;
  // Stays -1 until setInCountry is called.
  int in_country = -1;
  std::string app_detail;
  uint64_t server_ts = 0;
  uint64_t local_ms = 0;
};

}  // namespace fakes
}  // namespace kovra
