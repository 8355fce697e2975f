// The plain server, instantiated apart from the TLS one so the two heavy
// instantiations build in parallel.
#include <websocketpp/config/asio_no_tls.hpp>

#include "agent/websocket_server_factory.h"
#include "agent/websocket_server_impl.h"

namespace kovra {
namespace agent {

std::unique_ptr<websocket_server> create_unsecure_websocket_server(
    int server_index, const websocket_server_options& options) {
  using config = detail::extended_config<websocketpp::config::asio>;
  return std::make_unique<detail::websocket_server_impl<config, false>>(server_index, "", options);
}

}  // namespace agent
}  // namespace kovra
