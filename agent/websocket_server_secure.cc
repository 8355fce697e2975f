// The TLS server.
#include <websocketpp/config/asio.hpp>

#include "agent/websocket_server_factory.h"
#include "agent/websocket_server_impl.h"

namespace kovra {
namespace agent {

std::unique_ptr<websocket_server> create_secure_websocket_server(
    int server_index, const std::string& certificate_dir,
    const websocket_server_options& options) {
  using config = detail::extended_config<websocketpp::config::asio_tls>;
  return std::make_unique<detail::websocket_server_impl<config, true>>(
      server_index, certificate_dir, options);
}

}  // namespace agent
}  // namespace kovra
