// The TLS context of the agent's secure server: TLS 1.2 or later, the
// certificate chain and key from the certificate directory.
#pragma once

#include <sys/types.h>

#include <mutex>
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
// True when the directory's chain and key make a server context (read once
// here; the reason of a failure is logged).
bool tls_certificate_usable(const std::string& certificate_dir);
// What a program tells its user when they don't: the folder, both files'
// names and how to make them.
std::string unusable_certificate_text(const std::string& certificate_dir);
// How many times create_tls_server_context has read the files in this
// process (for tests and diagnostics).
unsigned tls_server_context_loads();

// The server's context, read from the certificate directory on first use
// and again only when one of the two files changes (another inode, size or
// modification time); a failed read is not retried for the same files, so
// a page retrying while the files are unusable (or descriptors run out)
// costs no reload and no log lines. Thread-safe.
class tls_server_context_cache {
 public:
  explicit tls_server_context_cache(std::string certificate_dir);
  ~tls_server_context_cache();
  tls_server_context_cache(const tls_server_context_cache&) = delete;
  tls_server_context_cache& operator=(const tls_server_context_cache&) = delete;

  // A reference to the current context (the caller frees it with
  // SSL_CTX_free), or null when the files can't be used.
  ssl_ctx_st* acquire();

 private:
  struct stamp {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long mtime_ns = 0;
    bool operator==(const stamp& o) const {
      return present == o.present && device == o.device && inode == o.inode && size == o.size &&
             mtime_ns == o.mtime_ns;
    }
  };
  static stamp stamp_of(const std::string& path);

  const std::string certificate_dir_;
  std::mutex mutex_;
  bool loaded_ = false;
  stamp chain_stamp_;
  stamp key_stamp_;
  ssl_ctx_st* context_ = nullptr;
};

}  // namespace agent
}  // namespace kovra
