// The HTTP-FLV parser over a live stream as it arrives, in pieces of 1 KiB
// and 64 KiB (each piece appended to the stream buffer and parsed, as the
// player does per HTTP chunk), beside libavformat's FLV demuxer with the
// h264_mp4toannexb filter over the same bytes in the same pieces in the same
// run. The stream, 60 s of 640x360 at 30 fps with libx264 at 2 Mbit/s (a key
// frame every 2 s) and AAC, is made by ffmpeg on the first run. The
// "realtime" counter is seconds of stream parsed per second.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/commons/log.h"
#include "engine/rtc/packets/rtc_packet.h"
#include "engine/services/flv/http_flv_decoder.h"

namespace {

using kovra::rtc::HttpFlvDecoder;

constexpr double kStreamSeconds = 60.0;

const std::vector<uint8_t>& Stream() {
  static std::vector<uint8_t> bytes = [] {
    const std::string path = "/tmp/kovra_flv_bench_60s_2M.flv";
    std::ifstream probe(path, std::ios::binary);
    if (!probe.good()) {
      const std::string cmd =
          "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=640x360:rate=30 "
          "-f lavfi -i sine=frequency=440:sample_rate=32000 -t 60 -pix_fmt yuv420p -c:v libx264 "
          "-preset veryfast -b:v 2M -maxrate 2M -bufsize 2M -g 60 -c:a aac -ac 1 -b:a 64k -f flv " +
          path;
      if (std::system(cmd.c_str()) != 0) return std::vector<uint8_t>();
    }
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

struct CountingSink : kovra::rtc::HttpFlvSink {
  void onFlvVideoPacket(kovra::rtc::video_packet_t& p) override {
    ++video;
    bytes += p.payload.size();
  }
  void onFlvAudioPacket(kovra::rtc::audio_packet_t& p) override {
    ++audio;
    bytes += p.payload.size();
  }
  void setPlayJitterBuffer(int) override {}
  int64_t video = 0;
  int64_t audio = 0;
  int64_t bytes = 0;
};

void BM_HttpFlvDecoder(benchmark::State& state) {
  const std::vector<uint8_t>& stream = Stream();
  if (stream.empty()) {
    state.SkipWithError("no stream (ffmpeg with libx264 needed)");
    return;
  }
  // Frames the single packet cannot carry would be logged; none should be.
  kovra::commons::log_config::set_log_filters(0);
  const size_t piece = static_cast<size_t>(state.range(0));
  CountingSink sink;
  std::vector<uint8_t> buffer;
  buffer.reserve(HttpFlvDecoder::kFrameReserve);
  int64_t frames = 0;
  for (auto _ : state) {
    HttpFlvDecoder decoder(sink);
    sink = CountingSink();
    buffer.clear();
    for (size_t at = 0; at < stream.size(); at += piece) {
      const size_t n = std::min(piece, stream.size() - at);
      buffer.insert(buffer.end(), stream.begin() + at, stream.begin() + at + n);
      decoder.initialize(&buffer);
      decoder.parse_buffer();
    }
    frames = sink.video;
    benchmark::DoNotOptimize(sink.bytes);
  }
  state.counters["video_frames"] = static_cast<double>(frames);
  state.counters["audio_frames"] = static_cast<double>(sink.audio);
  state.counters["realtime"] = benchmark::Counter(kStreamSeconds, benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<int64_t>(stream.size()) * state.iterations());
}
BENCHMARK(BM_HttpFlvDecoder)->Arg(1024)->Arg(65536)->Unit(benchmark::kMillisecond);

// The demuxer reads through an AVIOContext that hands out at most one piece
// per read, as a socket would.
struct Reader {
  const std::vector<uint8_t>* stream;
  size_t at = 0;
  size_t piece = 0;
};

int ReadPiece(void* opaque, uint8_t* buf, int size) {
  Reader* r = static_cast<Reader*>(opaque);
  if (r->at >= r->stream->size()) return AVERROR_EOF;
  const size_t n = std::min({r->piece, static_cast<size_t>(size), r->stream->size() - r->at});
  std::memcpy(buf, r->stream->data() + r->at, n);
  r->at += n;
  return static_cast<int>(n);
}

void BM_LibavformatFlvAnnexB(benchmark::State& state) {
  const std::vector<uint8_t>& stream = Stream();
  if (stream.empty()) {
    state.SkipWithError("no stream (ffmpeg with libx264 needed)");
    return;
  }
  av_log_set_level(AV_LOG_QUIET);
  const size_t piece = static_cast<size_t>(state.range(0));
  const AVInputFormat* flv = av_find_input_format("flv");
  const AVBitStreamFilter* filter = av_bsf_get_by_name("h264_mp4toannexb");
  if (flv == nullptr || filter == nullptr) {
    state.SkipWithError("libavformat without the FLV demuxer or h264_mp4toannexb");
    return;
  }
  int64_t frames = 0;
  int64_t audio = 0;
  AVPacket* packet = av_packet_alloc();
  for (auto _ : state) {
    Reader reader{&stream, 0, piece};
    const int ioSize = static_cast<int>(std::max<size_t>(piece, 4096));
    uint8_t* ioBuffer = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(ioSize)));
    AVIOContext* io = avio_alloc_context(ioBuffer, ioSize, 0, &reader, ReadPiece, nullptr, nullptr);
    AVFormatContext* format = avformat_alloc_context();
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&format, nullptr, flv, nullptr) != 0) {
      state.SkipWithError("the demuxer refused the stream");
      break;
    }
    AVBSFContext* bsf = nullptr;
    int videoIndex = -1;
    frames = 0;
    audio = 0;
    int64_t bytes = 0;
    while (av_read_frame(format, packet) >= 0) {
      const AVStream* st = format->streams[packet->stream_index];
      if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (bsf == nullptr) {
          // The sequence header became the stream's extradata.
          av_bsf_alloc(filter, &bsf);
          avcodec_parameters_copy(bsf->par_in, st->codecpar);
          bsf->time_base_in = st->time_base;
          av_bsf_init(bsf);
          videoIndex = packet->stream_index;
        }
        if (packet->stream_index == videoIndex && av_bsf_send_packet(bsf, packet) == 0) {
          while (av_bsf_receive_packet(bsf, packet) == 0) {
            ++frames;
            bytes += packet->size;
            av_packet_unref(packet);
          }
        }
      } else {
        ++audio;
        bytes += packet->size;
      }
      av_packet_unref(packet);
    }
    benchmark::DoNotOptimize(bytes);
    av_bsf_free(&bsf);
    avformat_close_input(&format);
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
  av_packet_free(&packet);
  state.counters["video_frames"] = static_cast<double>(frames);
  state.counters["audio_frames"] = static_cast<double>(audio);
  state.counters["realtime"] = benchmark::Counter(kStreamSeconds, benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<int64_t>(stream.size()) * state.iterations());
}
BENCHMARK(BM_LibavformatFlvAnnexB)->Arg(1024)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
