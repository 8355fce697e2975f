#include "engine/services/flv/http_flv_service.h"

#include "engine/commons/event_engine.h"
#include "engine/commons/net/http_client.h"
#include "engine/commons/log.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/packets/packet_filters.h"
#include "engine/rtc/media/media_engine.h"
#include "engine/rtc/packets/rtc_packet.h"

namespace kovra {
namespace rtc {

using commons::log;
using commons::LOG_DEBUG;
using commons::LOG_ERROR;

HttpFlvService::HttpFlvService(CallContext& context) : context_(context), decoder_(*this) {
  stream_.reserve(kStreamReserve);
  read_.resize(kReadSize);
}

HttpFlvService::~HttpFlvService() {
  dropTimer_.reset();
  request_.reset();
  dropped_.reset();
}

int HttpFlvService::connect(const std::string& url) {
  context_.signals().playStreaming.emit(true);
  dropRequestLater();
  request_ = std::make_unique<commons::http_client>(context_.eventEngine(), url, "");
  request_->set_request_callback([this](int status) { onData(status); });
  request_->set_request_chunked_callback([this](int status) { onTrunk(status); });
  disconnected_ = false;
  if (request_->initialize() != 0) {
    log(LOG_ERROR, "[HTTP-FLV] http failed to init");
    dropRequestLater();
    // The key's -2 reaches the page as the refused key's warning (code 2).
    return -2;
  }
  return 0;
}

int HttpFlvService::disconnect() {
  dropRequestLater();
  context_.signals().playStreaming.emit(false);
  decoder_.reset();
  // What a stream made the buffer take goes back with it.
  std::vector<uint8_t>().swap(stream_);
  stream_.reserve(kStreamReserve);
  std::fill(read_.begin(), read_.end(), 0);
  disconnected_ = true;
  return 0;
}

void HttpFlvService::dropRequestLater() {
  if (!request_) return;
  request_->abandon();
  dropped_ = std::move(request_);
  dropTimer_ = context_.eventEngine().create_timer(
      [this] {
        dropped_.reset();
        dropTimer_.reset();
      },
      0, false);
  // A one-shot timer runs only once scheduled: unscheduled, the dropped
  // request and its connection lived on until the next stop.
  dropTimer_->schedule(0);
}

void HttpFlvService::onTrunk(int status) {
  if (disconnected_ || !request_) return;
  if (status != 0) {
    // An answer other than 200 carries no stream: the rest is of no use.
    chunkError_.write("[HTTP-FLV] http on chunk error");
    endStream(kWarnStreamFailed);
    return;
  }
  readAndParse();
}

void HttpFlvService::onData(int status) {
  if (disconnected_ || !request_) return;
  if (status != 0) {
    log(LOG_ERROR, "[HTTP-FLV] http on data error");
    endStream(kWarnStreamFailed);
    return;
  }
  readAndParse();
  // The stream has ended; it is not fetched again.
  dropRequestLater();
}

void HttpFlvService::readAndParse() {
  getDataFromBuffer();
  decoder_.initialize(&stream_);
  if (decoder_.parse_buffer() == HttpFlvDecoder::kOverflow) endStream(kWarnStreamFailed);
}

void HttpFlvService::endStream(int warning) {
  dropRequestLater();
  std::vector<uint8_t>().swap(stream_);
  stream_.reserve(kStreamReserve);
  context_.context().notification.onWarning(warning, "stream ended by an error");
}

void HttpFlvService::getDataFromBuffer() {
  for (;;) {
    const int n = request_->get_data(read_.data(), read_.size());
    if (n <= 0) break;
    const size_t bytes = static_cast<size_t>(n);
    if (stream_.capacity() < stream_.size() + bytes) {
      stream_.reserve(stream_.capacity() + kStreamReserve);
      log(LOG_DEBUG, "reserve buffer capacity to %u", static_cast<unsigned>(stream_.capacity()));
    }
    stream_.insert(stream_.end(), read_.begin(), read_.begin() + n);
  }
  if (stream_.empty()) emptyResponse_.write("empty response for the service");
  else log(LOG_DEBUG, "read %u bytes from buffer", static_cast<unsigned>(stream_.size()));
}

void HttpFlvService::onFlvVideoPacket(video_packet_t& packet) {
  MediaEngine* media = context_.mediaEngine();
  if (media == nullptr) return;
  if (VideoPacketFilter* filter = media->videoPacketFilter()) filter->onFilterVideoPacket(packet);
}

void HttpFlvService::onFlvAudioPacket(audio_packet_t& packet) {
  if (MediaEngine* media = context_.mediaEngine()) media->onFilterAudioPacket(packet);
}

void HttpFlvService::setPlayJitterBuffer(int ms) {
  AudioNetOptions options;
  options.minPlayoutDelay = ms;
  if (MediaEngine* media = context_.mediaEngine()) media->setAudioNetOptions(options);
}

}  // namespace rtc
}  // namespace kovra
