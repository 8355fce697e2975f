// libFuzzer target: the HTTP-FLV player whole, as a stream server would
// reach it: the input is the server's response on a real loopback
// connection (status line, headers, chunked or plain body, written in
// pieces), read by the HTTP client's chunk reader and handed to the player
// and its parser. Every packet handed to the media engine fits its u16
// length, the pending frame stays within one packet and the bytes the
// player keeps within one playable tag plus one read.
//
// Input: a mode byte (bit 0: the harness writes a 200 chunked header
// itself; bit 1: it also wraps the rest into chunks, each a size byte (1 to
// 256 bytes) and its bytes), a piece size byte (the server writes that many bytes at a
// time, 0 meaning 4 KiB), then the response or the FLV bytes.
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <event2/event.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/rtc/call/call_context.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/media/media_engine.h"
#include "engine/rtc/packets/packet_filters.h"
#include "engine/rtc/packets/rtc_packet.h"
#include "engine/services/flv/http_flv_service.h"
#include "fuzz/fuzz_support.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/fakes/recording_call_manager.h"

namespace {

using namespace kovra::rtc;

class CheckingMedia : public MediaEngine, public VideoPacketFilter {
 public:
  int onFilterAudioPacket(audio_packet_t& p) override {
    if (p.payload.size() > 0xFFFF || p.payload.size() != p.payloadLength) std::abort();
    return 0;
  }
  int onFilterVideoPacket(video_packet_t& p) override {
    if (p.payload.size() > 0xFFFF || p.payload.size() != p.payloadLength ||
        p.payload.size() < HttpFlvDecoder::kVideoHeaderSize)
      std::abort();
    return 0;
  }
  VideoPacketFilter* videoPacketFilter() override { return this; }
  int setAudioNetOptions(const AudioNetOptions&) override { return 0; }
  int startVideoRenderer(uint32_t) override { return 0; }
  int requestSwitchVideoStream(uint32_t, int) override { return 0; }
  int setActualSendBitrate(int, int) override { return 0; }
};

// One engine context, call context and listening socket for the whole run.
struct Player {
  Player() {
    RtcEngineContextEx c;
    c.appId = "app";
    c.deviceId = "device";
    context = std::make_unique<RtcContext>(engine, c);
    call = new CallContext(*context, "", CallContext::SessionParts());
    context->resetTaskContext(call);
    call->attachCallSession(&manager, &media, nullptr);
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      std::abort();
    ::fcntl(listener, F_SETFL, O_NONBLOCK);
    url = "\"http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/live.flv\"";
  }
  int set(const char* key, const std::string& value) {
    cJSON* node = cJSON_Parse(value.c_str());
    const int r = call->onSetParameter(key, node);
    cJSON_Delete(node);
    return r;
  }
  void turn() { event_base_loop(context->eventLoop.base(), EVLOOP_NONBLOCK); }

  kovra::fakes::IdleRtcEngine engine;
  kovra::fakes::RecordingCallManager manager;
  CheckingMedia media;
  std::unique_ptr<RtcContext> context;
  CallContext* call = nullptr;
  int listener = -1;
  std::string url;
};

void check(Player& p) {
  const HttpFlvService* s = p.call->flvService();
  if (s != nullptr && s->decoder().pendingFrameBytes() + HttpFlvDecoder::kVideoHeaderSize >
                          HttpFlvDecoder::kMaxPayload)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kovra::fuzz::quiet_log();
  static Player* player = new Player;
  Player& p = *player;
  kovra::fuzz::Input in(data, size);
  const uint8_t mode = in.u8();
  const uint8_t pick = in.u8();
  const size_t piece = pick == 0 ? 4096 : pick;
  std::string response;
  if (mode & 1) response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  if (mode & 2) {
    while (!in.empty()) {
      const std::string body = in.bytes(1 + in.u8());
      char line[32];
      std::snprintf(line, sizeof line, "%zx\r\n", body.size());
      response += line + body + "\r\n";
    }
    response += "0\r\n\r\n";
  } else {
    response += in.rest();
  }

  if (p.set("rtc.api.video.start_play_stream", p.url) != 0) std::abort();
  int peer = -1;
  for (int i = 0; i < 2000 && peer < 0; ++i) {
    p.turn();
    peer = ::accept(p.listener, nullptr, nullptr);
  }
  if (peer < 0) std::abort();
  ::fcntl(peer, F_SETFL, O_NONBLOCK);
  for (size_t at = 0; at < response.size();) {
    const ssize_t n = ::send(peer, response.data() + at, std::min(piece, response.size() - at),
                             MSG_NOSIGNAL);
    if (n > 0) at += static_cast<size_t>(n);
    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    p.turn();
    check(p);
    if (!p.call->flvService()->requestRunning()) break;
  }
  ::close(peer);
  for (int i = 0; i < 200 && p.call->flvService()->requestRunning(); ++i) {
    p.turn();
    check(p);
  }
  p.set("rtc.api.video.stop_play_stream", "true");
  p.turn();
  return 0;
}
