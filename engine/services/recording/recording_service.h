// The client of the service's server-side recording: the recording
// directory names the recording server of the application and channel and
// hands out its RSA public key; start, stop and status requests then go to
// that server. An encrypted channel's start request carries the mode and
// the secret, each encrypted to the server's key, but only to the key the
// deployment pins. The call context makes one and routes the three
// recording keys to it. Engine thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/net/ip.h"

namespace kovra {
namespace commons {
class dns_parser;
class http_client;
class timer_event;
}  // namespace commons

namespace rtc {
class CallContext;
namespace crypto {
struct crypto_func_t;
}  // namespace crypto

class RecordingService {
 public:
  static constexpr uint64_t kTimeoutMs = 10000;
  static constexpr int kOperationStart = 0;
  static constexpr int kOperationStop = 2;
  static constexpr int kOperationQuery = 1;
  static constexpr int kOperationNone = 3;
  // The three results of a failed initialisation.
  static constexpr int kInitRequestFailed = 1;
  static constexpr int kInitNoServer = 7;
  static constexpr int kInitTimedOut = 10;

  explicit RecordingService(CallContext& context);
  ~RecordingService();
  RecordingService(const RecordingService&) = delete;
  RecordingService& operator=(const RecordingService&) = delete;

  // -2 empty key, -3 not in a channel, else -20: the result follows as an
  // API-call result (or, for the query, as a status).
  int startRecording(const std::string& key);
  int stopRecording(const std::string& key);
  int queryStatus();

  // Callbacks of the lookups, the requests and the time-outs.
  void onParsedDns(int code, const std::vector<std::string>& addresses);
  void onRecordingServerAddressData(int code);
  void onParsedRecordingDns(int code, const std::vector<std::string>& addresses);
  void onStartRecordingData(int code);
  void onStopRecordingData(int code);
  void onQueryStatusData(int code);
  void onInitTimer();
  void onStartTimer();
  void onStopTimer();
  void onQueryTimer();

  // "?type=...&secret=..." for an encrypted channel and a usable (pinned)
  // key, else empty.
  std::string getEncryptUrlSuffix();
  // The directory's address for the current network as "host:port".
  std::string convertIpAddress() const;

  // Libevent's URI escaping: every byte but ASCII letters, digits and
  // "-._~" as %XX (upper case).
  static std::string encodeUri(const std::string& text);
  // "serverAddr" as "host" or "host:port" with a dotted IPv4 address or a
  // host name and a port of 1 to 65535; false for anything else.
  static bool parseServerAddr(const std::string& text, std::string& host, std::string& port);
  // SHA-256 of the DER SubjectPublicKeyInfo of the first public key of the
  // PEM text, in lower-case hex; empty when there is none.
  static std::string publicKeyPin(const std::string& pem);

  // Tests run the time-outs themselves: no timer is armed from here on;
  // timerArmed tells which would be (0 init, 1 start, 2 stop, 3 query).
  void setManualTimersForTesting(bool manual) { manualTimers_ = manual; }
  bool timerArmed(int which) const;
  bool initialized() const { return initialized_; }
  const std::string& recordingServer() const { return recordingServer_; }
  int pendingOperation() const { return pendingOperation_; }
  int pendingQuery() const { return pendingQuery_; }

 private:
  struct Timer {
    std::unique_ptr<commons::timer_event> event;
    bool armed = false;
  };

  int initializeServer();
  void executeRequest();
  void makeStartRecordingRequest();
  void makeStopRecordingRequest();
  void makeQueryRecordingRequest();
  bool canRequest(const std::unique_ptr<commons::http_client>& request) const;
  // Makes and starts the request; false (logged, released) when it cannot start.
  bool startRequest(std::unique_ptr<commons::http_client>& request, const std::string& url,
                    const std::string& host, void (RecordingService::*handler)(int));
  void armTimer(Timer& timer, void (RecordingService::*handler)());
  static void releaseTimer(Timer& timer);
  void handleInitError(int code);
  void clearPending();
  void report(const char* api, int code);
  std::string readBody(commons::http_client& request);
  std::string encodeEcryptString(const std::string& text, void* rsa);

  CallContext& context_;
  const crypto::crypto_func_t* cryptoFunctions_ = nullptr;
  std::unique_ptr<commons::dns_parser> hostLookup_;
  std::unique_ptr<commons::dns_parser> serverLookup_;
  std::string hostName_;
  uint16_t port_ = 80;
  std::string keyPin_;
  commons::ip::sockaddr_t serverAddress_;
  std::string recordingServer_;
  std::vector<std::string> recordingServerParts_;
  std::string recordingKey_;
  std::string publicKey_;
  bool initialized_ = false;
  bool awaitingServerLookup_ = false;
  int pendingOperation_ = kOperationNone;
  int pendingQuery_ = kOperationNone;
  std::unique_ptr<commons::http_client> initRequest_;
  std::unique_ptr<commons::http_client> startRequest_;
  std::unique_ptr<commons::http_client> stopRequest_;
  std::unique_ptr<commons::http_client> queryRequest_;
  Timer initTimer_;
  Timer startTimer_;
  Timer stopTimer_;
  Timer queryTimer_;
  bool manualTimers_ = false;
};

}  // namespace rtc
}  // namespace kovra
