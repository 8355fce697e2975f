// The HTTP-FLV player: GETs a live stream, feeds what arrives to the FLV
// parser and hands its packets to the media adapter as user 1's audio and
// video. The call context makes it for "rtc.api.video.start_play_stream".
// Engine thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/repeated_log.h"
#include "engine/services/flv/http_flv_decoder.h"

namespace kovra {
namespace commons {
class http_client;
class timer_event;
}  // namespace commons

namespace rtc {
class CallContext;

class HttpFlvService : public HttpFlvSink {
 public:
  static constexpr size_t kStreamReserve = 512000;
  static constexpr size_t kReadSize = 1024;
  // The code of the page's "warning" event when a running stream ends by
  // an error (general failure).
  static constexpr int kWarnStreamFailed = 1;

  explicit HttpFlvService(CallContext& context);
  ~HttpFlvService() override;
  HttpFlvService(const HttpFlvService&) = delete;
  HttpFlvService& operator=(const HttpFlvService&) = delete;

  // 0 when the request is under way; -2 when the URL is refused (the call
  // context answers the key with it, which the page hears as warning 2).
  int connect(const std::string& url);
  int disconnect();
  // Completion and chunk callbacks of the request (0: HTTP 200).
  void onData(int status);
  void onTrunk(int status);
  void getDataFromBuffer();

  // HttpFlvSink: the media adapter's receive paths.
  void onFlvVideoPacket(video_packet_t& packet) override;
  void onFlvAudioPacket(audio_packet_t& packet) override;
  void setPlayJitterBuffer(int ms) override;

  bool requestRunning() const { return request_ != nullptr; }
  const HttpFlvDecoder& decoder() const { return decoder_; }

 private:
  void readAndParse();
  // The request may not be destroyed inside its own callback: it is
  // abandoned (no callback, nothing more read) and freed from the loop.
  void dropRequestLater();
  // The stream cannot go on: the connection goes, the stream buffer's
  // memory is given back and the page is warned.
  void endStream(int warning);

  CallContext& context_;
  HttpFlvDecoder decoder_;
  std::vector<uint8_t> stream_;
  std::vector<uint8_t> read_;
  std::unique_ptr<commons::http_client> request_;
  std::unique_ptr<commons::http_client> dropped_;
  std::unique_ptr<commons::timer_event> dropTimer_;
  bool disconnected_ = false;
  // A server can repeat these once per chunk.
  commons::repeated_log chunkError_{commons::LOG_ERROR, "[HTTP-FLV] http on chunk error"};
  commons::repeated_log emptyResponse_{commons::LOG_ERROR, "empty response for the service"};
};

}  // namespace rtc
}  // namespace kovra
