// A page stand-in built on the WebSocket library's client. Its loop runs only
// inside the wait calls, on the test thread, so a test can also leave the
// socket unread to play a page that falls behind.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <websocketpp/client.hpp>

namespace kovra {
namespace agent_test {

struct received_message {
  bool binary;
  std::string payload;
};

template <typename Config>
class websocket_test_client {
 public:
  using client_type = websocketpp::client<Config>;
  using connection_ptr = typename client_type::connection_ptr;
  using message_ptr = typename client_type::message_ptr;

  websocket_test_client() {
    client_.clear_access_channels(websocketpp::log::alevel::all);
    client_.clear_error_channels(websocketpp::log::elevel::all);
    client_.init_asio();
    client_.start_perpetual();
    client_.set_open_handler([this](websocketpp::connection_hdl) { opened_ = true; });
    client_.set_fail_handler([this](websocketpp::connection_hdl) {
      failed_ = true;
      closed_ = true;
    });
    client_.set_close_handler([this](websocketpp::connection_hdl hdl) {
      closed_ = true;
      std::error_code ec;
      connection_ptr con = client_.get_con_from_hdl(hdl, ec);
      if (con) {
        close_code_ = con->get_remote_close_code();
        close_reason_ = con->get_remote_close_reason();
      }
    });
    client_.set_message_handler([this](websocketpp::connection_hdl, message_ptr msg) {
      messages_.push_back({msg->get_opcode() == websocketpp::frame::opcode::binary,
                           msg->get_payload()});
    });
  }

  ~websocket_test_client() {
    client_.stop_perpetual();
    client_.stop();
  }

  client_type& client() { return client_; }

  // Connects and waits for the upgrade; a non-empty origin is sent as the
  // handshake's Origin header, as a browser does.
  bool connect(const std::string& uri, const std::string& origin = std::string()) {
    std::error_code ec;
    connection_ = client_.get_connection(uri, ec);
    if (ec) return false;
    if (!origin.empty()) connection_->append_header("Origin", origin);
    client_.connect(connection_);
    return wait([this] { return opened_ || closed_; }) && opened_;
  }

  // Runs the loop until done() or timeout; true when done() held.
  bool wait(const std::function<bool()>& done, int timeout_ms = 5000) {
    auto& io = client_.get_io_service();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (io.stopped()) io.restart();
      io.run_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  bool send_text(const std::string& text) {
    std::error_code ec;
    client_.send(connection_, text, websocketpp::frame::opcode::text, ec);
    return !ec;
  }
  bool send_binary(const std::string& data) {
    std::error_code ec;
    client_.send(connection_, data, websocketpp::frame::opcode::binary, ec);
    return !ec;
  }
  void close() {
    std::error_code ec;
    client_.close(connection_, websocketpp::close::status::normal, "bye", ec);
  }

  bool wait_for_messages(size_t n, int timeout_ms = 5000) {
    return wait([&] { return messages_.size() >= n; }, timeout_ms);
  }
  bool wait_closed(int timeout_ms = 5000) {
    return wait([&] { return closed_; }, timeout_ms);
  }

  const std::vector<received_message>& messages() const { return messages_; }
  void clear_messages() { messages_.clear(); }
  bool opened() const { return opened_; }
  bool closed() const { return closed_; }
  bool failed() const { return failed_; }
  int close_code() const { return close_code_; }
  // The HTTP status of the handshake's answer (101 when it was taken).
  int response_code() const {
    return connection_ ? static_cast<int>(connection_->get_response_code()) : 0;
  }
  const std::string& close_reason() const { return close_reason_; }

 private:
  client_type client_;
  connection_ptr connection_;
  std::vector<received_message> messages_;
  bool opened_ = false;
  bool closed_ = false;
  bool failed_ = false;
  int close_code_ = -1;
  std::string close_reason_;
};

}  // namespace agent_test
}  // namespace kovra
