// The HTTP-FLV player: GETs a live stream, feeds what arrives to the FLV
// parser and hands its packets to the media adapter as user 1's audio and
// video. The call context makes it for "rtc.api.video.start_play_stream".
// Engine thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

  explicit HttpFlvService(CallContext& context);
  ~HttpFlvService() override;
  HttpFlvService(const HttpFlvService&) = delete;
  HttpFlvService& operator=(const HttpFlvService&) = delete;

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
  // The request may not be destroyed inside its own callback.
  void dropRequestLater();

  CallContext& context_;
  HttpFlvDecoder decoder_;
  std::vector<uint8_t> stream_;
  std::vector<uint8_t> read_;
  std::unique_ptr<commons::http_client> request_;
  std::unique_ptr<commons::http_client> dropped_;
  std::unique_ptr<commons::timer_event> dropTimer_;
  bool disconnected_ = false;
};

}  // namespace rtc
}  // namespace kovra
