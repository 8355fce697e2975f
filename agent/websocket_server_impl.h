// The local WebSocket server over one configuration of the WebSocket
// library (plain or TLS). Heavy: included only by the two source files that
// instantiate it; everything else reaches servers through websocket_server
// and the factories.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <websocketpp/server.hpp>

#include "agent/net_engine_event_handler.h"
#include "agent/page_error_log.h"
#include "agent/tls_context.h"
#include "agent/websocket_connection_extension.h"
#include "agent/websocket_server.h"
#include "agent/websocket_server_options.h"
#include "engine/commons/clock.h"
#include "engine/commons/log.h"

namespace kovra {
namespace agent {
namespace detail {

// The library's configuration Base with the extended connection.
template <typename Base>
struct extended_config : Base {
  typedef extended_config<Base> type;
  // A page that goes away without a closing handshake is a normal close.
  typedef page_error_log<typename Base::concurrency_type, websocketpp::log::elevel> elog_type;
  struct transport_config : Base::transport_config {
    typedef page_error_log<typename Base::concurrency_type, websocketpp::log::elevel> elog_type;
    // A closed connection keeps its slot (and descriptor) until its socket
    // shutdown ends; a TLS peer that never answers the shutdown would hold
    // it for the library's 5 s.
    static const long timeout_socket_shutdown = 1000;
  };
  typedef extended_transport_endpoint<transport_config, extended_config<Base>> transport_type;
};

constexpr char kLoopbackAddress[] = "127.0.0.1";

template <typename Config, bool Secure>
class websocket_server_impl final : public websocket_server {
  using endpoint_type = websocketpp::server<Config>;
  using connection_ptr = typename endpoint_type::connection_ptr;
  using message_ptr = typename endpoint_type::message_ptr;
  using record_ptr = std::shared_ptr<channel_context>;
  // The record and what the idle check needs of the connection.
  struct table_entry {
    record_ptr record;
    uint64_t opened_ms = 0;
    bool spoke = false;  // at least one message received
  };
  using table_type = std::map<connection_handle, table_entry, std::owner_less<connection_handle>>;
  using handle_set = std::set<connection_handle, std::owner_less<connection_handle>>;

 public:
  websocket_server_impl(int server_index, std::string certificate_dir,
                        const websocket_server_options& options)
      : certificate_dir_(std::move(certificate_dir)),
        loopback_host_name_(options.loopback_host_name),
        options_(options),
        server_index_(server_index) {
    try {
      // The library writes a line per connection and handshake by default;
      // a flood of connections would turn that into a flood of output.
      endpoint_.clear_access_channels(websocketpp::log::alevel::all);
      if (options_.access_log) {
        endpoint_.set_access_channels(websocketpp::log::alevel::all);
        endpoint_.clear_access_channels(websocketpp::log::alevel::frame_header |
                                        websocketpp::log::alevel::frame_payload);
      }
      endpoint_.clear_error_channels(websocketpp::log::elevel::all);
      endpoint_.set_error_channels(websocketpp::log::elevel::rerror |
                                   websocketpp::log::elevel::fatal);
      endpoint_.set_max_message_size(options_.max_message_size);
      endpoint_.init_asio();
      endpoint_.set_reuse_addr(true);
      idle_timer_ = std::make_unique<asio::steady_timer>(endpoint_.get_io_service());
      accept_timer_ = std::make_unique<asio::steady_timer>(endpoint_.get_io_service());
      using std::placeholders::_1;
      using std::placeholders::_2;
      endpoint_.set_open_handler(std::bind(&websocket_server_impl::on_open, this, _1));
      endpoint_.set_close_handler(std::bind(&websocket_server_impl::on_close, this, _1));
      endpoint_.set_validate_handler(std::bind(&websocket_server_impl::on_validate, this, _1));
      endpoint_.set_fail_handler(std::bind(&websocket_server_impl::on_fail, this, _1));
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
      SSL_CTX* check = tls_context_.acquire();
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
      if (ec) {
        commons::log(commons::LOG_ERROR, "[wa] websocket server can't listen on %s:%u: %s",
                     kLoopbackAddress, static_cast<unsigned>(port), ec.message().c_str());
        std::error_code ignored;
        if (endpoint_.is_listening()) endpoint_.stop_listening(ignored);
        return -1;
      }
      asio::error_code aec;
      listening_port_ = endpoint_.get_local_endpoint(aec).port();
      // Accepting and the idle check start with the loop.
      asio::post(endpoint_.get_io_service(), [this] {
        accept_next();
        schedule_idle_check();
      });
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
    struct copy_writer final : video_message_writer {
      copy_writer(const void* data, size_t length) : data(data), length(length) {}
      void write(uint8_t* dst) const override {
        if (length > 0) std::memcpy(dst, data, length);
      }
      const void* data;
      size_t length;
    };
    copied_video_bytes_.fetch_add(length, std::memory_order_relaxed);
    return send_video_stream(connection, length, copy_writer(data, length), count);
  }

  int send_video_stream(const connection_handle& connection, size_t length,
                        const video_message_writer& writer, int* count) override {
    std::error_code ec;
    try {
      connection_ptr con = endpoint_.get_con_from_hdl(connection, ec);
      if (!ec) ec = con->send_counted(length, writer, websocketpp::frame::opcode::binary, count);
    } catch (const std::exception&) {
      ec = websocketpp::error::make_error_code(websocketpp::error::general);
    }
    if (ec) {
      close_connection(connection, websocketpp::close::status::going_away, "");
      return -1;
    }
    return 0;
  }

  uint64_t copied_video_bytes() const override {
    return copied_video_bytes_.load(std::memory_order_relaxed);
  }

  void set_clear_before_send(const connection_handle& connection, bool on) override {
    std::error_code ec;
    connection_ptr con = endpoint_.get_con_from_hdl(connection, ec);
    if (ec || !con) return;
    con->set_clear_before_send(on);
    if (!on) return;
    // A video connection. Its stale frames can only be dropped while they
    // wait in our queue: with the kernel's own sizing the socket would take
    // megabytes (seconds of frames to a page that reads slowly) before the
    // writer ever waited, and the page would be shown old frames. A small
    // send buffer keeps the writer busy, so the frames wait where the
    // trimming sees them.
    asio::error_code aec;
    con->get_raw_socket().set_option(asio::socket_base::send_buffer_size(kVideoSendBufferBytes), aec);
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

  void close_all_connections() override {
    if (!started_ || stopped_) return;
    closing_.store(true);
    asio::post(endpoint_.get_io_service(), [this] {
      std::error_code ec;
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
        try {
          connection_ptr con = endpoint_.get_con_from_hdl(connection, ec);
          if (!ec && con) con->close(websocketpp::close::status::going_away, "going away", ec);
        } catch (const std::exception&) {
        }
      }
    });
  }

  size_t open_connections() const override {
    std::lock_guard<std::mutex> lock(table_mutex_);
    return table_.size() + handshakes_.size();
  }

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
    return it == table_.end() ? nullptr : it->second.record;
  }

  // Removes the record from the table and hands it out, so that only one of
  // two racing closes tells the handler.
  record_ptr take_record(const connection_handle& connection) {
    std::lock_guard<std::mutex> lock(table_mutex_);
    auto it = table_.find(connection);
    if (it == table_.end()) return nullptr;
    record_ptr record = std::move(it->second.record);
    table_.erase(it);
    return record;
  }

  // Our own accept loop in place of the library's, which starts the next
  // accept at once after a failure: out of descriptors (EMFILE), the pending
  // connection stays queued, so that would spin a core and log a line per
  // turn. A failure pauses accepting for a moment and is logged once per
  // run of failures; the open connections are served meanwhile.
  void accept_next() {
    if (closing_ || !endpoint_.is_listening()) return;
    connection_ptr con;
    std::error_code ec;
    try {
      con = endpoint_.get_connection();
      if (con) {
        endpoint_.async_accept(
            std::static_pointer_cast<typename endpoint_type::transport_con_type>(con),
            [this, con](const std::error_code& result) { on_accept(con, result); }, ec);
      } else {
        ec = websocketpp::error::make_error_code(websocketpp::error::con_creation_failed);
      }
    } catch (const std::exception&) {
      ec = websocketpp::error::make_error_code(websocketpp::error::general);
    }
    if (ec) {
      if (con) con->terminate(std::error_code());
      if (ec == websocketpp::error::async_accept_not_listening) return;
      accept_failed(ec);
    }
  }

  void on_accept(const connection_ptr& con, const std::error_code& ec) {
    if (!ec) {
      if (accept_failures_ > 0) {
        commons::log(commons::LOG_INFO, "[wa] port %u accepts again after %u failed accepts",
                     static_cast<unsigned>(listening_port_.load()), accept_failures_);
        accept_failures_ = 0;
      }
      con->start();
      accept_next();
      return;
    }
    con->terminate(ec);
    if (ec == websocketpp::error::operation_canceled) return;  // no longer listening
    accept_failed(ec);
  }

  void accept_failed(const std::error_code& ec) {
    if (accept_failures_++ == 0) {
      commons::log(commons::LOG_ERROR,
                   "[wa] accept on port %u failed: %s; retrying every %u ms, "
                   "open connections are still served",
                   static_cast<unsigned>(listening_port_.load()), ec.message().c_str(),
                   options_.accept_retry_delay_ms);
    }
    accept_timer_->expires_after(std::chrono::milliseconds(options_.accept_retry_delay_ms));
    accept_timer_->async_wait([this](const asio::error_code& wait_ec) {
      if (!wait_ec) accept_next();
    });
  }

  void schedule_idle_check() {
    if (options_.idle_timeout_ms == 0) return;
    idle_timer_->expires_after(std::chrono::milliseconds(options_.idle_check_interval_ms));
    idle_timer_->async_wait([this](const asio::error_code& ec) {
      if (ec) return;
      close_idle_connections();
      schedule_idle_check();
    });
  }

  // Connections that have sent nothing since their handshake hold a slot and
  // a descriptor for nothing; pages send their first command at once.
  void close_idle_connections() {
    const uint64_t now = commons::steady_ms();
    std::vector<connection_handle> idle;
    {
      std::lock_guard<std::mutex> lock(table_mutex_);
      for (auto& entry : table_) {
        if (!entry.second.spoke && now - entry.second.opened_ms >= options_.idle_timeout_ms)
          idle.push_back(entry.first);
      }
    }
    for (auto& connection : idle) close_connection(connection, kCloseIdle, "idle");
  }

  bool on_validate(connection_handle connection) {
    std::error_code ec;
    connection_ptr con = endpoint_.get_con_from_hdl(connection, ec);
    if (ec || !con) return false;
    // The library gives the Host header's host without its port.
    const std::string& host = con->get_host();
    if (host != kLoopbackAddress && (loopback_host_name_.empty() || host != loopback_host_name_)) {
      con->set_status(websocketpp::http::status_code::unauthorized);
      return false;
    }
    // A browser always names the page; a local program sends no Origin.
    const auto& headers = con->get_request().get_headers();
    const auto origin = headers.find("Origin");
    if (origin != headers.end() &&
        !(options_.allowed_origins && options_.allowed_origins->allows(origin->second))) {
      con->set_status(websocketpp::http::status_code::forbidden);
      log_refused_origin(origin->second);
      return false;
    }
    std::lock_guard<std::mutex> lock(table_mutex_);
    if (closing_ || table_.size() + handshakes_.size() >= options_.max_connections) {
      con->set_status(websocketpp::http::status_code::service_unavailable);
      if (!full_logged_ && !closing_) {
        full_logged_ = true;
        commons::log(commons::LOG_WARN,
                     "[wa] port %u holds %zu connections, the most it takes; "
                     "further handshakes are refused (503)",
                     static_cast<unsigned>(listening_port_.load()), options_.max_connections);
      }
      return false;
    }
    handshakes_.insert(connection);
    return true;
  }

  // Once per origin (up to a bound), so that the user can see which page
  // tried and allow it, while a page that keeps trying can't fill the log.
  void log_refused_origin(const std::string& origin) {
    std::lock_guard<std::mutex> lock(table_mutex_);
    if (refused_origins_.size() >= kRefusedOriginsLogged || !refused_origins_.insert(origin).second)
      return;
    commons::log(commons::LOG_WARN,
                 "[wa] page of origin \"%s\" refused (403): not in %s nor given with "
                 "--allow-origin",
                 printable_text(origin).c_str(), kAllowedOriginsFileName);
  }

  // A validated handshake that failed before the connection opened.
  void on_fail(connection_handle connection) {
    std::lock_guard<std::mutex> lock(table_mutex_);
    handshakes_.erase(connection);
  }

  void on_open(connection_handle connection) {
    record_ptr record;
    {
      std::lock_guard<std::mutex> lock(table_mutex_);
      handshakes_.erase(connection);
      if (table_.find(connection) == table_.end()) {
        record = std::make_shared<channel_context>();
        record->server_index = server_index_;
        record->connection = connection;
        std::error_code ec;
        connection_ptr con = endpoint_.get_con_from_hdl(connection, ec);
        if (!ec && con) {
          const auto& headers = con->get_request().get_headers();
          const auto origin = headers.find("Origin");
          record->has_origin = origin != headers.end();
          if (record->has_origin) record->origin = origin->second;
        }
        table_entry entry;
        entry.record = record;
        entry.opened_ms = commons::steady_ms();
        table_.emplace(connection, std::move(entry));
      }
    }
    net_engine_event_handler* handler = handler_;
    if (record && handler) handler->on_channel_established(record.get(), false);
    // Its handshake was under way when the program began to end.
    if (record && closing_)
      close_connection(connection, websocketpp::close::status::going_away, "going away");
  }

  void on_message(connection_handle connection, message_ptr message) {
    if (message->get_opcode() != websocketpp::frame::opcode::text) {
      close_connection(connection, kCloseApplication, "invalid request");
      return;
    }
    record_ptr record;
    {
      std::lock_guard<std::mutex> lock(table_mutex_);
      auto it = table_.find(connection);
      if (it != table_.end()) {
        it->second.spoke = true;
        record = it->second.record;
      }
    }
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
    {
      std::lock_guard<std::mutex> lock(table_mutex_);
      if (table_.size() + handshakes_.size() < options_.max_connections) full_logged_ = false;
    }
    net_engine_event_handler* handler = handler_;
    if (!record || !handler) return;
    const int32_t state = record->state;
    handler->on_channel_closed(record.get());
    // The page's control connection is gone: its video connections on this
    // server go with it (unless all are being closed as the program ends).
    if (state == CHANNEL_STATE_CONTROL && !closing_) clear_connections();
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
    // The record is gone, so the close handler that follows will not tell
    // the agent: tell it now. A video connection closed here (a send that
    // failed as the page was closing it) would otherwise keep its channel,
    // and its renderer would never learn that the view is gone. This may
    // run on a render thread (a failed send): closing a video channel
    // takes only the agent's channels lock, which a render pass may take.
    if (record && handler &&
        (record->state == CHANNEL_STATE_CONTROL || record->state == CHANNEL_STATE_VIDEO))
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
    // One context for every connection, read at start and again only when
    // the files change; each connection holds a reference of its own.
    SSL_CTX* ctx = tls_context_.acquire();
    if (!ctx) return nullptr;  // the handshake fails; the reason was logged once
    return std::make_shared<context_type>(ctx);
  }

  // Close codes of the page protocol: 3000 for a request of the wrong kind
  // and for the connections left behind by a closed control connection,
  // 3001 for a text the agent rejected.
  static constexpr uint16_t kCloseApplication = 3000;
  static constexpr uint16_t kCloseRejectedRequest = 3001;
  // A connection that never sent a message within the idle time-out.
  static constexpr uint16_t kCloseIdle = websocketpp::close::status::policy_violation;
  static constexpr size_t kRefusedOriginsLogged = 32;
  // Asked of the kernel for a video connection's socket (Linux doubles it
  // for its bookkeeping): about one 640x480 frame; a larger frame is written
  // in several rounds, which on loopback costs nothing measurable.
  static constexpr int kVideoSendBufferBytes = 128 * 1024;

  endpoint_type endpoint_;
  // Declared after the endpoint: they go before its io_service.
  std::unique_ptr<asio::steady_timer> idle_timer_;
  std::unique_ptr<asio::steady_timer> accept_timer_;
  std::atomic<net_engine_event_handler*> handler_{nullptr};
  mutable std::mutex table_mutex_;
  table_type table_;
  // Handshakes validated but not yet open; they count against the bound.
  handle_set handshakes_;
  std::set<std::string> refused_origins_;
  bool full_logged_ = false;
  // Loop thread only.
  unsigned accept_failures_ = 0;
  std::atomic<bool> closing_{false};
  std::atomic<uint64_t> copied_video_bytes_{0};
  const std::string certificate_dir_;
  tls_server_context_cache tls_context_{certificate_dir_};
  const std::string loopback_host_name_;
  const websocket_server_options options_;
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
