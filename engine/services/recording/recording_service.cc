// RSA_free and BIO_free of the linked OpenSSL release what its table made.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "engine/services/recording/recording_service.h"

#include <cjson/cJSON.h>
#include <event2/http.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/rsa.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "engine/commons/city_hash.h"
#include "engine/commons/net/dns_parser_manager.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/net/http_client.h"
#include "engine/commons/log.h"
#include "engine/commons/net/network_info.h"
#include "engine/commons/zbase64.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/call/call_parameter_collection.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/monitors/network_monitor.h"
#include "engine/services/address_text.h"
#include "engine/services/deployment.h"
#include "engine/services/plugin_encryption.h"
#include "engine/services/plugin_manager.h"

namespace kovra {
namespace rtc {

namespace {

using commons::LOG_DEBUG;
using commons::LOG_ERROR;
using commons::LOG_INFO;
using commons::log;

constexpr const char kRecStartApi[] = "rtc.api.start_recording_service";
constexpr const char kRecStopApi[] = "rtc.api.stop_recording_service";
constexpr const char kRecQueryApi[] = "rtc.api.query_recording_service_status";
constexpr const char kRecKeyMarker[] = "<recording key>";
constexpr size_t kRecReadChunk = 256;
constexpr int kRecPkcs1Padding = 1;
constexpr const char kRecPemBegin[] = "-----BEGIN PUBLIC KEY-----";
constexpr const char kRecPemEnd[] = "-----END PUBLIC KEY-----";

// Accepts labels of 1 to 63 letters, digits and hyphens, with no hyphen at either end, 253
// characters in all. At a dot the empty-label test comes first, so text[i - 1] is never read at i
// = 0. A hyphen counts as a letter, so 1-2 passes and 1.2 does not.
bool isRecordingHostName(const std::string& text) {
  if (text.empty() || text.size() > 253) return false;
  size_t label = 0;
  bool letter = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '.') {
      if (label == 0 || text[i - 1] == '-') return false;
      label = 0;
      continue;
    }
    if (!std::isalnum(c) && c != '-') return false;
    if (c == '-' && label == 0) return false;
    if (std::isalpha(c) || c == '-') letter = true;
    if (++label > 63) return false;
  }
  // All digits and dots is an address or nothing, never a name.
  return label > 0 && text.back() != '-' && letter;
}

// The first PEM public key block of the text, markers included.
std::string firstPublicKeyBlock(const std::string& pem) {
  // The pin check and the encryption both work on this one block, so text around it, or a second
  // key after it, cannot make them look at different keys.
  const size_t begin = pem.find(kRecPemBegin);
  if (begin == std::string::npos) return "";
  const size_t end = pem.find(kRecPemEnd, begin);
  if (end == std::string::npos) return "";
  return pem.substr(begin, end + std::strlen(kRecPemEnd) - begin) + "\n";
}

// Objects may be released with the linked OpenSSL only if that same library made them; equal
// function addresses show that.
bool isLinkedCryptoTable(const crypto::crypto_func_t& f) {
  return f.BIO_new_mem_buf == &::BIO_new_mem_buf &&
         f.PEM_read_bio_RSA_PUBKEY == &::PEM_read_bio_RSA_PUBKEY;
}

}  // namespace

RecordingService::RecordingService(CallContext& context) : context_(context) {
  const Deployment values = deployment();
  hostName_ = values.recordingHost;
  port_ = values.recordingPort;
  keyPin_ = values.recordingKeyPin;
  // publicKeyPin() returns lower-case hex, so a pin written in capitals must be lowered to compare
  // equal.
  for (char& c : keyPin_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  serverAddress_ = addressFromText(values.recordingAddress, port_);
  if (!hostName_.empty()) {
    hostLookup_.reset(context_.context().queryDns(
        &hostLookup_, hostName_,
        [this](int code, const std::vector<std::string>& addresses) { onParsedDns(code, addresses); },
        true));
  }
}

RecordingService::~RecordingService() {
  releaseTimer(queryTimer_);
  releaseTimer(stopTimer_);
  releaseTimer(startTimer_);
  releaseTimer(initTimer_);
  queryRequest_.reset();
  stopRequest_.reset();
  startRequest_.reset();
  initRequest_.reset();
  serverLookup_.reset();
  hostLookup_.reset();
}

// ------------------------------------------------------------ operations

int RecordingService::startRecording(const std::string& key) {
  // Returns -2 for an empty key, -3 without a uid, and otherwise -20: the outcome comes later
  // through report(). Before the directory has named a server the start is only noted, and
  // executeRequest() sends it.
  log(LOG_INFO, "[rec-s] start");
  if (key.empty()) {
    log(LOG_ERROR, "[rec-s]: invalid parameter, empty key");
    return -2;
  }
  recordingKey_ = key;
  if (context_.uid() == 0) return -3;
  if (initialized_) {
    makeStartRecordingRequest();
  } else {
    initializeServer();
    pendingOperation_ = kOperationStart;
  }
  return -20;
}

int RecordingService::stopRecording(const std::string& key) {
  log(LOG_INFO, "[rec-s] stopping");
  if (key.empty()) {
    log(LOG_ERROR, "[rec-s]: invalid parameter, empty key");
    return -2;
  }
  recordingKey_ = key;
  if (context_.uid() == 0) return -3;
  if (initialized_) {
    makeStopRecordingRequest();
  } else {
    initializeServer();
    // Start and stop share one slot, so a stop that follows a waiting start replaces it and only
    // the stop is sent.
    pendingOperation_ = kOperationStop;
  }
  return -20;
}

// The query has its own slot, pendingQuery_, so it can wait beside a start or a stop, and it needs
// no key.
int RecordingService::queryStatus() {
  log(LOG_INFO, "[rec-s] status querying");
  if (context_.uid() == 0) return -3;
  if (initialized_) {
    makeQueryRecordingRequest();
  } else {
    initializeServer();
    pendingQuery_ = kOperationQuery;
  }
  return -20;
}

// ------------------------------------------------------------ directory

int RecordingService::initializeServer() {
  log(LOG_INFO, "[rec-s] init");
  // A directory request or the lookup of the server it named is running:
  // its outcome serves the new pending operation too.
  if (initRequest_ || awaitingServerLookup_) {
    log(LOG_INFO, "[rec-s] init request is not null");
    return -20;
  }
  const std::string& appId = context_.context().appId;
  // The directory gets the app id as its hash in decimal. The channel name is escaped so that a
  // name like a&b stays one value, a%26b.
  const uint64_t key = commons::CityHash64WithSeed(appId.data(), appId.size(), 17);
  const std::string channel = encodeUri(context_.channelName());
  const std::string url = "http://" + convertIpAddress() +
                          "/kovra/recording/getRecordingServerAndPublicKey?key=" +
                          std::to_string(key) + "&channelname=" + channel;
  log(LOG_DEBUG, "[rec-s] recordingAddressUrl: %s", url.c_str());
  startRequest(initRequest_, url, hostName_, &RecordingService::onRecordingServerAddressData);
  // Armed even when the request could not start: its expiry then reports kInitTimedOut and clears
  // the pending operations. A timer already armed keeps its deadline.
  if (!initTimer_.armed) armTimer(initTimer_, &RecordingService::onInitTimer);
  return 0;
}

void RecordingService::onParsedDns(int code, const std::vector<std::string>& addresses) {
  if (code != 0 || addresses.empty()) return;
  const commons::ip::sockaddr_t address = addressFromText(addresses.front(), port_);
  if (!address.empty()) serverAddress_ = address;
}

void RecordingService::onRecordingServerAddressData(int code) {
  log(LOG_INFO, "[rec-s] get address code: %d", code);
  // Tells whether the pending operations are finished with. It ends up false only while the
  // server's name is still being looked up, when onParsedRecordingDns() clears them instead.
  bool settled = true;
  if (code != 0) {
    handleInitError(kInitRequestFailed);
  } else {
    const std::string body = readBody(*initRequest_);
    std::string serverAddr;
    if (cJSON* doc = cJSON_Parse(body.c_str())) {
      const cJSON* addr = cJSON_GetObjectItem(doc, "serverAddr");
      const cJSON* key = cJSON_GetObjectItem(doc, "publicKey");
      serverAddr = cJSON_IsString(addr) ? addr->valuestring : "";
      publicKey_ = cJSON_IsString(key) ? key->valuestring : "";
      cJSON_Delete(doc);
    }
    std::string host;
    std::string port;
    if (serverAddr.empty()) {
      log(LOG_INFO, "[rec-s] empty response for the service, error: not initialized");
      handleInitError(kInitNoServer);
    } else if (!parseServerAddr(serverAddr, host, port)) {
      // Only an address or a name and a port make a URL's authority; the
      // rest of such a text would become part of every request.
      log(LOG_ERROR, "[rec-s] unusable server address, error: not initialized");
      handleInitError(kInitNoServer);
    } else {
      // The port is kept apart from the host for onParsedRecordingDns(), which joins it to the
      // address the lookup finds.
      recordingServerParts_ = port.empty() ? std::vector<std::string>{host}
                                           : std::vector<std::string>{host, port};
      if (commons::ip::is_ipv4(host)) {
        recordingServer_ = host + ":" + (port.empty() ? "80" : port);
      } else {
        // The pending operations wait for the name's answer.
        awaitingServerLookup_ = true;
        settled = false;
        // The waiting flag is set before this call, so an answer that comes within it is accepted;
        // settled is then worked out again below.
        serverLookup_.reset(context_.context().queryDns(
            &serverLookup_, host,
            [this](int c, const std::vector<std::string>& a) { onParsedRecordingDns(c, a); },
            true));
        if (!serverLookup_ && awaitingServerLookup_) {
          // The lookup could not start.
          onParsedRecordingDns(-1, {});
        }
        settled = !awaitingServerLookup_;
      }
      // Does nothing while the lookup runs, as recordingServer_ is still empty. If the answer came
      // already, the pending slots are cleared and nothing is sent twice.
      executeRequest();
    }
  }
  releaseTimer(initTimer_);
  initRequest_.reset();
  if (settled) clearPending();
}

void RecordingService::onParsedRecordingDns(int code, const std::vector<std::string>& addresses) {
  // Only the first outcome of a lookup counts; a later call finds the flag down and returns.
  if (!awaitingServerLookup_) return;
  awaitingServerLookup_ = false;
  std::string address;
  // Takes the first text that parses as an address; port 80 here only completes the parse.
  for (const std::string& a : addresses) {
    if (!addressFromText(a, 80).empty()) {
      address = a;
      break;
    }
  }
  if (code != 0 || address.empty()) {
    log(LOG_ERROR, "[rec-s] lookup of the recording server failed, code %d", code);
    handleInitError(kInitRequestFailed);
    clearPending();
    return;
  }
  // A colon marks IPv6, which a URL needs in brackets: address x with port 8080 becomes [x]:8080.
  // Without a port from the directory 80 is used.
  const bool v6 = address.find(':') != std::string::npos;
  recordingServer_ = (v6 ? "[" + address + "]" : address) + ":" +
                     (recordingServerParts_.size() > 1 ? recordingServerParts_[1] : "80");
  executeRequest();
  clearPending();
}

// From here on initialized_ lets later operations go straight to the recording server without the
// directory. The slots are not cleared here; the callers do it.
void RecordingService::executeRequest() {
  if (recordingServer_.empty()) return;
  log(LOG_INFO, "[rec-s] result: %s", recordingServer_.c_str());
  releaseTimer(initTimer_);
  initialized_ = true;
  if (pendingOperation_ == kOperationStop) makeStopRecordingRequest();
  if (pendingOperation_ == kOperationStart) makeStartRecordingRequest();
  if (pendingQuery_ == kOperationQuery) makeQueryRecordingRequest();
}

// Releasing the request lets the next operation ask the directory again. The error goes out before
// clearPending(), because handleInitError() reads the slots to learn which calls to answer.
void RecordingService::onInitTimer() {
  log(LOG_INFO, "[rec-s] init request timeout");
  releaseTimer(initTimer_);
  initRequest_.reset();
  handleInitError(kInitTimedOut);
  clearPending();
}

void RecordingService::handleInitError(int code) {
  if (pendingOperation_ == kOperationStop) report(kRecStopApi, code);
  if (pendingOperation_ == kOperationStart) report(kRecStartApi, code);
  if (pendingQuery_ == kOperationQuery) report(kRecQueryApi, code);
}

void RecordingService::clearPending() {
  pendingOperation_ = kOperationNone;
  pendingQuery_ = kOperationNone;
}

// ------------------------------------------------------------ recording server

bool RecordingService::canRequest(const std::unique_ptr<commons::http_client>& request) const {
  // One request per kind runs at a time: a repeat is logged and dropped, and the report of the
  // running one answers for both.
  if (!initialized_ || context_.uid() == 0) {
    log(LOG_ERROR, "[rec-s] not initialized yet.");
    return false;
  }
  if (request) {
    log(LOG_ERROR, "[rec-s] repeated request.");
    return false;
  }
  return true;
}

void RecordingService::makeStartRecordingRequest() {
  log(LOG_INFO, "[rec-s] starting");
  if (!canRequest(startRequest_)) return;
  const std::string base = "http://" + recordingServer_ + "/kovra/recording/start/" +
                           encodeUri(context_.channelName()) + "/" +
                           std::to_string(context_.uid()) + "/";
  const std::string live = context_.parameters().misc.channelProfile.get() == 1 ? "&live=1" : "";
  // The key is a path part of its own and is escaped, so a slash in it does not start another. The
  // suffix is built anew for each request from the current encryption parameters.
  const std::string url = base + encodeUri(recordingKey_) + getEncryptUrlSuffix() + live;
  startRequest(startRequest_, url, "", &RecordingService::onStartRecordingData);
  if (!startTimer_.armed) armTimer(startTimer_, &RecordingService::onStartTimer);
  // The key and the encrypted secret stay out of the log.
  log(LOG_DEBUG, "[rec-s] startRecordingUrl: %s%s", base.c_str(), kRecKeyMarker);
}

// Unlike the start, a stop carries no encryption suffix. If the request cannot start, the timer is
// armed all the same and its expiry reports code 10.
void RecordingService::makeStopRecordingRequest() {
  log(LOG_INFO, "[rec-s] request stop");
  if (!canRequest(stopRequest_)) return;
  const std::string base = "http://" + recordingServer_ + "/kovra/recording/stop/" +
                           encodeUri(context_.channelName()) + "/" +
                           std::to_string(context_.uid()) + "/";
  startRequest(stopRequest_, base + encodeUri(recordingKey_), "",
               &RecordingService::onStopRecordingData);
  if (!stopTimer_.armed) armTimer(stopTimer_, &RecordingService::onStopTimer);
  log(LOG_DEBUG, "[rec-s] stopStatusUrl: %s%s", base.c_str(), kRecKeyMarker);
}

void RecordingService::makeQueryRecordingRequest() {
  log(LOG_INFO, "[rec-s] request query");
  if (!canRequest(queryRequest_)) return;
  const std::string url = "http://" + recordingServer_ + "/kovra/recording/status/" +
                          encodeUri(context_.channelName()) + "/" +
                          std::to_string(context_.uid());
  startRequest(queryRequest_, url, "", &RecordingService::onQueryStatusData);
  if (!queryTimer_.armed) armTimer(queryTimer_, &RecordingService::onQueryTimer);
  // The whole URL may be logged here, since it holds no recording key.
  log(LOG_DEBUG, "[rec-s] queryRecordingUrl: %s", url.c_str());
}

// Reports 0 for success and 1 for any failure; a timeout reports 10 from onStartTimer(). The slot
// must be emptied, or canRequest() would refuse the next start.
void RecordingService::onStartRecordingData(int code) {
  log(LOG_INFO, "[rec-s] starting code: %d", code);
  releaseTimer(startTimer_);
  startRequest_.reset();
  report(kRecStartApi, code == 0 ? 0 : 1);
}

void RecordingService::onStopRecordingData(int code) {
  log(LOG_INFO, "[rec-s] stopping code: %d", code);
  releaseTimer(stopTimer_);
  stopRequest_.reset();
  report(kRecStopApi, code == 0 ? 0 : 1);
}

void RecordingService::onQueryStatusData(int code) {
  log(LOG_INFO, "[rec-s] query status code: %d", code);
  std::string body;
  // The body has to be read before the request is released below. On success its leading number is
  // passed on as the status, and atoi() gives 0 when there is none.
  if (code == 0 && queryRequest_) {
    body = readBody(*queryRequest_);
    log(LOG_INFO, "[rec-s] status: %s", body.c_str());
  }
  releaseTimer(queryTimer_);
  queryRequest_.reset();
  if (code != 0) {
    report(kRecQueryApi, 1);
  } else {
    context_.context().notification.onRefreshRecordingServiceStatus(std::atoi(body.c_str()));
  }
}

// The request is released so that a late answer is not reported as well and the next start is
// allowed. The stop and query timers follow the same pattern.
void RecordingService::onStartTimer() {
  log(LOG_INFO, "[rec-s] start request timeout");
  startRequest_.reset();
  releaseTimer(startTimer_);
  report(kRecStartApi, 10);
}

void RecordingService::onStopTimer() {
  log(LOG_INFO, "[rec-s] stop request timeout");
  stopRequest_.reset();
  releaseTimer(stopTimer_);
  report(kRecStopApi, 10);
}

void RecordingService::onQueryTimer() {
  log(LOG_INFO, "[rec-s] query request timeout");
  queryRequest_.reset();
  releaseTimer(queryTimer_);
  report(kRecQueryApi, 10);
}

// ------------------------------------------------------------ encryption

std::string RecordingService::getEncryptUrlSuffix() {
  // Builds the query part that gives the recording server the channel's encryption mode and
  // secret, each encrypted with the server's public key. The result is empty when no encryption is
  // set, or when the functions or the key cannot be used.
  const CallParameterCollection& p = context_.parameters();
  const std::string& type = p.misc.encryptionMode.get();
  const std::string& secret = p.misc.encryptionMasterKey.get();
  if (type.empty() || secret.empty()) return "";

  if (cryptoFunctions_ == nullptr) {
    PluginManager* manager = context_.context().pluginManager();
    plugin::PluginEncryption* plugin = manager != nullptr ? manager->getEncryptionPlugin() : nullptr;
    // The four functions used below must be there, since they are called without a further test.
    // The pointer is kept, so the plug-in has to stay loaded as long as this service uses it.
    if (plugin != nullptr && plugin->functions().BIO_new_mem_buf != nullptr &&
        plugin->functions().PEM_read_bio_RSA_PUBKEY != nullptr &&
        plugin->functions().RSA_size != nullptr && plugin->functions().RSA_public_encrypt != nullptr)
      cryptoFunctions_ = &plugin->functions();
  }
  if (cryptoFunctions_ == nullptr) {
    log(LOG_ERROR, "[rec-s] cannot find crypto functions");
    return "";
  }
  // The directory answers over plain HTTP: only the key this deployment
  // pins may receive the channel's secret.
  const std::string block = firstPublicKeyBlock(publicKey_);
  // An unset pin refuses every key. The comparison covers the very block that is encrypted with,
  // not the whole text the directory sent.
  if (keyPin_.empty() || block.empty() || publicKeyPin(block) != keyPin_) {
    log(LOG_ERROR, "[rec-s] no usable public key: not the pinned key");
    return "";
  }
  const crypto::crypto_func_t& f = *cryptoFunctions_;
  // The -1 takes the length from the terminating zero. The BIO reads block in place, so block must
  // live until the key is read.
  BIO* bio = f.BIO_new_mem_buf(block.c_str(), -1);
  if (bio == nullptr) {
    std::printf("Failed to create key BIO\n");
    return "";
  }
  RSA* rsa = f.PEM_read_bio_RSA_PUBKEY(bio, nullptr, nullptr, nullptr);
  const bool linked = isLinkedCryptoTable(f);
  // The RSA key does not depend on the BIO once it is read, so the BIO can go before the null test
  // and is released on both paths.
  if (linked) BIO_free(bio);
  if (rsa == nullptr) {
    std::printf("Failed to create RSA\n");
    return "";
  }
  const std::string encodedType = encodeEcryptString(type, rsa);
  const std::string encodedSecret = encodeEcryptString(secret, rsa);
  if (linked) RSA_free(rsa);
  if (encodedType.empty() || encodedSecret.empty()) {
    log(LOG_ERROR, "[rec-s] no usable public key: encryption failed");
    return "";
  }
  return "?type=" + encodedType + "&secret=" + encodedSecret;
}

// PKCS #1 padding takes at least 11 bytes, so a 2048-bit key with its 256-byte block carries at
// most 245 bytes of text; longer text fails and gives an empty string.
std::string RecordingService::encodeEcryptString(const std::string& text, void* key) {
  if (text.empty()) return "";
  RSA* rsa = static_cast<RSA*>(key);
  const int size = cryptoFunctions_->RSA_size(rsa);
  if (size <= 0) return "";
  std::vector<unsigned char> block(static_cast<size_t>(size));
  const int written = cryptoFunctions_->RSA_public_encrypt(
      static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()),
      block.data(), rsa, kRecPkcs1Padding);
  // A failed encryption leaves no block worth sending.
  if (written != size) return "";
  return encodeUri(commons::ZBase64::Encode(block.data(), size));
}

// The pin is the SHA-256 of the key's DER form in hex, 64 characters, so line breaks inside the
// PEM text do not change it. An empty string stands for any failure; getEncryptUrlSuffix() refuses
// an empty configured pin first, so the two cannot count as equal.
std::string RecordingService::publicKeyPin(const std::string& pem) {
  const std::string block = firstPublicKeyBlock(pem);
  if (block.empty()) return "";
  BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
  if (bio == nullptr) return "";
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (key == nullptr) return "";
  unsigned char* der = nullptr;
  // With der null, i2d_PUBKEY() allocates the buffer itself; OPENSSL_free() below releases it
  // before the digest's result is tested.
  const int length = i2d_PUBKEY(key, &der);
  EVP_PKEY_free(key);
  if (length <= 0) return "";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  const bool ok = EVP_Digest(der, static_cast<size_t>(length), digest, &digestLength,
                             EVP_sha256(), nullptr) == 1;
  OPENSSL_free(der);
  if (!ok) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < digestLength; ++i) {
    // The high half comes first: the byte 0xA7 becomes a7.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

// ------------------------------------------------------------ helpers

std::string RecordingService::encodeUri(const std::string& text) {
  // The 0 turns spaces into %20 rather than plus signs, which do not stand for spaces in a path: a
  // b/c gives a%20b%2Fc. The result is malloc memory, hence free().
  char* encoded = evhttp_uriencode(text.data(), static_cast<ev_ssize_t>(text.size()), 0);
  if (encoded == nullptr) return "";
  std::string out(encoded);
  std::free(encoded);
  return out;
}

bool RecordingService::parseServerAddr(const std::string& text, std::string& host,
                                       std::string& port) {
  // Splits at the first colon: rec1:08080 gives the host rec1 and the port 8080. An IPv6 text is
  // refused, because the part after its first colon holds another colon.
  const size_t colon = text.find(':');
  host = text.substr(0, colon);
  port = colon == std::string::npos ? "" : text.substr(colon + 1);
  if (colon != std::string::npos) {
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
      if (c < '0' || c > '9') return false;
    // With at most five digits strtol() cannot overflow; to_string() then drops leading zeros.
    const long value = std::strtol(port.c_str(), nullptr, 10);
    if (value < 1 || value > 65535) return false;
    port = std::to_string(value);
  }
  // The address form is tested first, and a text that looks like an address must also parse as
  // one; it gets no second chance as a name.
  if (commons::ip::is_ipv4(host)) return !addressFromText(host, 80).empty();
  return isRecordingHostName(host);
}

std::string RecordingService::convertIpAddress() const {
  NetworkMonitor* monitor = context_.context().networkMonitor();
  const bool ipv6Only = monitor != nullptr && monitor->current().ipv6_only();
  return rtc::convertIpAddress(serverAddress_, ipv6Only, commons::network::getIpv6Prefix());
}

std::string RecordingService::readBody(commons::http_client& request) {
  std::string body;
  char chunk[kRecReadChunk];
  for (;;) {
    const int n = request.get_data(chunk, sizeof(chunk));
    if (n <= 0) break;
    body.append(chunk, static_cast<size_t>(n));
  }
  return body;
}

bool RecordingService::startRequest(std::unique_ptr<commons::http_client>& request,
                                    const std::string& url, const std::string& host,
                                    void (RecordingService::*handler)(int)) {
  request = std::make_unique<commons::http_client>(context_.eventEngine(), url, host);
  request->set_request_callback([this, handler](int code) { (this->*handler)(code); });
  if (request->initialize() != 0) {
    log(LOG_INFO, "[rec-s] http failed to init");
    request.reset();
    return false;
  }
  return true;
}

void RecordingService::armTimer(Timer& timer, void (RecordingService::*handler)()) {
  // Set even with manual timers, where no event is made, so timerArmed() tells the same either
  // way.
  timer.armed = true;
  if (manualTimers_) return;
  timer.event = context_.eventEngine().create_timer([this, handler] { (this->*handler)(); },
                                                    kTimeoutMs, true);
}

void RecordingService::releaseTimer(Timer& timer) {
  timer.event.reset();
  timer.armed = false;
}

bool RecordingService::timerArmed(int which) const {
  switch (which) {
    case 0: return initTimer_.armed;
    case 1: return startTimer_.armed;
    case 2: return stopTimer_.armed;
    case 3: return queryTimer_.armed;
    default: return false;
  }
}

void RecordingService::report(const char* api, int code) {
  context_.context().notification.onApiCallExecuted(api, code);
}

}  // namespace rtc
}  // namespace kovra
