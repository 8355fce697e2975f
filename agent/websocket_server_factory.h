// Factories of the two server kinds. The implementation (one class template
// over the plain and the TLS transport of the WebSocket library) stays out of
// this header so that the library's heavy headers reach no other file.
#pragma once

#include <memory>
#include <string>

#include "agent/websocket_server.h"
#include "agent/websocket_server_options.h"

namespace kovra {
namespace agent {

std::unique_ptr<websocket_server> create_unsecure_websocket_server(
    int server_index, const websocket_server_options& options);

// The certificate chain and key are read from certificate_dir followed by
// "/kovra_cert_chain.pem" and "/kovra_key.pem".
std::unique_ptr<websocket_server> create_secure_websocket_server(
    int server_index, const std::string& certificate_dir,
    const websocket_server_options& options);

}  // namespace agent
}  // namespace kovra
