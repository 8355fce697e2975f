// The TLS context of the agent's secure server: TLS 1.2 or later, the
// certificate chain and key from the certificate directory.
#pragma once

#include <string>

struct ssl_ctx_st;

namespace kovra {
namespace agent {

extern const char kCertificateChainFileName[];  // "kovra_cert_chain.pem"
extern const char kPrivateKeyFileName[];         // "kovra_key.pem"

// A new server context (the caller owns it and frees it with SSL_CTX_free),
// or null when the certificate chain or the key can't be loaded or don't
// match; the reason is logged.
ssl_ctx_st* create_tls_server_context(const std::string& certificate_dir);

}  // namespace agent
}  // namespace kovra
