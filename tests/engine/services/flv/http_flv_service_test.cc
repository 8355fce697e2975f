// The HTTP-FLV player against python's http.server on loopback: an ffmpeg
// FLV served whole, chunked and byte by byte reaches the media adapter as
// the same packets; a stream cut mid-chunk or at a chunk boundary plays what
// arrived and ends; disconnect ignores the old request and a new stream
// starts with its own header.
#include "engine/services/flv/http_flv_service.h"

#include <cjson/cJSON.h>
#include <event2/event.h>
#include <signal.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <algorithm>
#include <iterator>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/media/media_engine.h"
#include "engine/rtc/packets/packet_filters.h"
#include "engine/rtc/packets/rtc_packet.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/fakes/recording_log_bridge.h"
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

// Serves one FLV file: /whole with its length, /chunked in 1 KiB chunks,
// /bytes one byte per write, /slow in 1 KiB chunks 20 ms apart, /noheader
// the file without its 9-byte header (chunked). /cut/N/boundary sends 1 KiB
// chunks up to byte N (a multiple of 1024) and closes the connection there;
// /cut/N/mid does the same, then announces one more 1 KiB chunk, sends 500
// bytes of it and closes. Its pid and port are the first line.
const char kServer[] = R"PY(
import os, socket, sys, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
data = open(sys.argv[1], 'rb').read()
class H(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *a): pass
    def chunk(self, piece):
        self.wfile.write(b'%x\r\n' % len(piece) + piece + b'\r\n')
        self.wfile.flush()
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
        try:
            if self.path.startswith('/garbage/'):
                # Garbage that never begins with "FLV", for as long as the
                # client reads; the time it stopped reading goes to the file
                # named in the path.
                junk = bytes(range(256)) * 256
                try:
                    while True:
                        self.chunk(junk)
                finally:
                    open(self.path[len('/garbage'):], 'w').write('%f' % time.time())
            if self.path.startswith('/cut/'):
                _, _, n, how = self.path.split('/')
                n = int(n)
                for i in range(0, n, 1024):
                    self.chunk(data[i:i + 1024])
                if how == 'mid':
                    self.wfile.write(b'400\r\n' + data[n:n + 500])
                    self.wfile.flush()
                time.sleep(0.05)
                self.connection.shutdown(socket.SHUT_RDWR)
                self.close_connection = True
                return
            body = data[9:] if self.path == '/noheader' else data
            step = 1 if self.path == '/bytes' else 1024
            for i in range(0, len(body), step):
                self.chunk(body[i:i + step])
                if self.path == '/slow':
                    time.sleep(0.02)
            self.wfile.write(b'0\r\n\r\n')
        except (BrokenPipeError, ConnectionResetError):
            pass
s = ThreadingHTTPServer(('127.0.0.1', 0), H)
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
  ~HttpFlvServiceTest() override {
    call->attachCallSession(nullptr, nullptr, nullptr);
    stopServer();
  }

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

  // An ffmpeg FLV (2 s, 320x240, x264 with a 1 s GOP, and AAC) and the
  // server of it; false when ffmpeg is missing.
  bool serveStream() {
    if (std::system("command -v ffmpeg >/dev/null") != 0) return false;
    flv = dir.path() + "/s.flv";
    if (std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi "
                     "-i sine=frequency=440:sample_rate=32000 -t 2 -c:v libx264 -g 25 "
                     "-preset ultrafast -pix_fmt yuv420p -c:a aac -ac 1 -f flv " + flv).c_str()) != 0)
      return false;
    const std::string script = dir.path() + "/server.py";
    FILE* f = std::fopen(script.c_str(), "w");
    if (f == nullptr) return false;
    std::fputs(kServer, f);
    std::fclose(f);
    server = popen(("exec /usr/bin/python3 " + script + " " + flv).c_str(), "r");
    if (server == nullptr) return false;
    int port = 0;
    if (std::fscanf(server, "%d %d", &serverPid, &port) != 2) return false;
    base = "http://127.0.0.1:" + std::to_string(port);
    return true;
  }
  void stopServer() {
    if (serverPid > 0) ::kill(serverPid, SIGTERM);
    serverPid = 0;
    if (server != nullptr) pclose(server);
    server = nullptr;
  }
  void clearMedia() {
    media.video.clear();
    media.audio.clear();
    media.delays.clear();
  }
  // Plays path to its end (the request dropped); false on a time-out.
  bool play(const std::string& path) {
    clearMedia();
    if (set("rtc.api.video.start_play_stream", "\"" + base + path + "\"") != 0) return false;
    if (call->flvService() == nullptr) return false;
    if (!runUntil([&] { return !call->flvService()->requestRunning(); })) return false;
    runUntil([] { return false; }, 20);
    return true;
  }

  fakes::scratch_dir dir;
  std::string flv;
  std::string base;
  FILE* server = nullptr;
  int serverPid = 0;
  fakes::IdleRtcEngine engine;
  fakes::RecordingCallManager manager;
  RecordingMedia media;
  std::unique_ptr<RtcContext> context;
  CallContext* call = nullptr;
};

TEST_F(HttpFlvServiceTest, WholeChunkedAndByteByByteGiveTheSamePackets) {
  if (!serveStream()) GTEST_SKIP() << "no ffmpeg";
  std::vector<std::vector<std::string>> videos, audios;
  for (const char* path : {"/whole", "/chunked", "/bytes"}) {
    ASSERT_TRUE(play(path)) << path;
    EXPECT_GE(media.video.size(), 50u) << path;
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
}

// What a decoder of our own makes of the first n bytes of the file.
struct Prefix : HttpFlvSink {
  void onFlvVideoPacket(video_packet_t& p) override { video.push_back(p.payload.substr(13)); }
  void onFlvAudioPacket(audio_packet_t& p) override { audio.push_back(p.payload); }
  void setPlayJitterBuffer(int) override {}
  std::vector<std::string> video, audio;
};
Prefix parsePrefix(const std::string& file, size_t n) {
  Prefix sink;
  HttpFlvDecoder decoder(sink);
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bytes.resize(std::min(n, bytes.size()));
  decoder.initialize(&bytes);
  decoder.parse_buffer();
  return sink;
}

TEST_F(HttpFlvServiceTest, AStreamCutMidChunkOrAtAChunkBoundaryPlaysWhatArrivedAndEnds) {
  if (!serveStream()) GTEST_SKIP() << "no ffmpeg";
  ASSERT_TRUE(play("/whole"));
  const std::vector<std::string> wholeVideo = media.video, wholeAudio = media.audio;
  ASSERT_GE(wholeVideo.size(), 25u);
  struct Cut {
    size_t at;
    const char* how;
  };
  // Inside the header, right after it, and inside the tags.
  const Cut cuts[] = {{0, "mid"}, {1024, "boundary"}, {10240, "boundary"}, {10240, "mid"},
                      {20480, "mid"}};
  for (const Cut& c : cuts) {
    const std::string path = "/cut/" + std::to_string(c.at) + "/" + c.how;
    fakes::scoped_log_recorder log(commons::LOG_ERROR | commons::LOG_WARN);
    ASSERT_TRUE(play(path)) << path << ": the request did not end";
    EXPECT_EQ(log->count("[HTTP-FLV] http on data error", commons::LOG_ERROR), 1u) << path;
    // What arrived in whole chunks plays, as the whole stream begins; a
    // partial chunk may or may not have been read.
    const Prefix least = parsePrefix(flv, c.at);
    const Prefix most = parsePrefix(flv, c.at + (std::string(c.how) == "mid" ? 500 : 0));
    EXPECT_GE(media.video.size(), least.video.size()) << path;
    EXPECT_LE(media.video.size(), most.video.size()) << path;
    EXPECT_GE(media.audio.size(), least.audio.size()) << path;
    EXPECT_LE(media.audio.size(), most.audio.size()) << path;
    for (size_t i = 0; i < media.video.size() && i < wholeVideo.size(); ++i)
      EXPECT_EQ(media.video[i], wholeVideo[i]) << path << " frame " << i;
    for (size_t i = 0; i < media.audio.size() && i < wholeAudio.size(); ++i)
      EXPECT_EQ(media.audio[i], wholeAudio[i]) << path << " audio " << i;
    if (c.at >= 10240) {
      EXPECT_GT(media.video.size(), 0u) << path;
    }
  }
  // The next stream plays whole.
  ASSERT_TRUE(play("/chunked"));
  EXPECT_EQ(media.video, wholeVideo);
  EXPECT_EQ(media.audio, wholeAudio);
}

// A stream that never begins with "FLV" (garbage, 16 MiB of it kept at
// most) is ended by the player: the connection goes within a second of
// the overflow, the log holds a few lines, not one per chunk; a refused URL
// answers -2 and starts nothing; a good stream plays afterwards.
TEST_F(HttpFlvServiceTest, AGarbageStreamIsClosedAndARefusedUrlStartsNothing) {
  if (!serveStream()) GTEST_SKIP() << "no ffmpeg";
  const std::string stopped = dir.path() + "/stopped";
  fakes::scoped_log_recorder log(commons::LOG_ERROR | commons::LOG_WARN | commons::LOG_INFO);
  ASSERT_EQ(set("rtc.api.video.start_play_stream", "\"" + base + "/garbage" + stopped + "\""), 0);
  ASSERT_TRUE(runUntil([&] { return !call->flvService()->requestRunning(); }, 30000));
  const double overflowAt = commons::wall_clock_ms() / 1000.0;
  EXPECT_EQ(log->count_containing("unparsed bytes exceed the largest tag"), 1u);
  ASSERT_TRUE(runUntil([&] { return std::ifstream(stopped).good(); }, 5000))
      << "the server is still sending";
  double closedAt = 0;
  std::ifstream(stopped) >> closedAt;
  EXPECT_LT(closedAt - overflowAt, 1.0);
  runUntil([] { return false; }, 200);
  EXPECT_LT(log->size(), 30u);
  EXPECT_TRUE(media.video.empty());

  for (const char* url : {"\"ftp://127.0.0.1/live.flv\"", "\"not a url\"", "\"http:///x\""}) {
    EXPECT_EQ(set("rtc.api.video.start_play_stream", url), -2) << url;
    EXPECT_FALSE(call->flvService()->requestRunning()) << url;
  }
  ASSERT_TRUE(play("/chunked"));
  EXPECT_GE(media.video.size(), 25u);
}

TEST_F(HttpFlvServiceTest, DisconnectIgnoresTheOldRequestAndTheNextStreamNeedsItsHeader) {
  if (!serveStream()) GTEST_SKIP() << "no ffmpeg";
  ASSERT_TRUE(play("/whole"));
  const std::vector<std::string> wholeVideo = media.video;

  // A slow stream stopped halfway: nothing more reaches the media engine
  // while the server goes on sending.
  clearMedia();
  ASSERT_EQ(set("rtc.api.video.start_play_stream", "\"" + base + "/slow\""), 0);
  HttpFlvService* service = call->flvService();
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(runUntil([&] { return media.video.size() >= 3; }));
  ASSERT_EQ(set("rtc.api.video.stop_play_stream", "true"), 0);
  const size_t stoppedAt = media.video.size();
  EXPECT_LT(stoppedAt, wholeVideo.size());
  runUntil([] { return false; }, 400);
  EXPECT_EQ(media.video.size(), stoppedAt);
  EXPECT_FALSE(service->decoder().headerRead());

  // The same player again: a stream without its FLV header plays nothing,
  // one with it plays from frame 0 with the start delays.
  {
    fakes::scoped_log_recorder log(commons::LOG_ERROR | commons::LOG_WARN);
    clearMedia();
    service->connect(base + "/noheader");
    ASSERT_TRUE(runUntil([&] { return !service->requestRunning(); }));
    EXPECT_TRUE(media.video.empty());
    EXPECT_TRUE(media.audio.empty());
    EXPECT_GE(log->count("[HTTP-FLV] flv header must start with FLV. ret=1", commons::LOG_WARN), 1u);
  }
  service->disconnect();
  clearMedia();
  service->connect(base + "/chunked");
  ASSERT_TRUE(runUntil([&] { return !service->requestRunning(); }));
  EXPECT_EQ(media.video, wholeVideo);
  EXPECT_EQ(media.delays, (std::vector<int>{2000, 2000}));
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
