/*
 * Builds the OpenSSL server context from the certificate directory and caches it. One load yields
 * either a complete context or null after logging the failed step; the usability check runs the
 * same load and discards the result. The cache compares file stamps on each acquire, reloads when
 * they differ and hands out counted references, so a replaced context lives on until its last
 * holder frees it.
 */
#include "agent/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <sys/stat.h>

#include <atomic>
#include <utility>

#include "engine/commons/log.h"

namespace kovra {
namespace agent {

const char kCertificateChainFileName[] = "kovra_cert_chain.pem";
const char kPrivateKeyFileName[] = "kovra_key.pem";

namespace {

// TLS 1.2 suites of the usual browser-compatible order; 3DES and the other
// weak families are excluded.
const char kCipherList[] =
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-DSS-AES128-GCM-SHA256:kEDH+AESGCM:"
    "ECDHE-RSA-AES128-SHA256:ECDHE-ECDSA-AES128-SHA256:ECDHE-RSA-AES128-SHA:"
    "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES256-SHA384:ECDHE-ECDSA-AES256-SHA384:"
    "ECDHE-RSA-AES256-SHA:ECDHE-ECDSA-AES256-SHA:DHE-RSA-AES128-SHA256:"
    "DHE-RSA-AES128-SHA:DHE-DSS-AES128-SHA256:DHE-RSA-AES256-SHA256:"
    "DHE-DSS-AES256-SHA:DHE-RSA-AES256-SHA:AES128-GCM-SHA256:AES256-GCM-SHA384:"
    "AES128-SHA256:AES256-SHA256:AES128-SHA:AES256-SHA:AES:CAMELLIA:"
    "!aNULL:!eNULL:!EXPORT:!DES:!3DES:!RC4:!MD5:!PSK:!aECDH";

// Atomic because loads can overlap: tls_certificate_usable runs one without taking any lock.
std::atomic<unsigned> g_loads{0};

// An encrypted key must not make the agent wait for a pass phrase on a
// terminal nobody watches: refuse it instead.
int refuse_pass_phrase(char*, int, int, void*) { return 0; }

// Takes the newest entry of the calling thread's OpenSSL error queue, then empties the queue so
// that old entries aren't blamed for a later failure. Call it right after the failing step.
std::string last_tls_error() {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

}  // namespace

unsigned tls_server_context_loads() { return g_loads.load(); }

ssl_ctx_st* create_tls_server_context(const std::string& certificate_dir) {
  // Counted before anything can fail, so failed loads are included.
  ++g_loads;
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) {
    commons::log(commons::LOG_ERROR, "[wa] TLS context can't be created: %s",
                 last_tls_error().c_str());
    return nullptr;
  }
  // Older protocols are shut out by option and again by the minimum version below. No maximum is
  // set, so TLS 1.3 stays possible where the library has it.
  SSL_CTX_set_options(ctx, SSL_OP_ALL | SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 |
                               SSL_OP_NO_TLSv1_1 | SSL_OP_SINGLE_DH_USE);
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    commons::log(commons::LOG_ERROR, "[wa] TLS context can't be limited to TLS 1.2: %s",
                 last_tls_error().c_str());
    SSL_CTX_free(ctx);
    return nullptr;
  }
  // Must be in place before the key file is read, since OpenSSL asks for the pass phrase during
  // that read.
  SSL_CTX_set_default_passwd_cb(ctx, refuse_pass_phrase);

  const std::string chain = certificate_dir + "/" + kCertificateChainFileName;
  const std::string key = certificate_dir + "/" + kPrivateKeyFileName;
  if (SSL_CTX_use_certificate_chain_file(ctx, chain.c_str()) != 1) {
    commons::log(commons::LOG_ERROR, "[wa] TLS certificate chain \"%s\" can't be loaded: %s",
                 chain.c_str(), last_tls_error().c_str());
    SSL_CTX_free(ctx);
    return nullptr;
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    commons::log(commons::LOG_ERROR, "[wa] TLS private key \"%s\" can't be loaded: %s",
                 key.c_str(), last_tls_error().c_str());
    SSL_CTX_free(ctx);
    return nullptr;
  }
  // Each file can load well by itself and still not belong to the other, for example when only one
  // of them was renewed.
  if (SSL_CTX_check_private_key(ctx) != 1) {
    commons::log(commons::LOG_ERROR,
                 "[wa] TLS private key \"%s\" doesn't match the certificate: %s", key.c_str(),
                 last_tls_error().c_str());
    SSL_CTX_free(ctx);
    return nullptr;
  }
  // Governs TLS 1.2 suites only; OpenSSL configures those of TLS 1.3 separately.
  SSL_CTX_set_cipher_list(ctx, kCipherList);
  ERR_clear_error();
  return ctx;
}

bool tls_certificate_usable(const std::string& certificate_dir) {
  ssl_ctx_st* ctx = create_tls_server_context(certificate_dir);
  if (!ctx) return false;
  SSL_CTX_free(ctx);
  return true;
}

std::string unusable_certificate_text(const std::string& certificate_dir) {
  return "no usable TLS certificate in \"" + certificate_dir + "\" (" + kCertificateChainFileName +
         ", " + kPrivateKeyFileName + "): the servers are not started; scripts/gen-cert DIR makes one";
}

tls_server_context_cache::tls_server_context_cache(std::string certificate_dir)
    : certificate_dir_(std::move(certificate_dir)) {}

tls_server_context_cache::~tls_server_context_cache() {
  if (context_) SSL_CTX_free(context_);
}

// A file that can't be examined gives the default stamp. Two of these compare equal, so a missing
// file counts as unchanged until it appears.
tls_server_context_cache::stamp tls_server_context_cache::stamp_of(const std::string& path) {
  stamp s;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return s;
  s.present = true;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = st.st_size;
#if defined(_WIN32)
  // The C run time of Windows keeps whole seconds.
  s.mtime_ns = static_cast<long long>(st.st_mtime) * 1000000000LL;
#else
  // Joined into one number: 5 s and 20 ns give 5000000020, which tells apart writes within the
  // same second.
  s.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
#endif
  return s;
}

ssl_ctx_st* tls_server_context_cache::acquire() {
  // Stamps are taken before the files are read. If a file is replaced in between, the stored stamp
  // is the older one and the next acquire reloads; a stamp taken afterwards could hide the change.
  const stamp chain = stamp_of(certificate_dir_ + "/" + kCertificateChainFileName);
  const stamp key = stamp_of(certificate_dir_ + "/" + kPrivateKeyFileName);
  std::lock_guard<std::mutex> lock(mutex_);
  // With both files missing, the fresh stamps equal the initial ones, so loaded_ is what triggers
  // the first attempt.
  if (!loaded_ || !(chain == chain_stamp_) || !(key == key_stamp_)) {
    if (context_) SSL_CTX_free(context_);
    context_ = create_tls_server_context(certificate_dir_);
    chain_stamp_ = chain;
    key_stamp_ = key;
    loaded_ = true;
  }
  if (!context_) return nullptr;
  // Counted while the lock is held; otherwise a reload on another thread could free the context
  // first.
  SSL_CTX_up_ref(context_);
  return context_;
}

}  // namespace agent
}  // namespace kovra
