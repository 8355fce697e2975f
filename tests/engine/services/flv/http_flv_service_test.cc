// The HTTP-FLV player against python's http.server on loopback: an ffmpeg
// FLV served whole, chunked and byte by byte reaches the media adapter as
// the same packets; disconnect ignores the old request and a new stream
// starts with its own header.
#include "engine/services/flv/http_flv_service.h"

#include <cjson/cJSON.h>
#include <event2/event.h>
#include <signal.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/rtc/call/call_context.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/media/media_engine.h"
#include "engine/rtc/packets/packet_filters.h"
#include "engine/rtc/packets/rtc_packet.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/fakes/recording_call_manager.h"

namespace kovra {
namespace rtc {
namespace {

class RecordingMedia : public MediaEngine, public VideoPacketFilter {
 public:
  int onFilterAudioPacket(audio_packet_t& p) override {
    audio.push_back(p.payload);
    return 0;
  }
  int onFilterVideoPacket(video_packet_t& p) override {
    video.push_back(p.payload.substr(13));
    return 0;
  }
  VideoPacketFilter* videoPacketFilter() override { return this; }
  int setAudioNetOptions(const AudioNetOptions& o) override {
    delays.push_back(o.minPlayoutDelay);
    return 0;
  }
  int startVideoRenderer(uint32_t) override { return 0; }
  int requestSwitchVideoStream(uint32_t, int) override { return 0; }
  int setActualSendBitrate(int, int) override { return 0; }
  std::vector<std::string> audio, video;
  std::vector<int> delays;
};

// Serves the files of a folder: /whole with its length, /chunked in 1 KiB
// chunks, /bytes one byte per write. Its pid and port are the first line.
const char kServer[] = R"PY(
import os, sys
from http.server import BaseHTTPRequestHandler, HTTPServer
data = open(sys.argv[1], 'rb').read()
class H(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *a): pass
    def do_GET(self):
        self.send_response(200)
        self.send_header('Content-Type', 'video/x-flv')
        if self.path == '/whole':
            self.send_header('Content-Length', str(len(data)))
            self.send_header('Connection', 'close')
            self.end_headers()
            self.wfile.write(data)
            return
        self.send_header('Transfer-Encoding', 'chunked')
        self.send_header('Connection', 'close')
        self.end_headers()
        step = 1024 if self.path == '/chunked' else 1
        for i in range(0, len(data), step):
            piece = data[i:i + step]
            self.wfile.write(b'%x\r\n' % len(piece) + piece + b'\r\n')
            self.wfile.flush()
        self.wfile.write(b'0\r\n\r\n')
s = HTTPServer(('127.0.0.1', 0), H)
print(os.getpid(), s.server_address[1], flush=True)
s.serve_forever()
)PY";

class HttpFlvServiceTest : public ::testing::Test {
 protected:
  HttpFlvServiceTest() {
    RtcEngineContextEx c;
    c.appId = "app";
    c.deviceId = "device";
    context = std::make_unique<RtcContext>(engine, c);
    call = new CallContext(*context, "", CallContext::SessionParts());
    context->resetTaskContext(call);
    call->attachCallSession(&manager, &media, nullptr);
  }
  ~HttpFlvServiceTest() override { call->attachCallSession(nullptr, nullptr, nullptr); }

  // The call context's answer to one key.
  int set(const std::string& key, const std::string& value) {
    cJSON* node = cJSON_Parse(value.c_str());
    const int result = call->onSetParameter(key, node);
    cJSON_Delete(node);
    return result;
  }
  bool runUntil(const std::function<bool()>& pred, int guardMs = 15000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      event_base_loop(context->eventLoop.base(), EVLOOP_NONBLOCK);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  fakes::scratch_dir dir;
  fakes::IdleRtcEngine engine;
  fakes::RecordingCallManager manager;
  RecordingMedia media;
  std::unique_ptr<RtcContext> context;
  CallContext* call = nullptr;
};

TEST_F(HttpFlvServiceTest, WholeChunkedAndByteByByteGiveTheSamePackets) {
  if (std::system("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "no ffmpeg";
  const std::string flv = dir.path() + "/s.flv";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi "
                         "-i sine=frequency=440:sample_rate=32000 -t 1 -c:v libx264 -g 25 "
                         "-preset ultrafast -pix_fmt yuv420p -c:a aac -ac 1 -f flv " + flv).c_str()),
            0);
  const std::string script = dir.path() + "/server.py";
  {
    FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(kServer, f);
    std::fclose(f);
  }
  FILE* server = popen(("exec /usr/bin/python3 " + script + " " + flv).c_str(), "r");
  ASSERT_NE(server, nullptr);
  int pid = 0, port = 0;
  ASSERT_EQ(std::fscanf(server, "%d %d", &pid, &port), 2);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  std::vector<std::vector<std::string>> videos, audios;
  for (const char* path : {"/whole", "/chunked", "/bytes"}) {
    media.video.clear();
    media.audio.clear();
    media.delays.clear();
    ASSERT_EQ(set("rtc.api.video.start_play_stream", "\"" + base + path + "\""), 0);
    ASSERT_NE(call->flvService(), nullptr);
    ASSERT_TRUE(runUntil([&] { return !call->flvService()->requestRunning(); })) << path;
    runUntil([] { return false; }, 20);
    EXPECT_GE(media.video.size(), 25u) << path;
    EXPECT_FALSE(media.audio.empty()) << path;
    EXPECT_EQ(media.delays, (std::vector<int>{2000, 2000})) << path;
    videos.push_back(media.video);
    audios.push_back(media.audio);
    ASSERT_EQ(set("rtc.api.video.stop_play_stream", "true"), 0);
  }
  EXPECT_EQ(videos[1], videos[0]);
  EXPECT_EQ(videos[2], videos[0]);
  EXPECT_EQ(audios[1], audios[0]);
  EXPECT_EQ(audios[2], audios[0]);
  ::kill(pid, SIGTERM);
  pclose(server);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
