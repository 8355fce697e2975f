// The TLS server with a throwaway self-signed certificate for 127.0.0.1,
// checked with the WebSocket library's TLS client and with the openssl
// command line client.
#include <openssl/ssl.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <websocketpp/config/asio_client.hpp>

#include "agent/tls_context.h"
#include "agent/websocket_server.h"
#include "agent/websocket_server_manager.h"
#include "tests/agent/websocket_test_client.h"
#include "tests/fakes/recording_channel_event_handler.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace agent {
namespace {

namespace fs = std::filesystem;
using fakes::channel_event;
using tls_client = agent_test::websocket_test_client<websocketpp::config::asio_tls_client>;

std::string websocket_tls_server_run_command(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

class TlsServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/kovra_tls_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    const std::string cert = dir_ + "/" + kCertificateChainFileName;
    const std::string key = dir_ + "/" + kPrivateKeyFileName;
    // An EC key: quick to make, and the suites for it are in the list.
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " + key +
        " -out " + cert + " >/dev/null 2>&1 && openssl genpkey -algorithm EC -pkeyopt"
        " ec_paramgen_curve:prime256v1 -out " + dir_ + "/other_key.pem >/dev/null 2>&1";
    ASSERT_EQ(0, std::system(make.c_str()));
    ASSERT_EQ(0, chmod(key.c_str(), 0600));
    ASSERT_EQ(0, chmod((dir_ + "/other_key.pem").c_str(), 0600));
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void SetUp() override {
    handler_.set_message_rule([](channel_context*, const std::string& text, std::string& reply) {
      reply = "echo:" + text;
      return 0;
    });
    manager_.set_event_handler(&handler_);
  }

  uint16_t start() {
    if (manager_.start_secure(0, dir_, false) != 0) return 0;
    return manager_.get_server(0)->listening_port();
  }

  static std::string cert_path() { return dir_ + "/" + kCertificateChainFileName; }

  static std::string dir_;
  fakes::recording_channel_event_handler handler_;
  websocket_server_manager manager_;
};

std::string TlsServerTest::dir_;

TEST_F(TlsServerTest, TlsClientExchangesTextAndBinary) {
  const uint16_t port = start();
  ASSERT_NE(0, port);
  tls_client page;
  const std::string ca = cert_path();
  page.client().set_tls_init_handler([ca](websocketpp::connection_hdl) {
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    ctx->set_verify_mode(asio::ssl::verify_peer);
    ctx->load_verify_file(ca);
    return ctx;
  });
  ASSERT_TRUE(page.connect("wss://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_TRUE(handler_.wait_for_count(channel_event::established, 1));
  ASSERT_TRUE(page.send_text("hello"));
  ASSERT_TRUE(page.wait_for_messages(1));
  EXPECT_EQ("echo:hello", page.messages()[0].payload);

  const std::string frame("\x00\x01\xff\x7f", 4);
  connection_handle hdl = handler_.nth(channel_event::established, 0).connection;
  EXPECT_EQ(0, manager_.get_server(0)->send_video_stream(hdl, frame.data(), frame.size(), nullptr));
  ASSERT_TRUE(page.wait_for_messages(2));
  EXPECT_TRUE(page.messages()[1].binary);
  EXPECT_EQ(frame, page.messages()[1].payload);
}

struct protocol_case {
  const char* name;
  const char* options;
  bool accepted;
  const char* protocol;
};

class TlsProtocolTest : public TlsServerTest,
                        public ::testing::WithParamInterface<protocol_case> {};

// The client is allowed everything (security level 0; this openssl then
// speaks TLS 1.0 and 1.1), so a refusal is the server's. 3DES can't be
// offered by this client at all; the context test covers it.
TEST_P(TlsProtocolTest, OpensslClientNegotiatesOnlyModernProtocols) {
  const protocol_case& c = GetParam();
  const uint16_t port = start();
  ASSERT_NE(0, port);
  const std::string output = websocket_tls_server_run_command(
      "timeout 10 openssl s_client -brief -connect 127.0.0.1:" + std::to_string(port) + " " +
      c.options + " < /dev/null 2>&1");
  const bool established = output.find("CONNECTION ESTABLISHED") != std::string::npos;
  EXPECT_EQ(c.accepted, established) << output;
  if (c.accepted) {
    EXPECT_NE(std::string::npos, output.find(std::string("Protocol version: ") + c.protocol))
        << output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, TlsProtocolTest,
    ::testing::Values(
        protocol_case{"Tls13", "-tls1_3", true, "TLSv1.3"},
        protocol_case{"Tls12", "-tls1_2 -cipher 'DEFAULT:@SECLEVEL=0'", true, "TLSv1.2"},
        protocol_case{"Tls12Gcm", "-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256", true,
                      "TLSv1.2"},
        protocol_case{"Tls11", "-tls1_1 -cipher 'DEFAULT:@SECLEVEL=0'", false, ""},
        protocol_case{"Tls10", "-tls1 -cipher 'DEFAULT:@SECLEVEL=0'", false, ""}),
    [](const ::testing::TestParamInfo<protocol_case>& info) { return info.param.name; });

// The certificate files are read once at start, not for every handshake:
// with descriptors exhausted a reload per connection would fail and log
// for each retry of the page.
TEST_F(TlsServerTest, CertificateFilesAreReadOnceForManyHandshakes) {
  const unsigned before = tls_server_context_loads();
  const uint16_t port = start();
  ASSERT_NE(0, port);
  for (int i = 0; i < 3; ++i) {
    tls_client page;
    const std::string ca = cert_path();
    page.client().set_tls_init_handler([ca](websocketpp::connection_hdl) {
      auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
      ctx->set_verify_mode(asio::ssl::verify_peer);
      ctx->load_verify_file(ca);
      return ctx;
    });
    ASSERT_TRUE(page.connect("wss://127.0.0.1:" + std::to_string(port) + "/")) << i;
    ASSERT_TRUE(handler_.wait_for_count(channel_event::established, i + 1)) << i;
    // A renewed certificate (a new modification time) is read once more.
    if (i == 1) {
      struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
      ASSERT_EQ(0, utimensat(AT_FDCWD, cert_path().c_str(), times, 0));
    }
  }
  EXPECT_EQ(tls_server_context_loads() - before, 2u);
}

// Unusable files are tried once; retries with the same files cost nothing.
TEST_F(TlsServerTest, UnusableFilesAreNotReadAgainUntilTheyChange) {
  char tmpl[] = "/tmp/kovra_tls_empty_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  tls_server_context_cache cache(tmpl);
  const unsigned before = tls_server_context_loads();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(nullptr, cache.acquire());
  EXPECT_EQ(tls_server_context_loads() - before, 1u);
  fs::copy_file(cert_path(), std::string(tmpl) + "/" + kCertificateChainFileName);
  fs::copy_file(dir_ + "/" + kPrivateKeyFileName, std::string(tmpl) + "/" + kPrivateKeyFileName);
  SSL_CTX* ctx = cache.acquire();
  ASSERT_NE(nullptr, ctx);
  SSL_CTX_free(ctx);
  EXPECT_EQ(tls_server_context_loads() - before, 2u);
  std::error_code ec;
  fs::remove_all(tmpl, ec);
}

TEST_F(TlsServerTest, HostCheckHoldsOverTls) {
  const uint16_t port = start();
  ASSERT_NE(0, port);
  // The server answers the refused handshake and closes, which ends the client.
  const std::string output = websocket_tls_server_run_command(
      "printf 'GET / HTTP/1.1\\r\\nHost: localhost:" + std::to_string(port) +
      "\\r\\nUpgrade: websocket\\r\\nConnection: Upgrade\\r\\nSec-WebSocket-Key: "
      "dGhlIHNhbXBsZSBub25jZQ==\\r\\nSec-WebSocket-Version: 13\\r\\n\\r\\n' | timeout 10 "
      "openssl s_client -quiet -connect 127.0.0.1:" + std::to_string(port) + " 2>/dev/null");
  EXPECT_EQ(0u, output.find("HTTP/1.1 401")) << output;
  EXPECT_EQ(0u, handler_.count(channel_event::established));
}

TEST_F(TlsServerTest, ContextAllowsTls12AndLaterWithout3Des) {
  SSL_CTX* ctx = create_tls_server_context(dir_);
  ASSERT_NE(nullptr, ctx);
  EXPECT_EQ(TLS1_2_VERSION, SSL_CTX_get_min_proto_version(ctx));
  STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(ctx);
  ASSERT_NE(nullptr, ciphers);
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
    const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
    EXPECT_NE(NID_des_ede3_cbc, SSL_CIPHER_get_cipher_nid(cipher)) << SSL_CIPHER_get_name(cipher);
  }
  SSL_CTX_free(ctx);
}

struct start_failure_case {
  const char* name;
  bool with_cert;
  const char* key_source;  // file copied in as the key, or null for none
  const char* logged;      // fragment of the line naming the cause
};

class TlsStartFailureTest : public TlsServerTest,
                            public ::testing::WithParamInterface<start_failure_case> {};

TEST_P(TlsStartFailureTest, UnusableCertificateFilesFailTheStart) {
  const start_failure_case& c = GetParam();
  const std::string case_dir = dir_ + "/" + c.name;
  fs::create_directory(case_dir);
  if (c.with_cert) fs::copy_file(cert_path(), case_dir + "/" + kCertificateChainFileName);
  const std::string key = case_dir + "/" + kPrivateKeyFileName;
  if (c.key_source) {
    if (std::string(c.key_source) == "garbage") {
      FILE* f = fopen(key.c_str(), "w");
      ASSERT_NE(nullptr, f);
      fputs("-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n", f);
      fclose(f);
    } else {
      fs::copy_file(dir_ + "/" + c.key_source, key);
    }
  }

  fakes::scoped_log_recorder log;
  EXPECT_EQ(-1, manager_.start_secure(0, case_dir, false));
  EXPECT_EQ(0u, manager_.server_count());
  EXPECT_EQ(1u, log->count_containing(c.logged, commons::LOG_ERROR)) << c.logged;
  EXPECT_EQ(1u, log->count_containing("[wa] TLS server on port 0 not started", commons::LOG_ERROR));
  // The check a program makes to tell its user why agrees with the start.
  EXPECT_FALSE(tls_certificate_usable(case_dir));
}

INSTANTIATE_TEST_SUITE_P(
    Files, TlsStartFailureTest,
    ::testing::Values(
        start_failure_case{"NoFiles", false, nullptr, "kovra_cert_chain.pem\" can't be loaded"},
        start_failure_case{"NoKey", true, nullptr, "kovra_key.pem\" can't be loaded"},
        start_failure_case{"GarbageKey", true, "garbage", "kovra_key.pem\" can't be loaded"},
        start_failure_case{"OtherKey", true, "other_key.pem", "kovra_key.pem\" can't be loaded"}),
    [](const ::testing::TestParamInfo<start_failure_case>& info) { return info.param.name; });

// What a program says when the files can't be used, or a port is taken.
TEST_F(TlsServerTest, StartFailureTextsNameTheFolderTheFilesAndThePort) {
  EXPECT_TRUE(tls_certificate_usable(dir_));
  EXPECT_EQ(unusable_certificate_text("C:\\Program Files\\Kovrant"),
            "no usable TLS certificate in \"C:\\Program Files\\Kovrant\" (kovra_cert_chain.pem, "
            "kovra_key.pem): the servers are not started; scripts/gen-cert DIR makes one");
  EXPECT_EQ(listen_failure_text(true, 8921, -1),
            "TLS server can't listen on 127.0.0.1:8921 (error -1); is another agent running?");
  EXPECT_EQ(listen_failure_text(false, 8922, -1),
            "plain server can't listen on 127.0.0.1:8922 (error -1); is another agent running?");
}

TEST_F(TlsServerTest, PlainServerStartsWithoutCertificates) {
  fakes::scoped_log_recorder log;
  EXPECT_EQ(-1, manager_.start_secure(0, dir_ + "/missing", false));
  EXPECT_EQ(0, manager_.start_unsecure(0, false));
  EXPECT_EQ(1u, manager_.server_count());
}

}  // namespace
}  // namespace agent
}  // namespace kovra
