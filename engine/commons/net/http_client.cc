/*
 * Runs a GET as a chain of steps on the event loop: make_request checks the URL, then either
 * connects at once to a literal address or starts an http_lookup whose completion calls
 * send_request. libevent then calls back into report, which turns the response into a code or
 * follows a redirect by going through make_request again. The http_context holds the pointers of
 * the current step, and make_request closes it before starting anew. A failure found while
 * starting comes back as -14, a later one through the completion callback. User callbacks may
 * destroy the client, so code that runs after them must not assume it still exists.
 */
#include "engine/commons/net/http_client.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/dns.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <event2/util.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <utility>

#include "engine/commons/net/dns_parser_manager.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/log.h"
#include "engine/commons/platform/socket_headers.h"

namespace kovra {
namespace commons {

// The name lookup before a connection. Like every resolver request it is
// freed from its own completion, since the resolver reads its base when it
// delivers a cancellation; a closed context only detaches it.
struct http_lookup {
  struct evdns_base* base = nullptr;
  struct evdns_getaddrinfo_request* request = nullptr;
  http_client* client = nullptr;  // null once abandoned
  std::string host;
  // Port and path wait here until the address is known, when on_resolved hands them to
  // send_request; the host is kept for the query and the error line.
  uint16_t port = 0;
  std::string path;

  ~http_lookup() {
    // With 0 the resolver does not report open requests as failed; none is open by now, since a
    // lookup with a request is deleted from its completion.
    if (base) evdns_base_free(base, 0);
  }

  static void on_resolved(int result, struct evutil_addrinfo* answers, void* arg);
};

namespace {

// Lines of the resolver library go to the engine log, as the lookup
// manager's do.
void on_request_error(enum evhttp_request_error error, void*) {
  // This just logs the reason. The outcome itself follows through on_request_done, which libevent
  // calls with a null request after a failure.
  switch (error) {
    case EVREQ_HTTP_DATA_TOO_LONG:
      log(LOG_ERROR, "response too large: body over %zu bytes or headers over %zu bytes",
          http_client::kMaxBodyBytes, http_client::kMaxHeaderBytes);
      break;
    case EVREQ_HTTP_TIMEOUT:
      log(LOG_ERROR, "request timed out");
      break;
    case EVREQ_HTTP_EOF:
      log(LOG_ERROR, "connection closed before the response was complete");
      break;
    case EVREQ_HTTP_INVALID_HEADER:
      log(LOG_ERROR, "invalid response header");
      break;
    case EVREQ_HTTP_BUFFER_ERROR:
      log(LOG_ERROR, "response read failed");
      break;
    case EVREQ_HTTP_REQUEST_CANCEL:
      break;
  }
}

// The address text of a literal host ("[...]" for IPv6 in URLs), or empty
// when the host is a name.
std::string literal_address(const std::string& host) {
  // A bracketed host loses its brackets before the test: "[::1]" has 5 characters, so substr(1, 3)
  // leaves "::1". The result can go straight to the connection, which skips the lookup.
  std::string bare = host;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  // Sized for an IPv6 address, so either family fits. The parsed bytes are discarded; what counts
  // is whether the text parses.
  unsigned char buf[sizeof(struct in6_addr)];
  if (evutil_inet_pton(AF_INET, bare.c_str(), buf) == 1) return bare;
  if (evutil_inet_pton(AF_INET6, bare.c_str(), buf) == 1) return bare;
  return {};
}

void set_lookup_timeout(struct evdns_base* base, uint32_t ms) {
  char value[32];
  // The padding to three digits matters: 2500 ms gives "2.500" and 50 ms gives "0.050", where an
  // unpadded "0.50" would mean half a second.
  snprintf(value, sizeof(value), "%u.%03u", ms / 1000, ms % 1000);
  evdns_base_set_option(base, "timeout:", value);
}

}  // namespace

// Each pointer is cleared once dealt with, so closing twice does no harm; make_request,
// fail_oversized and the context's destructor may all close the same context.
void http_context::close() {
  if (connection) {
    evhttp_connection_free(connection);
    connection = nullptr;
  }
  if (lookup) {
    // Detached before the cancel, so the completion that arrives later finds no client and merely
    // frees the lookup.
    lookup->client = nullptr;
    if (lookup->request) {
      evdns_getaddrinfo_cancel(lookup->request);
    } else {
      // With no request outstanding no completion will come, so the lookup has to be deleted here.
      delete lookup;
    }
    lookup = nullptr;
  }
  // The request is not freed here: a pending one went with its connection, and a completed one is
  // freed by the library after its handler returns.
  request = nullptr;
}

// Takes what it needs out of the lookup and deletes it before calling into the client, because
// send_request or the user's callback may start another lookup or end the client. The cleanup is
// done for detached lookups too.
void http_lookup::on_resolved(int result, struct evutil_addrinfo* answers, void* arg) {
  auto* lookup = static_cast<http_lookup*>(arg);
  lookup->request = nullptr;
  http_client* client = lookup->client;
  std::string address;
  // The first answer that converts to text wins. An entry of another family leaves the text empty,
  // so the loop goes on to the next one.
  for (const struct evutil_addrinfo* ai = answers; ai && address.empty(); ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {0};
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(struct sockaddr_in)) {
      evutil_inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(ai->ai_addr)->sin_addr,
                       text, sizeof(text));
    } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(struct sockaddr_in6)) {
      evutil_inet_ntop(AF_INET6,
                       &reinterpret_cast<struct sockaddr_in6*>(ai->ai_addr)->sin6_addr, text,
                       sizeof(text));
    }
    address = text;
  }
  if (answers) evutil_freeaddrinfo(answers);
  const std::string host = std::move(lookup->host);
  const uint16_t port = lookup->port;
  const std::string path = std::move(lookup->path);
  if (client && client->context_ && client->context_->lookup == lookup)
    client->context_->lookup = nullptr;
  delete lookup;
  // A detached or cancelled lookup ends silently; its client may no longer exist.
  if (!client || result == EVUTIL_EAI_CANCEL) return;

  if (result != 0 || address.empty()) {
    log(LOG_ERROR, "cannot resolve '%s': %s", host.c_str(),
        result != 0 ? evutil_gai_strerror(result) : "no address");
    client->report_failure();
    return;
  }
  // The caller of make_request has been or will be told 0, so a connection that cannot be started
  // is reported through the completion callback.
  if (client->send_request(address, port, path) != 0) client->report_failure();
}

http_client::http_client(event_engine& engine, const std::string& url, const std::string& host)
    : engine_(engine), host_(host), url_(url) {}

http_client::~http_client() {
  // The connection goes first so that none of its callbacks can run.
  context_.reset();
  // The timer's callback holds this client by raw pointer, so the timer must not outlive it.
  oversized_timer_.reset();
}

void http_client::set_request_callback(callback_type callback) {
  request_callback_ = std::move(callback);
}

// Whether this callback is set also decides, in send_request, if the body size is capped.
void http_client::set_request_chunked_callback(callback_type callback) {
  chunk_callback_ = std::move(callback);
}

void http_client::set_dns_servers(std::vector<std::string> servers) {
  dns_servers_ = std::move(servers);
}

void http_client::set_timeout_ms(uint32_t timeout_ms) { timeout_ms_ = timeout_ms; }

int http_client::initialize() { return make_get_request(url_); }

int http_client::make_get_request(const std::string& url) {
  redirects_ = 0;
  redirect_host_.clear();
  // Replacing the context destroys the old one, which closes its connection or lookup. This
  // happens before the URL is parsed, so a malformed URL still ends the previous request.
  context_ = std::make_unique<http_context>();
  struct evhttp_uri* uri = evhttp_uri_parse(url.c_str());
  if (!uri) {
    log(LOG_ERROR, "malformed url: '%s'", url.c_str());
    return -14;
  }
  const char* first_host = evhttp_uri_get_host(uri);
  // Kept so that report can tell a redirect to another host from one that returns to the first.
  origin_host_ = first_host ? first_host : "";
  // The parsed URL must outlive this call, since make_request works with pointers into it.
  int result = make_request(uri);
  evhttp_uri_free(uri);
  return result;
}

// Usable while the context holds the request, in practice from within the callbacks: report
// forgets the request after the completion callback. In a chunk callback take the whole chunk,
// because the library empties the buffer when the callback returns. A result of 0 means nothing is
// waiting.
int http_client::get_data(void* buffer, size_t length) {
  if (!context_ || !context_->request) return -14;
  if (length == 0) return 0;
  if (!buffer) return -14;
  // The count is returned as an int, so a larger length is cut to what an int can hold.
  if (length > static_cast<size_t>(INT_MAX)) length = INT_MAX;
  struct evbuffer* input = evhttp_request_get_input_buffer(context_->request);
  if (!input) return -14;
  int n = evbuffer_remove(input, buffer, length);
  return n < 0 ? -14 : n;
}

// Shared by first requests and redirects. The old connection or lookup is closed before any check,
// so a refused URL leaves the context idle.
int http_client::make_request(const struct evhttp_uri* uri) {
  if (!context_) context_ = std::make_unique<http_context>();
  context_->close();

  const char* scheme = evhttp_uri_get_scheme(uri);
  if (!scheme || strcasecmp(scheme, "http") != 0) {
    log(LOG_ERROR, "url must be http");
    return -14;
  }
  const char* uri_host = evhttp_uri_get_host(uri);
  if (!uri_host || !*uri_host) {
    log(LOG_ERROR, "url must have a host");
    return -14;
  }
  int uri_port = evhttp_uri_get_port(uri);
  if (uri_port > 65535) {
    log(LOG_ERROR, "malformed url: port %d", uri_port);
    return -14;
  }
  // libevent gives -1 for a URL without a port, which becomes 80. The check above makes the cast
  // lossless.
  const uint16_t port = uri_port < 0 ? 80 : static_cast<uint16_t>(uri_port);
  const char* uri_path = evhttp_uri_get_path(uri);
  std::string path = (uri_path && *uri_path) ? uri_path : "/";
  const char* query = evhttp_uri_get_query(uri);
  if (query) {
    path += "?";
    path += query;
  }

  if (host_.empty()) host_ = uri_host;

  std::string address = literal_address(uri_host);
  if (!address.empty()) return send_request(address, port, path);

  // A host name: look it up without blocking, then connect to its address.
  evdns_set_log_fn(dns_log);
  // From the evdns_getaddrinfo call below on, the lookup belongs to its completion; before that,
  // an early return has to delete it.
  auto* lookup = new http_lookup;
  lookup->client = this;
  lookup->host = uri_host;
  lookup->port = port;
  lookup->path = path;
  if (dns_servers_.empty()) {
    lookup->base = evdns_base_new(engine_.base(), EVDNS_BASE_INITIALIZE_NAMESERVERS);
  } else {
    lookup->base = evdns_base_new(engine_.base(), 0);
    if (lookup->base) {
      for (const auto& server : dns_servers_)
        if (!server.empty()) evdns_base_nameserver_ip_add(lookup->base, server.c_str());
    }
  }
  if (!lookup->base || evdns_base_count_nameservers(lookup->base) <= 0) {
    log(LOG_ERROR, "cannot resolve '%s': no name server", uri_host);
    delete lookup;
    return -14;
  }
  if (timeout_ms_ > 0) set_lookup_timeout(lookup->base, timeout_ms_);
  // Stored before the query starts, because on_resolved may run inside that call and clears this
  // pointer before it deletes the lookup.
  context_->lookup = lookup;

  struct evutil_addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  struct evdns_getaddrinfo_request* request = evdns_getaddrinfo(
      lookup->base, lookup->host.c_str(), nullptr, &hints, http_lookup::on_resolved, lookup);
  // Null: answered at once (a hosts entry), and the lookup is gone.
  if (request) lookup->request = request;
  // Returned even when an immediate answer has already led to a failure, which the callback then
  // reported. That callback may have destroyed the client, so no member is touched here.
  return 0;
}

int http_client::send_request(const std::string& address, uint16_t port,
                              const std::string& path) {
  if (!context_) context_ = std::make_unique<http_context>();
  // No resolver base is passed: the address is already numeric, so connecting needs no name
  // lookup. If a later step fails, the connection stays in the context until the next close.
  context_->connection = evhttp_connection_base_new(engine_.base(), nullptr, address.c_str(), port);
  if (!context_->connection) {
    log(LOG_ERROR, "evhttp_connection_base_bufferevent_new() failed");
    return -14;
  }
  // A body kept for get_data is capped; a streamed one is drained per chunk.
  if (!chunk_callback_)
    evhttp_connection_set_max_body_size(context_->connection,
                                        static_cast<ev_ssize_t>(kMaxBodyBytes));
  evhttp_connection_set_max_headers_size(context_->connection,
                                         static_cast<ev_ssize_t>(kMaxHeaderBytes));
  // What the connection holds before the library takes it: a chunk waits
  // there until all of it has come, so an endless one would grow it for
  // ever (the body limit counts only whole chunks).
  if (struct bufferevent* bev = evhttp_connection_get_bufferevent(context_->connection))
    evbuffer_add_cb(bufferevent_get_input(bev), on_input_changed, this);
  if (timeout_ms_ > 0) {
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(timeout_ms_ / 1000);
    // For 2500 ms the whole seconds give 2 and the remaining 500 ms become 500000 microseconds.
    tv.tv_usec = static_cast<decltype(tv.tv_usec)>((timeout_ms_ % 1000) * 1000);
    evhttp_connection_set_timeout_tv(context_->connection, &tv);
  }

  struct evhttp_request* request = evhttp_request_new(on_request_done, this);
  if (!request) {
    log(LOG_ERROR, "evhttp_request_new() failed");
    return -14;
  }
  evhttp_request_set_error_cb(request, on_request_error);
  if (chunk_callback_) evhttp_request_set_chunked_cb(request, on_request_chunk);

  struct evkeyvalq* headers = evhttp_request_get_output_headers(request);
  // After a redirect to another host its name replaces the stored one, while the connection itself
  // goes to the resolved address.
  const std::string& host = redirect_host_.empty() ? host_ : redirect_host_;
  evhttp_add_header(headers, "Host", host.c_str());
  evhttp_add_header(headers, "Connection", "close");

  // Set before the library gets the request, since report compares the requests it is handed with
  // this pointer and get_data reads through it.
  context_->request = request;
  if (evhttp_make_request(context_->connection, request, EVHTTP_REQ_GET, path.c_str()) != 0) {
    log(LOG_ERROR, "evhttp_make_request() failed");
    context_->request = nullptr;
    return -14;
  }
  return 0;
}

void http_client::on_request_done(struct evhttp_request* request, void* arg) {
  static_cast<http_client*>(arg)->report(request, false);
}

void http_client::on_request_chunk(struct evhttp_request* request, void* arg) {
  static_cast<http_client*>(arg)->report(request, true);
}

void http_client::on_input_changed(struct evbuffer* buffer, const struct evbuffer_cb_info* info,
                                   void* arg) {
  // The callback also runs when the library takes bytes out; only growth can pass the bound.
  if (info->n_added == 0) return;
  auto* self = static_cast<http_client*>(arg);
  // The bound is 4194304 + 65536 = 4259840 bytes: exactly that many are still accepted, one more
  // ends the request. A timer already set means the failure is on its way, so a second one is not
  // armed.
  if (evbuffer_get_length(buffer) <= kMaxHeldBytes || self->oversized_timer_)
    return;
  log(LOG_ERROR, "response chunk over %zu bytes, request ended", kMaxHeldBytes);
  self->oversized_timer_ = self->engine_.create_timer([self] { self->fail_oversized(); }, 0, false);
  self->oversized_timer_->schedule(0);
}

void http_client::fail_oversized() {
  // Moved to a local so that the member is null while the user's callback runs: report would
  // otherwise ignore a request started there. The local also keeps the timer alive until this
  // function returns, even if the client is destroyed.
  std::unique_ptr<timer_event> timer = std::move(oversized_timer_);
  if (context_) context_->close();
  report_failure();
}

void http_client::abandon() {
  request_callback_ = nullptr;
  chunk_callback_ = nullptr;
  if (!context_) return;
  // A pending lookup can be closed at once, but a connection is merely stopped from reading: this
  // may run inside one of its callbacks, so freeing it is left to a later close.
  if (context_->lookup) context_->close();
  if (context_->connection)
    if (struct bufferevent* bev = evhttp_connection_get_bufferevent(context_->connection))
      bufferevent_disable(bev, EV_READ);
}

void http_client::report_failure() {
  if (!request_callback_) return;
  // Runs a copy, as the callback may replace the stored one or destroy the client; nothing here
  // touches the client afterwards.
  callback_type callback = request_callback_;
  callback(kFailed);
}

// Common end of completions and chunks: works out the code, follows redirects, then runs the
// matching callback. A null request means failure, and a request other than the context's own is
// reported as failed without touching the context.
void http_client::report(struct evhttp_request* request, bool chunk) {
  // Past the bound the request is over: its failure is on its way.
  if (oversized_timer_) return;
  const bool ours = context_ && request && request == context_->request;
  callback_type& callback = chunk ? chunk_callback_ : request_callback_;
  int code = kFailed;

  if (!request) {
    // The library has already freed the request that failed.
    if (context_) context_->request = nullptr;
    if (!callback) return;
    int error = EVUTIL_SOCKET_ERROR();
    log(LOG_ERROR, "some request failed - no idea which one though!");
    log(LOG_ERROR, "socket error = %s (%d)", evutil_socket_error_to_string(error), error);
  } else if (!ours) {
    code = kFailed;
  } else {
    const int status = evhttp_request_get_response_code(request);
    // Other statuses of the 3xx range are not followed and reach the callback as their own number.
    if (status == 301 || status == 302) {
      // The body of a redirect is of no interest; the redirect itself is
      // followed once its response is complete.
      if (chunk) return;
      const char* location =
          evhttp_find_header(evhttp_request_get_input_headers(request), "Location");
      struct evhttp_uri* uri = location ? evhttp_uri_parse(location) : nullptr;
      if (uri && redirects_ >= kMaxRedirects) {
        log(LOG_ERROR, "too many redirects (more than %d), last to '%s'", kMaxRedirects,
            location);
      } else if (uri) {
        // Counted before sending: the fifth redirect raises this from 4 to 5 and is followed, the
        // sixth finds 5 and fails.
        ++redirects_;
        // Another host than the first one gets its own name in the Host
        // header; back on the first host, the stored host applies again.
        const char* next_host = evhttp_uri_get_host(uri);
        if (next_host && strcasecmp(next_host, origin_host_.c_str()) != 0)
          redirect_host_ = next_host;
        else
          redirect_host_.clear();
        // This frees the connection whose response is being handled. The library has already taken
        // the completed request off it and frees that request after this handler.
        const int sent = make_request(uri);
        evhttp_uri_free(uri);
        // Under way: only the final outcome reaches the callback.
        if (sent == 0) return;
        // Already freed above; null keeps the line after this block from freeing it again.
        uri = nullptr;
      }
      if (uri) evhttp_uri_free(uri);
      code = kFailed;
    } else if (status == 200) {
      code = 0;
    } else if (status == 0) {
      // Status 0 means no response status was received.
      code = kFailed;
    } else {
      code = status;
    }
  }

  if (!callback) {
    // On completion the library is about to free the request, so the pointer is dropped even
    // without a callback. After a chunk it stays, since the request goes on.
    if (!chunk && ours) context_->request = nullptr;
    return;
  }
  // Taken before the call, because afterwards alive_ itself may be gone. The callback runs from a
  // copy, so abandon or a new setter inside it does not destroy the function being executed.
  std::weak_ptr<char> alive = alive_;
  callback_type run = callback;
  run(code);
  if (alive.expired()) return;
  // The library frees a completed request when this handler returns.
  if (!chunk && context_ && context_->request == request) context_->request = nullptr;
}

}  // namespace commons
}  // namespace kovra
