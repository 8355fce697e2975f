// The H.264 parser per access unit (ParseHead + IsDecodable, as the receive
// side runs it) beside libavcodec's H.264 parser on the same units in the
// same run, and the sender's SEI rewrite (ParseHead + AddSeiInfo) per frame.
// The corpus, 720p30 at 1 Mbit/s from libx264, is made by ffmpeg on the
// first run.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "media/video_coding/codecs/h264/parser/parser_264.h"

namespace {

using Units = std::vector<std::vector<uint8_t>>;

const Units& Corpus() {
  static Units units = [] {
    const std::string path = "/tmp/kovra_h264_bench_720p30_1M.h264";
    std::ifstream probe(path, std::ios::binary);
    if (!probe.good()) {
      const std::string cmd =
          "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=1280x720:rate=30 "
          "-frames:v 300 -pix_fmt yuv420p -c:v libx264 -preset veryfast -b:v 1M -maxrate 1M -bufsize 1M "
          "-x264-params threads=1:aud=1:ref=1:bframes=0:keyint=300 -f h264 " + path;
      if (std::system(cmd.c_str()) != 0) return Units();
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < s.size(); ++i) {
      if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1 && (s[i + 4] & 0x1f) == 9) starts.push_back(i);
    }
    Units out;
    for (size_t k = 0; k < starts.size(); ++k) {
      const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
      out.emplace_back(s.begin() + starts[k], s.begin() + end);
    }
    return out;
  }();
  return units;
}

void BM_Parser264_ParseHeadIsDecodable(benchmark::State& state) {
  const Units& units = Corpus();
  if (units.empty()) {
    state.SkipWithError("no corpus (ffmpeg with libx264 needed)");
    return;
  }
  KovraRTC::Parser_264 parser;
  size_t bytes = 0;
  int64_t count = 0;
  int decodable = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < units.size(); ++i) {
      decodable += parser.IsDecodable(units[i].data(), units[i].size(), static_cast<int>(i));
      bytes += units[i].size();
    }
    count += units.size();
  }
  if (decodable != count) state.SkipWithError("a unit of the whole stream was judged undecodable");
  state.SetItemsProcessed(count);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_Parser264_ParseHeadIsDecodable)->Unit(benchmark::kMillisecond);

void BM_LibavcodecParser_Parse2(benchmark::State& state) {
  const Units& units = Corpus();
  if (units.empty()) {
    state.SkipWithError("no corpus (ffmpeg with libx264 needed)");
    return;
  }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
  size_t bytes = 0;
  int64_t count = 0;
  for (auto _ : state) {
    for (const auto& au : units) {
      uint8_t* out = nullptr;
      int out_size = 0;
      av_parser_parse2(parser, ctx, &out, &out_size, au.data(), au.size(), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      benchmark::DoNotOptimize(out_size);
      bytes += au.size();
    }
    count += units.size();
  }
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  state.SetItemsProcessed(count);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_LibavcodecParser_Parse2)->Unit(benchmark::kMillisecond);

void BM_Parser264_AddSeiInfo(benchmark::State& state) {
  const Units& units = Corpus();
  if (units.empty()) {
    state.SkipWithError("no corpus (ffmpeg with libx264 needed)");
    return;
  }
  KovraRTC::Parser_264 parser;
  std::vector<uint8_t> out;
  const uint8_t mm[] = "{\"layout\":1}";
  int64_t count = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < units.size(); ++i) {
      const auto& au = units[i];
      out.resize(au.size() + 64);
      parser.ParseHead(au.data(), au.size());
      if (i == 0) parser.SetMmString(mm, sizeof(mm) - 1);
      benchmark::DoNotOptimize(parser.AddSeiInfo(out.data(), out.size(), au.data(), au.size(), i));
    }
    count += units.size();
  }
  state.SetItemsProcessed(count);
}
BENCHMARK(BM_Parser264_AddSeiInfo)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
