#include "engine/transport/zelk_client.h"

#include <cerrno>

#include "engine/commons/clock.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/log.h"
#include "engine/commons/net/udp_server.h"

namespace kovra {
namespace rtc {

using commons::LOG_DEBUG;
using commons::LOG_INFO;
using commons::LOG_WARN;
using commons::log;
using commons::ip::sockaddr_t;
using protocol::zel_address_info;

namespace {

const char kRenewKeyParameter[] = "rtc.renew_channel_key";

std::string cut_zone(const std::string& text) { return text.substr(0, text.find('%')); }

}  // namespace

ZelkClient::ZelkClient(TransportContext& context, const Context& signals)
    : context_(context),
      signals_(signals),
      selector_([&context] { return context.ipv6Prefix(); }),
      udp_(std::make_unique<commons::udp_server>(context.eventEngine(), nullptr)) {
  dispatcher_.emplace(protocol::PCreateChannelAndGetAddrs_Res_v3::URI,
                      commons::bind_handler<protocol::PCreateChannelAndGetAddrs_Res_v3>(
                          this, &ZelkClient::onCreateChannelRes_v3));
  dispatcher_.emplace(protocol::PCreateChannelAndGetAddrs_Res_v4::URI,
                      commons::bind_handler<protocol::PCreateChannelAndGetAddrs_Res_v4>(
                          this, &ZelkClient::onCreateChannelRes_v4));
  dispatcher_.emplace(protocol::PGetZel_Res_v1::URI,
                      commons::bind_handler<protocol::PGetZel_Res_v1>(
                          this, &ZelkClient::onGetZelRes_v1));
  dispatcher_.emplace(protocol::PGetZel_Res_v2::URI,
                      commons::bind_handler<protocol::PGetZel_Res_v2>(
                          this, &ZelkClient::onGetZelRes));

  udp_->set_port_allocator(context_.portAllocator());
  udp_->relay_address = context_.proxyServer();
  initializeZelkList();

  if (signals_.joinSignal) signals_.joinSignal->connect(this, &ZelkClient::onJoinChannel);
  if (signals_.refreshSignal)
    signals_.refreshSignal->connect(this, &ZelkClient::onRefreshZelList);
  if (signals_.findSignal) signals_.findSignal->connect(this, &ZelkClient::onFindZel);
  if (signals_.networkSignal)
    signals_.networkSignal->connect(this, &ZelkClient::onNetworkChanged);
  context_.setParameterHandler(kRenewKeyParameter,
                               [this](const std::string& key) { onRenewDynamicKey(key); });
  log(LOG_INFO, "[zelk] zelk initialized");
}

ZelkClient::~ZelkClient() {
  context_.setParameterHandler(kRenewKeyParameter, nullptr);
  dnsQuery_.reset();
  timer_.reset();
  tcp_.reset();
  udp_.reset();
  disconnect_all();
}

// ------------------------------------------------------------------ jobs

void ZelkClient::onJoinChannel(const ZelkJoinInfo& join) {
  log(LOG_INFO, "[zelk] lookup channel...");
  key_ = join.channelKey;
  channel_ = join.channelName;
  info_ = join.info;
  uid_ = join.uid;
  successCount_ = 0;
  jobStart_ = commons::steady_ms();
  createJob_ = true;
  selectAndOpenChannels(true);
}

void ZelkClient::onRefreshZelList() { selectAndOpenChannels(true); }

void ZelkClient::onFindZel() {
  successCount_ = 0;
  jobStart_ = commons::steady_ms();
  createJob_ = false;
  selectAndOpenChannels(false);
}

void ZelkClient::onDns6Responsed() { onNetworkChanged(true, -1, -1); }

void ZelkClient::onNetworkChanged(bool changed, int, int) {
  if (changed) {
    if (udp_) udp_->close();
    tcp_.reset();
  }
  selector_.reinitialize();
  initializeZelkList();
  if (working_) return;
  if (signals_.refreshSignal && createJob_) {
    selectAndOpenChannels(true);
  } else if (signals_.findSignal && !createJob_) {
    onFindZel();
  }
}

void ZelkClient::onRenewDynamicKey(const std::string& key) {
  if (key.empty()) {
    log(LOG_WARN, "[zelk] invalid dynamic key to renew");
    return;
  }
  if (key == key_) {
    log(LOG_INFO, "[zelk] dynamic key is not updated");
    return;
  }
  key_ = key;
  if (context_.connectionState() == kConnectionAborted)
    context_.setConnectionState(kConnectionRejoining);
  if (context_.isConnected()) return;
  if (!working_ && signals_.refreshSignal && createJob_) selectAndOpenChannels(true);
}

int ZelkClient::selectAndOpenChannels(bool createJob) {
  size_t limit = 0;
  switch (context_.connectionState()) {
    case kConnectionNormal: limit = 3; break;
    case kConnectionRejoining: limit = 1; break;
    default: return kZelkErrState;
  }
  working_ = true;
  while (selector_.inFlightCount() < limit && selector_.availableCount() > 0) {
    const int result = createJob ? createChannel() : findZel();
    if (result != 0) return result;
  }
  return 0;
}

int ZelkClient::createChannel() {
  if (channel_.empty()) {
    log(LOG_WARN, "[zelk] invalid channel name to create channel");
    return kZelkErrNoChannelName;
  }
  if (key_.empty()) {
    log(LOG_WARN, "[zelk] invalid app ID or channel key to create channel");
    return kZelkErrNoAppId;
  }
  if (!timer_)
    timer_ = context_.eventEngine().create_timer([this] { onTimer(true); }, kRequestIntervalMs,
                                                 true);
  const bool v6only = context_.ipv6Only();
  sockaddr_t server;
  const int result = selectServer(server, !v6only);
  if (result != 0) return result;
  if (v6only && server.is_ipv6() && !reachesIpv4(server)) return createChannel_ipv6(&server);
  return createChannel_ipv4(&server);
}

int ZelkClient::findZel() {
  const std::string appId = context_.appId();
  if (appId.empty()) {
    log(LOG_WARN, "[zelk] app id must be specified");
    return kZelkErrNoAppId;
  }
  if (!timer_)
    timer_ = context_.eventEngine().create_timer([this] { onTimer(false); }, kRequestIntervalMs,
                                                 true);
  const bool v6only = context_.ipv6Only();
  sockaddr_t server;
  const int result = selectServer(server, !v6only);
  if (result != 0) return result;
  return v6only ? findZel_ipv6(&server) : findZel_ipv4(&server);
}

void ZelkClient::fillCreateChannel(protocol::PCreateChannelAndGetAddrs_v3& request) const {
  request.ts = commons::wall_clock_ms();
  request.key = key_;
  request.channel = channel_;
  request.info = info_;
  request.details.clear();
  request.uid = uid_;
}

int ZelkClient::createChannel_ipv4(const sockaddr_t* server) {
  protocol::PCreateChannelAndGetAddrs_v3 request;
  fillCreateChannel(request);
  if (server != nullptr) {
    log(LOG_INFO, "[zelk] creating channel with %s, ts %llu.......",
        commons::ip::to_string(*server).c_str(), static_cast<unsigned long long>(request.ts));
    return udp_->send_message(*server, request);
  }
  if (!tcp_) return kZelkErrNoTcp;
  log(LOG_INFO, "[zelk] tcp - creating channel with %s, ts %llu.......",
      tcp_->remote_addr().c_str(), static_cast<unsigned long long>(request.ts));
  return tcp_->send_message(request);
}

int ZelkClient::createChannel_ipv6(const sockaddr_t* server) {
  protocol::PCreateChannelAndGetAddrs_v4 request;
  fillCreateChannel(request);
  if (server != nullptr) {
    log(LOG_INFO, "[zelk/6] creating channel with %s, ts %llu.......",
        commons::ip::to_string(*server).c_str(), static_cast<unsigned long long>(request.ts));
    return udp_->send_message(*server, request);
  }
  if (!tcp_) return kZelkErrNoTcp;
  log(LOG_INFO, "[zelk/6] tcp - creating channel with %s, ts %llu.......",
      tcp_->remote_addr().c_str(), static_cast<unsigned long long>(request.ts));
  return tcp_->send_message(request);
}

int ZelkClient::findZel_ipv4(const sockaddr_t* server) {
  protocol::PGetZel_v1 request;
  request.appId = context_.appId();
  if (server != nullptr) {
    log(LOG_INFO, "[zelk] request zel list.......");
    return udp_->send_message(*server, request);
  }
  if (!tcp_) return kZelkErrNoTcp;
  log(LOG_INFO, "[zelk] tcp - request zel list.......");
  return tcp_->send_message(request);
}

int ZelkClient::findZel_ipv6(const sockaddr_t* server) {
  protocol::PGetZel_v2 request;
  request.appId = context_.appId();
  if (server != nullptr) {
    log(LOG_INFO, "[zelk/6] request zel list.......");
    return udp_->send_message(*server, request);
  }
  if (!tcp_) return kZelkErrNoTcp;
  log(LOG_INFO, "[zelk/6] tcp - request zel list.......");
  return tcp_->send_message(request);
}

int ZelkClient::createChannelTcp() {
  if (!tcp_) return kZelkErrNoTcp;
  if (reachesIpv4(tcpPeer_)) return createChannel_ipv4(nullptr);
  if (tcpPeer_.is_ipv6()) return createChannel_ipv6(nullptr);
  return kZelkErrNoTcp;
}

int ZelkClient::findZelTcp() {
  if (!tcp_) return kZelkErrNoTcp;
  if (tcpPeer_.is_ipv6()) return findZel_ipv6(nullptr);
  if (tcpPeer_.is_ipv4()) return findZel_ipv4(nullptr);
  return kZelkErrNoTcp;
}

bool ZelkClient::reachesIpv4(const sockaddr_t& address) const {
  return address.is_ipv4() || ZelkSelector::carriedIpv4(address, context_.ipv6Prefix());
}

int ZelkClient::selectServer(sockaddr_t& out, bool wantIpv4) {
  if (selector_.availableCount() == 0) {
    log(LOG_WARN, "[zelk] no available zelk to be selected");
    return kZelkErrNoServer;
  }
  if (!udp_->is_bound()) {
    const int family = context_.ipv6Only() ? AF_INET6 : AF_INET;
    auto handler = [this](commons::udp_server* server, const sockaddr_t& from,
                          commons::unpacker& frame, uint16_t serviceType, uint16_t uri) {
      onPacket(server, from, frame, serviceType, uri);
    };
    if (!udp_->bind(handler, family, "", 0, 1)) {
      log(LOG_WARN, "[zelk] cannot bind to socket, err=%d", errno);
      return kZelkErrBind;
    }
  }
  if (!selector_.select(out, wantIpv4)) {
    log(LOG_WARN, "[zelk] no available zelk");
    return kZelkErrNoServer;
  }
  const int state = context_.connectionState();
  if (state == kConnectionRejoining) return 0;
  if (state != kConnectionNormal) return kZelkErrState;
  if ((!tcp_ || tcp_->is_closed()) && !context_.portAllocator() && !context_.proxyServer() &&
      reachesIpv4(out)) {
    tcp_ = std::make_unique<commons::tcp_client>(context_.eventEngine(), out, this, false);
    tcpPeer_ = out;
    if (!tcp_->connect()) tcp_.reset();
  }
  return 0;
}

void ZelkClient::onTimer(bool createJob) {
  if (selector_.inFlightCount() > 0) {
    std::list<sockaddr_t> timedOut;
    const int count = selector_.checkTimeout(kAnswerTimeoutMs, &timedOut);
    if (count > 0 && working_) {
      log(LOG_WARN, "[zelk] waiting for response timeout, size %d", count);
      if (!timedOut.empty() && signals_.resultSignal) {
        signal::ZelkEventData event;
        event.code = kZelkTimeout;
        event.timedOutServers = &timedOut;
        signals_.resultSignal->emit(event);
      }
    }
  }
  if (selector_.inFlightCount() == 0 && !working_) {
    log(LOG_DEBUG, "[zelk] job done, timer canceled");
    tcp_.reset();
    timer_.reset();  // the event loop keeps the running callback alive
    return;
  }
  if (working_) selectAndOpenChannels(createJob);
}

// ------------------------------------------------------------------ transport

void ZelkClient::onPacket(commons::udp_server*, const sockaddr_t& from, commons::unpacker& frame,
                          uint16_t serviceType, uint16_t uri) {
  // Anybody can send a datagram to our port: a forged error would abort the
  // call and a forged list would name servers. Only a server we are waiting
  // for (or the relay our requests go through) is heard.
  const sockaddr_t* relay = context_.proxyServer();
  if (!selector_.isInFlight(from) &&
      !(relay != nullptr && ZelkSelector::sameAddress(*relay, from))) {
    log(LOG_WARN, "[zelk/u] answer uri %u from %s dropped: no request in flight there", uri,
        commons::ip::to_string(from).c_str());
    return;
  }
  dispatcher_.dispatch(&from, frame, serviceType, uri, true);
}

void ZelkClient::on_connect(commons::tcp_client* client, bool connected) {
  if (!working_ || !tcp_ || client != tcp_.get()) return;
  log(LOG_INFO, "[zelk/t] tcp %s %s with %p", createJob_ ? "create channel" : "find zel",
      connected ? "connected" : "disconnected", static_cast<void*>(client));
  if (!connected) {
    tcp_->close();
    return;
  }
  if (createJob_) {
    createChannelTcp();
  } else {
    findZelTcp();
  }
}

void ZelkClient::on_packet(commons::tcp_client* client, commons::unpacker& frame,
                           uint16_t serviceType, uint16_t uri) {
  if (!tcp_ || client != tcp_.get()) return;
  const sockaddr_t peer = tcpPeer_;  // a handler may drop the client
  dispatcher_.dispatch(&peer, frame, serviceType, uri, false);
}

void ZelkClient::on_ping_cycle(commons::tcp_client*) {}

void ZelkClient::on_socket_error(commons::tcp_client* client) {
  log(LOG_WARN, "[zelk] socket error on tcp link %p", static_cast<void*>(client));
  if (tcp_ && client == tcp_.get()) tcp_->close();
}

// ------------------------------------------------------------------ answers

uint32_t ZelkClient::mapCreateChannelError(uint32_t code) {
  switch (code) {
    case 5:
    case 11: return kZelkInvalidAppId;
    case 7: return kZelkInvalidChannelName;
    case 9:
    case 12: return kZelkInvalidKey;
    case 10:
    case 13: return kZelkKeyExpired;
    default: return kZelkRefused;
  }
}

uint32_t ZelkClient::mapFindError(uint32_t code) {
  switch (code) {
    case 7: return kZelkInvalidChannelName;
    case 5: return kZelkInvalidAppId;
    default: return kZelkRefused;
  }
}

uint32_t ZelkClient::elapsedMs() const {
  return static_cast<uint32_t>(commons::steady_ms() - jobStart_);
}

void ZelkClient::onCreateChannelRes_v3(protocol::PCreateChannelAndGetAddrs_Res_v3& res,
                                       const sockaddr_t* from, bool udp) {
  std::vector<zel_address_info> list;
  for (const auto& r : res.addresses) {
    in_addr a;
    a.s_addr = r.ip;
    sockaddr_t sa;
    sa.sin.sin_family = AF_INET;
    sa.sin.sin_addr = a;
    list.emplace_back(commons::ip::address_text(sa), r.port, r.ticket);
    if (list.back().address.empty()) list.back().address = "0.0.0.0";
  }
  onCreateChannelRes({res.code, res.cid, res.uid, res.serverTs, &res.details}, list, from, udp);
}

void ZelkClient::onCreateChannelRes_v4(protocol::PCreateChannelAndGetAddrs_Res_v4& res,
                                       const sockaddr_t* from, bool udp) {
  std::vector<zel_address_info> list;
  for (const auto& r : res.addresses) {
    std::string text = r.address_text();
    if (text.empty()) continue;  // neither 4 nor 16 address bytes
    list.emplace_back(std::move(text), r.port, r.ticket);
  }
  onCreateChannelRes({res.code, res.cid, res.uid, res.serverTs, &res.details}, list, from, udp);
}

void ZelkClient::onCreateChannelRes(const CreateChannelAnswer& res,
                                    std::vector<zel_address_info>& list, const sockaddr_t* from,
                                    bool udp) {
  if (from != nullptr && from->is_ipv6())
    context_.updateIpv6Prefix(commons::ip::address_text(*from));
  if (!signals_.resultSignal) return;
  const sockaddr_t sender = from ? *from : sockaddr_t();
  const std::string senderText = commons::ip::to_string(sender);
  const char tag = udp ? 'u' : 't';

  signal::ZelkEventData event;
  event.cid = res.cid;
  event.uid = res.uid;
  event.server = &sender;
  event.zelList = list;
  event.error = res.code;
  event.elapsed = elapsedMs();

  if (res.code != 0) {
    log(LOG_WARN,
        "[zelk/%c] responsed from %s with error: %d, elapsed: %d, server ts: %llu. connection "
        "aborted",
        tag, senderText.c_str(), static_cast<int>(res.code), static_cast<int>(event.elapsed),
        static_cast<unsigned long long>(res.serverTs));
    selector_.reportFailure(sender, static_cast<int>(res.code));
    event.code = mapCreateChannelError(res.code);
  } else if (list.empty()) {
    log(LOG_WARN, "[zelk/%c] responsed from %s without zel, elapsed: %d, server ts: %llu", tag,
        senderText.c_str(), static_cast<int>(event.elapsed),
        static_cast<unsigned long long>(res.serverTs));
    selector_.reportFailure(sender, -1);
    event.code = kZelkNoServers;
  } else {
    auto uip = res.details->find("uip");
    if (uip != res.details->end()) {
      if (commons::ip::is_ipv4(uip->second)) {
        event.wanIp = uip->second;
      } else if (commons::ip::is_ipv6(uip->second)) {
        event.wanIp = cut_zone(uip->second);
      }
    }
    log(LOG_INFO, "[zelk/%c] **responsed from %s, %u zel, elapsed %d, server ts %llu, wan ip %s",
        tag, senderText.c_str(), static_cast<unsigned>(list.size()),
        static_cast<int>(event.elapsed), static_cast<unsigned long long>(res.serverTs),
        event.wanIp.c_str());
    selector_.reportSuccess(sender);
    event.count = ++successCount_;
    event.code = kZelkOk;
    auto country = res.details->find("country");
    if (country != res.details->end() && country->second == "CN") context_.setInCountry(1);
    auto app = res.details->find("app");
    if (app != res.details->end() && !app->second.empty()) context_.setAppDetail(app->second);
    working_ = false;
    context_.setServerTime(res.serverTs, commons::steady_ms());
    loadZelFromConfig(event.zelList, 0);
    if (uid_ == 0) uid_ = res.uid;
  }
  // A receiver may destroy this client; keep nothing of it in use after emit.
  const bool good = event.code == kZelkOk;
  signals_.resultSignal->emit(event);
  if (good) {
    tcp_.reset();
  } else if (res.code != 0) {
    context_.setConnectionState(kConnectionAborted);
  }
}

void ZelkClient::onGetZelRes_v1(protocol::PGetZel_Res_v1& res, const sockaddr_t* from,
                                bool udp) {
  std::vector<commons::address_info_v2> list;
  for (const auto& a : res.addresses) {
    sockaddr_t sa;
    sa.sin.sin_family = AF_INET;
    sa.sin.sin_addr.s_addr = a.address;
    std::string text = commons::ip::address_text(sa);
    list.emplace_back(text.empty() ? std::string("0.0.0.0") : text,
                      std::vector<uint16_t>{a.port});
  }
  handleFindAnswer(res.code, list, from, udp);
}

void ZelkClient::onGetZelRes(protocol::PGetZel_Res_v2& res, const sockaddr_t* from, bool udp) {
  handleFindAnswer(res.code, res.addresses, from, udp);
}

void ZelkClient::handleFindAnswer(uint32_t code, const std::vector<commons::address_info_v2>& list,
                                  const sockaddr_t* from, bool udp) {
  if (!signals_.resultSignal) return;
  const sockaddr_t sender = from ? *from : sockaddr_t();
  const std::string senderText = commons::ip::to_string(sender);
  const char tag = udp ? 'u' : 't';
  signal::ZelkEventData event;
  event.cid = 0xFFFFFFFFu;
  event.uid = 0xFFFFFFFFu;
  event.server = &sender;
  event.error = code;
  const uint32_t elapsed = elapsedMs();
  if (code != 0) {
    log(LOG_WARN, "[zelk/%c] responsed from %s with error: %d, elapsed: %d", tag,
        senderText.c_str(), static_cast<int>(code), static_cast<int>(elapsed));
    selector_.reportFailure(sender, static_cast<int>(code));
    event.code = mapFindError(code);
  } else if (list.empty()) {
    log(LOG_WARN, "[zelk/%c] responsed from %s without zel, elapsed: %d", tag,
        senderText.c_str(), static_cast<int>(elapsed));
    selector_.reportFailure(sender, -1);
    event.code = kZelkNoServers;
  } else {
    log(LOG_INFO, "[zelk/%c] **responsed from %s, %u zel refreshed", tag, senderText.c_str(),
        static_cast<unsigned>(list.size()));
    selector_.reportSuccess(sender);
    ++successCount_;
    event.elapsed = elapsed;
    event.code = kZelkOk;
    working_ = false;
    loadZelAddressList(event.zelList, list);
  }
  const bool good = event.code == kZelkOk;
  signals_.resultSignal->emit(event);
  if (good) tcp_.reset();
}

// ------------------------------------------------------------------ server lists

void ZelkClient::initializeZelkList() {
  const std::vector<std::string> hosts = context_.getStringListParameter("rtc.zelk_list");
  if (!hosts.empty()) {
    loadZelkFromConfig(hosts);
    return;
  }
  if (builtInHost_.empty()) return;
  dnsQuery_.reset();
  dnsQuery_ = context_.queryDns(
      builtInHost_, [this](int error, const std::vector<std::string>& addresses) {
        if (error == 0) onParsedDns(error, addresses);
      });
}

void ZelkClient::loadZelkFromConfig(const std::vector<std::string>& hosts) {
  selector_.clear();
  const int port = context_.getIntParameter("rtc.zelk_port", 0);
  if (port <= 0 || port > 65535) {
    selector_.updateServerList(hosts);
    return;
  }
  std::vector<ZelkSelector::Server2> pairs;
  for (const auto& host : hosts) pairs.push_back({host, static_cast<uint16_t>(port)});
  selector_.updateServerList2(pairs);
}

void ZelkClient::onParsedDns(int error, const std::vector<std::string>& addresses) {
  if (error != 0) return;
  selector_.updateServerList(addresses);
}

bool ZelkClient::loadZelFromConfig(std::vector<zel_address_info>& list, uint16_t port) {
  const std::vector<std::string> entries = context_.getStringListParameter("rtc.zel_list");
  if (entries.empty()) return !list.empty();
  if (port == 0) {
    const int configured = context_.getIntParameter("rtc.zel_port", kDefaultZelPort);
    port = static_cast<uint16_t>(configured > 0 && configured <= 65535 ? configured
                                                                       : kDefaultZelPort);
  }
  std::vector<zel_address_info> configured;
  for (const auto& entry : entries) {
    if (commons::ip::is_ipv4(entry) || commons::ip::is_ipv6(entry))
      configured.emplace_back(entry, port, std::string());
  }
  if (configured.empty()) return !list.empty();
  list = std::move(configured);
  return true;
}

void ZelkClient::loadZelAddressList(std::vector<zel_address_info>& list,
                                    const std::vector<commons::address_info_v2>& addresses) {
  if (loadZelFromConfig(list, kFindZelPort)) return;
  for (const auto& a : addresses) {
    std::string text;
    if (commons::ip::is_ipv4(a.address)) {
      text = a.address;
    } else if (commons::ip::is_ipv6(a.address)) {
      text = cut_zone(a.address);
    }
    list.emplace_back(std::move(text), kFindZelPort, std::string());
  }
}

}  // namespace rtc
}  // namespace kovra
