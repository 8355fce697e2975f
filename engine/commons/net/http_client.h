// One HTTP GET over libevent's HTTP client, following redirects, with the
// outcome reported as one integer code: 0 for status 200, 14 for a failure
// (no response, a redirect that cannot be followed, a response over the size
// limits), otherwise the HTTP status. Host names are resolved through
// libevent's asynchronous resolver, so nothing blocks the engine thread.
// Every callback runs on the engine thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct evbuffer;
struct evbuffer_cb_info;
struct evhttp_connection;
struct evhttp_request;
struct evhttp_uri;

namespace kovra {
namespace commons {

class event_engine;
class http_client;
class timer_event;
struct http_lookup;

// The connection and request of the request in flight, and the name lookup
// that precedes the connection when the URL names a host. All null when idle.
struct http_context {
  http_context() = default;
  ~http_context() { close(); }
  http_context(const http_context&) = delete;
  http_context& operator=(const http_context&) = delete;

  // Frees the connection (and with it a pending request, without its
  // callbacks), abandons a pending lookup and forgets the request.
  void close();

  http_lookup* lookup = nullptr;
  struct evhttp_connection* connection = nullptr;
  struct evhttp_request* request = nullptr;
};

class http_client {
 public:
  using callback_type = std::function<void(int code)>;

  // Limits of what is kept in memory for one response. A body that is
  // streamed to a chunk callback is drained as it arrives and has no limit.
  static constexpr size_t kMaxBodyBytes = 4 * 1024 * 1024;
  static constexpr size_t kMaxHeaderBytes = 64 * 1024;
  // A chunk reaches the chunk callback only once all of it has come, so the
  // bytes of one chunk are held first. A chunk may be this large; the bytes
  // held for the response may pass it by what one read brings beyond a
  // whole chunk (kMaxHeaderBytes at most), and past kMaxHeldBytes the
  // request ends (code 14), whatever size the chunk declared. The bound
  // holds for every request.
  static constexpr size_t kMaxChunkBytes = 4 * 1024 * 1024;
  static constexpr size_t kMaxHeldBytes = kMaxChunkBytes + kMaxHeaderBytes;
  // Redirects followed for one request; the next one fails it.
  static constexpr int kMaxRedirects = 5;
  static constexpr int kFailed = 14;

  http_client(event_engine& engine, const std::string& url, const std::string& host);
  // No callback runs afterwards.
  ~http_client();
  http_client(const http_client&) = delete;
  http_client& operator=(const http_client&) = delete;

  void set_request_callback(callback_type callback);
  // Runs for every body chunk; must be set before initialize.
  void set_request_chunked_callback(callback_type callback);
  // Name servers ("address" or "address:port") for host names in URLs. Empty
  // (the default): the system's resolver configuration.
  void set_dns_servers(std::vector<std::string> servers);
  // Read/write time-out of the connection and per-try time-out of name
  // lookups; 0 (the default) keeps the library's defaults.
  void set_timeout_ms(uint32_t timeout_ms);

  // GET of the URL given at construction: 0 when the request is under way,
  // -14 otherwise.
  int initialize();
  // Abandons any request in flight and GETs url: 0 or -14.
  int make_get_request(const std::string& url);
  // Moves up to length bytes of the response body received so far into
  // buffer: their number, or -14 when there is no request.
  int get_data(void* buffer, size_t length);

  // No callback runs afterwards and no more of the response is read; for
  // an owner that is done with the request inside one of its callbacks and
  // destroys the client later. Idempotent.
  void abandon();

  const std::string& host() const { return host_; }

 private:
  friend struct http_lookup;

  static void on_request_done(struct evhttp_request* request, void* arg);
  static void on_request_chunk(struct evhttp_request* request, void* arg);
  // Watches the bytes the connection holds for the response.
  static void on_input_changed(struct evbuffer* buffer, const struct evbuffer_cb_info* info,
                               void* arg);
  // Ends the request whose held bytes passed the bound.
  void fail_oversized();

  int make_request(const struct evhttp_uri* uri);
  int send_request(const std::string& address, uint16_t port, const std::string& path);
  void report(struct evhttp_request* request, bool chunk);
  // Runs the completion callback with code 14 (a failure found after the
  // request was accepted).
  void report_failure();

  event_engine& engine_;
  std::unique_ptr<http_context> context_;
  callback_type request_callback_;
  callback_type chunk_callback_;
  // Armed when the held bytes pass the bound: the connection is freed from
  // the loop, never inside the library's read.
  std::unique_ptr<timer_event> oversized_timer_;
  std::string host_;
  std::string url_;
  std::vector<std::string> dns_servers_;
  uint32_t timeout_ms_ = 0;
  int redirects_ = 0;
  // Host of the URL the current request began with, and the Host value
  // while a redirect has led to another host (empty otherwise).
  std::string origin_host_;
  std::string redirect_host_;
  // Expires with the client, so code after a user callback can tell whether
  // the callback destroyed it.
  std::shared_ptr<char> alive_ = std::make_shared<char>(0);
};

}  // namespace commons
}  // namespace kovra
