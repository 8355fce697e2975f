// The local WebSocket server over one configuration of the WebSocket
// library (plain or TLS). Heavy: included only by the two source files that
// instantiate it; everything else reaches servers through websocket_server
// and the factories.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <websocketpp/server.hpp>

#include "agent/net_engine_event_handler.h"
#include "agent/tls_context.h"
#include "agent/websocket_connection_extension.h"
#include "agent/websocket_server.h"
#include "engine/commons/log.h"

namespace kovra {
namespace agent {
namespace detail {

// The library's configuration Base with the extended connection.
template <typename Base>
struct extended_config : Base {
  typedef extended_config<Base> type;
  struct transport_config : Base::transport_config {};
  typedef extended_transport_endpoint<transport_config, extended_config<Base>> transport_type;
};

constexpr char kLoopbackAddress[] = "127.0.0.1";

template <typename Config, bool Secure>
class websocket_server_impl final : public websocket_server {
  using endpoint_type = websocketpp::server<Config>;
  using connection_ptr = typename endpoint_type::connection_ptr;
  using message_ptr = typename endpoint_type::message_ptr;
  using record_ptr = std::shared_ptr<channel_context>;
  using table_type = std::map<connection_handle, record_ptr, std::owner_less<connection_handle>>;

 public:
  websocket_server_impl(int server_index, std::string certificate_dir,
                        std::string loopback_host_name)
      : certificate_dir_(std::move(certificate_dir)),
        loopback_host_name_(std::move(loopback_host_name)),
        server_index_(server_index) {
    try {
      endpoint_.set_access_channels(websocketpp::log::alevel::all);
      endpoint_.clear_access_channels(websocketpp::log::alevel::frame_header |
                                      websocketpp::log::alevel::frame_payload);
      endpoint_.init_asio();
      endpoint_.set_reuse_addr(true);
      using std::placeholders::_1;
      using std::placeholders::_2;
      endpoint_.set_open_handler(std::bind(&websocket_server_impl::on_open, this, _1));
      endpoint_.set_close_handler(std::bind(&websocket_server_impl::on_close, this, _1));
      endpoint_.set_validate_handler(std::bind(&websocket_server_impl::on_validate, this, _1));
      endpoint_.set_message_handler(
          std::bind(&websocket_server_impl::on_message, this, _1, _2));
      if constexpr (Secure) {
        endpoint_.set_tls_init_handler(
            std::bind(&websocket_server_impl::template on_tls_init<Config>, this, _1));
      }
      initialized_ = true;
    } catch (const std::exception& e) {
      commons::log(commons::LOG_ERROR, "[wa] websocket server can't be set up: %s", e.what());
    }
  }

  ~websocket_server_impl() override { stop(); }

  int start(uint16_t port, bool run_in_caller) override {
    if (!initialized_ || started_.exchange(true)) return -1;
    if constexpr (Secure) {
      // Unusable certificate files would fail every handshake; refuse to
      // start instead so that the fault shows at once.
      SSL_CTX* check = create_tls_server_context(certificate_dir_);
      if (!check) {
        commons::log(commons::LOG_ERROR,
                     "[wa] TLS server on port %u not started: no usable certificate in \"%s\"",
                     static_cast<unsigned>(port), certificate_dir_.c_str());
        return -1;
      }
      SSL_CTX_free(check);
    }
    try {
      std::error_code ec;
      asio::ip::tcp::endpoint address(asio::ip::make_address_v4(kLoopbackAddress), port);
      endpoint_.listen(address, ec);
      if (!ec) endpoint_.start_accept(ec);
      if (ec) {
        commons::log(commons::LOG_ERROR, "[wa] websocket server can't listen on %s:%u: %s",
                     kLoopbackAddress, static_cast<unsigned>(port), ec.message().c_str());
        std::error_code ignored;
        if (endpoint_.is_listening()) endpoint_.stop_listening(ignored);
        return -1;
      }
      asio::error_code aec;
      listening_port_ = endpoint_.get_local_endpoint(aec).port();
    } catch (const std::exception& e) {
      commons::log(commons::LOG_ERROR, "[wa] websocket server can't listen on %s:%u: %s",
                   kLoopbackAddress, static_cast<unsigned>(port), e.what());
      return -1;
    }
    if (run_in_caller) {
      run_loop();
    } else {
      thread_ = std::thread([this] { run_loop(); });
    }
    return 0;
  }

  void set_event_handler(net_engine_event_handler* handler) override { handler_ = handler; }

  int send_message(const connection_handle& connection, std::string&& text) override {
    std::error_code ec;
    try {
      connection_ptr con = endpoint_.get_con_from_hdl(connection, ec);
      if (!ec) ec = con->send(text, websocketpp::frame::opcode::text);
    } catch (const std::exception&) {
      ec = websocketpp::error::make_error_code(websocketpp::error::general);
    }
    if (ec) {
      close_connection(connection, websocketpp::close::status::going_away, "");
      return -1;
    }
    return 0;
  }

  int send_video_stream(const connection_handle& connection, const void* data, size_t length,
                        int* count) override {
    if (!data && length > 0) return -1;
    std::error_code ec;
    try {
      connection_ptr con = endpoint_.get_con_from_hdl(connection, ec);
      if (!ec) ec = con->send_counted(data, length, websocketpp::frame::opcode::binary, count);
    } catch (const std::exception&) {
      ec = websocketpp::error::make_error_code(websocketpp::error::general);
    }
    if (ec) {
      close_connection(connection, websocketpp::close::status::going_away, "");
      return -1;
    }
    return 0;
  }

  void set_clear_before_send(const connection_handle& connection, bool on) override {
    std::error_code ec;
    connection_ptr con = endpoint_.get_con_from_hdl(connection, ec);
    if (!ec && con) con->set_clear_before_send(on);
  }

  void stop() override {
    if (!started_ || stopped_.exchange(true)) return;
    endpoint_.stop();
    if (thread_.joinable()) {
      // Stopped from one of its own handlers: the thread ends by itself.
      if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
      else
        thread_.join();
    }
  }

  uint16_t listening_port() const override { return listening_port_; }

 private:
  void run_loop() {
    try {
      endpoint_.run();
    } catch (const std::exception& e) {
      commons::log(commons::LOG_ERROR, "[wa] websocket server loop ended: %s", e.what());
    } catch (...) {
      commons::log(commons::LOG_ERROR, "[wa] websocket server loop ended");
    }
    close_sockets();
  }

  // After the loop has stopped, on its thread: nothing else touches the
  // sockets any more. Pending operations are dropped with the loop.
  void close_sockets() {
    std::error_code ec;
    asio::error_code aec;
    try {
      if (endpoint_.is_listening()) endpoint_.stop_listening(ec);
    } catch (const std::exception&) {
    }
    std::vector<connection_handle> connections;
    {
      std::lock_guard<std::mutex> lock(table_mutex_);
      for (auto& entry : table_) connections.push_back(entry.first);
    }
    for (auto& connection : connections) {
      connection_ptr con = endpoint_.get_con_from_hdl(connection, ec);
      if (!ec && con) con->get_raw_socket().close(aec);
    }
  }

  record_ptr find_record(const connection_handle& connection) {
    std::lock_guard<std::mutex> lock(table_mutex_);
    auto it = table_.find(connection);
    return it == table_.end() ? nullptr : it->second;
  }

  // Removes the record from the table and hands it out, so that only one of
  // two racing closes tells the handler.
  record_ptr take_record(const connection_handle& connection) {
    std::lock_guard<std::mutex> lock(table_mutex_);
    auto it = table_.find(connection);
    if (it == table_.end()) return nullptr;
    record_ptr record = std::move(it->second);
    table_.erase(it);
    return record;
  }

  bool on_validate(connection_handle connection) {
    std::error_code ec;
    connection_ptr con = endpoint_.get_con_from_hdl(connection, ec);
    if (ec || !con) return false;
    // The library gives the Host header's host without its port.
    const std::string& host = con->get_host();
    if (host == kLoopbackAddress || (!loopback_host_name_.empty() && host == loopback_host_name_))
      return true;
    con->set_status(websocketpp::http::status_code::unauthorized);
    return false;
  }

  void on_open(connection_handle connection) {
    record_ptr record;
    {
      std::lock_guard<std::mutex> lock(table_mutex_);
      if (table_.find(connection) == table_.end()) {
        record = std::make_shared<channel_context>();
        record->server_index = server_index_;
        record->connection = connection;
        std::error_code ec;
        connection_ptr con = endpoint_.get_con_from_hdl(connection, ec);
        if (!ec && con) record->origin = con->get_request_header("Origin");
        table_.emplace(connection, record);
      }
    }
    net_engine_event_handler* handler = handler_;
    if (record && handler) handler->on_channel_established(record.get(), false);
  }

  void on_message(connection_handle connection, message_ptr message) {
    if (message->get_opcode() != websocketpp::frame::opcode::text) {
      close_connection(connection, kCloseApplication, "invalid request");
      return;
    }
    record_ptr record = find_record(connection);
    net_engine_event_handler* handler = handler_;
    if (!record || !handler) return;
    std::string reply;
    int result = handler->on_channel_message(record.get(), message->get_payload(), reply);
    if (result != 0) {
      close_connection(connection, kCloseRejectedRequest, "invalid request");
      return;
    }
    if (!reply.empty()) {
      std::error_code ec;
      endpoint_.send(connection, reply, websocketpp::frame::opcode::text, ec);
    }
  }

  void on_close(connection_handle connection) {
    record_ptr record = take_record(connection);
    net_engine_event_handler* handler = handler_;
    if (!record || !handler) return;
    const int32_t state = record->state;
    handler->on_channel_closed(record.get());
    // The page's control connection is gone: its video connections on this
    // server go with it.
    if (state == CHANNEL_STATE_CONTROL) clear_connections();
  }

  void close_connection(const connection_handle& connection, uint16_t code,
                        const std::string& reason) {
    std::error_code ec;
    try {
      connection_ptr con = endpoint_.get_con_from_hdl(connection, ec);
      if (!ec && con) con->close(code, reason, ec);
    } catch (const std::exception&) {
    }
    record_ptr record = take_record(connection);
    net_engine_event_handler* handler = handler_;
    // Only the control connection's end matters to the agent; a video
    // connection's channel notices its failing sends.
    if (record && handler && record->state == CHANNEL_STATE_CONTROL)
      handler->on_channel_closed(record.get());
  }

  void clear_connections() {
    table_type records;
    {
      std::lock_guard<std::mutex> lock(table_mutex_);
      records.swap(table_);
    }
    // Closed outside the table lock: the library takes its own locks.
    for (auto& entry : records) {
      std::error_code ec;
      try {
        connection_ptr con = endpoint_.get_con_from_hdl(entry.first, ec);
        if (!ec && con) con->close(kCloseApplication, "going away", ec);
      } catch (const std::exception&) {
      }
    }
  }

  // A template so that the plain configuration, which has no TLS types,
  // never sees it.
  template <typename C = Config>
  typename C::transport_type::socket_con_type::context_ptr on_tls_init(connection_handle) {
    using context_type =
        typename C::transport_type::socket_con_type::context_ptr::element_type;
    SSL_CTX* ctx = create_tls_server_context(certificate_dir_);
    if (!ctx) return nullptr;  // the handshake fails; the reason is logged
    return std::make_shared<context_type>(ctx);
  }

  // Close codes of the page protocol: 3000 for a request of the wrong kind
  // and for the connections left behind by a closed control connection,
  // 3001 for a text the agent rejected.
  static constexpr uint16_t kCloseApplication = 3000;
  static constexpr uint16_t kCloseRejectedRequest = 3001;

  endpoint_type endpoint_;
  std::atomic<net_engine_event_handler*> handler_{nullptr};
  std::mutex table_mutex_;
  table_type table_;
  const std::string certificate_dir_;
  const std::string loopback_host_name_;
  const int server_index_;
  std::thread thread_;
  bool initialized_ = false;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<uint16_t> listening_port_{0};
};

}  // namespace detail
}  // namespace agent
}  // namespace kovra
